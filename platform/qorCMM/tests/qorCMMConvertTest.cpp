// qorCMMConvertTest.cpp (qorCMM tests)
// Conversions through profile and direct transforms, the pixel formats, Lab encodings, gamut
// alarms, the transform cache and the transform handles.

#include "qorCMM.h"

#include "qorCMMTestSupport.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace qorCMMTest;

namespace {

// Three floats with no padding, the layout of one qorCMM_Lab32 pixel. That is why the address of a
// Lab can be handed to qorCMM_ConvertColors as output or input, and why two of them can be
// compared with memcmp.
struct Lab { float L, a, b; };

// Runs one pixel of the given format through the transform and returns the Lab float result. The
// transform must end in Lab, or be a direct one that reaches Lab by formula. The pixel pointer
// must cover one whole pixel of that format, for instance four floats for qorCMM_RGB32.
Lab toLab(qorCMMTransform t, const void* pixel, int format)
{
    // If a failing call writes nothing, L stays at -1, below every lightness the tests expect, so
    // the caller's comparison fails as well.
    Lab lab = {-1, -1, -1};
    // EXPECT and not ASSERT: a fatal assertion contains a bare return, which does not compile in a
    // function that returns a value.
    EXPECT_EQ(qorCMM_ConvertColors(t, pixel, format, &lab, qorCMM_Lab32, 1, nullptr), 0);
    return lab;
}

} // namespace

TEST(qorCMMConvert, SrgbToLabAndBack)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform toLabT(chain({srgb, lab}));
    Transform toRgbT(chain({lab, srgb}));
    ASSERT_NE(toLabT.h, nullptr);
    ASSERT_NE(toRgbT.h, nullptr);

    struct Case { uint8_t rgb[3]; float L; float a; float b; float tolerance; };
    // Mid grey is worked out from the sRGB curve: 119 / 255 = 0.467 becomes about 0.184 in linear
    // light, and 116 * cbrt(0.184) - 16 is close to 50. Red is given relative to the D50 white of
    // the profile connection space. The D65 figures, about 53.2, 80.1, 67.2, would miss b by more
    // than the tolerance.
    const Case cases[] = {
        {{255, 255, 255}, 100.0f, 0.0f, 0.0f, 0.5f},
        {{0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.5f},
        {{119, 119, 119}, 50.0f, 0.0f, 0.0f, 0.6f},
        {{255, 0, 0}, 54.29f, 80.8f, 69.9f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]));
        const Lab v = toLab(toLabT, c.rgb, qorCMM_RGB8);
        EXPECT_NEAR(v.L, c.L, c.tolerance);
        EXPECT_NEAR(v.a, c.a, c.tolerance);
        EXPECT_NEAR(v.b, c.b, c.tolerance);
    }

    const float grey[3] = {50, 0, 0};
    uint8_t rgb[3] = {};
    ASSERT_EQ(qorCMM_ConvertColors(toRgbT, grey, qorCMM_Lab32, rgb, qorCMM_RGB8, 1, nullptr), 0);
    // A neutral Lab has to give three identical bytes, so these two checks are exact. Only the
    // common level may be off by one code through rounding.
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[1], rgb[2]);
    EXPECT_NEAR(rgb[0], 119, 1);
}

TEST(qorCMMConvert, CmykFloatIsInkAndRoundTrips)
{
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform toLabT(chain({cmyk, lab}));
    Transform toCmykT(chain({lab, cmyk}));
    ASSERT_NE(toLabT.h, nullptr);
    ASSERT_NE(toCmykT.h, nullptr);

    // Float ink runs from 0 for bare paper to 1 for full cover. With the scale turned round, paper
    // would come out dark and full black light, and the two lightness limits below would both
    // fail.
    const float paper[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1}, cyan[4] = {1, 0, 0, 0};
    const Lab p = toLab(toLabT, paper, qorCMM_CMYK32);
    const Lab k = toLab(toLabT, black, qorCMM_CMYK32);
    const Lab c = toLab(toLabT, cyan, qorCMM_CMYK32);
    EXPECT_GT(p.L, 98.0f);
    EXPECT_LT(k.L, 5.0f);
    // The press is made of sRGB primaries: full cyan ink is sRGB cyan.
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Transform srgbToLab(chain({srgb, lab}));
    const uint8_t cyanRgb[3] = {0, 255, 255};
    const Lab expected = toLab(srgbToLab, cyanRgb, qorCMM_RGB8);
    EXPECT_NEAR(c.L, expected.L, 1.5f);
    EXPECT_NEAR(c.a, expected.a, 1.5f);
    EXPECT_NEAR(c.b, expected.b, 1.5f);

    // 8- and 16-bit inks agree with the floats: the maximum is full ink.
    const uint16_t black16[4] = {0, 0, 0, 65535};
    const uint8_t black8[4] = {0, 0, 0, 255};
    EXPECT_NEAR(toLab(toLabT, black16, qorCMM_CMYK16).L, k.L, 0.2);
    EXPECT_NEAR(toLab(toLabT, black8, qorCMM_CMYK8).L, k.L, 0.2);

    // Colours with full black generation inside the gamut come back through Lab.
    const float inks[][4] = {
        {0, 0, 0, 0}, {0.5f, 0, 0.25f, 0.1f}, {0, 0.3f, 0.6f, 0.2f}, {0.8f, 0.4f, 0, 0.3f},
        {0, 0.8f, 0.7f, 0.5f}, {0.2f, 0, 0.9f, 0.05f}, {0, 0, 0, 0.5f},
    };
    // Four inks map to three Lab values, so many mixes share one Lab colour and a round trip is
    // not unique in general. Each row here has at least one of cyan, magenta and yellow at zero,
    // with the grey part carried by black. A row that mixes all three would come back with
    // different inks even from a correct conversion.
    for (const auto& ink : inks) {
        SCOPED_TRACE(testing::Message() << ink[0] << "," << ink[1] << "," << ink[2] << "," << ink[3]);
        Lab v = toLab(toLabT, ink, qorCMM_CMYK32);
        // Starts at -1, outside the ink range, so a channel that is not written cannot pass for a
        // small amount of ink.
        float back[4] = {-1, -1, -1, -1};
        ASSERT_EQ(qorCMM_ConvertColors(toCmykT, &v, qorCMM_Lab32, back, qorCMM_CMYK32, 1, nullptr), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], ink[i], 0.03) << i;
    }
}

