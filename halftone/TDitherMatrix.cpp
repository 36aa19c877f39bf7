// TDitherMatrix.cpp (halftone)

#include "TDitherMatrix.h"

// Screens each tone by comparing its position between two output levels with a threshold from one
// matrix. The constructor builds the matrix first, because its width and height set the channel's
// offsets, and Dither hands those offsets and a per-pixel rule to the matrix's Walk.
TDitherMatrix::TDitherMatrix(int width, double xres, double yres, int levels, int channel,
                             int channels, bool minIsWhite, bool normalize, bool logLevels,
                             int step, int offsetX, int offsetY)
    : TDither(width, 0, levels, minIsWhite, normalize, logLevels, nullptr),
      step(step), matrix(xres, yres, step)
{
    W = matrix.Width();
    H = matrix.Height();
    this->offsetX = TThresholdMatrix::OffsetX(offsetX, channel, channels, W);
    this->offsetY = TThresholdMatrix::OffsetY(offsetY);
    // interleaved channels also read from different rows
    if (step > 0)
        this->offsetY = TThresholdMatrix::ChannelShare(channel, channels, H);
}

void TDitherMatrix::Start()
{
    TDither::Start();
    _freeIntervalTables();
}

// Level k + 1 where the tone's position in its interval reaches the threshold, else k.
int TDitherMatrix::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                          int count, int stride)
{
    // Tone 0 returns false and leaves dst untouched. With k = 1 and position 40000, a threshold of
    // 30000 writes level 2 and one of 50000 writes level 1.
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t tone = Tone(src[at]);
        if (tone == 0)
            return false;
        const int32_t k = intervalOf[tone];
        dst[at] = uint8_t(positionIn[tone] >= matrix.At(row, column) ? k + 1 : k);
        return true;
    };
    return matrix.Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
