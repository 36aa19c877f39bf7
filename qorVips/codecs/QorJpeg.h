// QorJpeg.h (qorVips codecs)
// The JPEG loaders and savers: their libvips classes and the plain functions behind them.

#pragma once

#include <glib-object.h>

#include <cstddef>

typedef struct _VipsImage VipsImage;

extern "C" {
GType vips_foreign_load_qor_jpeg_get_type(void);
GType vips_foreign_load_qor_jpeg_file_get_type(void);
GType vips_foreign_load_qor_jpeg_buffer_get_type(void);
GType vips_foreign_save_qor_jpeg_get_type(void);
GType vips_foreign_save_qor_jpeg_file_get_type(void);
GType vips_foreign_save_qor_jpeg_buffer_get_type(void);
GType vips_foreign_save_qor_jpeg_mime_get_type(void);
}

// The header only, or the whole image, into out; 0, or -1 with the message in libvips' error
// buffer. The file stays open until out closes.
int qorvips__jpeg_read_file(const char* filename, VipsImage* out, bool headerOnly, int shrink,
    bool fail);
// The same from memory; the bytes must outlive out.
int qorvips__jpeg_read_buffer(const void* buffer, size_t length, VipsImage* out,
    bool headerOnly, int shrink, bool fail);

// True when the file begins with 0xFF 0xD8.
bool qorvips__isjpeg(const char* filename);

// An uchar, uncoded image of 1, 3 or 4 bands; profile null embeds the profile of the image's
// "qor-icc-checksum", "none" none, any other text names a profile file.
int qorvips__jpeg_write_file(VipsImage* in, const char* filename, int Q, const char* profile);
// The encoded bytes in one block of libvips' allocator, the caller's to g_free.
int qorvips__jpeg_write_buffer(VipsImage* in, void** data, size_t* length, int Q,
    const char* profile);
