// QorPng.h (qorVips codecs)
// The PNG loader and savers over libpng: their libvips classes, the vips-7 format "png" and
// the plain functions behind them.

#pragma once

#include <glib-object.h>

#include <cstddef>

typedef struct _VipsImage VipsImage;

extern "C" {
GType vips_foreign_load_qor_png_get_type(void);
GType vips_foreign_save_qor_png_get_type(void);
GType vips_foreign_save_qor_png_file_get_type(void);
GType vips_foreign_save_qor_png_buffer_get_type(void);
GType vips_format_qor_png_get_type(void);
}

// 1 when the file begins with the PNG signature.
int qorvips__png_ispng(const char* filename);
// 1 for an interlaced file, 0 for a plain one, -1 when the file cannot be read as PNG.
int qorvips__png_isinterlaced(const char* filename);
// Header only, or header and pixels (read lazily top to bottom unless interlaced); 0 or -1.
int qorvips__png_header(const char* filename, VipsImage* image);
int qorvips__png_read(const char* filename, VipsImage* image);

// Writes 8- or 16-bit uncoded images of 1 to 4 bands; compression 0 to 9.
int qorvips__png_write(VipsImage* in, const char* filename, int compression, int interlace);
// On success *data is a GLib block the caller frees; length may be null.
int qorvips__png_write_buf(VipsImage* in, void** data, size_t* length, int compression,
    int interlace);

// vips-7 entries: "file.png:seq" reads sequentially.
int qor_png2vips(const char* name, VipsImage* out);
// The encoded bytes stay valid until owner closes.
int qor_vips2bufpng(VipsImage* in, VipsImage* owner, int compression, int interlace, void** data,
    size_t* length);
