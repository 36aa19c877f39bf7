// QorColorAdjust.cpp (qorVips)
// Colour adjustments computed region by region: hue, saturation and lightness in hue ranges of
// an HSL image, moving colours near given Lab colours, and posterisation.

#include "QorOperations.h"

#include "QorColorParams.h"
#include "QorHeader.h"

#include <qorCMM.h>

#include <vips/vips7compat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{

// Applies colour changes lazily: each entry point checks the input, copies its header to the
// output, turns the caller's parameters into a small state allocated on the output, and passes a
// generate function to _lazy. Pixels are computed later, when regions of the output are asked for,
// so the state must hold all they need and is only read from then on. HSL and replace colour share
// _tablesGenerate, which runs a pixel function for each table entry over each row; posterisation
// has its own generate function, which picks a row loop by sample format.
const int kHues = 360;

// Returns -1 so that a check can report and leave in one return statement.
int _fail(const char* domain, const char* text)
{
    vips_error(domain, "%s", text);
    return -1;
}

// The checks shared by HSL and replace colour: interpretation, float samples of 32 bits.
int _checkFloat3(const char* domain, const VipsImage* in, bool typeMatches)
{
    // Bands past the third are accepted: the pixel functions write only the first three, and the
    // row copy in _tablesGenerate carries the rest.
    if (!typeMatches || in->Bands < 3 || in->Coding != VIPS_CODING_NONE)
        return _fail(domain, "type not supported");
    if (in->BandFmt != VIPS_FORMAT_FLOAT)
        return _fail(domain, "format not supported");
    if (qor_bits(in) != 32)
        return _fail(domain, "depth not supported");
    return 0;
}

// Room for `count` tables in the output's memory; null with a message for a bad count.
template <class Table>
Table* _tables(const char* domain, VipsImage* out, int count, const void* records)
{
    // A count of 0 is valid even with null records; the operation then copies its input.
    if (count < 0 || (count > 0 && !records)) {
        _fail(domain, "invalid parameters");
        return nullptr;
    }
    // The extra byte keeps the request above zero for an empty list, so callers can take null as
    // failure. The memory goes with the output image, so no error path frees it.
    return static_cast<Table*>(vips_malloc(VIPS_OBJECT(out), sizeof(Table) * size_t(count) + 1));
}

// ---- HSL ---------------------------------------------------------------------------------

struct HslTable
{
    // In turns, the scale of the image's hue: a shift of 90 degrees is stored as 0.25.
    float hue;
    float saturation;
    float lightness;
    // Weights indexed by the whole degree of a pixel's hue. Over the fades wh ramps between 0 and
    // 1, while ws and wl are already 1 there.
    float wh[kHues];
    float ws[kHues];
    float wl[kHues];
};

struct HslState
{
    int count;
    HslTable* tables;
};

// Folds a degree into 0 .. 359. The remainder keeps the sign of the value, so -30 needs the added
// turn to become 330.
int _hueIndex(long value)
{
    const long m = value % kHues;
    return int(m < 0 ? m + kHues : m);
}

// A hue angle in [0, 360); -1 stays "not set".
double _angle(double value)
{
    if (value == -1.0)
        return value;
    if (!std::isfinite(value))
        return 0.0;
    // fmod also keeps the sign: -30 gives -30, then 330.
    const double m = std::fmod(value, double(kHues));
    return m < 0.0 ? m + kHues : m;
}

