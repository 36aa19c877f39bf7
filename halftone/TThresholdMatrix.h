// TThresholdMatrix.h (halftone)
// One prepared copy of a dispersed-dot threshold matrix: chosen by the resolution aspect,
// transposed for tall pixels, optionally interleaved, and read with the channel's offsets.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TThresholdMatrix
{
public:
    TThresholdMatrix() = default;
    TThresholdMatrix(double xres, double yres, int step);

    static int OffsetX(int given, int channel, int channels, int width);
    static int OffsetY(int given);
    static int ChannelShare(int channel, int channels, int size);

    int Width() const { return W; }
    int Height() const { return H; }
    int32_t At(int row, int column) const { return data[size_t(row) * W + column]; }
    int32_t& At(int row, int column) { return data[size_t(row) * W + column]; }
    int32_t Largest() const;

    // Row of image row y, and column of image column x, with the offsets applied.
    int Row(int64_t y, int offsetY) const;
    int Column(int64_t x, int offsetX) const;

    // Runs pixel(at, row, column) for count pixels of image row y from column x, the sample
    // index `at` stepping by stride; gives how many of them returned true.
    template <class Pixel>
    int Walk(int64_t x, int64_t y, int offsetX, int offsetY, int count, int stride,
             Pixel pixel) const;

private:
    void _interleave(int step);

    std::vector<int32_t> data;
    int W = 0;
    int H = 0;
};

template <class Pixel>
int TThresholdMatrix::Walk(int64_t x, int64_t y, int offsetX, int offsetY, int count,
                           int stride, Pixel pixel) const
{
    const int row = Row(y, offsetY);
    int column = Column(x, offsetX);
    int written = 0;
    for (int i = 0; i < count; ++i, column = column + 1 == W ? 0 : column + 1)
        if (pixel(size_t(i) * size_t(stride), row, column))
            ++written;
    return written;
}
