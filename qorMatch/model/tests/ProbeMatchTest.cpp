// ProbeMatchTest.cpp
// Outside checks of the measurement model: colour maths against plain lcms2 and hand-worked
// values, colour records, naming, statistics, and documents both sound and hostile.

#include "ColorMath.h"
#include "Defaults.h"
#include "DeltaColor.h"
#include "KeyedArchive.h"
#include "LDCValueTransformers.h"
#include "Logger.h"
#include "NameCounter.h"
#include "NameFormatter.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "qorMatchDocument.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Keeps each logged line, in order, in a public list. Tests search it through contains or clear it
// directly, so a message can be tied to the call that caused it.
class CapturingLogger : public Logger
{
public:
    void log(const std::string& line) override { lines.push_back(line); }
    // Looks for the text as a case-sensitive substring of each stored line by itself. A test can
    // therefore name one fragment, such as "Exception", without repeating the whole message. Text
    // spread over two lines is not found, and an empty log gives false.
    bool contains(const std::string& text) const
    {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Installs a capturing logger and restores the defaults it touches.
class ProbeEnvironment : public ::testing::Test
{
protected:
    // The logger gets only the address of mLog, which the fixture owns. TearDown must therefore
    // put the shared logger back to null before the fixture object is destroyed. GoogleTest builds
    // a new fixture for each test, so the log starts empty.
    void SetUp() override { Logger::setShared(&mLog); }
    void TearDown() override
    {
        Logger::setShared(nullptr);
        // These keys live in the process-wide store, so a value left behind would change the
        // results of later tests. Removing a key brings back its registered default, as
        // DefaultsConversions shows. A fixture test that sets another shared key must add it to
        // this list.
        for (const char* key : {"deltaEType", "minimumDeltaE", "maximumDeltaE", "CMM_Engine",
                                "qorCMM_Render_Method"})
            Defaults::standard().removeObject(key);
    }
    CapturingLogger mLog;
};

// Maps L from 0..100 to the stored range 0..1. Nothing is clamped, so a value outside the range
// passes through scaled.
double norm(double L) { return L / 100.0; }
// Maps -128..127 to 0..1. Zero becomes 128/255, about 0.50196 and not 0.5, which is why the tests
// write 128.0 / 255 for a neutral axis. For example, 20 becomes 148/255, about 0.5804.
double normAB(double v) { return (v + 128.0) / 255.0; }

// Lets the tests write colours in plain Lab units, while the Color itself holds the encoded form
// made by norm and normAB.
Color lab(double L, double a, double b)
{
    return ColorMath::CIELabColorWithL(norm(L), normAB(a), normAB(b));
}

// The way back from lab(): returns L, a and b in plain units, with alpha in the fourth place.
std::array<double, 4> decoded(const Color& c)
{
    std::array<double, 4> out{};
    ColorMath::getCIELabComponents(c, out.data());
    return out;
}

// The 1994 formula as written: double chroma terms, single-precision squares and root,
// CIE 1976 when the hue radicand rounds below zero.
double reference1994(double L1, double a1, double b1, double L2, double a2, double b2,
                     double kL, double sc, double sh)
{
    // Works out the hue part from what the a and b differences leave after the chroma difference.
    // For (50, 20, -10) and (55, 25, -5), C1 is 22.361, C2 is 25.495 and dC is -3.134, so dH is
    // the root of 50 - 9.825, about 6.338.
    const double C1 = std::sqrt(a1 * a1 + b1 * b1);
    const double C2 = std::sqrt(a2 * a2 + b2 * b2);
    const double dC = C1 - C2;
    const double dH = std::sqrt((a1 - a2) * (a1 - a2) + (b1 - b2) * (b1 - b2) - dC * dC);
    // Both weights use the chroma of the first colour only, so swapping the colours changes the
    // result and the reference must come first. With C1 = 22.361, sc = 0.045 and sh = 0.015 they
    // are 2.006 and 1.335, and the example above ends at 7.0689.
    const double SC = 1 + sc * C1, SH = 1 + sh * C1;
    // kL multiplies the lightness difference, so the textile call passes 0.5 to halve it. With
    // 0.048 and 0.014 as the other weights, the same pair gives 5.6425 in place of 7.0689.
    const float tL = float((L1 - L2) * kL), tC = float(dC / SC), tH = float(dH / SH);
    const float sum = tL * tL + tC * tC + tH * tH;
    const float r = std::sqrt(sum);
    // For finite input only the hue root can produce a NaN. Colours of equal hue have a true
    // radicand of zero, which rounding may push just below. (-5, -5) against (-1.5, -1.5) at equal
    // L then falls back to the plain distance, the root of 24.5, or 4.9497.
    if (std::isnan(r))
    {
        cmsCIELab x{L1, a1, b1}, y{L2, a2, b2};
        return cmsDeltaE(&x, &y);
    }
    return r;
}

// Removes the fixture folder when the process that made it ends.
struct FolderRemover
{
    std::string dir;
    ~FolderRemover()
    {
        // The overload with an error code reports a failed removal through that code instead of
        // throwing, and a destructor that runs at process exit must not throw.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// The fixture folder, written once by the script; death-test children reuse their parent's.
std::string probeFolder()
{
    // A function-local static, so the lambda runs on the first call only and later calls return
    // the same path. Tests therefore share one folder and must use distinct file names in it, or
    // rewrite the file they read.
    static std::string folder = [] {
        // A "threadsafe" death test runs the program again, and the child inherits the
        // environment. Returning here skips both the script and the remover, so the child neither
        // rebuilds the fixtures nor deletes the folder its parent is still using.
        if (const char* inherited = std::getenv("QORMATCH_PROBE_FOLDER"))
            return std::string(inherited);
        // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable
        // string that ends with them.
        std::string pattern = (fs::temp_directory_path() / "qormatch-probe-XXXXXX").string();
        std::string dir = mkdtemp(pattern.data());
        // Static, so that it is destroyed at normal process exit and not when the lambda returns.
        // Only the process that created the folder gets this far and owns its removal.
        static FolderRemover remover{dir};
        const std::string command = std::string("python3 ") + PROBE_DOCUMENT_SCRIPT + " '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "fixture script failed";
        // Set after the script has run, so a child that finds the variable also finds the finished
        // fixtures.
        setenv("QORMATCH_PROBE_FOLDER", dir.c_str(), 1);
        return dir;
    }();
    return folder;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector and no error. Callers that expect a
    // refusal must check for this first, because an empty buffer would be refused as well.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the sRGB profile that lcms2 builds and hands the path back, so a call can stand directly
// as the argument of setProfileURL.
std::string writeSRGBProfile(const std::string& path)
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(p, path.c_str());
    cmsCloseProfile(p);
    return path;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Colour maths

TEST(ProbeColorMath, LabEncodingAndXYZBranches)
{
    // The middle code 128/255 must come back as zero: 128/255 × 255 - 128. The product may round,
    // hence the tiny tolerance for a and b, while L and alpha are compared as doubles.
    const auto c = decoded(ColorMath::CIELabColorWithL(0.5, 128.0 / 255, 128.0 / 255));
    EXPECT_DOUBLE_EQ(c[0], 50);
    EXPECT_NEAR(c[1], 0, 1e-12);
    EXPECT_NEAR(c[2], 0, 1e-12);
    EXPECT_DOUBLE_EQ(c[3], 1);

    const double kappa = 24389.0 / 27.0;
    double X, Y, Z;
    // L 8 is the last value on the straight-line branch: 8 / 903.296 × 100 is about 0.8856. The
    // cube branch starts just above it. The two meet with the same slope, so at 8.0001 they differ
    // by only about 5e-11, which the 1e-12 tolerance still tells apart.
    convertCIELab2XYZ(&X, &Y, &Z, 8, 0, 0, 96.422, 100, 82.521);
    EXPECT_NEAR(Y, 8 / kappa * 100, 1e-12);
    convertCIELab2XYZ(&X, &Y, &Z, 8.0001, 0, 0, 96.422, 100, 82.521);
    EXPECT_NEAR(Y, std::pow((8.0001 + 16) / 116, 3) * 100, 1e-12);

    double L, a, b;
    // The white point itself must be L 100 with neutral a and b, since each ratio to the white is
    // 1.
    convertXYZ2CIELab(&L, &a, &b, 96.422, 100, 82.521, 96.422, 100, 82.521);
    EXPECT_NEAR(L, 100, 1e-9);
    EXPECT_NEAR(a, 0, 1e-9);
    EXPECT_NEAR(b, 0, 1e-9);

    // Round trip away from the thresholds.
    convertCIELab2XYZ(&X, &Y, &Z, 62, 31, -47, 96.422, 100, 82.521);
    // The two directions use slightly different constants near black, so the round trip is made
    // with a colour whose three ratios all take the cube branch: fx is 0.734, fy 0.672 and fz
    // 0.907, well above the switch near 0.207.
    convertXYZ2CIELab(&L, &a, &b, X, Y, Z, 96.422, 100, 82.521);
    EXPECT_NEAR(L, 62, 1e-6);
    EXPECT_NEAR(a, 31, 1e-6);
    EXPECT_NEAR(b, -47, 1e-6);
}

TEST(ProbeColorMath, BradfordMatrix)
{
    double m[9];
    // Equal whites should give the identity. It is met only to about 1e-5, because the inverse
    // matrix in use carries six decimals. Indices 0, 4 and 8 are the diagonal, hence the test on i
    // % 4.
    computeChromaticAdaption(m, 96.422, 100, 82.521, 96.422, 100, 82.521);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-5) << i;

    // D65 to D50 carries the first white onto the second.
    const double w1[3] = {95.047, 100, 108.883}, w2[3] = {96.422, 100, 82.521};
    computeChromaticAdaption(m, w1[0], w1[1], w1[2], w2[0], w2[1], w2[2]);
    for (int r = 0; r < 3; ++r)
    {
        // The matrix is stored column by column, so row r is m[r], m[3 + r], m[6 + r]. Reading it
        // row by row would multiply by the transpose and miss the second white.
        const double v = m[r] * w1[0] + m[3 + r] * w1[1] + m[6 + r] * w1[2];
        EXPECT_NEAR(v, w2[r], 2e-3) << r;
    }
    // The published Bradford D65→D50 matrix (row 0: 1.0478, 0.0229, -0.0501).
    EXPECT_NEAR(m[0], 1.0478, 5e-4);
    // Indices 3 and 6 are the second and third entries of row 0, again because of the column
    // storage.
    EXPECT_NEAR(m[3], 0.0229, 5e-4);
    EXPECT_NEAR(m[6], -0.0501, 5e-4);
}

TEST(ProbeColorMath, ChromaticAdaptationWeightsByLightness)
{
    const Color white = lab(100, 5, 5);
    // The call with one white adapts to neutral white, so that white itself must land on 100, 0,
    // 0.
    const auto adapted = decoded(ColorMath::chromaticAdaptation(white, white));
    EXPECT_NEAR(adapted[0], 100, 0.05);
    EXPECT_NEAR(adapted[1], 0, 0.05);
    EXPECT_NEAR(adapted[2], 0, 0.05);

    // L 0 is not adapted, whatever the whites.
    const auto black = decoded(ColorMath::chromaticAdaptation(lab(0, 10, -10), lab(90, 20, 20),
                                                              lab(100, -20, 3)));
    // The matrix is blended with the identity by L / 100, so at L 0 none of it is left and a and b
    // keep their values even between strongly coloured whites.
    EXPECT_NEAR(black[0], 0, 1e-3);
    EXPECT_NEAR(black[1], 10, 1e-2);
    EXPECT_NEAR(black[2], -10, 1e-2);

    // The colour is carried from the first white to the second.
    const auto moved = decoded(
        ColorMath::chromaticAdaptation(lab(100, 4, -6), lab(100, 4, -6), lab(100, -3, 2)));
    // At L 100 the full matrix applies, and a colour equal to the first white must arrive exactly
    // at the second one.
    EXPECT_NEAR(moved[0], 100, 0.05);
    EXPECT_NEAR(moved[1], -3, 0.05);
    EXPECT_NEAR(moved[2], 2, 0.05);
}

TEST(ProbeColorMath, DeltaEAgainstLittleCMS)
{
    // A fixed seed repeats the same pairs on each run of a given library, so the index printed by
    // SCOPED_TRACE is enough to find a failing pair again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> Ld(0, 100), ab(-128, 127);
    for (int i = 0; i < 500; ++i)
    {
        // Braced initialisers are evaluated from left to right, so the order in which L, a and b
        // are drawn is fixed. Constructor-style parentheses would not promise that.
        cmsCIELab x{Ld(rng), ab(rng), ab(rng)}, y{Ld(rng), ab(rng), ab(rng)};
        SCOPED_TRACE(i);
        // The equality is exact, so these three functions have to hand back the lcms2 result
        // unaltered. Rounding through float in between would already fail here.
        EXPECT_EQ(ColorMath::deltaE_Cie1976(x.L, x.a, x.b, y.L, y.a, y.b), cmsDeltaE(&x, &y));
        // Despite its name, this function is held to the lcms2 CMC difference with both weights at
        // 1. The 1994 textile formula is the one behind the _embeded name, compared with
        // reference1994 below.
        EXPECT_EQ(ColorMath::deltaE_Cie1994_Textile(x.L, x.a, x.b, y.L, y.a, y.b),
                  cmsCMCdeltaE(&x, &y, 1.0, 1.0));
        EXPECT_EQ(ColorMath::deltaE_Cie2000(x.L, x.a, x.b, y.L, y.a, y.b),
                  cmsCIE2000DeltaE(&x, &y, 1.0, 1.0, 1.0));
        EXPECT_NEAR(ColorMath::deltaE_Cie1994_GraphicArts(x.L, x.a, x.b, y.L, y.a, y.b),
                    reference1994(x.L, x.a, x.b, y.L, y.a, y.b, 1.0, 0.045, 0.015), 1e-5);
        EXPECT_NEAR(ColorMath::deltaE_Cie1994_Textile_embeded(x.L, x.a, x.b, y.L, y.a, y.b),
                    reference1994(x.L, x.a, x.b, y.L, y.a, y.b, 0.5, 0.048, 0.014), 1e-5);
        // The allowance grows with the difference itself. Pairs drawn here can lie up to about 374
        // apart, where one fixed small tolerance would be too tight for a less exact calculation.
        EXPECT_NEAR(ColorMath::deltaE_Cie1976_embeded(x.L, x.a, x.b, y.L, y.a, y.b),
                    cmsDeltaE(&x, &y), 1e-4 * (1 + cmsDeltaE(&x, &y)));
    }
}

TEST_F(ProbeEnvironment, DeltaEByType)
{
    const Color ref = lab(50, 20, -10), meas = lab(55, 25, -5);
    struct Case { int type; double expected; };
    // Type 0 is the plain distance: differences of 5 in each axis give the root of 75, 8.6603.
    // Type 2 is the graphic-arts value traced in reference1994. Types with no formula give the
    // fixed value 255. Type 3 is missing because it works on raw components and has its own test.
    const Case cases[] = {{0, 8.6603}, {1, 7.0771}, {2, 7.0689}, {4, 6.6250}, {5, 255.0},
                          {-1, 255.0}, {99, 255.0}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(ColorMath::deltaEWithColor(ref, meas, c.type), c.expected, 2e-4) << c.type;
        // The overload without a type reads deltaEType from the shared defaults, so each case is
        // checked both ways and must agree.
        Defaults::standard().setObject("deltaEType", int64_t(c.type));
        EXPECT_NEAR(ColorMath::deltaEWithColor(ref, meas), c.expected, 2e-4) << c.type;
    }
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_Textile_embeded(50, 20, -10, 55, 25, -5), 5.6425, 1e-4);

    // Radicand below zero: the 1976 value, not NaN.
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_GraphicArts(50, -5, -5, 50, -1.5, -1.5), 4.9497, 1e-4);
    EXPECT_NEAR(ColorMath::deltaE_Cie1994_Textile_embeded(50, -5, -5, 50, -1.5, -1.5), 4.9497,
                1e-4);
    EXPECT_EQ(ColorMath::deltaE_Cie1994_GraphicArts(50, 3, 4, 50, 3, 4), 0.0);

    // First pair of the published CIEDE2000 test data.
    EXPECT_NEAR(ColorMath::deltaE_Cie2000(50, 2.6772, -79.7751, 50, 0, -82.7485), 2.0425, 1e-4);

    // A colour of another space is converted to Lab first.
    const Color rgbWhite(Color::Space::sRGB, 1, 1, 1, 1);
    // The tolerance of 1 leaves room for the conversion through profiles. The point is that an
    // sRGB white is not compared by its raw components.
    EXPECT_NEAR(ColorMath::deltaEWithColor(lab(100, 0, 0), rgbWhite, 0), 0, 1.0);
}

TEST(ProbeColorMath, QuickRGBDeltaE)
{
    const Color black(Color::Space::sRGB, 0, 0, 0, 1), white(Color::Space::sRGB, 1, 1, 1, 1);
    // The weights depend on the mean of the two reds. Here that mean is 128 and each difference
    // 256, so the squared sum is 163840 + 262144 + 163584 = 589568, whose root is 767.83. The
    // second call checks that the order of the colours does not matter.
    EXPECT_NEAR(ColorMath::quickRGBDeltaE(black, white), 767.83, 0.01);
    EXPECT_NEAR(ColorMath::quickRGBDeltaE(white, black), 767.83, 0.01);
    EXPECT_EQ(ColorMath::quickRGBDeltaE(white, white), 0);
    // Type 3 works on the components as they are.
    EXPECT_NEAR(ColorMath::deltaEWithColor(black, white, 3), 767.83, 0.01);
    // Truncation toward zero of a fractional difference: 256 × 0.5 = 128 exactly; 0.3 gives 76.
    const Color r1(Color::Space::sRGB, 0.3, 0, 0, 1), r0(Color::Space::sRGB, 0, 0, 0, 1);
    // Both values are cut, not rounded: 128 × 0.3 = 38.4 gives 38 and 256 × 0.3 = 76.8 gives 76.
    // Then 76 × 76 × 550 shifted right by 8 is 12409, and its root is about 111.40. Integer
    // arithmetic is part of the expected result.
    const int64_t rmean = int64_t(128 * 0.3), dr = int64_t(256 * 0.3);
    EXPECT_NEAR(ColorMath::quickRGBDeltaE(r1, r0),
                std::sqrt(float((dr * dr * (rmean + 512)) >> 8)), 1e-3);
}

TEST(ProbeColorMath, ImprovementStep)
{
    // The step is new = P - (M - R), with L kept in 0..100 and a and b in -128..127. The first
    // case is 52 - (55 - 50) = 47. The second would reach -7 and stops at 0. In the last, a would
    // be 130 and b -140, so they stop at 127 and -128.
    struct Case { double P[3], R[3], M[3], expected[3]; };
    const Case cases[] = {
        {{52, 0, 0}, {50, 0, 0}, {55, 0, 0}, {47, 0, 0}},
        {{3, 0, 0}, {50, 0, 0}, {60, 0, 0}, {0, 0, 0}},
        {{98, 0, 0}, {50, 0, 0}, {40, 0, 0}, {100, 0, 0}},
        {{50, 120, -120}, {50, 10, -10}, {50, 0, 10}, {50, 127, -128}},
    };
    for (const auto& c : cases)
    {
        const auto r = decoded(ColorMath::improveCIELabToMatchCIELabReference(
            lab(c.P[0], c.P[1], c.P[2]), lab(c.R[0], c.R[1], c.R[2]), lab(c.M[0], c.M[1], c.M[2])));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], c.expected[i], 1e-4) << c.P[0] << " " << i;
    }
}

