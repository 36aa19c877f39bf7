// QorVImageBlend.cpp (qorVips)
// Putting an image over another with transparency: through a mask, blended over a base at an
// opacity, and inserted after such a blend.

#include "QorVImage.h"

#include "QorBlend.h"
#include "QorHeader.h"
#include "QorStdArg.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The range of positions the inserts and the blend accept.
const int kMaxPosition = 10000000;
const char* const kChannelMapItem = "photoshop-channel-map";
const size_t kChannelMapSize = 128;
const int kChannelMapColourMask = 8;
const int kChannelMapTransparency = 16;

// Positions beyond the inserts' range are refused under the operation's name before any
// offset is computed from them.
void _checkPosition(const char* domain, int x, int y)
{
    if (x < -kMaxPosition || x > kMaxPosition || y < -kMaxPosition || y > kMaxPosition)
        vips::verror(std::string(domain) + ": xy out of range");
}

// A white image of the given size in the colour space of kind, with the band count of the
// sizing image for the kinds without a rule of their own.
QorVImage _white(const QorVImage& kind, int width, int height, int bands, double xres,
                 double yres, int bits)
{
    const int type = kind.Type();
    if (type == VIPS_INTERPRETATION_LAB || type == VIPS_INTERPRETATION_LABS)
        return kind.qorWhite(width, height, 3, xres, yres, bits);
    if (type == VIPS_INTERPRETATION_CMYK)
        return kind.qorWhiteCmyk(width, height, 4, xres, yres, bits);
    if (qor_is_rgb(type))
        return kind.qorWhiteRgb(width, height, 3, xres, yres, bits);
    if (type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16)
        return kind.qorWhiteBW(width, height, 1, xres, yres, bits);
    return kind.qorWhite(width, height, bands, xres, yres, bits);
}

// Colour and transparency of one side of a blend; false for a kind that is not blended.
bool _split(const QorVImage& image, QorVImage& colour, QorVImage& alpha, bool& hasAlpha)
{
    const int type = image.Type(), bands = image.Bands();
    hasAlpha = false;
    int colours = 0;
    if (qor_is_rgb(type))
        colours = 3;
    else if (type == VIPS_INTERPRETATION_CMYK)
        colours = 4;
    else if (qor_is_lab(type))
        colours = image.Coding() == VIPS_CODING_LABQ ? 4 : 3;
    else if (type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16)
        colours = 1;
    else if (type == VIPS_INTERPRETATION_MULTIBAND)
        colours = bands;
    else
        return false;
    const bool coded = image.Coding() == VIPS_CODING_LABQ;
    colour = coded || bands == colours ? image : image.extract_bands(0, colours);
    if (!coded && bands > colours) {
        alpha = image.extract_bands(colours, 1);
        hasAlpha = true;
    }
    if (qor_is_lab(type)) {
        char* profiles[1] = {const_cast<char*>("@ProPhotoRGB")};
        int intents[1] = {3}, spaces[1] = {0};
        colour = colour.qorProfileCMM(profiles, intents, spaces, 1, 1, 0);
    }
    return true;
}

void _setChannelMap(QorVImage& image, int colourBands)
{
    uint8_t map[kChannelMapSize] = {};
    const uint64_t colours = colourBands >= 64 ? ~0ULL : (1ULL << colourBands) - 1;
    const uint64_t transparency = 1;
    std::memcpy(map + kChannelMapColourMask, &colours, sizeof(colours));
    std::memcpy(map + kChannelMapTransparency, &transparency, sizeof(transparency));
    vips_image_set_blob_copy(image.image(), kChannelMapItem, map, kChannelMapSize);
}

// Whether an object of the given size at (x, y) covers any pixel of the image.
bool _lands(const QorVImage& image, int x, int y, int width, int height)
{
    return x < image.Xsize() && y < image.Ysize() && int64_t(x) + width > 0 &&
           int64_t(y) + height > 0;
}

// The part of the image under an object of the given size at (x, y), white beyond the image.
// libvips refuses an embed that keeps nothing of its input, so an object off the image gets
// the white corner of an embed that does.
QorVImage _under(const QorVImage& image, int x, int y, int width, int height)
{
    if (_lands(image, x, y, width, height))
        return image.embed(4, -x, -y, width, height);
    return image.embed(4, 0, 0, image.Xsize() + width, image.Ysize() + height)
        .extract_area(image.Xsize(), image.Ysize(), width, height);
}

