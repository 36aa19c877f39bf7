// UCopyBits.h (qorOlderLayer)
// Pixel moves between two bands: fill, channel-range copy with resampling, invert, multiply,
// area averages and the intersection of rectangles in whole-image coordinates.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Rectangles are band-local and half-open; only GlobalToLocalCopyVRect clips. Results: 0 (also
// for an empty rectangle), 30005 channel ranges (or band channel counts) of different length,
// -1 a combination of layouts that is not supported, also a channel range outside 0 to 31 or
// outside the channels its band holds (nothing is read or written then). Planar bands
// (column steps 1) are filled, inverted and multiplied plane by plane.
// The row kernels pass 64-bit steps and trust their arguments.
class UCopyBits
{
public:
    static bool GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal);
    // Below 1 the destination bounds are scaled by s, otherwise the source bounds; that side's
    // local rectangle is unscaled again.
    static bool GlobalToLocalCopyVRect(const qorTypes::VRect* srcBounds,
                                       const qorTypes::VRect* dstBounds,
                                       qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal,
                                       double scale);

    static int16_t Fill(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect);
    static int16_t Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                        int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast);
    static int16_t Copy(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                        const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect);
    static int16_t Invert(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                          const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect,
                          int16_t srcFirst, int16_t srcLast, int16_t dstFirst, int16_t dstLast);
    static int16_t Multyply(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                            const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect);
    // Channel k of pixel (x, y) at src + y * rowStep + x * pixelStep + k.
    static void CalculateDitherColor(double x0, double y0, double x1, double y1, uint8_t* src,
                                     int64_t rowStep, int64_t pixelStep, uint8_t* out,
                                     int64_t channels);

#define QOR_UCOPYBITS_KERNEL(name)                                                                 \
    static void name(const uint8_t* src, const qorTypes::VRect* srcRect, int64_t srcRowStep,      \
                     int64_t srcBandFirst, int64_t srcFirst, int64_t srcColStep,                   \
                     int64_t srcPlaneStep, uint8_t* dst, const qorTypes::VRect* dstRect,           \
                     int64_t dstRowStep, int64_t dstBandFirst, int64_t dstFirst,                   \
                     int64_t dstColStep, int64_t dstPlaneStep, int64_t n)
    QOR_UCOPYBITS_KERNEL(FillDirectRows);
    QOR_UCOPYBITS_KERNEL(FillDirectRowsStepCols);
    QOR_UCOPYBITS_KERNEL(FillDirectRowsStepPlanes);
    QOR_UCOPYBITS_KERNEL(CopyDirectRows);
    QOR_UCOPYBITS_KERNEL(CopyDirectRowsStepCols);
    QOR_UCOPYBITS_KERNEL(CopyDirectRowsStepPlanes);
    QOR_UCOPYBITS_KERNEL(CopyDitherDirectRowsStepCols);
    QOR_UCOPYBITS_KERNEL(CopyDitherRowsStepPlanes);
    QOR_UCOPYBITS_KERNEL(InvertDirectRowsStepCols);
    QOR_UCOPYBITS_KERNEL(InvertDirectRowsStepPlanes);
    QOR_UCOPYBITS_KERNEL(MultiplyDirectRows);
#undef QOR_UCOPYBITS_KERNEL
    // Channel k of the range moves from planeMap[srcFirst + k] x srcPlaneStep to
    // planeMap[dstFirst + k] x dstPlaneStep.
    static void CopyDirectRowsPlaneMap(const uint8_t* src, const qorTypes::VRect* srcRect,
                                       int64_t srcRowStep, const int16_t* srcMap,
                                       int64_t srcFirst, int64_t srcColStep, int64_t srcPlaneStep,
                                       uint8_t* dst, const qorTypes::VRect* dstRect,
                                       int64_t dstRowStep, const int16_t* dstMap,
                                       int64_t dstFirst, int64_t dstColStep, int64_t dstPlaneStep,
                                       int64_t n);
};