// Writes the fade-in, then the range, then the fade-out, so a later part overwrites an earlier one
// where they overlap. Degrees outside all three keep weight 0 and their pixels are left alone by
// this entry.
void _fillWeights(HslTable& t, const hslTrnsParams& p)
{
    const double fadeIn = _angle(p.fadeInStart), start = _angle(p.rangeStart);
    const double end = _angle(p.rangeEnd), fadeOut = _angle(p.fadeOutEnd);
    // Without both ends of the range the entry applies fully to every hue, and the fades are
    // ignored.
    if (start == -1.0 || end == -1.0) {
        std::fill(t.wh, t.wh + kHues, 1.0f);
        std::fill(t.ws, t.ws + kHues, 1.0f);
        std::fill(t.wl, t.wl + kHues, 1.0f);
        return;
    }
    std::fill(t.wh, t.wh + kHues, 0.0f);
    std::fill(t.ws, t.ws + kHues, 0.0f);
    std::fill(t.wl, t.wl + kHues, 0.0f);
    const int s = int(start), e = int(end);
    if (fadeIn != -1.0) {
        const int f0 = int(fadeIn);
        // A fade that crosses 0 is unrolled past 360 and folded back by _hueIndex: from 330 to a
        // start of 0 it runs 30 degrees, and degree 345 gets 15 / 30 = 0.5.
        const int s1 = s < f0 ? s + kHues : s;
        for (int i = 0; i < s1 - f0; ++i) {
            const int k = _hueIndex(f0 + i);
            t.wh[k] = float(i) / float(s1 - f0);
            t.ws[k] = t.wl[k] = 1.0f;
        }
    }
    // Same unrolling for the range, both ends included: 350 to 10 runs from 350 to 370.
    const int e1 = e < s ? e + kHues : e;
    for (int h = s; h <= e1; ++h) {
        const int k = _hueIndex(h);
        t.wh[k] = t.ws[k] = t.wl[k] = 1.0f;
    }
    if (fadeOut != -1.0) {
        int g0 = int(fadeOut);
        if (g0 < e)
            g0 += kHues;
        // Starts at the range's end with weight 1, so the join has no step. With end 10 and
        // fade-out 30, degree 20 gets 10 / 20 = 0.5.
        const int len = g0 - e;
        for (int i = 0; i < len; ++i) {
            const int k = _hueIndex(e + i);
            t.wh[k] = float(len - i) / float(len);
            t.ws[k] = t.wl[k] = 1.0f;
        }
    }
}

// Nearest whole degree of a hue given in turns: 0.5 gives 180, and 1.0 gives 360, folded to 0.
int _hueOf(float h)
{
    const double k = double(h) * kHues + 0.5;
    // Written as a negated test so that NaN also lands here; converting such values to long would
    // be undefined.
    if (!(k > -1e9 && k < 1e9))
        return 0;
    const long index = long(k);
    return index >= 0 && index < kHues ? int(index) : _hueIndex(index);
}

// Writes just the components that change; the others keep what the row copy or an earlier entry
// put there. Weights are looked up by the input hue, not the shifted one.
void _hslPixel(const float* in, float* out, const HslTable& t)
{
    const int k = _hueOf(in[0]);
    double h = in[0], s = in[1];
    const float dh = t.wh[k] * t.hue;
    if (dh != 0.0f) {
        h = double(in[0] + dh);
        // One turn is enough for shifts of up to a full turn: 0.9 + 0.2 = 1.1 becomes 0.1.
        if (h < 0.0)
            h += 1.0;
        else if (h > 1.0)
            h -= 1.0;
        out[0] = float(h);
    }
    const float ds = t.ws[k] * t.saturation;
    if (ds != 0.0f) {
        s = std::clamp(double(in[1] + ds), 0.0, 1.0);
        out[1] = float(s);
    }
    const float dl = t.wl[k] * t.lightness;
    if (dl != 0.0f) {
        // Lightness scales the RGB components by 1 + dl rather than adding to L, so 0.5 with dl
        // 0.2 becomes 0.6. It starts from the hue and saturation already shifted above, and then
        // rewrites all three components.
        const double hsl[3] = {h, s, double(in[2])};
        double rgb[3], result[3];
        qorCMM_ConvertHsl2Rgb(rgb, hsl);
        for (double& v : rgb)
            v = std::clamp(v + v * double(dl), 0.0, 1.0);
        qorCMM_ConvertRgb2Hsl(result, rgb);
        for (int c = 0; c < 3; ++c)
            out[c] = float(result[c]);
    }
}


// ---- Replace colour ----------------------------------------------------------------------

struct ReplaceTable
{
    float L, a, b;
    float limitL;           // tolerance / 3
    float limitC;           // tolerance / 4
    float hue;
    float saturation;
    float lightness;
};

struct ReplaceState
{
    int count;
    ReplaceTable* tables;
};

