// QorRectCache.h (qorVips)
// A window of an image's pixels from which rectangles are copied: allocated once, grown only
// when a request needs more, at most 2048 × 2048 pixels by default. One thread at a time.

#pragma once

#include <vips/vips.h>

#include <cstdint>

// A window or a requested rectangle; bottom and right are exclusive.
struct QorCacheRect
{
    int64_t kind;
    int64_t top;
    int64_t left;
    int64_t bottom;
    int64_t right;
    int16_t firstChannel;
    int16_t lastChannel;
    int64_t columnStep;
    int64_t rowStep;
    int64_t planeStep;
    void* pixels;
};

struct QorRectCache
{
    VipsImage* image;
    int width;
    int height;
    unsigned char* buffer;
    QorCacheRect window;
};

extern "C" {

QorRectCache* qor_initcache(VipsImage* image);
void qor_disposecache(QorRectCache* cache);
// The window to be filled with the image's pixels for the request, or null.
QorCacheRect* qor_preparecache(QorRectCache* cache, const QorCacheRect* request);
int qor_invalidrectcache(const QorRectCache* cache, const QorCacheRect* request);
int qor_fillrectcache(const QorRectCache* cache, QorCacheRect* request);

} // extern "C"
