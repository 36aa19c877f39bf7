// NDuvEVEConvertTransformTest.cpp (qorRipEngine tests)

#include "NDuvEVEConvertTransform.h"

#include "TransformKindsTestSupport.h"

#include "QorPackage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// What one call of "qor_profilecmm" received.
struct ProfileCall
{
    std::vector<std::string> names;   // "(null)" for a step without a name
    std::vector<int> intents;
    std::vector<int> spaces;
    unsigned flags = 0;
    // Starts at -1, which no case expects, so a record that was not filled cannot pass for engine
    // 0.
    int engine = -1;
};

// Global because the operation table takes a plain function pointer, which has no room for a
// context. The shadow's constructor empties it, and tests that count calls empty it again just
// before Link.
std::vector<ProfileCall> gProfileCalls;
// The operation found before the shadow was registered; the recorder hands each call on to it, so
// Link still gets a real image.
im_function* gRealProfileCMM = nullptr;

// Copies the arguments while the caller's arrays are alive, then runs the real operation on the
// same vector and returns its result. The slots read here are 2 for names, 3 for intents, 4 for
// spaces, 5 for the number of steps, 6 for flags and 7 for the engine.
int recordProfileCMM(im_object* argv)
{
    ProfileCall call;
    // The three arrays carry no length of their own; this count bounds all of them.
    const int count = *static_cast<int*>(argv[5]);
    auto** names = static_cast<char**>(argv[2]);
    for (int i = 0; i < count; ++i) {
        // A step given only by its space has a null name, and a std::string cannot be built from a
        // null pointer.
        call.names.push_back(names[i] ? names[i] : "(null)");
        call.intents.push_back(static_cast<int*>(argv[3])[i]);
        call.spaces.push_back(static_cast<int*>(argv[4])[i]);
    }
    call.flags = *static_cast<unsigned*>(argv[6]);
    call.engine = *static_cast<int*>(argv[7]);
    gProfileCalls.push_back(call);
    return gRealProfileCMM->disp(argv);
}

// While it lives, "qor_profilecmm" is found first in a package that notes its arguments.
class ShadowProfileCMM
{
public:
    // Looks the operation up before registering the shadow. The other way round the name would
    // find the recorder itself, which would then call itself without end. When the operation does
    // not exist, nothing is registered and ok() stays false, so tests assert ok() before they rely
    // on the records.
    ShadowProfileCMM()
    {
        gRealProfileCMM = qor_find_function("qor_profilecmm");
        gProfileCalls.clear();
        if (!gRealProfileCMM)
            return;
        // Copying the whole descriptor keeps the name and the argument table, so callers see the
        // same signature and only the dispatch function differs.
        function = *gRealProfileCMM;
        function.disp = &recordProfileCMM;
        table[0] = &function;
        package = {const_cast<char*>("shadow"), 1, table};
        registered = qor_register_package("shadow", &package) == &package;
    }
    // Unlinks the package by hand. The list entry is recognised by the address of package, so
    // other plugins stay untouched, and nothing happens if registration failed. Without this the
    // list would keep a pointer into a destroyed object and later lookups would run into it.
    ~ShadowProfileCMM()
    {
        for (GSList* p = qor_plugin_list; p; p = p->next) {
            auto* plugin = static_cast<qor_plugin*>(p->data);
            if (plugin->pack != &package)
                continue;
            qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
            vips_free(plugin->name);
            vips_free(plugin);
            // g_slist_remove has freed the node p points to, so the loop must not go on to
            // p->next.
            break;
        }
    }
    bool ok() const { return registered; }

private:
    // package points to table and table to function, all inside this object, so the object must
    // stay at its address for as long as it is registered.
    im_function function{};
    im_function* table[1] = {};
    im_package package{};
    bool registered = false;
};

// Makes 8 by 6 pixels of 3 bytes, 144 samples that rise by 5 and wrap at 256: sample 51 is 255 and
// sample 52 is 4. The type only tags the image; the bytes are the same for each tag.
QorVImage rgbImage(VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    std::vector<uint8_t> samples(8 * 6 * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 5);
    return typedImage(samples, 8, 6, 3, type);
}

} // namespace

class NDuvEVEConvertTransformTest : public TransformTest
{
};