TEST(qorCMMConvert, FormatsOfOneColourAgree)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform t(chain({srgb, lab}));
    // The bytes are chosen to be exact in the other encodings: 51, 153 and 204 divided by 255 are
    // 0.2, 0.6 and 0.8, and multiplied by 257 they are 0x3333, 0x9999 and 0xCCCC. Rounding of the
    // inputs therefore adds almost nothing to the differences measured below.
    const uint8_t rgb8[3] = {51, 153, 204};
    const Lab reference = toLab(t, rgb8, qorCMM_RGB8);

    const float rgbF[4] = {0.2f, 0.6f, 0.8f, 12345.0f};     // the fourth float is ignored
    const uint16_t rgb16[3] = {0x3333, 0x9999, 0xCCCC};
    double hsb[3], hsl[3];
    const double rgbD[3] = {0.2, 0.6, 0.8};
    qorCMM_ConvertRgb2Hsl(hsl, rgbD);
    {
        // HSB comes from a direct transform, HSL from the double helper above. For 0.2, 0.6, 0.8
        // the HSB is about 0.556, 0.75, 0.8, with hue counted 0 to 1 around the circle. Three
        // floats are enough for h, since the hue formats have no fourth one as qorCMM_RGB32 does.
        Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
        float h[3];
        ASSERT_EQ(qorCMM_ConvertColors(direct, rgbF, qorCMM_RGB32, h, qorCMM_HSB32, 1, nullptr), 0);
        for (int i = 0; i < 3; ++i)
            hsb[i] = h[i];
    }
    const float hsbF[3] = {float(hsb[0]), float(hsb[1]), float(hsb[2])};
    // Scales 0..1 to 0..65535 and rounds to nearest by adding one half before the cast truncates.
    // A saturation of 0.75 gives 49151.25, stored as 49151.
    const uint16_t hsb16[3] = {uint16_t(hsb[0] * 65535 + 0.5), uint16_t(hsb[1] * 65535 + 0.5),
                               uint16_t(hsb[2] * 65535 + 0.5)};
    const float hslF[3] = {float(hsl[0]), float(hsl[1]), float(hsl[2])};

    // The pixel is untyped because the rows point at floats and at 16-bit values alike. The format
    // beside it tells the converter how to read it, so the two must be changed together.
    struct Case { const char* name; const void* pixel; int format; float tolerance; };
    const Case cases[] = {
        {"RGB float", rgbF, qorCMM_RGB32, 0.1f}, {"RGB 16", rgb16, qorCMM_RGB16, 0.1f},
        {"HSB float", hsbF, qorCMM_HSB32, 0.1f}, {"HSB 16", hsb16, qorCMM_HSB16, 0.1f},
        {"HSL float", hslF, qorCMM_HSL32, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lab v = toLab(t, c.pixel, c.format);
        EXPECT_NEAR(v.L, reference.L, c.tolerance);
        EXPECT_NEAR(v.a, reference.a, c.tolerance);
        EXPECT_NEAR(v.b, reference.b, c.tolerance);
    }

    // LCH, XYZ and the Lab encodings as outputs say the same colour.
    float lch[3], xyz[3];
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, lch, qorCMM_LCH32, 1, nullptr), 0);
    EXPECT_NEAR(lch[0], reference.L, 0.01);
    // The second LCH value is chroma, the distance of the colour from the neutral axis, hence the
    // hypotenuse of a and b.
    EXPECT_NEAR(lch[1], std::hypot(reference.a, reference.b), 0.01);
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, xyz, qorCMM_XYZ32, 1, nullptr), 0);
    double labD[3];
    const double xyzD[3] = {xyz[0], xyz[1], xyz[2]};
    // XYZ is checked by taking it back to Lab. The D50 version of the helper is needed because the
    // profile connection space is relative to D50; another white would shift the result. The
    // floats are copied first since the helper takes doubles.
    qorCMM_ConvertXYZ2Lab_D50(labD, xyzD);
    EXPECT_NEAR(labD[0], reference.L, 0.01);
    uint16_t lab16[3];
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, lab16, qorCMM_Lab16, 1, nullptr), 0);
    // In this encoding L 100 is stored as 65535, which makes 655.35 codes for one unit of L.
    EXPECT_NEAR(lab16[0] / 655.35, reference.L, 0.05);

    // Format 7 writes four floats, the fourth 0.
    Transform back(chain({lab, srgb}));
    // The -1 in the fourth place shows that the converter really writes a zero there. Anyone who
    // calls with qorCMM_RGB32 as output must leave room for four floats a pixel, or the next value
    // in memory is overwritten.
    float out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(qorCMM_ConvertColors(back, &reference, qorCMM_Lab32, out, qorCMM_RGB32, 1, nullptr), 0);
    EXPECT_NEAR(out[0], 0.2, 0.01);
    EXPECT_NEAR(out[1], 0.6, 0.01);
    EXPECT_NEAR(out[2], 0.8, 0.01);
    EXPECT_EQ(out[3], 0.0f);
}

namespace {

// The unit has two uses: it is the tolerance in the comparisons, and readHue tells from it how the
// pixel is stored. A new row must therefore use exactly 1e-6 for floats or 1 / 255.0 for bytes;
// any other value is read as 16-bit.
struct HueFormat { const char* name; int format; int rgbToHue; double unit; };

// Each hue format, the float format of its formula, and the size of one code value.
const HueFormat kHueFormats[] = {
    {"HSB float", qorCMM_HSB32, qorCMM_HSB32, 1e-6}, {"HSB 8", qorCMM_HSB8, qorCMM_HSB32, 1 / 255.0},
    {"HSB 16", qorCMM_HSB16, qorCMM_HSB32, 1 / 65535.0},
    {"HSL float", qorCMM_HSL32, qorCMM_HSL32, 1e-6}, {"HSL 8", qorCMM_HSL8, qorCMM_HSL32, 1 / 255.0},
    {"HSL 16", qorCMM_HSL16, qorCMM_HSL32, 1 / 65535.0},
};

// One pixel of a hue format as three values 0..1.
void readHue(const HueFormat& f, const uint8_t* pixel, double* out)
{
    for (int i = 0; i < 3; ++i) {
        // Comparing doubles with == works here because the table and this function write the same
        // constant expressions, which give the same bits.
        if (f.unit == 1e-6) {
            float v;
            // The pixel sits in a plain byte array with no promise of float alignment. Copying the
            // bytes avoids both a misaligned read and a breach of the aliasing rules; the 16-bit
            // branch does the same.
            std::memcpy(&v, pixel + 4 * i, 4);
            out[i] = v;
        } else if (f.unit == 1 / 255.0) {
            out[i] = pixel[i] / 255.0;
        } else {
            uint16_t v;
            std::memcpy(&v, pixel + 2 * i, 2);
            out[i] = v / 65535.0;
        }
    }
}

// An RGB profile with the primaries, white and gamma of Adobe RGB (1998), made by Little CMS.
std::vector<uint8_t> wideRgbBytes()
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // 563 / 256 is 2.19921875, the gamma written as a fraction of 256. One curve serves all three
    // channels, so it is freed once. That can happen before the profile is saved, because Little
    // CMS stores its own copy in the profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return savedBytes(h);
}

} // namespace

