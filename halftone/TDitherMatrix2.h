// TDitherMatrix2.h (halftone)
// The threshold-matrix ditherer that leaves a pixel alone while its tone is below the threshold.

#pragma once

#include "TDitherMatrix.h"

class TDitherMatrix2 : public TDitherMatrix
{
public:
    using TDitherMatrix::TDitherMatrix;

    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;
};
