// QorRectCache.cpp (qorVips)

#include "QorRectCache.h"

#include "QorHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// Keeps one buffer as a movable window on an image and copies requested rectangles out of it. A
// caller asks qor_invalidrectcache whether the window covers a request; if not, qor_preparecache
// moves the window there, and the caller must write the pixels before qor_fillrectcache copies
// from it. Nothing here reads the image's pixels.
const int64_t kDefaultSide = 2048;

bool _sameLayout(const QorCacheRect& window, const QorCacheRect& request)
{
    return window.firstChannel == request.firstChannel &&
        window.lastChannel == request.lastChannel && window.columnStep == request.columnStep;
}

// Edges may coincide, since right and bottom are exclusive on both sides.
bool _serves(const QorRectCache* cache, const QorCacheRect* request)
{
    const QorCacheRect& w = cache->window;
    return _sameLayout(w, *request) && request->left >= w.left && request->right <= w.right &&
        request->top >= w.top && request->bottom <= w.bottom;
}

size_t _bytes(const QorRectCache* cache, int64_t width, int64_t height)
{
    const VipsImage* im = cache->image;
    return size_t(width * height * im->Bands * qor_bits(im) / 8);
}

} // namespace

QorRectCache* qor_initcache(VipsImage* image)
{
    auto* cache = new (std::nothrow) QorRectCache{};
    if (!cache)
        return nullptr;
    // Held without a reference of its own, so the image must outlive the cache. No buffer exists
    // until the first prepare.
    cache->image = image;
    cache->window.kind = 2;
    cache->window.firstChannel = 0;
    cache->window.lastChannel = int16_t(image->Bands - 1);
    cache->window.columnStep = image->Bands;
    cache->window.planeStep = 1;
    return cache;
}

void qor_disposecache(QorRectCache* cache)
{
    if (!cache)
        return;
    std::free(cache->buffer);
    delete cache;
}

QorCacheRect* qor_preparecache(QorRectCache* cache, const QorCacheRect* request)
{
    if (!cache || !request || !_sameLayout(cache->window, *request))
        return nullptr;
    const VipsImage* im = cache->image;
    const int64_t w = std::max(std::min<int64_t>(im->Xsize, kDefaultSide),
                               request->right - request->left);
    const int64_t h = std::max(std::min<int64_t>(im->Ysize, kDefaultSide),
                               request->bottom - request->top);
    // Either side being too small reallocates for both. If that fails the old buffer and window
    // stay as they were.
    if (!cache->buffer || cache->width < w || cache->height < h) {
        auto* buffer = static_cast<unsigned char*>(std::realloc(cache->buffer, _bytes(cache, w, h)));
        if (!buffer)
            return nullptr;
        cache->buffer = buffer;
        cache->width = int(w);
        cache->height = int(h);
    }
    QorCacheRect& window = cache->window;
    window.pixels = cache->buffer;
    // Based on the allocated width, not the clipped one, so the row distance stays the same at the
    // image's edge.
    window.rowStep = window.columnStep * cache->width;
    window.top = request->top;
    window.left = request->left;
    // With a 2048 pixel buffer, a window at left 4000 of a 5000 pixel wide image ends at 5000, not
    // 6048. A request reaching past the image is therefore not served.
    window.right = std::min<int64_t>(window.left + cache->width, im->Xsize);
    window.bottom = std::min<int64_t>(window.top + cache->height, im->Ysize);
    return &window;
}

int qor_invalidrectcache(const QorRectCache* cache, const QorCacheRect* request)
{
    return _serves(cache, request) ? 0 : 1;
}

int qor_fillrectcache(const QorRectCache* cache, QorCacheRect* request)
{
    if (!_serves(cache, request))
        return -1;
    const QorCacheRect& w = cache->window;
    const auto* base = static_cast<const unsigned char*>(w.pixels);
    auto* out = static_cast<unsigned char*>(request->pixels);
    // A row step wider than the rectangle would read past the window's last row.
    const int64_t bytes =
        std::min(request->rowStep, w.columnStep * (request->right - request->left));
    for (int64_t row = request->top; row < request->bottom; ++row) {
        // Skips the rows above the request, then the columns to its left: a request 2 rows down
        // and 10 columns in, with a column step of 3, starts at 2 * rowStep + 30. A negative
        // length copies nothing.
        std::memcpy(out, base + (row - w.top) * w.rowStep +
                             w.columnStep * (request->left - w.left),
                    size_t(std::max<int64_t>(bytes, 0)));
        out += request->rowStep;
    }
    return 0;
}
