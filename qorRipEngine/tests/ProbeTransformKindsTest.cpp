// ProbeTransformKindsTest.cpp (qorRipEngine tests)
// Hostile values for the single-image kinds: lengths, exponents, sigmas, curve indices and
// textures that arrive through variables (and so skip load validation), odd sample formats,
// and the comparison of their results with plain libvips.

#include "TransformKindsTestSupport.h"

#include "NDuvEVEConvertTransform.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipBlurTransform.h"
#include "NRipCropTransform.h"
#include "NRipGammaTransform.h"
#include "NRipInvertTransform.h"
#include "NRipMapLutTransform.h"
#include "NRipSharpenTransform.h"
#include "NRipTexturizeTransform.h"
#include "NRipVariables.h"
#include "VMask.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A variables set that knows the given names.
class MapVariables : public NRipVariables
{
public:
    // In the initialiser the inner `values` is the parameter and the outer one the member, so the
    // map moves from one into the other.
    explicit MapVariables(std::map<std::string, std::string> values)
        : NRipVariables("Variables", nullptr), values(std::move(values))
    {
    }
    // Puts each known value in place of its "${name}" reference, directly in the caller's string.
    // References to names not in the map stay as they are, and the result is 0 either way.
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        for (const auto& [name, value] : values) {
            const std::string reference = "${" + name + "}";
            // The search starts again from the beginning after each replacement, so repeated
            // references are all replaced. A value must not contain its own reference, such as "l"
            // mapped to "${l}", because the loop would then never end.
            for (size_t p; (p = text->find(reference)) != std::string::npos;)
                text->replace(p, reference.size(), value);
        }
        return 0;
    }
    std::map<std::string, std::string> values;
};

using Vars = std::map<std::string, std::string>;

// Wraps a name-to-value map in the pointer array that `scene.add` takes as its second argument.
// The tests declare it before the transform and keep it alive until the link is done.
struct Scope
{
    explicit Scope(std::map<std::string, std::string> values)
    {
        scope.push_back(new NRipBaseSharedPtr(new MapVariables(std::move(values))));
    }
    NRipBasePtrArray scope;
};

// Gives interleaved 8-bit samples that step by 7 and wrap at 256. As 7 and 256 share no factor,
// any 256 neighbouring samples hold each value once, so a shifted or swapped sample shows up in a
// comparison.
std::vector<uint8_t> rampSamples(int width, int height, int bands)
{
    // The cast comes first so that the whole product is computed in size_t rather than int.
    std::vector<uint8_t> s(size_t(width) * height * bands);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = uint8_t((i * 7) % 256);
    return s;
}

// A Photoshop curve file: each curve a list of (input, output) points, written output first.
std::string acvFile(const std::vector<std::vector<std::pair<int, int>>>& curves, int count = -1)
{
    // Words are 16 bits, high byte first. The file for {kIdentity} is 14 bytes: the leading word,
    // the curve count 1, the point count 2, then 0, 0, 255, 255.
    std::string bytes;
    auto put = [&](int v) {
        bytes += char((v >> 8) & 0xff);
        bytes += char(v & 0xff);
    };
    put(4);
    // A count of -1 writes the true number of curves. Any count from 0 up is written as given,
    // even if it does not match the curves that follow, which is how the broken files are made.
    put(count < 0 ? int(curves.size()) : count);
    for (const auto& curve : curves) {
        put(int(curve.size()));
        for (const auto& [in, out] : curve) {
            // The pairs hold the input first, the file the output first, so the first point of
            // kNegative, (0, 255), is written as 255, 0.
            put(out);
            put(in);
        }
    }
    return bytes;
}

const std::vector<std::pair<int, int>> kIdentity = {{0, 0}, {255, 255}};
// Input 0 gives 255 and input 255 gives 0, so a band that went through this curve is easy to tell
// from one that kept its values.
const std::vector<std::pair<int, int>> kNegative = {{0, 255}, {255, 0}};

// The samples of band `b` of an interleaved buffer.
template <class T>
std::vector<T> band(const std::vector<T>& samples, int bands, int b)
{
    std::vector<T> out;
    // Starts at sample b and steps one pixel at a time. With 3 bands and b = 1 it takes samples 1,
    // 4, 7 and so on; b has to be below `bands`, or it picks samples of another pixel.
    for (size_t i = size_t(b); i < samples.size(); i += size_t(bands))
        out.push_back(samples[i]);
    return out;
}

// Counts the entries of a folder, subfolders and hidden files included. A folder that cannot be
// opened counts as 0, the same as an empty one.
int filesIn(const std::string& folder)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++n;
        closedir(d);
    }
    return n;
}

