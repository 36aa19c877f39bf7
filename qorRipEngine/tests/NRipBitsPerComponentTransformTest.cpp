// NRipBitsPerComponentTransformTest.cpp (qorRipEngine tests)

#include "NRipBitsPerComponentTransform.h"

#include "TransformTestSupport.h"

#include "NDataContainer.h"

#include <memory>

namespace
{

// Rewrites the working copy's value, as a variable resolved at refactor would.
class DepthProbe : public NRipBitsPerComponentTransform
{
public:
    // Copy 1 is the one Link works from, so a value written here gets past the check that SetData
    // makes. The copy has to exist already, because the pointer is used unchecked.
    void setWorkingValue(const std::string& value)
    {
        _getById(1)->SetValueForKey("BitsPerComponent", value);
    }
};

// Builds the bands from equal ramps and then changes the interpretation tag alone; the samples are
// not converted to the colour space named.
QorVImage imageOfKind(VipsInterpretation type, int bands)
{
    QorVImage in = rampImage(6, 4);
    for (int b = 1; b < bands; ++b)
        in = in.bandjoin(rampImage(6, 4));
    return in.copy_set(type, 1, 1, 0, 0);
}

} // namespace

class NRipBitsPerComponentTransformTest : public TransformTest
{
};

TEST_F(NRipBitsPerComponentTransformTest, OnlyTheListedDepthsLoad)
{
    struct Case { const char* value; bool loads; };
    // The list is not a range: 4 and 12 lie between accepted depths and are refused all the same,
    // as is an empty element.
    const Case cases[] = {{"1", true},   {"2", true},   {"8", true},  {"16", true},
                          {"4", false},  {"12", false}, {"17", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        NRipBitsPerComponentTransform t;
        std::unique_ptr<NXML> xml(
            makeXML(std::string("<BitsPerComponent>") + c.value + "</BitsPerComponent>"));
        EXPECT_EQ(t.SetData(xml.get()) == 0, c.loads);
        // A refusal gives exactly one report and an accepted depth gives none.
        EXPECT_EQ(handler.reports.size(), c.loads ? 0u : 1u);
        handler.reports.clear();
    }
}

// Depths that SetData would refuse can still turn up later, when the working copy changes after
// loading. Link then has to fail with a report and leave the output image invalid.
TEST_F(NRipBitsPerComponentTransformTest, DepthsReachingTheLinkThroughTheWorkingCopy)
{
    struct Case { const char* value; const char* report; };
    // Text that is no number is reported like 0 and 17. A value of 12 fails differently: the error
    // comes from libvips and not from the transform's own message.
    const Case cases[] = {
        {"0", "Bits per component transformation error: Output bit depth not supported"},
        {"17", "Bits per component transformation error: Output bit depth not supported"},
        {"x", "Bits per component transformation error: Output bit depth not supported"},
        {"", "Bits per component transformation error: Output bit depth not supported"},
        {"12", "VIPS error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::unique_ptr<DepthProbe> t(
            loadedTransform<DepthProbe>("<BitsPerComponent>8</BitsPerComponent>"));
        ASSERT_TRUE(t);
        // Written after the load, so that SetData sees the valid 8 and the bad value meets Link
        // first.
        t->setWorkingValue(c.value);
        QorVImage out;
        EXPECT_EQ(t->Link(imageOfKind(VIPS_INTERPRETATION_sRGB, 3), out), 1);
        EXPECT_FALSE(out.isValid());
        ASSERT_EQ(handler.reports.size(), 1u);
        // Finding the text at position 0 makes this a prefix test, as the rest of a libvips
        // message is not fixed here.
        EXPECT_EQ(handler.reports[0].rfind(c.report, 0), 0u) << handler.reports[0];
        handler.reports.clear();
    }
}

TEST_F(NRipBitsPerComponentTransformTest, OneAndTwoBitsGiveEightBitSamples)
{
    struct Case { VipsInterpretation type; int bands; bool works; };
    // Lab is the one kind refused here; the others work with their usual number of bands, and the
    // multiband image with six.
    const Case cases[] = {
        {VIPS_INTERPRETATION_sRGB, 3, true},     {VIPS_INTERPRETATION_CMYK, 4, true},
        {VIPS_INTERPRETATION_B_W, 1, true},      {VIPS_INTERPRETATION_MULTIBAND, 6, true},
        {VIPS_INTERPRETATION_LAB, 3, false},
    };
    for (const char* depth : {"1", "2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, type " << c.type);
            std::unique_ptr<NRipBitsPerComponentTransform> t(
                loadedTransform<NRipBitsPerComponentTransform>(
                    std::string("<BitsPerComponent>") + depth + "</BitsPerComponent>"));
            ASSERT_TRUE(t);
            QorVImage out;
            EXPECT_EQ(t->Link(imageOfKind(c.type, c.bands), out), c.works ? 0 : 1);
            if (c.works) {
                // Asking for 1 or 2 bits does not give a packed format: the samples stay one byte
                // wide, and the number of bands is kept.
                EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_UCHAR);
                EXPECT_EQ(out.Bands(), c.bands);
                // libvips computes pixels on demand, so a successful Link alone does not show that
                // the pipeline runs; reading the pixels does.
                EXPECT_FALSE(pixelsOf(out).empty());
            }
            else {
                EXPECT_EQ(handler.reports.size(), 1u);
                handler.reports.clear();
            }
        }
    }
}

TEST_F(NRipBitsPerComponentTransformTest, BeforeRefactorTheBareFailureLeavesLink)
{
    NRipBitsPerComponentTransform t;
    QorVImage out;
    // No refactor has made the working copy, and here the failure is a thrown int rather than a
    // return value of 1. Code that calls Link this early has to catch it, and no report tells of
    // it.
    EXPECT_THROW(t.Link(rampImage(4, 4), out), int);
    EXPECT_TRUE(handler.reports.empty());
}
