// TDitherMatrix4.h (halftone)
// The threshold-matrix ditherer with given level positions, values and drop weights, one
// shifted matrix per interval, and holes at high tones.

#pragma once

#include "TDither.h"
#include "TThresholdMatrix.h"

#include <vector>

class TDitherMatrix4 : public TDither
{
public:
    TDitherMatrix4(int width, double xres, double yres, int levels, int channel, int channels,
                   bool minIsWhite, bool normalize, int step, int offsetX, int offsetY,
                   const double* levelPositions, const double* levelValues,
                   const double* levelWeights, double holeFactor);

    void Start() override;
    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    const TThresholdMatrix& Matrix(int interval) const { return matrices[interval]; }
    int32_t Hole(int tone) const { return holes[tone]; }

private:
    int32_t step;
    int32_t W, H;
    int32_t offsetX, offsetY;
    double xres, yres;
    std::vector<TThresholdMatrix> matrices;
    double holeFactor;
    std::vector<int32_t> holes;
};
