// ProbeVirtualVisionSupport.h (qorVirtualVision tests)
// What the generated-case probes share: a seeded random source, pixel noise, views over
// memory images, grids from point lists, and an image read in regions of random sizes in a
// random order.

#pragma once

#include "NVirtualVisionFilter.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace visionprobe {

struct Random
{
    uint64_t state;
    // Seeds one apart give unrelated sequences: the seed goes through the mix first.
    explicit Random(uint64_t seed) : state(seed) { state = next(); }
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % uint64_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    double unit() { return double(next() >> 11) / 9007199254740992.0; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    bool chance(int percent) { return below(100) < percent; }
    double sign() { return chance(50) ? 1.0 : -1.0; }
    // A power of two between 2^lo and 2^hi times a number in [1, 2).
    double scaled(int lo, int hi) { return std::ldexp(range(1, 2), between(lo, hi)); }
    // k units in the last place away from v.
    double ulps(double v, int k)
    {
        for (; k > 0; --k)
            v = std::nextafter(v, std::numeric_limits<double>::infinity());
        for (; k < 0; ++k)
            v = std::nextafter(v, -std::numeric_limits<double>::infinity());
        return v;
    }
};

inline uint8_t noise(uint32_t seed, int x, int y, int k)
{
    uint32_t v = (uint32_t(x) * 374761393u) ^ (uint32_t(y) * 668265263u) ^
                 (uint32_t(k) * 2246822519u) ^ seed;
    v = (v ^ (v >> 13)) * 1274126177u;
    return uint8_t(v >> 24);
}

// A view of n interleaved or planar channels over a whole w x h image, limited to a rectangle.
inline qorTypes::TImageRect view(uint8_t* memory, int w, int h, int n, bool planar,
                                 const qorTypes::VRect& r)
{
    qorTypes::TImageRect band;
    std::memset(&band, 0, sizeof(band));
    band.version = 2;
    band.bounds = r;
    band.lastChannel = int16_t(n - 1);
    band.stepCols = planar ? 1 : n;
    band.stepRows = planar ? w : int64_t(w) * n;
    band.stepPlanes = planar ? int64_t(w) * h : 1;
    std::memcpy(band.planeMap, qorTypes::kNormalPlaneMap, sizeof(band.planeMap));
    band.data = memory + r.top * band.stepRows + r.left * band.stepCols;
    return band;
}

// A grid of rows x columns points given row by row as (x, y).
inline NFGridSelection grid(int rows, int columns,
                            const std::vector<std::pair<double, double>>& xy)
{
    NFGridSelection g;
    g.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const auto& p = xy[size_t(r * columns + c)];
            g.SetPoint(r, c, {float(p.second), float(p.first)});
        }
    return g;
}

// The whole image read in regions of random widths near the tile side, rows of tiles, in a
// random order; `pixel` bytes a pixel. A region that fails leaves the one byte 0xee.
inline std::vector<uint8_t> readInRandomRegions(VipsImage* out, int tile, size_t pixel,
                                                Random& random)
{
    std::vector<uint8_t> pixels(size_t(out->Xsize) * size_t(out->Ysize) * pixel);
    std::vector<VipsRect> rects;
    for (int top = 0; top < out->Ysize; top += tile)
        for (int left = 0; left < out->Xsize;) {
            const int w = std::min(random.between(1, tile + 3), out->Xsize - left);
            rects.push_back({left, top, w, std::min(tile, out->Ysize - top)});
            left += w;
        }
    for (size_t k = rects.size(); k > 1; --k)
        std::swap(rects[k - 1], rects[size_t(random.below(int(k)))]);
    VipsRegion* region = vips_region_new(out);
    for (const VipsRect& r : rects) {
        VipsRect want = r;
        if (vips_region_prepare(region, &want)) {
            pixels.assign(1, 0xee);
            break;
        }
        for (int y = 0; y < r.height; ++y)
            std::memcpy(&pixels[(size_t(r.top + y) * size_t(out->Xsize) + size_t(r.left)) * pixel],
                        VIPS_REGION_ADDR(region, r.left, r.top + y), size_t(r.width) * pixel);
    }
    g_object_unref(region);
    return pixels;
}

} // namespace visionprobe
