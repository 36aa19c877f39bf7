// NRipInkLimitTransformTest.cpp (qorRipEngine tests)

#include "NRipInkLimitTransform.h"
#include "NRipPosterizeTransform.h"

#include "TransformTestSupport.h"

#include <memory>

namespace
{

// A 1 x 1 image of the given samples.
QorVImage pixelImage(const std::vector<unsigned char>& samples, VipsInterpretation type)
{
    // Multiplying by 0 and adding the sample turns the ramp into a constant band, and the clip
    // brings the result back to 8 bits. The first sample is read unconditionally, so the list must
    // hold at least one.
    QorVImage in = rampImage(1, 1).lin(0, samples[0]).clip2fmt(VIPS_FORMAT_UCHAR);
    for (size_t b = 1; b < samples.size(); ++b)
        in = in.bandjoin(rampImage(1, 1).lin(0, samples[b]).clip2fmt(VIPS_FORMAT_UCHAR));
    // The interpretation is stamped last, over the joined bands, because it decides whether a
    // transform accepts the image: the ink limit refuses the same kind of pixel tagged sRGB.
    return in.copy_set(type, 1, 1, 0, 0);
}

} // namespace

class NRipInkLimitTransformTest : public TransformTest
{
};

TEST_F(NRipInkLimitTransformTest, ExcessInkLeavesTheUnlockedBands)
{
    struct Case { const char* attributes; std::vector<unsigned char> out; };
    // The figures count 0 as full ink and 255 as none, so {0, 0, 0, 255} carries 300%. A limit of
    // 250 leaves 50% too much. Over three bands that is 16.7% each, 42.5 of 255, giving 43; with
    // band 0 locked, two bands give up 25% each, 63.75, giving 64. A missing index acts like 0,
    // and -1 locks nothing. With limit 0 the locked band still keeps all its ink.
    const Case cases[] = {
        {"totalLimit=\"250\" lockedChannelIndex=\"3\"", {43, 43, 43, 255}},
        {"totalLimit=\"250\" lockedChannelIndex=\"0\"", {0, 64, 64, 255}},
        {"totalLimit=\"250\"", {0, 64, 64, 255}},
        {"totalLimit=\"250\" lockedChannelIndex=\"-1\"", {43, 43, 43, 255}},
        {"totalLimit=\"300\" lockedChannelIndex=\"3\"", {0, 0, 0, 255}},
        {"totalLimit=\"0\" lockedChannelIndex=\"1\"", {255, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NRipInkLimitTransform> t(loadedTransform<NRipInkLimitTransform>(
            std::string("<InkLimit ") + c.attributes + "/>"));
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(pixelImage({0, 0, 0, 255}, VIPS_INTERPRETATION_CMYK), out), 0);
        EXPECT_EQ(pixelsOf(out), c.out);
    }
}

TEST_F(NRipInkLimitTransformTest, RequiredLimitAndRefusedSpaces)
{
    NRipInkLimitTransform missing;
    std::unique_ptr<NXML> xml(makeXML("<InkLimit lockedChannelIndex=\"1\"/>"));
    EXPECT_NE(missing.SetData(xml.get()), 0);
    EXPECT_EQ(handler.reports.size(), 1u);
    // Emptied so that the count after the link covers the link alone.
    handler.reports.clear();

    std::unique_ptr<NRipInkLimitTransform> t(
        loadedTransform<NRipInkLimitTransform>("<InkLimit totalLimit=\"100\"/>"));
    ASSERT_TRUE(t);
    QorVImage out;
    EXPECT_EQ(t->Link(pixelImage({1, 2, 3}, VIPS_INTERPRETATION_sRGB), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // A result of 0 from this search means the report starts with the prefix; the rest of the text
    // belongs to libvips and is not compared.
    EXPECT_EQ(handler.reports[0].rfind("VIPS error", 0), 0u) << handler.reports[0];
    handler.reports.clear();
}

class NRipPosterizeTransformTest : public TransformTest
{
};

TEST_F(NRipPosterizeTransformTest, SamplesSnapToTheLevels)
{
    struct Case { const char* levels; std::vector<unsigned char> in, out; };
    // The expected values fit rounding v / 255 * n to a whole step, then scaling back by 255 / n
    // and cutting the fraction. With n = 4, 200 gives 3.14, step 3, 191.25 and so 191. With n = 1,
    // 127 falls to 0 and 128 rises to 255. With n = 256, 17 stays step 17 but scales back to
    // 16.93, hence 16.
    const Case cases[] = {
        {"4", {200, 0, 255}, {191, 0, 255}},
        {"1", {127, 128, 255}, {0, 255, 255}},
        {"256", {0, 17, 255}, {0, 16, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        std::unique_ptr<NRipPosterizeTransform> t(loadedTransform<NRipPosterizeTransform>(
            std::string("<Posterize levels=\"") + c.levels + "\"/>"));
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(pixelImage(c.in, VIPS_INTERPRETATION_sRGB), out), 0);
        EXPECT_EQ(pixelsOf(out), c.out);
    }
}

// Rewrites the working copy's level count, as a variable resolved at refactor would.
class LevelsProbe : public NRipPosterizeTransform
{
public:
    void setLevels(const char* levels)
    {
        // Id 1 is the working copy and is used unchecked, so the transform must already have one.
        _getById(1)->SetAttributeForKey("Posterize", "levels", levels);
    }
};

TEST_F(NRipPosterizeTransformTest, NoLevelsFailWithAReport)
{
    for (const char* levels : {"0", "-2", "x"}) {
        SCOPED_TRACE(levels);
        // Loading uses a valid count and the bad one is written afterwards, so the refusal seen
        // here comes from the link and not from reading the element.
        std::unique_ptr<LevelsProbe> t(loadedTransform<LevelsProbe>("<Posterize levels=\"4\"/>"));
        ASSERT_TRUE(t);
        t->setLevels(levels);
        QorVImage out;
        EXPECT_EQ(t->Link(pixelImage({9}, VIPS_INTERPRETATION_B_W), out), 1);
        // Comparing the whole list also proves that each link reports once; "x" ends in the same
        // message as 0 and -2.
        EXPECT_EQ(handler.reports,
                  std::vector<std::string>{
                      "Posterize transformation error: Posterize transform error. Levels must be "
                      "above 0"});
        handler.reports.clear();
    }
    // A transform that never got data has no working copy, and its link returns 1 as well.
    NRipPosterizeTransform unrefactored;
    QorVImage out;
    EXPECT_EQ(unrefactored.Link(pixelImage({9}, VIPS_INTERPRETATION_B_W), out), 1);
}
