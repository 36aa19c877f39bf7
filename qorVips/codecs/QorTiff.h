// QorTiff.h (qorVips codecs)
// The TIFF loader and saver: their libvips classes and the plain functions behind them.

#pragma once

#include <glib-object.h>

typedef struct _VipsImage VipsImage;

extern "C" {
GType vips_foreign_load_qor_tiff_get_type(void);
GType vips_foreign_save_qor_tiff_get_type(void);
}

// Page page of the file into out; 0, or -1 with the message in libvips' error buffer.
int qorvips__tiff_read(const char* filename, VipsImage* out, int page);
// The header only: size, layout, resolution and metadata.
int qorvips__tiff_read_header(const char* filename, VipsImage* out, int page);

bool qorvips__istiff(const char* filename);
bool qorvips__istifftiled(const char* filename);
bool qorvips__istiffpyramid(const char* filename);
bool qorvips__istiffonebit(const char* filename);

int qorvips__tiff_write(VipsImage* in, const char* filename, int compression, int quality,
    int predictor, bool tile, double xres, double yres, int tileWidth, int tileHeight,
    bool pyramid, int bpc, int resunit, bool bigtiff, bool split, const char* description,
    int photometric);