TEST(ProbeColorMath, LabToSRGBMatchesLittleCMS)
{
    // L 50 on the neutral axis is about 0.466 in sRGB. Equal channels matter more than the value,
    // since a shift between them would tint greys.
    const Color grey = ColorMath::RGBColorWithL(0.5, 128.0 / 255, 128.0 / 255);
    EXPECT_EQ(grey.space(), Color::Space::sRGB);
    EXPECT_NEAR(grey.component(0), 0.466, 0.005);
    EXPECT_NEAR(grey.component(0), grey.component(1), 1e-3);
    EXPECT_NEAR(grey.component(1), grey.component(2), 1e-3);

    // A transform made anew through an sRGB file, against plain lcms2 on the same file.
    const std::string path = writeSRGBProfile(probeFolder() + "/srgb.icc");
    OwnedTransform ours = ColorMath::lab2ProfileTransform(path, INTENT_RELATIVE_COLORIMETRIC);
    ASSERT_TRUE(ours);
    cmsHPROFILE labP = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE rgbP = cmsOpenProfileFromFile(path.c_str(), "r");
    // The reference uses the relative colorimetric intent together with black point compensation.
    // If the library changes either, this call must change with it, or the two sides measure
    // different things.
    cmsHTRANSFORM plain = cmsCreateTransform(labP, TYPE_Lab_DBL, rgbP, TYPE_RGB_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION);
    ASSERT_TRUE(plain);
    for (double L : {0.0, 20.0, 50.0, 80.0, 100.0})
        for (double a : {-60.0, 0.0, 40.0})
            for (double b : {-50.0, 0.0, 70.0})
            {
                // The plain transform takes Lab in its own units, whereas lab() below encodes the
                // same numbers for the module. Mixing the two forms would compare different
                // colours.
                cmsCIELab in{L, a, b};
                double out[3];
                cmsDoTransform(plain, &in, out, 1);
                const Color got = ColorMath::convertLab2RGBWithTransform(lab(L, a, b), ours.get(),
                                                                         nullptr);
                // The module's float format ends at 1; below 0 is clamped by the caller.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(got.component(i), std::clamp(out[i], 0.0, 1.0), 2e-3)
                        << L << " " << a << " " << b << " " << i;
            }
    cmsDeleteTransform(plain);
    cmsCloseProfile(labP);
    cmsCloseProfile(rgbP);
}

TEST(ProbeColorMath, FailedConversionsGiveFixedColours)
{
    // A null transform does not throw: RGB results become pure red, a visible marker in place of a
    // plausible wrong colour.
    const Color red = ColorMath::convertLab2sRGBWithTransform(lab(50, 0, 0), nullptr);
    EXPECT_EQ(red.component(0), 1);
    EXPECT_EQ(red.component(1), 0);
    EXPECT_EQ(red.component(2), 0);
    const Color labFallback = ColorMath::convertRGB2LabWithTransform(
        Color(Color::Space::sRGB, 0.2, 0.3, 0.4, 1), nullptr);
    EXPECT_EQ(labFallback.space(), Color::Space::CIELab);
    // The components are in encoded form, so 1, 0, 0 reads as L 100, a -128, b -128 and not as a
    // neutral white.
    EXPECT_EQ(labFallback.component(0), 1);
    EXPECT_EQ(labFallback.component(1), 0);
    EXPECT_EQ(labFallback.component(2), 0);
    const Color proofFallback = ColorMath::proofLabWithTransform(lab(50, 0, 0), nullptr);
    EXPECT_EQ(proofFallback.component(0), 1);
    // A missing profile gives a null transform, and conversions through it the fallback.
    OwnedTransform none = ColorMath::lab2ProfileTransform("/nonexistent/profile.icc", 1);
    const Color viaNone = ColorMath::convertLab2RGBWithTransform(lab(50, 0, 0), none.get(),
                                                                 nullptr);
    EXPECT_EQ(viaNone.component(0), 1);
    EXPECT_EQ(viaNone.component(1), 0);
}

TEST_F(ProbeEnvironment, EngineTableAndRenderMethod)
{
    struct Case { const char* text; int engine; };
    // The names match only in exact lower case. "Adobe" and unknown words fall to engine 0, the
    // same as "lcms", and three different names share engine 2.
    const Case cases[] = {{"adobe", 1}, {"default", 2}, {"native", 2}, {"colorsync", 2},
                          {"lcms", 0}, {"", 0}, {"Adobe", 0}, {"whatever", 0}};
    for (const auto& c : cases)
    {
        Defaults::standard().setObject("CMM_Engine", std::string(c.text));
        EXPECT_EQ(ColorMath::qorCMMSelectedEngineAsInteger(), c.engine) << c.text;
    }
    Defaults::standard().setObject("qorCMM_Render_Method", int64_t(0));
    EXPECT_EQ(ColorMath::humanRenderMethod(), "relative");
    Defaults::standard().setObject("qorCMM_Render_Method", int64_t(2));
    EXPECT_EQ(ColorMath::humanRenderMethod(), "absolute");
}

TEST_F(ProbeEnvironment, CachedTransformsKeepTheirFirstIntent)
{
    // The transform is built once and then kept for the process. Neither a changed render method
    // nor an explicit intent replaces it, so the pointers must be equal. Only the direction of
    // conversion selects another transform.
    const qorCMMTransform first = ColorMath::lab2sRGBTransform();
    ASSERT_NE(first, nullptr);
    Defaults::standard().setObject("qorCMM_Render_Method", int64_t(0));
    EXPECT_EQ(ColorMath::lab2sRGBTransform(), first);
    EXPECT_EQ(ColorMath::lab2sRGBTransformWithRenderIntent(2), first);
    EXPECT_NE(ColorMath::sRGB2LabTransform(), first);
    EXPECT_EQ(ColorMath::sRGB2LabTransform(), ColorMath::sRGB2LabTransformWithRenderIntent(1));
}

// The first use from many threads at once makes each shared item once.
namespace
{
// Exit status 0 when eight threads at first use all saw the same shared items.
void firstUseFromThreads()
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    // Growing the vector from the threads would be a data race.
    std::vector<std::array<const void*, 6>> seen(8);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Holds the threads until all have been created, so that their first calls overlap as
            // closely as possible. Otherwise the first thread could finish before the last one
            // exists and the test would prove little.
            while (!go)
                ;
            seen[i] = {ColorMath::lab2sRGBTransform(), ColorMath::sRGB2LabTransform(),
                       ColorMath::CMYK2LabTransform(), ColorMath::CIELab_To_UPLabTransform(),
                       ColorMath::UPLab_To_CIELabTransform(),
                       ColorMath::sharedCMYKColorSpace().get()};
        });
    go = true;
    // The results may be read only after the joins, which make the writes of each thread visible
    // here.
    for (auto& t : threads)
        t.join();
    // Each thread must have got a non-null pointer equal to that of thread 0. The exit status
    // names the item at fault: 10 for lab2sRGB up to 15 for the CMYK space.
    for (const auto& s : seen)
        for (size_t k = 0; k < s.size(); ++k)
            if (s[k] != seen[0][k] || !s[k])
                std::_Exit(int(10 + k));
    std::_Exit(0);
}
}

// Run in a fresh process so that no earlier test has made the shared items.
TEST(ProbeColorMathDeathTest, SharedStateMadeOnceAcrossThreads)
{
    // This style starts the program anew for the child. The default style may fork the running
    // process, which would carry over shared items that already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstUseFromThreads(), ::testing::ExitedWithCode(0), "");
}

TEST(ProbeColorMath, UPLabIsAnIdentity)
{
    // Holds both halves: one conversion must leave Lab as it is, and going there and back must
    // too. Checking only the round trip would accept any pair of inverse mappings.
    for (const auto& c : {lab(50, 20, -10), lab(90, -40, 60), lab(10, 0, 0)})
    {
        const auto in = decoded(c);
        const auto up = decoded(ColorMath::convertCIELab2UPLab(c));
        const auto back = decoded(ColorMath::convertUPLab2CIELab(ColorMath::convertCIELab2UPLab(c)));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(up[i], in[i], 0.02) << i;
            EXPECT_NEAR(back[i], in[i], 0.02) << i;
        }
    }
}