// Hue shift blended by weight w, through RGB and back to Lab.
void _shiftHue(const float* in, double w, double shift, double lab[3])
{
    const double source[3] = {in[0], in[1], in[2]};
    double xyz[3], rgb[3], hsl[3], rgb2[3];
    qorCMM_ConvertLab2XYZ_D50(xyz, source);
    // Negative XYZ is cut to 0 before the conversion to RGB.
    for (double& v : xyz)
        v = std::max(v, 0.0);
    qorCMM_ConvertXYZ2Rgb(rgb, xyz);
    qorCMM_ConvertRgb2Hsl(hsl, rgb);
    if (shift != 0.0) {
        hsl[0] += shift;
        if (hsl[0] < 0.0)
            hsl[0] += 1.0;
        else if (hsl[0] > 1.0)
            hsl[0] -= 1.0;
    }
    qorCMM_ConvertHsl2Rgb(rgb2, hsl);
    // The blend is done in RGB, so w = 0 keeps the source colour and w = 1 takes the shifted one
    // in full.
    for (int c = 0; c < 3; ++c)
        rgb[c] = rgb[c] * (1.0 - w) + rgb2[c] * w;
    qorCMM_ConvertRgb2XYZ(xyz, rgb);
    qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
}

// Strengthens (s > 0) or weakens (s < 0) the chroma.
void _saturate(double lab[3], double w, double s)
{
    // Scaling both components alike keeps the hue angle; w = 1 with s = -1 gives a neutral grey.
    if (s < 0.0) {
        lab[1] *= 1.0 + w * s;
        lab[2] *= 1.0 + w * s;
        return;
    }
    if (s == 0.0 || w == 0.0)
        return;
    const double m = std::max(std::fabs(lab[1]), std::fabs(lab[2]));
    const double room = 127.0 - m;
    // The room left up to 127 as a percentage: 63.5 gives 50. Nothing can grow when it is used up,
    // and the divisions below need it above 0.
    const double room2 = double(float(room) * 0.7874015748031497f);
    if (room2 <= 0.0)
        return;
    // An exponential gain that is 1 when s * 100 equals room2, as 2^7 - 1 = 127. For a component
    // of 63.5 and s = 0.5, k is 1 and full weight gives 63.5 + 0.5 * 63.5 * 2 = 127.
    const double k = (std::pow(2.0, s * 7.0 * 100.0 / room2) - 1.0) / 127.0;
    const int d = std::fabs(lab[1]) > std::fabs(lab[2]) ? 1 : 2;
    const int o = 3 - d;
    const double dominant = lab[d];
    // The dominant component is 0 only for a neutral colour, which has no hue to strengthen and
    // would divide by zero below.
    if (dominant == 0.0)
        return;
    const double grown = dominant > 0.0
        ? std::min(dominant + w * s * room * k * 100.0 / room2, 127.0)
        : std::max(dominant + w * s * room * k * -100.0 / room2, -128.0);
    // The smaller component grows by the same ratio, which keeps the hue angle. It must be scaled
    // before lab[d] is replaced.
    lab[o] = lab[o] / dominant * grown;
    lab[d] = grown;
}

// Changes a pixel only inside a box around the entry's colour, with weights falling from 1 at the
// centre to 0 at the edge. A NaN sample fails the test and stays as copied.
void _replacePixel(const float* in, float* out, const ReplaceTable& t)
{
    const double dL = std::fabs(double(in[0]) - t.L);
    const double dC = std::max(std::fabs(double(in[1]) - t.a), std::fabs(double(in[2]) - t.b));
    if (!(dL <= t.limitL && dC <= t.limitC))
        return;
    // A zero tolerance matches just the exact colour, at full weight, without dividing by zero.
    const double nL = t.limitL > 0.0f ? dL / t.limitL : 0.0;
    const double nC = t.limitC > 0.0f ? dC / t.limitC : 0.0;
    const double w = (1.0 - nL) * (1.0 - nC);
    // The smaller weight falls off more slowly than the product: with both distances at half their
    // limits, w is 0.25 and wl is 0.5.
    const double wl = std::min(1.0 - nL, 1.0 - nC);
    double lab[3];
    _shiftHue(in, w, t.hue, lab);
    _saturate(lab, w, t.saturation);
    const double l = t.lightness;
    // Moves L part of the way to 100 or to 0. With wl = 0.5, L = 60 becomes 70 for l = 0.5 and 45
    // for l = -0.5.
    if (l > 0.0)
        lab[0] = std::clamp(lab[0] + (100.0 - lab[0]) * wl * l, 0.0, 100.0);
    else if (l < 0.0)
        lab[0] = std::clamp(lab[0] + wl * l * lab[0], 0.0, 100.0);
    for (int c = 0; c < 3; ++c)
        out[c] = float(lab[c]);
}

