// NColorConversion.cpp (qorRipEngine)

#include "NColorConversion.h"

#include "NRipUtils.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <vector>

QOR_IMPLEMENT_RUNTIME_CLASS(NColorConversion, NBaseObject)

NColorConversion::NColorConversion() = default;

NColorConversion::~NColorConversion() = default;

namespace
{

bool wide(const QorVImage& image)
{
    return vips_format_sizeof(VipsBandFormat(image.BandFmt())) >= 2;
}

QorVImage tagged(const QorVImage& image, const QorVImage& like)
{
    return image.copy_set(like.Type(), like.Xres(), like.Yres(), like.image()->Xoffset,
                          like.image()->Yoffset);
}

bool isLab(const QorVImage& image)
{
    const int type = image.Type();
    return type == VIPS_INTERPRETATION_LAB || type == VIPS_INTERPRETATION_LABS ||
           type == VIPS_INTERPRETATION_LABQ;
}

// The white a colour composes over: the most of each band, or Lab's (L at its most, a and b 0).
std::vector<double> whiteOf(const QorVImage& image, size_t bands, bool lab)
{
    std::vector<double> white(bands, wide(image) ? 65535.0 : 255.0);
    if (lab) {
        std::fill(white.begin(), white.end(), 0.0);
        white[0] = image.BandFmt() == VIPS_FORMAT_SHORT ? 32767.0 : 100.0;
    }
    return white;
}

// The factors and offsets of lin() that move a white to 0 and back (rounded to the nearest).
struct Shift
{
    std::vector<double> ones, away, home;
};

Shift shiftOf(const std::vector<double>& white)
{
    Shift shift{std::vector<double>(white.size(), 1.0), {}, {}};
    for (const double w : white) {
        shift.away.push_back(-w);
        shift.home.push_back(w + 0.5);
    }
    return shift;
}

const char* const kChannelMapItem = "photoshop-channel-map";

} // namespace

int TransparencyBand(const QorVImage& image)
{
    const int t = NRipUtils::_getTransparencyIndex(image);
    if (t >= 0 || !image.image() || image.Type() != VIPS_INTERPRETATION_MULTIBAND)
        return t;
    const void* blob = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(image.image(), kChannelMapItem) ||
        vips_image_get_blob(image.image(), kChannelMapItem, &blob, &length) != 0)
        return -1;
    qorTypes::TChannelMap map{};
    std::memcpy(&map, blob, std::min(length, sizeof map));
    if (map.groups[qorTypes::TChannelMap::kTransparency] == 0)
        return -1;
    const int colours = __builtin_popcountll(map.groups[qorTypes::TChannelMap::kColor]);
    return colours >= 1 && colours < image.Bands() ? colours : -1;
}

namespace
{

// `image` in `format`, with the tags of `like`.
QorVImage inFormat(const QorVImage& image, int format, const QorVImage& like)
{
    return tagged(image.BandFmt() == format ? image : image.clip2fmt(format), like);
}

} // namespace

