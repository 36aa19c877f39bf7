// QorTiffOpen.h (qorVips codecs)
// libtiff handles whose errors go to libvips' error buffer under the handle's own handlers;
// the process-wide handlers, which libvips' own TIFF code sets, are never touched.

#pragma once

#include <tiffio.h>

// A file by name or by descriptor; null after "unable to open \"%s\" for input/output" under
// domain. Errors of the handle go to libvips' error buffer, warnings are dropped.
TIFF* qor_tiff_open(const char* filename, const char* mode, const char* domain);
TIFF* qor_tiff_fdopen(int fd, const char* name, const char* mode, const char* domain);