// Each case pairs an element with the arguments that one Link must hand to the operation. The
// steps of a ConvertProfiles list go out together in a single call, which is why one recorded call
// is expected even for two steps.
TEST_F(NDuvEVEConvertTransformTest, WhatReachesTheModule)
{
    ShadowProfileCMM shadow;
    ASSERT_TRUE(shadow.ok());
    KindScene scene;
    writeSRGBProfile(scene.path("target.icc"));
    scene.adopt("target.icc");
    scene.start();
    const std::string target = scene.path("target.icc");
    struct Case
    {
        std::string element;
        // Set on the job rather than in the element; just one case uses it, together with
        // hiResPreCalc.
        unsigned long jobFlags;
        // The plain value is 0x41, and GamutCheck leaves it alone. quality="hq" gives 0x81. The
        // case with blackPoint="no" and three switches turned on expects 0x66, which is 0x41
        // without 0x1 and with 0x26 added; its words ON, 1 and true all count as yes.
        unsigned flags;
        // One engine serves the whole chain: with lcms on the first step and adobe on the second,
        // 1 is expected.
        int engine;
        std::vector<std::string> names;
        // A step without an intent gets 2; perceptual gives 0 and assign gives -1.
        std::vector<int> intents;
        // LAB is 2, RGB 0 and CMYK 4, but a profile file that can be read decides for itself:
        // target.icc is sRGB, so its step expects 0 although the element says CMYK.
        std::vector<int> spaces;
    };
    const Case cases[] = {
        {"<ConvertProfile Space=\"LAB\" quality=\"draft\" hiResPreCalc=\"yes\"/>", 0, 0xa1, 0,
         {"@CIELAB"}, {2}, {2}},
        {"<ConvertProfile Space=\"LAB\" hiResPreCalc=\"yes\"/>", 0x800, 0x61, 0, {"@CIELAB"},
         {2}, {2}},
        {"<ConvertProfile Space=\"LAB\" quality=\"hq\"/>", 0, 0x81, 0, {"@CIELAB"}, {2}, {2}},
        {"<ConvertProfile Space=\"LAB\" GamutCheck=\"yes\"/>", 0, 0x41, 0, {"@CIELAB"}, {2}, {2}},
        {"<ConvertProfile Space=\"LAB\" blackPoint=\"no\" whiteProof=\"ON\" "
         "blackProof=\"1\" loResPreCalc=\"true\"/>",
         0, 0x66, 0, {"@CIELAB"}, {2}, {2}},
        {"<ConvertProfile Space=\"LAB\" intent=\"assign\"/>", 0, 0x41, 0, {"@CIELAB"}, {-1}, {2}},
        {"<ConvertProfiles><ConvertProfile Space=\"LAB\" CMM=\"lcms\"/>"
         "<ConvertProfile Space=\"RGB\" CMM=\"adobe\" intent=\"perceptual\"/></ConvertProfiles>",
         0, 0x41, 1, {"@CIELAB", "@sRGB"}, {2, 0}, {2, 0}},
        {"<ConvertProfile Filename=\"" + target + "\" Space=\"CMYK\"/>", 0, 0x41, 0, {target},
         {2}, {0}},
        {"<ConvertProfile Space=\"CMYK\"/>", 0, 0x41, 0, {"(null)"}, {2}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // The scene is shared by the cases, so the flags are written each time, also when they are
        // 0, and before the transform is made.
        scene.job->SetFlags(c.jobFlags);
        auto t = scene.add<NDuvEVEConvertTransform>(c.element);
        ASSERT_TRUE(t);
        // Emptied after the transform was added, so that just the calls made by Link are counted.
        gProfileCalls.clear();
        QorVImage out;
        ASSERT_EQ(t->Link(rgbImage(), out), 0);
        ASSERT_EQ(gProfileCalls.size(), 1u);
        const ProfileCall& call = gProfileCalls[0];
        EXPECT_EQ(call.flags, c.flags);
        EXPECT_EQ(call.engine, c.engine);
        EXPECT_EQ(call.names, c.names);
        EXPECT_EQ(call.intents, c.intents);
        EXPECT_EQ(call.spaces, c.spaces);
    }
}

// A profile named beyond ASCII reaches the module under the bytes of its name, given as a file
// or through its source.
TEST_F(NDuvEVEConvertTransformTest, ProfileNamesKeepTheirBytes)
{
    ShadowProfileCMM shadow;
    ASSERT_TRUE(shadow.ok());
    KindScene scene;
    // In UTF-8 the second letter takes two bytes, so a change of encoding anywhere on the way
    // alters the string and fails the comparison.
    const std::string name = "Bücher.icc";
    writeSRGBProfile(scene.path(name));
    scene.adopt(name);
    scene.start({{5, name}});
    const std::string profile = scene.path(name);
    for (const std::string element :
         {"<ConvertProfile Filename=\"" + profile + "\" Space=\"CMYK\"/>",
          std::string("<ConvertProfile SourceID=\"5\" Space=\"CMYK\"/>")}) {
        SCOPED_TRACE(element);
        auto t = scene.add<NDuvEVEConvertTransform>(element);
        ASSERT_TRUE(t);
        gProfileCalls.clear();
        QorVImage out;
        ASSERT_EQ(t->Link(rgbImage(), out), 0);
        ASSERT_EQ(gProfileCalls.size(), 1u);
        EXPECT_EQ(gProfileCalls[0].names, std::vector<std::string>{profile});
    }
}

// Collects the cases in which Link hands the pixels on and changes at most the interpretation. The
// shadow is here to prove that nothing is called: its constructor empties gProfileCalls, and the
// list must stay empty through all cases.
TEST_F(NDuvEVEConvertTransformTest, RetaggingInsteadOfConverting)
{
    ShadowProfileCMM shadow;
    ASSERT_TRUE(shadow.ok());
    KindScene scene;
    scene.start();
    struct Case
    {
        const char* element;
        VipsInterpretation in;
        // Set on the job, not on the image; in each case it equals the 3 bands that rgbImage
        // makes.
        int channels;
        int expected;
        // Null where Link must stay silent. The unknown space LAB32 is reported, yet Link returns
        // 0 and passes the image on with its old tag. A ConvertProfiles list without steps does
        // the same with no report.
        const char* report;
    };
    const Case cases[] = {
        {"<ConvertProfile Space=\"MULTICHANNEL\"/>", VIPS_INTERPRETATION_sRGB, 3,
         VIPS_INTERPRETATION_MULTIBAND, nullptr},
        // A grey page of three inks takes an image of three grey bands as it is.
        {"<ConvertProfile Space=\"GRAY\"/>", VIPS_INTERPRETATION_B_W, 3,
         VIPS_INTERPRETATION_B_W, nullptr},
        {"<ConvertProfile Space=\"RGB\"/>", VIPS_INTERPRETATION_MULTIBAND, 3,
         VIPS_INTERPRETATION_RGB, nullptr},
        {"<ConvertProfile Space=\"CMYK\"/>", VIPS_INTERPRETATION_B_W, 3,
         VIPS_INTERPRETATION_CMYK, nullptr},
        {"<ConvertProfile Space=\"LAB32\"/>", VIPS_INTERPRETATION_sRGB, 3,
         VIPS_INTERPRETATION_sRGB,
         "CMM convert transformation error: Invalid color space LAB32"},
        {"<ConvertProfiles CMM=\"adobe\"/>", VIPS_INTERPRETATION_sRGB, 3,
         VIPS_INTERPRETATION_sRGB, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        scene.job->channels = c.channels;
        auto t = scene.add<NDuvEVEConvertTransform>(c.element);
        ASSERT_TRUE(t);
        const QorVImage in = rgbImage(c.in);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(out.Type(), c.expected);
        EXPECT_EQ(pixelsOf(out), pixelsOf(in));
        EXPECT_TRUE(gProfileCalls.empty());
        if (c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
            handler.reports.clear();
        }
    }
}

// Complements the shadow tests, which look at what is passed in, by checking that the operation's
// result comes out of Link unaltered. The direct call uses the values expected for a plain LAB
// step: intent 2, space 2, flags 0x41 and engine 0.
TEST_F(NDuvEVEConvertTransformTest, ConvertsLikeTheOperationCalledDirectly)
{
    KindScene scene;
    scene.start();
    auto t = scene.add<NDuvEVEConvertTransform>("<ConvertProfile Space=\"LAB\"/>");
    const QorVImage in = rgbImage(VIPS_INTERPRETATION_RGB);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    // The operation takes names as char*, so the literal is copied into a writable array.
    char lab[] = "@CIELAB";
    char* names[] = {lab};
    int intents[] = {2};
    int spaces[] = {2};
    const QorVImage direct = in.qorProfileCMM(names, intents, spaces, 1, 0x41, 0);
    EXPECT_EQ(out.Type(), direct.Type());
    EXPECT_EQ(pixelsOf(out), pixelsOf(direct));
}

// Refactoring must give a Filename to a single element as well as to a step inside a list. The
// single one is asked through its attribute, the list through the records that GetData returns.
TEST_F(NDuvEVEConvertTransformTest, SourceIdentifiersBecomeFilenames)
{
    KindScene scene;
    writeSRGBProfile(scene.path("target.icc"));
    scene.adopt("target.icc");
    scene.start({{3, "target.icc"}});
    auto one = scene.add<NDuvEVEConvertTransform>("<ConvertProfile SourceID=\"3\"/>");
    ASSERT_EQ(scene.refactored, 0);
    NString file;
    ASSERT_TRUE(one->AttributeForKey("Filename", file, 1));
    EXPECT_EQ(file.Data(4), scene.path("target.icc"));

    auto list = scene.add<NDuvEVEConvertTransform>(
        "<ConvertProfiles><ConvertProfile SourceID=\"3\"/><ConvertProfile Space=\"LAB\"/>"
        "</ConvertProfiles>");
    ASSERT_EQ(scene.refactored, 0);
    // The container is owned here, so the unique_ptr frees it at the end of the test.
    std::unique_ptr<NDataContainer> working(list->GetData(1));
    NDataContainerArray steps;
    ASSERT_TRUE(working->GetObjectsForKey("ConvertProfiles", steps));
    ASSERT_EQ(steps.size(), 2u);
    std::string value;
    EXPECT_TRUE(steps.front()->GetMainAttributeByName("Filename", value));
    EXPECT_EQ(value, scene.path("target.icc"));
    EXPECT_TRUE(steps.back()->GetMainAttributeByName("Space", value));
    // The step records came out of working, which is freed separately, so the array gives them up
    // first.
    steps.release();

    // Only id 3 was given to start, so 7 cannot be resolved; the failure is reported once, with
    // the id in the text.
    auto unknown = scene.add<NDuvEVEConvertTransform>("<ConvertProfile SourceID=\"7\"/>");
    EXPECT_EQ(scene.refactored, -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "CMM convert transformation error: Invalid ID 7");
    handler.reports.clear();
}