TEST(ProbeColorMath, ValueTransformers)
{
    // The first transformer computes x × 255 - 128, so 0.5 gives 127.5 - 128 = -0.5, and the
    // neutral value is 128/255. The others are plain factors: 100 for percentages, 360 for degrees
    // (90 / 360 = 0.25 in reverse) and 255.
    LDCFloatTo127Transformer t127;
    EXPECT_FLOAT_EQ(t127.transformedValue(0.5f), -0.5f);
    EXPECT_NEAR(t127.transformedValue(128.0f / 255), 0.0f, 1e-5);
    EXPECT_FLOAT_EQ(t127.reverseTransformedValue(-0.5f), 0.5f);
    LDCFloatToPercentageTransformer pct;
    EXPECT_FLOAT_EQ(pct.transformedValue(0.5f), 50.0f);
    LDCFloatToDegreesTransformer deg;
    EXPECT_FLOAT_EQ(deg.reverseTransformedValue(90.0f), 0.25f);
    LDCFloatTo255Transformer t255;
    EXPECT_FLOAT_EQ(t255.transformedValue(1.0f), 255.0f);
}

// ------------------------------------------------------------------------------------------
// Colour record

TEST_F(ProbeEnvironment, InitWithStringLayouts)
{
    struct Case
    {
        const char* line;
        std::optional<double> order;
        std::optional<std::string> name;
        std::optional<float> refL, measuredL, measuredB;
    };
    // Expected values in the encoded form the record stores: b of -10 is 118/255 and b of 20 is
    // 148/255. They are cast to float because the record holds floats.
    const float L50 = 0.5f, L60 = 0.6f, bm10 = float(118.0 / 255), b20 = float(148.0 / 255);
    // The number of fields decides the layout. Five are order, name and reference, four are the
    // same without the order, which becomes 0, and eight add a measurement. Other counts set
    // nothing at all. Without a measurement, the reference values are also stored as measured.
    const Case cases[] = {
        {"3;Red;50;20;-10", 3.0, std::string("Red"), L50, L50, bm10},
        {"Red;50;20;-10", 0.0, std::string("Red"), L50, L50, bm10},
        {"7;Blue;50;20;-10;60;0;20", 7.0, std::string("Blue"), L50, L60, b20},
        {"1;x;50;20;-10;1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {";;;;;;;;;;;;;;", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        auto r = DeltaColor::createWithString(c.line);
        EXPECT_EQ(r->order(), c.order);
        EXPECT_EQ(r->name(), c.name);
        // An assertion, because the values are dereferenced next and an absent one must end the
        // test first.
        ASSERT_EQ(r->refL().has_value(), c.refL.has_value());
        if (c.refL)
        {
            EXPECT_FLOAT_EQ(*r->refL(), *c.refL);
        }
        ASSERT_EQ(r->measuredL().has_value(), c.measuredL.has_value());
        if (c.measuredL)
        {
            EXPECT_FLOAT_EQ(*r->measuredL(), *c.measuredL);
            EXPECT_FLOAT_EQ(*r->measuredB(), *c.measuredB);
        }
        // The spectrum list of 36 values exists even when the line was rejected and everything
        // else stayed absent.
        ASSERT_TRUE(r->refSpectrum().has_value());
        EXPECT_EQ(r->refSpectrum()->size(), 36u);
    }
}

TEST_F(ProbeEnvironment, DeltaBestAndLastDelta)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    auto rec = DeltaColor::createWithString("1;Ref;50;0;0;50;0;0");
    EXPECT_NEAR(rec->delta(), 0, 1e-4);
    // Without a measured L the difference is undefined and reported as 0, and the record counts as
    // its own best measurement.
    rec->setMeasuredL(std::nullopt);
    EXPECT_EQ(rec->delta(), 0);
    EXPECT_EQ(rec->lastDelta(), 0);
    EXPECT_EQ(rec->bestMeasurement(), rec);

    auto make = [&](double L) {
        // Copies the record and moves only the measured L, so under type 0 the difference is
        // simply the distance from 50.
        auto m = rec->copy();
        m->setMeasuredL(float(L / 100));
        m->setMeasuredA(rec->refA());
        m->setMeasuredB(rec->refB());
        return m;
    };
    // The differences are 4, 2, 2 and 3. The best is i2, the first of the two at 2, and delta()
    // follows it. lastDelta() takes the newest entry, i4, so it is 3. Removing index 1 takes i2
    // away and makes i3 the best.
    auto i1 = make(54), i2 = make(52), i3 = make(48), i4 = make(53);
    for (auto& i : {i1, i2, i3, i4})
        rec->addImprovement(i);
    EXPECT_EQ(rec->bestMeasurement(), i2);      // ties keep the earlier
    EXPECT_NEAR(rec->delta(), 2, 1e-4);
    EXPECT_NEAR(rec->lastDelta(), 3, 1e-4);
    rec->removeObjectFromImprovementsAtIndex(1);
    EXPECT_EQ(rec->bestMeasurement(), i3);
}

TEST_F(ProbeEnvironment, PrintedFallbackAndRecalculation)
{
    auto rec = DeltaColor::createWithString("1;Ref;50;10;-10");
    // A printed value of zero counts as not set, so printedL() gives the reference instead. The
    // stored accessor differs from the plain one: it shows an absent value as absent, while
    // printedA() fills in the reference.
    rec->setPrintedL(0.0f);
    EXPECT_FLOAT_EQ(*rec->printedL(), *rec->refL());
    EXPECT_FALSE(rec->storedPrintedA());
    EXPECT_FLOAT_EQ(*rec->printedA(), *rec->refA());

    // printed = last printed − (measured − reference)
    auto m = rec->copy();
    m->setPrintedL(0.52f);
    m->setMeasuredL(0.55f);
    rec->addImprovement(m);
    // Adding an improvement computes the next value to print: 52 - (55 - 50) = 47, kept on the
    // parent record. Removing the only improvement puts the parent back to the reference value.
    EXPECT_NEAR(*rec->storedPrintedL() * 100, 47, 1e-3);
    rec->removeImprovement(m);
    EXPECT_FLOAT_EQ(*rec->storedPrintedL(), *rec->refL());
}

TEST_F(ProbeEnvironment, FixPrintedRebuildsAChain)
{
    auto rec = DeltaColor::createWithString("1;Ref;50;0;0");
    std::vector<DeltaColorRef> chain;
    for (double L : {55.0, 48.0, 51.0})
    {
        auto m = rec->copy();
        m->setMeasuredL(float(L / 100));
        chain.push_back(m);
    }
    rec->setImprovements(DeltaColorList(chain));
    // Overwrites the printed values with a wrong number, so that only a full rebuild by fixPrinted
    // can explain the expected chain.
    for (auto& m : *rec->improvements())
        m->setPrintedL(0.9f);
    const std::optional<float> ownPrinted = rec->storedPrintedL();     // absent here
    rec->fixPrinted();
    // c0 = 50; c1 = 50 − (55 − 50) = 45; c2 = 45 − (48 − 50) = 47.
    const double expected[] = {50, 45, 47};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(*(*rec->improvements())[i]->storedPrintedL() * 100, expected[i], 1e-3) << i;
    // The rebuild touches the improvements only. The record's own printed value has to stay as it
    // was, even when absent.
    EXPECT_EQ(rec->storedPrintedL(), ownPrinted);
}

TEST_F(ProbeEnvironment, DisplayNameAndTextForms)
{
    struct Case { const char* name; const char* shown; };
    // The number after @ is a level from 0 to 255, shown as (255 - n) / 255 in rounded percent. So
    // 64 gives 74.9, shown as 75%, and 300 gives -18%. Text that is no number counts as 0 and
    // shows 100%, but a literal @0 shows the bare name. A null expectation means that any result
    // will do.
    const Case cases[] = {{"Ink@255", "0%"}, {"Blue@64", "75%"}, {"Ink@0", "Ink"}, {"Ink", "Ink"},
                          {"Ink@abc", "100%"}, {"Ink@300", "-18%"},
                          {"Ink@99999999999999999999", nullptr}, {"@", "100%"},
                          {"", ""}};
    for (const auto& c : cases)
    {
        auto r = DeltaColor::create();
        r->setName(std::string(c.name));
        const std::string shown = r->displayName();     // must not trap on any name
        if (c.shown)
        {
            EXPECT_EQ(shown, c.shown) << c.name;
        }
    }

    auto r = DeltaColor::createWithString("3;Red;50;20;-10");
    // Twelve fields, in step with deltaColorHeader: order, name, then reference, measured and
    // printed colour, then the measurement number. The printed values are absent, and an absent
    // component prints as encoded zero, which is 0 for L and -128 for a and b.
    EXPECT_EQ(r->deltaColorAsString(),
              "3;Red;50.000;20.000;-10.000;50.000;20.000;-10.000;0.000;-128.000;-128.000;0");
    auto empty = DeltaColor::create();
    EXPECT_EQ(empty->refColorAsString(), "(null);(null);0.000;-128.000;-128.000");
    auto frac = DeltaColor::createWithString("3.5;N;1;2;3");
    EXPECT_EQ(frac->refColorForQorColorBoxAsString(), "1.000,2.000,3.000");
    // Only the start is compared, to show that a fractional order keeps its fraction.
    EXPECT_EQ(frac->refColorForQorCatalogAsString().substr(0, 4), "3.5;");
    EXPECT_EQ(DeltaColor::deltaColorHeader(), "ORDER;NAME;L;a;b;L*;a*;b*;pL;pA;pB;MEASUREMENT\n");
}

TEST_F(ProbeEnvironment, ObserversAndDifferences)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0;60;5;0");
    std::vector<std::string> seen;
    for (const char* name : {"refColorAsRGB", "refColorAsLab", "refColor", "delta", "deltaL",
                             "printedColorAsRGB", "bestMeasurement"})
        r->observe(name, [&](const std::string& n) { seen.push_back(n); });
    // Reading the colour first fills its cache. Without this read, the later comparison could not
    // tell whether setRefL dropped the old value.
    const Color before = r->refColorAsRGB();
    r->setRefL(0.7f);
    for (const char* name : {"refColorAsRGB", "refColorAsLab", "refColor", "delta", "deltaL"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
    EXPECT_NE(r->refColorAsRGB(), before);      // cache dropped

    r->setRefL(0.5f);
    // The two differences run in opposite directions: L is reference minus measured, 50 - 60 =
    // -10, while a is measured minus reference, 5 - 0 = 5. A missing measured value makes the
    // difference 0.
    EXPECT_NEAR(r->deltaL(), -10, 1e-3);
    EXPECT_NEAR(r->deltaA(), 5, 1e-3);
    r->setMeasuredA(std::nullopt);
    EXPECT_EQ(r->deltaA(), 0);

    // A record without measured values shows the reference.
    auto plain = DeltaColor::createWithString("1;x;50;10;10;1;2;3;4");   // 9 fields: nothing
    plain->setRefL(0.5f); plain->setRefA(0.5f); plain->setRefB(0.5f);
    EXPECT_EQ(plain->measuredColorAsRGB(), plain->refColorAsRGB());
}

TEST_F(ProbeEnvironment, CopiesAreIndependent)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    r->addImprovement(r->copy());
    std::vector<float> s81(81, 0.25f);
    // The pointer carries no length, so the vector behind it must hold all 81 samples. They are
    // reduced to 36. A constant spectrum keeps its value through that, so the check does not
    // depend on how the samples are combined.
    r->setRefSpectrumFromSpectrum81(s81.data());
    auto c = r->copy();
    // A copy starts without improvements, so a record added to its own list does not bring a
    // nested list with it.
    EXPECT_FALSE(c->improvements());
    std::vector<float> other(81, 0.75f);
    c->setRefSpectrumFromSpectrum81(other.data());
    EXPECT_FLOAT_EQ((*r->refSpectrum())[0], 0.25f);
    EXPECT_EQ(c->refSpectrum()->size(), 36u);

    // A record without spectra (as an old archive gives) takes a spectrum.
    DeltaColor bare{DeltaColor::Bare{}};
    bare.setMeasuredSpectrumFromSpectrum81(other.data());
    ASSERT_TRUE(bare.measuredSpectrum());
    EXPECT_EQ(bare.measuredSpectrum()->size(), 36u);
}

TEST_F(ProbeEnvironment, ImprovementIndexOutOfRange)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    r->addImprovement(r->copy());
    // An index past the end must not touch memory outside the list.
    r->removeObjectFromImprovementsAtIndex(5);
    EXPECT_EQ(r->improvements()->size(), 1u);
    // Either answer is accepted for an index past the end: the record may be added or refused.
    // What is fixed is that the list grows by one at most.
    r->insertObject(r->copy(), 7);
    EXPECT_LE(r->improvements()->size(), 2u);
}

// ------------------------------------------------------------------------------------------
// Naming

TEST_F(ProbeEnvironment, NameCountersStepAndCarry)
{
    struct Case { int64_t reset1, reset2; std::vector<std::string> names; };
    // Stepping starts at the last counter and moves left after one that wrapped or has no reset.
    // With resets 3 and 0 both advance each time and the first wraps, so 2-2 is followed by 0-3.
    // With 3 and 3 the last one counts 0, 1, 2 and its wrap carries, giving 1-0.
    const Case cases[] = {{3, 0, {"0-0", "1-1", "2-2", "0-3"}}, {3, 3, {"0-0", "0-1", "0-2", "1-0"}}};
    for (const auto& c : cases)
    {
        qorMatchDocument doc;
        doc.setNewNameFormatter("%d-%d");
        doc.setNewNameCounters(std::vector<NameCounter>{NameCounter(0, 1, c.reset1),
                                                        NameCounter(0, 1, c.reset2)});
        for (const auto& expected : c.names)
            EXPECT_EQ(doc.newNameAndNextCount(), expected);
    }
    // Counting down from 0 gives -1, which is kept and not wrapped to the reset value, and no
    // carry is reported.
    NameCounter down(0, -1, 3);
    EXPECT_FALSE(down.nextCounter());
    EXPECT_EQ(down.counter(), -1);
}

