// qorCMMFormulaTest.cpp (qorCMM tests)
// The plain formulas: round trips through direct transforms, the float helpers, Bradford.

#include "qorCMM.h"

#include "qorCMMTestSupport.h"

#include <cmath>

using namespace qorCMMTest;

namespace {

// Converts one float colour there and back through a direct transform.
std::vector<float> roundTrip(qorCMMTransform t, std::vector<float> in, int from, int via)
{
    // Both buffers hold eight floats, so an input may have no more than eight. The first call goes
    // from the caller's format to the other, the second takes that result back, and the return has
    // as many floats as the input so that callers can compare slot by slot.
    float middle[8], out[8];
    EXPECT_EQ(qorCMM_ConvertColors(t, in.data(), from, middle, via, 1, nullptr), 0);
    EXPECT_EQ(qorCMM_ConvertColors(t, middle, via, out, from, 1, nullptr), 0);
    return std::vector<float>(out, out + in.size());
}

} // namespace

// One direct transform serves both grids, since the formats are given with each conversion and not
// when the transform is made.
TEST(qorCMMFormula, DirectRoundTripsOnAGrid)
{
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    struct Case { const char* name; int from; int via; };
    const Case rgbCases[] = { {"RGB-HSB", qorCMM_RGB32, qorCMM_HSB32},
                              {"RGB-HSL", qorCMM_RGB32, qorCMM_HSL32} };
    for (const Case& c : rgbCases) {
        SCOPED_TRACE(c.name);
        // The steps 0.125 and 0.25 are exact in binary, so r and b land on 1. The grid also holds
        // black, where hue and saturation say nothing and the colour must still come back.
        for (float r = 0; r <= 1.0f; r += 0.125f)
            for (float g = 0; g <= 1.0f; g += 0.2f)
                for (float b = 0; b <= 1.0f; b += 0.25f) {
                    // The fourth float only fills up the RGB pixel; the checks compare the first
                    // three.
                    const std::vector<float> out = roundTrip(direct, {r, g, b, 0}, c.from, c.via);
                    EXPECT_NEAR(out[0], r, 1e-6) << r << "," << g << "," << b;
                    EXPECT_NEAR(out[1], g, 1e-6) << r << "," << g << "," << b;
                    EXPECT_NEAR(out[2], b, 1e-6) << r << "," << g << "," << b;
                }
    }
    // Lab-LCH: floats carry about seven digits, so 1e-6 relative to the larger of 1 and |v|.
    for (float L = 0; L <= 100; L += 20)
        for (float a = -100; a <= 100; a += 25)
            for (float b = -100; b <= 100; b += 40) {
                // b runs -100, -60, -20, 20, 60, 100 and never meets 0, so a and b are never both
                // 0 and the hue angle is defined at every point.
                const std::vector<float> out = roundTrip(direct, {L, a, b}, qorCMM_Lab32, qorCMM_LCH32);
                const float in[3] = {L, a, b};
                // The factor 8 leaves room for the rounding of two conversions: the bound is 8e-6
                // for an input of 0 and 8e-4 for one of 100.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(out[i], in[i], 1e-6 * std::max(1.0f, std::fabs(in[i])) * 8)
                        << L << "," << a << "," << b;
            }
}

