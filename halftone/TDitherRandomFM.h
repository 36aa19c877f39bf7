// TDitherRandomFM.h (halftone)
// Error diffusion whose four weights are a permutation of 1, 3, 5, 7 picked per pixel at random.

#pragma once

#include "TDither.h"

#include <mutex>
#include <vector>

class TDitherRandomFM : public TDither
{
public:
    TDitherRandomFM(int width, double xres, double yres, int levels, int channel, int channels,
                    bool minIsWhite, bool normalize, bool logLevels);

    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;

    static const int32_t pesos[24][4];

    int Capacity() const { return capacity; }
    int32_t ErrorAt(int column) const { return errorRow[size_t(column)]; }

private:
    std::vector<int32_t> errorRow;
    int32_t capacity;
    int32_t randomIndex[256];
    int32_t randomPos;
    int32_t weights[24][4];
    std::mutex rows;            // row calls change the error row: one at a time
};
