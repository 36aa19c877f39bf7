// TDitherMatrix4.cpp (halftone)

#include "TDitherMatrix4.h"

#include <algorithm>
#include <cmath>

namespace {

// A level position or value from settings, kept to 0..1.
double unit(double v)
{
    // NaN fails the comparison and becomes 0; std::min alone would let it through.
    return v >= 0 ? std::min(v, 1.0) : 0.0;
}

} // namespace

// The base class gets the sizes and weights first; the arrays given here then overwrite its
// positions and values, while a null array leaves them as the base set them. Both arrays must hold
// `levels` entries.
TDitherMatrix4::TDitherMatrix4(int width, double xres, double yres, int levels, int channel,
                               int channels, bool minIsWhite, bool normalize, int step,
                               int offsetX, int offsetY, const double* levelPositions,
                               const double* levelValues, const double* levelWeights,
                               double holeFactor)
    : TDither(width, 0, levels, minIsWhite, normalize, false, levelWeights),
      step(step), xres(xres), yres(yres), holeFactor(holeFactor), holes(kTones, 65535)
{
    // Only the dimensions of this copy are used. Interleaving moves entries without changing the
    // size, so step 0 will do. W has to be set before OffsetX, which takes a share of it.
    const TThresholdMatrix shape(xres, yres, 0);
    W = shape.Width();
    H = shape.Height();
    this->offsetX = TThresholdMatrix::OffsetX(offsetX, channel, channels, W);
    this->offsetY = TThresholdMatrix::OffsetY(offsetY);
    for (int i = 0; i < levels; ++i) {
        if (levelPositions)
            levelPosition[i] = unit(levelPositions[i]);
        if (levelValues)
            levelValue[i] = unit(levelValues[i]);
    }
}

// Interval k reads the matrix shifted by the accumulated level values of the levels below.
void TDitherMatrix4::Start()
{
    // The base runs first because the code below reads levelValueInt and intervalStart.
    TDither::Start();
    const int n = levels;
    matrices.assign(size_t(n - 1), TThresholdMatrix(xres, yres, step));
    const int64_t g = matrices[0].Largest();
    int64_t sum = 0;
    for (int k = 1; k < n - 1; ++k) {
        // Matrix 0 stays unshifted. Each later matrix starts from a fresh copy, so it is shifted
        // by the whole sum and not on top of its neighbour. With g = 99 and sum = 30, threshold 10
        // becomes 41 and 80 wraps to 11, so the range stays 0..g.
        sum += levelValueInt[k];
        TThresholdMatrix& m = matrices[size_t(k)];
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                m.At(r, c) = int32_t((m.At(r, c) + sum + 1) % (g + 1));
    }
    std::fill(holes.begin(), holes.end(), 65535);
    if (holeFactor > 0) {
        const double start = intervalStart[n - 2];
        const double span = 65535 - start;
        for (int v = 0; v < kTones; ++v) {
            // Squaring would lose the sign, so tones below the top interval are held at 0. With
            // holeFactor 0.2 the limit is 52428 at e = 0, 55705 at e = 0.5 and 65535 at e = 1.
            const double e = span > 0 ? std::max(0.0, (v - start) / span) : 0.0;
            const double hole = (holeFactor - e * e * holeFactor) * 65535;
            // Clamped before the cast, since a huge factor would not fit 32 bits.
            holes[v] = int32_t(65535 - std::clamp(std::trunc(hole + 0.5), -1e9, 1e9));
        }
    }
}

int TDitherMatrix4::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    if (matrices.empty())
        return 0;
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t tone = Tone(src[at]);
        // A rejected pixel leaves dst as it was and is not counted.
        if (tone == 0 || holes[tone] < matrices[0].At(row, column))
            return false;
        // The search runs from the top interval down, so the largest drop that reaches its own
        // matrix's threshold wins.
        for (int k = levels - 2; k >= 0; --k)
            if (intervalTable[size_t(k)][tone] >= matrices[size_t(k)].At(row, column)) {
                dst[at] = uint8_t(k + 1);
                return true;
            }
        return false;
    };
    return matrices[0].Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
