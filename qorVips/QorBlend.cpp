// QorBlend.cpp (qorVips)

#include "QorBlend.h"

#include "QorHeader.h"

#include <vips/vips7compat.h>

#include <memory>

namespace
{

// Composites one picture over another by building a chain of libvips images. Each transparency is
// first brought to a common scale, then the source share and the remaining base share are added
// and divided by the combined coverage. The result is cast back to the base's sample format and
// takes over its interpretation and profile checksum. Each step runs through _made, so a failed
// call gives a null handle that later steps test, and finished handles release themselves on every
// way out.
const char* const kDomain = "qor_blend";
const char* const kChecksumItem = "qor-icc-checksum";

struct ImageUnref
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// A new image defined by one libvips call, or null when the call fails.
template <class Call>
Image _made(Call call)
{
    // The handle owns the image before the call runs, so a failing call, which returns non-zero,
    // also frees it.
    Image out(vips_image_new());
    if (!out || call(out.get()))
        return nullptr;
    return out;
}

bool _supported(int type)
{
    return type == VIPS_INTERPRETATION_CMYK || qor_is_rgb(type);
}

bool _sameSize(const VipsImage* a, const VipsImage* b)
{
    return a->Xsize == b->Xsize && a->Ysize == b->Ysize;
}

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// Puts the image at (x, y) on a canvas of the base's size. Type 0 fills the surroundings with
// zeros, so a weight placed this way is 0 outside the source and the base shows through there.
Image _embedded(VipsImage* in, const VipsImage* base, int x, int y)
{
    return _made([&](VipsImage* o) {
        return im_embed(in, o, 0, x, y, base->Xsize, base->Ysize);
    });
}

// The format results take after the base: 8-bit, 16-bit, or float otherwise.
int _resultFormat(const VipsImage* base)
{
    // The format and the bit count must agree, otherwise the result stays float.
    const int bits = qor_bits(base);
    if ((base->BandFmt == VIPS_FORMAT_UCHAR || base->BandFmt == VIPS_FORMAT_CHAR) && bits == 8)
        return VIPS_FORMAT_UCHAR;
    if ((base->BandFmt == VIPS_FORMAT_USHORT || base->BandFmt == VIPS_FORMAT_SHORT) &&
        bits == 16)
        return VIPS_FORMAT_USHORT;
    return VIPS_FORMAT_FLOAT;
}

// Takes the image over and hands it back unchanged for float, as the chain already works in float.
Image _cast(Image in, int format)
{
    if (format == VIPS_FORMAT_FLOAT)
        return in;
    Image out = _made([&](VipsImage* o) { return im_clip2fmt(in.get(), o, VipsBandFormat(format)); });
    if (out)
        out->Bbits = format == VIPS_FORMAT_UCHAR ? 8 : 16;
    return out;
}

// The source weight on a 0 to 255 scale.
Image _sourceWeight(VipsImage* in, VipsImage* inAlpha, VipsImage* base, double opacity, int x,
                    int y)
{
    Image a;
    // The value that means opaque. A 16-bit transparency of 65535 at opacity 0.5 becomes 127.5,
    // the same as 255 in an 8-bit one.
    double full = 255.0;
    if (inAlpha) {
        full = qor_bits(inAlpha) == 16 ? 65535.0 : 255.0;
        if (!_sameSize(base, in) || x || y)
            a = _embedded(inAlpha, base, x, y);
        else
            a = _made([&](VipsImage* o) { return im_copy(inAlpha, o); });
    }
    else {
        // Without a transparency band, an inverted black image of the source's size gives 255
        // within the source; embedding it gives 0 around it.
        Image black = _made([&](VipsImage* o) { return im_black(o, in->Xsize, in->Ysize, 1); });
        Image opaque = black ? _made([&](VipsImage* o) { return im_invert(black.get(), o); })
                             : nullptr;
        a = opaque ? _embedded(opaque.get(), base, x, y) : nullptr;
    }
    if (!a)
        return nullptr;
    return _made([&](VipsImage* o) { return im_lintra(opacity * 255.0 / full, a.get(), 0.0, o); });
}

// The base transparency on a 0 to 1 scale.
Image _baseWeight(VipsImage* base, VipsImage* baseAlpha)
{
    if (baseAlpha) {
        const double full = qor_bits(baseAlpha) == 16 ? 65535.0 : 255.0;
        return _made([&](VipsImage* o) { return im_lintra(1.0 / full, baseAlpha, 0.0, o); });
    }
    Image black = _made([&](VipsImage* o) { return im_black(o, base->Xsize, base->Ysize, 1); });
    Image opaque = black
        ? _made([&](VipsImage* o) { return im_lintra(1.0, black.get(), 255.0, o); }) : nullptr;
    if (!opaque)
        return nullptr;
    return _made([&](VipsImage* o) { return im_lintra(1.0 / 255.0, opaque.get(), 0.0, o); });
}

} // namespace