TEST_F(ProbeEnvironment, NameCounterExtremesDoNotTrap)
{
    // INT64_MIN % -1 traps on x86-64, and counter + increment may overflow.
    NameCounter a(std::numeric_limits<int64_t>::min(), 0, -1);
    a.nextCounter();
    NameCounter b(std::numeric_limits<int64_t>::max(), 1, 0);
    b.nextCounter();
    // No value is checked: getting this far is the result.
    SUCCEED();
}

TEST_F(ProbeEnvironment, FormatterRefusals)
{
    struct Case { const char* formatter; size_t counters; const char* name; };
    // Integer conversions with flags, width and precision are accepted, as long as there are
    // enough counters for them. Anything else is refused, because C formatting would read an
    // integer as a pointer for %s, write through it for %n, or take arguments that were never
    // passed. A refusal returns the formatter itself and logs an exception line.
    const Case cases[] = {
        {"%04d", 1, "0007"},         {"A%%%x-%o", 2, "A%7-7"},  {"%-5i|", 1, "7    |"},
        {"%+.3u", 1, "007"},         {"plain", 1, "plain"},     {"%d", 0, "%d"},
        {"%s%n", 1, nullptr},        {"%@", 1, nullptr},        {"%d%d%d%d", 3, nullptr},
        {"%d%d", 1, nullptr},        {"%*d", 1, nullptr},       {"%ld", 1, nullptr},
        {"%1$d", 1, nullptr},        {"%", 1, nullptr},         {"%.99999999999d", 1, nullptr},
        {"%2000d", 1, nullptr},      {"abc%", 1, nullptr},      {"%hhd", 1, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.formatter);
        // Cleared for each case, so that a message from an earlier refusal cannot satisfy the
        // check for this one.
        mLog.lines.clear();
        qorMatchDocument doc;
        std::vector<NameCounter> counters;
        for (size_t i = 0; i < c.counters; ++i)
            counters.emplace_back(7, 1, 0);
        doc.setNewNameCounters(counters);
        doc.setNewNameFormatter(c.formatter);
        const std::string name = doc.newName();
        if (c.name)
        {
            EXPECT_EQ(name, c.name);
            EXPECT_FALSE(mLog.contains("Exception"));
        }
        else
        {
            EXPECT_EQ(name, c.formatter);
            EXPECT_TRUE(mLog.contains("Exception ")) << (mLog.lines.empty() ? "" : mLog.lines[0]);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Document: statistics, text, types

namespace
{
DeltaColorRef recordWithDelta(double d)
{
    // Reference and measurement share L and a, and differ only in b: the reference sits at 0 and
    // the measurement at d. Under type 0 the difference is therefore d, up to float rounding, so
    // callers set deltaEType to 0 first.
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    r->setMeasuredL(r->refL());
    r->setMeasuredA(r->refA());
    r->setMeasuredB(float((d + 128.0) / 255.0));
    r->setRefB(float(128.0 / 255.0));
    return r;
}
}

TEST_F(ProbeEnvironment, StatisticsClasses)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    Defaults::standard().setObject("minimumDeltaE", 1.0);
    Defaults::standard().setObject("maximumDeltaE", 4.0);
    qorMatchDocument doc;
    doc.calculateMeasurements();
    // Starting values for an empty document: 999 as a minimum that real differences undercut, and
    // an average of 0 with no division by zero.
    EXPECT_EQ(doc.minimumDelta(), 999);
    EXPECT_EQ(doc.maximumDelta(), 0);
    EXPECT_EQ(doc.averageDelta(), 0);

    DeltaColorList refs;
    double sum = 0;
    // One difference for each class with limits 1 and 4: 0.0005 counts as zero, 0.5 is perfect,
    // 1.5 good, 3.0 similar and 4.5 bad.
    for (double d : {0.0005, 0.5, 1.5, 3.0, 4.5})
    {
        refs.push_back(recordWithDelta(d));
        sum += refs.back()->delta();
    }
    doc.setReferences(refs);
    doc.calculateMeasurements();
    EXPECT_EQ(doc.zeroColors(), 1);
    EXPECT_EQ(doc.perfectColors(), 1);
    EXPECT_EQ(doc.goodColors(), 1);
    EXPECT_EQ(doc.similarColors(), 1);
    EXPECT_EQ(doc.badColors(), 1);
    // The sum runs over all five differences, but the divisor leaves out the zero colour. With
    // about 9.5005 in total the average is 2.3751, and dividing by 5 would give 1.9001.
    EXPECT_NEAR(doc.averageDelta(), sum / 4, 1e-5);
    EXPECT_NEAR(doc.maximumDelta(), 4.5, 1e-3);
    EXPECT_NEAR(doc.minimumDelta(), 0.0005, 1e-4);

    // badMeasurements takes delta ≥ max; the bad class takes delta > max.
    auto edge = recordWithDelta(4.0);
    // Sets the limit to the exact difference of the record, the only place where "at least" and
    // "above" give different answers.
    Defaults::standard().setObject("maximumDeltaE", double(edge->delta()));
    doc.setReferences({edge});
    doc.calculateMeasurements();
    EXPECT_EQ(doc.badMeasurements().size(), 1u);
    EXPECT_EQ(doc.badColors(), 0);
}

TEST_F(ProbeEnvironment, UndoAndRedoRecomputeStatistics)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    Defaults::standard().setObject("minimumDeltaE", 1.0);
    Defaults::standard().setObject("maximumDeltaE", 4.0);
    NotificationCenter center;
    qorMatchDocument doc(&center);
    // After undo and redo below, the test does not call calculateMeasurements itself. The document
    // has to recompute on its own, which it does once this call has been made.
    doc.windowControllerDidLoadNib();
    auto r = recordWithDelta(3.0);
    doc.setReferences({r});
    doc.calculateMeasurements();
    EXPECT_EQ(doc.similarColors(), 1);

    auto& undo = doc.undoManager();
    // Declared before it is assigned, because the lambda calls itself through this variable.
    std::function<void(float)> setB;
    setB = [&](float value) {
        const auto old = r->measuredB();
        // Each change registers its own inverse with the old value captured by copy. When undo
        // runs that inverse, it goes through setB again and so registers the step for redo.
        undo.registerUndo([&, old] { setB(*old); });
        r->setMeasuredB(value);
    };
    undo.beginUndoGrouping();
    setB(float((10 + 128.0) / 255.0));
    undo.endUndoGrouping();
    doc.calculateMeasurements();
    // The new b of 10 makes the difference 10, above the limit of 4. Undo brings back 3.0, which
    // is in the similar class again.
    EXPECT_EQ(doc.badColors(), 1);
    undo.undo();
    EXPECT_EQ(doc.similarColors(), 1);
    EXPECT_EQ(doc.badColors(), 0);
    undo.redo();
    EXPECT_EQ(doc.badColors(), 1);
}

TEST_F(ProbeEnvironment, TextOfOtherTypes)
{
    qorMatchDocument doc;
    auto r = DeltaColor::createWithString("1;A;50;0;0");
    auto m = r->copy();
    m->setMeasuredL(0.55f);
    r->addImprovement(m);
    doc.setReferences({r, DeltaColor::createWithString("2;B;60;1;2")});
    DocumentError error;
    const auto data = doc.dataOfType("XCMDocumetType", error);
    ASSERT_TRUE(data);
    const std::string text(data->begin(), data->end());
    // Each reference is followed at once by its improvements, one line apiece, before the next
    // reference begins.
    const std::string expected = DeltaColor::deltaColorHeader() + r->deltaColorAsString() + "\n" +
                                 m->deltaColorAsString() + "\n" +
                                 doc.references()[1]->deltaColorAsString() + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(mLog.contains("Trying to save a xcm document... not yet"));
    EXPECT_TRUE(mLog.contains("There are NO more document formats"));
}

TEST_F(ProbeEnvironment, TypesByExtension)
{
    struct Case { const char* path; const char* type; };
    // The extension is compared without regard to case, and only that of the last path component
    // counts, so the dot in the folder name of /a.qormatch/b is ignored. No known extension gives
    // an empty type.
    const Case cases[] = {{"/a/b.qormatch", "qorMatchDocumentType"},
                          {"/a/b.QorMatch", "qorMatchDocumentType"},
                          {"/a/b.XML", "qorColorBoxDocumentType"},
                          {"/a/b.xcm", "XCMDocumentType"},  {"/a/b.txt", "CSVDocumentType"},
                          {"/a/b.csv", "CSVDocumentType"},  {"/a/b.ti3", "TI3DocumentType"},
                          {"/a/b.pdf", ""},                 {"/a/b", ""},
                          {"/a.qormatch/b", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(qorMatchDocument::typeForFileName(c.path), c.type) << c.path;

    qorMatchDocument doc;
    DocumentError error;
    EXPECT_FALSE(doc.readFromData({1, 2, 3}, "NoSuchType", error));
    EXPECT_EQ(error.code, -2505);
    EXPECT_NE(error.text.find("-2505"), std::string::npos) << error.text;
    const std::string path = probeFolder() + "/unknown.pdf";
    // Creates a real file, so the failure that follows comes from its unknown type and not from a
    // missing file.
    std::ofstream(path) << "x";
    DocumentError error2;
    EXPECT_FALSE(doc.readFromURL(path, error2));
    EXPECT_NE(error2.text.find("-2505"), std::string::npos) << error2.text;
    DocumentError error3;
    EXPECT_FALSE(doc.readFromURL(probeFolder() + "/missing.qormatch", error3));
}

// ------------------------------------------------------------------------------------------
// Document file

namespace
{
std::vector<uint8_t> saved(qorMatchDocument& doc)
{
    DocumentError error;
    auto data = doc.dataOfType(qorMatchDocument::kOwnType, error);
    // Records the failure but carries on with an empty vector, since a function that returns a
    // value cannot use the ASSERT macros.
    EXPECT_TRUE(data) << error.text;
    return data ? *data : std::vector<uint8_t>{};
}
}

TEST_F(ProbeEnvironment, FullRoundTrip)
{
    qorMatchDocument doc;
    auto r = DeltaColor::createWithString("3.5;Réd ✓;50;20;-10;55;25;-5");
    r->setMeasurement(4);
    std::vector<float> s(81);
    // A rising ramp, so that shifted, swapped or repeated samples would show after the round trip.
    for (int i = 0; i < 81; ++i)
        s[i] = float(i) / 81;
    r->setRefSpectrumFromSpectrum81(s.data());
    auto m = r->copy();
    m->setMeasuredL(0.57f);
    m->setMeasurement(1);
    r->addImprovement(m);
    // The second record is left wholly empty to prove that absent values come back absent and not
    // as zeros.
    doc.setReferences({r, DeltaColor::create()});
    doc.setDpi(150.5);
    doc.setNumberOfColumns(7);
    doc.setNumberOfRows(3);
    doc.setSizeOfSamples(2.25);
    doc.setShowNames(true);
    doc.setStripLineKind(2);
    doc.setImportOnlyTheBest(true);
    doc.setNewNameFormatter("C%02d-%x");
    doc.setNewNameCounters(std::vector<NameCounter>{NameCounter(5, 2, 9, 1), NameCounter(-3, 1, 0, 0)});
    const std::string profile = writeSRGBProfile(probeFolder() + "/round trip.icc");
    doc.setProfileURL(profile);

    const auto bytes = saved(doc);
    // The first eight bytes identify the binary property list format.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    qorMatchDocument back;
    DocumentError error;
    ASSERT_TRUE(back.readFromData(bytes, qorMatchDocument::kOwnType, error)) << error.text;
    EXPECT_EQ(back.dpi(), 150.5);
    EXPECT_EQ(back.numberOfColumns(), 7);
    EXPECT_EQ(back.numberOfRows(), 3);
    EXPECT_EQ(back.sizeOfSamples(), 2.25);
    EXPECT_TRUE(back.showNames());
    EXPECT_EQ(back.stripLineKind(), 2);
    EXPECT_TRUE(back.importOnlyTheBest());
    EXPECT_EQ(back.newNameFormatter(), "C%02d-%x");
    ASSERT_TRUE(back.newNameCounters());
    EXPECT_EQ(*back.newNameCounters(), *doc.newNameCounters());
    EXPECT_EQ(back.profileURL(), doc.profileURL());
    // Only the location of the profile is compared with the source. The transform has to be built
    // again when the document is read.
    EXPECT_NE(back.profileTransform(), nullptr);
    ASSERT_EQ(back.references().size(), 2u);
    const auto& b = *back.references()[0];
    EXPECT_EQ(b.order(), 3.5);
    EXPECT_EQ(b.name(), r->name());
    // Compared without tolerance: stored floats must come back bit for bit, or repeated saving
    // would slowly move the colours.
    EXPECT_EQ(b.refL(), r->refL());
    EXPECT_EQ(b.refA(), r->refA());
    EXPECT_EQ(b.measuredB(), r->measuredB());
    EXPECT_EQ(b.measurement(), 4);
    EXPECT_EQ(b.storedPrintedL(), r->storedPrintedL());
    EXPECT_EQ(b.refSpectrum(), r->refSpectrum());
    ASSERT_TRUE(b.improvements());
    ASSERT_EQ(b.improvements()->size(), 1u);
    EXPECT_EQ((*b.improvements())[0]->measuredL(), 0.57f);
    EXPECT_EQ((*b.improvements())[0]->measurement(), 1);
    const auto& e = *back.references()[1];
    EXPECT_FALSE(e.order());
    EXPECT_FALSE(e.name());
    EXPECT_FALSE(e.refL());
    EXPECT_FALSE(e.improvements());

    // Saving again gives the same bytes.
    EXPECT_EQ(saved(back), bytes);
}

TEST_F(ProbeEnvironment, NewDocumentRoundTrip)
{
    qorMatchDocument doc;
    qorMatchDocument back;
    DocumentError error;
    ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error));
    // These are the values a new document starts with. One counter at 0 together with "%04d" makes
    // the first name 0000.
    EXPECT_EQ(back.numberOfColumns(), 11);
    EXPECT_EQ(back.dpi(), 72.0);
    EXPECT_EQ(back.sizeOfSamples(), 1.0);
    EXPECT_EQ(back.newNameFormatter(), "%04d");
    ASSERT_TRUE(back.newNameCounters());
    EXPECT_EQ(back.newNameCounters()->size(), 1u);
    EXPECT_EQ(back.newName(), "0000");
}

TEST_F(ProbeEnvironment, HostileFilesFailCleanlyAndChangeNothing)
{
    const char* files[] = {"late-foreign-class", "plist-doubling", "count-wrap", "utf16-wrap",
                           "array-wrap", "dict-wrap", "ascii-wrap", "table-past-end",
                           "nested-improvements", "wrong-kinds", "shared-doubling"};
    for (const char* name : files)
    {
        SCOPED_TRACE(name);
        qorMatchDocument doc;
        // Gives the document contents of its own, so that a partly applied read would be noticed.
        // To pass, reading must decode and check the whole file before it assigns anything.
        doc.setReferences({DeltaColor::createWithString("9;Mine;10;0;0")});
        doc.setNumberOfColumns(5);
        doc.setNewNameFormatter("N%d");
        DocumentError error;
        const auto data = readFile(probeFolder() + "/" + name + ".qormatch");
        // Guards against a missing fixture: no bytes would also be refused, and the test would
        // pass without having tried the file.
        ASSERT_FALSE(data.empty());
        EXPECT_FALSE(doc.readFromData(data, qorMatchDocument::kOwnType, error));
        ASSERT_EQ(doc.references().size(), 1u);
        EXPECT_EQ(doc.references()[0]->name(), std::string("Mine"));
        EXPECT_EQ(doc.numberOfColumns(), 5);
        EXPECT_EQ(doc.newNameFormatter(), "N%d");
    }
}

TEST_F(ProbeEnvironment, OddButReadableFiles)
{
    // A lone surrogate in a UTF-16 string: read without a crash (or refused).
    try
    {
        const auto data = readFile(probeFolder() + "/lone-surrogate.qormatch");
        // Returning and throwing PlistError are both accepted. Any other exception leaves the test
        // body and fails it.
        PropertyList::read(data.data(), data.size());
    }
    catch (const PlistError&)
    {
    }
    // XML entities: nothing from outside the file comes in, and no expansion bomb.
    const auto xml = readFile(probeFolder() + "/xml-entities.qormatch");
    try
    {
        PlistRef root = PropertyList::read(xml.data(), xml.size());
        const PlistValue* x = root->find("x");
        if (x)
        {
            // "root:" is how the Unix account file begins, so finding it would mean that an entity
            // had pulled in a file. The size limit catches entities that expand into one another.
            EXPECT_EQ(x->stringValue().find("root:"), std::string::npos);
            EXPECT_LT(x->stringValue().size(), 100000u);
        }
    }
    catch (const PlistError&)
    {
    }
}

TEST_F(ProbeEnvironment, WideCountersFromAFile)
{
    qorMatchDocument doc;
    DocumentError error;
    const auto data = readFile(probeFolder() + "/wide-counters.qormatch");
    if (doc.readFromData(data, qorMatchDocument::kOwnType, error))
    {
        doc.newNameAndNextCount();       // must not trap
        // The first call returns the current name and then steps, so a second one is needed to
        // format the stepped values as well.
        doc.newNameAndNextCount();
    }
    SUCCEED();
}

TEST_F(ProbeEnvironment, MovedProfileFoundNextToTheDocument)
{
    const std::string dir = probeFolder() + "/moved";
    fs::create_directories(dir);
    // The profile has to be in place before the document is read, since the search happens during
    // readFromURL. Reading from bytes alone would give no folder to search.
    writeSRGBProfile(dir + "/My Printer.icc");
    fs::copy_file(probeFolder() + "/moved-profile.qormatch", dir + "/doc.qormatch",
                  fs::copy_options::overwrite_existing);
    qorMatchDocument doc;
    DocumentError error;
    ASSERT_TRUE(doc.readFromURL(dir + "/doc.qormatch", error)) << error.code << " " << error.text;
    ASSERT_TRUE(doc.profileURL());
    EXPECT_EQ(*doc.profileURL(), dir + "/My Printer.icc");
    EXPECT_NE(doc.profileTransform(), nullptr);
}

// ------------------------------------------------------------------------------------------
// Platform services

TEST(ProbeServices, ObserversMayChangeTheListWhileCalled)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    int later = 0, once = 0;
    int onceId = 0;
    // The observer removes itself while it is running and then goes on using its captures, so the
    // record has to keep the callable alive until it returns. onceId is captured by reference
    // because its value is known only after observe returns.
    onceId = r->observe("delta", [&](const std::string&) {
        ++once;
        r->removeObserver(onceId);
        for (int i = 0; i < 64; ++i)         // forces the observer list to grow
            r->observe("delta", [&](const std::string&) { ++later; });
    });
    r->setRefL(0.6f);
    EXPECT_EQ(once, 1);
    r->setRefL(0.7f);
    EXPECT_EQ(once, 1);
    // A lower bound, since it is left open whether observers added during an announcement already
    // hear that one. After the second change each of the 64 must have been called.
    EXPECT_GE(later, 64);
}