TEST(qorCMMConvert, HueOutputsAreTheFormulaOfTheClippedRgbOutput)
{
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Transform labToRgb(chain({lab, srgb}));
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    ASSERT_NE(labToRgb.h, nullptr);
    ASSERT_NE(direct.h, nullptr);

    // Four floats because qorCMM_RGB32 input is four floats wide. The rows list three, and the
    // language sets the last to zero; the Lab rows use just the first three.
    struct Case { const char* name; qorCMMTransform transform; int format; float pixel[4]; };
    const Case cases[] = {
        {"cyan beyond sRGB", labToRgb, qorCMM_Lab32, {80, -82, -42}},
        {"white", labToRgb, qorCMM_Lab32, {100, 0, 0}},
        {"black", labToRgb, qorCMM_Lab32, {0, 0, 0}},
        {"blue beyond sRGB", labToRgb, qorCMM_Lab32, {30, 60, -120}},
        {"red beyond sRGB", labToRgb, qorCMM_Lab32, {60, 100, 80}},
        {"inside sRGB", labToRgb, qorCMM_Lab32, {50, 20, -30}},
        {"RGB above 1", direct, qorCMM_RGB32, {1.5f, 0.5f, 0.5f}},
        {"RGB on both sides", direct, qorCMM_RGB32, {2.0f, -1.0f, 0.25f}},
        {"RGB below 0", direct, qorCMM_RGB32, {-0.2f, -0.3f, -0.1f}},
    };
    // Each colour takes two routes that must agree. One asks the transform for RGB and puts that
    // through the direct hue formula; the other asks the transform for the hue format at once.
    // Clipping has to come before the formula: RGB 2, -1, 0.25 clips to 1, 0, 0.25, with hue 0.958
    // and full saturation, while the unclipped values would give another hue.
    for (const Case& c : cases) {
        float rgb[4];
        ASSERT_EQ(qorCMM_ConvertColors(c.transform, c.pixel, c.format, rgb, qorCMM_RGB32, 1, nullptr), 0);
        for (const HueFormat& f : kHueFormats) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << f.name << ", RGB " << rgb[0] << ","
                                            << rgb[1] << "," << rgb[2]);
            float formula[3];
            ASSERT_EQ(qorCMM_ConvertColors(direct, rgb, qorCMM_RGB32, formula, f.rgbToHue, 1, nullptr), 0);
            // Twelve bytes hold three floats, the widest of the hue formats. The 8-bit ones use
            // three of them and the 16-bit ones six.
            uint8_t pixel[12];
            ASSERT_EQ(qorCMM_ConvertColors(c.transform, c.pixel, c.format, pixel, f.format, 1, nullptr), 0);
            double got[3];
            readHue(f, pixel, got);
            // Hue and saturation only where there is chroma to carry them (near black and white
            // they turn on the last bits), the hue around the circle.
            const double chroma = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
            const double hue = std::fabs(got[0] - formula[0]);
            if (chroma > 0.01) {
                // Hue wraps, so 0.999 and 0.001 are 0.002 apart and not 0.998; the smaller of the
                // two distances counts. The limit is one code value of the format plus a little
                // for float arithmetic.
                EXPECT_LE(std::min(hue, 1.0 - hue), f.unit + 1e-5) << "hue";
                EXPECT_NEAR(got[1], formula[1], f.unit + 1e-5) << "saturation";
            }
            EXPECT_NEAR(got[2], formula[2], f.unit + 1e-5) << "brightness or lightness";
        }
    }

    // A wide-gamut RGB into sRGB: neutrals stay neutral, and every hue output comes back to the
    // RGB output.
    const std::vector<uint8_t> wide = wideRgbBytes();
    Profile wideRgb(qorCMM_LoadProfileFromBuffer(wide.data(), static_cast<int>(wide.size())));
    ASSERT_NE(wideRgb.h, nullptr);
    Transform wideToSrgb(chain({wideRgb, srgb}, 1));
    const uint8_t white8[3] = {255, 255, 255}, black8[3] = {0, 0, 0}, grey8[3] = {119, 119, 119};
    const float whiteLab[3] = {100, 0, 0}, blackLab[3] = {0, 0, 0};
    struct Neutral { const char* name; qorCMMTransform transform; int format; const void* pixel; double level; };
    // One level serves HSB and HSL alike, since with equal channels the maximum and the mean of
    // maximum and minimum are the same number. The wide grey keeps nearly its value although the
    // curves differ: 0.4667 under gamma 2.2 is about 0.187 in linear light, which sRGB encodes as
    // about 0.470, within the 0.01 allowed.
    const Neutral neutrals[] = {
        {"wide white", wideToSrgb, qorCMM_RGB8, white8, 1.0},
        {"wide black", wideToSrgb, qorCMM_RGB8, black8, 0.0},
        {"wide grey", wideToSrgb, qorCMM_RGB8, grey8, 0.4667},
        {"Lab white", labToRgb, qorCMM_Lab32, whiteLab, 1.0},
        {"Lab black", labToRgb, qorCMM_Lab32, blackLab, 0.0},
    };
    for (const Neutral& c : neutrals) {
        for (const HueFormat& f : kHueFormats) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << f.name);
            uint8_t out[12];
            ASSERT_EQ(qorCMM_ConvertColors(c.transform, c.pixel, c.format, out, f.format, 1, nullptr), 0);
            double got[3];
            readHue(f, out, got);
            // For the 8-bit formats this limit means exactly zero, as one code value is already
            // 0.0039. Hue is left out because a neutral colour has none.
            EXPECT_NEAR(got[1], 0.0, 1e-3) << "saturation";
            EXPECT_NEAR(got[2], c.level, 0.01) << "brightness or lightness";
        }
    }

    std::vector<uint8_t> grid;
    for (int r = 0; r <= 255; r += 5)
        for (int g = 0; g <= 255; g += 5)
            for (int b = 0; b <= 255; b += 5)
                grid.insert(grid.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    // The steps of 5 from 0 to 255 give 52 values a channel, so the grid has 52 * 52 * 52 = 140608
    // pixels, corners and neutrals included.
    const long n = static_cast<long>(grid.size() / 3);
    std::vector<float> rgb(n * 4), back(n * 4);
    ASSERT_EQ(qorCMM_ConvertColors(wideToSrgb, grid.data(), qorCMM_RGB8, rgb.data(), qorCMM_RGB32, n, nullptr), 0);
    for (const HueFormat& f : kHueFormats) {
        SCOPED_TRACE(f.name);
        // Sized for the widest hue format. The narrower ones fill only the front of the buffer,
        // and the way back reads it with the same format and count, so the spacing of the pixels
        // agrees.
        std::vector<uint8_t> hue(n * 12);
        ASSERT_EQ(qorCMM_ConvertColors(wideToSrgb, grid.data(), qorCMM_RGB8, hue.data(), f.format, n, nullptr), 0);
        ASSERT_EQ(qorCMM_ConvertColors(direct, hue.data(), f.format, back.data(), qorCMM_RGB32, n, nullptr), 0);
        // Bytes need more room because RGB moves up to six times as fast as hue. Half a code of
        // hue, 0.00196, can shift a channel by about 0.012, and the rounding of the other two
        // values adds to that. At 16 bits the same error is below 0.0001.
        const double tolerance = f.unit == 1 / 255.0 ? 0.02 : 1e-3;
        long wrong = 0, first = 0;
        for (long i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                if (std::fabs(back[i * 4 + k] - rgb[i * 4 + k]) > tolerance) {
                    // Remembers the first bad pixel only. The break below makes wrong count pixels
                    // rather than channels. With no bad pixel first stays 0, which keeps the
                    // indexes in the failure message inside the grid.
                    first = wrong == 0 ? i : first;
                    ++wrong;
                    break;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "first at RGB " << int(grid[first * 3]) << "," << int(grid[first * 3 + 1])
                            << "," << int(grid[first * 3 + 2]);
    }
}

TEST(qorCMMConvert, FormatOfAnotherSpaceGoesThroughItsDefaultProfile)
{
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform fromCmyk(chain({cmyk, srgb}, 3));
    Transform fromSrgb(chain({srgb, lab}, 3));
    const uint16_t rgb16[3] = {65535, 32768, 0};
    uint8_t viaCmykChain[3], expected[3];
    // The transform starts from CMYK but is fed RGB, so the sRGB default profile takes the place
    // of the press as source. From sRGB into sRGB the colour should come out unchanged: 32768 of
    // 65535 is 127.5 of 255, hence 128 with one code to spare.
    ASSERT_EQ(qorCMM_ConvertColors(fromCmyk, rgb16, qorCMM_RGB16, viaCmykChain, qorCMM_RGB8, 1, nullptr), 0);
    EXPECT_NEAR(viaCmykChain[0], 255, 1);
    EXPECT_NEAR(viaCmykChain[1], 128, 1);
    EXPECT_NEAR(viaCmykChain[2], 0, 1);
    // Lab records into a transform whose source is sRGB go through the Lab profile.
    const float labIn[3] = {60, 20, -30};
    Transform toRgb(chain({lab, srgb}, 3));
    ASSERT_EQ(qorCMM_ConvertColors(toRgb, labIn, qorCMM_Lab32, expected, qorCMM_RGB8, 1, nullptr), 0);
    uint8_t got[3];
    // Here the transform with the CMYK source gets Lab. The press must play no part, so the result
    // has to match the plain Lab to sRGB chain built just above with the same intent.
    ASSERT_EQ(qorCMM_ConvertColors(fromCmyk, labIn, qorCMM_Lab32, got, qorCMM_RGB8, 1, nullptr), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], expected[i], 1);
    // An ink space has no default profile.
    const uint8_t ink5[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(qorCMM_ConvertColors(fromSrgb, ink5, 14, got, qorCMM_RGB8, 1, nullptr), -3);
}

TEST(qorCMMConvert, ErrorsAreResults)
{
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    uint8_t in[64] = {}, out[64] = {};
    struct Case { int inFormat; int outFormat; int result; };
    // Two failures are kept apart. A result of -2 means that one of the formats is not accepted at
    // all. A result of -3 means that both are known but no path joins them: 14 converts to 15, yet
    // not to 8 or 17. Callers can rely on the difference, so new formats should keep it.
    const Case cases[] = {
        {0, 8, -2}, {4, 8, -2}, {5, 8, -2}, {6, 8, -2}, {8, 39, -2}, {-1, 8, -2},
        {14, 8, -3}, {8, 14, -3}, {14, 17, -3}, {14, 15, 0}, {8, 26, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qorCMM_ConvertColors(direct, in, c.inFormat, out, c.outFormat, 1, nullptr), c.result)
            << c.inFormat << " -> " << c.outFormat;
    EXPECT_NE(qorCMM_ConvertColors(nullptr, in, 8, out, 8, 1, nullptr), 0);
    EXPECT_NE(qorCMM_ConvertColors(direct, nullptr, 8, out, 8, 1, nullptr), 0);
    EXPECT_NE(qorCMM_ConvertColors(direct, in, 8, nullptr, 8, 1, nullptr), 0);
    // A negative count is an error, while a count of zero succeeds and has nothing to convert. The
    // exact error code is left open for the bad arguments here; only non-zero is required.
    EXPECT_NE(qorCMM_ConvertColors(direct, in, 8, out, 8, -1, nullptr), 0);
    EXPECT_EQ(qorCMM_ConvertColors(direct, in, 8, out, 8, 0, nullptr), 0);

    // A profile handle is no transform, and a transform no profile.
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    EXPECT_NE(qorCMM_ConvertColors(srgb.h, in, 8, out, 8, 1, nullptr), 0);
    int32_t code;
    EXPECT_NE(qorCMM_GetProfileInformation(direct.h, 1, &code, 4), 0);

    // Chains that cannot be made give null.
    const void* none[2] = {srgb.h, nullptr};
    const int intents[2] = {0, 0};
    EXPECT_EQ(qorCMM_CreateProfileColorTrans(none, intents, 2, 0, 0, nullptr), nullptr);
    EXPECT_EQ(qorCMM_CreateProfileColorTrans(none, intents, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(qorCMM_CreateProfileColorTrans(nullptr, intents, 2, 0, 0, nullptr), nullptr);
    // Seventeen and sixteen entries together pin down the limit: sixteen profiles are accepted,
    // one more gives null. The same handle may appear more than once in the list.
    std::vector<const void*> tooMany(17, srgb.h);
    std::vector<int> manyIntents(17, 0);
    EXPECT_EQ(qorCMM_CreateProfileColorTrans(tooMany.data(), manyIntents.data(), 17, 0, 0, nullptr), nullptr);
    Transform sixteen(qorCMM_CreateProfileColorTrans(tooMany.data(), manyIntents.data(), 16, 0, 0, nullptr));
    EXPECT_NE(sixteen.h, nullptr);
}

TEST(qorCMMConvert, InPlaceConversions)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform t(chain({srgb, lab}));
    // Three 8-bit RGB pixels become three floats Lab in the same, larger buffer.
    float buffer[9] = {};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
    const uint8_t pixels[9] = {255, 255, 255, 0, 0, 0, 255, 0, 0};
    std::memcpy(bytes, pixels, 9);
    // The output grows from 3 to 12 bytes a pixel. Writing the first Lab pixel covers bytes 0 to
    // 11, where the second and third RGB pixels still lie, so a plain loop from front to back
    // would destroy its own input. The converter has to read ahead or work in another order; the
    // lightness of all three pixels is checked for this.
    ASSERT_EQ(qorCMM_ConvertColors(t, bytes, qorCMM_RGB8, buffer, qorCMM_Lab32, 3, nullptr), 0);
    EXPECT_NEAR(buffer[0], 100, 0.5);
    EXPECT_NEAR(buffer[3], 0, 0.5);
    EXPECT_NEAR(buffer[6], 54.3, 1);

    // And back into bytes in place through a direct transform (format 7 to 8, as hosts do).
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    float colour[4] = {1.0f, 0.5f, 0.0f, 0.0f};
    // The shrinking direction, 16 bytes in and 3 out at the same address. The middle channel also
    // fixes the rounding: 0.5 * 255 is 127.5 and must become 128.
    ASSERT_EQ(qorCMM_ConvertColors(direct, colour, qorCMM_RGB32, colour, qorCMM_RGB8, 1, nullptr), 0);
    const uint8_t* c8 = reinterpret_cast<const uint8_t*>(colour);
    EXPECT_EQ(c8[0], 255);
    EXPECT_EQ(c8[1], 128);
    EXPECT_EQ(c8[2], 0);
}

TEST(qorCMMConvert, DirectFormulas)
{
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    ASSERT_NE(direct.h, nullptr);
    struct Case { const char* name; int outFormat; std::vector<float> expected; float tolerance; };
    const uint8_t red[3] = {255, 0, 0};
    // Pure red makes each formula easy to follow. HSL lightness is (1 + 0) / 2 = 0.5, CMYK has no
    // black because one channel is at its maximum, and grey is the red luma weight 0.299. RGB
    // lists four values so that the zero in the last float is checked too.
    const Case cases[] = {
        {"HSB", qorCMM_HSB32, {0, 1, 1}, 1e-6f},
        {"HSL", qorCMM_HSL32, {0, 1, 0.5f}, 1e-6f},
        {"CMYK", qorCMM_CMYK32, {0, 1, 1, 0}, 1e-6f},
        {"grey", qorCMM_Gray32, {0.299f}, 1e-6f},
        {"RGB", qorCMM_RGB32, {1, 0, 0, 0}, 1e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler -9 lies outside every expected value. Only as many floats are compared as the
        // row lists, so the grey row looks at just the first.
        float out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
        ASSERT_EQ(qorCMM_ConvertColors(direct, red, qorCMM_RGB8, out, c.outFormat, 1, nullptr), 0);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << i;
    }

    // RGB to Lab by formula agrees with Little CMS's own sRGB.
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform profiled(chain({srgb, lab}, 2));
    // Six reds by four greens by four blues, 96 colours. The formula route uses no profile, so
    // small differences in matrix and curve are expected, which is why the limits are 0.6 for L
    // and 0.8 for a and b rather than rounding error.
    for (int r = 0; r <= 255; r += 51)
        for (int g = 0; g <= 255; g += 85)
            for (int b = 0; b <= 255; b += 85) {
                const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
                const Lab byFormula = toLab(direct, rgb, qorCMM_RGB8);
                const Lab byProfile = toLab(profiled, rgb, qorCMM_RGB8);
                EXPECT_NEAR(byFormula.L, byProfile.L, 0.6) << r << "," << g << "," << b;
                EXPECT_NEAR(byFormula.a, byProfile.a, 0.8) << r << "," << g << "," << b;
                EXPECT_NEAR(byFormula.b, byProfile.b, 0.8) << r << "," << g << "," << b;
            }

    // Device floats are clipped, Lab is not.
    const float wild[3] = {2.0f, -1.0f, 0.5f};
    float clipped[4];
    ASSERT_EQ(qorCMM_ConvertColors(direct, wild, qorCMM_HSB32, clipped, qorCMM_RGB32, 1, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(clipped[i], 0.0f);
        EXPECT_LE(clipped[i], 1.0f);
    }
    const float bright[3] = {150.0f, 200.0f, -300.0f};
    float labOut[3];
    // Equality is exact on purpose: Lab floats to Lab floats must pass through without clamping or
    // scaling, even at L 150 or b -300.
    ASSERT_EQ(qorCMM_ConvertColors(direct, bright, qorCMM_Lab32, labOut, qorCMM_Lab32, 1, nullptr), 0);
    EXPECT_EQ(labOut[0], 150.0f);
    EXPECT_EQ(labOut[2], -300.0f);
}

TEST(qorCMMConvert, Lab2LabEncodings)
{
    const float white[3] = {100, 0, 0};
    uint8_t labq[4];
    int16_t labs[3];
    uint16_t lab16[3];
    uint8_t lab8[3];
    ASSERT_EQ(qorCMM_ConvertLab2Lab(white, 25, labq, 28, 1), 0);
    // LabQ stores L in 10 bits: 100 becomes 1023, whose upper eight bits make the first byte 255.
    // The two lowest bits go to the top of the fourth byte, and 3 << 6 is 192. The rest of that
    // byte belongs to a and b, which are zero here.
    EXPECT_EQ(std::vector<int>(labq, labq + 4), (std::vector<int>{255, 0, 0, 192}));
    ASSERT_EQ(qorCMM_ConvertLab2Lab(white, 25, labs, 29, 1), 0);
    EXPECT_EQ(std::vector<int>(labs, labs + 3), (std::vector<int>{32767, 0, 0}));
    ASSERT_EQ(qorCMM_ConvertLab2Lab(white, 25, lab16, 27, 1), 0);
    // Unsigned 16-bit a and b are offset by 128 and scaled by 257, so zero sits at 128 * 257 =
    // 32896. The signed format checked before has no offset, and the 8-bit one after it puts zero
    // at 128.
    EXPECT_EQ(std::vector<int>(lab16, lab16 + 3), (std::vector<int>{65535, 32896, 32896}));
    ASSERT_EQ(qorCMM_ConvertLab2Lab(white, 25, lab8, 26, 1), 0);
    EXPECT_EQ(std::vector<int>(lab8, lab8 + 3), (std::vector<int>{255, 128, 128}));
    // A format that this function does not take as Lab gives -2 on either side: 8, RGB bytes, as
    // output, and 30 as input.
    EXPECT_EQ(qorCMM_ConvertLab2Lab(white, 25, lab8, 8, 1), -2);
    EXPECT_EQ(qorCMM_ConvertLab2Lab(white, 30, lab8, 26, 1), -2);

    // Round trips: an encoded value comes back within one code value of itself.
    struct Step { int format; double units[3]; };       // size of one code value per channel
    // L spans 100 over the largest code of each format: 255, 65535, 1023 and 32767. For a and b
    // the steps are whole units in 8 bits, 1/257 in the unsigned 16-bit format, eighths in LabQ
    // and 1/256 in the signed one.
    const Step steps[] = {
        {26, {100.0 / 255, 1, 1}}, {27, {100.0 / 65535, 1.0 / 257, 1.0 / 257}},
        {28, {100.0 / 1023, 0.125, 0.125}}, {29, {100.0 / 32767, 1.0 / 256, 1.0 / 256}},
    };
    // A whole code value is allowed, not half, so the check holds whether an encoder rounds or
    // truncates. The ranges stay inside what all four encodings can hold, since clamping would
    // look like a round trip error.
    for (const Step& s : steps) {
        for (float L = 0; L <= 100; L += 12.5f)
            for (float a = -120; a <= 120; a += 40)
                for (float b = -127; b <= 127; b += 31.75f) {
                    const float in[3] = {L, a, b};
                    // Eight bytes fit every encoding used here: the 16-bit ones take six and LabQ
                    // four.
                    uint8_t encoded[8];
                    float out[3];
                    ASSERT_EQ(qorCMM_ConvertLab2Lab(in, 25, encoded, s.format, 1), 0);
                    ASSERT_EQ(qorCMM_ConvertLab2Lab(encoded, s.format, out, 25, 1), 0);
                    for (int i = 0; i < 3; ++i)
                        EXPECT_LE(std::fabs(out[i] - in[i]), s.units[i] + 1e-4)
                            << s.format << " " << L << "," << a << "," << b << " channel " << i;
                    // Between two encodings, through the other one.
                    uint8_t other[8];
                    float again[3];
                    // The second hop is compared with the first decoded value and not with the
                    // original input. That way it measures only the loss of format 27, at most
                    // 1/257 in a and b and less in L.
                    ASSERT_EQ(qorCMM_ConvertLab2Lab(encoded, s.format, other, 27, 1), 0);
                    ASSERT_EQ(qorCMM_ConvertLab2Lab(other, 27, again, 25, 1), 0);
                    for (int i = 0; i < 3; ++i)
                        EXPECT_LE(std::fabs(again[i] - out[i]), 1.0 / 257 + 1e-4);
                }
    }

    // In place, 27 to 29 in one row, as the image operations do.
    uint16_t row[6] = {65535, 32896, 32896, 0, 32896 + 257 * 10, 32896 - 257 * 20};
    // Both formats use two bytes a sample, so every value is replaced where it stands. The second
    // pixel shows the change of scale: ten units above zero are 257 * 10 codes before and 256 * 10
    // = 2560 after, and twenty below become -5120.
    ASSERT_EQ(qorCMM_ConvertLab2Lab(row, 27, row, 29, 2), 0);
    const int16_t* s = reinterpret_cast<const int16_t*>(row);
    EXPECT_EQ(std::vector<int>(s, s + 6), (std::vector<int>{32767, 0, 0, 0, 2560, -5120}));
}

namespace {

// Packs the float Lab pixels with libvips and with the module (through ConvertLab2Lab and a
// direct transform), expects the same bytes, and unpacks both ways.
void expectLabQAsLibvips(const std::vector<float>& lab)
{
    // VIPS_INIT may be called again, so each test can start libvips on its own. A fatal assertion
    // in this helper leaves only the helper; the calling test goes on with its next set of
    // colours.
    ASSERT_EQ(VIPS_INIT("qorCMM_tests"), 0);
    const int n = static_cast<int>(lab.size() / 3);
    // The image is one row of n pixels with three bands. libvips does not copy this memory but
    // reads it when the pipeline runs, so the vector must stay alive and unchanged until the
    // images are released.
    VipsImage* in = vips_image_new_from_memory(lab.data(), lab.size() * 4, n, 1, 3, VIPS_FORMAT_FLOAT);
    ASSERT_NE(in, nullptr);
    // An image made from raw memory has no colour space of its own, so the bands are marked as Lab
    // before the colour operation sees them.
    in->Type = VIPS_INTERPRETATION_LAB;
    VipsImage* q = nullptr;
    ASSERT_EQ(vips_Lab2LabQ(in, &q, nullptr), 0);
    size_t size = 0;
    // libvips works lazily: this call is what runs the packing. It returns a new buffer that the
    // caller owns, which is why it is released with g_free further down.
    uint8_t* expected = static_cast<uint8_t*>(vips_image_write_to_memory(q, &size));
    ASSERT_EQ(size, static_cast<size_t>(n) * 4);
    std::vector<uint8_t> ours(size), viaTransform(size);
    ASSERT_EQ(qorCMM_ConvertLab2Lab(lab.data(), 25, ours.data(), 28, n), 0);
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    ASSERT_EQ(qorCMM_ConvertColors(direct, lab.data(), qorCMM_Lab32, viaTransform.data(), qorCMM_LabQ,
                                   n, nullptr), 0);
    for (const std::vector<uint8_t>* packed : {&ours, &viaTransform}) {
        // Walks to the first pixel that differs, four bytes at a time, and reports that one alone.
        // Comparing with an assertion for each pixel could bury the log under thousands of
        // failures of the same cause.
        int i = 0;
        while (i < n && std::memcmp(packed->data() + 4 * i, expected + 4 * i, 4) == 0)
            ++i;
        if (i == n)
            continue;
        const uint8_t* o = packed->data() + 4 * i;
        const uint8_t* e = expected + 4 * i;
        ADD_FAILURE() << "first difference at Lab " << lab[3 * i] << "," << lab[3 * i + 1] << ","
                      << lab[3 * i + 2] << ": packed " << int(o[0]) << "," << int(o[1]) << ","
                      << int(o[2]) << "," << int(o[3]) << ", libvips " << int(e[0]) << ","
                      << int(e[1]) << "," << int(e[2]) << "," << int(e[3]);
    }

    VipsImage* back = nullptr;
    ASSERT_EQ(vips_LabQ2Lab(q, &back, nullptr), 0);
    float* expectedLab = static_cast<float*>(vips_image_write_to_memory(back, &size));
    std::vector<float> ourLab(lab.size());
    // Unpacking gives floats, so it is compared within 1e-4 and not byte for byte as the packed
    // form is.
    ASSERT_EQ(qorCMM_ConvertLab2Lab(ours.data(), 28, ourLab.data(), 25, n), 0);
    for (size_t i = 0; i < ourLab.size(); ++i)
        ASSERT_NEAR(ourLab[i], expectedLab[i], 1e-4) << i;
    g_free(expected);
    g_free(expectedLab);
    g_object_unref(back);
    g_object_unref(q);
    g_object_unref(in);
}

} // namespace

TEST(qorCMMConvert, LabQIsBitIdenticalToLibvips)
{
    std::vector<float> grid;
    // The steps are odd fractions so that the samples fall at many different places between two
    // codes, both above and below the middle.
    for (float L = 0; L <= 100; L += 3.7f)
        for (float a = -128; a <= 127; a += 9.3f)
            for (float b = -128; b <= 127; b += 11.1f)
                grid.insert(grid.end(), {L, a, b});
    expectLabQAsLibvips(grid);

    // Every a and b that lies halfway between two eighths, positive and negative, with the L
    // values halfway between two codes; a and b run in opposite directions.
    std::vector<float> ties;
    // Halves of an eighth are exact in binary floating point, so these are true ties that show
    // which way the packer rounds. The first k gives -1024.5 / 8 = -128.0625, half a code under
    // the lowest one, and its mirror 127.9375, so both ends of the range are met too. L is spread
    // over 10.23 codes a unit and starts at 0.5 / 10.23, about 0.049.
    for (int k = -1025; k <= 1023; ++k) {
        const float half = (k + 0.5f) / 8.0f;
        const float mirrored = (-2 - k + 0.5f) / 8.0f;
        const float L = static_cast<float>(((k + 1025) % 1024 + 0.5) / 10.23);
        ties.insert(ties.end(), {L, half, mirrored});
    }
    expectLabQAsLibvips(ties);
}

// Every LabS sample value in each channel, a and b running in opposite directions, packed by
// libvips and by the module (through ConvertLab2Lab, in place, and a direct transform).
TEST(qorCMMConvert, LabSToLabQIsBitIdenticalToLibvips)
{
    ASSERT_EQ(VIPS_INIT("qorCMM_tests"), 0);
    const int n = 65536;
    std::vector<int16_t> labS;
    // Pixel k carries k - 32768 in L and a and 32767 - k in b, so 65536 pixels run through every
    // 16-bit value in each channel. Running b the other way stops a mix-up of a and b from going
    // unnoticed.
    for (int k = 0; k < n; ++k)
        labS.insert(labS.end(), {static_cast<int16_t>(k - 32768), static_cast<int16_t>(k - 32768),
                                 static_cast<int16_t>(32767 - k)});
    VipsImage* in = vips_image_new_from_memory(labS.data(), labS.size() * 2, n, 1, 3,
                                               VIPS_FORMAT_SHORT);
    ASSERT_NE(in, nullptr);
    in->Type = VIPS_INTERPRETATION_LABS;
    VipsImage* q = nullptr;
    ASSERT_EQ(vips_LabS2LabQ(in, &q, nullptr), 0);
    size_t size = 0;
    uint8_t* expected = static_cast<uint8_t*>(vips_image_write_to_memory(q, &size));
    ASSERT_EQ(size, static_cast<size_t>(n) * 4);

    std::vector<uint8_t> ours(size), viaTransform(size);
    ASSERT_EQ(qorCMM_ConvertLab2Lab(labS.data(), 29, ours.data(), 28, n), 0);
    Transform direct(qorCMM_CreateDirectColorTrans(nullptr));
    ASSERT_EQ(qorCMM_ConvertColors(direct, labS.data(), qorCMM_LabS, viaTransform.data(),
                                   qorCMM_LabQ, n, nullptr), 0);
    // In place the pixels shrink from six bytes to four. Pixel i is written to bytes 4i to 4i + 3,
    // never past the end of its own source at 6i + 5, so going from front to back overwrites no
    // unread pixel. The packed result fills the first 4n bytes of the vector.
    std::vector<int16_t> inPlace = labS;
    ASSERT_EQ(qorCMM_ConvertLab2Lab(inPlace.data(), 29, inPlace.data(), 28, n), 0);
    const uint8_t* packedInPlace = reinterpret_cast<const uint8_t*>(inPlace.data());
    const uint8_t* const results[] = {ours.data(), viaTransform.data(), packedInPlace};
    for (const uint8_t* packed : results) {
        int i = 0;
        while (i < n && std::memcmp(packed + 4 * i, expected + 4 * i, 4) == 0)
            ++i;
        if (i == n)
            continue;
        const uint8_t* o = packed + 4 * i;
        const uint8_t* e = expected + 4 * i;
        ADD_FAILURE() << "first difference at LabS " << labS[3 * i] << "," << labS[3 * i + 1]
                      << "," << labS[3 * i + 2] << ": packed " << int(o[0]) << "," << int(o[1])
                      << "," << int(o[2]) << "," << int(o[3]) << ", libvips " << int(e[0]) << ","
                      << int(e[1]) << "," << int(e[2]) << "," << int(e[3]);
    }
    g_free(expected);
    g_object_unref(q);
    g_object_unref(in);
}

TEST(qorCMMConvert, GamutAlarmPaintsOutOfGamutColours)
{
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    // The same chain is built with and without the gamut flag, so any difference between the two
    // outputs comes from the check alone.
    Transform checked(chain({lab, cmyk}, 2, qorCMM_GamutCheck));
    Transform plain(chain({lab, cmyk}, 2));
    ASSERT_NE(checked.h, nullptr);
    const float colours[2][3] = {{50, 0, 0}, {50, 120, -120}};
    const uint8_t green[4] = {0, 255, 0, 0};
    uint8_t alarmRed[8], alarmGreen[8], unchecked[8];
    // A null alarm colour stands for red. Otherwise the colour is given as RGB bytes even though
    // the output is CMYK, so it has to be converted into inks before it is painted.
    ASSERT_EQ(qorCMM_ConvertColors(checked, colours, qorCMM_Lab32, alarmRed, qorCMM_CMYK8, 2, nullptr), 0);
    ASSERT_EQ(qorCMM_ConvertColors(checked, colours, qorCMM_Lab32, alarmGreen, qorCMM_CMYK8, 2, green), 0);
    // The green alarm is passed to the plain transform as well: without the flag it must have no
    // effect.
    ASSERT_EQ(qorCMM_ConvertColors(plain, colours, qorCMM_Lab32, unchecked, qorCMM_CMYK8, 2, green), 0);
    // In gamut: as without the check.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(alarmRed[i], unchecked[i], 2) << i;
        EXPECT_NEAR(alarmGreen[i], unchecked[i], 2) << i;
    }
    // Out of gamut: the alarm colour in CMYK (red is magenta and yellow, green cyan and yellow).
    EXPECT_NEAR(alarmRed[4], 0, 20);
    EXPECT_NEAR(alarmRed[5], 255, 20);
    EXPECT_NEAR(alarmRed[6], 255, 20);
    EXPECT_NEAR(alarmGreen[4], 255, 20);
    EXPECT_NEAR(alarmGreen[5], 0, 20);
    EXPECT_NEAR(alarmGreen[6], 255, 20);
    // Shows that the alarm really changed something. If the unchecked conversion already gave inks
    // close to red, the checks above would pass without any painting.
    EXPECT_GT(std::abs(alarmRed[4] - unchecked[4]) + std::abs(alarmRed[5] - unchecked[5]), 40);
}

// Float formats on both sides go through Little CMS's float path, which has no alarm codes: the
// alarm colour must come out as in the integer formats, for each alarm colour.
TEST(qorCMMConvert, GamutAlarmPaintsFloatFormatsToo)
{
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Transform toCMYK(chain({lab, cmyk}, 2, qorCMM_GamutCheck));
    Transform toRGB(chain({lab, srgb}, 2, qorCMM_GamutCheck));
    ASSERT_NE(toCMYK.h, nullptr);
    ASSERT_NE(toRGB.h, nullptr);
    const float colours[2][3] = {{50, 0, 0}, {50, 120, -120}};   // in gamut, out of gamut
    const uint8_t green[4] = {0, 255, 0, 0};
    const uint8_t blue[4] = {0, 0, 255, 0};
    // Float pixels take 16 bytes, RGB ones included.
    struct Case
    {
        qorCMMTransform transform;
        int bytes, floats, channels;
        const uint8_t* alarm;
    } cases[] = {
        {toCMYK, qorCMM_CMYK8, qorCMM_CMYK32, 4, nullptr},
        {toCMYK, qorCMM_CMYK8, qorCMM_CMYK32, 4, green},
        {toRGB, qorCMM_RGB8, qorCMM_RGB32, 3, blue},
        {toRGB, qorCMM_RGB8, qorCMM_RGB32, 3, green},
    };
    // The integer output is the reference for the float one. Bytes are packed with 3 or 4 a pixel,
    // so they are indexed by the channel count, while the float rows are four wide for RGB too.
    // Floats are multiplied by 255 to compare them in code values.
    for (const Case& c : cases) {
        uint8_t integer[8] = {};
        float floats[2][4] = {};
        ASSERT_EQ(qorCMM_ConvertColors(c.transform, colours, qorCMM_Lab32, integer,
                                       static_cast<qorCMM_typeFormatColor>(c.bytes), 2, c.alarm), 0);
        ASSERT_EQ(qorCMM_ConvertColors(c.transform, colours, qorCMM_Lab32, floats,
                                       static_cast<qorCMM_typeFormatColor>(c.floats), 2, c.alarm), 0);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < c.channels; ++k)
                EXPECT_NEAR(floats[i][k] * 255.0f, integer[i * c.channels + k], 2.0f)
                    << "format " << c.floats << " alarm "
                    << (c.alarm ? int(c.alarm[1]) : -1) << " colour " << i << " channel " << k;
    }
    // The RGB alarm is the alarm colour itself.
    float rgb[2][4] = {};
    ASSERT_EQ(qorCMM_ConvertColors(toRGB, colours, qorCMM_Lab32, rgb, qorCMM_RGB32, 2, blue), 0);
    EXPECT_NEAR(rgb[1][0], 0.0f, 0.01f);
    EXPECT_NEAR(rgb[1][1], 0.0f, 0.01f);
    EXPECT_NEAR(rgb[1][2], 1.0f, 0.01f);
}

TEST(qorCMMConvert, ProofingChainsPassThroughTheMiddleProfile)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile gray(qorCMM_LoadProfileFromFile("@GRAY"));
    // sRGB through a grey press: every colour comes out neutral.
    Transform proof(chain({srgb, gray, lab}, 2));
    // Grey in the middle carries lightness only, so whatever hue the source had is lost before Lab
    // is reached.
    ASSERT_NE(proof.h, nullptr);
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 255}, {200, 200, 20}};
    for (const auto& c : colours) {
        const Lab v = toLab(proof, c, qorCMM_RGB8);
        EXPECT_NEAR(v.a, 0, 0.6);
        EXPECT_NEAR(v.b, 0, 0.6);
    }
    // One profile alone goes into Lab.
    const void* one[1] = {srgb.h};
    const int intent = 2;
    Transform single(qorCMM_CreateProfileColorTrans(one, &intent, 1, 0, 0, nullptr));
    ASSERT_NE(single.h, nullptr);
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_NEAR(toLab(single, white, qorCMM_RGB8).L, 100, 0.5);
}

TEST(qorCMMConvert, TransformHandles)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform a(chain({srgb, lab}, 2));
    Transform b(chain({srgb, lab}, 2));
    Transform c(chain({srgb, lab}, 3));
    Transform d(qorCMM_CreateDirectColorTrans(nullptr));
    Transform e(qorCMM_CreateDirectColorTrans(nullptr));
    // The checksum follows what a transform does and not its address: equal profiles and intent
    // give equal values from separate handles, another intent gives a different one. Null gives 0.
    EXPECT_EQ(qorCMM_ChecksumTransform(a), qorCMM_ChecksumTransform(b));
    EXPECT_NE(qorCMM_ChecksumTransform(a), qorCMM_ChecksumTransform(c));
    EXPECT_EQ(qorCMM_ChecksumTransform(d), qorCMM_ChecksumTransform(e));
    EXPECT_NE(qorCMM_ChecksumTransform(a), qorCMM_ChecksumTransform(d));
    EXPECT_EQ(qorCMM_ChecksumTransform(nullptr), 0u);

    // A duplicate is a new handle with the same content, and its results must match bit for bit,
    // hence the memcmp. Retaining, further down, hands back the same handle with one more
    // reference.
    Transform copy(qorCMM_DuplicateTransform(a));
    ASSERT_NE(copy.h, nullptr);
    EXPECT_NE(copy.h, a.h);
    EXPECT_EQ(qorCMM_ChecksumTransform(copy), qorCMM_ChecksumTransform(a));
    const uint8_t rgb[3] = {10, 200, 30};
    const Lab x = toLab(a, rgb, qorCMM_RGB8), y = toLab(copy, rgb, qorCMM_RGB8);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof(x)), 0);

    qorCMMTransform retained = qorCMM_RetainTransform(a);
    EXPECT_EQ(retained, a.h);
    ASSERT_EQ(qorCMM_LockTransform(retained), 0);
    EXPECT_EQ(toLab(retained, rgb, qorCMM_RGB8).L, x.L);    // converting while locked is fine
    EXPECT_EQ(qorCMM_UnlockTransform(retained, 0), 0);
    // Closing drops one reference and sets the caller's variable to null. That makes a second
    // close of the same variable a harmless success, whereas a null address for the variable is an
    // error.
    EXPECT_EQ(qorCMM_CloseTransform(&retained, nullptr), 0);
    EXPECT_EQ(retained, nullptr);
    EXPECT_EQ(qorCMM_CloseTransform(&retained, nullptr), 0);
    EXPECT_NE(qorCMM_CloseTransform(nullptr, nullptr), 0);
    EXPECT_NE(qorCMM_LockTransform(nullptr), 0);
    EXPECT_EQ(qorCMM_DuplicateTransform(nullptr), nullptr);
    EXPECT_EQ(qorCMM_RetainTransform(nullptr), nullptr);

    // The transform still converts after its profiles' handles are closed.
    Transform orphan(chain({srgb, lab}, 2));
    qorCMMProfile s = qorCMM_RetainProfile(srgb), l = qorCMM_RetainProfile(lab);
    qorCMM_CloseProfile(&s);
    qorCMM_CloseProfile(&l);
    EXPECT_EQ(toLab(orphan, rgb, qorCMM_RGB8).L, x.L);
}

