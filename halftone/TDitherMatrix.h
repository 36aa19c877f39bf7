// TDitherMatrix.h (halftone)
// FM screening by a dispersed-dot threshold matrix into any number of levels.

#pragma once

#include "TDither.h"
#include "TThresholdMatrix.h"

// Holds one threshold matrix, built at construction, and the offsets at which this channel reads
// it; Dither turns tones into levels through them.
class TDitherMatrix : public TDither
{
public:
    TDitherMatrix(int width, double xres, double yres, int levels, int channel, int channels,
                  bool minIsWhite, bool normalize, bool logLevels, int step, int offsetX,
                  int offsetY);

    void Start() override;
    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    const TThresholdMatrix& Matrix() const { return matrix; }
    int OffsetX() const { return offsetX; }
    int OffsetY() const { return offsetY; }

protected:
    // Above zero, the row offset comes from the channel's share of H and the offsetY argument has
    // no effect.
    int32_t step;
    int32_t W, H;
    int32_t offsetX, offsetY;
    TThresholdMatrix matrix;
};
