// QorTiffOpen.cpp (qorVips codecs)

#include "QorTiffOpen.h"

#include <vips/vips.h>

#include <cerrno>
#include <cstring>

namespace
{

thread_local QorTiffHeldErrors* g_held = nullptr;
thread_local QorTiffJpegDamage* g_damage = nullptr;

} // namespace

QorTiffJpegDamage::QorTiffJpegDamage() : _previous(g_damage)
{
    g_damage = this;
}

QorTiffJpegDamage::~QorTiffJpegDamage()
{
    g_damage = _previous;
}

void QorTiffJpegDamage::Note(const std::string& text)
{
    if (_count++ == 0)
        _text = text;
}

QorTiffHeldErrors::QorTiffHeldErrors() : _previous(g_held)
{
    g_held = this;
}

QorTiffHeldErrors::~QorTiffHeldErrors()
{
    g_held = _previous;
}

void QorTiffHeldErrors::Hold(const char* module, const char* message)
{
    _errors.emplace_back(module, message);
}

void QorTiffHeldErrors::Release()
{
    for (const auto& error : _errors)
        vips_error(error.first.c_str(), "%s", error.second.c_str());
    _errors.clear();
}

namespace
{

// Keeps errno as the failed call left it: a write failure is worded from it after libtiff has
// reported, and recording a message may take a lock that sets it again.
int _error(TIFF*, void*, const char* module, const char* format, va_list ap)
{
    const int error = errno;
    if (!module)
        module = "libtiff";
    if (!g_held)
        vips_verror(module, format, ap);
    else {
        char* text = g_strdup_vprintf(format, ap);
        g_held->Hold(module, text);
        g_free(text);
    }
    errno = error;
    return 1;
}

// Warnings are dropped, but those of the JPEG codec tell of damaged data while it is watched.
int _warning(TIFF*, void*, const char* module, const char* format, va_list ap)
{
    if (g_damage && module && std::strcmp(module, "JPEGLib") == 0) {
        char* text = g_strdup_vprintf(format, ap);
        g_damage->Note(text);
        g_free(text);
    }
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
    errno = 0;
    TIFF* tif = open(options);
    const int error = errno;
    TIFFOpenOptionsFree(options);
    if (!tif && std::strchr(mode, 'w') && error)
        // The header could not be written: a full volume, a file size limit.
        vips_error(domain, "unable to open \"%s\" for output: %s", name, std::strerror(error));
    else if (!tif)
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
