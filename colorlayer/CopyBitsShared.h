// CopyBitsShared.h (qorOlderLayer)
// The row loops and the area average shared by UCopyBits and UNCopyBits; the twins differ only
// in the width of the steps they pass (Int) and in how they choose among these loops.

#pragma once

#include "UScale.h"
#include "qorTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace CopyBitsShared {

inline int64_t width(const qorTypes::VRect& r)
{
    return static_cast<int64_t>(r.right) - r.left;
}

inline int64_t height(const qorTypes::VRect& r)
{
    return static_cast<int64_t>(r.bottom) - r.top;
}

inline bool isEmpty(const qorTypes::VRect* r)
{
    return r == nullptr || width(*r) <= 0 || height(*r) <= 0;
}

inline bool sameSize(const qorTypes::VRect& a, const qorTypes::VRect& b)
{
    return width(a) == width(b) && height(a) == height(b);
}

inline int channelCount(const qorTypes::TImageRect& band)
{
    return band.lastChannel - band.firstChannel + 1;
}

// Channel numbers index the 32-entry plane map.
inline bool validChannels(int first, int last)
{
    return first >= 0 && last >= first && last < 32;
}

inline bool validBand(const qorTypes::TImageRect& band)
{
    return validChannels(band.firstChannel, band.lastChannel);
}

// The range names only channels the band holds.
inline bool rangeInBand(const qorTypes::TImageRect& band, int first, int last)
{
    return first >= band.firstChannel && last <= band.lastChannel;
}

// Planar bands: one byte per column in every plane.
inline bool bothPlanar(const qorTypes::TImageRect& a, const qorTypes::TImageRect& b)
{
    return a.stepCols == 1 && b.stepCols == 1;
}

// Top-left pixel of a band-local rectangle.
template <class Int>
inline uint8_t* pixel(uint8_t* data, const qorTypes::VRect& r, Int rowStep, Int colStep)
{
    return data + static_cast<int64_t>(r.top) * rowStep + static_cast<int64_t>(r.left) * colStep;
}

// Copies n channels per pixel over width x height pixels; channel i lies at srcOffsets[i] and
// dstOffsets[i] bytes from its pixel. Contiguous pixels and single planes take block copies.
template <class Int>
void copyChannels(const uint8_t* src, Int srcRowStep, Int srcColStep, const Int* srcOffsets,
                  uint8_t* dst, Int dstRowStep, Int dstColStep, const Int* dstOffsets, int n,
                  int64_t w, int64_t h)
{
    bool packed = true;
    for (int i = 0; i < n; ++i)
        packed = packed && srcOffsets[i] == i && dstOffsets[i] == i;
    if (packed && srcColStep == n && dstColStep == n) {
        for (int64_t row = 0; row < h; ++row)
            std::memmove(dst + row * dstRowStep, src + row * srcRowStep,
                         static_cast<size_t>(w * n));
        return;
    }
    if (srcColStep == 1 && dstColStep == 1) {
        for (int i = 0; i < n; ++i)
            for (int64_t row = 0; row < h; ++row)
                std::memmove(dst + row * dstRowStep + dstOffsets[i],
                             src + row * srcRowStep + srcOffsets[i], static_cast<size_t>(w));
        return;
    }
    for (int64_t row = 0; row < h; ++row) {
        const uint8_t* s = src + row * srcRowStep;
        uint8_t* d = dst + row * dstRowStep;
        if (packed) {
            for (int64_t col = 0; col < w; ++col, s += srcColStep, d += dstColStep)
                std::memcpy(d, s, static_cast<size_t>(n));
            continue;
        }
        for (int64_t col = 0; col < w; ++col, s += srcColStep, d += dstColStep)
            for (int i = 0; i < n; ++i)
                d[dstOffsets[i]] = s[srcOffsets[i]];
    }
}