// Each output row starts as a copy of its input row; every table entry then reads the input
// pixel, so the entries never see each other's changes.
template <class State, class Table, void (*Pixel)(const float*, float*, const Table&)>
int _tablesGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* state = static_cast<const State*>(b);
    if (vips_region_prepare(in, &out->valid))
        return -1;
    const VipsRect& r = out->valid;
    const int bands = out->im->Bands;
    const size_t line = VIPS_REGION_SIZEOF_LINE(out);
    for (int y = r.top; y < r.top + r.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(VIPS_REGION_ADDR(in, r.left, y));
        auto* target = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, y));
        std::memcpy(target, row, line);
        // Where several entries change the same component of a pixel, the last one wins.
        for (int i = 0; i < state->count; ++i) {
            const Table& t = state->tables[i];
            const float* p = row;
            float* q = target;
            for (int x = 0; x < r.width; ++x, p += bands, q += bands)
                Pixel(p, q, t);
        }
    }
    return 0;
}

// ---- Posterize ---------------------------------------------------------------------------

struct PosterizeState
{
    // Number of steps the range is divided into; qor_posterize ensures it is finite and at least
    // 1, as it is a divisor.
    double levels;
    double maximum;
};

// Clamps before the cast, since converting a double outside T's range is undefined. With T =
// int8_t, -255 becomes -128.
template <class T>
T _saturated(double v)
{
    const double lo = double(std::numeric_limits<T>::lowest());
    const double hi = double(std::numeric_limits<T>::max());
    return T(std::clamp(v, lo, hi));
}

template <class T>
void _posterizeInteger(const T* in, T* out, size_t n, const PosterizeState& s)
{
    for (size_t i = 0; i < n; ++i) {
        // Rounds to the nearest step, then truncates the scaled value: with 4 levels and maximum
        // 255, 100 gives 1.57, step 2, then 127.5, stored as 127.
        const double q = std::round(double(in[i]) / s.maximum * s.levels);
        out[i] = _saturated<T>(std::trunc(q / s.levels * s.maximum));
    }
}

template <class T>
void _posterizeReal(const T* in, T* out, size_t n, const PosterizeState& s)
{
    // Real samples are taken on a scale where 1 is full range and are not clamped: with 4 levels,
    // 0.3 becomes 0.25.
    for (size_t i = 0; i < n; ++i)
        out[i] = T(std::round(double(in[i]) * s.levels) / s.levels);
}

template <class T>
void _posterizeRows(VipsRegion* out, VipsRegion* in, const PosterizeState& s)
{
    const VipsRect& r = out->valid;
    // Counts samples, not pixels, so each band is posterised on its own, extra bands included.
    const size_t n = size_t(r.width) * size_t(out->im->Bands);
    for (int y = r.top; y < r.top + r.height; ++y) {
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, y));
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, y));
        if constexpr (std::is_floating_point_v<T>)
            _posterizeReal(p, q, n, s);
        else
            _posterizeInteger(p, q, n, s);
    }
}