// The blend's result images: new references handed to handles that own them.
QorVImage _owned(VipsImage* image)
{
    QorVImage out;
    if (im_copy(image, out.image()))
        vips::verrorKeep();
    g_object_unref(image);
    return out;
}

// Whether the composite takes the kind as it is; grey and ink images go through it three
// bands at a time.
bool _compositeKind(int type)
{
    return qor_is_rgb(type) || type == VIPS_INTERPRETATION_CMYK;
}

// The composite of the source over the base. Grey and ink images are blended in groups of three
// bands taken as RGB (the composite treats every band alike), the last group filled with copies
// of the last band; the transparency result is the same for every group.
int _composite(VipsImage* in, VipsImage* inAlpha, const QorVImage& base, VipsImage* baseAlpha,
               QorVImage& colour, QorVImage& alpha, double opacity, int x, int y)
{
    VipsImage* out = nullptr;
    VipsImage* outAlpha = nullptr;
    if (_compositeKind(base.Type())) {
        if (qor_blend(in, inAlpha, base.image(), baseAlpha, &out, &outAlpha, opacity, 0, x, y) ||
            !out)
            return -1;
        colour = _owned(out);
        if (outAlpha)
            alpha = _owned(outAlpha);
        return 0;
    }
    QorVImage source;
    if (im_copy(in, source.image()))
        return -1;
    const int bands = base.Bands();
    const int asRgb =
        qor_bits(base.image()) == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    const auto group = [&](const QorVImage& image, int first) {
        std::vector<QorVImage> parts;
        for (int b = first; b < first + 3; ++b)
            parts.push_back(image.extract_bands(std::min(b, bands - 1), 1));
        return QorVImage::gbandjoin(parts).copy_set(asRgb, image.Xres(), image.Yres(),
                                                    image.image()->Xoffset, image.image()->Yoffset);
    };
    std::vector<QorVImage> groups;
    for (int first = 0; first < bands; first += 3) {
        const QorVImage s = group(source, first), b = group(base, first);
        out = outAlpha = nullptr;
        if (qor_blend(s.image(), inAlpha, b.image(), baseAlpha, &out, &outAlpha, opacity, 0, x, y) ||
            !out)
            return -1;
        QorVImage part = _owned(out);
        part.addref(s);
        part.addref(b);
        groups.push_back(part);
        if (outAlpha) {
            QorVImage partAlpha = _owned(outAlpha);
            partAlpha.addref(s);
            partAlpha.addref(b);
            if (first == 0)
                alpha = partAlpha;
        }
    }
    colour = (groups.size() == 1 ? groups.front() : QorVImage::gbandjoin(groups))
                 .extract_bands(0, bands)
                 .copy_set(base.Type(), base.Xres(), base.Yres(), base.image()->Xoffset,
                           base.image()->Yoffset);
    return 0;
}

} // namespace

QorVImage QorVImage::blend(QorVImage a, QorVImage b) const
{
    return _standard("im_blend", this, {a, b});
}

