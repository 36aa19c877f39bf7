// UNCopyBits.cpp (qorOlderLayer)

#include "UNCopyBits.h"

#include "CopyBitsShared.h"
#include "UVRectIterator.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace CopyBitsShared;

// averageArea's exact-weight average of N byte channels for a footprint of at most 10 x 10
// pixels from a non-negative corner. The column weights are the same on every row, so they
// are taken once; the weights, the sums and their order are those of averageArea, so the
// result is the same to the bit. False when the footprint is not of that kind.
template <int N>
bool averageSmallArea(double x0, double y0, double x1, double y1, const uint8_t* data,
                      int64_t rowStep, int64_t colStep, int64_t planeStep, uint8_t* out,
                      double* weight)
{
    // The negated comparisons also turn away NaN. A non-negative corner matters because the code
    // below truncates to find the first pixel, which equals rounding down only from zero upward.
    if (!(x1 > x0) || !(y1 > y0) || x1 - x0 > 10 || y1 - y0 > 10 || !(x0 >= 0) || !(y0 >= 0))
        return false;
    const double wTotal = x1 - x0, hTotal = y1 - y0;
    // A footprint 10 wide starting at 0.5 touches 11 columns (0.5, nine whole ones, 0.5), so 16
    // leaves room; the check in the loop still guards the array.
    double colWeights[16];
    int cols = 0;
    double coveredX = 0.0;
    // The tolerance keeps a rounding remainder from adding a sliver of a column beyond the
    // footprint. From 2.25 to 4.5 the weights are 0.75, 1 and 0.5, together 2.25.
    while (coveredX < wTotal - 0.0001) {
        if (cols == 16)
            return false;
        // The first column gets what is left of its pixel, or the whole width when the footprint
        // lies inside one pixel: 2.25 to 2.5 gives 0.25.
        const double colWeight = cols == 0 ? std::fmin(wTotal, 1 - frac(x0))
                                           : std::fmin(1.0, wTotal - coveredX);
        coveredX += colWeight;
        colWeights[cols++] = colWeight;
    }
    const int64_t firstRow = static_cast<int64_t>(std::trunc(y0));
    const uint8_t* first = data + static_cast<int64_t>(std::trunc(x0)) * colStep;
    double sum[N] = {};
    double total = 0.0;
    double coveredY = 0.0;
    for (int64_t row = firstRow; coveredY < hTotal - 0.0001; ++row) {
        // Rows are weighted like the columns, so a pixel's weight is the area of it that the
        // footprint covers.
        const double rowWeight = row == firstRow ? std::fmin(hTotal, 1 - frac(y0))
                                                 : std::fmin(1.0, hTotal - coveredY);
        coveredY += rowWeight;
        const uint8_t* p = first + row * rowStep;
        for (int c = 0; c < cols; ++c, p += colStep) {
            const double w = colWeights[c] * rowWeight;
            for (int k = 0; k < N; ++k) {
                const double v = p[k * planeStep];
                sum[k] += w == 1.0 ? v : v * w;
            }
            total += w;
        }
    }
    *weight = 0.0;
    // A footprint narrower or lower than the tolerance collects no pixels. The call still counts
    // as handled, but out is left unwritten and the weight of 0 says so.
    if (total <= 0.0)
        return true;
    // Adding 0.5 before the cast rounds to the nearest byte, so an average of 127.5 becomes 128.
    for (int k = 0; k < N; ++k)
        out[k] = static_cast<uint8_t>(static_cast<int64_t>(sum[k] / total + 0.5));
    *weight = total;
    return true;
}

// The tile walk given to the shared fill as a template argument. Both functions return whether a
// tile is there to process: first places the starting one, next advances the same rectangle. Sizes
// are cast to unsigned, so they must not be negative.
struct GridTiles
{
    static bool first(const qorTypes::VRect* area, qorTypes::VRect* tile, int64_t w, int64_t h)
    {
        UVRectIterator::InitialVRect(area, tile, static_cast<uint64_t>(w),
                                     static_cast<uint64_t>(h), 0, 0);
        // The starting call's success is judged from the rectangle it leaves: an empty one means
        // there is nothing to walk.
        return !isEmpty(tile);
    }
    static bool next(const qorTypes::VRect* area, qorTypes::VRect* tile, int64_t w, int64_t h)
    {
        return UVRectIterator::NextVRect(area, tile, static_cast<uint64_t>(w),
                                         static_cast<uint64_t>(h), 0, 0, 1);
    }
};

} // namespace

bool UNCopyBits::GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal)
{
    return globalToLocal(srcBounds, dstBounds, srcLocal, dstLocal);
}

bool UNCopyBits::GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal,
                                       double scale)
{
    return globalToLocal(srcBounds, dstBounds, srcLocal, dstLocal, scale);
}

// Uses the shared fill with GridTiles, so the placement of tiles comes from UVRectIterator; a
// change to the walk belongs in that struct.
int16_t UNCopyBits::Fill(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return fill<int, true, GridTiles>(src, dst, srcRect, dstRect);
}

int16_t UNCopyBits::Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                        int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast)
{
    return copyRange<int, true>(src, dst, srcRect, dstRect, srcFirst, srcLast, dstFirst,
                                     dstLast);
}

