// QorPksp.h (qorVips codecs)
// The PKSP reader: multichannel files of one grey JPEG stream per channel behind a 1280-byte
// header, decoded in strips of 128 rows. Its loader class, the vips-7 format "pksp" and the
// plain functions behind them.

#pragma once

#include <glib-object.h>

#include <cstdint>

typedef struct _VipsImage VipsImage;

extern "C" {
GType vips_foreign_load_qor_pksp_get_type(void);
GType vips_format_pksp_get_type(void);
}

// True when the file begins with "PkSp" or "IBms".
bool qor_ispksp(const char* path);
// The header into out; the file stays open until out closes. 0, or the failure code with
// the message (1 open or short read, 2 channel count, 3 empty rectangle, 4 stream outside the
// file, or the lock's error number).
int qor_pksp2vips_header(const char* filename, VipsImage* out);
// The header and the pixels behind a strip cache.
int qor_pksp2vips(const char* filename, VipsImage* out);
// Strips of 128 rows the cache holds for that image size and memory budget.
int qor_pksp_cache_tiles(int width, int height, int bands, int64_t budget);