// Writes the n bytes of one pixel at every pixel of the rectangle.
template <class Int>
void fillChannels(const uint8_t* pixelBytes, uint8_t* dst, Int dstRowStep, Int dstColStep,
                  const Int* dstOffsets, int n, int64_t w, int64_t h)
{
    for (int64_t row = 0; row < h; ++row) {
        uint8_t* d = dst + row * dstRowStep;
        for (int64_t col = 0; col < w; ++col, d += dstColStep)
            for (int i = 0; i < n; ++i)
                d[dstOffsets[i]] = pixelBytes[i];
    }
}

template <class Int>
void invertChannels(const uint8_t* src, Int srcRowStep, Int srcColStep, const Int* srcOffsets,
                    uint8_t* dst, Int dstRowStep, Int dstColStep, const Int* dstOffsets, int n,
                    int64_t w, int64_t h)
{
    for (int64_t row = 0; row < h; ++row) {
        const uint8_t* s = src + row * srcRowStep;
        uint8_t* d = dst + row * dstRowStep;
        for (int64_t col = 0; col < w; ++col, s += srcColStep, d += dstColStep)
            for (int i = 0; i < n; ++i)
                d[dstOffsets[i]] = static_cast<uint8_t>(~s[srcOffsets[i]]);
    }
}

// dst = dst x src / 255 over `bytes` bytes of each row.
template <class Int>
void multiplyRows(const uint8_t* src, Int srcRowStep, uint8_t* dst, Int dstRowStep,
                  int64_t bytes, int64_t h)
{
    for (int64_t row = 0; row < h; ++row) {
        const uint8_t* s = src + row * srcRowStep;
        uint8_t* d = dst + row * dstRowStep;
        for (int64_t i = 0; i < bytes; ++i)
            d[i] = static_cast<uint8_t>(d[i] * s[i] / 255);
    }
}

// ---- Named row kernels --------------------------------------------------------------------
// Every kernel takes, for each side, the band data (band-local row 0, column 0), the rectangle,
// the row step, the band's first channel, the range's first channel, the column step and the
// plane step; then the channel count n. They trust their arguments.

#define QOR_KERNEL_ARGS(Int)                                                                       \
    const uint8_t *src, const qorTypes::VRect *srcRect, Int srcRowStep, Int srcBandFirst,         \
        Int srcFirst, Int srcColStep, Int srcPlaneStep, uint8_t *dst,                              \
        const qorTypes::VRect *dstRect, Int dstRowStep, Int dstBandFirst, Int dstFirst,            \
        Int dstColStep, Int dstPlaneStep, Int n

template <class Int>
struct Offsets
{
    Int at[32];
    // Channel i of the range at (first - bandFirst + i) x step bytes.
    Offsets(Int bandFirst, Int first, Int step, Int n)
    {
        for (Int i = 0; i < n && i < 32; ++i)
            at[i] = (first - bandFirst + i) * step;
    }
};

template <class Int>
inline const uint8_t* srcStart(const uint8_t* src, const qorTypes::VRect* r, Int rowStep,
                               Int colStep)
{
    return src + static_cast<int64_t>(r->top) * rowStep + static_cast<int64_t>(r->left) * colStep;
}

