// ProbeColorOpsTest.cpp (qorVips tests)
// The colour adjustment, posterize, ink-limit, quantizer and QR-code operations checked
// against plain per-pixel loops and against libqrencode called directly.

#include "LayerTestSupport.h"
#include "QorColorParams.h"
#include "QorHeader.h"
#include "QorOperations.h"
#include "QorVImage.h"

#include <qorCMM.h>
#include <qrencode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// ---- HSL ------------------------------------------------------------------------------------

VipsImage* hslImage(const std::vector<float>& samples, int width, int height, int bands = 3)
{
    // The type tag and the 32-bit depth are set by hand because qor_hsl checks both before it
    // runs: RefusesWrongInput expects an RGB tag or a depth of 16 to be turned down. The callers
    // wrap the returned image in an OwnedImage.
    VipsImage* image = imageOf(samples, width, height, bands);
    image->Type = VipsInterpretation(QOR_INTERPRETATION_HSL);
    image->Bbits = 32;
    return image;
}

// The C++ remainder keeps the sign of the dividend, so -30 % 360 is -30 and needs one turn added
// to become 330. The result is always 0 to 359 and can index the weight tables directly.
int mod360(long v)
{
    v %= 360;
    return int(v < 0 ? v + 360 : v);
}

// A value of -1 means the angle is not set, so it has to be tested before the wrap, which would
// otherwise turn it into 359. Other angles are folded into one turn: -340 becomes 20 and 380 also
// becomes 20.
double normalisedHue(double v)
{
    if (v == -1)
        return -1;
    double r = std::fmod(v, 360.0);
    return r < 0 ? r + 360 : r;
}

// One range worked out for lookup: the three shifts as fractions (degrees / 360, percent / 100)
// and one weight per whole degree of hue. Hue has its own weight because fades ramp only the hue
// shift, while saturation and lightness apply in full across a fade.
struct HslTable
{
    float dh, ds, dl;
    float wh[360], ws[360], wl[360];
};

// Builds the table in three passes, fade-in, range, fade-out, each overwriting what the one before
// wrote. The angles are normalised first, so a start above the end can only mean that the range
// crosses 0.
HslTable hslTable(const hslTrnsParams& p)
{
    HslTable t;
    t.dh = float(p.hueShift / 360);
    t.ds = float(p.saturationShift / 100);
    t.dl = float(p.lightnessShift / 100);
    double fadeIn = normalisedHue(p.fadeInStart), start = normalisedHue(p.rangeStart);
    double end = normalisedHue(p.rangeEnd), fadeOut = normalisedHue(p.fadeOutEnd);
    // Without a start or an end the range is the whole circle, and the fades are ignored.
    if (start == -1 || end == -1) {
        std::fill(t.wh, t.wh + 360, 1.f);
        std::fill(t.ws, t.ws + 360, 1.f);
        std::fill(t.wl, t.wl + 360, 1.f);
        return t;
    }
    std::fill(t.wh, t.wh + 360, 0.f);
    std::fill(t.ws, t.ws + 360, 0.f);
    std::fill(t.wl, t.wl + 360, 0.f);
    int s = int(start), e = int(end);
    // The ramp rises from 0 at the fade-in angle towards 1 at the start. With 20 and 30 the
    // divisor is 10, so hue 25 gets 0.5. With 340 and 10 the start is taken as 370, which gives 30
    // steps, and step 20 lands on entry 0. Equal angles give no steps and so no division by zero.
    if (fadeIn != -1) {
        int f0 = int(fadeIn);
        int s2 = s < f0 ? s + 360 : s;
        for (int P = 0; P < s2 - f0; ++P) {
            int k = mod360(f0 + P);
            t.wh[k] = float(P) / float(s2 - f0);
            t.ws[k] = t.wl[k] = 1;
        }
    }
    // Both ends of the range are included. For 350..10 the end becomes 370, so h runs over 21
    // values and mod360 folds 360..370 back to 0..10.
    for (int h = s; h <= (e < s ? e + 360 : e); ++h) {
        int k = mod360(h);
        t.wh[k] = t.ws[k] = t.wl[k] = 1;
    }
    // The ramp starts at 1 on the end angle itself and stops one degree short of the fade-out
    // angle. With 60 and 70, entry 65 gets 0.5, entry 69 gets 0.1 and entry 70 keeps its 0. A
    // fade-out angle below the end is moved up a turn: 350 and 20 give a length of 30.
    if (fadeOut != -1) {
        int g0 = int(fadeOut);
        if (g0 < e)
            g0 += 360;
        int len = g0 - e;
        for (int i = 0; i < len; ++i) {
            int k = mod360(e + i);
            t.wh[k] = float(len - i) / float(len);
            t.ws[k] = t.wl[k] = 1;
        }
    }
    return t;
}

// Each range reads the untouched input and writes to out, so ranges don't add up: where two
// overlap, the later one replaces the components it shifts. With hue +40 and saturation +10 on
// 0..180, then hue -20 on 90..270, a hue of 120 ends at 100 and keeps the saturation of the first
// range.
std::vector<float> referenceHsl(const std::vector<float>& in, const std::vector<hslTrnsParams>& p)
{
    std::vector<HslTable> tables;
    for (const auto& r : p)
        tables.push_back(hslTable(r));
    std::vector<float> out = in;
    for (const HslTable& t : tables)
        for (size_t i = 0; i < in.size(); i += 3) {
            float H = in[i], S = in[i + 1], L = in[i + 2];
            // Rounds to the nearest whole degree. A hue just under a full turn, such as 359.8
            // degrees, rounds to 360, which mod360 folds to entry 0 instead of running off the
            // table.
            int k = mod360(long(H * 360 + 0.5));
            float dh = t.wh[k] * t.dh, ds = t.ws[k] * t.ds, dl = t.wl[k] * t.dl;
            float H2 = H, S2 = S;
            if (dh != 0) {
                // One correction is enough while the hue is within 0..1 and the shift is at most a
                // full turn. Exactly 0 and exactly 1 are left alone; hueDistance counts them as
                // the same hue.
                H2 = H + dh;
                if (H2 < 0)
                    H2 += 1;
                else if (H2 > 1)
                    H2 -= 1;
                out[i] = H2;
            }
            if (ds != 0) {
                S2 = std::clamp(S + ds, 0.f, 1.f);
                out[i + 1] = S2;
            }
            // Lightness is applied in RGB, where every channel is scaled by 1 + dl and clipped, so
            // dl = -0.4 takes 0.5 to 0.3. The conversion starts from the already shifted H2 and
            // S2, and its result overwrites all three components, including the hue and saturation
            // just written.
            if (dl != 0) {
                double hsl[3] = {H2, S2, L}, rgb[3], res[3];
                qorCMM_ConvertHsl2Rgb(rgb, hsl);
                for (double& v : rgb)
                    v = std::clamp(v + v * dl, 0.0, 1.0);
                qorCMM_ConvertRgb2Hsl(res, rgb);
                for (int c = 0; c < 3; ++c)
                    out[i + c] = float(res[c]);
            }
        }
    return out;
}

// Distance on a circle of length 1, so 0.999 and 0.001 are 0.002 apart, not 0.998. Both arguments
// must lie within 0..1.
double hueDistance(double a, double b)
{
    double d = std::fabs(a - b);
    return std::min(d, 1 - d);
}

// The size check is an ASSERT, which returns from this helper before the loop could index a
// shorter vector. It does not end the calling test. The trace prints the hue in degrees so that a
// failure can be matched to the angles of a range.
void expectHslNear(const std::vector<float>& expected, const std::vector<float>& actual,
                   const std::vector<float>& input)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); i += 3) {
        SCOPED_TRACE("pixel " + std::to_string(i / 3) + " input H " +
                     std::to_string(input[i] * 360) + " S " + std::to_string(input[i + 1]) +
                     " L " + std::to_string(input[i + 2]));
        // 2e-4 of a turn is 0.072 degrees. That leaves room for the difference between float and
        // double arithmetic but not for a neighbouring table entry when the ramp is steep.
        EXPECT_LT(hueDistance(expected[i], actual[i]), 2e-4) << expected[i] << " / " << actual[i];
        EXPECT_NEAR(expected[i + 1], actual[i + 1], 2e-4);
        EXPECT_NEAR(expected[i + 2], actual[i + 2], 2e-4);
    }
}

// Every whole hue and a few between, with two saturations and lightnesses.
std::vector<float> hueSweep()
{
    // Gives 720 pixels. The fraction 0.3 rounds to the same whole degree as 0.0 and stays away
    // from the half degree, where rounding could pick either neighbour. Using d % 2 and d % 3
    // pairs both saturations with both lightnesses.
    std::vector<float> px;
    for (int d = 0; d < 360; ++d)
        for (double frac : {0.0, 0.3}) {
            px.push_back(float((d + frac) / 360));
            px.push_back(d % 2 ? 0.8f : 0.35f);
            px.push_back(d % 3 ? 0.45f : 0.7f);
        }
    return px;
}

// Lays the samples out as one row of three-band pixels and returns the result as floats. The call
// is checked with EXPECT because run returns a value and an ASSERT would not compile here; a
// failed operation therefore shows up as a test failure in the caller's scope.
class ProbeHsl : public LayerTest
{
protected:
    std::vector<float> run(const std::vector<float>& px, std::vector<hslTrnsParams> params)
    {
        OwnedImage in(hslImage(px, int(px.size() / 3), 1));
        OwnedImage out;
        EXPECT_EQ(qor_hsl(in, out, int(params.size()), params.data()), 0) << takeError();
        return samplesOf<float>(out);
    }
};

