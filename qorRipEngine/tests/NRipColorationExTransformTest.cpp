// NRipColorationExTransformTest.cpp (qorRipEngine tests)
// The coloration transform over the real colour library: a coloration file written by the
// test, a design made by libvips.

#include "NRipColorationExTransform.h"

#include "TransformKindsTestSupport.h"

#include "NRColorations.h"
#include "QorColorLibrary.h"
#include "qorCMM.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The fixture needs these texts before their definitions at the end of the file. Unnamed namespace
// blocks of one source file are the same namespace, so both places name the same arrays; extern
// allows the declaration without a size.
extern const char kColorations[];
extern const char kNestedColorations[];

// The coloration with the source-copy attributes given.
std::string copyingColorations(const std::string& attributes)
{
    // The search text includes the name "Red" so that it meets the inner element and not the
    // enclosing "Colorations". If the text were missing, replace would throw std::out_of_range, so
    // a changed constant cannot slip by unnoticed.
    std::string text = kColorations;
    const std::string name = "<Coloration Name=\"Red\"";
    return text.replace(text.find(name), name.size(), name + " " + attributes);
}

// One band of 4 x 2 samples, holding both ends of the scale and values that change when inverted,
// which the ink and nesting tests rely on.
const std::vector<uint8_t> kDesign = {0, 64, 128, 255, 255, 192, 32, 0};

} // namespace

class NRipColorationExTransformTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        // Done before the scene starts, since the colorations need the colour library for their
        // profiles.
        qor_colorLibrary_install();
        scene.writeFile("design.xcm", kColorations);
        scene.writeFile("nested.xcm", kNestedColorations);
        scene.saveImage("picture.v", typedImage(kDesign, 4, 2, 1, VIPS_INTERPRETATION_B_W));
        scene.writeFile("copy-only.xcm", copyingColorations("CopySource=\"y\""));
        // "Y" and "y" are mixed here, so both spellings have to be understood as yes.
        scene.writeFile("copy.xcm",
                        copyingColorations("CopySource=\"Y\" UseSourceProfile=\"y\""));
        const std::vector<uint8_t> samples(4 * 2 * 3, 100);
        scene.saveImage("three.v", typedImage(samples, 4, 2, 3, VIPS_INTERPRETATION_MULTIBAND));
        // The first 16 of the 24 samples are just enough for 4 x 2 pixels in 2 bands.
        scene.saveImage("two.v", typedImage(std::vector<uint8_t>(samples.begin(),
                                                                 samples.begin() + 16),
                                            4, 2, 2, VIPS_INTERPRETATION_MULTIBAND));
        // The files must exist before the scene starts with them. The numbers are the source IDs
        // that the tests use as coloID and SourceID.
        scene.start({{12, "design.xcm"}, {13, "picture.v"}, {14, "nested.xcm"},
                     {15, "three.v"}, {16, "two.v"}, {17, "copy-only.xcm"}, {18, "copy.xcm"}});
    }

    // A transform is returned even when its refactor fails. The outcome stands in
    // scene.refactored, so tests check the pointer and that value separately.
    std::unique_ptr<NRipColorationExTransform> coloration(const std::string& attributes)
    {
        return scene.add<NRipColorationExTransform>("<Coloration " + attributes + "/>");
    }

    // Holds the same samples as picture.v, but as a new image in memory that is handed straight to
    // Link.
    QorVImage design() const { return typedImage(kDesign, 4, 2, 1, VIPS_INTERPRETATION_B_W); }

    KindScene scene;
};

TEST_F(NRipColorationExTransformTest, RefactorChoosesTheColorationOrReportsWhy)
{
    struct Case
    {
        const char* attributes;
        int result;
        const char* report;     // empty: nothing reported
    };
    // The design file has a single coloration, so index 0 is found and index 7 is not. An ID
    // without a source and an index without a coloration get different messages, while a source of
    // the wrong kind fails with no message.
    const Case cases[] = {
        {"coloID=\"12\" index=\"0\" enable=\"OFF\"", 0, ""},
        {"coloID=\"12\" index=\"0\"", 0, ""},
        {"coloID=\"99\" index=\"0\"", -1, "Coloration transformation error: Invalid ID 99"},
        {"coloID=\"12\" index=\"7\"", -1,
         "Coloration transformation error: Coloration index 7 not found from sourceID 12"},
        // An image source is no coloration source: the bare -1.
        {"coloID=\"13\" index=\"0\"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = coloration(c.attributes);
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, c.result);
        if (*c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
        }
        else {
            EXPECT_TRUE(handler.reports.empty());
        }
        handler.reports.clear();
    }
}

