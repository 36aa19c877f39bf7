// NColorConversion.cpp (qorRipEngine)

#include "NColorConversion.h"

#include "NRipUtils.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <limits>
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

// The constants of a flatten on white and of its way back, per band; what vips_malloc gives
// lives as long as the image it was made for.
struct FlattenPass
{
    int bands;
    // The transparency band: the colour bands come before it.
    int t;
    bool widened;
    // Every colour band has the same white.
    bool uniform;
    double scale, half, most;
    double* white;
    // flatten = (white - colour) * alpha * factor + flatAt
    double factor;
    double* flatAt;
    // need = colour * needFactor + most * scale; colour = white - (white - flat) / alpha
    double* needFactor;
    double* workWhite;
    double* whiteHalf;
};

FlattenPass* newPass(VipsImage* owner, int bands, int t)
{
    auto* p = static_cast<FlattenPass*>(vips_malloc(VIPS_OBJECT(owner), sizeof(FlattenPass)));
    auto* k = static_cast<double*>(vips_malloc(VIPS_OBJECT(owner), sizeof(double) * 5 * t));
    if (!p || !k)
        vips::verror();
    p->bands = bands;
    p->t = t;
    p->white = k;
    p->flatAt = k + t;
    p->needFactor = k + 2 * t;
    p->workWhite = k + 3 * t;
    p->whiteHalf = k + 4 * t;
    return p;
}

// A float sample into an integer format as libvips casts it: clipped, then cut toward zero.
template <class Out>
Out cast(float v)
{
    const double low = std::numeric_limits<Out>::lowest();
    const double high = std::numeric_limits<Out>::max();
    return Out(std::clamp(double(v), low, high));
}

// a * x + b as libvips' linear operation makes it for a float result: in float with the same
// constants for every band, in double with constants of their own for each.
inline float lin(double a, float x, double b)
{
    return float(a) * x + float(b);
}

inline float linEach(const FlattenPass& s, double a, float x, double b)
{
    return s.uniform ? lin(a, x, b) : float(a * double(x) + b);
}

// Each step is rounded to float as the libvips arithmetic it stands for rounds it.
template <class In, class Work>
void flattenLine(const FlattenPass& s, const In* p, Work* q, int width)
{
    for (int x = 0; x < width; ++x, p += s.bands, q += s.bands) {
        const float alpha = float(p[s.t]);
        for (int b = 0; b < s.t; ++b) {
            const float away = linEach(s, -1.0, float(p[b]), s.white[b]) * alpha;
            q[b] = cast<Work>(linEach(s, s.factor, away, s.flatAt[b]));
        }
        for (int b = s.t; b < s.bands; ++b)
            q[b] = s.widened ? cast<Work>(lin(s.scale, float(p[b]), 0.0)) : Work(p[b]);
    }
}

template <class In, class Out>
void unflattenLine(const FlattenPass& s, const In* p, Out* q, int width)
{
    for (int x = 0; x < width; ++x, p += s.bands, q += s.bands) {
        // A flatten darker than its transparency can show takes the least that shows it.
        float alpha = float(p[s.t]);
        for (int b = 0; b < s.t; ++b)
            if (s.white[b] > 0.0)
                alpha = std::max(alpha, lin(s.needFactor[b], float(p[b]), s.most * s.scale));
        for (int b = 0; b < s.t; ++b) {
            const float away = linEach(s, -s.most, float(p[b]), s.workWhite[b]);
            // Where nothing shows, white, as libvips divides by 0 to 0.
            const float straight = alpha == 0.0f ? 0.0f : away / alpha;
            q[b] = cast<Out>(linEach(s, -1.0, straight, s.whiteHalf[b]));
        }
        q[s.t] = cast<Out>(lin(1.0 / s.scale, alpha, s.half));
        for (int b = s.t + 1; b < s.bands; ++b)
            q[b] = s.widened ? cast<Out>(lin(1.0 / s.scale, float(p[b]), s.half))
                             : cast<Out>(float(p[b]));
    }
}

template <class In, class Out, bool kFlatten>
int passGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*)
{
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto& s = *static_cast<const FlattenPass*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(ir, &r))
        return -1;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const auto* p = reinterpret_cast<const In*>(VIPS_REGION_ADDR(ir, r.left, y));
        auto* q = reinterpret_cast<Out*>(VIPS_REGION_ADDR(out, r.left, y));
        if constexpr (kFlatten)
            flattenLine(s, p, q, r.width);
        else
            unflattenLine(s, p, q, r.width);
    }
    return 0;
}

