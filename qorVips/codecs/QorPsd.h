// QorPsd.h (qorVips codecs)
// The PSD loader and saver: their libvips classes and the plain functions behind them.

#pragma once

#include <glib-object.h>

typedef struct _VipsImage VipsImage;

extern "C" {
GType vips_foreign_load_psd_get_type(void);
GType vips_foreign_save_psd_get_type(void);

// 1 for a file that begins with "8BPS", else 0.
int qor_ispsd(const char* filename);
}

// Retries, one second apart, of the shared lock a load takes on a lockable volume.
extern int qor_psd_lock_retries;

// The header and metadata only; the file is closed again. 0, or -1 with the message in
// libvips' error buffer.
int qorvips__psd_read_header(const char* filename, VipsImage* out);
// The whole image, lazily, strip by strip behind a tile cache.
int qorvips__psd_read(const char* filename, VipsImage* out);
int qorvips__ispsd(const char* filename);
// 1 for a 1-bit file, 0 for another depth; the failure code when the header cannot be read.
int qorvips__ispsdonebit(const char* filename);

// in as prepared by the saver class; bits its bits per sample (1 for a bitmap).
int qorvips__psd_write(VipsImage* in, const char* filename, int bits);
