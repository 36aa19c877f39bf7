// QorTiffOpen.h (qorVips codecs)
// libtiff handles whose errors go to libvips' error buffer under the handle's own handlers;
// the process-wide handlers, which libvips' own TIFF code sets, are never touched.

#pragma once

#include <tiffio.h>

#include <string>
#include <utility>
#include <vector>

// A file by name or by descriptor; null after "unable to open \"%s\" for input/output" under
// domain. Errors of the handle go to libvips' error buffer, warnings are dropped.
TIFF* qor_tiff_open(const char* filename, const char* mode, const char* domain);
TIFF* qor_tiff_fdopen(int fd, const char* name, const char* mode, const char* domain);

// While it lives, errors of this thread's handles are held instead of reported: libtiff reports
// a malformed tag it then skips, and a directory read that succeeds drops them. Release() hands
// the held errors to libvips' error buffer.
class QorTiffHeldErrors
{
public:
    QorTiffHeldErrors();
    ~QorTiffHeldErrors();
    QorTiffHeldErrors(const QorTiffHeldErrors&) = delete;
    QorTiffHeldErrors& operator=(const QorTiffHeldErrors&) = delete;
    void Hold(const char* module, const char* message);
    void Release();

private:
    std::vector<std::pair<std::string, std::string>> _errors;     // module, message
    QorTiffHeldErrors* _previous;
};

// While it lives, the warnings libtiff's JPEG codec gives on this thread (damaged JPEG data,
// which libjpeg fills in and reads on) are counted, the first one's text kept.
class QorTiffJpegDamage
{
public:
    QorTiffJpegDamage();
    ~QorTiffJpegDamage();
    QorTiffJpegDamage(const QorTiffJpegDamage&) = delete;
    QorTiffJpegDamage& operator=(const QorTiffJpegDamage&) = delete;
    void Note(const std::string& text);
    bool Seen() const { return _count > 0; }
    const std::string& Text() const { return _text; }

private:
    int _count = 0;
    std::string _text;
    QorTiffJpegDamage* _previous;
};
