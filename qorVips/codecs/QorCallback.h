// QorCallback.h (qorVips codecs)
// The loader of images a host delivers through a provider function: its libvips classes and
// the plain functions behind them.

#pragma once

#include <glib-object.h>

#include <cstdint>

typedef struct _VipsImage VipsImage;

// The host's provider. Asked for the header, it gets the seven header pointers and null
// pixels and rectangle; asked for pixels, null header pointers, the rows to fill, the
// rectangle (int32 top, left, bottom, right; bottom and right exclusive) and the samples in one
// row. 0 means success.
typedef int (*qorvips_provider_fn)(int* width, int* height, int* bands, int* bits,
    int* interpretation, double* xResolution, double* yResolution, void* pixels, void* rectangle,
    unsigned long rowSamples, void* user);

extern "C" {
GType vips_foreign_load_qor_callback_get_type(void);
GType vips_format_qor_callback_get_type(void);
}

// 1 when the file begins with "CBCK".
int qorvips__iscallback(const char* filename);
// The header from the provider into image; -1 without a provider or for a header refused.
int qorvips__callback_read_header(const char* filename, VipsImage* image,
    qorvips_provider_fn provider, void* user);
// The header, then the lazy pixels behind a tile cache, into image.
int qorvips__callback_read(const char* filename, VipsImage* image, qorvips_provider_fn provider,
    void* user);
// Tiles of 128 x 128 the cache holds for an image of that many bands: the codecs' budget over
// bands x 16384, at least 1. The sample size is not counted.
int qorvips__callback_max_tiles(int bands);

// The vips-7 loader: names with options are refused, no address travels as text.
int qor_callback2vips(const char* name, VipsImage* out);
