// UNCopyBits.cpp (qorOlderLayer)

#include "UNCopyBits.h"

#include "CopyBitsShared.h"
#include "UVRectIterator.h"

#include <algorithm>

namespace {

using namespace CopyBitsShared;

struct GridTiles
{
    static bool first(const qorTypes::VRect* area, qorTypes::VRect* tile, int64_t w, int64_t h)
    {
        UVRectIterator::InitialVRect(area, tile, static_cast<uint64_t>(w),
                                     static_cast<uint64_t>(h), 0, 0);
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

void UNCopyBits::CalculateDitherColor(double x0, double y0, double x1, double y1, uint8_t* src,
                                      int rowStep, int pixelStep, uint8_t* out, int channels)
{
    averageArea(x0, y0, x1, y1, src, rowStep, pixelStep, 1, out, std::min(channels, 32),
                byteValue);
}

double UNCopyBits::CalculateDitherColor(double x0, double y0, double x1, double y1,
                                        unsigned char* data, int rowStep, int, int colStep,
                                        int planeStep, unsigned char* out, int n)
{
    return averageArea(x0, y0, x1, y1, data, rowStep, colStep, planeStep, out, std::min(n, 32),
                       byteValue);
}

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

#define QOR_FORWARD(name, impl)                                                                    \
    void UNCopyBits::name(const uint8_t* src, const qorTypes::VRect* srcRect, int srcRowStep,      \
                          int srcBandFirst, int srcFirst, int srcColStep, int srcPlaneStep,        \
                          uint8_t* dst, const qorTypes::VRect* dstRect, int dstRowStep,            \
                          int dstBandFirst, int dstFirst, int dstColStep, int dstPlaneStep, int n) \
    {                                                                                              \
        impl<int>(src, srcRect, srcRowStep, srcBandFirst, srcFirst, srcColStep, srcPlaneStep, dst, \
                  dstRect, dstRowStep, dstBandFirst, dstFirst, dstColStep, dstPlaneStep, n);       \
    }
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
