// NRipHSLTransformTest.cpp (qorRipEngine tests)

#include "NRipHSLTransform.h"
#include "NRipReplaceColorTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "qorCMM.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Puts a transform parsed from XML under a manager that itself has a parent object; the tests that
// build images link through this chain, and a transform without an owner makes Link return 1. Kind
// selects the transform class, so both colour transforms share the setup.
template <class Kind> struct HSLScene
{
    explicit HSLScene(const std::string& element) : object("")
    {
        manager.SetParent(&object);
        transform = loadedTransform<Kind>(element);
        if (transform) {
            transform->SetParent(&manager);
            manager.AddTransform(transform, -1);
        }
    }

    // Declared before the manager so that it is destroyed after it; the manager's parent pointer
    // therefore stays valid for the manager's whole life.
    TestObject object;
    NRipTransformManager manager;
    // Stays null when the element can't be loaded, so tests assert it before use. The scene never
    // deletes it.
    Kind* transform = nullptr;
};

// A 2 x 1 8-bit sRGB image of two colours.
QorVImage twoColours(const std::vector<int>& first, const std::vector<int>& second)
{
    std::vector<QorVImage> bands;
    for (int b = 0; b < 3; ++b) {
        // Multiplying by 0 and adding the wanted value turns the one-pixel ramp into a flat pixel
        // of exactly that value.
        const QorVImage left = rampImage(1, 1).lin(0, first[size_t(b)]);
        const QorVImage right = rampImage(1, 1).lin(0, second[size_t(b)]);
        // The linear step yields floating-point samples, so the joined band is brought back to 8
        // bits here.
        bands.push_back(left.lrjoin(right).clip2fmt(VIPS_FORMAT_UCHAR));
    }
    // Bands are joined in red, green, blue order and then tagged sRGB, because joining alone does
    // not state what the bands mean.
    return bands[0].bandjoin(bands[1]).bandjoin(bands[2])
        .copy_set(VIPS_INTERPRETATION_sRGB, 1, 1, 0, 0);
}

// The 16-bit samples of an image.
std::vector<int> hslSamplesOf(const QorVImage& image)
{
    std::vector<unsigned short> samples(size_t(image.Xsize() * image.Ysize() * image.Bands()));
    // The buffer is counted in samples but copied in bytes, two per sample: a 2 x 1 image of three
    // bands gives 6 samples and 12 bytes. This fits 16-bit images only, which is why callers also
    // check the band format.
    image.write().copy2mem(reinterpret_cast<char*>(samples.data()), samples.size() * 2);
    return std::vector<int>(samples.begin(), samples.end());
}

void expectNear(const std::vector<int>& actual, const std::vector<int>& expected, int tolerance)
{
    // Guards the indexing below. A fatal assertion here leaves only this helper; the calling test
    // goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance) << "sample " << i;
}

// Re-exposes the parameter reader publicly, so a test can check the parsed numbers without making
// an image.
class ReplaceProbe : public NRipReplaceColorTransform
{
public:
    using NRipReplaceColorTransform::_params;
};

} // namespace

class NRipHSLTransformTest : public TransformTest
{
};

TEST_F(NRipHSLTransformTest, ShiftsMoveHueSaturationWithinTheirRanges)
{
    // Fully saturated red (0 degrees) and blue (240 degrees) make hue shifts easy to predict: plus
    // 180 gives cyan and yellow, since 240 + 180 wraps to 60.
    const QorVImage in = twoColours({255, 0, 0}, {0, 0, 255});
    struct Case { const char* children; std::vector<int> expected; int tolerance; };
    // The tolerance of 300 is a little more than one 8-bit step (257) on the 16-bit scale, which
    // leaves room for rounding in the colour conversions.
    const Case cases[] = {
        // No record: a round trip that keeps the colours and gives 16-bit samples.
        {"", {65535, 0, 0, 0, 0, 65535}, 300},
        {"<Range HueInc=\"180\"/>", {0, 65535, 65535, 65535, 65535, 0}, 300},
        // Red lies inside 330..30 across 0 degrees; blue (240) does not.
        {"<Range HueInc=\"120\" HueRangeLeftLow=\"330\" HueRangeLeftHi=\"350\" "
         "HueRangeRightHi=\"10\" HueRangeRightLow=\"30\"/>",
         {0, 65535, 0, 0, 0, 65535}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        HSLScene<NRipHSLTransform> scene(std::string("<HueSaturation>") + c.children +
                                         "</HueSaturation>");
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_USHORT);
        EXPECT_EQ(out.Bands(), 3);
        expectNear(hslSamplesOf(out), c.expected, c.tolerance);
    }

    // Removing all saturation must leave three equal samples per pixel. The grey level itself is
    // not checked, only the neutrality.
    HSLScene<NRipHSLTransform> grey(
        "<HueSaturation><Range SaturationInc=\"-100\"/></HueSaturation>");
    ASSERT_TRUE(grey.transform);
    QorVImage out;
    ASSERT_EQ(grey.transform->Link(twoColours({200, 40, 90}, {10, 120, 30}), out), 0);
    const std::vector<int> samples = hslSamplesOf(out);
    // Samples are interleaved by pixel, so a step of 3 moves to the next pixel's first band.
    for (size_t i = 0; i < samples.size(); i += 3) {
        EXPECT_NEAR(samples[i], samples[i + 1], 300);
        EXPECT_NEAR(samples[i], samples[i + 2], 300);
    }
}