TEST(ProbeServices, NotificationHandlersMayChangeTheCentre)
{
    NotificationCenter center;
    int calls = 0, added = 0;
    int id = 0;
    // The same demands on the notification centre: a handler removes itself and adds 64 more in
    // the middle of a post. The null sender means that posts of this name are heard from any
    // sender.
    id = center.addObserver("n", nullptr, [&](const Notification&) {
        ++calls;
        center.removeObserver(id);
        for (int i = 0; i < 64; ++i)
            center.addObserver("n", nullptr, [&](const Notification&) { ++added; });
    });
    center.post({"n", nullptr, {}});
    center.post({"n", nullptr, {}});
    EXPECT_EQ(calls, 1);
    EXPECT_GE(added, 64);
}

TEST(ProbeServices, UndoManagerGroupsAndRedo)
{
    NotificationCenter center;
    UndoManager undo(&center);
    std::vector<std::string> posted;
    // Filters on the manager as sender, so posted counts only what this undo manager announces.
    center.addObserver(UndoManager::kDidUndoNotification, &undo,
                       [&](const Notification& n) { posted.push_back(n.name); });
    center.addObserver(UndoManager::kDidRedoNotification, &undo,
                       [&](const Notification& n) { posted.push_back(n.name); });

    int value = 0;
    // Setting a value registers the way back to the old one through the same function, so undoing
    // a step registers its redo.
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        undo.registerUndo([&, old] { set(old); });
        value = v;
    };
    // Registrations of one event form one group.
    set(1);
    set(2);
    undo.setActionName("Two");
    // Ends the group that holds both set(1) and set(2) and carries the name "Two". The next group
    // gets no name, which is why undoActionName is empty afterwards.
    undo.endEvent();
    set(3);
    undo.endEvent();
    EXPECT_EQ(undo.undoActionName(), "");
    undo.undo();
    EXPECT_EQ(value, 2);
    undo.undo();
    // One undo takes back both registrations of the group in reverse order: first set(1), then
    // set(0). Running them forwards would end at 1.
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(undo.canRedo());
    EXPECT_EQ(undo.redoActionName(), "Two");
    undo.redo();
    EXPECT_EQ(value, 2);
    EXPECT_EQ(undo.undoActionName(), "Two");
    // A new change drops what could be redone.
    set(9);
    undo.endEvent();
    EXPECT_FALSE(undo.canRedo());
    // Two undos and one redo so far. Registering changes and ending events announce nothing under
    // these two names.
    EXPECT_EQ(posted.size(), 3u);

    // Undo with the event group still open closes it first.
    set(10);
    undo.undo();
    EXPECT_EQ(value, 9);
}

TEST(ProbeServices, UndoManagerMisuseDoesNotCorrupt)
{
    UndoManager undo;
    // Calls without a partner must be ignored. In particular the grouping level must stay at 0 and
    // not become negative, or the next real group would never close properly.
    undo.endUndoGrouping();             // nothing open
    undo.undo();                        // nothing to undo
    undo.redo();
    EXPECT_EQ(undo.groupingLevel(), 0);
    int value = 0;
    undo.beginUndoGrouping();
    undo.registerUndo([&] { value = 1; });
    // Clears the list while a group is still open. Closing that group afterwards must not leave an
    // empty step behind that could be undone, and the dropped action must never have run.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    undo.endUndoGrouping();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(value, 0);
}

TEST(ProbeServices, ClosedDocumentHearsNoMoreUndo)
{
    NotificationCenter center;
    {
        // Shares the centre with the second document and is destroyed at the end of this block, so
        // it has to withdraw its observers before then.
        qorMatchDocument gone(&center);
        gone.windowControllerDidLoadNib();
    }
    qorMatchDocument doc(&center);
    doc.windowControllerDidLoadNib();
    int v = 0;
    doc.undoManager().registerUndo([&] { v = 1; });
    doc.undoManager().endEvent();
    doc.undoManager().undo();           // must not reach the destroyed document
    EXPECT_EQ(v, 1);
}

TEST(ProbeServices, DefaultsConversions)
{
    // A separate Defaults object, so nothing here touches the shared store and the fixture is not
    // needed.
    Defaults d;
    // Integers are read from whatever is stored: a string gives its leading number, so "12abc" is
    // 12, a fraction is cut, so 2.75 is 2, and a missing key is 0.
    d.registerDefaults({{"i", int64_t(3)}, {"s", std::string("12abc")}, {"f", 2.75},
                        {"b", true}, {"neg", std::string("-4")}});
    EXPECT_EQ(d.integerForKey("i"), 3);
    EXPECT_EQ(d.integerForKey("s"), 12);
    EXPECT_EQ(d.integerForKey("f"), 2);
    EXPECT_EQ(d.integerForKey("neg"), -4);
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_TRUE(d.boolForKey("b"));
    d.setObject("i", std::string("7"));
    EXPECT_EQ(d.integerForKey("i"), 7);
    d.removeObject("i");
    // A set value hides the registered one, and removing it uncovers the registered 3 again.
    EXPECT_EQ(d.integerForKey("i"), 3);
}

// ------------------------------------------------------------------------------------------
// More of the record and the document

TEST_F(ProbeEnvironment, RGBTextFormsRoundHalfAwayFromZero)
{
    auto r = DeltaColor::createWithString("4;Grey;50;0;0");
    // A failed conversion shows red.
    EXPECT_EQ(r->improvedColorRGBAsStringWithProfie(nullptr, nullptr), "4;Grey;255;0;0");
    const std::string path = writeSRGBProfile(probeFolder() + "/srgb-text.icc");
    OwnedTransform t = ColorMath::lab2ProfileTransform(path, INTENT_RELATIVE_COLORIMETRIC);
    ASSERT_TRUE(t);
    const Color c = ColorMath::convertLab2RGBWithTransform(r->printedColorAsLab(), t.get(), nullptr);
    // lround rounds halves away from zero, which the text forms must do as well. The colour is a
    // neutral grey, so one channel serves for all three.
    const int v = int(std::lround(c.component(0) * 255));
    const std::string expected = "4;Grey;" + std::to_string(v) + ";" + std::to_string(v) + ";" +
                                 std::to_string(v);
    EXPECT_EQ(r->improvedColorRGBAsStringWithProfie(t.get(), nullptr), expected);
    EXPECT_EQ(r->bestColorRGBAsStringWithProfile(t.get(), nullptr), expected);
}

TEST_F(ProbeEnvironment, MeasurementsWithStringAndWarnings)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    // Four fields are a name and a measurement, and with eight the last three are the measurement.
    // Five fields do not match either form, so the earlier 70 stays.
    r->measurementsWithString("x;60;1;2");
    EXPECT_NEAR(r->measuredLAsFloat(), 60, 1e-4);
    r->measurementsWithString("1;x;0;0;0;70;3;4");
    EXPECT_NEAR(r->measuredLAsFloat(), 70, 1e-4);
    EXPECT_NEAR(r->measuredBAsFloat(), 4, 1e-4);
    r->measurementsWithString("1;x;0;0;80");
    EXPECT_NEAR(r->measuredLAsFloat(), 70, 1e-4);

    Defaults::standard().setObject("deltaEType", int64_t(0));
    Defaults::standard().setObject("maximumDeltaE", 20.0);
    // The reference is 50, 0, 0 and the measurement 70, 3, 4, so the difference is the root of
    // 425, about 20.6. That is above a limit of 20 and below one of 25.
    EXPECT_TRUE(r->showWarning());
    Defaults::standard().setObject("maximumDeltaE", 25.0);
    EXPECT_FALSE(r->showWarning());
}

TEST_F(ProbeEnvironment, AnnouncementsOfTheImprovementList)
{
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    int best = 0, printed = 0;
    r->observe("bestMeasurement", [&](const std::string&) { ++best; });
    r->observe("printedColorAsRGB", [&](const std::string&) { ++printed; });
    auto a = r->copy(), b = r->copy();
    a->setMeasuredL(0.55f);
    b->setMeasuredL(0.45f);
    r->addImprovement(a);
    r->insertObject(b, 0);
    r->removeImprovement(a);
    r->removeObjectFromImprovementsAtIndex(0);
    r->setImprovements(DeltaColorList{a});
    // Lower bounds only, because one change of the list may be announced more than once.
    EXPECT_GE(best, 4);
    EXPECT_GE(printed, 1);

    // The cached printed swatch follows the printed values.
    const Color before = r->printedColorAsRGB();
    r->setPrintedL(0.2f);
    EXPECT_NE(r->printedColorAsRGB(), before);
}

