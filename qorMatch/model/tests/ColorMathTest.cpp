// ColorMathTest.cpp (qormatch_model tests)

#include "ColorMath.h"
#include "LDCValueTransformers.h"

#include "ModelTestSupport.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The slope constant of the CIE L* formula, about 903.3. On the dark linear part Y/Yn = L /
// kKappa, so L = 8 gives 8 / 903.3 * 100 = 0.8856 on the 0 to 100 scale used below.
const double kKappa = 24389.0 / 27.0;

// An sRGB ICC file written by lcms2, removed with the object.
struct SRGBProfileFile
{
    SRGBProfileFile()
    {
        // Must be a writable array, since mkstemp overwrites the six X characters in place with
        // the name it picked.
        char pattern[] = "/tmp/qormatch-srgb-XXXXXX";
        int fd = mkstemp(pattern);
        // Only the name is needed. mkstemp has already created the file, so the name stays taken,
        // and lcms2 opens it again by path when it saves.
        close(fd);
        path = pattern;
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(profile, path.c_str());
        // The handle belongs to this constructor. Once the profile is on disk the tests work from
        // the path alone.
        cmsCloseProfile(profile);
    }
    ~SRGBProfileFile() { std::remove(path.c_str()); }
    std::string path;
};

} // namespace

class ColorMathTest : public ModelTest
{
};

TEST_F(ColorMathTest, NormalisedLabDecodesAndEncodes)
{
    // Components are normalised: L is divided by 100, and a and b are shifted by 128 and divided
    // by 255. So 0.5 decodes to L 50, and 128 / 255 decodes to 128 - 128 = 0, the neutral value.
    // That product may round, hence the small tolerance on a and b.
    const Color grey = ColorMath::CIELabColorWithL(0.5, 128.0 / 255, 128.0 / 255);
    EXPECT_EQ(grey.space(), Color::Space::CIELab);
    EXPECT_EQ(grey.alpha(), 1.0);
    const std::vector<double> lab = decoded(grey);
    EXPECT_DOUBLE_EQ(lab[0], 50);
    EXPECT_NEAR(lab[1], 0, 1e-12);
    EXPECT_NEAR(lab[2], 0, 1e-12);

    // This direction encodes, and it overwrites the array it is given: 50 / 100 = 0.5, (20 + 128)
    // / 255 = 148 / 255 and (-10 + 128) / 255 = 118 / 255.
    double back[3] = {50, 20, -10};
    ColorMath::convertCIELabComponentsToLab(back);
    EXPECT_DOUBLE_EQ(back[0], 0.5);
    EXPECT_DOUBLE_EQ(back[1], 148.0 / 255);
    EXPECT_DOUBLE_EQ(back[2], 118.0 / 255);
}

TEST_F(ColorMathTest, LabToXYZBranchesAndWhite)
{
    struct Case { double L; double expectedY; };
    // The two branches meet at L = 8 with the same value and the same slope. At 8.0001 they differ
    // by only about 5e-11 in Y, so the 1e-12 tolerance below is what tells the cube from the line.
    // Loosening it would let the wrong branch pass.
    const Case cases[] = {
        {8.0, 8.0 / kKappa * 100},                                          // linear branch
        {8.0001, std::pow((8.0001 + 16) / 116, 3) * 100},                   // cube branch
        {100.0, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.L);
        double X, Y, Z;
        // With a and b at 0, Y depends on L and the white's Y of 100 alone. The results come back
        // through the three leading pointers, and the last three arguments are the white point.
        convertCIELab2XYZ(&X, &Y, &Z, c.L, 0, 0, 96.422, 100, 82.521);
        EXPECT_NEAR(Y, c.expectedY, 1e-12);
    }

    double L, a, b;
    // The inverse direction, fed the white itself: the three ratios to the white are 1, which must
    // give L 100 with a and b at 0.
    convertXYZ2CIELab(&L, &a, &b, 96.422, 100, 82.521, 96.422, 100, 82.521);
    EXPECT_NEAR(L, 100, 1e-9);
    EXPECT_NEAR(a, 0, 1e-9);
    EXPECT_NEAR(b, 0, 1e-9);
}