TEST(qorCMMConvert, LruCacheKeepsTheLastTransforms)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile gray(qorCMM_LoadProfileFromFile("@GRAY"));
    qorCMMTransformCache cache = qorCMM_CreateLRUTransformCache(2);
    ASSERT_NE(cache, nullptr);
    // Each call returns a reference that the caller owns, whether the transform was found in the
    // cache or newly made, so every result needs its own close at the end.
    auto make = [&](qorCMMProfile from, qorCMMProfile to, int intent) {
        const void* list[2] = {from, to};
        const int intents[1] = {intent};
        return qorCMM_CreateProfileColorTrans(list, intents, 2, 0, 0, cache);
    };
    qorCMMTransform t1 = make(srgb, lab, 2);
    qorCMMTransform t1again = make(srgb, lab, 2);
    EXPECT_EQ(t1, t1again);
    qorCMMTransform t2 = make(lab, srgb, 2);
    qorCMMTransform t3 = make(gray, lab, 2);     // pushes t1 out of the cache
    // The cache holds two entries. After t1 and t2 it is full, t3 drives out t1 as the least
    // recently used, and this call drives out t2, which leaves t3 to be found again below. The
    // test still holds the old t1, so its address cannot be reused and the new handle must differ.
    qorCMMTransform t1new = make(srgb, lab, 2);
    EXPECT_NE(t1new, t1);
    qorCMMTransform t3again = make(gray, lab, 2);
    EXPECT_EQ(t3again, t3);
    // A transform the caller holds outlives its cache.
    ASSERT_EQ(qorCMM_DeleteLRUTransformCache(&cache), 0);
    EXPECT_EQ(cache, nullptr);
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_NEAR(toLab(t1, white, qorCMM_RGB8).L, 100, 0.5);
    // t1 and t1again are the same handle and both are closed, one reference each. Leaving either
    // out of the list would keep the transform alive.
    for (qorCMMTransform* t : {&t1, &t1again, &t2, &t3, &t1new, &t3again})
        EXPECT_EQ(qorCMM_CloseTransform(t, nullptr), 0);
    EXPECT_NE(qorCMM_DeleteLRUTransformCache(nullptr), 0);
    EXPECT_EQ(qorCMM_CreateLRUTransformCache(-1), nullptr);
}

