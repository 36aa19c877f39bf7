// TThresholdMatrix.cpp (halftone)

#include "TThresholdMatrix.h"

#include "DitherMatrices.h"

#include <algorithm>

namespace {

// Builds a threshold matrix from one of three built-in tables and maps image positions onto it.
// The constructor picks the table by the resolution ratio, copies it, transposed if needed, and
// may then interleave it. Readers add a channel offset to the image position and wrap it into the
// matrix, so the pattern repeats across the page. Row and Column need a built matrix, because a
// default one has size 0 and cannot be wrapped into.
struct Shape
{
    const int32_t* table;
    int width, height;
    bool transposed;
};

// The outer limits are tested before the inner ones, which would otherwise catch them. 1200 by 600
// gives 2 and the 2x1 table; 600 by 1200 gives 0.5 and the same table transposed. A NaN ratio
// fails every test and gets the 1x1 table.
Shape shapeFor(double aspect)
{
    if (aspect >= 4)
        return {DitherMatrix_4x1, kDitherMatrix4x1Width, kDitherMatrix4x1Height, false};
    if (aspect >= 2)
        return {DitherMatrix_2x1, kDitherMatrix2x1Width, kDitherMatrix2x1Height, false};
    if (aspect <= 0.25)
        return {DitherMatrix_4x1, kDitherMatrix4x1Width, kDitherMatrix4x1Height, true};
    if (aspect <= 0.5)
        return {DitherMatrix_2x1, kDitherMatrix2x1Width, kDitherMatrix2x1Height, true};
    return {DitherMatrix_1x1, kDitherMatrix1x1Width, kDitherMatrix1x1Height, false};
}

// C++ remainders take the sign of a: -3 with m = 128 gives -3, corrected to 125.
int64_t modulo(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

TThresholdMatrix::TThresholdMatrix(double xres, double yres, int step)
{
    const Shape shape = shapeFor(xres / yres);
    W = shape.transposed ? shape.height : shape.width;
    H = shape.transposed ? shape.width : shape.height;
    data.resize(size_t(W) * H);
    // Transposed reading swaps the indices but still steps by the table's own width, not by W.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            At(r, c) = shape.transposed ? shape.table[size_t(c) * shape.width + r]
                                        : shape.table[size_t(r) * shape.width + c];
    if (step >= 2)
        _interleave(step);
}

// Every step-th row (from row step) rotates its every step-th entries one place towards
// column 0; then every step-th column likewise towards row 0.
void TThresholdMatrix::_interleave(int step)
{
    // With step 2 and width 8, entries a, b, c, d at columns 0, 2, 4, 6 become b, c, d, a. The
    // column pass works on the result of the row pass, so swapping them changes the matrix.
    // Entries only move, so the largest threshold stays the same.
    if (H > step)
        for (int r = step; r < H; r += step) {
            const int32_t first = At(r, 0);
            int c = 0;
            for (; c + step < W; c += step)
                At(r, c) = At(r, c + step);
            At(r, c) = first;
        }
    if (W > step)
        for (int c = step; c < W; c += step) {
            const int32_t first = At(0, c);
            int r = 0;
            for (; r + step < H; r += step)
                At(r, c) = At(r + step, c);
            At(r, c) = first;
        }
}

// A negative offset asks for the channel's share: channel 1 of 4 on a width of 128 starts at
// column 32.
int TThresholdMatrix::OffsetX(int given, int channel, int channels, int width)
{
    return given >= 0 ? given : ChannelShare(channel, channels, width);
}

// channel * size / channels; a channel count below 1 shares nothing
int TThresholdMatrix::ChannelShare(int channel, int channels, int size)
{
    return channels < 1 ? 0 : int(int64_t(channel) * size / channels);
}

int TThresholdMatrix::OffsetY(int given)
{
    return given >= 0 ? given : 0;
}

int32_t TThresholdMatrix::Largest() const
{
    return data.empty() ? 0 : *std::max_element(data.begin(), data.end());
}

// The sum is made in 64 bits, and rows above the image's origin wrap correctly.
int TThresholdMatrix::Row(int64_t y, int offsetY) const
{
    return int(modulo(y + offsetY, H));
}

int TThresholdMatrix::Column(int64_t x, int offsetX) const
{
    return int(modulo(x + offsetX, W));
}