TEST_F(ProbeEnvironment, VersionOneRebuildsChains)
{
    qorMatchDocument doc;
    DocumentError error;
    ASSERT_TRUE(doc.readFromURL(probeFolder() + "/probe-version1.qormatch", error)) << error.text;
    ASSERT_EQ(doc.references().size(), 1u);
    const auto& imps = doc.references()[0]->improvements();
    ASSERT_TRUE(imps);
    ASSERT_EQ(imps->size(), 3u);
    // The same chain as in FixPrintedRebuildsAChain. A file of this version gets its printed
    // values rebuilt while it is read.
    const double expected[] = {50, 45, 47};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(*(*imps)[i]->storedPrintedL() * 100, expected[i], 1e-3) << i;
}

TEST_F(ProbeEnvironment, ProfilePathsWithURLCharacters)
{
    // These characters have a meaning in URLs. The last name contains a literal %20, which must be
    // escaped when stored, or it would come back as a space and point to another file.
    for (const char* name : {"50% #1?.icc", "a b;c&d=é.icc", "x%20y.icc"})
    {
        SCOPED_TRACE(name);
        const std::string path = writeSRGBProfile(probeFolder() + "/" + name);
        qorMatchDocument doc;
        doc.setProfileURL(path);
        ASSERT_NE(doc.profileTransform(), nullptr);
        qorMatchDocument back;
        DocumentError error;
        ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error));
        ASSERT_TRUE(back.profileURL());
        EXPECT_EQ(*back.profileURL(), path);
    }
}

TEST_F(ProbeEnvironment, ProfileLocationEdges)
{
    qorMatchDocument doc;
    const std::string path = writeSRGBProfile(probeFolder() + "/edge.icc");
    doc.setProfileURL(path);
    // The path and the transform are held separately: clearing the path leaves the transform
    // alone, and a path to an unreadable profile is still recorded.
    const qorCMMTransform t = doc.profileTransform();
    ASSERT_NE(t, nullptr);
    doc.setProfileURL(std::nullopt);            // the transform stays as it was
    EXPECT_FALSE(doc.profileURL());
    EXPECT_EQ(doc.profileTransform(), t);
    doc.setProfileURL(path);
    doc.setProfileURLWithCare("");              // no path: nothing changes
    EXPECT_EQ(doc.profileURL(), path);
    doc.setProfileURL(probeFolder() + "/missing.icc");   // an unreadable profile
    EXPECT_EQ(doc.profileURL(), probeFolder() + "/missing.icc");
}

TEST_F(ProbeEnvironment, SavedFileReadsWithPlistlib)
{
    qorMatchDocument doc;
    // The emoji lies outside the basic plane and needs a surrogate pair in UTF-16, a case that the
    // other names with accents do not reach.
    auto r = DeltaColor::createWithString("2;Paint 🎨 ü;50;20;-10");
    doc.setReferences({r});
    const auto bytes = saved(doc);
    const std::string file = probeFolder() + "/cross.qormatch";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
    const std::string command =
        std::string("python3 ") + PROBE_DOCUMENT_SCRIPT + " --describe '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    // Also waits for the script to end. A non-zero status would mean that it failed, even if it
    // had printed something.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, "Paint 🎨 ü|0.5|DeltaColor|2");
    qorMatchDocument back;
    DocumentError error;
    ASSERT_TRUE(back.readFromData(bytes, qorMatchDocument::kOwnType, error));
    EXPECT_EQ(back.references()[0]->name(), std::string("Paint 🎨 ü"));
}

TEST_F(ProbeEnvironment, ForeignTypesAndFileErrors)
{
    qorMatchDocument doc;
    doc.setReferences({DeltaColor::createWithString("9;Mine;10;0;0")});
    DocumentError error;
    const std::string csv = "ORDER;NAME;L;a;b\n1;x;50;0;0\n";
    EXPECT_FALSE(doc.readFromData(std::vector<uint8_t>(csv.begin(), csv.end()),
                                  "CSVDocumentType", error));
    // No foreign reader is registered for this type at this point, so the outcome is the same code
    // as for an unknown type and the contents stay.
    EXPECT_EQ(error.code, -2505);
    EXPECT_EQ(doc.references().size(), 1u);

    DocumentError writeError;
    EXPECT_FALSE(doc.writeToURL(probeFolder() + "/no/such/dir/x.qormatch",
                                qorMatchDocument::kOwnType, writeError));
    EXPECT_FALSE(writeError.text.empty());
    DocumentError dirError;
    EXPECT_FALSE(doc.readFromURL(probeFolder(), dirError));
    // A folder with the right extension passes the type check, so the refusal has to come from
    // reading it.
    fs::create_directories(probeFolder() + "/d.qormatch");
    DocumentError dirError2;
    EXPECT_FALSE(doc.readFromURL(probeFolder() + "/d.qormatch", dirError2));

    // A file past the size limit is refused.
    const std::string big = probeFolder() + "/big.qormatch";
    {
        std::ofstream out(big, std::ios::binary);
        out << "bplist00";
    }
    // Extends the file to one byte past the limit without writing the data. The stream above is
    // closed by its block first, so the header is already on disk.
    fs::resize_file(big, PropertyList::kMaxFileSize + 1);
    DocumentError bigError;
    EXPECT_FALSE(doc.readFromURL(big, bigError));
    fs::remove(big);
    EXPECT_EQ(doc.references().size(), 1u);

    // Written and read back through files.
    const std::string path = probeFolder() + "/written.qormatch";
    DocumentError ok;
    ASSERT_TRUE(doc.writeToURL(path, qorMatchDocument::kOwnType, ok)) << ok.text;
    qorMatchDocument back;
    ASSERT_TRUE(back.readFromURL(path, ok)) << ok.text;
    EXPECT_EQ(back.references()[0]->name(), std::string("Mine"));
}

TEST_F(ProbeEnvironment, CMYKSpaceAndProfileQueries)
{
    const auto cmyk = ColorMath::sharedCMYKColorSpace();
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->model, 4);
    // An ICC profile starts with a header of 128 bytes, so anything useful must be longer.
    EXPECT_GT(cmyk->icc.size(), 128u);
    EXPECT_EQ(ColorMath::sharedCMYKColorSpace(), cmyk);

    EXPECT_FALSE(ColorMath::profileWithName(nullptr));
    EXPECT_FALSE(ColorMath::profileWithInternalName(nullptr));
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed("/no/such.icc"), 0);
    EXPECT_FALSE(ColorMath::pathForProfileNamed("/no/such.icc"));
    EXPECT_FALSE(ColorMath::colorSpaceForProfileNamed("/no/such.icc"));
    // Names starting with @ select built-in profiles and need no file. A path that does not exist
    // gives 0 components or nothing, and no exception.
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed("@sRGB"), 3);
    EXPECT_EQ(ColorMath::nComponentsForProfileNamed("@EuroscaleCoated"), 4);
    const auto srgb = ColorMath::colorSpaceForProfileNamed("@sRGB");
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->model, 0);

    // A profile found in a profile folder: its whole path comes back, however long.
    std::string dir = probeFolder() + "/folders";
    for (int i = 0; i < 12; ++i)
        dir += "/" + std::string(200, char('a' + i));
    fs::create_directories(dir);
    writeSRGBProfile(dir + "/LongPathProbe.icc");
    setenv("QOR_CMM_PROFILE_FOLDERS", (probeFolder() + "/folders").c_str(), 1);
    const auto found = ColorMath::pathForProfileNamed("LongPathProbe.icc");
    // Removed before the assertion, because a failed ASSERT leaves the test at once and the
    // setting would stay for later tests.
    unsetenv("QOR_CMM_PROFILE_FOLDERS");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, dir + "/LongPathProbe.icc");

    // White in other spaces reads as Lab white.
    const auto w = decoded(ColorMath::CIELabColor(Color(Color::Space::sRGB, 1, 1, 1, 1)));
    EXPECT_NEAR(w[0], 100, 0.5);
    EXPECT_NEAR(w[1], 0, 0.5);
    const auto paper = decoded(ColorMath::CIELabColor(Color(Color::Space::CMYK, 0, 0, 0, 0)));
    EXPECT_GT(paper[0], 85);
}

// ------------------------------------------------------------------------------------------
// The document and its views

namespace
{
class RecordingViews : public DocumentViews
{
public:
    DeltaColorList arrangedReferences(const DeltaColorList& references) override
    {
        // Returns the references in reverse, so a test can tell whether the document uses the
        // order of the table or its own.
        return DeltaColorList(references.rbegin(), references.rend());
    }
    std::vector<size_t> selectedReferenceRows() override { return selectedRows; }
    std::optional<size_t> selectedCounterRow() override { return counterRow; }
    void setStatisticsReferences(const DeltaColorList& refs) override { statistics = refs; }
    void set3DTransforms(OwnedTransform a, OwnedTransform b) override
    {
        // The transforms are taken over by value and released when the call returns. Only whether
        // both were valid is remembered.
        transforms = bool(a) && bool(b);
        ++transformCalls;
    }
    void set3DReferences(const DeltaColorList& refs) override { view3D = refs; }
    void set3DSelectedColor(const DeltaColorRef& c) override { selected = c; }
    void reloadReferencesTable() override { ++reloads; }
    void makePreview() override { ++previews; }

    // Tests fill in the two selection fields before a call and read the remaining fields after it.
    std::vector<size_t> selectedRows;
    std::optional<size_t> counterRow;
    DeltaColorList statistics, view3D;
    DeltaColorRef selected;
    bool transforms = false;
    int transformCalls = 0, reloads = 0, previews = 0;
};
}

TEST_F(ProbeEnvironment, DeltaTypesOfARecord)
{
    auto r = DeltaColor::createWithString("1;x;50;20;-10;55;25;-5");
    const double e76 = r->deltaE(0);
    EXPECT_NEAR(e76, 8.6603, 1e-3);
    struct Case { int type; double expected; };
    // Types without a formula here, 3 among them, fall back to the 1976 value. This differs from
    // ColorMath::deltaEWithColor, which gives 255 for unknown types and uses type 3 for raw
    // components.
    const Case cases[] = {{1, 7.0771}, {2, 7.0689}, {3, e76}, {4, 6.6250}, {5, e76}, {-1, e76},
                          {42, e76}};
    for (const auto& c : cases)
        EXPECT_NEAR(r->deltaE(c.type), c.expected, 1e-3) << c.type;
    // The type may also be stored as text: "4" is read as the number 4.
    Defaults::standard().setObject("deltaEType", std::string("4"));
    EXPECT_NEAR(r->delta(), 6.6250, 1e-3);
    auto other = DeltaColor::createWithString("1;y;0;0;0;50;20;-10");
    // Compares the reference of this record with the measurement of the other one. Both are 50,
    // 20, -10, so the result is 0 although the other record's reference is black.
    EXPECT_NEAR(r->deltaEWithDeltaColor(*other, 0), 0, 1e-3);
}

TEST_F(ProbeEnvironment, StatisticsFeedTheViewsInTableOrder)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    qorMatchDocument doc;
    RecordingViews views;
    doc.setViews(&views);
    auto a = recordWithDelta(1), b = recordWithDelta(2), c = recordWithDelta(3);
    doc.setReferences({a, b, c});
    // Rows count in the table's order, which is c, b, a. Row 0 is therefore c, and not the first
    // reference of the document.
    views.selectedRows = {0, 2};
    doc.calculateMeasurements();
    EXPECT_EQ(views.statistics, (DeltaColorList{c, b, a}));
    EXPECT_EQ(views.view3D, (DeltaColorList{c, b, a}));
    EXPECT_EQ(views.selected, c);               // first selected row of the table
    EXPECT_EQ(views.transformCalls, 0);

    doc.setProfileURL(writeSRGBProfile(probeFolder() + "/views.icc"));
    // Reset here, because setting the profile may already have passed transforms to the views, and
    // only the next calculation is to be counted.
    views.transformCalls = 0;
    doc.calculateMeasurements();
    EXPECT_EQ(views.transformCalls, 1);
    EXPECT_TRUE(views.transforms);
    // Detaches the views, which were declared after the document and are therefore destroyed
    // before it.
    doc.setViews(nullptr);
}

TEST_F(ProbeEnvironment, CounterRemovalFollowsTheSelection)
{
    qorMatchDocument doc;
    RecordingViews views;
    doc.setViews(&views);
    int announced = 0;
    doc.observe("newName", [&](const std::string&) { ++announced; });
    doc.addNewNameCounter();
    ASSERT_EQ(doc.newNameCounters()->size(), 2u);
    EXPECT_EQ(doc.newNameCounters()->back(), NameCounter(0, 1, 0));
    doc.removeNewNameCounter();                 // nothing selected
    EXPECT_EQ(doc.newNameCounters()->size(), 2u);
    // A row past the end of the list, as a table may report after it has changed. It must be
    // checked against the size and then ignored.
    views.counterRow = 7;                       // a stale row
    doc.removeNewNameCounter();
    EXPECT_EQ(doc.newNameCounters()->size(), 2u);
    views.counterRow = 0;
    doc.removeNewNameCounter();
    EXPECT_EQ(doc.newNameCounters()->size(), 1u);
    EXPECT_GE(announced, 2);
    doc.setViews(nullptr);
}

TEST_F(ProbeEnvironment, FourCountersUseTheFirstThree)
{
    qorMatchDocument doc;
    doc.setNewNameCounters(std::vector<NameCounter>{NameCounter(1, 1, 0), NameCounter(2, 1, 0),
                                                    NameCounter(3, 1, 0), NameCounter(4, 1, 0)});
    doc.setNewNameFormatter("%d.%d.%d");
    EXPECT_EQ(doc.newName(), "1.2.3");
    // Three conversions are the most that can be filled. A formatter with four is refused and
    // returned as it stands, even though four counters exist.
    doc.setNewNameFormatter("%d.%d.%d.%d");
    EXPECT_EQ(doc.newName(), "%d.%d.%d.%d");
    // Without counters the formatter itself.
    doc.setNewNameCounters(std::nullopt);
    doc.setNewNameFormatter("%d");
    EXPECT_EQ(doc.newName(), "%d");
    // Adding a counter must also work when there is no list at all, and the new one starts at 0.
    doc.addNewNameCounter();
    EXPECT_EQ(doc.newName(), "0");
}