TEST_F(NRipColorationExTransformTest, SourceCopyNeedsBothWordsAndAColourSpaceOfTheDesign)
{
    struct Case
    {
        const char* coloID;
        const char* sourceID;
        int result;
        const char* report;
    };
    const Case cases[] = {
        // "CopySource" alone keeps the coloration rule, whatever the design is.
        {"17", "16", 0, ""},
        // A 3-band design of no known space counts as RGB; 2 bands have no space.
        {"18", "15", 0, ""},
        {"18", "16", -1,
         "Coloration transformation error: Coloration index 0 from sourceID 18 returns image "
         "space error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coloID) + " over " + c.sourceID);
        scene.object.SetAttributeForKey("SourceID", c.sourceID, 0);
        // Copy 1 is changed along with copy 0 because the scene has already started, and the
        // refactor has to see the new source in the working copy too.
        scene.object.SetAttributeForKey("SourceID", c.sourceID, 1);
        auto t = coloration(std::string("coloID=\"") + c.coloID + "\" index=\"0\"");
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, c.result);
        if (c.result == 0) {
            // The value is 1 in both successful cases: the coloration's own profile is RGB, and
            // the three-band design counts as RGB.
            EXPECT_EQ(t->Space(), 1);
            EXPECT_NE(t->Profile(), nullptr);
        }
        if (*c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
        }
        handler.reports.clear();
    }
}

// A disabled transform refactors successfully but is left without a coloration or filter, so
// nothing of the source is held.
TEST_F(NRipColorationExTransformTest, DisabledOrUnhungTransformsAskNoSource)
{
    auto off = coloration("coloID=\"12\" index=\"0\" enable=\"off\"");
    ASSERT_TRUE(off);
    EXPECT_EQ(scene.refactored, 0);
    EXPECT_EQ(off->Coloration(), nullptr);
    EXPECT_FALSE(off->Filter());

    // Without a transform manager above it, the refactor fails silently.
    std::unique_ptr<NXML> xml(makeXML("<Coloration coloID=\"12\" index=\"0\"/>"));
    NRipColorationExTransform loose;
    ASSERT_EQ(loose.SetData(xml.get()), 0);
    // The sources are reached through the parents, and this transform has none. Loading its
    // element still works, as that needs no source.
    EXPECT_EQ(loose.Refactor(0, nullptr), -1);
    QorVImage out;
    // With no filter from a refactor, Link has nothing to run and returns 1.
    EXPECT_EQ(loose.Link(design(), out), 1);
}

TEST_F(NRipColorationExTransformTest, JobFlagChoosesTheDepthOfTheOutput)
{
    struct Case
    {
        unsigned long flags;
        int depth;
        VipsBandFormat format;
    };
    for (const Case& c : {Case{0, 16, VIPS_FORMAT_USHORT}, Case{0x200000, 8, VIPS_FORMAT_UCHAR}}) {
        SCOPED_TRACE(c.flags);
        // The flag must be set before the transform is made, because adding it to the scene also
        // refactors it, and that is when the depth is chosen.
        scene.job->SetFlags(c.flags);
        auto t = coloration("coloID=\"12\" index=\"0\"");
        ASSERT_EQ(scene.refactored, 0);
        EXPECT_EQ(t->Depth(), c.depth);
        EXPECT_EQ(t->Space(), 1);
        QorVImage out;
        ASSERT_EQ(t->Link(design(), out), 0);
        // The one-band design becomes an image in the three bands of the coloration's RGB profile.
        EXPECT_EQ(out.Bands(), 3);
        EXPECT_EQ(int(out.BandFmt()), int(c.format));
        // The output carries the coloration profile's checksum.
        ASSERT_NE(t->Profile(), nullptr);
        // Both sides are compared as unsigned 32-bit values, so the sign of the stored number
        // cannot matter.
        EXPECT_EQ(uint32_t(checksumOf(out)), qorCMM_ChecksumProfile(t->Profile()));
    }
}

