// UCopyBits.cpp (qorOlderLayer)

#include "UCopyBits.h"

#include "CopyBitsShared.h"
#include "UImageIterator.h"

#include <algorithm>

namespace {

using namespace CopyBitsShared;

struct ImageTiles
{
    static bool first(const qorTypes::VRect* area, qorTypes::VRect* tile, int64_t w, int64_t h)
    {
        UImageIterator::InitialVRect(area, tile, static_cast<int>(w), static_cast<int>(h), 0, 0);
        return !isEmpty(tile);
    }
    static bool next(const qorTypes::VRect* area, qorTypes::VRect* tile, int64_t w, int64_t h)
    {
        return UImageIterator::NextVRect(area, tile, static_cast<int>(w), static_cast<int>(h), 0,
                                         0, 1);
    }
};

} // namespace

bool UCopyBits::GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal)
{
    return globalToLocal(srcBounds, dstBounds, srcLocal, dstLocal);
}

bool UCopyBits::GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal,
                                       double scale)
{
    return globalToLocal(srcBounds, dstBounds, srcLocal, dstLocal, scale);
}

int16_t UCopyBits::Fill(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return fill<int64_t, false, ImageTiles>(src, dst, srcRect, dstRect);
}

int16_t UCopyBits::Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                        int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast)
{
    return copyRange<int64_t, false>(src, dst, srcRect, dstRect, srcFirst, srcLast, dstFirst,
                                     dstLast);
}

int16_t UCopyBits::Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return copyAll<int64_t, false>(src, dst, srcRect, dstRect);
}

int16_t UCopyBits::Invert(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                          const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                          int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast)
{
    return invert<int64_t, false>(src, dst, srcRect, dstRect, srcFirst, srcLast, dstFirst,
                                  dstLast);
}

int16_t UCopyBits::Multyply(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                            const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect)
{
    return multiply<int64_t>(src, dst, srcRect, dstRect);
}

void UCopyBits::CalculateDitherColor(double x0, double y0, double x1, double y1, uint8_t* src,
                                     int64_t rowStep, int64_t pixelStep, uint8_t* out,
                                     int64_t channels)
{
    averageArea(x0, y0, x1, y1, src, rowStep, pixelStep, 1, out,
                static_cast<int>(std::min<int64_t>(std::max<int64_t>(channels, 0), 32)),
                byteValue);
}

#define QOR_FORWARD(name, impl)                                                                    \
    void UCopyBits::name(const uint8_t* src, const qorTypes::VRect* srcRect, int64_t srcRowStep,  \
                         int64_t srcBandFirst, int64_t srcFirst, int64_t srcColStep,               \
                         int64_t srcPlaneStep, uint8_t* dst, const qorTypes::VRect* dstRect,       \
                         int64_t dstRowStep, int64_t dstBandFirst, int64_t dstFirst,               \
                         int64_t dstColStep, int64_t dstPlaneStep, int64_t n)                      \
    {                                                                                              \
        impl<int64_t>(src, srcRect, srcRowStep, srcBandFirst, srcFirst, srcColStep, srcPlaneStep,  \
                      dst, dstRect, dstRowStep, dstBandFirst, dstFirst, dstColStep, dstPlaneStep,  \
                      n);                                                                          \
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

void UCopyBits::CopyDirectRowsPlaneMap(const uint8_t* src, const qorTypes::VRect* srcRect,
                                       int64_t srcRowStep, const int16_t* srcMap,
                                       int64_t srcFirst, int64_t srcColStep, int64_t srcPlaneStep,
                                       uint8_t* dst, const qorTypes::VRect* dstRect,
                                       int64_t dstRowStep, const int16_t* dstMap,
                                       int64_t dstFirst, int64_t dstColStep, int64_t dstPlaneStep,
                                       int64_t n)
{
    CopyPlaneMap<int64_t>(src, srcRect, srcRowStep, srcMap, srcFirst, srcColStep, srcPlaneStep,
                          dst, dstRect, dstRowStep, dstMap, dstFirst, dstColStep, dstPlaneStep, n);
}
