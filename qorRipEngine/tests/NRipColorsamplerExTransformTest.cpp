// NRipColorsamplerExTransformTest.cpp (qorRipEngine tests)
// The colour-sampler transform against the coloration transform over the same coloration file
// and design.

#include "NRipColorsamplerExTransform.h"

#include "LayoutKindsTestSupport.h"

#include "NRipColorationExTransform.h"

#include "qorColor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Makes Colorsampler and Coloration transforms from their elements and checks that both give the
// same pixels, failures and print scheme handling. The fixture writes the coloration files and a
// small design, and made() parses an element through a transform manager, refactors the result and
// leaves the return code in scene.refactored. The tests then link the design and compare images,
// or compare the collected reports, which they clear between steps. The coloration text is
// declared here and defined at the end, so the helpers in between can use it.
extern const char kColorations[];

// The coloration of kColorations with a print scheme named `scheme`.
std::string schemeColorations(const std::string& scheme)
{
    std::string text = kColorations;
    const std::string end = "</Coloration>";
    // The element goes in just before the closing tag, as the last child of the coloration. The
    // search text ends in ">", so it matches neither "</ColorationItem>" nor "</Colorations>".
    return text.insert(text.find(end), "<InkSettings Name=\"" + scheme + "\"/>");
}

// A print scheme of four inks.
std::string schemeText(const std::string& name)
{
    return "<PrintScheme Name=\"" + name + "\"><InkSet>"
           "<Ink ID=\"1\" VantelPosition=\"0\"/><Ink ID=\"2\" VantelPosition=\"1\"/>"
           "<Ink ID=\"3\" VantelPosition=\"2\"/><Ink ID=\"4\" VantelPosition=\"3\"/>"
           "</InkSet></PrintScheme>";
}

// Eight samples for 4 by 2 pixels in one band, with both ends of the range, 0 and 255, among them.
const std::vector<uint8_t> kDesign = {0, 64, 128, 255, 255, 192, 32, 0};

// The element name a transform was constructed with.
struct NamePeek : NRipTransform
{
    static std::string of(NRipTransform& t)
    {
        auto field = &NamePeek::elementName;
        return t.*field;
    }
};

} // namespace

class NRipColorsamplerExTransformTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        scene.writeFile("design.xcm", kColorations);
        scene.saveImage("picture.v", design());
        scene.writeFile("scheme.xcm", schemeColorations("Four Inks"));
        // No print scheme called "X" is ever loaded, so this coloration leads to the load error,
        // while "Four Inks" can be found.
        scene.writeFile("unknown.xcm", schemeColorations("X"));
        scene.start({{12, "design.xcm"}, {13, "picture.v"}, {14, "scheme.xcm"},
                     {15, "unknown.xcm"}});
        scene.design("13");
    }

    // The same samples are saved as source 13 and passed to Link, so the design on file and the
    // linked image agree.
    QorVImage design() const { return typedImage(kDesign, 4, 2, 1, VIPS_INTERPRETATION_B_W); }

    // A transform made by the manager's registry from `element`, refactored in the scene.
    std::unique_ptr<NRipTransform> made(const std::string& element)
    {
        std::unique_ptr<NXML> xml(makeXML("<Transformations>" + element + "</Transformations>"));
        NRipTransformManager lists;
        lists.SetParent(&scene.object);
        // Null tells the caller that the element was refused or did not give exactly one
        // transform; scene.refactored then keeps its former value.
        if (lists.SetData(xml.get()) != 0 || lists.GetTransformationsPtr()->size() != 1)
            return nullptr;
        std::unique_ptr<NRipTransform> t(lists.GetTransformationsPtr()->front());
        // The unique_ptr has taken the transform over, so the list is emptied before the local
        // manager goes out of scope.
        lists.GetTransformationsPtr()->clear();
        // The local manager ends with this method, so the transform is given the scene's manager
        // as parent, which outlives the call.
        t->SetParent(&scene.manager);
        scene.refactored = t->Refactor(0, nullptr);
        return t;
    }

    LayoutScene scene;
};

TEST_F(NRipColorsamplerExTransformTest, RegistryMakesTheSamplerUnderTheColorationElementName)
{
    auto t = made("<Colorsampler coloID=\"12\" index=\"0\"/>");
    ASSERT_TRUE(t);
    EXPECT_EQ(scene.refactored, 0);
    EXPECT_EQ(std::string(t->GetRuntimeClass()->name), "NRipColorsamplerExTransform");
    // The coloration transform must be the direct base in the runtime class chain, which IsKindOf
    // alone would not show.
    EXPECT_EQ(t->GetRuntimeClass()->baseClassGetter(), NRipColorationExTransform::GetThisClass());
    EXPECT_TRUE(t->IsKindOf(NRipColorationExTransform::GetThisClass()));
    EXPECT_EQ(NamePeek::of(*t), "Coloration");

    // An object made without the registry must carry the same element name.
    std::unique_ptr<NBaseObject> created(NRipColorsamplerExTransform::CreateObject());
    EXPECT_EQ(NamePeek::of(*static_cast<NRipTransform*>(created.get())), "Coloration");
    EXPECT_EQ(NRipColorsamplerExTransformException().name(),
              std::string("ColorSampler transformation error"));
}

