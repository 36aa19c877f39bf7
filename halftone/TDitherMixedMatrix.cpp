// TDitherMixedMatrix.cpp (halftone)

#include "TDitherMixedMatrix.h"

#include <algorithm>
#include <cmath>

namespace {

// Knee points in percent: the output half reached at the mix level's input point.
const double s_outX[3] = {0, 50, 100};
// Row mix - 1 belongs to mix level mix. At mix 3 an input of 27.5 % gives half output, at mix 10
// it takes 67 %, so a higher mix lowers the middle tones more.
const double s_inX[10][3] = {
    {0, 10, 100}, {0, 19, 100}, {0, 27.5, 100}, {0, 35, 100}, {0, 42, 100},
    {0, 48, 100}, {0, 54, 100}, {0, 58, 100},   {0, 63, 100}, {0, 67, 100},
};

} // namespace

// The mix is clamped to 1..10 because it picks one of the ten knee rows. The tone table is only
// sized here; Start fills it.
TDitherMixedMatrix::TDitherMixedMatrix(int width, double xres, double yres, int levels,
                                       int channel, int channels, bool minIsWhite, int mix,
                                       bool normalize, bool logLevels, int step, int offsetX,
                                       int offsetY)
    : TDitherMatrix(width, xres, yres, levels, channel, channels, minIsWhite, normalize,
                    logLevels, step, offsetX, offsetY),
      mix(std::clamp(mix, 1, 10)), mixTable(kTones)
{
    // The parameter hides the member of the same name, and only the member is clamped. Mix 3 gives
    // 19660.
    mixValue = this->mix * 65535 / 10;
    for (int i = 0; i < 3; ++i) {
        inX[i] = int32_t(uint16_t(int32_t(s_inX[this->mix - 1][i] / 100 * 65535)));
        outX[i] = int32_t(uint16_t(int32_t(s_outX[i] / 100 * 65535)));
    }
}

// Replaces the inherited Start without calling it, so it allocates the tables and sets `started`
// itself. The order matters: boundaries give widths, widths give the interval tables, and
// positionIn needs both those tables and intervalOf.
void TDitherMixedMatrix::Start()
{
    _allocateIntervalTables();
    const int n = levels;
    intervalStart[0] = 0;
    intervalStart[n - 1] = 65535;
    int32_t start = 65535;
    // Four levels give the starts 0, 16383, 32767 and 65535.
    for (int k = n - 2; k >= 1; --k) {
        start /= 2;
        intervalStart[k] = start;
    }
    for (int k = 0; k < n; ++k)
        levelValueInt[k] = int32_t(levelValue[k] * 65535);     // the normalisation's full scale
    // From 18 levels on, the halving reaches 0 and neighbouring starts coincide; a width of at
    // least 1 keeps the division below defined.
    for (int k = 0; k < n - 1; ++k)
        intervalWidth[k] = std::max(1, intervalStart[k + 1] - intervalStart[k]);
    for (int k = 0; k < n - 1; ++k) {
        int32_t* table = intervalTable[size_t(k)].get();
        // The product can pass 32 bits, hence the 64-bit step. With four levels, tone 24575 lies
        // halfway through interval 1 and gives 32767.
        for (int v = 0; v < kTones; ++v)
            table[v] = n == 2 ? v
                              : int32_t((int64_t(v) - intervalStart[k]) * 65535 / intervalWidth[k]);
    }
    _fillIntervalLookups();
    for (int v = 0; v < kTones; ++v)
        positionIn[v] = intervalTable[size_t(intervalOf[v])][v];

    // Two straight pieces meet at the knee. At mix 3 the knee input 18022 gives 32767, and tone
    // 9011, half of it, gives 16384.
    for (int v = 0; v < kTones; ++v) {
        const int i = v <= inX[1] ? 0 : 1;
        const double t = double(v - inX[i]) / double(inX[i + 1] - inX[i]);
        const double m = (1 - t) * outX[i] + t * outX[i + 1];
        mixTable[size_t(v)] = int32_t(std::clamp(std::trunc(m + 0.5), 0.0, 65535.0));
    }
    started = true;
}

// The first drop size c, from the tone's own level down, whose amount reaches its threshold.
int TDitherMixedMatrix::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                               int count, int stride)
{
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t u = mixTable[size_t(Tone(src[at]))];
        // Tone 0 leaves dst untouched and uncounted. Any other mixed tone is written and counted,
        // even when no drop reaches its threshold and the output is 0.
        if (u == 0)
            return false;
        const int32_t e = intervalOf[u];
        uint8_t out = 0;
        for (int c = e; c >= 0; --c) {
            // Drops below the tone's own size share one fixed amount. The tone's own drop uses its
            // position in the interval, scaled by the mix except in the top interval: at mix 3,
            // position 40000 counts as 12000.
            int32_t value = mixValue;
            if (c == e) {
                value = intervalTable[size_t(e)][u];
                if (e < levels - 2)
                    value = value * mix / 10;
            }
            // Each drop size reads the row at its own column shift, so the sizes are tested
            // against different thresholds. With W = 128 and four levels, size 2 is shifted by 64
            // columns.
            const int threshold = matrix.At(row, int((int64_t(W) * c / levels + column) % W));
            if (value >= threshold) {
                out = uint8_t(c + 1);
                break;
            }
        }
        dst[at] = out;
        return true;
    };
    return matrix.Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
