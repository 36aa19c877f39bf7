// TDitherAccuMatrix.h (halftone)
// Several drop sizes: level ramps rebuilt so that a tone accumulates drops of several sizes.

#pragma once

#include "TDitherMatrix.h"

class TDitherAccuMatrix : public TDitherMatrix
{
public:
    TDitherAccuMatrix(int width, double xres, double yres, int levels, int channel, int channels,
                      bool minIsWhite, int mix, bool normalize, bool logLevels, int step,
                      int percentage, int offsetX, int offsetY);

    void Start() override;
    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    int32_t Ramp(int interval, int tone) const { return intervalTable[size_t(interval)][tone]; }

private:
    void _rampBounds(int k, int64_t& lo, int64_t& above, double& slope) const;

    int32_t mix;
    int32_t mixValue;
    int32_t percentage;
};