TEST_F(ProbeHsl, MatchesPlainLoopOverEveryHue)
{
    struct Case
    {
        const char* name;
        std::vector<hslTrnsParams> params;
    };
    // The numbers are hue, saturation and lightness shift, then fade-in, start, end and fade-out,
    // with -1 for an angle that is not set. In the case outside 0..360 the angles come down to 20,
    // 20, 60 and 90, which also covers a fade-in of zero length.
    const Case cases[] = {
        {"all hues", {{30, 20, 10, -1, -1, -1, -1}}},
        {"wrapping range 350..10", {{90, 0, 0, -1, 350, 10, -1}}},
        {"fades 20/30/60/70", {{-45, -30, -20, 20, 30, 60, 70}}},
        {"fade-in across 0", {{60, 10, 0, 340, 10, 40, -1}}},
        {"fade-out across 0", {{-60, 0, 25, -1, 300, 350, 20}}},
        {"two ranges, later one wins", {{40, 10, 0, -1, 0, 180, -1}, {-20, 0, 0, -1, 90, 270, -1}}},
        {"parameters outside 0..360", {{20, 0, 0, -340, 380, 420, 450}}},
        {"negative range angles", {{20, 0, 0, -1, -30, -10, -1}}},
        {"negative lightness", {{0, 0, -40, -1, 100, 200, -1}}},
    };
    const std::vector<float> px = hueSweep();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectHslNear(referenceHsl(px, c.params), run(px, c.params), px);
    }
}

TEST_F(ProbeHsl, FadeWeightsAtTheListedHues)
{
    // Hue shift of 36 degrees, so the shift seen is 0.1 times the hue weight.
    std::vector<hslTrnsParams> p = {{36, 0, 0, 20, 30, 60, 70}};
    // The fade-in covers 20..30 and the fade-out 60..70, so 25 and 65 sit halfway. The outer
    // angles, 20 and 70, have weight 0, and the inner ones, 30 and 60, have weight 1. These
    // weights are written out by hand, so the test does not lean on hslTable.
    struct Case
    {
        int hue;
        double weight;
    } const cases[] = {{15, 0}, {20, 0}, {25, 0.5}, {30, 1}, {45, 1}, {60, 1}, {65, 0.5}, {70, 0}};
    std::vector<float> px;
    for (const Case& c : cases)
        px.insert(px.end(), {float(c.hue / 360.0), 0.5f, 0.5f});
    std::vector<float> out = run(px, p);
    ASSERT_EQ(out.size(), px.size());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(out[3 * i] - px[3 * i], 0.1 * cases[i].weight, 1e-5) << cases[i].hue;
}

TEST_F(ProbeHsl, ShiftPastOneWraps)
{
    // 0.95 plus a tenth of a turn is 1.05, which has to come back as 0.05.
    std::vector<float> out = run({0.95f, 0.5f, 0.5f}, {{36, 0, 0, -1, -1, -1, -1}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0], 0.05f, 1e-5);
}

// Hues outside 0..1 (and not numbers at all) must not index outside the 360-entry tables.
TEST_F(ProbeHsl, HuesOutsideTheTurnStayInsideTheTables)
{
    // Only the sample count is checked. referenceHsl can't judge these pixels, since converting
    // 1e20 or a NaN to long has no defined result in C++.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> px = {-0.5f, 0.5f, 0.5f, 7.25f,  0.5f,  0.5f, 1e20f, 0.5f, 0.5f,
                             -1e20f, 0.5f, 0.5f, inf, 0.5f, 0.5f, std::nanf(""), 0.5f, 0.5f};
    OwnedImage in(hslImage(px, 6, 1));
    OwnedImage out;
    hslTrnsParams p = {10, 10, 10, -1, 100, 200, -1};
    ASSERT_EQ(qor_hsl(in, out, 1, &p), 0) << takeError();
    EXPECT_EQ(samplesOf<float>(out).size(), px.size());
}

TEST_F(ProbeHsl, RefusesWrongInput)
{
    // Each case breaks a single condition and keeps the others valid, so the message shows which
    // check answered. A new case should do the same, or the order of the checks will decide the
    // outcome.
    struct Case
    {
        const char* name;
        VipsBandFormat format;
        int type;
        int bits;
        const char* message;
    } const cases[] = {
        {"RGB float", VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_RGB, 32,
         "qor_hsl: type not supported"},
        {"HSL uchar", VIPS_FORMAT_UCHAR, QOR_INTERPRETATION_HSL, 8,
         "qor_hsl: format not supported"},
        {"HSL double", VIPS_FORMAT_DOUBLE, QOR_INTERPRETATION_HSL, 64,
         "qor_hsl: format not supported"},
        {"HSL float at 16 bits", VIPS_FORMAT_FLOAT, QOR_INTERPRETATION_HSL, 16,
         "qor_hsl: depth not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> zeros(3 * 4);
        OwnedImage in(vips_image_new_from_memory_copy(zeros.data(), zeros.size() * 8, 2, 2, 3,
                                                      VIPS_FORMAT_DOUBLE));
        VipsImage* cut = nullptr;
        // The zeros are cast to the wanted sample format first and copied to memory, and only then
        // are type and depth written into the copy. That order lets a case carry a tag and a depth
        // that do not fit its samples.
        ASSERT_EQ(vips_cast(in, &cut, c.format, nullptr), 0);
        OwnedImage owned(cut);
        VipsImage* mem = vips_image_copy_memory(cut);
        OwnedImage image(mem);
        image->Type = VipsInterpretation(c.type);
        image->Bbits = c.bits;
        OwnedImage out;
        hslTrnsParams p = {10, 0, 0, -1, -1, -1, -1};
        EXPECT_EQ(qor_hsl(image, out, 1, &p), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

// A one-band float image marked HSL holds one float a pixel, not three.
TEST_F(ProbeHsl, OneBandImageIsNotReadPastItsEnd)
{
    // Seven floats in one band would be read as 21 if the operation assumed three bands. Either a
    // refusal or a result with seven samples is accepted; the error buffer is cleared afterwards
    // so that a refusal leaves no text behind.
    std::vector<float> px(7, 0.5f);
    OwnedImage in(hslImage(px, 7, 1, 1));
    OwnedImage out;
    hslTrnsParams p = {10, 10, 10, -1, -1, -1, -1};
    if (qor_hsl(in, out, 1, &p) == 0) {
        EXPECT_EQ(samplesOf<float>(out).size(), px.size());
    }
    vips_error_clear();
}

TEST_F(ProbeHsl, WrapperWithNoRangesCopies)
{
    std::vector<float> px = {0.2f, 0.3f, 0.4f, 0.9f, 0.1f, 0.6f};
    QorVImage in(px.data(), 2, 1, 3, vips::VImage::FMTFLOAT);
    in.image()->Type = VipsInterpretation(QOR_INTERPRETATION_HSL);
    in.image()->Bbits = 32;
    // With an empty list no arithmetic touches the pixels, so they are compared exactly rather
    // than within a tolerance. The type tag has to come through as well.
    QorVImage out = in.qorHSL({});
    EXPECT_EQ(samplesOf<float>(out.image()), px);
    EXPECT_EQ(out.Type(), QOR_INTERPRETATION_HSL);
}

// ---- Replace colour -------------------------------------------------------------------------

VipsImage* labImage(const std::vector<float>& samples, int width, int height, int bands = 3)
{
    // Sets the depth that qor_replacecolor insists on; a Lab float image marked 8 bits is refused.
    // The band count is open so that tests can build Lab images with fewer than three bands.
    VipsImage* image = imageOf(samples, width, height, bands, VIPS_INTERPRETATION_LAB);
    image->Bbits = 32;
    return image;
}

// Wraps in place by a single turn, which is enough for a hue within 0..1 and a shift of at most
// 360 degrees.
void hueWrap(double& h)
{
    if (h < 0)
        h += 1;
    else if (h > 1)
        h -= 1;
}

// Every entry selects a box around its colour in Lab, weights the pixel by its distance from the
// centre and writes all three components. It reads from in, so a pixel inside two boxes gets the
// result of the later entry alone.
std::vector<float> referenceReplace(const std::vector<float>& in,
                                    const std::vector<replaceTrnsParams>& entries)
{
    std::vector<float> out = in;
    for (const replaceTrnsParams& e : entries) {
        const float L0 = float(e.L), a0 = float(e.a), b0 = float(e.b);
        // The tolerance is split into a limit of a third for L and a quarter for a and b. A
        // tolerance of 30 allows 10 in L and 7.5 in a or b.
        const float tl = float(e.tolerance / 3), tc = float(e.tolerance / 4);
        const float h = float(e.hueShift / 360), s = float(e.saturationShift / 100);
        const float l = float(e.lightnessShift / 100);
        for (size_t i = 0; i < in.size(); i += 3) {
            double L = in[i], a = in[i + 1], b = in[i + 2];
            // The a and b distance is the larger of the two differences, so the selected area is a
            // square and not a circle.
            double dL = std::fabs(L - L0), dC = std::max(std::fabs(a - a0), std::fabs(b - b0));
            if (!(dL <= tl && dC <= tc))
                continue;
            // With a tolerance of 0 only an exact match gets here, and the tests for 0 give it
            // full weight instead of computing 0 / 0. Hue and saturation use the product w,
            // lightness the smaller factor w2: when both distances are half their limit, w is 0.25
            // and w2 is 0.5.
            double nL = tl == 0 ? 0 : dL / tl, nC = tc == 0 ? 0 : dC / tc;
            double w = (1 - nL) * (1 - nC), w2 = std::min(1 - nL, 1 - nC);
            double lab[3] = {L, a, b}, xyz[3], rgb[3], hsl[3], rgb2[3];
            qorCMM_ConvertLab2XYZ_D50(xyz, lab);
            // Some Lab colours convert to slightly negative XYZ values, which are cut to 0 before
            // the step to RGB.
            for (double& v : xyz)
                v = std::max(v, 0.0);
            qorCMM_ConvertXYZ2Rgb(rgb, xyz);
            qorCMM_ConvertRgb2Hsl(hsl, rgb);
            if (h != 0) {
                hsl[0] += h;
                hueWrap(hsl[0]);
            }
            // The weight mixes the original and the fully rotated colour in RGB; it does not scale
            // the angle. At a shift of 180 degrees and w = 0.5 the result is halfway between a
            // colour and its opposite. Pixels inside the box take this round trip even when the
            // hue shift is 0, so they can differ a little from the input.
            qorCMM_ConvertHsl2Rgb(rgb2, hsl);
            for (int c = 0; c < 3; ++c)
                rgb[c] = rgb[c] * (1 - w) + rgb2[c] * w;
            qorCMM_ConvertRgb2XYZ(xyz, rgb);
            qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
            double& A = lab[1];
            double& B = lab[2];
            // The step grows with the space left up to 127. For a dominant value of 27, s = 0.4
            // and w = 1, room is 100 and room2 is 78.74, so k is about 0.085 and the step about
            // 4.3, giving 31.3. The larger of a and b is moved this way and the other one follows
            // in proportion.
            if (s > 0) {
                double m = std::max(std::fabs(A), std::fabs(B));
                double room = 127 - m;
                double room2 = float(room * 0.7874015748031497);
                double k = (std::pow(2.0, s * 7 * 100 / room2) - 1) / 127;
                bool aDominant = std::fabs(A) > std::fabs(B);
                double dom = aDominant ? A : B, other = aDominant ? B : A, nd = dom;
                if (dom > 0)
                    nd = std::min(127.0, dom + w * s * room * k * 100 / room2);
                else if (dom < 0)
                    nd = std::max(-128.0, dom + w * s * room * k * -100 / room2);
                // Scaling the other component by nd / dom keeps the ratio of a to b, and with it
                // the hue. If the dominant value is 0 both are 0, and the test avoids 0 / 0. A and
                // B are references into lab, so the assignments below change the array itself.
                double no = dom != 0 ? other / dom * nd : other;
                (aDominant ? A : B) = nd;
                (aDominant ? B : A) = no;
            } else if (s < 0) {
                // Less saturation pulls a and b straight towards 0: s = -0.6 at full weight leaves
                // 40% of each.
                A *= 1 + w * s;
                B *= 1 + w * s;
            }
            // Lighter moves L a share of the way to 100, darker the same share of the way to 0. L
            // = 60 with w2 = 0.5 and l = 1 becomes 80, and L = 55 with w2 = 1 and l = -0.5 becomes
            // 27.5.
            if (l > 0)
                lab[0] = std::clamp(lab[0] + (100 - lab[0]) * w2 * l, 0.0, 100.0);
            else if (l < 0)
                lab[0] = std::clamp(lab[0] + w2 * l * lab[0], 0.0, 100.0);
            for (int c = 0; c < 3; ++c)
                out[i + c] = float(lab[c]);
        }
    }
    return out;
}

class ProbeReplace : public LayerTest
{
protected:
    std::vector<float> run(const std::vector<float>& px, std::vector<replaceTrnsParams> entries)
    {
        OwnedImage in(labImage(px, int(px.size() / 3), 1));
        OwnedImage out;
        EXPECT_EQ(qor_replacecolor(in, out, int(entries.size()), entries.data()), 0)
            << takeError();
        return samplesOf<float>(out);
    }
};

// Lab colours around (55, 30, -20) within and beyond a tolerance of 30.
std::vector<float> labNeighbourhood()
{
    // 120 pixels placed around the limits of 10 in L and 7.5 in a and b. The offsets -12, -8 and
    // -7.6 fall outside and must come back unchanged; 9.9 and 7.4 fall just inside, where the
    // weight is close to 0.
    std::vector<float> px;
    for (double dL : {-12.0, -9.5, -5.0, 0.0, 3.0, 9.9})
        for (double da : {-8.0, -3.5, 0.0, 2.0, 7.4})
            for (double db : {-7.6, -1.0, 0.0, 5.0})
                px.insert(px.end(), {float(55 + dL), float(30 + da), float(-20 + db)});
    return px;
}

// The bound of 0.02 is in Lab units and covers the round trip through XYZ, RGB and HSL, which the
// operation and the plain loop may compute at different precision.
void expectLabNear(const std::vector<float>& expected, const std::vector<float>& actual,
                   const std::vector<float>& input)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); i += 3) {
        SCOPED_TRACE("input " + std::to_string(input[i]) + ", " + std::to_string(input[i + 1]) +
                     ", " + std::to_string(input[i + 2]));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[i + c], actual[i + c], 0.02) << "component " << c;
    }
}

