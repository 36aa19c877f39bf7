// QorVImage.cpp (qorVips)

#include "QorVImage.h"

#include "QorHeader.h"

#include <vips/vips7compat.h>

#include <cstdint>
#include <cstring>

namespace
{

VipsImage* _open(const char* name, const char* mode)
{
    VipsImage* image = im_open(name, mode);
    if (!image)
        vips::verrorKeep();
    return image;
}

} // namespace

QorVImage::QorVImage() = default;

QorVImage::QorVImage(const char* name, const char* mode)
    : vips::VImage(_open(name, mode), true)
{
}

QorVImage::QorVImage(void* buffer, int width, int height, int bands,
                     vips::VImage::TBandFmt format)
    : vips::VImage(buffer, width, height, bands, format)
{
}

QorVImage::QorVImage(VipsImage* image)
    : vips::VImage(image)
{
}

QorVImage::~QorVImage()
{
    // libvips trims its cache after every operation it adds: at a limit of 0 it holds none,
    // and setting the limit again would only take its lock.
    if (vips_cache_get_max() != 0)
        vips_cache_set_max(0);
}

QorVImage QorVImage::write(QorVImage out) const
{
    if (im_copy(image(), out.image()))
        vips::verrorKeep();
    // A partial out pulls its pixels through this image after the call has returned, so the
    // reference keeps this pipeline open for as long as out needs it.
    out.addref(*this);
    return out;
}

QorVImage QorVImage::write(const char* name) const
{
    return write(QorVImage(name, "w"));
}

QorVImage QorVImage::write() const
{
    // Mode "t" gives im_copy a memory buffer to fill, so the pipeline runs here; the name is just
    // a label.
    return write(QorVImage("VImage:w1", "t"));
}

long QorVImage::copy2mem(char* buffer, unsigned long size) const
{
    const VipsImage* im = image();
    if (!im->data)
        vips::verrorKeep();
    // Widening the first factor makes the whole product 64-bit: 40000 x 30000 with 4 bands of 8
    // bits is 38.4 billion bits, far past int.
    const int64_t bytes =
        int64_t(im->Xsize) * im->Ysize * im->Bands * qor_bits(im) / 8;
    // A null or too small buffer skips the copy but still gets the size, so a caller can ask first
    // and allocate afterwards.
    if (buffer && uint64_t(bytes) <= size)
        std::memcpy(buffer, im->data, size_t(bytes));
    return long(bytes);
}

bool QorVImage::isValid() const
{
    const VipsImage* im = image();
    return im && im->Type >= 0 && im->Bands > 0 && im->Xsize > 0 && im->Ysize > 0 &&
        im->BandFmt >= 0 && qor_is_defined(im);
}