int16_t UNCopyBits::Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return copyAll<int, true>(src, dst, srcRect, dstRect);
}

int16_t UNCopyBits::Invert(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                          const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                          int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast)
{
    return invert<int, true>(src, dst, srcRect, dstRect, srcFirst, srcLast, dstFirst,
                                  dstLast);
}

int16_t UNCopyBits::Multyply(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                            const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return multiply<int>(src, dst, srcRect, dstRect);
}

// Averages interleaved channels, as the plane step of 1 puts them in neighbouring bytes. At most
// 32 channels are computed, and the weight that averageArea returns is dropped.
void UNCopyBits::CalculateDitherColor(double x0, double y0, double x1, double y1, uint8_t* src,
                                      int rowStep, int pixelStep, uint8_t* out, int channels)
{
    averageArea(x0, y0, x1, y1, src, rowStep, pixelStep, 1, out, std::min(channels, 32),
                byteValue);
}

// Tries the exact small-footprint average for 1, 3 or 4 channels and uses averageArea for other
// counts or when that path declines. The unnamed int parameter is ignored.
double UNCopyBits::CalculateDitherColor(double x0, double y0, double x1, double y1,
                                        unsigned char* data, int rowStep, int, int colStep,
                                        int planeStep, unsigned char* out, int n)
{
    double weight = 0.0;
    // The channel count is a template argument of the small path, so each supported count needs
    // its own case. A declined attempt returns before writing out or weight, and averageArea then
    // starts from untouched outputs.
    switch (n) {
    case 1:
        if (averageSmallArea<1>(x0, y0, x1, y1, data, rowStep, colStep, planeStep, out, &weight))
            return weight;
        break;
    case 3:
        if (averageSmallArea<3>(x0, y0, x1, y1, data, rowStep, colStep, planeStep, out, &weight))
            return weight;
        break;
    case 4:
        if (averageSmallArea<4>(x0, y0, x1, y1, data, rowStep, colStep, planeStep, out, &weight))
            return weight;
        break;
    default:
        break;
    }
    return averageArea(x0, y0, x1, y1, data, rowStep, colStep, planeStep, out, std::min(n, 32),
                       byteValue);
}

// Looks each index up before averaging, since averaging indices would be meaningless: 10 and 20
// would give entry 15, whose colour need not lie between theirs. Output k uses table k.
double UNCopyBits::CalculateDitherColorLUT(double x0, double y0, double x1, double y1,
                                           unsigned char* data, int rowStep, int colStep,
                                           unsigned char* out, const unsigned char* lut1,
                                           const unsigned char* lut2, const unsigned char* lut3)
{
    const unsigned char* luts[3] = {lut1, lut2, lut3};
    // The three outputs read the same index byte (plane step 0).
    return averageArea(x0, y0, x1, y1, data, rowStep, colStep, 0, out, 3,
                       [&luts](uint8_t index, int k) -> double { return luts[k][index]; });
}

// Defines one public row function that passes its arguments, in the same order, to the shared
// template instantiated for int. Most parameters are plain ints, so a swapped pair would still
// compile; keep the order equal to the declarations and to the shared functions.
#define QOR_FORWARD(name, impl)                                                                    \
    void UNCopyBits::name(const uint8_t* src, const qorTypes::VRect* srcRect, int srcRowStep,      \
                          int srcBandFirst, int srcFirst, int srcColStep, int srcPlaneStep,        \
                          uint8_t* dst, const qorTypes::VRect* dstRect, int dstRowStep,            \
                          int dstBandFirst, int dstFirst, int dstColStep, int dstPlaneStep, int n) \
    {                                                                                              \
        impl<int>(src, srcRect, srcRowStep, srcBandFirst, srcFirst, srcColStep, srcPlaneStep, dst, \
                  dstRect, dstRowStep, dstBandFirst, dstFirst, dstColStep, dstPlaneStep, n);       \
    }
// The shared functions are named with their namespace because inside a member the bare name would
// find the member itself. Both dither names lead to the same CopyDither, so a change there affects
// the two of them.
QOR_FORWARD(FillDirectRows, CopyBitsShared::FillDirectRows)
QOR_FORWARD(FillDirectRowsStepCols, CopyBitsShared::FillDirectRowsStepCols)
QOR_FORWARD(FillDirectRowsStepPlanes, CopyBitsShared::FillDirectRowsStepPlanes)
QOR_FORWARD(CopyDirectRows, CopyBitsShared::CopyDirectRows)
QOR_FORWARD(CopyDirectRowsStepCols, CopyBitsShared::CopyDirectRowsStepCols)
QOR_FORWARD(CopyDirectRowsStepPlanes, CopyBitsShared::CopyDirectRowsStepPlanes)
QOR_FORWARD(CopyDitherDirectRowsStepCols, CopyBitsShared::CopyDither)
QOR_FORWARD(CopyDitherRowsStepPlanes, CopyBitsShared::CopyDither)
QOR_FORWARD(InvertDirectRowsStepCols, CopyBitsShared::InvertDirectRowsStepCols)
QOR_FORWARD(InvertDirectRowsStepPlanes, CopyBitsShared::InvertDirectRowsStepPlanes)
QOR_FORWARD(MultiplyDirectRows, CopyBitsShared::MultiplyDirectRows)
#undef QOR_FORWARD
