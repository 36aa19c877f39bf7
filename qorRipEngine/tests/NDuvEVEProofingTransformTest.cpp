// NDuvEVEProofingTransformTest.cpp (qorRipEngine tests)

#include "NDuvEVEProofingTransform.h"

#include "NRipTransformManager.h"
#include "RecordingOperation.h"
#include "TransformTestSupport.h"

#include "NDataContainerArray.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// One call of "qor_profilecmm": the chain's profiles, intents and spaces, flags and engine.
struct Chain
{
    std::vector<std::string> profiles;
    std::vector<int> intents;
    std::vector<int> spaces;
    unsigned flags = 0;
    int engine = -1;
};
// Filled by recordChain, a plain function with no other place for its results. It is emptied in
// SetUp and again before each Link whose call is counted.
std::vector<Chain> gChains;

// Copies one call out of the operation's argument vector, because the arrays belong to the caller.
// Slot 5 gives the number of steps and bounds the names in slot 2, the intents in slot 3 and the
// spaces in slot 4. A null name becomes an empty string, since std::string cannot take null.
void recordChain(im_object* argv)
{
    Chain chain;
    auto** names = static_cast<char**>(argv[2]);
    const int steps = *static_cast<int*>(argv[5]);
    for (int i = 0; i < steps; ++i) {
        chain.profiles.push_back(names[i] ? names[i] : "");
        chain.intents.push_back(static_cast<int*>(argv[3])[i]);
        chain.spaces.push_back(static_cast<int*>(argv[4])[i]);
    }
    chain.flags = unsigned(*static_cast<int*>(argv[6]));
    chain.engine = *static_cast<int*>(argv[7]);
    gChains.push_back(chain);
}

// A placed object whose output has `channels` channels and no ink set.
class InkObject : public TestObject
{
public:
    InkObject() : TestObject("") {}
    int OutputChannels() override { return channels; }
    int OutputBPC() override { return 8; }
    // Six, to match the six-band image of the ink test.
    int channels = 6;
};

// Makes _previewInks public, so the ink test can call it without running a whole Link.
class ProofingProbe : public NDuvEVEProofingTransform
{
public:
    using NDuvEVEProofingTransform::_previewInks;
};

// Builds the parent chain of object, manager and transform from one element. transform stays null
// when the element does not load, so tests assert it first. Members are destroyed in reverse
// order, so manager goes while the object it has as parent still exists.
struct Scene
{
    explicit Scene(const std::string& element)
    {
        manager.SetParent(&object);
        transform = loadedTransform<ProofingProbe>(element);
        if (transform) {
            transform->SetParent(&manager);
            // The manager receives the transform and Scene never deletes it; the raw pointer is
            // kept just for access.
            manager.AddTransform(transform, -1);
        }
    }

    InkObject object;
    NRipTransformManager manager;
    ProofingProbe* transform = nullptr;
};

// Joins the same ramp three times, so the channels are equal in each pixel, and then sets the sRGB
// tag in the header; copy_set does not change samples.
QorVImage srgbImage()
{
    const QorVImage ramp = rampImage(6, 5);
    return ramp.bandjoin(ramp).bandjoin(ramp).copy_set(VIPS_INTERPRETATION_sRGB, 1, 1, 0, 0);
}

} // namespace

class NDuvEVEProofingTransformTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        gChains.clear();
    }
};