TEST_F(ColorMathTest, BradfordAndLightnessWeightedAdaptation)
{
    double m[9];
    // Equal whites need no adaptation, so the matrix must be the identity. In the flat array of
    // nine, i % 4 == 0 picks the diagonal entries 0, 4 and 8.
    computeChromaticAdaption(m, 95.047, 100, 108.883, 95.047, 100, 108.883);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-5) << i;

    // A carries the first white onto the second (columns stored first).
    computeChromaticAdaption(m, 95.047, 100, 108.883, 96.422, 100, 82.521);
    // The identity above looks the same when transposed, so this product is what pins the storage
    // order. Row 0 reads m[0], m[3] and m[6]; code that took the array row by row would miss the
    // D50 values.
    const double W[3] = {95.047, 100, 108.883}, D50[3] = {96.422, 100, 82.521};
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(m[row] * W[0] + m[3 + row] * W[1] + m[6 + row] * W[2], D50[row], 1e-3);

    // The colour is its own source white at full lightness, so it must land on neutral: (100, 5,
    // 5) becomes (100, 0, 0). The target white is left to the default of the third argument.
    const Color white = labColor(100, 5, 5);
    const std::vector<double> adapted = decoded(ColorMath::chromaticAdaptation(white, white));
    EXPECT_NEAR(adapted[0], 100, 0.05);
    EXPECT_NEAR(adapted[1], 0, 0.05);
    EXPECT_NEAR(adapted[2], 0, 0.05);

    // L 0 has weight 0: only the XYZ round trip touches a and b.
    const std::vector<double> black = decoded(
        ColorMath::chromaticAdaptation(labColor(0, 20, -30), white, labColor(90, -10, 10)));
    EXPECT_NEAR(black[0], 0, 1e-9);
    EXPECT_NEAR(black[1], 20, 1e-3);
    EXPECT_NEAR(black[2], -30, 1e-3);
}

TEST_F(ColorMathTest, DifferenceByType)
{
    const Color reference = labColor(50, 20, -10);
    const Color measured = labColor(55, 25, -5);
    struct Case { int type; double expected; };
    // Reference and sample differ by 5 in L, a and b, so type 0 gives sqrt(75) = 8.6603. Type 2
    // fits the CIE94 graphic arts formula: 25 for lightness, 2.44 for chroma and 22.53 for hue add
    // up to 49.97, whose root is 7.0689. Types 5 and -1 are not known and give 255.
    const Case cases[] = {{0, 8.6603}, {1, 7.0771}, {2, 7.0689}, {4, 6.6250}, {5, 255.0},
                          {-1, 255.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_NEAR(ColorMath::deltaEWithColor(reference, measured, c.type), c.expected, 1e-4);
    }
    // Called without a type, the function takes it from this setting, so the result must equal the
    // table's row for type 4.
    defaults.setObject("deltaEType", int64_t(4));
    EXPECT_NEAR(ColorMath::deltaEWithColor(reference, measured), 6.6250, 1e-4);

    // The textile variant halves the lightness difference: 2.5 squared is 6.25, plus 2.29 for
    // chroma and 23.30 for hue gives 31.84, whose root is 5.6425.
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_Textile_embeded(50, 20, -10, 55, 25, -5), 5.6425, 1e-4);
    EXPECT_NEAR(ColorMath::deltaE_Cie1976_embeded(50, 20, -10, 55, 25, -5), 8.6603, 1e-4);
    EXPECT_EQ(ColorMath::deltaE_Cie1994_GraphicArts(50, 20, -10, 50, 20, -10), 0.0);
}

TEST_F(ColorMathTest, DifferenceEdgeValues)
{
    // The ΔH radicand rounds below zero: the 1976 value stands in.
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_GraphicArts(50, -5, -5, 50, -1.5, -1.5), 4.9497, 1e-4);
    // Both colours lie on one hue angle, so the hue part is zero in theory: the chroma difference
    // 5 * sqrt(2) - 1.5 * sqrt(2) = 4.9497 already equals the whole distance. Rounding can push
    // the remainder below zero, where a square root would give NaN.
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_Textile_embeded(50, -5, -5, 50, -1.5, -1.5), 4.9497,
                1e-4);
    // First pair of the published CIEDE2000 test data.
    EXPECT_NEAR(ColorMath::deltaE_Cie2000(50, 2.6772, -79.7751, 50, 0, -82.7485), 2.0425, 1e-4);

    const Color black(Color::Space::sRGB, 0, 0, 0, 1), white(Color::Space::sRGB, 1, 1, 1, 1);
    EXPECT_NEAR(ColorMath::quickRGBDeltaE(black, white), 767.83, 0.01);
    // Type 3 is the selector that the Lab table of DifferenceByType leaves out. It must return the
    // same number as the direct call on the same two sRGB colours.
    EXPECT_NEAR(ColorMath::deltaEWithColor(black, white, 3), 767.83, 0.01);
    // A NaN spreads through sums, and 1e300 squared overflows a double to infinity. The result
    // must stay finite even for such components.
    const Color wild(Color::Space::sRGB, NAN, 1e300, -1e300, 1);
    EXPECT_TRUE(std::isfinite(ColorMath::quickRGBDeltaE(wild, black)));
}