template <bool kFlatten>
VipsGenerateFn passFor(int in, int out)
{
    switch (in * 100 + out) {
    case VIPS_FORMAT_UCHAR * 100 + VIPS_FORMAT_USHORT:
        return passGenerate<unsigned char, unsigned short, kFlatten>;
    case VIPS_FORMAT_USHORT * 100 + VIPS_FORMAT_USHORT:
        return passGenerate<unsigned short, unsigned short, kFlatten>;
    case VIPS_FORMAT_SHORT * 100 + VIPS_FORMAT_SHORT:
        return passGenerate<short, short, kFlatten>;
    case VIPS_FORMAT_USHORT * 100 + VIPS_FORMAT_UCHAR:
        return passGenerate<unsigned short, unsigned char, kFlatten>;
    case VIPS_FORMAT_FLOAT * 100 + VIPS_FORMAT_UCHAR:
        return passGenerate<float, unsigned char, kFlatten>;
    case VIPS_FORMAT_FLOAT * 100 + VIPS_FORMAT_USHORT:
        return passGenerate<float, unsigned short, kFlatten>;
    case VIPS_FORMAT_FLOAT * 100 + VIPS_FORMAT_SHORT:
        return passGenerate<float, short, kFlatten>;
    default:
        return nullptr;
    }
}

// One pixel operation over `in` into `format`, with the pass' constants set by `fill`: a single
// image in the pipeline, whose buffers cost what its pixels do.
QorVImage passOver(const QorVImage& in, int format, VipsGenerateFn generate, int t,
                   const std::function<void(FlattenPass&)>& fill)
{
    QorVImage out;
    VipsImage* image = out.image();
    if (!generate || vips_image_pio_input(in.image()) ||
        vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, in.image(), nullptr))
        vips::verror("alpha resample: unsupported format");
    image->BandFmt = VipsBandFormat(format);
    FlattenPass* pass = newPass(image, in.Bands(), t);
    fill(*pass);
    if (vips_image_generate(image, vips_start_one, generate, vips_stop_one, in.image(), pass))
        vips::verror();
    out.addref(in);
    return out;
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
    const bool lab = isLab(in);
    const auto fill = [&](FlattenPass& s) {
        s.widened = widened;
        s.scale = widened ? 257.0 : 1.0;
        s.half = format == VIPS_FORMAT_SHORT ? 0.0 : 0.5;
        s.most = TransparencyMost(in);
        s.factor = -s.scale / s.most;
        for (int b = 0; b < t; ++b) {
            // The white each colour band is flattened on: Lab's for 16-bit Lab, else the most.
            const double white = lab && (b == 1 || b == 2) ? 0.0
                                 : format == VIPS_FORMAT_UCHAR  ? 255.0
                                 : format == VIPS_FORMAT_USHORT ? 65535.0
                                                                : 32767.0;
            s.white[b] = white;
            s.flatAt[b] = white * s.scale + s.half;
            s.needFactor[b] = white > 0.0 ? -s.most / white : 0.0;
            s.workWhite[b] = white * s.scale * s.most;
            s.whiteHalf[b] = white + s.half;
        }
        s.uniform = std::all_of(s.white, s.white + t, [&](double w) { return w == s.white[0]; });
    };

    // The colour flattened on white, white - (white - colour) * alpha, resampled with the
    // transparency and any bands after it, at the working depth. Placement pads it with white
    // and no transparency, which it is already; and an overshoot of the transparency past full
    // stays in the colour, as it does in the flatten resampled.
    const QorVImage flat = passOver(in, work, passFor<true>(format, work), t, fill);
    const QorVImage out = resample(flat);
    if (!out.isValid() || out.Bands() != in.Bands())
        return out;
    if (out.Coding() != VIPS_CODING_NONE)
        vips::verror("alpha resample: coded result");
    // colour = white - (white - flat) / alpha, in the source's format.
    const int resampled = out.BandFmt();
    const QorVImage from = resampled == work || resampled == VIPS_FORMAT_FLOAT
                               ? out
                               : out.clip2fmt(VIPS_FORMAT_FLOAT);
    return passOver(from, format, passFor<false>(from.BandFmt(), format), t, fill);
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