QorVImage ResampleKeepingTransparency(
    const QorVImage& in, const std::function<QorVImage(const QorVImage&)>& resample)
{
    int t = TransparencyBand(in);
    // Grey with alpha tagged for an RGB page keeps its transparency second, as the page
    // composes it.
    if (t >= 1 && in.Bands() == 2)
        t = 1;
    if (t < 1 || in.Bands() <= t || in.Coding() != VIPS_CODING_NONE)
        return resample(in);
    const int format = in.BandFmt();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT &&
        format != VIPS_FORMAT_SHORT)
        return resample(in);
    // 8-bit samples are resampled at 16 bits: colour multiplied by a faint alpha keeps its
    // levels. Unsigned samples are rounded to the nearest level; the signed ones of 16-bit Lab
    // are cut toward zero, at most a level off.
    const bool widened = format == VIPS_FORMAT_UCHAR;
    const int work = widened ? VIPS_FORMAT_USHORT : format;
    const double scale = widened ? 257.0 : 1.0;
    const double half = format == VIPS_FORMAT_SHORT ? 0.0 : 0.5;
    const double most = TransparencyMost(in.extract_bands(t, 1));
    // The white each colour band is flattened on: Lab's for 16-bit Lab, else the most.
    std::vector<double> white(size_t(t), format == VIPS_FORMAT_UCHAR    ? 255.0
                                         : format == VIPS_FORMAT_USHORT ? 65535.0
                                                                        : 32767.0);
    if (isLab(in))
        for (int b = 1; b < t && b < 3; ++b)
            white[size_t(b)] = 0.0;
    std::vector<double> flatAt(white), workWhite(white);
    for (size_t b = 0; b < white.size(); ++b) {
        flatAt[b] = white[b] * scale + half;
        workWhite[b] = white[b] * scale * most;
    }

    // The colour flattened on white, white - (white - colour) * alpha, resampled with the
    // transparency and any bands after it, at the working depth. Placement pads it with white
    // and no transparency, which it is already; and an overshoot of the transparency past full
    // stays in the colour, as it does in the flatten resampled.
    const QorVImage rest = in.extract_bands(t, in.Bands() - t);
    const QorVImage alpha = in.extract_bands(t, 1);
    const QorVImage flat =
        inFormat(in.extract_bands(0, t)
                     .lin(std::vector<double>(size_t(t), -1.0), white)
                     .multiply(alpha)
                     .lin(std::vector<double>(size_t(t), -scale / most), flatAt),
                 work, in)
            .bandjoin(inFormat(widened ? rest.lin(scale, 0.0) : rest, work, in));

    const QorVImage out = resample(tagged(flat, in));
    if (!out.isValid() || out.Bands() != in.Bands())
        return out;
    // A flatten darker than its transparency can show (the transparency rung down past the
    // colour's, as bicubic does at a hard edge) takes the least transparency that shows it.
    QorVImage outAlpha = out.extract_bands(t, 1);
    for (int b = 0; b < t; ++b) {
        if (white[size_t(b)] <= 0.0)
            continue;
        const QorVImage need =
            out.extract_bands(b, 1).lin(-most / white[size_t(b)], most * scale);
        outAlpha = need.more(outAlpha).ifthenelse(need, outAlpha);
    }
    // colour = white - (white - flat) / alpha. Where nothing shows, white, as libvips divides
    // by 0 to 0.
    std::vector<double> minusMost(size_t(t), -most);
    std::vector<double> whiteHalf(white);
    for (double& w : whiteHalf)
        w += half;
    const QorVImage straight = out.extract_bands(0, t)
                                   .lin(minusMost, workWhite)
                                   .divide(outAlpha)
                                   .lin(std::vector<double>(size_t(t), -1.0), whiteHalf);
    QorVImage outRest = outAlpha.lin(1.0 / scale, half);
    if (out.Bands() > t + 1) {
        const QorVImage after = out.extract_bands(t + 1, out.Bands() - t - 1);
        outRest = outRest.bandjoin(widened ? after.lin(1.0 / scale, half) : after);
    }
    return inFormat(inFormat(straight, format, out).bandjoin(inFormat(outRest, format, out)),
                    format, out);
}

void SetTransparencyAfter(QorVImage& image, int colours)
{
    qorTypes::TChannelMap map{};
    const void* blob = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(image.image(), kChannelMapItem) &&
        vips_image_get_blob(image.image(), kChannelMapItem, &blob, &length) == 0)
        std::memcpy(&map, blob, std::min(length, sizeof map));
    if (map.mode == 0)
        map.mode = 7;
    map.groups[qorTypes::TChannelMap::kColor] = colours >= 64 ? ~0ULL : (1ULL << colours) - 1;
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    const int extra = image.Bands() - colours - 1;
    map.groups[qorTypes::TChannelMap::kAlpha] =
        extra <= 0 ? 0 : extra >= 64 ? ~0ULL : (1ULL << extra) - 1;
    vips_image_set_blob_copy(image.image(), kChannelMapItem, &map, sizeof map);
}

double TransparencyMost(const QorVImage& band)
{
    switch (int(band.BandFmt())) {
    case VIPS_FORMAT_UCHAR:
        return 255.0;
    case VIPS_FORMAT_SHORT:
        return 32767.0;
    default:
        return 65535.0;
    }
}