template <class Int>
void FillDirectRows(QOR_KERNEL_ARGS(Int))
{
    (void)srcBandFirst, (void)srcFirst, (void)srcColStep, (void)srcPlaneStep;
    (void)dstBandFirst, (void)dstFirst, (void)dstColStep, (void)dstPlaneStep;
    // Contiguous n-byte pixels on both sides.
    const Offsets<Int> packed(0, 0, 1, n);
    fillChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, n),
                      pixel<Int>(dst, *dstRect, dstRowStep, n), dstRowStep, n, packed.at,
                      static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void FillDirectRowsStepCols(QOR_KERNEL_ARGS(Int))
{
    (void)srcPlaneStep, (void)dstPlaneStep;
    const uint8_t* from = srcStart<Int>(src, srcRect, srcRowStep, srcColStep);
    uint8_t bytes[32];
    for (Int i = 0; i < n; ++i)
        bytes[i] = from[srcFirst - srcBandFirst + i];
    const Offsets<Int> to(dstBandFirst, dstFirst, 1, n);
    fillChannels<Int>(bytes, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to.at, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void FillDirectRowsStepPlanes(QOR_KERNEL_ARGS(Int))
{
    const uint8_t* from = srcStart<Int>(src, srcRect, srcRowStep, srcColStep);
    uint8_t bytes[32];
    for (Int i = 0; i < n; ++i)
        bytes[i] = from[(srcFirst - srcBandFirst + i) * srcPlaneStep];
    const Offsets<Int> to(dstBandFirst, dstFirst, dstPlaneStep, n);
    fillChannels<Int>(bytes, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to.at, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void CopyDirectRows(QOR_KERNEL_ARGS(Int))
{
    (void)srcBandFirst, (void)srcFirst, (void)dstBandFirst, (void)dstFirst, (void)dstPlaneStep;
    // Interleaved bands (plane step 1) copy whole rows; planar bands one plane after another.
    const Offsets<Int> from(0, 0, srcPlaneStep, n);
    const Offsets<Int> to(0, 0, dstPlaneStep, n);
    copyChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep, srcColStep,
                      from.at, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to.at, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void CopyDirectRowsStepCols(QOR_KERNEL_ARGS(Int))
{
    (void)srcPlaneStep, (void)dstPlaneStep;
    const Offsets<Int> from(srcBandFirst, srcFirst, 1, n);
    const Offsets<Int> to(dstBandFirst, dstFirst, 1, n);
    copyChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep, srcColStep,
                      from.at, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to.at, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void CopyDirectRowsStepPlanes(QOR_KERNEL_ARGS(Int))
{
    const Offsets<Int> from(srcBandFirst, srcFirst, srcPlaneStep, n);
    const Offsets<Int> to(dstBandFirst, dstFirst, dstPlaneStep, n);
    copyChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep, srcColStep,
                      from.at, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to.at, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

template <class Int>
void InvertDirectRowsStepCols(QOR_KERNEL_ARGS(Int))
{
    (void)srcPlaneStep, (void)dstPlaneStep;
    const Offsets<Int> from(srcBandFirst, srcFirst, 1, n);
    const Offsets<Int> to(dstBandFirst, dstFirst, 1, n);
    invertChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep,
                        srcColStep, from.at, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep),
                        dstRowStep, dstColStep, to.at, static_cast<int>(n), width(*dstRect),
                        height(*dstRect));
}

// Channel k of the range at k x stepPlanes, counted from channel 0.
template <class Int>
void InvertDirectRowsStepPlanes(QOR_KERNEL_ARGS(Int))
{
    (void)srcBandFirst, (void)dstBandFirst;
    const Offsets<Int> from(0, srcFirst, srcPlaneStep, n);
    const Offsets<Int> to(0, dstFirst, dstPlaneStep, n);
    invertChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep,
                        srcColStep, from.at, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep),
                        dstRowStep, dstColStep, to.at, static_cast<int>(n), width(*dstRect),
                        height(*dstRect));
}

// Every channel of every pixel. Interleaved: width x n bytes per row from the rectangle's first
// pixel. Planar (both column steps 1): width bytes per row in each of the n planes.
template <class Int>
void MultiplyDirectRows(QOR_KERNEL_ARGS(Int))
{
    (void)srcBandFirst, (void)srcFirst, (void)dstBandFirst, (void)dstFirst;
    if (srcColStep == 1 && dstColStep == 1) {
        const uint8_t* from = srcStart<Int>(src, srcRect, srcRowStep, 1);
        uint8_t* to = pixel<Int>(dst, *dstRect, dstRowStep, 1);
        for (Int i = 0; i < n; ++i)
            multiplyRows<Int>(from + static_cast<int64_t>(i) * srcPlaneStep, srcRowStep,
                              to + static_cast<int64_t>(i) * dstPlaneStep, dstRowStep,
                              width(*dstRect), height(*dstRect));
        return;
    }
    multiplyRows<Int>(srcStart<Int>(src, srcRect, srcRowStep, n), srcRowStep,
                      pixel<Int>(dst, *dstRect, dstRowStep, n), dstRowStep,
                      width(*dstRect) * n, height(*dstRect));
}

inline double frac(double x)
{
    return x - std::trunc(x);
}

// Average of n channels under [x0, x1) x [y0, y1); channel k of pixel (x, y) is at
// data + y * rowStep + x * colStep + k * planeStep. Each channel is read through `read` (the
// byte itself, or a table lookup). Returns the total weight; 0 leaves out untouched.
template <class Read>
double averageArea(double x0, double y0, double x1, double y1, const uint8_t* data,
                   int64_t rowStep, int64_t colStep, int64_t planeStep, uint8_t* out, int n,
                   Read read)
{
    if (n <= 0 || !(x1 > x0) || !(y1 > y0))
        return 0.0;
    if (n > 32)
        n = 32;
    double sum[32] = {};
    double total = 0.0;
    if (x1 - x0 > 10 || y1 - y0 > 10) {
        // A grid of samples.
        const auto lower = [](double v) {
            return static_cast<int64_t>(v < 0 ? std::floor(v + 0.99999) : std::floor(v));
        };
        const auto upper = [](double v) {
            const double u = v - 0.0001;
            return static_cast<int64_t>(u < 0 ? std::ceil(u - 0.99999) : std::ceil(u));
        };
        const int64_t fx = lower(x0), fy = lower(y0);
        const int64_t dx = upper(x1) - fx, dy = upper(y1) - fy;
        const int64_t sx = dx / 10 > 1 ? dx / 10 : 1;
        const int64_t sy = dy / 10 > 1 ? dy / 10 : 1;
        for (int64_t oy = 0; oy < dy; oy += sy) {
            for (int64_t ox = 0; ox < dx; ox += sx) {
                const uint8_t* p = data + (fy + oy) * rowStep + (fx + ox) * colStep;
                for (int k = 0; k < n; ++k)
                    sum[k] += read(p[k * planeStep], k);
                total += 1.0;
            }
        }
    } else {
        // Exact area weights.
        const double wTotal = x1 - x0, hTotal = y1 - y0;
        const int64_t firstRow = static_cast<int64_t>(std::trunc(y0));
        const int64_t firstCol = static_cast<int64_t>(std::trunc(x0));
        double coveredY = 0.0;
        for (int64_t row = firstRow; coveredY < hTotal - 0.0001; ++row) {
            const double rowWeight = row == firstRow ? std::fmin(hTotal, 1 - frac(y0))
                                                     : std::fmin(1.0, hTotal - coveredY);
            coveredY += rowWeight;
            double coveredX = 0.0;
            for (int64_t col = firstCol; coveredX < wTotal - 0.0001; ++col) {
                const double colWeight = col == firstCol ? std::fmin(wTotal, 1 - frac(x0))
                                                         : std::fmin(1.0, wTotal - coveredX);
                coveredX += colWeight;
                const double weight = colWeight * rowWeight;
                const uint8_t* p = data + row * rowStep + col * colStep;
                for (int k = 0; k < n; ++k) {
                    const double v = read(p[k * planeStep], k);
                    sum[k] += weight == 1.0 ? v : v * weight;
                }
                total += weight;
            }
        }
    }
    if (total <= 0.0)
        return 0.0;
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<uint8_t>(static_cast<int64_t>(sum[k] / total + 0.5));
    return total;
}

inline double byteValue(uint8_t v, int)
{
    return v;
}

// Resampling copy: destination pixel (r, c) averages the source area [c sx, (c + 1) sx) x
// [r sy, (r + 1) sy) from the source rectangle's corner, steps truncated to four decimals.
template <class Int>
void CopyDither(QOR_KERNEL_ARGS(Int))
{
    const double sx =
        std::trunc(static_cast<double>(width(*srcRect)) * 10000 / width(*dstRect)) / 10000;
    const double sy =
        std::trunc(static_cast<double>(height(*srcRect)) * 10000 / height(*dstRect)) / 10000;
    const uint8_t* from = srcStart<Int>(src, srcRect, srcRowStep, srcColStep)
                          + static_cast<int64_t>(srcFirst - srcBandFirst) * srcPlaneStep;
    uint8_t* to = pixel<Int>(dst, *dstRect, dstRowStep, dstColStep);
    const Offsets<Int> out(dstBandFirst, dstFirst, dstPlaneStep, n);
    uint8_t colour[32] = {};
    for (int64_t r = 0; r < height(*dstRect); ++r) {
        for (int64_t c = 0; c < width(*dstRect); ++c) {
            averageArea(c * sx, r * sy, (c + 1) * sx, (r + 1) * sy, from, srcRowStep, srcColStep,
                        srcPlaneStep, colour, static_cast<int>(n), byteValue);
            uint8_t* p = to + r * dstRowStep + c * dstColStep;
            for (Int k = 0; k < n; ++k)
                p[out.at[k]] = colour[k];
        }
    }
}

// Channel k of the range from srcMap[srcFirst + k] x srcPlaneStep to dstMap[dstFirst + k] x
// dstPlaneStep.
template <class Int>
void CopyPlaneMap(const uint8_t* src, const qorTypes::VRect* srcRect, Int srcRowStep,
                  const int16_t* srcMap, Int srcFirst, Int srcColStep, Int srcPlaneStep,
                  uint8_t* dst, const qorTypes::VRect* dstRect, Int dstRowStep,
                  const int16_t* dstMap, Int dstFirst, Int dstColStep, Int dstPlaneStep, Int n)
{
    Int from[32], to[32];
    for (Int k = 0; k < n && k < 32; ++k) {
        from[k] = srcMap[srcFirst + k] * srcPlaneStep;
        to[k] = dstMap[dstFirst + k] * dstPlaneStep;
    }
    copyChannels<Int>(srcStart<Int>(src, srcRect, srcRowStep, srcColStep), srcRowStep, srcColStep,
                      from, pixel<Int>(dst, *dstRect, dstRowStep, dstColStep), dstRowStep,
                      dstColStep, to, static_cast<int>(n), width(*dstRect), height(*dstRect));
}

// ---- Public operations of both twins ---------------------------------------------------------
// Newer selects UNCopyBits' rules: 32-bit steps, plane maps compared from entry 0, no plane-map
// copy, and tiling with the geometry library's iterator.

enum : int16_t { kOK = 0, kRangeMismatch = 30005, kUnsupported = -1 };

inline bool mapsAgree(const int16_t* a, int aFrom, const int16_t* b, int bFrom, int count)
{
    if (aFrom < 0 || bFrom < 0 || aFrom + count > 32 || bFrom + count > 32)
        return false;
    for (int i = 0; i < count; ++i)
        if (a[aFrom + i] != b[bFrom + i])
            return false;
    return true;
}

// The newer twin: from entry 0 over the count when both bands hold the same number of
// channels; otherwise the maps must agree from the first source entry equal to the
// destination's entry 0 (searched up to the destination's last channel).
inline bool newerMapsEqual(const qorTypes::TImageRect& src, const qorTypes::TImageRect& dst,
                           int sameCount)
{
    if (channelCount(src) == channelCount(dst))
        return mapsAgree(src.planeMap, 0, dst.planeMap, 0, sameCount);
    const int dstLast = dst.lastChannel;
    for (int j = 0; j <= dstLast && j < 32; ++j) {
        if (src.planeMap[j] == dst.planeMap[0])
            return mapsAgree(src.planeMap, j, dst.planeMap, 0, dstLast - j + 1);
    }
    return false;
}

template <class Int>
struct Side
{
    uint8_t* data;
    Int rowStep, colStep, planeStep, bandFirst;
    explicit Side(const qorTypes::TImageRect& b)
        : data(b.data), rowStep(static_cast<Int>(b.stepRows)),
          colStep(static_cast<Int>(b.stepCols)), planeStep(static_cast<Int>(b.stepPlanes)),
          bandFirst(static_cast<Int>(b.firstChannel))
    {
    }
};

template <class Int>
using Kernel = void (*)(QOR_KERNEL_ARGS(Int));

template <class Int>
inline void run(Kernel<Int> kernel, const Side<Int>& s, const qorTypes::VRect* sr, Int sFirst,
                const Side<Int>& d, const qorTypes::VRect* dr, Int dFirst, Int n)
{
    kernel(s.data, sr, s.rowStep, s.bandFirst, sFirst, s.colStep, s.planeStep, d.data, dr,
           d.rowStep, d.bandFirst, dFirst, d.colStep, d.planeStep, n);
}

// One copy per channel through the two bands' plane maps.
template <class Int>
inline void perChannel(const qorTypes::TImageRect& src, const qorTypes::TImageRect& dst,
                       const qorTypes::VRect* sr, const qorTypes::VRect* dr, int sFirst,
                       int dFirst, int n)
{
    const Side<Int> s(src), d(dst);
    CopyPlaneMap<Int>(s.data, sr, s.rowStep, src.planeMap, static_cast<Int>(sFirst), s.colStep,
                      s.planeStep, d.data, dr, d.rowStep, dst.planeMap, static_cast<Int>(dFirst),
                      d.colStep, d.planeStep, static_cast<Int>(n));
}

template <class Int, bool Newer>
int16_t copyRange(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                  const qorTypes::VRect* sr, const qorTypes::VRect* dr, int sf, int sl, int df,
                  int dl)
{
    if (isEmpty(sr) || isEmpty(dr))
        return kOK;
    if (sl - sf != dl - df)
        return kRangeMismatch;
    if (!validBand(*src) || !validBand(*dst) || !validChannels(sf, sl) || !validChannels(df, dl)
        || !rangeInBand(*src, sf, sl) || !rangeInBand(*dst, df, dl))
        return kUnsupported;
    const int n = sl - sf + 1;
    const bool spans = channelCount(*src) == channelCount(*dst);
    const bool planes = src->stepPlanes == dst->stepPlanes;
    const bool sizes = sameSize(*sr, *dr);
    const bool maps = Newer ? newerMapsEqual(*src, *dst, channelCount(*dst))
                            : mapsAgree(src->planeMap, sf, dst->planeMap, df, n);
    const Side<Int> s(*src), d(*dst);
    const Int N = static_cast<Int>(n), SF = static_cast<Int>(sf), DF = static_cast<Int>(df);
    if (spans && planes && !maps) {
        // The plane-map copy does not resample: a smaller source would be read past its end.
        if (Newer || !sizes)
            return kUnsupported;
        perChannel<Int>(*src, *dst, sr, dr, sf, df, n);
        return kOK;
    }
    if (planes && maps && !sizes) {
        run<Int>(CopyDither<Int>, s, sr, SF, d, dr, DF, N);
        return kOK;
    }
    if (maps && sizes) {
        const bool byCols = planes && !bothPlanar(*src, *dst);
        run<Int>(byCols ? CopyDirectRowsStepCols<Int> : CopyDirectRowsStepPlanes<Int>, s, sr, SF,
                 d, dr, DF, N);
        return kOK;
    }
    if (!maps && sizes) {
        perChannel<Int>(*src, *dst, sr, dr, sf, df, n);
        return kOK;
    }
    return kUnsupported;
}

template <class Int, bool Newer>
int16_t copyAll(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                const qorTypes::VRect* sr, const qorTypes::VRect* dr)
{
    if (isEmpty(sr) || isEmpty(dr))
        return kOK;
    if (channelCount(*src) != channelCount(*dst))
        return kRangeMismatch;
    if (!validBand(*src) || !validBand(*dst))
        return kUnsupported;
    const int n = channelCount(*dst);
    const bool sizes = sameSize(*sr, *dr);
    const bool maps = Newer ? newerMapsEqual(*src, *dst, n)
                            : mapsAgree(src->planeMap, src->firstChannel, dst->planeMap,
                                        dst->firstChannel, n);
    if (!maps) {
        if (!sizes)
            return kUnsupported;
        perChannel<Int>(*src, *dst, sr, dr, src->firstChannel, dst->firstChannel, n);
        return kOK;
    }
    const Side<Int> s(*src), d(*dst);
    const Int N = static_cast<Int>(n);
    const Int SF = static_cast<Int>(src->firstChannel), DF = static_cast<Int>(dst->firstChannel);
    if (!sizes)
        run<Int>(CopyDither<Int>, s, sr, SF, d, dr, DF, N);
    else if (src->stepPlanes == dst->stepPlanes)
        run<Int>(CopyDirectRows<Int>, s, sr, SF, d, dr, DF, N);
    else
        run<Int>(CopyDirectRowsStepPlanes<Int>, s, sr, SF, d, dr, DF, N);
    return kOK;
}

template <class Int, bool Newer>
int16_t invert(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
               const qorTypes::VRect* sr, const qorTypes::VRect* dr, int sf, int sl, int df,
               int dl)
{
    if (isEmpty(sr) || isEmpty(dr))
        return kOK;
    if (sl - sf != dl - df)
        return kRangeMismatch;
    if (!validBand(*src) || !validBand(*dst) || !validChannels(sf, sl) || !validChannels(df, dl)
        || !rangeInBand(*src, sf, sl) || !rangeInBand(*dst, df, dl))
        return kUnsupported;
    const int n = sl - sf + 1;
    const bool maps = Newer ? newerMapsEqual(*src, *dst, channelCount(*dst))
                            : mapsAgree(src->planeMap, sf, dst->planeMap, df, n);
    if (!maps || !sameSize(*sr, *dr))
        return kUnsupported;
    const bool byPlanes = src->stepPlanes != dst->stepPlanes || bothPlanar(*src, *dst);
    // The planar kernel counts planes from channel 0: the range must stay inside the planes.
    if (byPlanes && (sl >= channelCount(*src) || dl >= channelCount(*dst)))
        return kUnsupported;
    const Side<Int> s(*src), d(*dst);
    run<Int>(byPlanes ? InvertDirectRowsStepPlanes<Int> : InvertDirectRowsStepCols<Int>, s, sr,
             static_cast<Int>(sf), d, dr, static_cast<Int>(df), static_cast<Int>(n));
    return kOK;
}

template <class Int>
int16_t multiply(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
                 const qorTypes::VRect* sr, const qorTypes::VRect* dr)
{
    if (isEmpty(sr) || isEmpty(dr))
        return kOK;
    if (channelCount(*src) != channelCount(*dst))
        return kRangeMismatch;
    if (!validBand(*src) || !validBand(*dst))
        return kUnsupported;
    const int n = channelCount(*dst);
    if (!sameSize(*sr, *dr) || !mapsAgree(src->planeMap, 0, dst->planeMap, 0, n)
        || src->stepPlanes != dst->stepPlanes)
        return kUnsupported;
    const Side<Int> s(*src), d(*dst);
    run<Int>(MultiplyDirectRows<Int>, s, sr, 0, d, dr, 0, static_cast<Int>(n));
    return kOK;
}

// Tiles holds the grid walk: Tiles::first(area, tile, w, h) and Tiles::next(area, tile, w, h),
// on a grid anchored at band-local (0, 0).
template <class Int, bool Newer, class Tiles>
int16_t fill(const qorTypes::TImageRect* src, const qorTypes::TImageRect* dst,
             const qorTypes::VRect* sr, const qorTypes::VRect* dr)
{
    if (isEmpty(sr) || isEmpty(dr))
        return kOK;
    if (!validBand(*src) || !validBand(*dst))
        return kUnsupported;
    const int cs = channelCount(*src), cd = channelCount(*dst);
    const bool single = width(*sr) == 1 && height(*sr) == 1;
    const bool planes = src->stepPlanes == dst->stepPlanes;
    const bool maps = Newer ? mapsAgree(src->planeMap, 0, dst->planeMap, 0, cd)
                            : mapsAgree(src->planeMap, src->firstChannel, dst->planeMap,
                                        dst->firstChannel, cd);
    const Side<Int> s(*src), d(*dst);
    const Int SF = static_cast<Int>(src->firstChannel), DF = static_cast<Int>(dst->firstChannel);
    if (cs != cd) {
        if (!single || !maps)
            return kUnsupported;
        const Int m = static_cast<Int>(cs < cd ? cs : cd);
        run<Int>(planes && !bothPlanar(*src, *dst) ? FillDirectRowsStepCols<Int>
                                                   : FillDirectRowsStepPlanes<Int>,
                 s, sr, SF, d, dr, DF, m);
        return kOK;
    }
    if (!maps)
        return kUnsupported;
    const Int N = static_cast<Int>(cd);
    if (single) {
        // The contiguous kernel serves bands whose pixels are exactly their channels side by
        // side; any other layout (planar, or some channels of a wider pixel) goes by its steps.
        const bool packed = src->stepPlanes == 1 && dst->stepPlanes == 1 &&
                            s.colStep == N && d.colStep == N;
        run<Int>(packed ? FillDirectRows<Int> : FillDirectRowsStepPlanes<Int>, s, sr, SF, d, dr,
                 DF, N);
        return kOK;
    }
    const Kernel<Int> copy = planes ? CopyDirectRows<Int> : CopyDirectRowsStepPlanes<Int>;
    const int64_t w = width(*sr), h = height(*sr);
    qorTypes::VRect tile{};
    bool more = Tiles::first(dr, &tile, w, h);
    while (more) {
        const qorTypes::VRect part{sr->top, sr->left, static_cast<int32_t>(sr->top + height(tile)),
                                   static_cast<int32_t>(sr->left + width(tile))};
        run<Int>(copy, s, &part, SF, d, &tile, DF, N);
        more = Tiles::next(dr, &tile, w, h);
    }
    return kOK;
}

// The parts of two bands' bounds that overlap, in each band's own coordinates; false when
// either is empty. With a scale, the smaller side is scaled first and its part unscaled after.
inline bool globalToLocal(const qorTypes::VRect* srcBounds, const qorTypes::VRect* dstBounds,
                          qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal)
{
    const qorTypes::VRect both = {std::max(srcBounds->top, dstBounds->top),
                                  std::max(srcBounds->left, dstBounds->left),
                                  std::min(srcBounds->bottom, dstBounds->bottom),
                                  std::min(srcBounds->right, dstBounds->right)};
    const auto shifted = [&both](const qorTypes::VRect& by) {
        return qorTypes::VRect{both.top - by.top, both.left - by.left, both.bottom - by.top,
                               both.right - by.left};
    };
    *srcLocal = shifted(*srcBounds);
    *dstLocal = shifted(*dstBounds);
    return !isEmpty(srcLocal) && !isEmpty(dstLocal);
}

inline bool globalToLocal(const qorTypes::VRect* srcBounds, const qorTypes::VRect* dstBounds,
                          qorTypes::VRect* srcLocal, qorTypes::VRect* dstLocal, double scale)
{
    qorTypes::VRect src = *srcBounds, dst = *dstBounds;
    const bool scaleDst = scale < 1.0;
    UScale::ScaleVRect(scale, scaleDst ? &dst : &src);
    globalToLocal(&src, &dst, srcLocal, dstLocal);
    UScale::UnscaleVRect(scale, scaleDst ? dstLocal : srcLocal);
    return !isEmpty(srcLocal) && !isEmpty(dstLocal);
}

} // namespace CopyBitsShared
