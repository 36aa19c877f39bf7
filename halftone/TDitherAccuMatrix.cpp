// TDitherAccuMatrix.cpp (halftone)

#include "TDitherAccuMatrix.h"

#include <algorithm>
#include <cmath>

// Screens with several drop sizes by giving every level its own tone ramp and testing the ramps
// against one matrix threshold. The constructor limits mix to 1..10, which sets how early a
// level's ramp begins before its interval and how high it climbs. Start lets TDither::Start
// allocate the tables and set the interval starts, then rewrites the tables from _rampBounds.
// Dither reads those tables, so Start must come first.
TDitherAccuMatrix::TDitherAccuMatrix(int width, double xres, double yres, int levels,
                                     int channel, int channels, bool minIsWhite, int mix,
                                     bool normalize, bool logLevels, int step, int percentage,
                                     int offsetX, int offsetY)
    : TDitherMatrix(width, xres, yres, levels, channel, channels, minIsWhite, normalize,
                    logLevels, step, offsetX, offsetY),
      mix(std::clamp(mix, 1, 10)), percentage(percentage)
{
    mixValue = this->mix * 65535 / 10;
}

// Where the ramp of interval k starts (lo), its value past the interval and its slope.
void TDitherAccuMatrix::_rampBounds(int k, int64_t& lo, int64_t& above, double& slope) const
{
    const int n = levels;
    const bool last = k == n - 2;
    if (!percentage) {
        // With three levels and mix 5, interval 1 starts at 32767 but its ramp at 16383, so larger
        // drops appear while the smaller ones still increase.
        lo = int64_t(mix) * intervalStart[k] / 10;
        above = mixValue;
        // The last ramp climbs to 65535 at the end of the range whatever the mix, so the highest
        // level can reach full coverage.
        const double rise = last ? 65535.0 : double(mixValue);
        const int64_t run = intervalStart[k + 1] - lo;
        slope = rise / double(run > 0 ? run : 1);
        return;
    }
    // Ramp tops rise evenly from 10 * mix to 100 percent: mix 5 with four levels gives 50, 75 and
    // 100, and each ramp starts at the previous top's share of its interval start. The division
    // needs more than two levels, which Start ensures.
    const int64_t f = 10 * mix;
    const int64_t top = f + k * (100 - f) / (n - 2);
    const int64_t bottom = k >= 1 ? f + (k - 1) * (100 - f) / (n - 2) : 0;
    lo = bottom * intervalStart[k] / 100;
    above = top * 65535 / 100;
    const int64_t run = intervalStart[k + 1] - lo;
    slope = double(above) / double(run > 0 ? run : 1);
}

void TDitherAccuMatrix::Start()
{
    TDither::Start();
    const int n = levels;
    // with two levels the table stays the tone itself
    if (n > 2) {
        for (int k = 0; k < n - 1; ++k) {
            int64_t lo = 0, above = 0;
            double slope = 0;
            _rampBounds(k, lo, above, slope);
            const bool last = k == n - 2;
            int32_t* table = intervalTable[size_t(k)].get();
            for (int v = 0; v < kTones; ++v) {
                double value;
                if (v < lo)
                    value = 0;
                else if (v > intervalStart[k + 1])
                    value = double(above);
                else
                    value = std::trunc((v - lo) * slope + 0.5);
                if (last)
                    value = std::clamp(value, 0.0, 65535.0);
                // Bounded before the cast, as converting a double beyond the int range is
                // undefined.
                table[v] = int32_t(std::clamp(value, -1e9, 1e9));
            }
        }
    }
    // The base filled positionIn from the tables replaced above, so it is read again.
    for (int v = 0; v < kTones; ++v)
        positionIn[v] = intervalTable[size_t(intervalOf[v])][v];
}

// The highest level whose ramp is under way and reaches the threshold.
int TDitherAccuMatrix::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                              int count, int stride)
{
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t tone = Tone(src[at]);
        if (tone == 0)
            return false;
        const int32_t threshold = matrix.At(row, column);
        uint8_t out = 0;
        // Searching from the top lets the largest drop win; level k uses the table of interval k -
        // 1.
        for (int k = levels - 1; k >= 1; --k) {
            const int32_t value = intervalTable[size_t(k - 1)][tone];
            // A value of 0 means the ramp has not begun, and must not win even against a threshold
            // of 0.
            if (value != 0 && value >= threshold) {
                out = uint8_t(k);
                break;
            }
        }
        // A pixel with tone but no matching level is set to 0, whereas tone 0 leaves its byte
        // untouched.
        dst[at] = out;
        return true;
    };
    return matrix.Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