// A conversion is not linear, so converting the colour and composing afterwards would not
// give the conversion of the colour composed on white. The colour flattened on white is
// converted instead, and the colour the page composes is the one that gives that result over
// the page's white: white + (converted flatten - white) / alpha. Over white the page then shows
// exactly the converted flatten; over other objects the source still lets them through.
QorVImage ConvertKeepingTransparency(const QorVImage& in,
                                     const std::function<QorVImage(const QorVImage&)>& convert)
{
    const int t = NRipUtils::_getTransparencyIndex(in);
    if (t < 1 || in.Bands() <= t || in.Coding() != VIPS_CODING_NONE)
        return convert(in);
    const QorVImage colour = in.extract_bands(0, t);
    const QorVImage alpha = in.extract_bands(t, 1);
    // 16-bit Lab is signed: its transparency runs from 0 to 32767.
    const double alphaMax = TransparencyMost(alpha);
    const auto bandFor = [&](const QorVImage& converted) {
        return converted.BandFmt() == VIPS_FORMAT_SHORT
                   ? alpha.lin(32767.0 / alphaMax, 0.5).clip2fmt(VIPS_FORMAT_SHORT)
                   : alpha.lin((wide(converted) ? 65535.0 : 255.0) / alphaMax, 0.5)
                         .clip2fmt(wide(converted) ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    };
    // 8-bit Lab has no white of the most of each band to flatten on: its colour is converted
    // alone.
    if (isLab(in) && colour.BandFmt() == VIPS_FORMAT_UCHAR) {
        const QorVImage converted = convert(colour);
        if (!converted.isValid() || converted.Coding() != VIPS_CODING_NONE)
            return converted;
        return tagged(converted.bandjoin(bandFor(converted)).clip2fmt(converted.BandFmt()),
                      converted);
    }
    const Shift fromWhite = shiftOf(whiteOf(colour, size_t(t), isLab(in)));
    const QorVImage opacity = alpha.lin(1.0 / alphaMax, 0.0);
    const QorVImage flat = tagged(colour.lin(fromWhite.ones, fromWhite.away)
                                      .multiply(opacity)
                                      .lin(fromWhite.ones, fromWhite.home)
                                      .clip2fmt(colour.BandFmt()),
                                  colour);
    QorVImage converted = convert(flat);
    if (!converted.isValid())
        return converted;
    // Coded 8-bit Lab has no room for a transparency band: it goes on in 16-bit Lab, which an
    // 8-bit Lab page blends and codes again.
    if (converted.Coding() == VIPS_CODING_LABQ)
        converted = converted.qorLabQ2LabS();
    if (converted.Coding() != VIPS_CODING_NONE)
        return converted;
    // The white the page blends over: the most of each band, or Lab's white.
    const int bands = converted.Bands();
    if (isLab(converted) && converted.BandFmt() == VIPS_FORMAT_UCHAR)
        return tagged(converted.bandjoin(bandFor(converted)), converted);
    const std::vector<double> white = whiteOf(converted, size_t(bands), isLab(converted));
    const Shift shift = shiftOf(white);
    // Where the colour worked back would leave the range of a sample, the pixel is made as
    // much more opaque as it takes to stay in it: over white it still shows the converted
    // flatten.
    QorVImage opaque = opacity;
    if (!isLab(converted)) {
        std::vector<QorVImage> needs{opacity};
        for (int b = 0; b < bands; ++b)
            needs.push_back(converted.extract_band(b).lin(-1.0 / white[size_t(b)], 1.0));
        opaque = QorVImage::maxvalue(needs);
    }
    const QorVImage placed = tagged(converted.lin(shift.ones, shift.away)
                                        .divide(opaque.lin(1.0, 1e-6))
                                        .lin(shift.ones, shift.home)
                                        .clip2fmt(converted.BandFmt()),
                                    converted);
    if (!isLab(converted)) {
        const double most = wide(converted) ? 65535.0 : 255.0;
        // The source's channel map counted its own colours; a multichannel result has
        // those of the conversion.
        QorVImage out = tagged(
            placed.bandjoin(opaque.lin(most, 0.5).clip2fmt(converted.BandFmt())), converted);
        SetTransparencyAfter(out, bands);
        return out;
    }
    return tagged(placed.bandjoin(bandFor(converted)).clip2fmt(converted.BandFmt()), converted);
}