TEST_F(ProbeEnvironment, ChartSettingsRebuildThePreview)
{
    qorMatchDocument doc;
    RecordingViews views;
    doc.setViews(&views);
    std::vector<std::string> seen;
    for (const char* n : {"numberOfPagesForArranged", "overwriteTitle"})
        doc.observe(n, [&](const std::string& name) { seen.push_back(name); });
    doc.setDpi(300);
    doc.setNumberOfColumns(4);
    doc.setNumberOfRows(2);
    doc.setSizeOfSamples(3);
    doc.setShowNames(true);
    doc.setStripLineKind(1);
    doc.setShowLabFormula(true);
    // One preview for each of the seven setters above, and one announcement of the page count with
    // it. A new chart setting should follow the same pattern and raise both numbers.
    EXPECT_EQ(views.previews, 7);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "numberOfPagesForArranged"), 7);
    doc.setOverwriteReferences(true);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "overwriteTitle"), 1);
    doc.setViews(nullptr);
}

TEST_F(ProbeEnvironment, UndoReloadsTheTable)
{
    NotificationCenter center;
    qorMatchDocument doc(&center);
    RecordingViews views;
    doc.setViews(&views);
    doc.windowControllerDidLoadNib();
    // Loading the window may already have reloaded the table, so the counts below are relative to
    // this point.
    const int before = views.reloads;
    auto& undo = doc.undoManager();
    // Registers itself again whenever it runs, so the undo leaves a step for redo without changing
    // any data.
    std::function<void()> flip = [&] { undo.registerUndo(flip); };
    undo.registerUndo(flip);
    doc.undoManager().endEvent();
    doc.undoManager().undo();
    EXPECT_EQ(views.reloads, before + 1);
    doc.undoManager().redo();
    EXPECT_EQ(views.reloads, before + 2);
    doc.setViews(nullptr);
}

TEST_F(ProbeEnvironment, ReadingComputesStatisticsAndForeignTypesBecomeOwn)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    Defaults::standard().setObject("minimumDeltaE", 1.0);
    Defaults::standard().setObject("maximumDeltaE", 4.0);
    qorMatchDocument source;
    source.setReferences({recordWithDelta(3.0)});
    qorMatchDocument doc;
    DocumentError error;
    ASSERT_TRUE(doc.readFromData(saved(source), qorMatchDocument::kOwnType, error));
    EXPECT_EQ(doc.similarColors(), 1);
    EXPECT_NEAR(doc.maximumDelta(), 3.0, 1e-3);

    // The reader is kept for the whole class, not for one document. It ignores the bytes and
    // supplies a difference of 4.5, so one bad colour at the end proves that it was used.
    qorMatchDocument::setForeignReader(
        "CSVDocumentType", [](qorMatchDocument& d, const std::vector<uint8_t>&,
                              const std::string&, DocumentError&) {
            d.setReferences({recordWithDelta(4.5)});
            return true;
        });
    const std::string csv = probeFolder() + "/colours.csv";
    std::ofstream(csv) << "1;x;50;0;0\n";
    qorMatchDocument imported;
    DocumentError csvError;
    const bool ok = imported.readFromURL(csv, csvError);
    // Unregistered before the first assertion, so that even a failure here leaves later tests with
    // no CSV reader.
    qorMatchDocument::setForeignReader("CSVDocumentType", {});
    ASSERT_TRUE(ok) << csvError.text;
    EXPECT_EQ(imported.fileType(), qorMatchDocument::kOwnType);
    // An imported document takes the own type and has no file location, so a plain save cannot
    // overwrite the text file it came from.
    EXPECT_FALSE(imported.fileURL());
    EXPECT_EQ(imported.badColors(), 1);
}

// ------------------------------------------------------------------------------------------
// The colour maths to the constants as written

namespace
{
// Exact fractions for the way from Lab to XYZ. refXYZ2Lab uses rounded decimals instead, and the
// two sets must not be merged, because the tests allow only 1e-12.
const double kEps = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;

void refLab2XYZ(double* out, double L, double a, double b, const double* w)
{
    const double yr = L > 8 ? std::pow((L + 16) / 116, 3) : L / kKappa;
    // Both branches meet at yr = kEps, which is L 8: (8 + 16) / 116 on either side. Below it
    // kKappa × yr is L again.
    const double fy = yr > kEps ? (L + 16) / 116 : (kKappa * yr + 16) / 116;
    const double fx = fy + a / 500, fz = fy - b / 200;
    // Small and negative values take the straight line. A negative fx has a negative cube, which
    // is below kEps too, so colours far outside the gamut still get a finite result.
    const double xr = fx * fx * fx > kEps ? fx * fx * fx : (116 * fx - 16) / kKappa;
    const double zr = fz * fz * fz > kEps ? fz * fz * fz : (116 * fz - 16) / kKappa;
    out[0] = xr * w[0];
    out[1] = yr * w[1];
    out[2] = zr * w[2];
}

void refXYZ2Lab(double* out, const double* xyz, const double* w)
{
    auto f = [](double t) {
        // The offset is 16 / 116. For Y 0.5 against a white of 100, t is 0.005 and f is 0.038935 +
        // 0.137931 = 0.176866, which gives an L of about 4.517.
        return t > 0.008856 ? std::pow(t, 0.3333333333333333) : 7.787 * t + 0.13793103448275862;
    };
    const double fx = f(xyz[0] / w[0]), fy = f(xyz[1] / w[1]), fz = f(xyz[2] / w[2]);
    out[0] = 116 * fy - 16;
    out[1] = 500 * (fx - fy);
    out[2] = 200 * (fy - fz);
}

// Row-major 3 × 3 product.
void mul(double* r, const double* x, const double* y)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // The result is cleared and summed in place, so r must not be the same array as x or
            // y.
            r[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k)
                r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
        }
}

// Row-major Bradford matrix with the six-decimal inverse.
void refBradford(double* A, const double* w1, const double* w2)
{
    const double M[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    const double Mi[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836, 0.049291,
                          -0.008529, 0.040043, 0.968487};
    double c1[3], c2[3];
    for (int i = 0; i < 3; ++i)
    {
        // Turns both whites into cone responses. Their ratios, on the diagonal of D, are the scale
        // factors from the first white to the second, so no response of the first white may be
        // zero.
        c1[i] = M[i * 3] * w1[0] + M[i * 3 + 1] * w1[1] + M[i * 3 + 2] * w1[2];
        c2[i] = M[i * 3] * w2[0] + M[i * 3 + 1] * w2[1] + M[i * 3 + 2] * w2[2];
    }
    const double D[9] = {c2[0] / c1[0], 0, 0, 0, c2[1] / c1[1], 0, 0, 0, c2[2] / c1[2]};
    double t[9];
    // The product is Mi · D · M: to cone responses, scale, and back to XYZ. It needs the separate
    // array t because mul cannot work in place.
    mul(t, Mi, D);
    mul(A, t, M);
}
}

TEST(ProbeColorMath, ConversionsToTheWrittenConstants)
{
    const double d50[3] = {96.422, 100, 82.521};
    // Chosen to reach each branch: L 8 and just above it, a dark blue whose Y is on the line while
    // X and Z are on the cube, a dark colour with all three on the line, and L values below 0 and
    // above 100.
    const double labs[][3] = {{8, 0, 0},      {8.0001, 3, -3}, {0.5, 40, -90}, {5, -30, 20},
                              {50, 20, -10},  {99, 100, -120}, {-2, 0, 0},    {120, 5, 5}};
    for (const auto& l : labs)
    {
        double X, Y, Z, r[3];
        convertCIELab2XYZ(&X, &Y, &Z, l[0], l[1], l[2], d50[0], d50[1], d50[2]);
        refLab2XYZ(r, l[0], l[1], l[2], d50);
        EXPECT_NEAR(X, r[0], 1e-12) << l[0];
        EXPECT_NEAR(Y, r[1], 1e-12) << l[0];
        EXPECT_NEAR(Z, r[2], 1e-12) << l[0];
    }
    // The last triple lies just under the 0.008856 switch in all three ratios (0.0083, 0.0088 and
    // 0.0087), where a slightly different threshold would pick the other branch.
    const double xyzs[][3] = {{0.5, 0.5, 0.5}, {0.2, 0.8, 0.1}, {40, 50, 60}, {96.422, 100, 82.521},
                              {0.8, 0.88, 0.72}};
    for (const auto& x : xyzs)
    {
        double L, a, b, r[3];
        convertXYZ2CIELab(&L, &a, &b, x[0], x[1], x[2], d50[0], d50[1], d50[2]);
        refXYZ2Lab(r, x, d50);
        EXPECT_NEAR(L, r[0], 1e-12) << x[1];
        EXPECT_NEAR(a, r[1], 1e-12) << x[1];
        EXPECT_NEAR(b, r[2], 1e-12) << x[1];
    }
    const double whites[][2][3] = {{{96.422, 100, 82.521}, {96.422, 100, 82.521}},
                                   {{95.047, 100, 108.883}, {96.422, 100, 82.521}},
                                   {{109.85, 100, 35.585}, {95.047, 100, 108.883}}};
    for (const auto& w : whites)
    {
        double m[9], A[9];
        computeChromaticAdaption(m, w[0][0], w[0][1], w[0][2], w[1][0], w[1][1], w[1][2]);
        refBradford(A, w[0], w[1]);
        // The module stores its matrix by columns and the reference by rows, hence the swapped
        // indices.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m[c * 3 + r], A[r * 3 + c], 1e-12) << r << c;
    }
}

TEST(ProbeColorMath, AdaptationToTheWrittenSteps)
{
    const double d50[3] = {96.422, 100, 82.521};
    struct Case { double c[3], w1[3], w2[3]; };
    const Case cases[] = {{{60, 10, -20}, {95, 3, -8}, {98, -2, 4}},
                          {{30, -40, 25}, {100, 0, 0}, {90, 10, 10}},
                          {{100, 5, 5}, {100, 5, 5}, {100, 0, 0}}};
    for (const auto& k : cases)
    {
        double x1[3], x2[3], xc[3], A[9];
        refLab2XYZ(x1, k.w1[0], k.w1[1], k.w1[2], d50);
        refLab2XYZ(x2, k.w2[0], k.w2[1], k.w2[2], d50);
        refLab2XYZ(xc, k.c[0], k.c[1], k.c[2], d50);
        // The whites are given in Lab, so they are first turned into XYZ against D50, and the
        // matrix is built from those values and not from D50 itself.
        refBradford(A, x1, x2);
        const double t = k.c[0] / 100;
        double out[3], expected[3];
        for (int r = 0; r < 3; ++r)
        {
            out[r] = 0;
            for (int c = 0; c < 3; ++c)
            {
                const double id = r == c ? 1 : 0;
                // Blends the matrix with the identity by L / 100. At L 60 an entry moves 60
                // percent of the way from the identity to A, and at L 100, as in the last case, A
                // applies in full.
                out[r] += (id + t * (A[r * 3 + c] - id)) * xc[c];
            }
        }
        refXYZ2Lab(expected, out, d50);
        const auto got = decoded(ColorMath::chromaticAdaptation(
            lab(k.c[0], k.c[1], k.c[2]), lab(k.w1[0], k.w1[1], k.w1[2]), lab(k.w2[0], k.w2[1], k.w2[2])));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-6) << k.c[0] << " " << i;
    }
}

TEST_F(ProbeEnvironment, UncleanNamesSurviveASaveCycle)
{
    for (const char* file : {"name-high-byte", "name-lone-surrogate"})
    {
        SCOPED_TRACE(file);
        qorMatchDocument doc;
        DocumentError error;
        if (!doc.readFromData(readFile(probeFolder() + "/" + file + ".qormatch"),
                              qorMatchDocument::kOwnType, error))
            continue;                           // refusing the file is sound too
        ASSERT_EQ(doc.references().size(), 1u);
        const auto name = doc.references()[0]->name();
        ASSERT_TRUE(name);
        qorMatchDocument back;
        ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error)) << error.text;
        // Whatever form the name took on reading, saving and reading again must not change it
        // further. The text export below must cope with it too.
        EXPECT_EQ(back.references()[0]->name(), name);
        DocumentError textError;
        const auto text = doc.dataOfType("CSVDocumentType", textError);
        ASSERT_TRUE(text);
    }
}

TEST_F(ProbeEnvironment, OutputSpacesAndTextFallbacks)
{
    const auto cmyk = ColorMath::sharedCMYKColorSpace();
    // No ink is the paper, so its L must be high, and full ink in all four channels must be dark.
    // The bounds are wide because they depend on the profile.
    const auto paper = decoded(ColorMath::CIELabColor(Color(Color::Space::Output, 0, 0, 0, 0, cmyk)));
    EXPECT_GT(paper[0], 85);
    const auto ink = decoded(ColorMath::CIELabColor(Color(Color::Space::Output, 1, 1, 1, 1, cmyk)));
    EXPECT_LT(ink[0], 30);

    const std::string path = writeSRGBProfile(probeFolder() + "/output.icc");
    OwnedTransform t = ColorMath::lab2ProfileTransform(path, 1);
    auto space = std::make_shared<ColorSpace>();
    space->model = 0;
    const Color out = ColorMath::convertLab2RGBWithTransform(lab(50, 0, 0), t.get(), space);
    // The given space is attached to the result as the same object. The numbers come from the
    // transform and are not converted into that space.
    EXPECT_EQ(out.colorSpace(), space);
    EXPECT_EQ(out.alpha(), 1);
    EXPECT_EQ(ColorMath::convertLab2sRGBWithTransform(lab(50, 0, 0), t.get()).alpha(), 1);

    auto r = DeltaColor::createWithString("5;P;40;10;-20");
    EXPECT_EQ(r->improvedColorAsString(), "5;P;40.000;10.000;-20.000");
    EXPECT_EQ(r->bestColorAsString(), "5;P;40.000;10.000;-20.000");
    EXPECT_EQ(r->measuredColorFormulaAsString(), "40.00 10.00 -20.00");
    // This form puts the name last and leaves it out of the middle, unlike the other text forms,
    // which have it second.
    EXPECT_EQ(r->measuredColorForQorCatalogAsString(), "5;40.000;10.000;-20.000;P");
    EXPECT_FALSE(r->displayNameIsRightAligned());
    r->setName(std::string("Ink@64"));
    // Names with a tint level are shown as a percentage and align to the right, while plain names
    // do not.
    EXPECT_TRUE(r->displayNameIsRightAligned());
}

