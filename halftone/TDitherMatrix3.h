// TDitherMatrix3.h (halftone)
// The threshold-matrix ditherer with one matrix band per level and a squared last level.

#pragma once

#include "TDither.h"
#include "TThresholdMatrix.h"

#include <vector>

// Keeps a matrix per output level, built in Start from the stored resolutions and step, while size
// and offsets are fixed at construction.
class TDitherMatrix3 : public TDither
{
public:
    TDitherMatrix3(int width, double xres, double yres, int levels, int channel, int channels,
                   bool minIsWhite, bool normalize, bool logLevels, int step, int offsetX,
                   int offsetY);

    void Start() override;
    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    // Valid only after Start, for levels 0 to levels - 1; the index is not checked.
    const TThresholdMatrix& Matrix(int level) const { return matrices[level]; }
    int OffsetX() const { return offsetX; }
    int OffsetY() const { return offsetY; }

private:
    int32_t step;
    int32_t W, H;
    int32_t offsetX, offsetY;
    double xres, yres;
    // Empty until Start, which Dither takes as a reason to return 0.
    std::vector<TThresholdMatrix> matrices;
};