TEST(qorCMMFormula, KnownValues)
{
    // Hue is a fraction of a full turn, so green is 1/3 and magenta 5/6; greys take hue 0 and
    // saturation 0. For 0.75, 0.25, 0.25 the lightness is (0.75 + 0.25) / 2 = 0.5 and the
    // saturation (0.75 - 0.25) / 1 = 0.5.
    struct Case { double rgb[3]; double hsl[3]; };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0.5}},        {{0, 1, 0}, {1.0 / 3, 1, 0.5}},
        {{0, 0, 1}, {2.0 / 3, 1, 0.5}},  {{1, 1, 1}, {0, 0, 1}},
        {{0, 0, 0}, {0, 0, 0}},          {{0.5, 0.5, 0.5}, {0, 0, 0.5}},
        {{1, 0, 1}, {5.0 / 6, 1, 0.5}},  {{0.75, 0.25, 0.25}, {0, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2]);
        double hsl[3], rgb[3];
        qorCMM_ConvertRgb2Hsl(hsl, c.rgb);
        // The way back starts from the HSL just computed and not from the table, so the second
        // check below is a round trip.
        qorCMM_ConvertHsl2Rgb(rgb, hsl);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(hsl[i], c.hsl[i], 1e-12);
            EXPECT_NEAR(rgb[i], c.rgb[i], 1e-12);
        }
    }

    // White is D50; D50 is Lab 100, 0, 0; black is 0.
    const double white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
    double xyz[3], lab[3], rgb[3];
    qorCMM_ConvertRgb2XYZ(xyz, white);
    EXPECT_NEAR(xyz[0], 0.9642, 1e-4);
    EXPECT_NEAR(xyz[1], 1.0, 1e-6);
    EXPECT_NEAR(xyz[2], 0.8249, 1e-4);
    // Takes the XYZ computed from RGB white, so an error in either step would show as a tint or as
    // a lightness other than 100.
    qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
    EXPECT_NEAR(lab[0], 100, 1e-6);
    EXPECT_NEAR(lab[1], 0, 1e-4);
    EXPECT_NEAR(lab[2], 0, 1e-4);
    qorCMM_ConvertRgb2XYZ(xyz, black);
    EXPECT_NEAR(xyz[1], 0, 1e-12);

    // Lab-XYZ and RGB-XYZ come back on a grid; XYZ to RGB clips.
    for (double L = 0; L <= 100; L += 10)
        for (double a = -80; a <= 80; a += 40)
            for (double b = -80; b <= 80; b += 40) {
                // At L 0 and a -80 the CIE formulas give Y 0 and a negative X. The pair returns
                // this input only if XYZ is not cut at 0 on the way.
                const double in[3] = {L, a, b};
                qorCMM_ConvertLab2XYZ_D50(xyz, in);
                qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(lab[i], in[i], 1e-9);
            }
    for (double r = 0; r <= 1; r += 0.25) {
        // Each component stays within 0 to 1, for example 0.25, 0.75, 0.125, so the clipping in
        // the way back cannot alter the result.
        const double in[3] = {r, 1 - r, r / 2};
        qorCMM_ConvertRgb2XYZ(xyz, in);
        qorCMM_ConvertXYZ2Rgb(rgb, xyz);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], in[i], 1e-9);
    }
    // Far outside what RGB can show; the test asks only that each component ends within 0 to 1,
    // not which colour comes out.
    const double outside[3] = {2.0, -0.5, 0.1};
    qorCMM_ConvertXYZ2Rgb(rgb, outside);
    for (double v : rgb) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(qorCMMFormula, RgbToXyzAgreesWithLittleCms)
{
    // Little CMS serves as an independent reference. Its sRGB profile is relative to D50, as the
    // formula is, so the relative colorimetric intent gives XYZ that can be compared without
    // another adaptation.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyzProfile = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, xyzProfile, TYPE_XYZ_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(t, nullptr);
    for (double r = 0; r <= 1; r += 0.2)
        for (double g = 0; g <= 1; g += 0.5)
            for (double b = 0; b <= 1; b += 0.5) {
                const double rgb[3] = {r, g, b};
                double ours[3], theirs[3];
                qorCMM_ConvertRgb2XYZ(ours, rgb);
                cmsDoTransform(t, rgb, theirs, 1);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(ours[i], theirs[i], 2e-3) << r << "," << g << "," << b;
            }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(xyzProfile);
}