TEST_F(ProbeReplace, MatchesPlainLoop)
{
    struct Case
    {
        const char* name;
        std::vector<replaceTrnsParams> entries;
    };
    // The numbers are hue, saturation and lightness shift, tolerance, and then L, a and b of the
    // source colour. The second entry of the last case has limits of about 6.7 and 5 around a
    // nearby colour, so its box overlaps the first and tests which entry wins.
    const Case cases[] = {
        {"hue only", {{40, 0, 0, 30, 55, 30, -20}}},
        {"more saturation", {{0, 40, 0, 30, 55, 30, -20}}},
        {"less saturation", {{0, -60, 0, 30, 55, 30, -20}}},
        {"lighter", {{0, 0, 50, 30, 55, 30, -20}}},
        {"darker", {{0, 0, -50, 30, 55, 30, -20}}},
        {"everything", {{-120, 25, -30, 30, 55, 30, -20}}},
        {"two entries", {{30, 0, 0, 30, 55, 30, -20}, {0, 0, 40, 20, 50, 28, -22}}},
    };
    const std::vector<float> px = labNeighbourhood();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectLabNear(referenceReplace(px, c.entries), run(px, c.entries), px);
    }
}

TEST_F(ProbeReplace, ZeroToleranceTouchesOnlyTheSourceColour)
{
    // The second and third pixels are 0.01 away in one component, which already exceeds a limit of
    // 0. They are compared exactly because a pixel outside the box is copied without any
    // conversion.
    std::vector<float> px = {55, 30, -20, 55.01f, 30, -20, 55, 30.01f, -20};
    std::vector<float> out = run(px, {{0, 0, 40, 0, 55, 30, -20}});
    ASSERT_EQ(out.size(), px.size());
    EXPECT_GT(out[0], 55 + 0.4 * 45 - 0.5);   // weight 1: L moves 40% of the way to 100
    EXPECT_EQ(std::vector<float>(out.begin() + 3, out.end()),
              std::vector<float>(px.begin() + 3, px.end()));
}

TEST_F(ProbeReplace, HalfwayInLightnessHalvesTheLightnessWeight)
{
    // Tolerance 30: L limit 10; 5 away gives nL 0.5, so w' = 0.5.
    std::vector<float> px = {60, 30, -20};
    std::vector<float> out = run(px, {{0, 0, 100, 30, 55, 30, -20}});
    std::vector<float> ref = referenceReplace(px, {{0, 0, 100, 30, 55, 30, -20}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0], ref[0], 0.02);
    // Checks the plain loop itself against a value worked by hand, 60 + 0.5 * 40 = 80, so a
    // mistake shared by the loop and the operation would still show.
    EXPECT_NEAR(ref[0], 60 + 0.5 * 40, 0.5);
}