int qor_blend(VipsImage* in, VipsImage* inAlpha, VipsImage* base, VipsImage* baseAlpha,
              VipsImage** out, VipsImage** outAlpha, double opacity, int, int x, int y)
{
    *out = nullptr;
    *outAlpha = nullptr;
    if (!_supported(in->Type) || !_supported(base->Type))
        return _fail("Unsuported image type");
    // Both pictures must have the same number of colour bands, so CMYK over RGB is refused.
    // Transparency has to come in its own image, not as an extra band.
    const int bands = in->Type == VIPS_INTERPRETATION_CMYK ? 4 : 3;
    if (in->Bands != bands || base->Bands != bands)
        return _fail("Incorrect number of bands");
    if ((inAlpha && !_sameSize(inAlpha, in)) || (baseAlpha && !_sameSize(baseAlpha, base)))
        return _fail("Incorrect image size");

    Image weight = _sourceWeight(in, inAlpha, base, opacity, x, y);
    Image ad = _baseWeight(base, baseAlpha);
    Image source = x || y ? _embedded(in, base, x, y)
                          : _made([&](VipsImage* o) { return im_copy(in, o); });
    if (!weight || !ad || !source)
        return -1;
    // The factor is 1 / 255 and brings the source weight to the 0 to 1 scale of the base weight.
    Image as = _made([&](VipsImage* o) {
        return im_lintra(0.00392156862745098, weight.get(), 0.0, o);
    });
    Image rest = as ? _made([&](VipsImage* o) { return im_lintra(-1.0, as.get(), 1.0, o); })
                    : nullptr;
    // The part of the base that still shows: its own coverage times what the source leaves free.
    // Adding the source weight gives the combined coverage ao.
    Image under = rest
        ? _made([&](VipsImage* o) { return im_multiply(ad.get(), rest.get(), o); }) : nullptr;
    Image ao = under
        ? _made([&](VipsImage* o) { return im_add(as.get(), under.get(), o); }) : nullptr;
    // The base colour is multiplied by its coverage first, so that transparent areas of the base
    // add little to the mix.
    Image shaded = _made([&](VipsImage* o) { return im_multiply(base, ad.get(), o); });
    const int format = _resultFormat(base);
    Image mixed;
    if (format == VIPS_FORMAT_USHORT) {
        // A 16-bit base takes the weight whole: a blend through it would cut it to 8 bits.
        Image over = shaded && rest
            ? _made([&](VipsImage* o) { return im_multiply(shaded.get(), rest.get(), o); })
            : nullptr;
        Image part = over
            ? _made([&](VipsImage* o) { return im_multiply(source.get(), as.get(), o); })
            : nullptr;
        mixed = part ? _made([&](VipsImage* o) { return im_add(part.get(), over.get(), o); })
                     : nullptr;
    }
    else if (shaded) {
        // im_blend weighs source against shaded base on a 0 to 255 scale, giving the same sum as
        // the 16-bit branch in a single call.
        mixed = _made([&](VipsImage* o) {
            return im_blend(weight.get(), source.get(), shaded.get(), o);
        });
    }
    // Undoes the weighting by coverage. Source 200 at 0.5 over base 100 at 0.5 mixes to 100 + 25 =
    // 125; the coverage is 0.75, so the colour is about 167.
    Image colour = mixed && ao
        ? _made([&](VipsImage* o) { return im_divide(mixed.get(), ao.get(), o); }) : nullptr;
    if (!colour)
        return -1;

    Image alpha;
    // With an opaque base the combined coverage is 1 everywhere, so there is no transparency to
    // return.
    if (baseAlpha) {
        Image scaled = _made([&](VipsImage* o) {
            return im_lintra(format == VIPS_FORMAT_USHORT ? 255.0 * 255.0 : 255.0, ao.get(), 0.0,
                             o);
        });
        alpha = scaled ? _cast(std::move(scaled), format) : nullptr;
        if (!alpha)
            return -1;
    }
    colour = _cast(std::move(colour), format);
    if (!colour)
        return -1;
    colour->Type = base->Type;
    int checksum = 0;
    // Asking for the type first avoids a libvips error when the base carries no checksum.
    if (vips_image_get_typeof(base, kChecksumItem) &&
        !vips_image_get_int(base, kChecksumItem, &checksum))
        vips_image_set_int(colour.get(), kChecksumItem, checksum);
    *out = colour.release();
    *outAlpha = alpha.release();
    // The handles are given up only after the last step that can fail, so a return of -1 leaves
    // both outputs null.
    return 0;
}