int _posterizeGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto& s = *static_cast<const PosterizeState*>(b);
    if (vips_region_prepare(in, &out->valid))
        return -1;
    // The output's format is also the input's, as the header was copied, so one type serves both
    // rows.
    switch (out->im->BandFmt) {
    case VIPS_FORMAT_UCHAR: _posterizeRows<uint8_t>(out, in, s); break;
    case VIPS_FORMAT_CHAR: _posterizeRows<int8_t>(out, in, s); break;
    case VIPS_FORMAT_USHORT: _posterizeRows<uint16_t>(out, in, s); break;
    case VIPS_FORMAT_SHORT: _posterizeRows<int16_t>(out, in, s); break;
    case VIPS_FORMAT_UINT: _posterizeRows<uint32_t>(out, in, s); break;
    case VIPS_FORMAT_INT: _posterizeRows<int32_t>(out, in, s); break;
    case VIPS_FORMAT_FLOAT: _posterizeRows<float>(out, in, s); break;
    case VIPS_FORMAT_DOUBLE: _posterizeRows<double>(out, in, s); break;
    default:
        vips_error("qor_posterize", "%s", "format not supported");
        return -1;
    }
    return 0;
}

// Output header from the input, pixels from `generate` with one input region per region.
int _lazy(VipsImage* in, VipsImage* out, im_generate_fn generate, void* state)
{
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr))
        return -1;
    // The start and stop functions open and free one input region per sequence; it reaches the
    // generate function as seq, and state arrives as b.
    return im_generate(out, vips_start_one, generate, vips_stop_one, in, state);
}

} // namespace

int qor_hsl(VipsImage* input, VipsImage* output, int paramsnum, hslTrnsParams* paramsvec)
{
    const char* domain = "qor_hsl";
    if (_checkFloat3(domain, input, input->Type == QOR_INTERPRETATION_HSL) ||
        vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    auto* state = static_cast<HslState*>(vips_malloc(VIPS_OBJECT(output), sizeof(HslState)));
    HslTable* tables = _tables<HslTable>(domain, output, paramsnum, paramsvec);
    if (!state || !tables)
        return -1;
    // The values are copied into the tables, so the caller's array is not needed once this
    // returns, though pixels are computed later.
    for (int i = 0; i < paramsnum; ++i) {
        const hslTrnsParams& p = paramsvec[i];
        tables[i].hue = float(p.hueShift / 360.0);
        tables[i].saturation = float(p.saturationShift / 100.0);
        tables[i].lightness = float(p.lightnessShift / 100.0);
        _fillWeights(tables[i], p);
    }
    state->count = paramsnum;
    state->tables = tables;
    return _lazy(input, output, _tablesGenerate<HslState, HslTable, _hslPixel>, state);
}

int qor_replacecolor(VipsImage* input, VipsImage* output, int paramsnum,
                     replaceTrnsParams* paramsvec)
{
    const char* domain = "qor_replacecolor";
    if (_checkFloat3(domain, input, input->Type == VIPS_INTERPRETATION_LAB) ||
        vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    auto* state =
        static_cast<ReplaceState*>(vips_malloc(VIPS_OBJECT(output), sizeof(ReplaceState)));
    ReplaceTable* tables = _tables<ReplaceTable>(domain, output, paramsnum, paramsvec);
    if (!state || !tables)
        return -1;
    for (int i = 0; i < paramsnum; ++i) {
        const replaceTrnsParams& p = paramsvec[i];
        tables[i] = {float(p.L), float(p.a), float(p.b), float(p.tolerance / 3.0),
                     float(p.tolerance / 4.0), float(p.hueShift / 360.0),
                     float(p.saturationShift / 100.0), float(p.lightnessShift / 100.0)};
    }
    state->count = paramsnum;
    state->tables = tables;
    return _lazy(input, output, _tablesGenerate<ReplaceState, ReplaceTable, _replacePixel>,
                 state);
}

int qor_posterize(VipsImage* input, VipsImage* output, double levels)
{
    const char* domain = "qor_posterize";
    if (input->Coding != VIPS_CODING_NONE)
        return _fail(domain, "not uncoded");
    if (vips_band_format_iscomplex(input->BandFmt))
        return _fail(domain, "format not supported");
    if (!(levels >= 1.0) || !std::isfinite(levels))
        return _fail(domain, "levels must be at least 1");
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    auto* state =
        static_cast<PosterizeState*>(vips_malloc(VIPS_OBJECT(output), sizeof(PosterizeState)));
    if (!state)
        return -1;
    state->levels = levels;
    state->maximum = qor_bits(input) == 16 ? 65535.0 : 255.0;
    return _lazy(input, output, _posterizeGenerate, state);
}
