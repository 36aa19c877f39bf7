// UNCopyBits.h (qorOlderLayer)
// The newer twin of UCopyBits: the same pixel moves with 32-bit steps, plane maps compared from
// entry 0, grid tiling by UVRectIterator, and the area averages that report their weight.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Rectangles are band-local and half-open; only GlobalToLocalCopyVRect clips. Results: 0 (also
// for an empty rectangle), 30005 channel ranges (or band channel counts) of different length,
// -1 a combination of layouts that is not supported, also a channel range outside 0 to 31 or
// outside the channels its band holds (nothing is read or written then). Planar bands
// (column steps 1) are filled, inverted and multiplied plane by plane.
// The row kernels pass 32-bit steps and trust their arguments. Equal spans, equal plane steps
// and differing maps give -1 (no plane-map copy).
class UNCopyBits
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
                                     int rowStep, int pixelStep, uint8_t* out, int channels);
    // Averages n channels (channel k at k x planeStep) under [x0, x1) x [y0, y1); returns the
    // total weight (the number of samples over large areas). Weight 0 leaves out untouched.
    static double CalculateDitherColor(double x0, double y0, double x1, double y1,
                                       unsigned char* data, int rowStep, int channels,
                                       int colStep, int planeStep, unsigned char* out, int n);
    // A one-byte indexed source: each index is looked up in the three tables and the three
    // results are averaged into out[0..2].
    static double CalculateDitherColorLUT(double x0, double y0, double x1, double y1,
                                          unsigned char* data, int rowStep, int colStep,
                                          unsigned char* out, const unsigned char* lut1,
                                          const unsigned char* lut2, const unsigned char* lut3);

#define QOR_UNCOPYBITS_KERNEL(name)                                                                \
    static void name(const uint8_t* src, const qorTypes::VRect* srcRect, int srcRowStep,      \
                     int srcBandFirst, int srcFirst, int srcColStep,                   \
                     int srcPlaneStep, uint8_t* dst, const qorTypes::VRect* dstRect,           \
                     int dstRowStep, int dstBandFirst, int dstFirst,                   \
                     int dstColStep, int dstPlaneStep, int n)
    QOR_UNCOPYBITS_KERNEL(FillDirectRows);
    QOR_UNCOPYBITS_KERNEL(FillDirectRowsStepCols);
    QOR_UNCOPYBITS_KERNEL(FillDirectRowsStepPlanes);
    QOR_UNCOPYBITS_KERNEL(CopyDirectRows);
    QOR_UNCOPYBITS_KERNEL(CopyDirectRowsStepCols);
    QOR_UNCOPYBITS_KERNEL(CopyDirectRowsStepPlanes);
    QOR_UNCOPYBITS_KERNEL(CopyDitherDirectRowsStepCols);
    QOR_UNCOPYBITS_KERNEL(CopyDitherRowsStepPlanes);
    QOR_UNCOPYBITS_KERNEL(InvertDirectRowsStepCols);
    QOR_UNCOPYBITS_KERNEL(InvertDirectRowsStepPlanes);
    QOR_UNCOPYBITS_KERNEL(MultiplyDirectRows);
#undef QOR_UNCOPYBITS_KERNEL
};