TEST_F(ColorMathTest, ImprovementStepAndClamps)
{
    struct Case { double p[3], r[3], m[3], expected[3]; };
    // The next colour is p + (r - m), clamped to the Lab range. Row one gives 52 + (50 - 55) = 47.
    // Row two gives -7, 130 and -140, which clamp to 0, 127 and -128. Row three gives 105, clamped
    // to 100, and row four reaches the opposite ends of a and b.
    const Case cases[] = {
        {{52, 0, 0}, {50, 0, 0}, {55, 0, 0}, {47, 0, 0}},
        {{3, 120, -130}, {50, 0, 0}, {60, -10, 10}, {0, 127, -128}},
        {{95, 0, 0}, {50, 0, 0}, {40, 0, 0}, {100, 0, 0}},
        {{50, -120, 120}, {50, 10, -10}, {50, 30, -30}, {50, -128, 127}},
    };
    for (const Case& c : cases) {
        const std::vector<double> next = decoded(ColorMath::improveCIELabToMatchCIELabReference(
            labColor(c.p[0], c.p[1], c.p[2]), labColor(c.r[0], c.r[1], c.r[2]),
            labColor(c.m[0], c.m[1], c.m[2])));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(next[i], c.expected[i], 1e-9) << c.p[0] << " component " << i;
    }
}

TEST_F(ColorMathTest, ConversionsThroughCachedTransforms)
{
    const Color grey = ColorMath::qorCMMsRGBColor(labColor(50, 0, 0));
    EXPECT_EQ(grey.space(), Color::Space::sRGB);
    // A neutral Lab colour has to stay neutral, so the three channels are held to the same value.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(grey.component(i), 0.466, 0.005) << i;
    EXPECT_EQ(grey.alpha(), 1.0);

    // sRGB back to Lab, CMYK paper white to Lab, and the UPLab identity both ways.
    const std::vector<double> back = decoded(ColorMath::CIELabColor(grey));
    EXPECT_NEAR(back[0], 50, 0.2);
    EXPECT_NEAR(back[1], 0, 0.2);
    const std::vector<double> paper =
        decoded(ColorMath::CIELabColor(Color(Color::Space::CMYK, 0, 0, 0, 0)));
    // No ink at all shows the bare paper. Its exact Lab value depends on the CMYK profile, so only
    // a lower bound on lightness is checked.
    EXPECT_GT(paper[0], 90);
    const Color lab = labColor(60, 10, -20);
    const std::vector<double> up = decoded(ColorMath::convertCIELab2UPLab(lab));
    // The colour goes to UPLab and back. Since the forward step alone is also expected to leave
    // the values as they are, both results are compared with the starting colour.
    const std::vector<double> round = decoded(ColorMath::convertUPLab2CIELab(
        ColorMath::convertCIELab2UPLab(lab)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(up[i], decoded(lab)[i], 0.01) << i;
        EXPECT_NEAR(round[i], decoded(lab)[i], 0.01) << i;
    }
}

TEST_F(ColorMathTest, FailedConversionsGiveTheFallbackColours)
{
    const Color lab = labColor(50, 0, 0);
    const Color red(Color::Space::sRGB, 1, 0, 0, 1);
    // The arguments are normalised components, so this fallback decodes to L 100 with a and b both
    // at -128, not to a neutral white.
    const Color labFallback = ColorMath::CIELabColorWithL(1, 0, 0);
    EXPECT_EQ(ColorMath::convertLab2sRGBWithTransform(lab, nullptr), red);
    EXPECT_EQ(ColorMath::convertLab2RGBWithTransform(lab, nullptr, nullptr), red);
    EXPECT_EQ(ColorMath::convertRGB2RGBWithTransform(red, nullptr), red);
    EXPECT_EQ(ColorMath::proofLabWithTransform(lab, nullptr), labFallback);
    EXPECT_EQ(ColorMath::convertRGB2LabWithTransform(red, nullptr), labFallback);
    EXPECT_EQ(ColorMath::convertCMYK2LabWithTransform(red, nullptr), labFallback);

    // A profile that does not load gives a null transform, and so the fallback.
    OwnedTransform missing = ColorMath::lab2ProfileTransform("/nonexistent/printer.icc");
    EXPECT_FALSE(missing);
    EXPECT_EQ(ColorMath::convertLab2sRGBWithTransform(lab, missing.get()), red);
}

TEST_F(ColorMathTest, CachedTransformsKeepTheirFirstIntent)
{
    const qorCMMTransform first = ColorMath::lab2sRGBTransform();
    ASSERT_NE(first, nullptr);
    // The setting changes after the transform exists. The same pointer must still come back, also
    // when another intent is asked for by number, so a new render method has no effect on a
    // transform already in the cache.
    defaults.setObject("qorCMM_Render_Method", int64_t(0));
    EXPECT_EQ(ColorMath::lab2sRGBTransform(), first);
    EXPECT_EQ(ColorMath::lab2sRGBTransformWithRenderIntent(1), first);
    EXPECT_NE(ColorMath::sRGB2LabTransform(), first);
}

TEST_F(ColorMathTest, TransformsMadeAnewThroughAProfileFile)
{
    // Declared before the transforms, so it is destroyed after them and the file exists for as
    // long as they do.
    SRGBProfileFile file;
    OwnedTransform toLab = ColorMath::profile2LabTransform(file.path, 1);
    OwnedTransform fromLab = ColorMath::lab2ProfileTransform(file.path, 2);
    // This chain runs sRGB through the file's profile to Lab. The file holds sRGB too, so white
    // must still arrive near L 100.
    OwnedTransform chain = ColorMath::sRGB2Profile2LabTransform(file.path);
    ASSERT_TRUE(toLab);
    ASSERT_TRUE(fromLab);
    ASSERT_TRUE(chain);
    const Color white(Color::Space::sRGB, 1, 1, 1, 1);
    EXPECT_NEAR(decoded(ColorMath::convertRGB2LabWithTransform(white, toLab.get()))[0], 100, 0.5);
    EXPECT_NEAR(decoded(ColorMath::convertRGB2LabWithTransform(white, chain.get()))[0], 100, 0.5);
    const Color rgb = ColorMath::convertLab2RGBWithTransform(labColor(100, 0, 0), fromLab.get(),
                                                             nullptr);
    EXPECT_NEAR(rgb.component(0), 1.0, 0.01);
}

TEST_F(ColorMathTest, ProfilesBySettingAndName)
{
    struct Engine { const char* text; int number; };
    // Texts are matched to numbers, and one that is not recognised, such as "other", falls back to
    // 0. Three different texts share the number 2.
    const Engine engines[] = {{"adobe", 1}, {"default", 2}, {"native", 2}, {"colorsync", 2},
                              {"lcms", 0}, {"other", 0}, {"", 0}};
    for (const Engine& e : engines) {
        defaults.setObject("CMM_Engine", std::string(e.text));
        EXPECT_EQ(ColorMath::qorCMMSelectedEngineAsInteger(), e.number) << e.text;
    }
    defaults.setObject("qorCMM_Render_Method", int64_t(0));
    EXPECT_EQ(ColorMath::humanRenderMethod(), "relative");
    defaults.setObject("qorCMM_Render_Method", int64_t(2));
    EXPECT_EQ(ColorMath::humanRenderMethod(), "absolute");

    // "@sRGB" is a name that resolves without a file path. Unknown names and null must give 0
    // components or an empty result instead of failing.
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed("@sRGB"), 3);
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed("no such profile.icc"), 0);
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed(nullptr), 0);
    EXPECT_FALSE(ColorMath::pathForProfileNamed("no such profile.icc"));
    EXPECT_FALSE(ColorMath::colorSpaceForProfileNamed(nullptr));
    std::shared_ptr<const ColorSpace> space = ColorMath::colorSpaceForProfileNamed("@sRGB");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->model, 0);
    // An ICC header alone takes 128 bytes, so a longer block shows that profile data follows it.
    EXPECT_GT(space->icc.size(), 128u);
    std::shared_ptr<const ColorSpace> cmyk = ColorMath::sharedCMYKColorSpace();
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->model, 4);
    // Comparing shared pointers compares addresses, so this checks that one object is handed out
    // again, not an equal copy.
    EXPECT_EQ(ColorMath::sharedCMYKColorSpace(), cmyk);
}