TEST_F(ProbeEnvironment, OrdersOfEveryMagnitudeRoundTrip)
{
    // Covers whole numbers, which could be stored as integers, and values beyond the 64-bit
    // integer range of about 9.22e18, which could not. 9007199254740993 is no exact double and is
    // already rounded in the source. The comparison treats -0.0 and 0.0 as equal.
    const double orders[] = {0.0, -0.0, 3.0, -7.0, 3.5, 1e15, 9007199254740993.0, 1e19, -1e19,
                             9.3e18, 1e300, -1e300, 5e-324,
                             std::numeric_limits<double>::infinity()};
    for (double order : orders)
    {
        SCOPED_TRACE(order);
        qorMatchDocument doc;
        auto r = DeltaColor::createWithString("1;x;50;0;0");
        r->setOrder(order);
        doc.setReferences({r});
        qorMatchDocument back;
        DocumentError error;
        ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error)) << error.text;
        ASSERT_TRUE(back.references()[0]->order());
        EXPECT_EQ(*back.references()[0]->order(), order);
    }
}

TEST_F(ProbeEnvironment, EveryEngineSettingGivesTransforms)
{
    const std::string path = writeSRGBProfile(probeFolder() + "/engines.icc");
    for (const char* engine : {"lcms", "adobe", "native", "colorsync", "default"})
    {
        Defaults::standard().setObject("CMM_Engine", std::string(engine));
        OwnedTransform t = ColorMath::lab2ProfileTransform(path, 1);
        // A transform is required for each setting, even where the engine is not available on this
        // platform. The message prints the availability to make a failure easier to place.
        EXPECT_TRUE(t) << engine << " available " << qorCMM_IsEngineAvailable(
                                        ColorMath::qorCMMSelectedEngineAsInteger());
        if (t)
        {
            const Color c = ColorMath::convertLab2RGBWithTransform(lab(50, 0, 0), t.get(), nullptr);
            EXPECT_NEAR(c.component(0), 0.466, 0.01) << engine;
        }
    }
}

TEST(ProbeServices, ObserverRemovedByAnEarlierOneIsNotCalled)
{
    // The first observer's owner tears down the second one's owner, which stops observing.
    auto r = DeltaColor::createWithString("1;x;50;0;0");
    auto alive = std::make_shared<bool>(true);
    int second = 0;
    int secondId = 0;
    r->observe("delta", [&](const std::string&) {
        // Relies on observers being called in the order they were added. The list for this
        // announcement already includes the second one, so the record must check again before each
        // call that the observer is still registered.
        r->removeObserver(secondId);
        *alive = false;
    });
    // Holds the flag by value, so it can still be read if the callback is wrongly called after its
    // removal.
    secondId = r->observe("delta", [&, alive](const std::string&) {
        EXPECT_TRUE(*alive) << "observer called after it was removed";
        ++second;
    });
    r->setRefL(0.6f);
    EXPECT_EQ(second, 0);

    NotificationCenter center;
    int late = 0;
    int lateId = 0;
    center.addObserver("n", nullptr, [&](const Notification&) { center.removeObserver(lateId); });
    lateId = center.addObserver("n", nullptr, [&](const Notification&) { ++late; });
    center.post({"n", nullptr, {}});
    EXPECT_EQ(late, 0);
}

TEST(ProbeServices, NotificationSenderFilter)
{
    NotificationCenter center;
    int a = 0, b = 0, any = 0;
    // Only the addresses matter: both hold 0, yet they are two different senders.
    const int x = 0, y = 0;
    center.addObserver("n", &x, [&](const Notification&) { ++a; });
    center.addObserver("n", &y, [&](const Notification&) { ++b; });
    center.addObserver("n", nullptr, [&](const Notification&) { ++any; });
    center.post({"n", &x, {}});
    center.post({"n", &y, {}});
    center.post({"other", &x, {}});
    center.post({"n", nullptr, {}});
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // The unfiltered observer hears the three posts named "n", with either sender or none. A post
    // without a sender does not reach the observers that ask for one.
    EXPECT_EQ(any, 3);
}

TEST_F(ProbeEnvironment, SpectraReadIntoTheirOwnFields)
{
    qorMatchDocument doc;
    DocumentError error;
    ASSERT_TRUE(doc.readFromURL(probeFolder() + "/spectra.qormatch", error)) << error.text;
    ASSERT_EQ(doc.references().size(), 2u);
    const auto& r = *doc.references()[0];
    struct Case { const std::optional<std::vector<float>>* list; float first; };
    const Case cases[] = {{&r.refSpectrum(), 0.1f}, {&r.measuredSpectrum(), 0.2f},
                          {&r.printedSpectrum(), 0.3f}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(*c.list);
        ASSERT_EQ((*c.list)->size(), 36u);
        EXPECT_FLOAT_EQ((**c.list)[0], c.first);
        // The fixture's lists rise by 0.001 per entry, so entry 35 is 0.035 above the first.
        // Together with the different starts, this catches lists that are swapped, shifted or cut
        // short.
        EXPECT_FLOAT_EQ((**c.list)[35], c.first + 0.035f);
    }
    const auto& bare = *doc.references()[1];
    EXPECT_FALSE(bare.refSpectrum());
    EXPECT_FALSE(bare.measuredSpectrum());
    EXPECT_FALSE(bare.printedSpectrum());
    qorMatchDocument back;
    ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error));
    // Absent spectra must stay absent after saving, and not turn into lists of zeros.
    EXPECT_FALSE(back.references()[1]->refSpectrum());
    EXPECT_EQ(back.references()[0]->printedSpectrum(), r.printedSpectrum());
}

TEST_F(ProbeEnvironment, StatisticsReadTheLimitsAsFloats)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    auto r = recordWithDelta(3.7);
    const float d = r->delta();
    // Both limits round to d as floats: d is neither above max nor above min.
    Defaults::standard().setObject("minimumDeltaE", double(d) - 1e-12);
    Defaults::standard().setObject("maximumDeltaE", double(d) - 1e-12);
    qorMatchDocument doc;
    doc.setReferences({r});
    doc.calculateMeasurements();
    EXPECT_EQ(doc.badColors(), 0);
    EXPECT_EQ(doc.similarColors(), 0);
    EXPECT_EQ(doc.goodColors(), 0);
    EXPECT_EQ(doc.perfectColors(), 1);
    EXPECT_EQ(doc.badMeasurements().size(), 1u);
}

TEST_F(ProbeEnvironment, FractionalOrdersFromALinePrintAsWritten)
{
    for (const char* order : {"3.7", "0.1", "12.25", "1e3"})
    {
        // The order must print in its shortest form, 3.7 and not a long tail of digits, and
        // without an exponent, so 1e3 becomes 1000.
        auto r = DeltaColor::createWithString(std::string(order) + ";x;50;0;0");
        const std::string text = r->refColorAsString();
        EXPECT_EQ(text.substr(0, text.find(';')), order == std::string("1e3") ? "1000" : order)
            << text;
    }
}

TEST_F(ProbeEnvironment, CountersKeepTheirLow32Bits)
{
    struct Case { int64_t value, stored; };
    // Saving keeps the low 32 bits and reads them back with a sign. 2^33 + 5 leaves 5, 2^31 sets
    // the sign bit and becomes -2^31, and -2^40 - 2 leaves -2.
    const Case cases[] = {{(int64_t(1) << 33) + 5, 5}, {int64_t(1) << 31, -(int64_t(1) << 31)},
                          {-1, -1}, {-(int64_t(1) << 40) - 2, -2}};
    for (const auto& c : cases)
    {
        qorMatchDocument doc;
        // The same value goes into all four fields, so each one is shown to be cut in the same
        // way.
        doc.setNewNameCounters(std::vector<NameCounter>{NameCounter(c.value, c.value, c.value, c.value)});
        qorMatchDocument back;
        DocumentError error;
        ASSERT_TRUE(back.readFromData(saved(doc), qorMatchDocument::kOwnType, error));
        const NameCounter& n = back.newNameCounters()->front();
        EXPECT_EQ(n.counter(), c.stored) << c.value;
        EXPECT_EQ(n.increment(), c.stored) << c.value;
        EXPECT_EQ(n.reset(), c.stored) << c.value;
        EXPECT_EQ(n.offset(), c.stored) << c.value;
    }
}

TEST_F(ProbeEnvironment, EmptiedImprovementListActsAsNone)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    auto r = DeltaColor::createWithString("1;x;50;0;0;53;0;0");
    auto m = r->copy();
    r->addImprovement(m);
    r->removeObjectFromImprovementsAtIndex(0);
    // The emptied list may be kept or dropped. Either way the record's own measurement counts
    // again, with a difference of 53 - 50 = 3.
    ASSERT_TRUE(!r->improvements() || r->improvements()->empty());
    EXPECT_NEAR(r->delta(), 3, 1e-3);
    EXPECT_NEAR(r->lastDelta(), 3, 1e-3);
    EXPECT_EQ(r->bestMeasurement(), r);
    r->setImprovements(DeltaColorList{});
    EXPECT_NEAR(r->delta(), 3, 1e-3);
    EXPECT_EQ(r->bestMeasurement(), r);
}

TEST_F(ProbeEnvironment, UndefinedDifferenceCountsAsZero)
{
    Defaults::standard().setObject("deltaEType", int64_t(0));
    Defaults::standard().setObject("minimumDeltaE", 1.0);
    Defaults::standard().setObject("maximumDeltaE", 4.0);
    auto r = recordWithDelta(2);
    // Makes the difference NaN, for which every ordered comparison is false. Without special
    // handling it would slip past the limits and spoil the sum.
    r->setMeasuredL(std::numeric_limits<float>::quiet_NaN());
    qorMatchDocument doc;
    doc.setReferences({r});
    doc.calculateMeasurements();
    EXPECT_EQ(doc.zeroColors(), 1);
    EXPECT_EQ(doc.badColors() + doc.similarColors() + doc.goodColors() + doc.perfectColors(), 0);
    // The zero colour is left out of the divisor, which is then 0, so the average must be set to 0
    // and not computed.
    EXPECT_EQ(doc.averageDelta(), 0);
}

// ------------------------------------------------------------------------------------------
// A NUL byte inside the name formatter (a document file can carry one)

namespace
{
// Exit status 0 when every formatter is refused as "cannot be applied" without a fault.
void applyFormattersWithNul()
{
    CapturingLogger log;
    Logger::setShared(&log);
    // The explicit lengths are needed because building a string from a plain literal stops at the
    // NUL. "%.\0d" is four characters: percent, dot, NUL and d.
    for (const std::string& f : {std::string("%.\0d", 4), std::string("%5\0d", 4),
                                std::string("%\0d", 3), std::string("%-\0d", 4)})
    {
        qorMatchDocument doc;
        doc.setNewNameCounters(std::vector<NameCounter>{NameCounter(7, 1, 0)});
        doc.setNewNameFormatter(f);
        // Status 2 means that a formatter was applied or that no refusal was logged, and status 3
        // below stands for the formatter from the file.
        if (doc.newName() != f || !log.contains("Exception"))
            std::_Exit(2);
    }
    qorMatchDocument doc;
    DocumentError error;
    if (!doc.readFromData(readFile(probeFolder() + "/formatter-nul.qormatch"),
                          qorMatchDocument::kOwnType, error))
        std::_Exit(0);                          // refusing the file is sound too
    if (doc.newName() != doc.newNameFormatter())
        std::_Exit(3);
    std::_Exit(0);
}
}

TEST(ProbeNamingDeathTest, FormatterWithANulByteIsRefused)
{
    // Makes the folder in the parent, so that the child finds it through the environment. The
    // child ends with _Exit, which skips static destructors, and would leave behind a folder of
    // its own.
    probeFolder();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(applyFormattersWithNul(), ::testing::ExitedWithCode(0), "");
}

TEST(ProbePropertyList, XMLCharacterDataSections)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<!-- a comment --><string><![CDATA[A & <b>]]></string><string>x&#x41;&amp;</string>"
        "</array></plist>\n";
    // Declared outside the macro, because ASSERT_NO_THROW wraps its statement in a block of its
    // own.
    PlistRef root;
    ASSERT_NO_THROW(root = PropertyList::read(reinterpret_cast<const uint8_t*>(xml.data()),
                                              xml.size()));
    // The comment in the XML must not become an item of the array. Markup inside the CDATA section
    // is plain text, while entities outside it are resolved, so &#x41; becomes A.
    ASSERT_EQ(root->items().size(), 2u);
    EXPECT_EQ(root->items()[0]->stringValue(), "A & <b>");
    EXPECT_EQ(root->items()[1]->stringValue(), "xA&");
}

TEST(ProbeColorRecord, TintLevelIsTheIntegerPrefix)
{
    // The level is the text's integer value: digits after an optional sign, nothing more.
    struct Case { const char* name; const char* shown; };
    // Reading stops at the first character that is no digit: 1e2 is 1, or 99.6 percent, shown as
    // 100%, and 64.9 is 64. A leading space or plus sign is allowed. Read as floating point, 1e2
    // would be 100 and 1e400 infinite.
    const Case cases[] = {{"Ink@1e2", "100%"}, {"Ink@64.9", "75%"}, {"Ink@ 64", "75%"},
                          {"Ink@+64", "75%"}, {"Ink@1e400", "100%"}, {"Ink@-1e400", "100%"}};
    for (const auto& c : cases)
    {
        auto r = DeltaColor::create();
        r->setName(std::string(c.name));
        EXPECT_EQ(r->displayName(), c.shown) << c.name;
    }
}