TEST(qorCMMConvert, WideAndNarrowFormatsThroughAPress)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Transform t(chain({srgb, cmyk}, 0, qorCMM_BlackPointCompensation));
    ASSERT_NE(t.h, nullptr);
    const uint8_t rgb8[6] = {255, 255, 255, 0, 0, 0};
    uint8_t c8[8];
    uint16_t c16[8];
    float cf[8];
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, c8, qorCMM_CMYK8, 2, nullptr), 0);
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, c16, qorCMM_CMYK16, 2, nullptr), 0);
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb8, qorCMM_RGB8, cf, qorCMM_CMYK32, 2, nullptr), 0);
    // The first pixel is white, so indexes 0 to 3 are its four inks; index 7 further down is the
    // black ink of the second pixel. The bytes serve as reference for the 16-bit and float outputs
    // once each is scaled to 0..1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(c8[i], 2) << i;                  // white paper: no ink
        EXPECT_NEAR(c16[i] / 65535.0, c8[i] / 255.0, 0.01);
        EXPECT_NEAR(cf[i], c8[i] / 255.0, 0.01);
    }
    EXPECT_GE(c8[7], 230);                          // black: mostly black ink
    EXPECT_NEAR(cf[7], c8[7] / 255.0, 0.01);
}

TEST(qorCMMConvert, DeviceLinkAlone)
{
    // A link from sRGB into the CMYK working space, made by Little CMS from the built-ins.
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    // Gets the size and then the address of the profile's bytes from the module and opens them
    // with Little CMS. The last argument is the size of the receiving variable, 8 for both here
    // and 4 for the 32-bit class read later.
    auto open = [](qorCMMProfile p) {
        int64_t size = 0;
        const void* data = nullptr;
        qorCMM_GetProfileInformation(p, 2, &size, 8);
        qorCMM_GetProfileInformation(p, 3, &data, 8);
        return cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
    };
    cmsHPROFILE a = open(srgb), b = open(cmyk);
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(t, nullptr);
    cmsHPROFILE link = cmsTransform2DeviceLink(t, 4.3, 0);
    cmsUInt32Number size = 0;
    // Saving takes two calls: with a null buffer it only reports the size needed, and the second
    // call fills the vector made to that size.
    cmsSaveProfileToMem(link, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(link, bytes.data(), &size);
    cmsCloseProfile(link);
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);

    Profile linked(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
    ASSERT_NE(linked.h, nullptr);
    int32_t cls = 0;
    qorCMM_GetProfileInformation(linked, 9, &cls, 4);
    EXPECT_EQ(cls, 0x80000);
    const void* one[1] = {linked.h};
    const int intent = 2;
    // One profile is enough here because a link holds both ends, RGB in and CMYK out. This differs
    // from a single ordinary profile, whose transform ends in Lab.
    Transform viaLink(qorCMM_CreateProfileColorTrans(one, &intent, 1, 0, 0, nullptr));
    ASSERT_NE(viaLink.h, nullptr);
    // Despite its name this is the two-profile chain, not a transform by formula; it is what the
    // link has to reproduce.
    Transform direct(chain({srgb, cmyk}, 2));
    const uint8_t rgb[9] = {255, 255, 255, 200, 30, 60, 10, 120, 240};
    uint8_t x[12], y[12];
    ASSERT_EQ(qorCMM_ConvertColors(viaLink, rgb, qorCMM_RGB8, x, qorCMM_CMYK8, 3, nullptr), 0);
    ASSERT_EQ(qorCMM_ConvertColors(direct, rgb, qorCMM_RGB8, y, qorCMM_CMYK8, 3, nullptr), 0);
    // Twelve values are three pixels of four inks. Two codes of difference are allowed because a
    // link may hold a sampled table and interpolate between its points.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(x[i], y[i], 2) << i;
}
