// QorTiffOpen.cpp (qorVips codecs)

#include "QorTiffOpen.h"

#include <vips/vips.h>

#include <cstring>

namespace
{

int _error(TIFF*, void*, const char* module, const char* format, va_list ap)
{
    vips_verror(module ? module : "libtiff", format, ap);
    return 1;
}

int _warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

template <class Open>
TIFF* _open(Open open, const char* name, const char* mode, const char* domain)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, _error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, _warning, nullptr);
    TIFF* tif = open(options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        vips_error(domain, "unable to open \"%s\" for %s", name,
                   std::strchr(mode, 'w') ? "output" : "input");
    return tif;
}

} // namespace

TIFF* qor_tiff_open(const char* filename, const char* mode, const char* domain)
{
    return _open([&](TIFFOpenOptions* o) { return TIFFOpenExt(filename, mode, o); }, filename,
                 mode, domain);
}

TIFF* qor_tiff_fdopen(int fd, const char* name, const char* mode, const char* domain)
{
    return _open([&](TIFFOpenOptions* o) { return TIFFFdOpenExt(fd, name, mode, o); }, name,
                 mode, domain);
}