TEST_F(NRipHSLTransformTest, WithoutAnOwnerNothingIsMadeOrReported)
{
    // No manager takes this transform over, so the test owns it.
    std::unique_ptr<NRipHSLTransform> alone(
        loadedTransform<NRipHSLTransform>("<HueSaturation/>"));
    ASSERT_TRUE(alone);
    QorVImage out;
    EXPECT_EQ(alone->Link(twoColours({1, 2, 3}, {4, 5, 6}), out), 1);
}

TEST_F(NRipHSLTransformTest, ReplaceColourReferencesComeFromLabOrRgb)
{
    // The three children cover a Lab reference, an RGB reference and none at all. Each yields one
    // entry, in document order.
    std::unique_ptr<ReplaceProbe> t(loadedTransform<ReplaceProbe>(
        "<ReplaceColor><Color LAB32=\"50,10,-20\" Fuzziness=\"30\" HueInc=\"5\"/>"
        "<Color RGB=\"255,0,0\" LightnessInc=\"50\"/><Color/></ReplaceColor>"));
    ASSERT_TRUE(t);
    std::vector<replaceTrnsParams> params;
    ASSERT_EQ(t->_params(&params), 0);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_DOUBLE_EQ(params[0].hueShift, 5);
    EXPECT_DOUBLE_EQ(params[0].tolerance, 30);
    EXPECT_DOUBLE_EQ(params[0].L, 50);
    EXPECT_DOUBLE_EQ(params[0].a, 10);
    EXPECT_DOUBLE_EQ(params[0].b, -20);

    // 255,0,0 scaled to 0..1. The expected Lab values come from the same two library conversions,
    // so they can be compared as doubles without a wider tolerance.
    const double rgb[3] = {1, 0, 0};
    double xyz[3], lab[3];
    qorCMM_ConvertRgb2XYZ(xyz, rgb);
    qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
    EXPECT_DOUBLE_EQ(params[1].lightnessShift, 50);
    EXPECT_DOUBLE_EQ(params[1].L, lab[0]);
    EXPECT_DOUBLE_EQ(params[1].a, lab[1]);
    EXPECT_DOUBLE_EQ(params[1].b, lab[2]);
    // With neither LAB32 nor RGB the entry is still made, and its L is 0.
    EXPECT_EQ(params[2].L, 0);

    std::unique_ptr<ReplaceProbe> bad(
        loadedTransform<ReplaceProbe>("<ReplaceColor><Color RGB=\"255,x,0\"/></ReplaceColor>"));
    // Loading accepts the malformed number; the error appears only when the parameters are read.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->_params(&params), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // A reverse search limited to position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(handler.reports[0].rfind("Replace color transformation error", 0), 0u);
    handler.reports.clear();
}

TEST_F(NRipHSLTransformTest, ReplaceColourLightensOnlyTheSelectedColour)
{
    // The reference is 0.5 while the pixel is 128/255, about 0.502, so the two differ slightly and
    // the match relies on the fuzziness of 30.
    const double rgb[3] = {0.5, 0.5, 0.5};
    double xyz[3], lab[3];
    qorCMM_ConvertRgb2XYZ(xyz, rgb);
    qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
    const std::string reference = std::to_string(lab[0]) + "," + std::to_string(lab[1]) + "," +
                                  std::to_string(lab[2]);
    const QorVImage in = twoColours({128, 128, 128}, {0, 0, 255});
    // Lightness 0 is the control: selecting a colour must not alter it by itself.
    for (const char* lightness : {"0", "100"}) {
        SCOPED_TRACE(lightness);
        HSLScene<NRipReplaceColorTransform> scene("<ReplaceColor><Color LAB32=\"" + reference +
                                                  "\" Fuzziness=\"30\" LightnessInc=\"" +
                                                  lightness + "\"/></ReplaceColor>");
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_USHORT);
        const std::vector<int> samples = hslSamplesOf(out);
        ASSERT_EQ(samples.size(), 6u);
        // The blue pixel lies outside the selection.
        expectNear({samples[3], samples[4], samples[5]}, {0, 0, 65535}, 300);
        // An 8-bit value v is 257 * v in 16 bits (255 * 257 = 65535). Unchanged grey is thus
        // 32896, and the lightened pixel must exceed 51400, the equivalent of 200.
        if (std::string(lightness) == "0")
            expectNear({samples[0], samples[1], samples[2]}, {128 * 257, 128 * 257, 128 * 257},
                       300);
        else
            EXPECT_GT(samples[0], 200 * 257);
    }
}


TEST_F(NRipHSLTransformTest, AnEmbeddedProfileIsTheWayBack)
{
    QorVImage four = rampImage(4, 4);
    for (int b = 1; b < 4; ++b)
        four = four.bandjoin(rampImage(4, 4));
    four = four.copy_set(VIPS_INTERPRETATION_CMYK, 1, 1, 0, 0);
    // A local array supplies a writable char pointer, which a string literal does not.
    char cmyk[] = "@EuroscaleCoated";
    const QorVImage tagged = four.qorAssignCMM(cmyk, 0);

    HSLScene<NRipHSLTransform> scene("<HueSaturation/>");
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    ASSERT_EQ(scene.transform->Link(tagged, out), 0);
    // Four bands show that the result went back to the ink space of the attached profile instead
    // of staying in three-band RGB. Only the layout is checked, not the ink values.
    EXPECT_EQ(out.Bands(), 4);
    EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_USHORT);
    // 4 x 4 pixels with 4 bands make 64 samples.
    EXPECT_EQ(hslSamplesOf(out).size(), 64u);
}
