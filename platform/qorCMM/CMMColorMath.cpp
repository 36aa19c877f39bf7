// CMMColorMath.cpp (qorCMM)

#include "CMMColorMath.h"

#include "CMMPixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorCMM {
namespace CMMColorMath {

namespace {

// Converts single colours between spaces by closed formulas and runs the same formulas over rows
// of float pixels. The hue formulas are templates, so the public double functions and the
// single-precision pixel loops share one body; ConvertFloatRun picks a loop from a table by the
// pair of spaces. The sRGB matrices are derived once from the primaries with BradfordMatrix and
// then just read. Hue is in turns (0..1) for HSB and HSL but in degrees for LCH; L of Lab runs
// 0..100 and the white has Y = 1.
constexpr double kEpsilon = 216.0 / 24389.0;
// About 903.3. Times kEpsilon it is 8, the L at which the straight and the cubic part of the Lab
// curve meet.
constexpr double kKappa = 24389.0 / 27.0;

struct Matrix
{
    double m[9];
};

// Row-major. out must not be a or b, since their elements are still read after the first ones of
// out are written.
void multiply(const double* a, const double* b, double* out)   // 3x3 times 3x3
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

void apply(const double* m, const double* v, double* out)
{
    // Copied first, so out may be the same array as v.
    const double x = v[0], y = v[1], z = v[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}

// Cofactors over the determinant. m must be regular, as there is no test for a zero determinant;
// the matrices passed in this code are.
void invert(const double* m, double* out)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    const double g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    out[0] = (e * i - f * h) / det;  out[1] = (c * h - b * i) / det;  out[2] = (b * f - c * e) / det;
    out[3] = (f * g - d * i) / det;  out[4] = (a * i - c * g) / det;  out[5] = (c * d - a * f) / det;
    out[6] = (d * h - e * g) / det;  out[7] = (b * g - a * h) / det;  out[8] = (a * e - b * d) / det;
}

const double kBradford[9] = { 0.8951, 0.2664, -0.1614,
                             -0.7502, 1.7135, 0.0367,
                              0.0389, -0.0685, 1.0296 };

// sRGB primaries and D65 white, adapted to Little CMS's D50 by Bradford, computed once.
struct SrgbMatrices
{
    Matrix toXyz;
    Matrix fromXyz;