// Adds nothing to the base fixture; it groups these tests and is the parent of the fixtures that
// need their own set-up.
class ProbeTransformKinds : public TransformTest
{
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Crop

TEST_F(ProbeTransformKinds, CropLengthsOfHostileTexts)
{
    // `ppi` matters to physical units and `size` to the relative ones. A bare number counts as
    // points: "72" at 300 ppi is one inch, 300 pixels. "28.2pt" is 28.2 / 72 * 300 = 117.5 and is
    // expected as 118, while "33.3%" of 1000 is expected as 332, not 333, so the two are not
    // rounded alike. Lengths beyond int stop at INT_MAX or INT_MIN, and a text without a number
    // gives 0.
    struct Case
    {
        const char* text;
        double ppi;
        int size;
        int expected;
    } cases[] = {
        {"10px", 300, 1000, 10},
        {"33.3%", 300, 1000, 332},
        {"28.2pt", 300, 1000, 118},
        {"25.4mm", 300, 1000, 300},
        {"72", 300, 1000, 300},
        {"0.5rep", 300, 1000, 500},
        {"1e12px", 300, 1000, INT_MAX},
        {"-1e12px", 300, 1000, INT_MIN},
        {"1e12rep", 300, 1000, INT_MAX},
        {"1e12in", 300, 1000, INT_MAX},
        {"-0", 300, 1000, 0},
        {"%", 300, 1000, 0},
        {"rep", 300, 1000, 0},
        {"px", 300, 1000, 0},
        {"", 300, 1000, 0},
        {"abc", 300, 1000, 0},
        {"1in", 0, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NRipCropTransform::Pixels(NString(c.text), c.ppi, c.size), c.expected)
            << c.text << " at " << c.ppi;
}

TEST_F(ProbeTransformKinds, CropNotANumberGivesADefinedLength)
{
    // A NaN must not reach a cast to int (undefined); it either reads as no number or fails.
    for (const char* text : {"nan", "NaNpx", "nan%", "inf", "-infpx", "1e400px"}) {
        // 1e400 is above the largest double, about 1.8e308, so it cannot be held as a finite
        // number. It has to end up at one of the same three results as the spelled-out infinities.
        const int v = NRipCropTransform::Pixels(NString(text), 300, 1000);
        EXPECT_TRUE(v == 0 || v == INT_MAX || v == INT_MIN) << text << " -> " << v;
    }
}

TEST_F(ProbeTransformKinds, CropHugeLengthsFailCleanlyThroughVariables)
{
    // Sums of a side and a huge length must not wrap round and pass the range checks.
    struct Case
    {
        // In the first case 10 + INT_MAX would wrap to a negative int, and in the last INT_MAX +
        // INT_MAX would wrap to -2; either would pass a plain "not beyond the edge" test. A huge
        // left or top is expected to be reported as the width or height, since the sum is what
        // goes out of range; "Left" and "Top" are reported for the negative values.
        std::map<std::string, std::string> values;
        std::string report;
    } cases[] = {
        {{{"l", "10px"}, {"t", "0px"}, {"w", "1e12px"}, {"h", "10px"}},
         "Width is out of range"},
        {{{"l", "1e12px"}, {"t", "0px"}, {"w", "10px"}, {"h", "10px"}},
         "Width is out of range"},
        {{{"l", "0px"}, {"t", "10px"}, {"w", "10px"}, {"h", "1e12px"}},
         "Height is out of range"},
        {{{"l", "0px"}, {"t", "1e12px"}, {"w", "10px"}, {"h", "10px"}},
         "Height is out of range"},
        {{{"l", "0px"}, {"t", "-5px"}, {"w", "10px"}, {"h", "10px"}}, "Top is out of range"},
        {{{"l", "-1e12px"}, {"t", "0px"}, {"w", "10px"}, {"h", "10px"}},
         "Left is out of range"},
        {{{"l", "1px"}, {"t", "1px"}, {"w", "2147483647px"}, {"h", "1px"}},
         "Width is out of range"},
        {{{"l", "2147483647px"}, {"t", "0px"}, {"w", "2147483647px"}, {"h", "1px"}},
         "Width is out of range"},
    };
    const QorVImage in = rampImage(1000, 800, 300);
    // Each case gets a new scene, so nothing loaded for one set of lengths is there for the next.
    for (auto& c : cases) {
        KindScene scene;
        scene.start();
        Scope scope(c.values);
        auto crop = scene.add<NRipCropTransform>(
            "<Crop left=\"${l}\" top=\"${t}\" width=\"${w}\" height=\"${h}\"/>", &scope.scope);
        ASSERT_TRUE(crop);
        ASSERT_EQ(scene.refactored, 0);
        QorVImage out;
        EXPECT_EQ(crop->Link(in, out), 1) << c.report;
        ASSERT_EQ(handler.reports.size(), 1u) << c.report;
        EXPECT_NE(handler.reports[0].find(c.report), std::string::npos) << handler.reports[0];
        // The handler is shared by the whole loop, and the next case asserts exactly one report.
        handler.reports.clear();
    }
}

TEST_F(ProbeTransformKinds, CropKeepsFormatAndBandsOfOddInputs)
{
    struct Case
    {
        QorVImage in;
        const char* what;
    } cases[] = {
        {typedImage<uint16_t>(std::vector<uint16_t>(20 * 10 * 3, 40000), 20, 10, 3,
                              VIPS_INTERPRETATION_RGB16, 300),
         "16-bit"},
        {typedImage<float>(std::vector<float>(20 * 10, 0.25f), 20, 10, 1,
                           VIPS_INTERPRETATION_B_W, 300),
         "float"},
        {typedImage<uint8_t>(rampSamples(20, 10, 5), 20, 10, 5,
                             VIPS_INTERPRETATION_MULTIBAND, 300),
         "5 bands"},
    };
    for (auto& c : cases) {
        KindScene scene;
        scene.start();
        auto crop = scene.add<NRipCropTransform>(
            "<Crop left=\"2px\" top=\"3px\" width=\"50%\" height=\"4px\"/>");
        ASSERT_TRUE(crop);
        QorVImage out;
        ASSERT_EQ(crop->Link(c.in, out), 0) << c.what;
        // The width is 50% of the 20-pixel input. The box from (2, 3), 10 by 4, lies inside 20 by
        // 10, so the link must succeed for every format here.
        EXPECT_EQ(out.Xsize(), 10) << c.what;
        EXPECT_EQ(out.Ysize(), 4) << c.what;
        EXPECT_EQ(out.Bands(), c.in.Bands()) << c.what;
        EXPECT_EQ(out.BandFmt(), c.in.BandFmt()) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Gamma

TEST_F(ProbeTransformKinds, GammaFollowsTheFormulaForEveryExponentAVariableGives)
{
    // Validation bounds the exponent at load; a variable brings any value to the link.
    std::vector<uint8_t> samples(256);
    for (int i = 0; i < 256; ++i)
        samples[size_t(i)] = uint8_t(i);
    const QorVImage in = typedImage<uint8_t>(samples, 256, 1, 1, VIPS_INTERPRETATION_B_W);
    // Exponent 0 must turn every sample into 255, black included, because pow(0, 0) is 1. With
    // 1e-9 black stays 0 and the rest go to about 255. With 1e9 everything below 255 falls to 0.
    for (double e : {0.0, 1e-9, 0.0005, 0.5, 2.2, 5000.0, 1e9}) {
        KindScene scene;
        scene.start();
        char text[64];
        // Seventeen significant digits are enough to give back the same double, so the transform
        // and the expected value work from the same exponent.
        snprintf(text, sizeof text, "%.17g", e);
        Scope scope(Vars{{"g", text}});
        auto gamma = scene.add<NRipGammaTransform>("<Gamma exponent=\"${g}\"/>", &scope.scope);
        ASSERT_TRUE(gamma);
        QorVImage out;
        ASSERT_EQ(gamma->Link(in, out), 0) << e;
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        ASSERT_EQ(got.size(), 256u);
        for (int v = 0; v < 256; ++v) {
            // For example, 128 with exponent 2.2 gives 255 * (128 / 255)^2.2, about 56. The
            // tolerance of 1 accepts a result that was cut off as well as one that was rounded.
            const double want = 255.0 * std::pow(v / 255.0, e);
            EXPECT_NEAR(got[size_t(v)], want, 1.0) << "exponent " << e << " at " << v;
        }
    }
}

TEST_F(ProbeTransformKinds, GammaOfUnusableExponentsIsDefined)
{
    // Negative and not-a-number exponents: no undefined cast, either a clean failure or
    // samples in range (8-bit samples always are; the point is no crash and no UB report).
    const QorVImage in = typedImage<uint8_t>(rampSamples(16, 16, 3), 16, 16, 3,
                                             VIPS_INTERPRETATION_sRGB);
    for (const char* e : {"-1", "-1e9", "nan", "inf", "abc"}) {
        KindScene scene;
        scene.start();
        Scope scope(Vars{{"g", e}});
        auto gamma = scene.add<NRipGammaTransform>("<Gamma exponent=\"${g}\"/>", &scope.scope);
        ASSERT_TRUE(gamma);
        QorVImage out;
        // Both outcomes pass. If the link succeeds, reading the samples makes libvips compute
        // them, so a bad lookup would show here and not stay hidden in a pipeline that never ran.
        if (gamma->Link(in, out) == 0) {
            EXPECT_EQ(samplesOf<uint8_t>(out).size(), 16u * 16 * 3) << e;
            EXPECT_EQ(out.BandFmt(), in.BandFmt()) << e;
        }
        // Cleared without a check, because whether a report was made depends on which way the link
        // went.
        handler.reports.clear();
    }
}

TEST_F(ProbeTransformKinds, GammaChannelOutOfRangeThroughVariables)
{
    // The four bands have indices 0 to 3, so -1 and 4 are the nearest values outside, and the
    // other two are the ends of int. All of them must link and leave the pixels as they were; -1
    // is not taken as "all channels" here.
    const QorVImage in = typedImage<uint8_t>(rampSamples(8, 8, 4), 8, 8, 4,
                                             VIPS_INTERPRETATION_CMYK);
    for (const char* c : {"-1", "-2147483648", "4", "2147483647"}) {
        KindScene scene;
        scene.start();
        Scope scope(Vars{{"c", c}});
        auto gamma = scene.add<NRipGammaTransform>(
            "<Gamma exponent=\"2.2\" channel=\"${c}\"/>", &scope.scope);
        ASSERT_TRUE(gamma);
        QorVImage out;
        ASSERT_EQ(gamma->Link(in, out), 0) << c;
        EXPECT_EQ(samplesOf<uint8_t>(out), samplesOf<uint8_t>(in)) << "channel " << c;
    }
}

TEST_F(ProbeTransformKinds, GammaOfFloatAndSignedInputsGoesToTheHandler)
{
    // The input is a float image. The link must fail with 1 and make exactly one report, rather
    // than convert the samples.
    const QorVImage in = typedImage<float>(std::vector<float>(16, 0.5f), 4, 4, 1,
                                           VIPS_INTERPRETATION_B_W);
    KindScene scene;
    scene.start();
    auto gamma = scene.add<NRipGammaTransform>("<Gamma exponent=\"2.2\"/>");
    ASSERT_TRUE(gamma);
    QorVImage out;
    EXPECT_EQ(gamma->Link(in, out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

// ---------------------------------------------------------------------------------------------
// Invert

TEST_F(ProbeTransformKinds, InvertMatchesLibvipsOnOddInputs)
{
    // For unsigned samples the inverse is the format's maximum minus the value: in 16 bits 40000
    // becomes 25535 and 65535 becomes 0. The RGBA case shows that the fourth band is inverted like
    // the rest, as `vips_invert` does not treat alpha apart.
    struct Case
    {
        QorVImage in;
        const char* what;
    } cases[] = {
        {typedImage<uint16_t>(std::vector<uint16_t>{0, 1, 40000, 65535}, 2, 2, 1,
                              VIPS_INTERPRETATION_GREY16),
         "16-bit"},
        {typedImage<uint8_t>(rampSamples(3, 2, 5), 3, 2, 5, VIPS_INTERPRETATION_MULTIBAND),
         "5 bands"},
        {typedImage<uint8_t>(rampSamples(3, 2, 4), 3, 2, 4, VIPS_INTERPRETATION_sRGB),
         "RGBA"},
    };
    for (auto& c : cases) {
        // Built directly, without a scene or an element, since the test sets no attributes on it.
        NRipInvertTransform invert;
        QorVImage out;
        ASSERT_EQ(invert.Link(c.in, out), 0) << c.what;
        VipsImage* plain = nullptr;
        ASSERT_EQ(vips_invert(c.in.image(), &plain, nullptr), 0);
        QorVImage want(plain);
        EXPECT_EQ(pixelsOf(out), pixelsOf(want)) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Blur

TEST_F(ProbeTransformKinds, BlurSigmaOfHostileTexts)
{
    // Empty, zero and unreadable texts all give the default sigma of 3.0, and "-0" counts as zero.
    // Other readable numbers come through unchanged.
    struct Case
    {
        const char* text;
        double sigma;
    } cases[] = {
        {"", 3.0}, {"0", 3.0}, {"x", 3.0}, {"-0", 3.0}, {"2.5", 2.5}, {"100", 100.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NRipBlurTransform::Sigma(NString(c.text)), c.sigma) << c.text;
    // Texts a variable brings past the validated range still give a number libvips can refuse.
    for (const char* text : {"nan", "NaN", "inf", "-inf"})
        EXPECT_FALSE(std::isnan(NRipBlurTransform::Sigma(NString(text)))) << text;
}

TEST_F(ProbeTransformKinds, GaussMaskOfNotANumberFailsAtOnce)
{
    // The image library runs threads: fork a fresh process, not this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception or a null mask ends the child with 0; a real mask built from NaN ends it with
    // 5. If the call runs on, the alarm signal kills the child after 20 seconds, which is not an
    // exit with code 0 and so fails the test.
    EXPECT_EXIT(
        {
            alarm(20);
            try {
                vips::VIMask mask = vips::VIMask::gauss(NAN, 1.0);
                _exit(mask.isNull() ? 0 : 5);
            }
            catch (...) {
                _exit(0);
            }
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProbeTransformKinds, BlurEqualsIntegerConvolutionOnOddInputs)
{
    struct Case
    {
        QorVImage in;
        const char* what;
    } cases[] = {
        {typedImage<uint8_t>(rampSamples(40, 30, 1), 40, 30, 1, VIPS_INTERPRETATION_B_W),
         "1 band"},
        {typedImage<uint8_t>(rampSamples(40, 30, 5), 40, 30, 5, VIPS_INTERPRETATION_MULTIBAND),
         "5 bands"},
    };
    // Sigma 3.0 is what the empty radius below stands for, so the transform and the direct
    // convolution must use the same mask. The mask serves both cases and is freed after the loop.
    INTMASK* mask = im_gauss_imask("gauss", 3.0, 1.0);
    ASSERT_NE(mask, nullptr);
    for (auto& c : cases) {
        KindScene scene;
        scene.start();
        auto blur = scene.add<NRipBlurTransform>("<Blur radius=\"\"/>");
        ASSERT_TRUE(blur);
        QorVImage out;
        ASSERT_EQ(blur->Link(c.in, out), 0) << c.what;
        VipsImage* plain = vips_image_new();
        ASSERT_EQ(im_conv(c.in.image(), plain, mask), 0);
        QorVImage want(plain);
        // The format is compared as well as the pixels, so that a result widened to another sample
        // type does not go unnoticed.
        EXPECT_EQ(out.BandFmt(), want.BandFmt()) << c.what;
        EXPECT_EQ(pixelsOf(out), pixelsOf(want)) << c.what;
    }
    im_free_imask(mask);
}

// A sigma that a variable brings past the validated 0-100 must fail or finish; run in a child
// with an alarm so that a runaway mask shows as a failure rather than a hung suite.
TEST_F(ProbeTransformKinds, BlurHugeOrNotANumberSigmaFinishes)
{
    for (const char* sigma : {"1e9", "1e300", "nan", "inf", "-5"}) {
        // The image library runs threads: fork a fresh process, not this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 3 means that the element did not load. A failed link and a finished one both give 0;
    // what fails the test is a crash or the alarm after 30 seconds.
    EXPECT_EXIT(
            {
                alarm(30);
                RecordingHandler quiet;
                NErrorHandler::set(&quiet);
                // The scene goes before the child exits, so that its folder goes too.
                const int code = [&] {
                    KindScene scene;
                    scene.start();
                    Scope scope(Vars{{"r", sigma}});
                    auto blur =
                        scene.add<NRipBlurTransform>("<Blur radius=\"${r}\"/>", &scope.scope);
                    if (!blur)
                        return 3;
                    const QorVImage in = rampImage(32, 32);
                    QorVImage out;
                    // libvips computes pixels on demand, so a link can return 0 before any
                    // blurring is done. Reading the pixels puts the convolution itself under the
                    // alarm as well.
                    if (blur->Link(in, out) == 0)
                        (void)pixelsOf(out);
                    return 0;
                }();
                _exit(code);
            },
            testing::ExitedWithCode(0), "")
            << "sigma " << sigma;
    }
}

// ---------------------------------------------------------------------------------------------
// MapLut

class ProbeMapLut : public ProbeTransformKinds
{
protected:
    // The input has 64 samples per band, all different within a band. A band can therefore not
    // pass as both kept and inverted, which would need every sample to be 127 or 128.
    void SetUp() override
    {
        ProbeTransformKinds::SetUp();
        // Curve 1 inverts, the others are identities.
        scene.writeFile("c.acv", acvFile({kIdentity, kNegative, kIdentity, kIdentity}));
        scene.start();
        in = typedImage<uint8_t>(rampSamples(16, 4, 3), 16, 4, 3, VIPS_INTERPRETATION_sRGB);
    }

    // Which bands came out inverted; the link's result in `result`.
    std::vector<bool> inverted(const std::string& attributes,
                               std::map<std::string, std::string> values, int* result)
    {
        Scope scope(std::move(values));
        auto lut = scene.add<NRipMapLutTransform>(
            "<MapLut Filename=\"" + scene.path("c.acv") + "\" " + attributes + "/>",
            &scope.scope);
        EXPECT_TRUE(lut);
        EXPECT_EQ(scene.refactored, 0);
        // The list stays empty when there are no pixels to judge: the element did not load, the
        // link failed, or it threw. Callers tell these apart by `result`.
        std::vector<bool> bands;
        if (!lut)
            return bands;
        QorVImage out;
        try {
            *result = lut->Link(in, out);
        }
        catch (int thrown) {
            *result = 100 + thrown;
            // A thrown -1 becomes 99, which cannot be mixed up with the link's own 0 or 1, nor
            // with the -99 the callers start from.
            return bands;
        }
        if (*result != 0)
            return bands;
        const auto a = samplesOf<uint8_t>(in), b = samplesOf<uint8_t>(out);
        for (int k = 0; k < 3; ++k) {
            const auto x = band(a, 3, k), y = band(b, 3, k);
            bool neg = true;
            // An inverted sample may be off by one from 255 - x, but a kept band must match
            // exactly. A band that is neither is a failure in itself, so the bool below has a
            // clear meaning.
            for (size_t i = 0; i < x.size(); ++i)
                neg = neg && std::abs(int(y[i]) - (255 - int(x[i]))) <= 1;
            EXPECT_TRUE(neg || x == y) << "band " << k << " neither kept nor inverted";
            bands.push_back(neg);
        }
        return bands;
    }

    KindScene scene;
    QorVImage in;
};

TEST_F(ProbeMapLut, IndicesOutsideTheModelAreBoundedNotWritten)
{
    // "channel" values that a variable brings outside 0-127 must never index the map.
    struct Case
    {
        // The file has curves 0 to 3, so index 4 is the first without a curve; it must link and
        // change nothing. A channel outside the range likewise leaves all bands alone, while
        // channel 2 inverts the third band only. With no channel given, curve 1 goes to all three
        // bands.
        const char* attributes;
        std::map<std::string, std::string> values;
        std::vector<bool> expected;
    } cases[] = {
        {"channel=\"${c}\" curveIndex=\"1\"", {{"c", "128"}}, {false, false, false}},
        {"channel=\"${c}\" curveIndex=\"1\"", {{"c", "-5"}}, {false, false, false}},
        {"channel=\"${c}\" curveIndex=\"1\"", {{"c", "-2147483648"}}, {false, false, false}},
        {"channel=\"${c}\" curveIndex=\"1\"", {{"c", "2"}}, {false, false, true}},
        {"curveIndex=\"${i}\"", {{"i", "4"}}, {false, false, false}},
        {"curveIndex=\"${i}\"", {{"i", "2147483647"}}, {false, false, false}},
        {"curveIndex=\"${i}\"", {{"i", "1"}}, {true, true, true}},
    };
    for (auto& c : cases) {
        // A value the link is not expected to return, so a case that stopped before Link is not
        // taken for a success.
        int result = -99;
        const auto got = inverted(c.attributes, c.values, &result);
        EXPECT_EQ(result, 0) << c.attributes << " " << c.values.begin()->second;
        EXPECT_EQ(got, c.expected) << c.attributes << " " << c.values.begin()->second;
        handler.reports.clear();
    }
}

TEST_F(ProbeMapLut, ChannelMapOfHostilePieces)
{
    // Makes "0,1,0,1,..." with 300 entries, far more than the image has bands. Only the first
    // three can matter, so just band 1 comes out inverted.
    std::string longMap;
    for (int i = 0; i < 300; ++i)
        longMap += (i ? "," : "") + std::to_string(i % 2);
    struct Case
    {
        // The position in the list is the band and the number is the curve. Indices without a
        // curve, such as 5 and 9, leave their band alone, and bands past the end of "0,1" stay as
        // they are. In "1,,0" the empty piece still holds its place, so the 0 goes to band 2. A
        // single bad number throws, whereas "0,-5" makes the link return 1 with a different
        // report.
        std::string map;
        int result;  // 0 linked, 1 link failed, 99 the bare -1 thrown
        std::vector<bool> expected;
        // Null means that the case must not report anything.
        const char* report;
    } cases[] = {
        {"128", 99, {}, "Curves error"},
        {"-2", 99, {}, "Curves error"},
        {"1e10", 99, {}, "Curves error"},
        {"1,,0", 0, {true, true, false}, nullptr},
        {"0,1", 0, {false, true, false}, nullptr},
        {" 1 , 1 , 1 ", 0, {true, true, true}, nullptr},
        {"0,1,2,1", 0, {false, true, false}, nullptr},
        {"5,1,9", 0, {false, true, false}, nullptr},
        {"0,-5", 1, {}, "Can not read curve file"},
        {"0,-2147483648", 1, {}, "Can not read curve file"},
        {"0,99999999999", 0, {false, false, false}, nullptr},
        {longMap, 0, {false, true, false}, nullptr},
    };
    for (auto& c : cases) {
        int result = -99;
        const auto got = inverted("channelMap=\"${m}\"", {{"m", c.map}}, &result);
        EXPECT_EQ(result, c.result) << c.map.substr(0, 20);
        // After a failure the list of bands is empty, so there is nothing to compare.
        if (c.result == 0)
            EXPECT_EQ(got, c.expected) << c.map.substr(0, 20);
        if (c.report) {
            ASSERT_EQ(handler.reports.size(), 1u) << c.map.substr(0, 20);
            EXPECT_NE(handler.reports[0].find(c.report), std::string::npos) << handler.reports[0];
        }
        else {
            EXPECT_TRUE(handler.reports.empty()) << c.map.substr(0, 20);
        }
        handler.reports.clear();
    }
}

TEST_F(ProbeMapLut, BrokenCurveFilesFailTheLinkCleanly)
{
    // Files that a variable names: missing, garbage, empty, truncated, huge counts.
    scene.writeFile("garbage.acv", "this is no curve file at all");
    scene.writeFile("empty.acv", "");
    scene.writeFile("none.acv", acvFile({}, 0));
    // The header promises 65535 curves, but only one follows.
    scene.writeFile("short.acv", acvFile({kIdentity}, 65535));
    std::string truncated = acvFile({kNegative, kNegative});
    // Two curves make 4 + 2 * 10 = 24 bytes. Cutting 3 leaves 21, so the file ends inside the last
    // point of the second curve and the first is still whole.
    truncated.resize(truncated.size() - 3);
    scene.writeFile("truncated.acv", truncated);
    // One curve is announced, and the two bytes added below give it 0x7fff = 32767 points, none of
    // which follow.
    std::string manyPoints = acvFile({}, 1);
    manyPoints += char(0x7f);
    manyPoints += char(0xff);
    scene.writeFile("points.acv", manyPoints);
    for (const char* name : {"missing.acv", "garbage.acv", "empty.acv", "none.acv", "short.acv",
                             "truncated.acv", "points.acv"}) {
        Scope scope(Vars{{"f", scene.path(name)}});
        auto lut = scene.add<NRipMapLutTransform>("<MapLut Filename=\"${f}\"/>", &scope.scope);
        ASSERT_TRUE(lut) << name;
        QorVImage out;
        // Link may refuse a file by returning a code or by throwing an int; both end up here, and
        // the test only asks that the value is not 0.
        int result = 0;
        try {
            result = lut->Link(in, out);
        }
        catch (int thrown) {
            result = thrown;
        }
        EXPECT_NE(result, 0) << name << " linked";
        handler.reports.clear();
    }
}

TEST_F(ProbeMapLut, SixteenBitFiveBandInputKeepsItsDepthAndExtraBands)
{
    // Set before the transform is loaded, so that the job agrees with the five-band image and the
    // five entries of the channel map.
    scene.job->channels = 5;
    std::vector<uint16_t> samples(8 * 2 * 5);
    // Values wrap past 65535: sample 66 is 66000 - 65536 = 464. This spreads the samples over the
    // 16-bit range without a special case.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 1000);
    const QorVImage wide =
        typedImage<uint16_t>(samples, 8, 2, 5, VIPS_INTERPRETATION_MULTIBAND);
    auto lut = scene.add<NRipMapLutTransform>("<MapLut Filename=\"" + scene.path("c.acv") +
                                              "\" channelMap=\"-1,-1,-1,-1,1\"/>");
    ASSERT_TRUE(lut);
    QorVImage out;
    ASSERT_EQ(lut->Link(wide, out), 0);
    EXPECT_EQ(out.BandFmt(), wide.BandFmt());
    const auto got = samplesOf<uint16_t>(out);
    ASSERT_EQ(got.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Band 4 is the one mapped to the inverting curve: sample 4 is 4000 and should be near
        // 61535. One 8-bit step is 257 in 16 bits, so 300 allows slightly more than one step of
        // curve precision. The -1 entries must leave their bands exactly as they were.
        if (i % 5 == 4)
            EXPECT_NEAR(got[i], 65535 - samples[i], 300) << i;
        else
            EXPECT_EQ(got[i], samples[i]) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Texturize

class ProbeTexturize : public ProbeTransformKinds
{
protected:
    // The texture is a single pixel of value 128, registered under ID 1, and the input is a flat
    // 200. Every output sample can then be predicted from those two numbers.
    void SetUp() override
    {
        ProbeTransformKinds::SetUp();
        scene.saveImage("t1.tif", typedImage<uint8_t>(std::vector<uint8_t>{128}, 1, 1, 1,
                                                      VIPS_INTERPRETATION_B_W));
        scene.start({{1, "t1.tif"}});
        in = typedImage<uint8_t>(std::vector<uint8_t>(25 * 9 * 3, 200), 25, 9, 3,
                                 VIPS_INTERPRETATION_sRGB);
    }
    KindScene scene;
    QorVImage in;
};

TEST_F(ProbeTexturize, OnePixelTextureTilesOverTheWholeImage)
{
    auto tex = scene.add<NRipTexturizeTransform>("<Texturize textureID=\"1\"/>");
    ASSERT_TRUE(tex);
    QorVImage out;
    ASSERT_EQ(tex->Link(in, out), 0);
    EXPECT_EQ(out.Xsize(), 25);
    EXPECT_EQ(out.Ysize(), 9);
    const auto got = samplesOf<uint8_t>(out);
    // Without a blend mode, 200 * 128 / 255 = 100.4 is expected as 100. All three bands are
    // checked, and a texture laid down just once would leave the samples after the first pixel at
    // 200.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], 100) << i;
}

TEST_F(ProbeTexturize, BandsOutsideTheImagesFailCleanly)
{
    // A channel past the input's bands or a texture band past the texture's must not read or
    // write outside the pixels: either a clean failure or an unchanged band.
    struct Case
    {
        // "c" picks the input band and "tc" the texture band. The input has bands 0 to 2 and the
        // texture only band 0, so c = 3 is the first index past the end; 99999999999 does not even
        // fit in an int.
        std::map<std::string, std::string> values;
    } cases[] = {
        {{{"c", "7"}, {"tc", "0"}}},
        {{{"c", "3"}, {"tc", "0"}}},
        {{{"c", "-5"}, {"tc", "0"}}},
        {{{"c", "1"}, {"tc", "9"}}},
        {{{"c", "-1"}, {"tc", "9"}}},
        {{{"c", "1"}, {"tc", "-3"}}},
        {{{"c", "99999999999"}, {"tc", "0"}}},
    };
    for (auto& c : cases) {
        Scope scope(c.values);
        auto tex = scene.add<NRipTexturizeTransform>(
            "<Texturize textureID=\"1\" channel=\"${c}\" textureChannel=\"${tc}\" "
            "blendMode=\"screen\"/>",
            &scope.scope);
        ASSERT_TRUE(tex);
        QorVImage out;
        // Failure is accepted. On success the samples are read so that the blend really runs, and
        // only their number is checked.
        if (tex->Link(in, out) == 0) {
            const auto got = samplesOf<uint8_t>(out);
            EXPECT_EQ(got.size(), size_t(25 * 9 * 3));
        }
        handler.reports.clear();
    }
}

TEST_F(ProbeTexturize, UnknownTextureAndHostileIdentifiers)
{
    // Only ID 1 is registered. The long number is too big even for an unsigned 64-bit integer, and
    // the empty text is an unknown ID like the others: each must give one report and return 1.
    for (const char* id : {"7", "-1", "abc", "99999999999999999999", ""}) {
        Scope scope(Vars{{"id", id}});
        auto tex = scene.add<NRipTexturizeTransform>("<Texturize textureID=\"${id}\"/>",
                                                     &scope.scope);
        ASSERT_TRUE(tex) << id;
        QorVImage out;
        EXPECT_EQ(tex->Link(in, out), 1) << id;
        ASSERT_EQ(handler.reports.size(), 1u) << id;
        EXPECT_NE(handler.reports[0].find("Can't find the texture sourceID"), std::string::npos)
            << handler.reports[0];
        handler.reports.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Sharpen

class ProbeSharpen : public ProbeTransformKinds
{
protected:
    // Points TMPDIR at a new empty folder, so that a temporary file left by the transform can be
    // found by counting what is in it.
    void SetUp() override
    {
        ProbeTransformKinds::SetUp();
        // `mkdtemp` writes the final name over the six X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/qorProbeTmpXXXXXX";
        tmp = mkdtemp(pattern);
        const char* old = getenv("TMPDIR");
        // The text is copied because the pointer from `getenv` may stop being valid once `setenv`
        // changes the variable below.
        if (old)
            oldTmp = old;
        // Remembers whether TMPDIR was set at all, since an empty string alone cannot tell an
        // unset variable from one set to nothing.
        hadTmp = old != nullptr;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp)
            setenv("TMPDIR", oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // `rmdir` removes only an empty folder, so it relies on the transform having deleted its
        // own files.
        rmdir(tmp.c_str());
        ProbeTransformKinds::TearDown();
    }
    std::string tmp, oldTmp;
    bool hadTmp = false;
};

TEST_F(ProbeSharpen, TemporaryProfileGoesOnEveryPath)
{
    KindScene scene;
    scene.start();
    const std::string profile = scene.path("srgb.icc");
    writeSRGBProfile(profile);
    scene.adopt("srgb.icc");
    const QorVImage plain = typedImage<uint8_t>(rampSamples(32, 32, 3), 32, 32, 3,
                                                VIPS_INTERPRETATION_sRGB);
    const QorVImage tagged = plain.qorAssignCMM(const_cast<char*>(profile.c_str()), 0);
    // Makes sure the profile really got attached; otherwise the cases would run on an untagged
    // image without anyone noticing.
    ASSERT_NE(checksumOf(tagged), 0);

    // The first links; the others may fail anywhere after the profile was written.
    const QorVImage cmyk = typedImage<uint8_t>(rampSamples(32, 32, 4), 32, 32, 4,
                                               VIPS_INTERPRETATION_CMYK)
                               .qorAssignCMM(const_cast<char*>(profile.c_str()), 0);
    struct Case
    {
        const char* radius;
        // Points to one of the images above, which live until the end of the test.
        const QorVImage* in;
    } cases[] = {
        {"7", &tagged}, {"0", &tagged}, {"-3", &tagged}, {"7.5", &tagged},
        {"7", &cmyk},
    };
    for (const Case& c : cases) {
        Scope scope(Vars{{"r", c.radius}});
        auto sharpen =
            scene.add<NRipSharpenTransform>("<Sharpen radius=\"${r}\"/>", &scope.scope);
        ASSERT_TRUE(sharpen) << c.radius;
        QorVImage out;
        int result = -1;
        try {
            result = sharpen->Link(*c.in, out);
        }
        catch (int) {
            result = 99;
        }
        // The loop variable is a reference, so its address identifies the first case. That one
        // must link, which proves that the path with a profile is really taken; the others may end
        // in any way.
        if (&c == &cases[0]) {
            ASSERT_EQ(result, 0) << c.radius;
            EXPECT_EQ(out.Bands(), 3);
        }
        // The pixels are read before the files are counted, so a file made or still held while
        // they are computed is covered too.
        if (result == 0)
            (void)pixelsOf(out);
        EXPECT_EQ(filesIn(tmp), 0) << "radius " << c.radius << " (link " << result
                                   << ") left a file in TMPDIR";
        handler.reports.clear();
    }
}

TEST_F(ProbeSharpen, HostileRealsThroughVariablesFailOrFinish)
{
    // 1e308 is still finite, but doubling it overflows to infinity, so it tests the sums and
    // products inside and not just the parsing. All five attributes get the same value, so each
    // minimum equals its maximum.
    for (const char* v : {"nan", "inf", "-1e308", "1e308"}) {
        KindScene scene;
        scene.start();
        Scope scope(Vars{{"v", v}});
        auto sharpen = scene.add<NRipSharpenTransform>(
            "<Sharpen frequency=\"${v}\" min=\"${v}\" max=\"${v}\" sharpenMin=\"${v}\" "
            "sharpenMax=\"${v}\"/>",
            &scope.scope);
        ASSERT_TRUE(sharpen) << v;
        const QorVImage in = typedImage<uint8_t>(rampSamples(16, 16, 3), 16, 16, 3,
                                                 VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        if (sharpen->Link(in, out) == 0)
            EXPECT_EQ(samplesOf<uint8_t>(out).size(), 16u * 16 * 3) << v;
        handler.reports.clear();
    }
}

// The validation accepts any radius up to 999999.999; a large one must finish or fail, not
// run away. Run in a child with an alarm.
TEST_F(ProbeTransformKinds, SharpenLargeValidRadiusFinishes)
{
    // The image library runs threads: fork a fresh process, not this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 3 means that the element did not load and code 4 that Link threw an int; both fail the
    // test. A link that returns an error passes, as does one whose pixels are read within the 60
    // seconds.
    EXPECT_EXIT(
        {
            alarm(60);
            RecordingHandler quiet;
            NErrorHandler::set(&quiet);
            const int code = [&] {
                KindScene scene;
                scene.start();
                auto sharpen = scene.add<NRipSharpenTransform>("<Sharpen radius=\"99999\"/>");
                if (!sharpen)
                    return 3;
                const QorVImage in = typedImage<uint8_t>(rampSamples(32, 32, 3), 32, 32, 3,
                                                         VIPS_INTERPRETATION_sRGB);
                QorVImage out;
                try {
                    if (sharpen->Link(in, out) == 0)
                        (void)pixelsOf(out);
                }
                catch (int) {
                    return 4;
                }
                return 0;
            }();
            _exit(code);
        },
        testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// ConvertProfile

TEST_F(ProbeTransformKinds, ConvertThroughBrokenProfileFilesFailsCleanly)
{
    KindScene scene;
    scene.writeFile("garbage.icc", "this is no profile");
    scene.writeFile("empty.icc", "");
    // Becomes the first half of what is read from a working profile, at most 500 bytes. An ICC
    // header takes 128 bytes, so a cut of that length still begins like a real profile and breaks
    // off later, unlike the garbage file.
    std::string cut(1000, '\0');
    {
        writeSRGBProfile(scene.path("srgb.icc"));
        scene.adopt("srgb.icc");
        FILE* f = fopen(scene.path("srgb.icc").c_str(), "rb");
        ASSERT_TRUE(f);
        // Shrinks the buffer to what was really read, in case the profile is shorter than 1000
        // bytes, so that no zero padding gets into the cut file.
        cut.resize(fread(&cut[0], 1, cut.size(), f));
        fclose(f);
        cut.resize(cut.size() / 2);
    }
    scene.writeFile("cut.icc", cut);
    scene.start();
    const QorVImage in = typedImage<uint8_t>(rampSamples(8, 8, 3), 8, 8, 3,
                                             VIPS_INTERPRETATION_sRGB);
    // The last name is never written, so it stands for a file that does not exist.
    for (const char* name : {"garbage.icc", "empty.icc", "cut.icc", "missing.icc"}) {
        Scope scope(Vars{{"f", scene.path(name)}});
        auto convert = scene.add<NDuvEVEConvertTransform>(
            "<ConvertProfile Filename=\"${f}\"/>", &scope.scope);
        ASSERT_TRUE(convert) << name;
        QorVImage out;
        int result = 0;
        try {
            result = convert->Link(in, out);
        }
        catch (const vips::VError& e) {
            // Link has to turn libvips errors into a return code. One that escapes is recorded as
            // a failure, and the loop goes on to the next profile.
            ADD_FAILURE() << name << ": a libvips error left Link: " << e.what();
            continue;
        }
        if (result == 0) {
            // A link that succeeded must give pixels.
            try {
                // The expected size uses the output's own band count, because a conversion may
                // change the number of bands.
                EXPECT_EQ(samplesOf<uint8_t>(out).size(), size_t(8 * 8 * out.Bands())) << name;
            }
            catch (const vips::VError& e) {
                ADD_FAILURE() << name << ": Link returned 0 but the pixels fail: " << e.what();
            }
        }
        else
            EXPECT_FALSE(handler.reports.empty()) << name << " failed without a report";
        handler.reports.clear();
    }
}