TEST_F(NRipColorationExTransformTest, EightBitOutputInksTheRampOfTheColoration)
{
    // With 8-bit output the samples can be read as bytes and compared with exact colours.
    scene.job->SetFlags(0x200000);
    auto t = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    QorVImage out;
    ASSERT_EQ(t->Link(design(), out), 0);
    const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
    // 8 pixels in 3 bands make 24 samples.
    ASSERT_EQ(got.size(), kDesign.size() * 3);
    // Sample 0 is full ink (the ramp's red), 255 no ink (white paper).
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3),
              (std::vector<uint8_t>{255, 0, 0}));
    // Bytes 9 to 11 are pixel 3, whose design sample is 255. That is the far end of the gradient,
    // where it reaches 255, 255, 255.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 9, got.begin() + 12),
              (std::vector<uint8_t>{255, 255, 255}));
}

TEST_F(NRipColorationExTransformTest, NestedTransformsRunOnTheDesignBeforeTheColoration)
{
    scene.job->SetFlags(0x200000);
    auto plain = coloration("coloID=\"12\" index=\"0\"");
    auto nested = coloration("coloID=\"14\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    // Copy 1 of the nested list has to exist after the refactor, as it is the working copy whose
    // transforms Link runs.
    ASSERT_NE(nested->Nested().GetTransformationManager(1), nullptr);
    QorVImage plainOut;
    QorVImage nestedOut;
    ASSERT_EQ(plain->Link(design(), plainOut), 0);
    ASSERT_EQ(nested->Link(design(), nestedOut), 0);

    // The nested "Invert" turns the design over: pixel i of one is pixel 255 - v of the other.
    std::vector<uint8_t> inverted;
    // The expected result is built by hand: the design is inverted here, so that 64 becomes 191,
    // and then goes through the coloration without nested transforms.
    for (uint8_t v : kDesign)
        inverted.push_back(uint8_t(255 - v));
    QorVImage reference;
    ASSERT_EQ(plain->Link(typedImage(inverted, 4, 2, 1, VIPS_INTERPRETATION_B_W), reference), 0);
    EXPECT_EQ(samplesOf<uint8_t>(nestedOut), samplesOf<uint8_t>(reference));
    // Guards against a nested list that is silently skipped: the design is not its own inverse, so
    // the two outputs must differ.
    EXPECT_NE(samplesOf<uint8_t>(nestedOut), samplesOf<uint8_t>(plainOut));
}

TEST_F(NRipColorationExTransformTest, AnImageOutlivesItsTransformAndTheSourceCache)
{
    scene.job->SetFlags(0x200000);
    auto t = coloration("coloID=\"12\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0);
    QorVImage reference;
    ASSERT_EQ(t->Link(design(), reference), 0);
    // Reading the reference here computes its pixels while the transform and the source are still
    // alive, which gives the values to compare with.
    const std::vector<uint8_t> expected = samplesOf<uint8_t>(reference);

    QorVImage unread;
    // Link sets up the pipeline without computing pixels, so this image still depends on the
    // filter when its makers are gone.
    ASSERT_EQ(t->Link(design(), unread), 0);
    NRObject* found = scene.manager.GetSourceObjectByID(NString("12", 4));
    // The class is checked first because the static_cast below does no check of its own.
    ASSERT_TRUE(found && found->IsKindOf(NRColorations::GetThisClass()));
    auto* source = static_cast<NRColorations*>(found);
    // The cache and the transform let their filters go before the pixels are computed.
    t.reset();
    source->Close();
    // The pixels are computed only now. The image must therefore keep its own hold on the filter;
    // if it relied on the transform or the source, this read would use freed memory.
    EXPECT_EQ(samplesOf<uint8_t>(unread), expected);
}

namespace
{

// One coloration: design channel 0 inks a red ramp, in sRGB.
const char kColorations[] =
    "<Colorations Name=\"Design\"><Coloration Name=\"Red\">"
    "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "</Coloration></Colorations>";

// The same coloration with its own transform list.
const char kNestedColorations[] =
    "<Colorations Name=\"Design\"><Coloration Name=\"Red\">"
    "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "<Transformations><Invert/></Transformations>"
    "</Coloration></Colorations>";

} // namespace