TEST(LDCValueTransformers, ForwardAndBack)
{
    const LDCFloatTo127Transformer to127;
    // Stored values run from 0 to 1 and are shown as stored * 255 - 128, so 0.5 becomes 127.5 -
    // 128 = -0.5. In reverse, 0 becomes 128 / 255, not 0.5.
    EXPECT_FLOAT_EQ(to127.transformedValue(0.5f), -0.5f);
    EXPECT_FLOAT_EQ(to127.reverseTransformedValue(-0.5f), 0.5f);
    EXPECT_FLOAT_EQ(to127.reverseTransformedValue(0.0f), 128.0f / 255);
    // The table holds a reference to each transformer, so the transformers must be named objects
    // that live as long as the table. The factors are 100, 255 and 360; for instance 0.25 * 360 =
    // 90 degrees.
    struct Case { const LDCValueTransformer& t; float stored, shown; };
    const LDCFloatToPercentageTransformer percent;
    const LDCFloatTo255Transformer to255;
    const LDCFloatToDegreesTransformer degrees;
    const Case cases[] = {{percent, 0.5f, 50}, {to255, 1.0f, 255}, {degrees, 0.25f, 90}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.t.transformedValue(c.stored), c.shown);
        EXPECT_FLOAT_EQ(c.t.reverseTransformedValue(c.shown), c.stored);
    }
}
