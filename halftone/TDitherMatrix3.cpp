// TDitherMatrix3.cpp (halftone)

#include "TDitherMatrix3.h"

#include <cmath>

// Screens tones with one copy of the threshold matrix per level. The constructor only works out
// size and offsets; Start builds the copies and has to run before Dither writes anything.
TDitherMatrix3::TDitherMatrix3(int width, double xres, double yres, int levels, int channel,
                               int channels, bool minIsWhite, bool normalize, bool logLevels,
                               int step, int offsetX, int offsetY)
    : TDither(width, 0, levels, minIsWhite, normalize, logLevels, nullptr),
      step(step), xres(xres), yres(yres)
{
    const TThresholdMatrix shape(xres, yres, 0);
    W = shape.Width();
    H = shape.Height();
    this->offsetX = TThresholdMatrix::OffsetX(offsetX, channel, channels, W);
    this->offsetY = TThresholdMatrix::OffsetY(offsetY);
}

// Copy m < N - 1 keeps only the thresholds of band m; the last copy is squared towards 65535.
void TDitherMatrix3::Start()
{
    TDither::Start();
    _freeIntervalTables();
    const int n = levels;
    matrices.assign(size_t(n), TThresholdMatrix(xres, yres, step));
    for (int m = 0; m < n - 1; ++m) {
        // Both ends are kept: 3 levels give bands 0 to 32767 and 32767 to 65535, sharing 32767.
        const int32_t lo = m * 65535 / (n - 1), hi = (m * 65535 + 65535) / (n - 1);
        TThresholdMatrix& band = matrices[size_t(m)];
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                if (band.At(r, c) < lo || band.At(r, c) > hi)
                    band.At(r, c) = 65536;
    }
    TThresholdMatrix& last = matrices[size_t(n - 1)];
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // The ends 0 and 65535 stay put while a middle threshold of 32768 rises to about
            // 49152, so the top level sets in later.
            const double v = 1 - last.At(r, c) / 65535.0;
            last.At(r, c) = int32_t((1 - v * v) * 65535 + 0.5);
        }
}

int TDitherMatrix3::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    if (matrices.empty())
        return 0;
    const int top = levels - 2;
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t tone = Tone(src[at]);
        if (tone == 0)
            return false;
        // Going down from the highest band, the first threshold reached decides the level.
        for (int m = top; m >= 0; --m)
            if (tone >= matrices[size_t(m)].At(row, column)) {
                dst[at] = uint8_t(m + 1);
                break;
            }
        const TThresholdMatrix& last = matrices[size_t(top + 1)];
        // Runs after the bands because it overrides them: a tone in the top interval can still get
        // the highest level where the band gave a lower one.
        if (intervalOf[tone] == top && positionIn[tone] >= last.At(row, column))
            dst[at] = uint8_t(top + 1);
        return true;
    };
    // The copies share one size, so the first can lead the walk for them all.
    return matrices[0].Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