// Two shapes of chain are expected. Engine 0 gets two steps, the proof profile and the output
// profile. The adobe and Native engines get four, with @CIELAB in front of each of the two. In the
// spaces 2 stands for @CIELAB, 4 for the proof profile and 0 for @sRGB.
TEST_F(NDuvEVEProofingTransformTest, ChainsFollowEngineIntentAndFlags)
{
    RecordingOperation recording("qor_profilecmm", &recordChain);
    ASSERT_TRUE(recording.ok());
    const std::string proof = " Filename=\"@EuroscaleCoated\" OutputProfile=\"@sRGB\"";
    // attributes is appended to the shared Filename and OutputProfile, so the empty string checks
    // the defaults.
    struct Case { std::string attributes; Chain chain; };
    // On engine 0 the last intent is 3 by default and 0 for Perceptual. That case keeps 0x41 in
    // spite of blackPoint="no", whereas the third case does lose the 0x1: 0x41 without 0x1 and
    // with 0x2 for whiteProof is 0x42, and its first intent goes from 2 to 3.
    const Case cases[] = {
        {"", {{"@EuroscaleCoated", "@sRGB"}, {2, 3}, {4, 0}, 0x41, 0}},
        {" intent=\"Perceptual\" blackPoint=\"no\"",
         {{"@EuroscaleCoated", "@sRGB"}, {2, 0}, {4, 0}, 0x41, 0}},
        {" blackPoint=\"N\" whiteProof=\"on\"",
         {{"@EuroscaleCoated", "@sRGB"}, {3, 3}, {4, 0}, 0x42, 0}},
        {" CMM=\"adobe\" intent=\"relative\"",
         {{"@CIELAB", "@EuroscaleCoated", "@CIELAB", "@sRGB"}, {2, 2, 2, 2}, {2, 4, 2, 0}, 0x41,
          1}},
        {" CMM=\"Native\" blackProof=\"yes\"",
         {{"@CIELAB", "@EuroscaleCoated", "@CIELAB", "@sRGB"}, {3, 3, 1, 2}, {2, 4, 2, 0}, 0, 2}},
        {" CMM=\"adobe\" blackProof=\"yes\" whiteProof=\"yes\"",
         {{"@CIELAB", "@EuroscaleCoated", "@CIELAB", "@sRGB"}, {3, 3, 3, 2}, {2, 4, 2, 0}, 0x47,
          1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        gChains.clear();
        Scene scene("<ProofingProfile" + proof + c.attributes + "/>");
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(srgbImage(), out), 0);
        ASSERT_EQ(gChains.size(), 1u);
        EXPECT_EQ(gChains[0].profiles, c.chain.profiles);
        EXPECT_EQ(gChains[0].intents, c.chain.intents);
        EXPECT_EQ(gChains[0].spaces, c.chain.spaces);
        // The last adobe case asks for both proofs and expects 0x47, which is 0x41 with 0x2 and
        // 0x4 added. The Native case expects 0, although it sets blackProof too.
        EXPECT_EQ(gChains[0].flags, c.chain.flags);
        EXPECT_EQ(gChains[0].engine, c.chain.engine);
    }

    // An output profile that does not load falls back to sRGB without a report.
    gChains.clear();
    Scene fallback(
        "<ProofingProfile Filename=\"@EuroscaleCoated\" OutputProfile=\"/no/out.icc\"/>");
    ASSERT_TRUE(fallback.transform);
    QorVImage out;
    ASSERT_EQ(fallback.transform->Link(srgbImage(), out), 0);
    ASSERT_EQ(gChains.size(), 1u);
    // The output profile is the last step in both shapes of chain, so back() finds it without
    // regard to the proof part.
    EXPECT_EQ(gChains[0].profiles.back(), "@sRGB");
}

// Link must return 1 and say why. A bad intent gives two reports, first the word itself and then
// the general one, while a proof profile that is not found gives a single report. The vectors are
// compared whole, so the order counts.
TEST_F(NDuvEVEProofingTransformTest, BadWordsAndProfilesAreReported)
{
    struct Case { const char* element; std::vector<std::string> reports; };
    const std::string error = "CMM proofing transformation error: ";
    const Case cases[] = {
        {"<ProofingProfile Filename=\"@sRGB\" intent=\"assign\"/>",
         {error + "Invalid Intent assign in proffing transformation", error + "Invalid params"}},
        {"<ProofingProfile Filename=\"/no/proof.icc\"/>",
         {error + "ICC profile not found '/no/proof.icc'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        Scene scene(c.element);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        EXPECT_EQ(scene.transform->Link(srgbImage(), out), 1);
        EXPECT_EQ(handler.reports, c.reports);
        handler.reports.clear();
    }
    // Built bare, with no element loaded and no parent; Link must still return 1 with the general
    // report.
    NDuvEVEProofingTransform unrefactored;
    QorVImage out;
    EXPECT_EQ(unrefactored.Link(srgbImage(), out), 1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{error + "Invalid params"});
    handler.reports.clear();
}

TEST_F(NDuvEVEProofingTransformTest, InksWithoutColoursTakeTheDefaultPreviewColours)
{
    Scene scene("<ProofingProfile Filename=\"@sRGB\"/>");
    ASSERT_TRUE(scene.transform);
    QorVImage six = rampImage(4, 4);
    // Starts at 1 because six already holds the first band; five joins make the six bands that
    // InkObject announces.
    for (int b = 1; b < 6; ++b)
        six = six.bandjoin(rampImage(4, 4));
    six = six.copy_set(VIPS_INTERPRETATION_MULTIBAND, 1, 1, 0, 0);

    NDataContainerArray inks;
    scene.transform->_previewInks(six, inks);
    std::vector<std::string> colours;
    for (NDataContainer* ink : inks) {
        // A new string for each ink, so an ink without an RGB attribute shows up as an empty entry
        // instead of repeating the one before.
        std::string rgb;
        ink->GetMainAttributeByName("RGB", rgb);
        colours.push_back(rgb);
    }
    // The first four are cyan, magenta, yellow and black written as RGB; the fifth and the sixth
    // ink both get red.
    EXPECT_EQ(colours, (std::vector<std::string>{"0,255,255", "255,0,255", "255,255,0", "0,0,0",
                                                 "255,0,0", "255,0,0"}));

}