    SrgbMatrices()
    {
        const double xy[3][2] = { {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06} };
        const double d65[3] = { 0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290 };
        double p[9];
        // Column c is the XYZ of one primary at Y = 1: X = x / y and Z = (1 - x - y) / y. Red
        // gives 0.64 / 0.33 = 1.939 and 0.03 / 0.33 = 0.091.
        for (int c = 0; c < 3; ++c) {
            p[c] = xy[c][0] / xy[c][1];
            p[3 + c] = 1.0;
            p[6 + c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
        }
        double pInv[9], s[3];
        invert(p, pInv);
        // Solves p * s = white: s holds the luminance of each primary for which RGB 1,1,1 adds up
        // to D65.
        apply(pInv, d65, s);
        double m65[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m65[r * 3 + c] = p[r * 3 + c] * s[c];
        const double d50[3] = { kD50X, kD50Y, kD50Z };
        double adapt[9];
        BradfordMatrix(d65, d50, adapt);
        // The adaptation stands on the left because it acts on the XYZ that m65 yields; swapping
        // the factors would adapt RGB instead.
        multiply(adapt, m65, toXyz.m);
        invert(toXyz.m, fromXyz.m);
    }
};

const SrgbMatrices& srgb()
{
    // Built on the first call; the language makes this initialization happen once even when
    // several threads arrive together.
    static const SrgbMatrices matrices;
    return matrices;
}

double toLinear(double v)
{
    // Negative values take the straight branch, so pow does not see a negative base here.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double toCompanded(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double clip01(double v)
{
    // NaN fails both comparisons and passes through unchanged.
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

template <class T>
T hueOf(const T* rgb, T max, T delta)
{
    T h;
    // max must be an exact copy of a channel, as it is compared by equality, and delta must be
    // above zero. RGB 1, 0, 0.5 gives (0 - 0.5) / 1 / 6 = -0.083, which becomes 0.917 turns.
    if (max == rgb[0])
        h = (rgb[1] - rgb[2]) / delta;
    else if (max == rgb[1])
        h = T(2) + (rgb[2] - rgb[0]) / delta;
    else
        h = T(4) + (rgb[0] - rgb[1]) / delta;
    h /= T(6);                              // within -1/6 and 5/6
    return h < T(0) ? h + T(1) : h;
}

template <class T>
T wrap(T h)
{
    // Infinity and NaN become hue 0; the later cast to a sector number would be undefined for
    // them.
    if (!std::isfinite(h))
        return T(0);
    if (h >= T(0) && h < T(1))
        return h;
    h -= std::floor(h);
    // A tiny negative hue, less its floor of -1, can round to exactly 1, which would fall outside
    // the six sectors.
    return h >= T(1) ? T(0) : h;
}

// The RGB of hue h (turns) with the given chroma, lifted by offset.
template <class T>
void hueToRgb(T h, T chroma, T offset, T* rgb)
{
    const T hp = wrap(h) * T(6);
    const int sector = static_cast<int>(hp);
    const T f = hp - T(sector);
    // The second strongest channel rises through even sectors and falls through odd ones. Hue 0.25
    // gives hp 1.5, sector 1 and f 0.5, so red is half the chroma and green all of it.
    const T x = chroma * ((sector & 1) ? T(1) - f : f);
    T r = 0, g = 0, b = 0;
    switch (sector) {
    case 0: r = chroma; g = x; break;
    case 1: r = x; g = chroma; break;
    case 2: g = chroma; b = x; break;
    case 3: g = x; b = chroma; break;
    case 4: r = x; b = chroma; break;
    default: r = chroma; b = x; break;
    }
    rgb[0] = r + offset;
    rgb[1] = g + offset;
    rgb[2] = b + offset;
}

template <class T>
void rgbToHsb(const T* rgb, T* hsb)
{
    const T max = std::max(rgb[0], std::max(rgb[1], rgb[2]));
    const T min = std::min(rgb[0], std::min(rgb[1], rgb[2]));
    const T delta = max - min;
    hsb[0] = delta > T(0) ? hueOf(rgb, max, delta) : T(0);
    // Black has no saturation; the test avoids dividing by zero.
    hsb[1] = max > T(0) ? delta / max : T(0);
    hsb[2] = max;
}

// HSB and HSL describe the colours of the RGB cube: RGB beyond 0..1 is clipped first, as an
// RGB output is. A chroma below one 16-bit step, which profiles do not resolve, counts as none:
// near white and black it would otherwise set hue and saturation from rounding noise.
template <class T>
bool clippedRgb(const T* rgb, T* out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = rgb[i] < T(0) ? T(0) : (rgb[i] > T(1) ? T(1) : rgb[i]);
    // Measured after clipping, so 1.2, 1.1, 1.0 becomes plain white and counts as neutral.
    const T max = std::max(out[0], std::max(out[1], out[2]));
    const T min = std::min(out[0], std::min(out[1], out[2]));
    return max - min < T(1.0 / 65535.0);
}

template <class T>
void clippedRgbToHsb(const T* rgb, T* hsb)
{
    T clipped[3];
    const bool neutral = clippedRgb(rgb, clipped);
    rgbToHsb(clipped, hsb);
    if (neutral)
        hsb[0] = hsb[1] = T(0);
}

template <class T>
void hsbToRgb(const T* hsb, T* rgb)
{
    const T chroma = hsb[2] * hsb[1];
    // The smallest channel equals brightness minus chroma, so that is the lift.
    hueToRgb(hsb[0], chroma, hsb[2] - chroma, rgb);
}

template <class T>
void rgbToHsl(const T* rgb, T* hsl)
{
    const T max = std::max(rgb[0], std::max(rgb[1], rgb[2]));
    const T min = std::min(rgb[0], std::min(rgb[1], rgb[2]));
    const T delta = max - min;
    const T l = (max + min) / T(2);
    hsl[0] = delta > T(0) ? hueOf(rgb, max, delta) : T(0);
    // The largest chroma possible at this lightness, zero at black and white. RGB 1, 0.5, 0.5 has
    // lightness 0.75, denominator 0.5 and delta 0.5, so its saturation is 1.
    const T denominator = T(1) - std::fabs(T(2) * l - T(1));
    hsl[1] = delta > T(0) && denominator > T(0) ? delta / denominator : T(0);
    hsl[2] = l;
}

template <class T>
void clippedRgbToHsl(const T* rgb, T* hsl)
{
    T clipped[3];
    const bool neutral = clippedRgb(rgb, clipped);
    rgbToHsl(clipped, hsl);
    if (neutral)
        hsl[0] = hsl[1] = T(0);
}

template <class T>
void hslToRgb(const T* hsl, T* rgb)
{
    const T chroma = (T(1) - std::fabs(T(2) * hsl[2] - T(1))) * hsl[1];
    // Lightness is the midpoint of the largest and smallest channel, so the lift is half a chroma
    // below it; rgbToHsb's counterpart subtracts the whole.
    hueToRgb(hsl[0], chroma, hsl[2] - chroma / T(2), rgb);
}

double labF(double t)
{
    // The straight part also takes zero and negative input, where the cube root would be
    // infinitely steep near zero.
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double labFInverse(double f)
{
    const double f3 = f * f * f;
    return f3 > kEpsilon ? f3 : (116.0 * f - 16.0) / kKappa;
}

} // namespace

void RgbToHsb(const double* rgb, double* hsb) { rgbToHsb(rgb, hsb); }
void HsbToRgb(const double* hsb, double* rgb) { hsbToRgb(hsb, rgb); }
void RgbToHsl(const double* rgb, double* hsl) { rgbToHsl(rgb, hsl); }
void ClippedRgbToHsb(const double* rgb, double* hsb) { clippedRgbToHsb(rgb, hsb); }
void ClippedRgbToHsl(const double* rgb, double* hsl) { clippedRgbToHsl(rgb, hsl); }
void HslToRgb(const double* hsl, double* rgb) { hslToRgb(hsl, rgb); }

// lch must not be the same array as lab: chroma overwrites index 1 before the hue reads it. The
// same holds for LchToLab. A neutral colour gets hue 0, as atan2 gives 0 for two positive zeros.
void LabToLch(const double* lab, double* lch)
{
    lch[0] = lab[0];
    lch[1] = std::hypot(lab[1], lab[2]);
    double h = std::atan2(lab[2], lab[1]) * 180.0 / M_PI;
    if (h < 0.0)
        h += 360.0;
    // Adding 360 to a tiny negative angle can round to 360 itself, which is folded to 0 to keep
    // the range half open.
    lch[2] = h >= 360.0 ? 0.0 : h;
}

void LchToLab(const double* lch, double* lab)
{
    const double h = lch[2] * M_PI / 180.0;
    lab[0] = lch[0];
    lab[1] = lch[1] * std::cos(h);
    lab[2] = lch[1] * std::sin(h);
}

void LabToXyz(const double* lab, double* xyz)
{
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    // Above L = 8 the cube applies, below it the straight part. L = 50 gives fy = 66 / 116 = 0.569
    // and a Y of 0.184.
    const double yr = lab[0] > kKappa * kEpsilon ? fy * fy * fy : lab[0] / kKappa;
    xyz[0] = labFInverse(fx) * kD50X;
    xyz[1] = yr * kD50Y;
    xyz[2] = labFInverse(fz) * kD50Z;
}

void XyzToLab(const double* xyz, double* lab)
{
    const double fx = labF(xyz[0] / kD50X);
    const double fy = labF(xyz[1] / kD50Y);
    const double fz = labF(xyz[2] / kD50Z);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

void RgbToXyz(const double* rgb, double* xyz)
{
    const double linear[3] = { toLinear(rgb[0]), toLinear(rgb[1]), toLinear(rgb[2]) };
    apply(srgb().toXyz.m, linear, xyz);
}

void XyzToRgb(const double* xyz, double* rgb)
{
    double linear[3];
    apply(srgb().fromXyz.m, xyz, linear);
    // The inner clip drops what lies outside sRGB before companding; the outer one takes off any
    // rounding past the ends.
    for (int i = 0; i < 3; ++i)
        rgb[i] = clip01(toCompanded(clip01(linear[i])));
}

void CmykToRgb(const double* cmyk, double* rgb)
{
    const double k = 1.0 - clip01(cmyk[3]);
    for (int i = 0; i < 3; ++i)
        rgb[i] = (1.0 - clip01(cmyk[i])) * k;
}

void RgbToCmyk(const double* rgb, double* cmyk)
{
    const double r = clip01(rgb[0]), g = clip01(rgb[1]), b = clip01(rgb[2]);
    const double max = std::max({r, g, b});
    cmyk[3] = 1.0 - max;
    // Black has no ink ratio: K is 1 and the other inks are 0, without dividing by zero. Otherwise
    // RGB 0.5, 0.25, 0 gives K 0.5 and inks 0, 0.5, 1.
    if (max <= 0.0) {
        cmyk[0] = cmyk[1] = cmyk[2] = 0.0;
        return;
    }
    cmyk[0] = (max - r) / max;
    cmyk[1] = (max - g) / max;
    cmyk[2] = (max - b) / max;
}

double RgbToGray(const double* rgb)
{
    // The weights add up to 1, so a neutral keeps its value. They act on the values as given,
    // without undoing the companding.
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
}

namespace {

// The hue formulas run in single precision, as the pixels are.
template <void (*Formula)(const float*, float*)>
void runFloat(size_t fromSize, size_t toSize, bool clip, bool zeroFourth, const uint8_t* in,
              uint8_t* out, long count)
{
    // Pixels are copied in and out because the byte pointers promise no float alignment. The
    // fourth float stays zero and is written when zeroFourth asks for it; otherwise the bytes
    // after the third float are left alone.
    float src[3], dst[4] = {0, 0, 0, 0};
    for (long i = 0; i < count; ++i, in += fromSize, out += toSize) {
        std::memcpy(src, in, sizeof(src));
        Formula(src, dst);
        if (clip)
            for (int k = 0; k < 3; ++k)
                dst[k] = dst[k] < 0.0f ? 0.0f : (dst[k] > 1.0f ? 1.0f : dst[k]);
        if (zeroFourth)
            std::memcpy(out, dst, 16);
        else
            std::memcpy(out, dst, 12);
    }
}

// The same loop for formulas in double: the floats are widened, and clipping comes before the
// result is narrowed again.
template <void (*Formula)(const double*, double*)>
void run(size_t fromSize, size_t toSize, bool clip, bool zeroFourth, const uint8_t* in,
         uint8_t* out, long count)
{
    float src[3], dst[4] = {0, 0, 0, 0};
    double a[3], b[3];
    for (long i = 0; i < count; ++i, in += fromSize, out += toSize) {
        std::memcpy(src, in, sizeof(src));
        a[0] = src[0];
        a[1] = src[1];
        a[2] = src[2];
        Formula(a, b);
        for (int k = 0; k < 3; ++k)
            dst[k] = static_cast<float>(clip ? clip01(b[k]) : b[k]);
        if (zeroFourth)
            std::memcpy(out, dst, 16);
        else
            std::memcpy(out, dst, 12);
    }
}

} // namespace

bool ConvertFloatRun(int fromSpace, size_t fromSize, int toSpace, size_t toSize, bool clip,
                     bool zeroFourth, const uint8_t* in, uint8_t* out, long count)
{
    using Run = void (*)(size_t, size_t, bool, bool, const uint8_t*, uint8_t*, long);
    struct Row { CMMSpace from; CMMSpace to; Run run; };
    // RGB to HSB and HSL use the clipped variants, so neutral pixels do not pick up a hue from
    // rounding.
    static const Row kRows[] = {
        {CMMSpace::RGB, CMMSpace::HSB, runFloat<clippedRgbToHsb<float>>},
        {CMMSpace::HSB, CMMSpace::RGB, runFloat<hsbToRgb<float>>},
        {CMMSpace::RGB, CMMSpace::HSL, runFloat<clippedRgbToHsl<float>>},
        {CMMSpace::HSL, CMMSpace::RGB, runFloat<hslToRgb<float>>},
        {CMMSpace::Lab, CMMSpace::LCH, run<LabToLch>}, {CMMSpace::LCH, CMMSpace::Lab, run<LchToLab>},
        {CMMSpace::Lab, CMMSpace::XYZ, run<LabToXyz>}, {CMMSpace::XYZ, CMMSpace::Lab, run<XyzToLab>},
    };
    for (const Row& row : kRows) {
        if (static_cast<int>(row.from) == fromSpace && static_cast<int>(row.to) == toSpace) {
            row.run(fromSize, toSize, clip, zeroFourth, in, out, count);
            return true;
        }
    }
    // No formula for this pair; out has not been touched.
    return false;
}

void BradfordMatrix(const double* sourceWhite, const double* destinationWhite, double* m)
{
    double source[3], destination[3];
    apply(kBradford, sourceWhite, source);
    apply(kBradford, destinationWhite, destination);
    double scale[9] = {};
    for (int i = 0; i < 3; ++i)
        scale[i * 4] = destination[i] / source[i];
    double inverse[9], tmp[9];
    invert(kBradford, inverse);
    multiply(scale, kBradford, tmp);
    // Read from the right: into cone responses, scaled by the ratio of the whites, and back to
    // XYZ. The source white itself thus lands on the destination white.
    multiply(inverse, tmp, m);
}

} // namespace CMMColorMath
} // namespace qorCMM