QorVImage QorVImage::qorBlend(QorVImage source, int mode, double opacity, int x, int y) const
{
    _checkPosition("qor_blend", x, y);
    QorVImage baseColour, baseAlpha, sourceColour, sourceAlpha;
    bool baseHas = false, sourceHas = false;
    if (!_split(*this, baseColour, baseAlpha, baseHas))
        return QorVImage();
    const bool lab = qor_is_lab(Type());
    // Grey and ink pages take sources in their own space, whatever their tag says: the colour
    // bands of the base, then perhaps a transparency band.
    const bool ownSpace = !lab && !_compositeKind(Type());
    if (ownSpace) {
        const int colours = baseColour.Bands(), bands = source.Bands();
        if (source.Coding() != VIPS_CODING_NONE || (bands != colours && bands != colours + 1) ||
            source.BandFmt() != baseColour.BandFmt())
            return QorVImage();
        sourceColour = bands == colours ? source : source.extract_bands(0, colours);
        sourceHas = bands > colours;
        if (sourceHas)
            sourceAlpha = source.extract_bands(colours, 1);
    }
    else if (!_split(source, sourceColour, sourceAlpha, sourceHas)) {
        return QorVImage();
    }
    if (lab) {
        char* profiles[1] = {const_cast<char*>("@ProPhotoRGB")};
        int intents[1] = {3}, spaces[1] = {0};
        if (!qor_is_lab(source.Type()))
            sourceColour = sourceColour.qorProfileCMM(profiles, intents, spaces, 1, 1, 0);
    }
    else if (!ownSpace) {
        sourceColour = sourceColour.qorImageCMM(*this, 2, 1, 0);
    }
    if (mode == 1) {
        // Multiply: the base under the source, white beyond the base, times the source.
        const QorVImage under = _under(baseColour, x, y, sourceColour.Xsize(),
                                       sourceColour.Ysize());
        sourceColour = sourceColour.qorCalculate(under, 0, 0);
    }
    else if (mode != 0) {
        return QorVImage();
    }

    double o = std::clamp(opacity, 0.0, 100.0) / 100.0;
    VipsImage* in = sourceColour.image();
    VipsImage* inAlpha = sourceHas ? sourceAlpha.image() : nullptr;
    if (!_lands(baseColour, x, y, sourceColour.Xsize(), sourceColour.Ysize())) {
        // Nothing of the source lands on the base: every pixel is blended as those the source
        // misses are, with no source weight.
        in = baseColour.image();
        inAlpha = nullptr;
        o = 0.0;
        x = y = 0;
    }
    QorVImage result, transparency;
    if (_composite(in, inAlpha, baseColour, baseHas ? baseAlpha.image() : nullptr, result,
                   transparency, o, x, y)) {
        vips_error_clear();
        return QorVImage();
    }
    result.addref(sourceColour);
    result.addref(baseColour);
    if (lab) {
        char* profiles[1] = {const_cast<char*>("@CIELAB")};
        int intents[1] = {3}, spaces[1] = {2};
        result = result.qorProfileCMM(profiles, intents, spaces, 1, 1, 0);
    }
    if (!transparency.isValid())
        return result;
    transparency.addref(sourceColour);
    transparency.addref(baseColour);
    QorVImage joined = result.bandjoin(transparency);
    if (joined.BandFmt() != result.BandFmt() || qor_bits(joined.image()) != qor_bits(result.image()))
        joined = joined.clip2fmt(result.BandFmt());
    joined.image()->Bbits = qor_bits(result.image());
    _setChannelMap(joined, result.Bands());
    return joined;
}

QorVImage QorVImage::qorInsert(QorVImage image, int x, int y, int mode, QorVImage mask) const
{
    (void)mode;
    _checkPosition("qor_insert", x, y);
    // Only the part of the object at non-negative coordinates is placed: the canvas grows to
    // the right and downwards only, and the base never moves.
    const int cutX = std::max(0, -x), cutY = std::max(0, -y);
    if (cutX >= image.Xsize() || cutY >= image.Ysize())
        return *this;
    if (cutX > 0 || cutY > 0) {
        const int w = image.Xsize() - cutX, h = image.Ysize() - cutY;
        image = image.extract_area(cutX, cutY, w, h);
        mask = mask.extract_area(cutX, cutY, w, h);
        x += cutX;
        y += cutY;
    }
    const int width = std::max(Xsize(), x + image.Xsize());
    const int height = std::max(Ysize(), y + image.Ysize());
    const int bits = qor_bits(this->image());

    QorVImage canvas = *this;
    if (width != Xsize() || height != Ysize())
        canvas = _white(*this, width, height, Bands(), Xres(), Yres(), bits).qorInsert(*this, 0, 0);
    const QorVImage layer = _white(image, width, height, canvas.Bands(), Xres(), Yres(), bits)
                                .qorInsert(image, x, y);
    const QorVImage keep = qorWhiteBW(width, height, 1, mask.Xres(), mask.Yres(),
                                      qor_bits(mask.image()))
                               .qorInsert(mask, x, y);
    return keep.blend(canvas, layer);
}

QorVImage QorVImage::qorInsert(QorVImage image, int x, int y, int mode, double opacity) const
{
    _checkPosition("qor_insert", x, y);
    // The blend is made over the part of this image the inserted one covers.
    const QorVImage under = _under(*this, x, y, image.Xsize(), image.Ysize());
    const QorVImage blended = under.qorBlend(image, mode, opacity, 0, 0);
    return qorInsert(blended, x, y);
}

QorVImage QorVImage::qorInsertNoExpand(QorVImage image, int x, int y, int mode,
                                       int opacity) const
{
    _checkPosition("qor_insert_noexpand", x, y);
    const QorVImage under = _under(*this, x, y, image.Xsize(), image.Ysize());
    const QorVImage blended = under.qorBlend(image, mode, double(opacity), 0, 0);
    return qorInsertNoExpand(blended, x, y);
}
