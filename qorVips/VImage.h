// VImage.h (qorVips)
// Handle on a libvips image: a shared reference block that owns the image and keeps alive the
// images it was computed from.

#pragma once

#include "VError.h"

#include <vips/vips.h>

#include <vector>

namespace vips
{

class VImage
{
public:
    enum TBandFmt
    {
        FMTNOTSET = -1,
        FMTUCHAR = VIPS_FORMAT_UCHAR,
        FMTCHAR = VIPS_FORMAT_CHAR,
        FMTUSHORT = VIPS_FORMAT_USHORT,
        FMTSHORT = VIPS_FORMAT_SHORT,
        FMTUINT = VIPS_FORMAT_UINT,
        FMTINT = VIPS_FORMAT_INT,
        FMTFLOAT = VIPS_FORMAT_FLOAT,
        FMTCOMPLEX = VIPS_FORMAT_COMPLEX,
        FMTDOUBLE = VIPS_FORMAT_DOUBLE,
        FMTDPCOMPLEX = VIPS_FORMAT_DPCOMPLEX
    };

    // A new empty partial image, "intermediate image #n"; owned.
    VImage();
    // Opens name through im_open; owned. Failure: "VIPS error: " and the buffer, cleared.
    VImage(const char* name, const char* mode = "rd");
    // An image over the caller's pixels, never copied nor freed; the image itself is owned.
    VImage(void* buffer, int width, int height, int bands, TBandFmt format);
    // Wraps an image that stays the caller's: never closed here.
    explicit VImage(VipsImage* image);
    VImage(const VImage& other);
    VImage& operator=(const VImage& other);
    // Takes other's record without counting it: other is left empty, as after a move of any
    // handle: no image, no record, 0 handles; it may be assigned again or destroyed.
    VImage(VImage&& other) noexcept;
    VImage& operator=(VImage&& other) noexcept;
    virtual ~VImage();

    VipsImage* image() const;
    void* data() const;
    const char* filename() const;
    int Xsize() const { return image()->Xsize; }
    int Ysize() const { return image()->Ysize; }
    int Bands() const { return image()->Bands; }
    TBandFmt BandFmt() const { return TBandFmt(image()->BandFmt); }
    int Type() const { return int(image()->Type); }
    int Coding() const { return int(image()->Coding); }
    int Bbits() const { return image()->Bbits; }
    double Xres() const { return image()->Xres; }
    double Yres() const { return image()->Yres; }

    // This image depends on in: in's image stays open while this record lives. An empty in
    // keeps nothing; an empty handle cannot take inputs.
    void addref(const VImage& in);
    // Number of handles sharing this image's record; 0 for an empty handle.
    int refCount() const;
    // Sets the demand style of this image and, in the order recorded, of every input that has
    // inputs of its own.
    void setDemandHint(VipsDemandStyle style);

protected:
    VImage(VipsImage* image, bool owns);

private:
    struct RefBlock;
    RefBlock* _ref;
};

} // namespace vips
