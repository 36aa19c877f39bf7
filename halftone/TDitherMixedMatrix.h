// TDitherMixedMatrix.h (halftone)
// Several drop sizes: level boundaries at halving tones, lower drops mixed in by the mix level.

#pragma once

#include "TDitherMatrix.h"

#include <vector>

class TDitherMixedMatrix : public TDitherMatrix
{
public:
    TDitherMixedMatrix(int width, double xres, double yres, int levels, int channel,
                       int channels, bool minIsWhite, int mix, bool normalize, bool logLevels,
                       int step, int offsetX, int offsetY);

    void Start() override;
    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    int32_t Mix(int tone) const { return mixTable[size_t(tone)]; }
    int32_t InX(int i) const { return inX[i]; }

private:
    int32_t mix;
    int32_t mixValue;
    int32_t inX[3];
    int32_t outX[3];
    std::vector<int32_t> mixTable;
};