TEST_F(NRipColorsamplerExTransformTest, SamplerGivesThePixelsOfTheColoration)
{
    for (unsigned long flags : {0ul, 0x200000ul}) {
        SCOPED_TRACE(flags);
        // The flags are set before either transform is refactored, so both work under the same job
        // settings.
        scene.job->SetFlags(flags);
        auto sampler = made("<Colorsampler coloID=\"12\" index=\"0\"/>");
        // Checked at once, because making the coloration overwrites scene.refactored.
        ASSERT_EQ(scene.refactored, 0);
        auto coloration = made("<Coloration coloID=\"12\" index=\"0\"/>");
        ASSERT_EQ(scene.refactored, 0);
        QorVImage sampled;
        QorVImage colored;
        ASSERT_EQ(sampler->Link(design(), sampled), 0);
        ASSERT_EQ(coloration->Link(design(), colored), 0);
        EXPECT_EQ(sampled.Bands(), colored.Bands());
        EXPECT_EQ(int(sampled.BandFmt()), int(colored.BandFmt()));
        EXPECT_EQ(checksumOf(sampled), checksumOf(colored));
        EXPECT_EQ(pixelsOf(sampled), pixelsOf(colored));
        // Two zeros would also pass the comparison of checksums, so a real value is asked for.
        EXPECT_NE(checksumOf(sampled), 0);
    }
}

TEST_F(NRipColorsamplerExTransformTest, FailuresAreTheColorationsAndDisabledSamplersAskNothing)
{
    struct Case
    {
        const char* element;
        int result;
        const char* report;
    };
    // Failure texts carry the coloration's prefix, not the sampler's. The last row repeats the
    // unknown ID 99 but is disabled, so it succeeds without a report: the ID is not looked up.
    const Case cases[] = {
        {"<Colorsampler coloID=\"99\" index=\"0\"/>", -1,
         "Coloration transformation error: Invalid ID 99"},
        {"<Colorsampler coloID=\"12\" index=\"7\"/>", -1,
         "Coloration transformation error: Coloration index 7 not found from sourceID 12"},
        {"<Colorsampler coloID=\"99\" index=\"0\" enable=\"no\"/>", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto t = made(c.element);
        ASSERT_TRUE(t);
        EXPECT_EQ(scene.refactored, c.result);
        if (*c.report) {
            // The size is asserted first, since indexing an empty list would be undefined.
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
        }
        else {
            EXPECT_TRUE(handler.reports.empty());
        }
        // Cleared before Link, so that the check below shows a failed transform adds no second
        // report.
        handler.reports.clear();
        if (c.result != 0) {
            QorVImage out;
            EXPECT_EQ(t->Link(design(), out), 1);
            EXPECT_TRUE(handler.reports.empty());
        }
    }
}

TEST_F(NRipColorsamplerExTransformTest, APrintSchemeOfTheColorationSetsTheInkSchemeSpace)
{
    // The colour library's process-wide list of print schemes, from a folder of the test's.
    scene.writeFile("four.xml", schemeText("Four Inks"));
    // The scheme file must be in the folder before this call, which reads it into the list.
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(scene.folder.c_str(), 0), 0);
    for (const char* kind : {"Coloration", "Colorsampler"}) {
        SCOPED_TRACE(kind);
        auto t = made(std::string("<") + kind + " coloID=\"14\" index=\"0\"/>");
        ASSERT_TRUE(t);
        // The space is settled before the filter; a scheme without a separation engine then
        // cannot prepare one, and the scheme copy nothing holds is let go.
        auto* coloration = static_cast<NRipColorationExTransform*>(t.get());
        EXPECT_EQ(coloration->Space(), 9);
        EXPECT_EQ(coloration->InkScheme(), nullptr);
        EXPECT_EQ(scene.refactored, -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], "Coloration transformation error: Coloration index 0 from "
                                      "sourceID 14 returns prepare filter error");
        // The next part expects exactly one report, so the first error must not stay in the list.
        handler.reports.clear();

        auto unknown = made(std::string("<") + kind + " coloID=\"15\" index=\"0\"/>");
        EXPECT_EQ(scene.refactored, -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], "Coloration transformation error: Coloration index 0 from "
                                      "sourceID 15 returns ink scheme 'X' load error");
        handler.reports.clear();
    }
    // The list is the process's: leave it empty again.
    const std::string empty = scene.path("none");
    // The scene's own folder still holds four.xml, so a new folder without files is loaded
    // instead.
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    // A failure here does not end the test, so the folder is removed in either case.
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(empty.c_str(), 0), 0);
    rmdir(empty.c_str());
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

} // namespace