TEST(qorCMMFormula, BradfordAdaptation)
{
    const float d50[3] = {0.9642f, 1.0f, 0.8249f};
    const float d65[3] = {0.95047f, 1.0f, 1.08883f};
    float values[6] = {0.2f, 0.3f, 0.4f, 0.9f, 0.8f, 0.1f};
    float out[6];
    // With the same white on both sides the adaptation must change nothing. The count is in
    // colours, so 2 covers six floats.
    ASSERT_EQ(qorCMM_ChromaticAdaptation(values, d50, out, d50, 2), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[i], values[i], 1e-6);
    // The source white becomes the destination white, in place too.
    float white[3] = {d65[0], d65[1], d65[2]};
    // Source and destination are one buffer, so all three components must be read before the first
    // is written.
    ASSERT_EQ(qorCMM_ChromaticAdaptation(white, d65, white, d50, 1), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(white[i], d50[i], 1e-5);
    // The same as Little CMS's Bradford.
    cmsCIEXYZ source = {0.3, 0.4, 0.5}, result;
    // Little CMS takes the source white first and the target white second, hence D65 before D50,
    // the same direction as the call below.
    const cmsCIEXYZ from = {d65[0], d65[1], d65[2]}, to = {d50[0], d50[1], d50[2]};
    ASSERT_TRUE(cmsAdaptToIlluminant(&result, &from, &to, &source));
    const float xyz[3] = {0.3f, 0.4f, 0.5f};
    ASSERT_EQ(qorCMM_ChromaticAdaptation(xyz, d65, out, d50, 1), 0);
    EXPECT_NEAR(out[0], result.X, 1e-4);
    EXPECT_NEAR(out[1], result.Y, 1e-4);
    EXPECT_NEAR(out[2], result.Z, 1e-4);
    const float zero[3] = {0, 0, 0};
    // Bradford divides by the source white's cone responses, which are all 0 here, so the call has
    // to report an error.
    EXPECT_NE(qorCMM_ChromaticAdaptation(xyz, zero, out, d50, 1), 0);
    EXPECT_NE(qorCMM_ChromaticAdaptation(nullptr, d65, out, d50, 1), 0);
}

TEST(qorCMMFormula, SpectraToLab)
{
    // The accepted illuminant codes; 7 and 11 are left out because the end of this test expects
    // them to be refused.
    const int illuminants[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};
    std::vector<double> white(36, 1.0), half(36, 0.5);
    for (int observer : {2, 10})
        for (int illuminant : illuminants) {
            SCOPED_TRACE(testing::Message() << "illuminant " << illuminant << ", observer " << observer);
            // Starts at values no case expects, so a call that returned 0 without writing would
            // fail the checks.
            double lab[3] = {-1, -1, -1};
            ASSERT_EQ(qorCMM_ConvertSpecToLab(white.data(), 36, 380, 730, illuminant, 0, 0, observer, lab), 0);
            EXPECT_NEAR(lab[0], 100.0, 0.1);
            EXPECT_NEAR(lab[1], 0.0, 1e-9);
            EXPECT_NEAR(lab[2], 0.0, 1e-9);
            ASSERT_EQ(qorCMM_ConvertSpecToLab(half.data(), 36, 380, 730, illuminant, 0, 0, observer, lab), 0);
            // Half reflectance gives Y 0.5, and 116 * cbrt(0.5) - 16 = 76.07 under every
            // illuminant, because the white scales with it.
            EXPECT_NEAR(lab[0], 76.07, 0.01);
            EXPECT_NEAR(lab[1], 0.0, 1e-9);
        }

    // Reflectors of one part of the spectrum have the hue of that part.
    auto band = [](double from, double to) {
        // The 36 samples lie 10 nm apart, 380 to 730. Both ends of the band count: 500 to 570 sets
        // samples 12 to 19 to 0.9 and leaves the others at 0.05.
        std::vector<double> s(36);
        for (int i = 0; i < 36; ++i) {
            const double nm = 380 + 10 * i;
            s[i] = nm >= from && nm <= to ? 0.9 : 0.05;
        }
        return s;
    };
    struct Case { const char* name; double from, to; int aSign, bSign; };
    const Case cases[] = {
        {"red", 600, 730, 1, 1}, {"green", 500, 570, -1, 1}, {"blue", 400, 480, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> s = band(c.from, c.to);
        double lab[3];
        ASSERT_EQ(qorCMM_ConvertSpecToLab(s.data(), 36, 380, 730, 3, 0, 0, 2, lab), 0);
        // Multiplying by the expected sign lets one comparison serve both directions: for green, a
        // * -1 above 10 means a below -10.
        EXPECT_GT(lab[1] * c.aSign, 10.0);
        EXPECT_GT(lab[2] * c.bSign, 10.0);
    }

    // A smooth spectrum read at 10 nm from 380 to 730 and at 5 nm from 380 to 780 agrees; the
    // illuminant changes the colour.
    std::vector<double> coarse(36), fine(81);
    // Stays between 0.1 and 0.9, so it is a possible reflectance, and bends slowly enough for 10
    // nm steps to follow it.
    auto smooth = [](double nm) { return 0.5 + 0.4 * std::sin((nm - 380) / 60.0); };
    for (int i = 0; i < 36; ++i)
        coarse[i] = smooth(380 + 10 * i);
    for (int i = 0; i < 81; ++i)
        fine[i] = smooth(380 + 5 * i);
    double a[3], b[3], underA[3];
    ASSERT_EQ(qorCMM_ConvertSpecToLab(coarse.data(), 36, 380, 730, 5, 0, 0, 10, a), 0);
    ASSERT_EQ(qorCMM_ConvertSpecToLab(fine.data(), 81, 380, 780, 5, 0, 0, 10, b), 0);
    ASSERT_EQ(qorCMM_ConvertSpecToLab(fine.data(), 81, 380, 780, 0, 0, 0, 10, underA), 0);
    // The plain Euclidean distance in Lab. The two readings differ in step and in end, so they
    // agree within 1 and not exactly.
    const double dE = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
                                + (a[2] - b[2]) * (a[2] - b[2]));
    EXPECT_LT(dE, 1.0);
    // Lightness is left out, so the difference must come from the colour itself.
    EXPECT_GT(std::fabs(underA[1] - b[1]) + std::fabs(underA[2] - b[2]), 1.0);

    double lab[3];
    // Refused in turn: two unknown illuminants, an unknown observer, no samples, a range that runs
    // backwards, no spectrum and no place for the result.
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 36, 380, 730, 7, 0, 0, 2, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 36, 380, 730, 11, 0, 0, 2, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 36, 380, 730, 3, 0, 0, 4, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 0, 380, 730, 3, 0, 0, 2, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 36, 730, 380, 3, 0, 0, 2, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(nullptr, 36, 380, 730, 3, 0, 0, 2, lab), 0);
    EXPECT_NE(qorCMM_ConvertSpecToLab(white.data(), 36, 380, 730, 3, 0, 0, 2, nullptr), 0);
}