// A neutral pixel has a' = b' = 0: more saturation must leave it a number.
TEST_F(ProbeReplace, MoreSaturationOnNeutralPixelsGivesNumbers)
{
    // A tolerance of 300 gives limits of 100 and 75, so black, mid grey and white all fall inside
    // the box around L = 50. Saturation divides by the dominant component, which is 0 or nearly 0
    // for these colours. Black must also stay black.
    std::vector<float> px = {0, 0, 0, 50, 0, 0, 100, 0, 0};
    std::vector<float> out = run(px, {{0, 50, 0, 300, 50, 0, 0}});
    ASSERT_EQ(out.size(), px.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(std::isfinite(out[i])) << "sample " << i;
    EXPECT_NEAR(out[0], 0, 0.01);
    EXPECT_NEAR(out[1], 0, 0.01);
    EXPECT_NEAR(out[2], 0, 0.01);
}

TEST_F(ProbeReplace, RefusesWrongInput)
{
    // As in the HSL test, each case has one wrong property, and the type and depth are written
    // after the cast so that they can contradict the samples.
    struct Case
    {
        const char* name;
        VipsBandFormat format;
        int type;
        int bits;
        const char* message;
    } const cases[] = {
        {"RGB float", VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_RGB, 32,
         "qor_replacecolor: type not supported"},
        {"Lab short", VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LAB, 16,
         "qor_replacecolor: format not supported"},
        {"Lab float at 8 bits", VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, 8,
         "qor_replacecolor: depth not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> zeros(3 * 4);
        OwnedImage in(vips_image_new_from_memory_copy(zeros.data(), zeros.size() * 8, 2, 2, 3,
                                                      VIPS_FORMAT_DOUBLE));
        VipsImage* cut = nullptr;
        ASSERT_EQ(vips_cast(in, &cut, c.format, nullptr), 0);
        OwnedImage owned(cut);
        OwnedImage image(vips_image_copy_memory(cut));
        image->Type = VipsInterpretation(c.type);
        image->Bbits = c.bits;
        OwnedImage out;
        replaceTrnsParams p = {10, 0, 0, 10, 50, 0, 0};
        EXPECT_EQ(qor_replacecolor(image, out, 1, &p), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

TEST_F(ProbeReplace, OneBandImageIsNotReadPastItsEnd)
{
    // Every sample is 50 and the tolerance is 300, so the pixels match the entry in L and the
    // operation would go on to use the a and b values that a one-band image does not have.
    std::vector<float> px(7, 50.f);
    OwnedImage in(labImage(px, 7, 1, 1));
    OwnedImage out;
    replaceTrnsParams p = {10, 10, 10, 300, 50, 0, 0};
    if (qor_replacecolor(in, out, 1, &p) == 0) {
        EXPECT_EQ(samplesOf<float>(out).size(), px.size());
    }
    vips_error_clear();
}

// ---- Posterize ------------------------------------------------------------------------------

template <class T>
std::vector<T> referencePosterize(const std::vector<T>& in, double n, double max)
{
    // Rounds every sample to the nearest of n equal steps. Floating samples are taken as they are,
    // with 1.0 as full scale, and max plays no part; integer samples are first divided by max.
    std::vector<T> out;
    for (T v : in) {
        if constexpr (std::is_floating_point_v<T>) {
            out.push_back(T(std::round(v * n) / n));
        } else {
            // Results beyond the sample type (the signed extremes) saturate.
            double q = std::round(double(v) / max * n);
            // The way back truncates instead of rounding. For v = 100, n = 4 and max = 255, q is 2
            // and 127.5 becomes 127. A signed -128 with n = 1 rounds to -1 and gives -255, which
            // the clamp brings back to -128.
            double r = std::trunc(q / n * max);
            r = std::clamp(r, double(std::numeric_limits<T>::min()),
                           double(std::numeric_limits<T>::max()));
            out.push_back(T(r));
        }
    }
    return out;
}

class ProbePosterize : public LayerTest
{
protected:
    template <class T>
    std::vector<T> run(const std::vector<T>& px, VipsBandFormat format, int bits, double levels)
    {
        // All samples go into one row of a single band, so the vector index is also the pixel
        // position. The depth is passed in separately because the operation may read it from the
        // header and not from the sample format.
        OwnedImage in(vips_image_new_from_memory_copy(px.data(), px.size() * sizeof(T),
                                                      int(px.size()), 1, 1, format));
        in->Bbits = bits;
        OwnedImage out;
        EXPECT_EQ(qor_posterize(in, out, levels), 0) << takeError();
        return samplesOf<T>(out);
    }
};

TEST_F(ProbePosterize, FourLevelsOnEightBits)
{
    std::vector<uint8_t> px(256);
    for (int v = 0; v < 256; ++v)
        px[v] = uint8_t(v);
    std::vector<uint8_t> out = run(px, VIPS_FORMAT_UCHAR, 8, 4);
    ASSERT_EQ(out.size(), 256u);
    std::vector<uint8_t> levels(out);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    // n counts the steps and not the values, so 4 gives five results. The inner ones come from
    // 63.75, 127.5 and 191.25 with the fraction dropped. std::unique removes only adjacent
    // repeats, hence the sort before it.
    EXPECT_EQ(levels, (std::vector<uint8_t>{0, 63, 127, 191, 255}));
    EXPECT_EQ(out, referencePosterize(px, 4, 255));
}

TEST_F(ProbePosterize, EveryFormatMatchesPlainLoop)
{
    std::vector<int8_t> c8;
    for (int v = -128; v < 128; ++v)
        c8.push_back(int8_t(v));
    std::vector<uint16_t> u16;
    std::vector<int16_t> s16;
    // A stride of 97 samples the whole 16-bit range in 676 values; taking 32768 off each one
    // covers the signed range as well.
    for (int v = 0; v < 65536; v += 97) {
        u16.push_back(uint16_t(v));
        s16.push_back(int16_t(v - 32768));
    }
    std::vector<int32_t> i32 = {-1000, -3, 0, 1, 31, 32, 96, 200, 255, 256, 70000};
    std::vector<float> f32 = {0.f, 0.1f, 0.124f, 0.126f, 0.5f, 0.74f, 0.99f, 1.f};
    std::vector<double> f64 = {0.0, 0.1, 0.3333, 0.6, 1.0};
    // 7.5 is there because it doesn't divide the range evenly: full scale rounds up to step 8, and
    // 8 / 7.5 goes past the maximum. Integer formats then saturate, while float samples come out
    // above 1.
    for (double n : {1.0, 3.0, 4.0, 7.5, 255.0}) {
        SCOPED_TRACE("levels " + std::to_string(n));
        EXPECT_EQ(run(c8, VIPS_FORMAT_CHAR, 8, n), referencePosterize(c8, n, 255));
        EXPECT_EQ(run(u16, VIPS_FORMAT_USHORT, 16, n), referencePosterize(u16, n, 65535));
        EXPECT_EQ(run(s16, VIPS_FORMAT_SHORT, 16, n), referencePosterize(s16, n, 65535));
        // Plain int samples are scaled by 255, not by the range of the type, which is why the list
        // holds values below 0 and well above 255.
        EXPECT_EQ(run(i32, VIPS_FORMAT_INT, 32, n), referencePosterize(i32, n, 255));
        EXPECT_EQ(run(f32, VIPS_FORMAT_FLOAT, 32, n), referencePosterize(f32, n, 1));
        EXPECT_EQ(run(f64, VIPS_FORMAT_DOUBLE, 64, n), referencePosterize(f64, n, 1));
    }
}

TEST_F(ProbePosterize, ManyLevelsStayDefined)
{
    // With 1e12 levels the step number no longer fits in 32 bits. Truncation shows here too: 3
    // becomes step 11764705882, which maps back to just under 3 and gives 2.
    std::vector<uint8_t> px = {0, 3, 100, 254, 255};
    EXPECT_EQ(run(px, VIPS_FORMAT_UCHAR, 8, 1e12), referencePosterize(px, 1e12, 255));
}

TEST_F(ProbePosterize, RefusesBadInput)
{
    // The same 32 zero bytes serve three layouts: four pixels of two floats, four single complex
    // values and two double complex values.
    std::vector<float> zeros(8);
    OwnedImage real(vips_image_new_from_memory_copy(zeros.data(), 32, 2, 2, 2, VIPS_FORMAT_FLOAT));
    OwnedImage complex(vips_image_new_from_memory_copy(zeros.data(), 32, 2, 2, 1,
                                                       VIPS_FORMAT_COMPLEX));
    OwnedImage dpcomplex(vips_image_new_from_memory_copy(zeros.data(), 32, 2, 1, 1,
                                                         VIPS_FORMAT_DPCOMPLEX));
    std::vector<uint8_t> lab(16);
    OwnedImage labq(vips_image_new_from_memory_copy(lab.data(), 16, 2, 2, 4, VIPS_FORMAT_UCHAR));
    labq->Coding = VIPS_CODING_LABQ;
    labq->Type = VIPS_INTERPRETATION_LABQ;
    struct Case
    {
        const char* name;
        VipsImage* image;
        // The NaN case matters because a NaN compares false with everything, so a plain test for
        // levels < 1 would let it through.
        double levels;
        const char* message;
    } const cases[] = {
        {"complex", complex, 4, "qor_posterize: format not supported"},
        {"double complex", dpcomplex, 4, "qor_posterize: format not supported"},
        {"LabQ coded", labq, 4, "qor_posterize: not uncoded"},
        {"zero levels", real, 0, "qor_posterize: levels must be at least 1"},
        {"half a level", real, 0.5, "qor_posterize: levels must be at least 1"},
        {"negative levels", real, -3, "qor_posterize: levels must be at least 1"},
        {"levels not a number", real, std::nan(""), "qor_posterize: levels must be at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(qor_posterize(c.image, out, c.levels), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

// ---- Ink limit ------------------------------------------------------------------------------

template <class T>
std::vector<T> referenceInkLimit(const std::vector<T>& in, int bands, int limit, int locked)
{
    // Samples are stored inverted, so the ink of a channel is max - sample and 0 means full ink.
    // The limit is a percentage of one full channel: 300 on 8 bits is 765 units. 64-bit arithmetic
    // is needed because a large limit times 65535 does not fit in 32 bits.
    const int64_t max = sizeof(T) == 1 ? 255 : 65535;
    const int64_t units = int64_t(limit) * max / 100;
    std::vector<T> out = in;
    for (size_t p = 0; p < in.size(); p += bands) {
        // Adds up the ink of the pixel and notes the share of the locked channel. An index that
        // matches no band, such as -1, leaves lockedInk at 0, and every channel is then scaled.
        int64_t total = 0, lockedInk = 0;
        for (int b = 0; b < bands; ++b) {
            total += max - in[p + b];
            if (b == locked)
                lockedInk = max - in[p + b];
        }
        // A total equal to the limit is still allowed. The second test leaves pixels alone whose
        // only ink is in the locked channel, where the factor below would divide by 0.
        if (total <= units || total == lockedInk)
            continue;
        // The other channels share what the locked one leaves. When the locked ink alone is over
        // the limit the factor would be negative; it is held at 0, so the others lose all their
        // ink and the locked channel keeps its own.
        double t = std::max(0.0, double(units - lockedInk) / double(total - lockedInk));
        for (int b = 0; b < bands; ++b)
            if (b != locked)
                out[p + b] = T(max - int64_t((max - in[p + b]) * t));
    }
    return out;
}

class ProbeInkLimit : public LayerTest
{
protected:
    template <class T>
    std::vector<T> run(const std::vector<T>& px, int bands, VipsInterpretation type, int limit,
                       int locked)
    {
        // The depth is derived from the sample type, 8 or 16, because the operation also checks
        // Bbits and refuses depths it does not handle.
        OwnedImage in(imageOf(px, int(px.size() / bands), 1, bands, type));
        in->Bbits = int(8 * sizeof(T));
        OwnedImage out;
        EXPECT_EQ(qor_inklimit(in, out, limit, locked), 0) << takeError();
        return samplesOf<T>(out);
    }
};

TEST_F(ProbeInkLimit, ListedPixels)
{
    // Samples are 255 - ink.
    std::vector<uint8_t> px = {0, 0, 0, 255, 0, 0, 0, 155};
    // The first pixel has 3 * 255 = 765 units, exactly the limit, and must not change. The second
    // has 865 with 100 of them locked, so the rest is scaled by 665 / 765. Ink 255 becomes 221
    // after truncation and the stored sample is 34.
    std::vector<uint8_t> out = run(px, 4, VIPS_INTERPRETATION_CMYK, 300, 3);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
              std::vector<uint8_t>(px.begin(), px.begin() + 4));
    const double t = (765.0 - 100) / (865 - 100);
    const uint8_t scaled = uint8_t(255 - int(255 * t));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()),
              (std::vector<uint8_t>{scaled, scaled, scaled, 155}));
}

TEST_F(ProbeInkLimit, MatchesPlainLoop)
{
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> c8(4 * 500);
    for (auto& v : c8)
        v = uint8_t(rng() % 256);
    std::vector<uint16_t> m16(6 * 300);
    for (auto& v : m16)
        v = uint16_t(rng() % 65536);
    // Index 4 lies past the last CMYK band but is a real channel of the six-band image, so one
    // case covers both a missing and an existing locked channel. A limit of 0 or below has to take
    // out all ink that is not locked.
    struct Case
    {
        int limit, locked;
    } const cases[] = {{300, 3}, {300, 0}, {250, -1}, {150, 4},
                       {0, 3},   {0, -1},  {400, 2},  {-50, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + " locked " + std::to_string(c.locked));
        EXPECT_EQ(run(c8, 4, VIPS_INTERPRETATION_CMYK, c.limit, c.locked),
                  referenceInkLimit(c8, 4, c.limit, c.locked));
        EXPECT_EQ(run(m16, 6, VIPS_INTERPRETATION_MULTIBAND, c.limit, c.locked),
                  referenceInkLimit(m16, 6, c.limit, c.locked));
    }
}

TEST_F(ProbeInkLimit, InkOnlyInTheLockedChannelIsCopied)
{
    // Limit 50 (127 units), black at full ink and locked: denominator 0.
    std::vector<uint8_t> px = {255, 255, 255, 0, 255, 255, 255, 255};
    // The first pixel has 255 units, all of them in the locked channel. It is over the limit of
    // 127, yet nothing else can be reduced, so it is copied.
    EXPECT_EQ(run(px, 4, VIPS_INTERPRETATION_CMYK, 50, 3), px);
    // A grey image whose only channel is locked.
    std::vector<uint16_t> grey = {0, 1000, 65535};
    // 10% of 65535 is 6553 units, and the first two samples carry far more than that. The locked
    // channel still passes through unchanged.
    EXPECT_EQ(run(grey, 1, VIPS_INTERPRETATION_B_W, 10, 0), grey);
    // A negative limit with white pixels: no ink anywhere.
    EXPECT_EQ(run(px, 4, VIPS_INTERPRETATION_CMYK, -10, -1),
              referenceInkLimit(px, 4, -10, -1));
}

// A limit far above any total must not overflow while it is turned into sample units.
TEST_F(ProbeInkLimit, HugeLimitCopies)
{
    std::vector<uint16_t> px = {0, 0, 0, 0, 100, 200, 300, 400};
    // 40000 * 65535 is 2621400000, just above the largest signed 32-bit value. A wrapped product
    // would be negative and would strip the ink from every pixel; the next line repeats this with
    // the largest int.
    EXPECT_EQ(run(px, 4, VIPS_INTERPRETATION_CMYK, 40000, -1), px);
    EXPECT_EQ(run(px, 4, VIPS_INTERPRETATION_CMYK, 2147483647, -1), px);
}

TEST_F(ProbeInkLimit, RefusesWrongInput)
{
    std::vector<uint8_t> bytes(16);
    OwnedImage labq(vips_image_new_from_memory_copy(bytes.data(), 16, 2, 2, 4, VIPS_FORMAT_UCHAR));
    labq->Coding = VIPS_CODING_LABQ;
    labq->Type = VIPS_INTERPRETATION_LABQ;
    labq->Bbits = 8;
    OwnedImage rgb(imageOf(bytes, 2, 2, 4, VIPS_INTERPRETATION_sRGB));
    rgb->Bbits = 8;
    std::vector<int8_t> signedBytes(16);
    OwnedImage signedCmyk(imageOf(signedBytes, 2, 2, 4, VIPS_INTERPRETATION_CMYK));
    signedCmyk->Bbits = 8;
    std::vector<float> floats(16);
    OwnedImage floatCmyk(imageOf(floats, 2, 2, 4, VIPS_INTERPRETATION_CMYK));
    floatCmyk->Bbits = 32;
    struct Case
    {
        const char* name;
        VipsImage* image;
        const char* message;
    } const cases[] = {
        {"LabQ", labq, "qor_inklimit: unknown coding type"},
        {"sRGB", rgb, "qor_inklimit: input space is not supported"},
        {"signed char CMYK", signedCmyk, "unsupported input format"},
        {"float CMYK", floatCmyk, "qor_inklimit: depth not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(qor_inklimit(c.image, out, 300, 3), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

// ---- QR code --------------------------------------------------------------------------------

struct PlainQr
{
    // The width counts modules and total counts pixels along one side. A width of 0 means that the
    // library made no code, which the tests check before they compare pixels.
    int width = 0;
    std::vector<uint8_t> pixels;
    int total = 0;
};

// The code drawn as the operation should draw it, from libqrencode called directly.
PlainQr plainQr(const char* text, int frame, int size)
{
    PlainQr r;
    // Version 0 lets the library pick the smallest code that holds the text at the highest error
    // correction level, so the width depends on the text. The last argument keeps lower and upper
    // case apart. A null result leaves r empty.
    QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code)
        return r;
    const int w = code->width;
    const int total = size ? size : w + 2 * frame;
    // Whole pixels per module, rounded down. With 29 modules, size 100 and frame 2 this is 96 / 29
    // = 3, so the code covers 87 pixels and the rest becomes extra margin. At natural size it is
    // 1.
    const int s = (total - 2 * frame) / w;
    r.width = w;
    r.total = total;
    r.pixels.assign(size_t(total) * total, 255);
    // Centres the code with two separate integer halvings, which sets where an odd pixel goes: for
    // total 100 and a code of 87 pixels the offset is 50 - 43 = 7, leaving 7 on the left and 6 on
    // the right. Comparing pixels exactly depends on this rounding.
    const int off = total / 2 - (w * s) / 2;
    // The library stores one byte per module and only its lowest bit says dark; the other bits
    // describe the module's role and must be masked off. Dividing x and y by s repeats each module
    // s times both ways.
    for (int y = 0; y < w * s; ++y)
        for (int x = 0; x < w * s; ++x)
            if (code->data[(y / s) * w + x / s] & 1)
                r.pixels[size_t(y + off) * total + x + off] = 0;
    QRcode_free(code);
    return r;
}

class ProbeQr : public LayerTest
{
};

TEST_F(ProbeQr, MatchesLibqrencodeDrawnByHand)
{
    // The cases cover natural size, no frame, sizes that leave a remainder and text with bytes
    // above 127. Size 77 is odd: its 25-module code is drawn at 2 pixels a module, which leaves
    // margins of 13 and 14.
    struct Case
    {
        const char* text;
        int frame, size;
    } const cases[] = {
        {"https://example.com/job/42", 4, 0},
        {"A", 0, 0},
        {"Mixed Case 0123456789", 2, 100},
        {"odd placement", 3, 77},
        {"\xc3\xa9t\xc3\xa9 8-bit", 10, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " frame " + std::to_string(c.frame) + " size " +
                     std::to_string(c.size));
        PlainQr expected = plainQr(c.text, c.frame, c.size);
        ASSERT_GT(expected.width, 0);
        OwnedImage out;
        ASSERT_EQ(qor_qrencode(out, c.text, c.frame, c.size), 0) << takeError();
        EXPECT_EQ(out->Xsize, expected.total);
        EXPECT_EQ(out->Ysize, expected.total);
        EXPECT_EQ(out->Bands, 1);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_B_W);
        std::vector<uint8_t> px = samplesOf<uint8_t>(out);
        // Compared with EXPECT_TRUE because EXPECT_EQ on vectors would print long lists of pixel
        // values when they differ.
        EXPECT_TRUE(px == expected.pixels) << "pixels differ from the hand-drawn code";
    }
}

TEST_F(ProbeQr, FrameFourAtNaturalSizeHasOnePixelModules)
{
    // The frame is added on both sides, so 4 makes the image 8 pixels wider than the code, with
    // one pixel for each module.
    PlainQr expected = plainQr("frame", 4, 0);
    OwnedImage out;
    ASSERT_EQ(qor_qrencode(out, "frame", 4, 0), 0) << takeError();
    EXPECT_EQ(out->Xsize, expected.width + 8);
}

TEST_F(ProbeQr, RefusesWhatCannotBeDrawn)
{
    // The width is taken from the plain code because it depends on the text. One pixel less than
    // that, or w + 5 with 20 pixels of frame, leaves less than one pixel a module. The 3000
    // characters exceed the 1273 bytes that the largest code holds at this error correction level.
    const int w = plainQr("too small", 0, 0).width;
    const std::string tooLong(3000, 'x');
    struct Case
    {
        const char* name;
        const char* text;
        int frame, size;
    } const cases[] = {
        {"size below the code's width", "too small", 0, w - 1},
        {"frame leaves no room for a module", "too small", 10, w + 5},
        {"negative frame at natural size", "too small", -3, 0},
        {"text beyond the largest code", tooLong.c_str(), 4, 0},
        {"empty text", "", 4, 0},
        {"no text", nullptr, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(qor_qrencode(out, c.text, c.frame, c.size), -1);
        EXPECT_NE(takeError(), "");
    }
}

// A negative frame with a size would grow the code past size x size: it is refused.
TEST_F(ProbeQr, NegativeFrameKeepsTheAskedSize)
{
    // With frame -20 the space for the code would be 60 + 40 = 100 pixels in an image of 60. The
    // message is compared whole, including the newline that libvips puts after each error.
    OwnedImage out;
    EXPECT_EQ(qor_qrencode(out, "negative", -20, 60), -1);
    EXPECT_EQ(takeError(), "qor_qrencode: frame must not be negative\n");
}

// ---- Quantizer ------------------------------------------------------------------------------

// The octree of the quantizer, as plain code over pixels in raster order.
class PlainOctree
{
public:
    // Eight levels use up the eight bits of a channel, so a greater depth is cut to 8. The tree
    // holds at least 16 leaves even when fewer colours are wanted; plainPalette does the rest by
    // merging leaves.
    PlainOctree(int bits, int wanted) : _depth(std::min(bits, 8)), _max(std::max(wanted, 16)) {}
    ~PlainOctree() { release(_root); }

    // Walks down from the root by one bit of each channel per level until it meets a leaf,
    // creating nodes on the way, and adds the pixel to the sums there. The leaf may lie above
    // _depth if reduce folded that branch earlier. Holding a pointer to the slot lets a new node
    // be hooked in where it was missing.
    void add(int r, int g, int b)
    {
        Node** slot = &_root;
        for (int level = 0;; ++level) {
            if (!*slot)
                *slot = create(level);
            Node* node = *slot;
            if (node->leaf) {
                node->count++;
                node->r += r;
                node->g += g;
                node->b += b;
                node->a += 255;
                break;
            }
            const int mask = 0x80 >> level;
            // Builds the child number from one bit each of red, green and blue. For (200, 100, 50)
            // the top bits are 1, 0, 0, giving child 4, and the next bits are 1, 1, 0, giving
            // child 6.
            const int idx = ((r & mask) ? 4 : 0) | ((g & mask) ? 2 : 0) | ((b & mask) ? 1 : 0);
            slot = &node->child[idx];
        }
        // A loop rather than a single call, because folding a node that has only one child leaves
        // the number of leaves as it was.
        while (_leaves > _max)
            reduce();
    }

    // Holds sums and not averages, so that leaves can still be merged with the right weight for
    // their pixel counts.
    struct Colour
    {
        uint64_t count, r, g, b;
    };

    std::vector<Colour> leaves() const
    {
        std::vector<Colour> out;
        collect(_root, out);
        return out;
    }

private:
    // A node with leaf set holds the sums of its pixels and has no children. The next pointer
    // links inner nodes of the same level for reduce; it does not own the node it points to.
    struct Node
    {
        bool leaf = false;
        uint64_t count = 0, r = 0, g = 0, b = 0, a = 0;
        Node* child[8] = {};
        Node* next = nullptr;
    };

    // Inner nodes go to the front of the list for their level, so reduce takes the newest one
    // first. This makes the result depend on the order in which the pixels arrive.
    Node* create(int level)
    {
        Node* n = new Node;
        if (level == _depth) {
            n->leaf = true;
            ++_leaves;
        } else {
            n->next = _reducible[level];
            _reducible[level] = n;
        }
        return n;
    }

    // Folds one node of the deepest level that still has inner nodes. Since no inner node is left
    // below it, its children are all leaves and can be deleted without going further down. The
    // sums move up, so no pixel is lost.
    void reduce()
    {
        int level = _depth - 1;
        while (level > 0 && !_reducible[level])
            --level;
        Node* n = _reducible[level];
        _reducible[level] = n->next;
        int children = 0;
        for (Node*& c : n->child)
            if (c) {
                n->count += c->count;
                n->r += c->r;
                n->g += c->g;
                n->b += c->b;
                n->a += c->a;
                delete c;
                c = nullptr;
                ++children;
            }
        n->leaf = true;
        // The node itself becomes a leaf, so folding five children lowers the count by four.
        _leaves -= children - 1;
    }

    // Visits children from 0 to 7, which fixes the order of the leaves. plainPalette relies on
    // this, as it merges leaves that are next to each other in the list.
    static void collect(const Node* n, std::vector<Colour>& out)
    {
        if (!n)
            return;
        if (n->leaf) {
            out.push_back({n->count, n->r, n->g, n->b});
            return;
        }
        for (const Node* c : n->child)
            collect(c, out);
    }

    // Frees the tree through the child pointers only. The lists in _reducible point to the same
    // nodes, so following them as well would delete nodes twice.
    static void release(Node* n)
    {
        if (!n)
            return;
        for (Node* c : n->child)
            release(c);
        delete n;
    }

    int _depth, _max;
    int _leaves = 0;
    Node* _root = nullptr;
    // One list head for each level. Inner nodes exist on levels 0 to _depth - 1; a node made at
    // _depth is a leaf and is not listed.
    Node* _reducible[9] = {};
};

// R, G, B per found colour.
std::vector<uint8_t> plainPalette(const std::vector<uint8_t>& rgb, int bands, int wanted, int bits)
{
    // Only the first three bands of a pixel are used; a fourth is stepped over. The pixels must go
    // in raster order, because the order shapes the tree.
    PlainOctree tree(bits, wanted);
    for (size_t i = 0; i < rgb.size(); i += bands)
        tree.add(rgb[i], rgb[i + 1], rgb[i + 2]);
    std::vector<PlainOctree::Colour> leaves = tree.leaves();
    std::vector<PlainOctree::Colour> entries;
    const int H = int(leaves.size());
    // From 16 up the tree has already been held to the wanted number of leaves. Below that it may
    // keep up to 16, which are merged here unless there are no more than wanted.
    if (wanted >= 16 || wanted >= H) {
        entries = leaves;
    } else {
        for (int i = 0; i < wanted; ++i) {
            PlainOctree::Colour sum = {0, 0, 0, 0};
            // Splits the leaves into runs of nearly equal length. For 14 leaves and 4 colours the
            // borders are 0, 3, 7, 10 and 14. As wanted is less than H, every run holds at least
            // one leaf, and the count used as divisor below is not 0.
            for (int j = i * H / wanted; j < (i + 1) * H / wanted; ++j) {
                sum.count += leaves[j].count;
                sum.r += leaves[j].r;
                sum.g += leaves[j].g;
                sum.b += leaves[j].b;
            }
            entries.push_back(sum);
        }
    }
    entries.resize(std::min<size_t>(entries.size(), size_t(std::max(wanted, 0))));
    std::vector<uint8_t> out;
    for (const auto& e : entries)
        out.insert(out.end(), {uint8_t(e.r / e.count), uint8_t(e.g / e.count),
                               uint8_t(e.b / e.count)});
    return out;
}

class ProbeQuantizer : public LayerTest
{
protected:
    // The palette's R, G, B per colour (the operation writes them at a stride of bands).
    std::vector<uint8_t> run(VipsImage* image, int wanted, int bits, int* found)
    {
        *found = wanted;
        // The first call has no palette and only reports how many colours there are and how many
        // bytes they take. The count is both input and output, so it is set back to the wanted
        // number before the second call, which fills the buffer.
        int size = 0;
        EXPECT_EQ(qor_quantizer(image, found, bits, nullptr, &size), 0) << takeError();
        EXPECT_EQ(size, *found * image->Bands);
        // The 64 extra bytes are filled with a marker and checked after the second call, so
        // writing past the reported size is caught.
        std::vector<uint8_t> palette(std::max(size, 0) + 64, 0xEE);
        *found = wanted;
        EXPECT_EQ(qor_quantizer(image, found, bits, palette.data(), &size), 0) << takeError();
        for (size_t i = size_t(std::max(size, 0)); i < palette.size(); ++i)
            EXPECT_EQ(palette[i], 0xEE) << "written past the palette at " << i;
        std::vector<uint8_t> rgb;
        for (int i = 0; i < *found; ++i)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(palette[size_t(i) * image->Bands + c]);
        return rgb;
    }
};

std::vector<uint8_t> randomRgb(int pixels, int bands, unsigned seed, int spread = 256)
{
    // Takes the raw generator output with a remainder. The standard fixes what mt19937 returns but
    // not how the distribution classes use it, so these pixels are the same with every standard
    // library.
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(pixels) * bands);
    for (auto& v : px)
        v = uint8_t(rng() % spread);
    return px;
}

TEST_F(ProbeQuantizer, FiveColoursGiveFive)
{
    // Each colour appears eight times. The five distinct colours are well below the 32 leaves
    // allowed, so nothing is folded and the count must drop from 32 to 5.
    const uint8_t colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 10, 10},
                                   {250, 250, 250}};
    std::vector<uint8_t> px;
    for (int i = 0; i < 40; ++i)
        px.insert(px.end(), colours[i % 5], colours[i % 5] + 3);
    OwnedImage in(imageOf(px, 8, 5, 3, VIPS_INTERPRETATION_sRGB));
    int found = 0;
    std::vector<uint8_t> palette = run(in, 32, 8, &found);
    EXPECT_EQ(found, 5);
    EXPECT_EQ(palette, plainPalette(px, 3, 32, 8));
}

TEST_F(ProbeQuantizer, MatchesPlainOctree)
{
    // The cases mix both routes to a palette: 16 or more wanted, where only the tree folds, and
    // fewer, where leaves are merged as well. A depth of 0 makes the root itself the one leaf, so
    // 32 wanted colours give a single average. The four-band case checks the palette stride.
    struct Case
    {
        int width, height, bands, wanted, bits, spread;
    } const cases[] = {
        {16, 16, 3, 32, 8, 256}, {16, 16, 3, 20, 8, 256}, {16, 16, 3, 16, 5, 256},
        {16, 16, 3, 4, 8, 256},  {16, 16, 3, 7, 3, 256},  {12, 9, 4, 10, 8, 64},
        {32, 32, 3, 1, 8, 256},  {8, 8, 3, 32, 0, 256},   {30, 20, 3, 12, 6, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("wanted " + std::to_string(c.wanted) + " bits " + std::to_string(c.bits) +
                     " bands " + std::to_string(c.bands));
        std::vector<uint8_t> px = randomRgb(c.width * c.height, c.bands, 11 + c.wanted);
        for (auto& v : px)
            v = uint8_t(v % c.spread);
        OwnedImage in(imageOf(px, c.width, c.height, c.bands, VIPS_INTERPRETATION_sRGB));
        int found = 0;
        std::vector<uint8_t> palette = run(in, c.wanted, c.bits, &found);
        std::vector<uint8_t> expected = plainPalette(px, c.bands, c.wanted, c.bits);
        EXPECT_EQ(found, int(expected.size() / 3));
        EXPECT_EQ(palette, expected);
    }
}

// Sixteen single-colour leaves merged into four by neighbours in tree order.
TEST_F(ProbeQuantizer, FewWantedMergeNeighbouringLeaves)
{
    // The pixel counts run from 1 to 16, 136 in all, so a merge that averaged the colours without
    // weighting them by their pixels would give a different palette.
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; ++i)
        for (int n = 0; n <= i; ++n)   // leaf i holds i + 1 pixels
            px.insert(px.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    const int pixels = int(px.size() / 3);
    OwnedImage in(imageOf(px, pixels, 1, 3, VIPS_INTERPRETATION_sRGB));
    int found = 0;
    std::vector<uint8_t> palette = run(in, 4, 8, &found);
    EXPECT_EQ(found, 4);
    EXPECT_EQ(palette, plainPalette(px, 3, 4, 8));
}

TEST_F(ProbeQuantizer, SixteenBitPaletteIsWidenedBytes)
{
    std::vector<uint16_t> px;
    const uint16_t colours[3][3] = {{0xFF00, 0x1234, 0x00FF}, {0x8080, 0x8000, 0x7FFF},
                                    {0x0101, 0xFEFE, 0x4242}};
    for (int i = 0; i < 30; ++i)
        px.insert(px.end(), colours[i % 3], colours[i % 3] + 3);
    OwnedImage in(imageOf(px, 10, 3, 3, VIPS_INTERPRETATION_RGB16));
    in->Bbits = 16;
    int found = 32, size = 0;
    ASSERT_EQ(qor_quantizer(in, &found, 8, nullptr, &size), 0) << takeError();
    EXPECT_EQ(found, 3);
    // The size is in bytes: 3 colours, 3 bands and 2 bytes a sample make 18.
    EXPECT_EQ(size, 3 * 3 * 2);
    std::vector<uint16_t> palette(size / 2 + 8, 0xEEEE);
    found = 32;
    ASSERT_EQ(qor_quantizer(in, &found, 8, reinterpret_cast<unsigned char*>(palette.data()),
                            &size), 0) << takeError();
    std::vector<uint8_t> msb;
    // The tree works on the high byte of each sample. 0x1234 counts as 0x12 and comes back as 0x12
    // * 257 = 0x1212, so the low byte of the input does not survive.
    for (uint16_t v : px)
        msb.push_back(uint8_t(v >> 8));
    std::vector<uint8_t> expected = plainPalette(msb, 3, 32, 8);
    ASSERT_EQ(expected.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(palette[i], expected[i] * 257) << i;
    EXPECT_EQ(palette[9], 0xEEEE);
}

// Pure colours in Lab come back near where they were.
TEST_F(ProbeQuantizer, LabPaletteIsInLab8)
{
    // White, black and a strong red. Only white and black are looked for afterwards, within a few
    // steps, as the values pass through RGB and back.
    const float colours[3][3] = {{100, 0, 0}, {0, 0, 0}, {53.2f, 80.1f, 67.2f}};
    std::vector<float> px;
    for (int i = 0; i < 24; ++i)
        px.insert(px.end(), colours[i % 3], colours[i % 3] + 3);
    OwnedImage in(labImage(px, 6, 4));
    int found = 32, size = 0;
    ASSERT_EQ(qor_quantizer(in, &found, 8, nullptr, &size), 0) << takeError();
    ASSERT_EQ(found, 3);
    std::vector<uint8_t> palette(size, 0);
    found = 32;
    ASSERT_EQ(qor_quantizer(in, &found, 8, palette.data(), &size), 0) << takeError();
    // Lab8: L x 255 / 100, a + 128, b + 128; white must be there.
    bool white = false, black = false;
    for (int i = 0; i < found; ++i) {
        const uint8_t* e = &palette[size_t(i) * 3];
        white |= e[0] >= 250 && std::abs(e[1] - 128) <= 3 && std::abs(e[2] - 128) <= 3;
        black |= e[0] <= 5 && std::abs(e[1] - 128) <= 3 && std::abs(e[2] - 128) <= 3;
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
}

// The tree depends on the order pixels arrive in; threads must not change it.
TEST_F(ProbeQuantizer, PaletteDoesNotDependOnThreads)
{
    std::vector<uint8_t> px = randomRgb(512 * 512, 3, 99);
    OwnedImage in(imageOf(px, 512, 512, 3, VIPS_INTERPRETATION_sRGB));
    const int saved = vips_concurrency_get();
    std::vector<std::vector<uint8_t>> palettes;
    // Eight threads are used twice because two runs with the same setting can still be scheduled
    // differently. The thread count is global to libvips, so the earlier value is put back after
    // the loop.
    for (int threads : {1, 8, 8, 3}) {
        vips_concurrency_set(threads);
        VipsImage* cached = nullptr;
        // A fresh pipeline each time so that no cached pixels are reused.
        ASSERT_EQ(vips_copy(in, &cached, nullptr), 0);
        OwnedImage owned(cached);
        int found = 0;
        palettes.push_back(run(owned, 12, 8, &found));
    }
    vips_concurrency_set(saved);
    for (size_t i = 1; i < palettes.size(); ++i)
        EXPECT_EQ(palettes[i], palettes[0]) << "run " << i;
    EXPECT_EQ(palettes[0], plainPalette(px, 3, 12, 8));
}

TEST_F(ProbeQuantizer, RefusesWhatItCannotDo)
{
    std::vector<uint8_t> px = randomRgb(16, 4, 3);
    OwnedImage cmyk(imageOf(px, 4, 4, 4, VIPS_INTERPRETATION_CMYK));
    OwnedImage multi(imageOf(px, 4, 4, 4, VIPS_INTERPRETATION_MULTIBAND));
    OwnedImage rgb(imageOf(px, 4, 4, 4, VIPS_INTERPRETATION_sRGB));
    struct Case
    {
        const char* name;
        VipsImage* image;
        int wanted;
        const char* message;
    } const cases[] = {
        {"CMYK", cmyk, 8, "qor_quantizer: CMYK & MULTICHANNEL are not supported"},
        {"multiband", multi, 8, "qor_quantizer: CMYK & MULTICHANNEL are not supported"},
        {"33 colours", rgb, 33, "qor_quantizer: Maximum color detection 32 colors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is passed by pointer and may be changed by the call, so every case works on
        // its own copy.
        int wanted = c.wanted, size = 0;
        EXPECT_EQ(qor_quantizer(c.image, &wanted, 8, nullptr, &size), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

// Odd requests must not crash nor report a negative palette size.
TEST_F(ProbeQuantizer, OddRequestsStaySound)
{
    std::vector<uint8_t> px = randomRgb(64, 3, 5);
    OwnedImage in(imageOf(px, 8, 8, 3, VIPS_INTERPRETATION_sRGB));
    struct Case
    {
        const char* name;
        int wanted, bits;
    } const cases[] = {{"no colours", 0, 8}, {"negative colours", -4, 8},
                       {"negative depth", 8, -1}, {"depth above 8", 8, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size starts at -7, so a call that succeeds without setting it fails the checks
        // below. A request may be refused or answered; if it is answered, size and count must
        // agree.
        int found = c.wanted, size = -7;
        int rc = qor_quantizer(in, &found, c.bits, nullptr, &size);
        if (rc == 0) {
            EXPECT_GE(found, 0);
            EXPECT_GE(size, 0);
            EXPECT_EQ(size, found * 3);
        } else {
            EXPECT_NE(takeError(), "");
        }
        vips_error_clear();
    }
}



// Images of many rows, cut out of a larger one, so that regions start away from the origin.
class ProbeWideImages : public LayerTest
{
protected:
    template <class T>
    VipsImage* window(const std::vector<T>& px, int width, int height, int bands,
                      VipsInterpretation type, int bits, OwnedImage& keep)
    {
        // The holder is destroyed and built again in the same storage, so that it owns the whole
        // image and its destructor still runs exactly once. The callers declare it before the cut
        // image, which means it is released after it.
        VipsImage* whole = imageOf(px, width, height, bands, type);
        whole->Bbits = bits;
        keep.~OwnedImage();
        new (&keep) OwnedImage(whole);
        VipsImage* cut = nullptr;
        // Leaves out 7 columns on the left, 13 on the right, 5 rows at the top and 6 at the
        // bottom. cutOut repeats these numbers, and the two must be changed together.
        EXPECT_EQ(vips_extract_area(whole, &cut, 7, 5, width - 20, height - 11, nullptr), 0);
        cut->Type = type;
        cut->Bbits = bits;
        return cut;
    }

    template <class T>
    static std::vector<T> cutOut(const std::vector<T>& px, int width, int height, int bands)
    {
        // Takes the same area from the plain vector: rows 5 to height - 7 and columns 7 to width -
        // 14, which is width - 20 by height - 11 pixels.
        std::vector<T> out;
        for (int y = 5; y < height - 6; ++y)
            out.insert(out.end(), px.begin() + (size_t(y) * width + 7) * bands,
                       px.begin() + (size_t(y) * width + width - 13) * bands);
        return out;
    }
};

TEST_F(ProbeWideImages, EveryOperationCoversEveryRegion)
{
    // The cut measures 281 x 192 pixels. An operation that counted from the image origin and not
    // from the region's own position would read or write shifted pixels, and the comparison would
    // show it.
    const int W = 301, H = 203;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);

    // Hues kept off the half degrees, where float and double rounding pick different entries.
    std::vector<float> hsl(size_t(W) * H * 3);
    for (size_t i = 0; i < hsl.size(); ++i) {
        hsl[i] = u(rng);
        double deg = hsl[i] * 360.0;
        if (i % 3 == 0 && std::fabs(deg - std::floor(deg) - 0.5) < 0.01)
            hsl[i] = float((deg + 0.1) / 360);
    }
    {
        OwnedImage keep;
        OwnedImage in(window(hsl, W, H, 3, VipsInterpretation(QOR_INTERPRETATION_HSL), 32, keep));
        OwnedImage out;
        std::vector<hslTrnsParams> p = {{50, 20, -30, 100, 120, 200, 230}};
        ASSERT_EQ(qor_hsl(in, out, 1, p.data()), 0) << takeError();
        std::vector<float> part = cutOut(hsl, W, H, 3);
        expectHslNear(referenceHsl(part, p), samplesOf<float>(out), part);
    }

    std::vector<float> lab(size_t(W) * H * 3);
    for (size_t i = 0; i < lab.size(); i += 3) {
        // The ranges are 40..60, 10..30 and -10..10, and the entry below is centred on 50, 20, 0
        // with limits of 13.3 and 10. The random pixels therefore fall inside the box and go
        // through the whole calculation.
        lab[i] = 40 + 20 * u(rng);
        lab[i + 1] = 10 + 20 * u(rng);
        lab[i + 2] = -10 + 20 * u(rng);
    }
    {
        OwnedImage keep;
        OwnedImage in(window(lab, W, H, 3, VIPS_INTERPRETATION_LAB, 32, keep));
        OwnedImage out;
        std::vector<replaceTrnsParams> e = {{60, 30, 20, 40, 50, 20, 0}};
        ASSERT_EQ(qor_replacecolor(in, out, 1, e.data()), 0) << takeError();
        std::vector<float> part = cutOut(lab, W, H, 3);
        expectLabNear(referenceReplace(part, e), samplesOf<float>(out), part);
    }

    std::vector<uint16_t> u16(size_t(W) * H * 3);
    for (auto& v : u16)
        v = uint16_t(rng());
    {
        OwnedImage keep;
        OwnedImage in(window(u16, W, H, 3, VIPS_INTERPRETATION_RGB16, 16, keep));
        OwnedImage out;
        ASSERT_EQ(qor_posterize(in, out, 5), 0) << takeError();
        EXPECT_EQ(samplesOf<uint16_t>(out), referencePosterize(cutOut(u16, W, H, 3), 5, 65535));
    }

    std::vector<uint8_t> cmyk(size_t(W) * H * 4);
    for (auto& v : cmyk)
        v = uint8_t(rng());
    {
        OwnedImage keep;
        OwnedImage in(window(cmyk, W, H, 4, VIPS_INTERPRETATION_CMYK, 8, keep));
        OwnedImage out;
        ASSERT_EQ(qor_inklimit(in, out, 220, 3), 0) << takeError();
        EXPECT_EQ(samplesOf<uint8_t>(out), referenceInkLimit(cutOut(cmyk, W, H, 4), 4, 220, 3));
    }
}

// Hues kept off the half degrees, where float and double rounding pick different table entries.
void offHalfDegrees(std::vector<float>& hsl)
{
    for (size_t i = 0; i < hsl.size(); i += 3) {
        double deg = hsl[i] * 360.0;
        // A hue of 100.495 degrees is moved to 100.595, which rounds to 101 in float and double
        // alike.
        if (std::fabs(deg - std::floor(deg) - 0.5) < 0.01)
            hsl[i] = float((deg + 0.1) / 360);
    }
}

TEST_F(ProbeHsl, RandomRangesMatchPlainLoop)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(0, 1);
    // Angles from -180 to 540, some whole, some fractional, some not set.
    auto angle = [&]() {
        // One draw picks the kind of angle: below 0.15 it is not set, up to 0.5 it is whole and
        // above that it has a fraction.
        double r = u(rng);
        return r < 0.15 ? -1.0 : std::floor(u(rng) * 720 - 180) + (r < 0.5 ? 0.0 : u(rng));
    };
    std::vector<float> px;
    for (int i = 0; i < 2000; ++i)
        px.insert(px.end(), {float(u(rng)), float(u(rng)), float(u(rng))});
    offHalfDegrees(px);
    for (int n = 0; n < 300; ++n) {
        std::vector<hslTrnsParams> ps;
        const int count = 1 + int(u(rng) * 3);
        for (int j = 0; j < count; ++j)
            ps.push_back({u(rng) * 720 - 360, u(rng) * 200 - 100, u(rng) * 200 - 100, angle(),
                          angle(), angle(), angle()});
        std::vector<float> ref = referenceHsl(px, ps), out = run(px, ps);
        ASSERT_EQ(out.size(), ref.size());
        // Compared by hand and not with expectHslNear, so that a bad set reports its first wrong
        // pixel together with the range and then stops, instead of up to 2000 failures.
        for (size_t i = 0; i < px.size(); i += 3)
            if (hueDistance(ref[i], out[i]) > 2e-4 || std::fabs(ref[i + 1] - out[i + 1]) > 2e-4 ||
                std::fabs(ref[i + 2] - out[i + 2]) > 2e-4) {
                const hslTrnsParams& p = ps[0];
                ADD_FAILURE() << "set " << n << " pixel " << i / 3 << " first range " << p.hueShift
                              << " " << p.saturationShift << " " << p.lightnessShift << " "
                              << p.fadeInStart << " " << p.rangeStart << " " << p.rangeEnd << " "
                              << p.fadeOutEnd << ": expected " << ref[i] << " " << ref[i + 1]
                              << " " << ref[i + 2] << ", got " << out[i] << " " << out[i + 1]
                              << " " << out[i + 2];
                break;
            }
    }
}

TEST_F(ProbeReplace, RandomEntriesMatchPlainLoop)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(0, 1);
    for (int n = 0; n < 300; ++n) {
        std::vector<replaceTrnsParams> es;
        const int count = 1 + int(u(rng) * 2);
        for (int j = 0; j < count; ++j)
            es.push_back({u(rng) * 720 - 360, u(rng) * 200 - 100, u(rng) * 200 - 100,
                          u(rng) < 0.1 ? 0 : u(rng) * 80, u(rng) * 100, u(rng) * 160 - 80,
                          u(rng) * 160 - 80});
        std::vector<float> px;
        for (int i = 0; i < 300; ++i) {
            // The offsets reach 0.4 of the tolerance in L and 0.3 in a and b, against limits of a
            // third and a quarter, so pixels land on both sides of the border. With a tolerance of
            // 0 they sit exactly on the source colour. The index alternates between the entries.
            const replaceTrnsParams& e = es[i % count];
            px.insert(px.end(),
                      {float(std::clamp(e.L + (u(rng) - 0.5) * e.tolerance * 0.8, 0.0, 100.0)),
                       float(e.a + (u(rng) - 0.5) * e.tolerance * 0.6),
                       float(e.b + (u(rng) - 0.5) * e.tolerance * 0.6)});
        }
        std::vector<float> ref = referenceReplace(px, es), out = run(px, es);
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < px.size(); i += 3) {
            bool near = true;
            // The bound is 0.02 for values up to 50 and grows in proportion above that, to 0.04 at
            // 100. A NaN makes the comparison false and so counts as a miss.
            for (int c = 0; c < 3; ++c)
                near = near && std::fabs(ref[i + c] - out[i + c]) <
                                   0.02 * std::max(1.0, std::fabs(double(ref[i + c])) / 50);
            if (!near) {
                ADD_FAILURE() << "set " << n << " input " << px[i] << " " << px[i + 1] << " "
                              << px[i + 2] << ": expected " << ref[i] << " " << ref[i + 1] << " "
                              << ref[i + 2] << ", got " << out[i] << " " << out[i + 1] << " "
                              << out[i + 2];
                break;
            }
        }
    }
}

// A failing operation throws its own message. The wrappers leave libvips' error buffer as it is
// (callers clear it), so each case starts from an empty buffer.
class ProbeWrappers : public LayerTest
{
};

TEST_F(ProbeWrappers, ThrowTheirOwnMessage)
{
    // One float pixel marked sRGB is enough to make all the image operations fail. The ink limit
    // answers with its depth message although the colour space is wrong too, so that check comes
    // first. For the QR code, 3 pixels can't hold even the smallest code of 21 modules.
    std::vector<float> px = {50, 20, -10};
    QorVImage rgb(px.data(), 1, 1, 3, vips::VImage::FMTFLOAT);
    rgb.image()->Type = VIPS_INTERPRETATION_sRGB;
    rgb.image()->Bbits = 32;
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } const cases[] = {
        {"qorHSL", [&] { rgb.qorHSL({}); }, "qor_hsl: type not supported"},
        {"qorReplaceColor", [&] { rgb.qorReplaceColor({}); },
         "qor_replacecolor: type not supported"},
        {"qorPosterize", [&] { rgb.qorPosterize(0); }, "qor_posterize: levels must be at least 1"},
        {"qorInkLimit", [&] { rgb.qorInkLimit(300, 0); }, "qor_inklimit: depth not supported"},
        {"qorQR", [&] { QorVImage::qorQR(const_cast<char*>("x"), 0, 3); }, "qor_qrencode: "},
        {"qorQuantizer",
         [&] {
             int wanted = 33, size = 0;
             rgb.qorQuantizer(&wanted, 8, nullptr, &size);
         },
         "qor_quantizer: Maximum color detection 32 colors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vips_error_clear();
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const vips::VError& e) {
            // The message has to stand at the very start of the text, not just somewhere in it.
            // Text left over from an earlier case would come first and fail this, so the buffer is
            // cleared before each call.
            EXPECT_EQ(std::string(e.what()).find(c.message), 0u) << e.what();
        }
        vips_error_clear();
    }
}

// A Lab image of one or two bands has fewer samples than the Lab conversion reads.
TEST_F(ProbeQuantizer, LabWithTooFewBandsIsRefused)
{
    // The twelve samples are used as twelve one-band pixels and then as six two-band pixels.
    std::vector<float> px = {50, 20, -10, 100, 0, 0, 50, 20, -10, 0, 0, 0};
    for (int bands : {1, 2}) {
        SCOPED_TRACE(bands);
        OwnedImage in(labImage(px, int(px.size()) / bands, 1, bands));
        int wanted = 8, size = 0;
        EXPECT_EQ(qor_quantizer(in, &wanted, 8, nullptr, &size), -1);
        // The text is kept in a variable because two messages are looked for in it: the one from
        // the colour conversion that failed and the one the quantizer adds on top.
        const std::string text = takeError();
        EXPECT_NE(text.find("qor_profilecmm: too few bands for the input format"),
                  std::string::npos);
        EXPECT_NE(text.find("qor_quantizer: Error converting to RGB"), std::string::npos);
    }
}
} // namespace
