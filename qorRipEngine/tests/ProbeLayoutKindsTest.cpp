// ProbeLayoutKindsTest.cpp (qorRipEngine tests)
// The colour-sampler, colour-layout and layout-special transforms read from outside: hostile
// factors, resolutions, indices and layout files, designs of many band counts and depths,
// objects turned by odd angles, and images read after their transforms and sources went.

#include "NRipColorlayoutExTransform.h"
#include "NRipColorsamplerExTransform.h"
#include "NRipLayoutspecialTransform.h"

#include "LayoutKindsTestSupport.h"

#include "NRColorations.h"
#include "NRipColorationExTransform.h"
#include "QorVTransform.h"
#include "qorTypes.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Opens the parameter step to the tests.
class OpenLayoutspecial : public NRipLayoutspecialTransform
{
public:
    using NRipLayoutspecialTransform::_params;
};

// A coloration the colour library reads: channel 0 inks a red ramp over white.
const char kLibraryColorations[] =
    "<Colorations Name=\"Design\"><Coloration Name=\"Red\">"
    "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "</Coloration></Colorations>";

// A layout whose header is far wider than any image can be.
const char kHugeLayout[] =
    "<HEADER TOP=\"0\" LEFT=\"0\" WIDTH=\"1000000000000\" HEIGHT=\"1000000000000\" "
    "<ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"60\" HEIGHT=\"12\" BACKGROUND=\"#202020\">>"
    "<BODY WIDTH=\"30\" HEIGHT=\"20\" "
    "<FILTERCOLOR TOP=\"2\" LEFT=\"2\" WIDTH=\"26\" HEIGHT=\"16\">>";

template <class T>
QorVImage filled(int bands, VipsInterpretation type, T value, int width = 16, int height = 8)
{
    return typedImage(std::vector<T>(size_t(width) * height * bands, value), width, height, bands,
                      type);
}

// A design that varies, so that pixels read back show a wrong band or offset.
QorVImage varied(int bands, VipsInterpretation type)
{
    std::vector<uint8_t> s(size_t(16) * 8 * bands);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = uint8_t(i * 7 + 3);
    return typedImage(s, 16, 8, bands, type);
}

struct Design
{
    const char* name;       // file in the scene
    int id;
    QorVImage image;
};

std::vector<Design> designs()
{
    return {
        {"b1.v", 40, varied(1, VIPS_INTERPRETATION_B_W)},
        {"b2.v", 41, varied(2, VIPS_INTERPRETATION_B_W)},
        {"m5.v", 42, varied(5, VIPS_INTERPRETATION_MULTIBAND)},
        {"m16.v", 43, varied(16, VIPS_INTERPRETATION_MULTIBAND)},
        {"cmyk.v", 44, varied(4, VIPS_INTERPRETATION_CMYK)},
        {"lab8.v", 45, varied(3, VIPS_INTERPRETATION_LAB)},
        {"rgb16.v", 46, filled<uint16_t>(3, VIPS_INTERPRETATION_RGB16, 40000)},
        {"cmyk16.v", 47, filled<uint16_t>(4, VIPS_INTERPRETATION_CMYK, 1000)},
        {"rgba.v", 48, varied(4, VIPS_INTERPRETATION_sRGB)},
        {"srgb.v", 49, varied(3, VIPS_INTERPRETATION_sRGB)},
    };
}

QorVTransform turned(double degrees)
{
    QorVTransform m;
    m.qorRotate(degrees * M_PI / 180.0);
    return m;
}

} // namespace

class ProbeLayoutKinds : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        scene.writeFile("colorations.xcm", layerColorations());
        scene.writeFile("broken.xcm", "<Colorations Name=\"x\"><Coloration");
        scene.writeFile("library.xcm", kLibraryColorations);
        scene.writeFile("sheet.lyt", kLayoutText);
        scene.writeFile("empty.lyt", "");
        scene.writeFile("junk.lyt", std::string("\x00\xff\x01<HEADER\x00\x7f<<<>>>", 18));
        scene.writeFile("prose.lyt", "This is a note, not a layout.\n");
        scene.writeFile("huge.lyt", kHugeLayout);
        scene.writeFile("system.txt", "\n");
        scene.writeFile("idata.txt", "\n");
        scene.saveImage("design.v", filled<uint8_t>(3, VIPS_INTERPRETATION_RGB, 128));
        std::vector<std::pair<int, std::string>> sources = {
            {2, "colorations.xcm"}, {3, "broken.xcm"}, {5, "sheet.lyt"}, {6, "design.v"},
            {7, "system.txt"}, {8, "idata.txt"}, {12, "library.xcm"}, {30, "empty.lyt"},
            {31, "junk.lyt"}, {32, "prose.lyt"}, {33, "huge.lyt"}};
        for (const Design& d : designs()) {
            scene.saveImage(d.name, d.image);
            sources.push_back({d.id, d.name});
        }
        scene.start(sources);
        scene.design("6");
    }

    std::unique_ptr<NRipColorlayoutExTransform> layout(const std::string& attributes)
    {
        return scene.add<NRipColorlayoutExTransform>("<Colorlayout " + attributes + "/>");
    }
    std::unique_ptr<OpenLayoutspecial> special(const std::string& attributes)
    {
        return scene.add<OpenLayoutspecial>("<Layoutspecial " + attributes + "/>");
    }
    NRColorations* colorationSource(const char* id)
    {
        NRObject* found = scene.manager.GetSourceObjectByID(NString(id, 4));
        if (!found || !found->IsKindOf(NRColorations::GetThisClass()))
            return nullptr;
        return static_cast<NRColorations*>(found);
    }
    QorVImage sourceImage(const char* id)
    {
        QorVImage image;
        EXPECT_TRUE(scene.manager.GetSourceImagebyID(NString(id, 4), image)) << id;
        return image;
    }
    // All reports so far, joined, and the list emptied.
    std::string reports()
    {
        std::string all;
        for (const std::string& r : handler.reports)
            all += (all.empty() ? "" : " | ") + r;
        handler.reports.clear();
        vips_error_clear();
        return all;
    }

    LayoutScene scene;
};

// ---- colour layout ----------------------------------------------------------------------------

TEST_F(ProbeLayoutKinds, LayoutFactorsThatGiveNoSheetAreRefused)
{
    // "factor" has no validation row: a factor that leaves no pixels must end in the
    // refactor's own refusal of an empty sheet, not in a sheet of garbage size.
    for (const char* factor : {"0", "-50", "NaN", "-inf"}) {
        SCOPED_TRACE(factor);
        auto t = layout(std::string("coloID=\"2\" lytID=\"5\" index=\"0\" factor=\"") + factor +
                        "\"");
        EXPECT_EQ(scene.refactored, -1);
        const std::string said = reports();
        EXPECT_TRUE(said == "ColorLayout transformation error: Invalid layout output width" ||
                    said == "ColorLayout transformation error: Invalid layout output height")
            << said;
        QorVImage out;
        EXPECT_EQ(t->Link(rampImage(4, 4), out), 1);
        EXPECT_FALSE(out.isValid());
        EXPECT_EQ(reports(), "");
    }
}

TEST_F(ProbeLayoutKinds, LayoutSheetsTooLargeForAnImageFailCleanly)
{
    // A factor of 1e9 or a layout of 10^12 points: either the refactor refuses, or the link
    // reports the image library's failure and gives nothing. Never a sheet that lies about
    // its size.
    struct Case { const char* attributes; };
    const Case cases[] = {
        {"coloID=\"2\" lytID=\"5\" index=\"0\" factor=\"1e9\""},
        {"coloID=\"2\" lytID=\"5\" index=\"0\" factor=\"1e300\""},
        {"coloID=\"2\" lytID=\"33\" index=\"0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = layout(c.attributes);
        // Refused by the refactor: with its own text, or silently with the result of the
        // layer step that refused it.
        if (scene.refactored != 0) {
            reports();
            QorVImage out;
            EXPECT_EQ(t->Link(rampImage(4, 4), out), 1);
            continue;
        }
        EXPECT_GE(t->OutputWidth(), 1);
        EXPECT_GE(t->OutputHeight(), 1);
        QorVImage out;
        const int linked = t->Link(rampImage(4, 4), out);
        if (linked == 0) {
            EXPECT_EQ(out.Xsize(), t->OutputWidth());
            EXPECT_EQ(out.Ysize(), t->OutputHeight());
        }
        else {
            EXPECT_FALSE(out.isValid());
        }
        reports();
    }
}

TEST_F(ProbeLayoutKinds, JobResolutionsThatGiveNoSheetAreRefused)
{
    // The job's resolution wins over the attribute; one that is 0, negative or absurd must not
    // give a sheet.
    for (double dpi : {0.0, -300.0, std::nan(""), 1e300}) {
        SCOPED_TRACE(dpi);
        scene.job->resolution = dpi;
        auto t = layout("coloID=\"2\" lytID=\"5\" index=\"0\" resolution=\"300\"");
        if (scene.refactored == 0) {
            // Only a real sheet may come out.
            EXPECT_TRUE(std::isfinite(dpi) && dpi > 0) << "sheet " << t->OutputWidth() << "x"
                                                       << t->OutputHeight();
            QorVImage out;
            if (t->Link(rampImage(4, 4), out) == 0)
                EXPECT_EQ(out.Xsize(), t->OutputWidth());
        }
        else {
            QorVImage out;
            EXPECT_EQ(t->Link(rampImage(4, 4), out), 1);
        }
        reports();
    }
}

TEST_F(ProbeLayoutKinds, LayoutFilesThatAreNoLayoutGiveNoSheet)
{
    for (const char* lytID : {"30", "31", "32"}) {
        SCOPED_TRACE(lytID);
        auto t = layout(std::string("coloID=\"2\" lytID=\"") + lytID + "\" index=\"0\"");
        EXPECT_EQ(scene.refactored, -1);
        const std::string said = reports();
        EXPECT_EQ(said.rfind("ColorLayout transformation error: Invalid layout output", 0), 0u)
            << said;
        QorVImage out;
        EXPECT_EQ(t->Link(rampImage(4, 4), out), 1);
        EXPECT_EQ(reports(), "");
    }
}

TEST_F(ProbeLayoutKinds, LayoutIndicesOutsideTheRowAreRefusedAtLoad)
{
    for (const char* index : {"-1", "2147483648", "-2147483649", "1000", "1e3", "NaN"}) {
        SCOPED_TRACE(index);
        std::unique_ptr<NXML> xml(makeXML(
            std::string("<Colorlayout coloID=\"2\" lytID=\"5\" index=\"") + index + "\"/>"));
        NRipColorlayoutExTransform t;
        EXPECT_EQ(t.SetData(xml.get()), -1);
        EXPECT_NE(reports(), "");
    }
}

TEST_F(ProbeLayoutKinds, TheSheetIgnoresTheDesignsPixelsWhateverTheirShape)
{
    auto t = layout("coloID=\"2\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    QorVImage plain;
    ASSERT_EQ(t->Link(rampImage(4, 4), plain), 0);
    const std::vector<unsigned char> expected = pixelsOf(plain);
    for (const Design& d : designs()) {
        SCOPED_TRACE(d.name);
        QorVImage out;
        ASSERT_EQ(t->Link(d.image, out), 0) << reports();
        EXPECT_EQ(out.Bands(), 3);
        EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_UCHAR));
        EXPECT_EQ(pixelsOf(out), expected);
    }
}

TEST_F(ProbeLayoutKinds, OddAnglesTurnTheSheetIntoItsBoundingBox)
{
    auto t = layout("coloID=\"2\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    QorVImage upright;
    ASSERT_EQ(t->Link(rampImage(4, 4), upright), 0);
    const double w = upright.Xsize();
    const double h = upright.Ysize();
    for (double degrees : {30.0, 45.0, 137.0, -71.0, 270.0}) {
        SCOPED_TRACE(degrees);
        scene.object.SetGlobalMatrix(turned(degrees));
        const double a = degrees * M_PI / 180.0;
        QorVImage out;
        ASSERT_EQ(t->Link(rampImage(4, 4), out), 0) << reports();
        EXPECT_NEAR(out.Xsize(), std::fabs(w * std::cos(a)) + std::fabs(h * std::sin(a)), 3.0);
        EXPECT_NEAR(out.Ysize(), std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a)), 3.0);
        EXPECT_EQ(out.Bands(), 3);
        EXPECT_EQ(pixelsOf(out).size(), size_t(out.Xsize()) * out.Ysize() * 3);
    }
}

TEST_F(ProbeLayoutKinds, AFailedRefactorDrawsNothingAndEarlierSheetsStay)
{
    auto t = layout("coloID=\"2\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    QorVImage first;
    ASSERT_EQ(t->Link(rampImage(4, 4), first), 0);
    QorVImage unread;
    ASSERT_EQ(t->Link(rampImage(4, 4), unread), 0);
    const std::vector<unsigned char> expected = pixelsOf(first);

    // The element now names a layout source that is not there.
    t->SetAttributeForKey("lytID", "99", 0);
    t->Unrefactor(1);
    EXPECT_EQ(t->Refactor(0, nullptr), -1);
    EXPECT_EQ(reports(), "ColorLayout transformation error: Invalid ID 99");
    QorVImage none;
    EXPECT_EQ(t->Link(rampImage(4, 4), none), 1);
    EXPECT_FALSE(none.isValid());

    // Mended again, it draws the same sheet; then transform and source go before a read.
    t->SetAttributeForKey("lytID", "5", 0);
    t->Unrefactor(1);
    ASSERT_EQ(t->Refactor(0, nullptr), 0) << reports();
    QorVImage again;
    ASSERT_EQ(t->Link(rampImage(4, 4), again), 0);
    t.reset();
    NRColorations* source = colorationSource("2");
    ASSERT_NE(source, nullptr);
    source->Close();
    EXPECT_EQ(pixelsOf(unread), expected);
    EXPECT_EQ(pixelsOf(again), expected);
}

// ---- colour-sampler sets of a coloration source -------------------------------------------------

TEST_F(ProbeLayoutKinds, ColorsamplerSetsAnswerOnlyForLoadedPathsAndRealIndices)
{
    NRColorations* source = colorationSource("2");
    ASSERT_NE(source, nullptr);
    const NPath none(4);
    EXPECT_EQ(source->GetColoration(none, 0), nullptr);         // nothing loaded yet
    ASSERT_EQ(source->LoadColorsampler(none), 0) << reports();
    EXPECT_NE(source->GetColoration(none, 0), nullptr);
    for (int index : {-1, 1, 2, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(source->GetColoration(none, index), nullptr);
    }
    // A path that was never loaded has no set, whatever the index.
    const NPath other(scene.path("idata.txt"), 4);
    EXPECT_EQ(source->GetColoration(other, 0), nullptr);

    // An image-data path that climbs out of the folder to nothing: loaded or refused, the
    // answers agree with the result.
    const NPath climbing(scene.folder + "/../../no-such-folder/idata.txt", 4);
    const int loaded = source->LoadColorsampler(climbing);
    EXPECT_EQ(source->GetColoration(climbing, 0) != nullptr, loaded == 0);
    reports();

    // A file that is no coloration file loads nothing.
    NRColorations* broken = colorationSource("3");
    ASSERT_NE(broken, nullptr);
    EXPECT_NE(broken->LoadColorsampler(none), 0);
    EXPECT_EQ(broken->GetColoration(none, 0), nullptr);
    reports();

    // Close drops the sets: asked again, nothing answers until loaded again.
    source->Close();
    EXPECT_EQ(source->GetColoration(none, 0), nullptr);
    ASSERT_EQ(source->LoadColorsampler(none), 0);
    EXPECT_NE(source->GetColoration(none, 0), nullptr);
}

// ---- colour sampler ---------------------------------------------------------------------------

TEST_F(ProbeLayoutKinds, SamplerRefusalsAreTheColorationsAndItsImagesOutliveIt)
{
    auto past = scene.add<NRipColorsamplerExTransform>("<Colorsampler coloID=\"12\" index=\"7\"/>");
    EXPECT_EQ(scene.refactored, -1);
    EXPECT_EQ(reports(),
              "Coloration transformation error: Coloration index 7 not found from sourceID 12");
    auto unknown = scene.add<NRipColorsamplerExTransform>(
        "<Colorsampler coloID=\"404\" index=\"0\"/>");
    EXPECT_EQ(scene.refactored, -1);
    EXPECT_EQ(reports(), "Coloration transformation error: Invalid ID 404");

    // Indices past the set are refused by the refactor with the coloration's text.
    for (const char* index : {"-1", "1000"}) {
        SCOPED_TRACE(index);
        auto t = scene.add<NRipColorsamplerExTransform>(
            std::string("<Colorsampler coloID=\"12\" index=\"") + index + "\"/>");
        reports();      // what the load said of the element
        t->Unrefactor(1);
        EXPECT_EQ(t->Refactor(0, nullptr), -1);
        EXPECT_EQ(reports(), std::string("Coloration transformation error: Coloration index ") +
                                 index + " not found from sourceID 12");
        QorVImage out;
        EXPECT_EQ(t->Link(varied(1, VIPS_INTERPRETATION_B_W), out), 1);
    }

    // A grey design with alpha through sampler and coloration: same pixels, also once the
    // sampler and the source's filters are gone.
    const QorVImage design = varied(2, VIPS_INTERPRETATION_B_W);
    auto sampler = scene.add<NRipColorsamplerExTransform>("<Colorsampler coloID=\"12\" index=\"0\"/>");
    ASSERT_EQ(scene.refactored, 0) << reports();
    auto coloration = scene.add<NRipColorationExTransform>("<Coloration coloID=\"12\" index=\"0\"/>");
    ASSERT_EQ(scene.refactored, 0) << reports();
    QorVImage sampled, colored;
    ASSERT_EQ(sampler->Link(design, sampled), 0) << reports();
    ASSERT_EQ(coloration->Link(design, colored), 0) << reports();
    const std::vector<unsigned char> expected = pixelsOf(colored);
    QorVImage unread;
    ASSERT_EQ(sampler->Link(design, unread), 0);
    sampler.reset();
    NRColorations* source = colorationSource("12");
    ASSERT_NE(source, nullptr);
    source->Close();
    EXPECT_EQ(pixelsOf(sampled), expected);
    EXPECT_EQ(pixelsOf(unread), expected);
}

// ---- layout special ---------------------------------------------------------------------------

TEST(ProbeLayoutspecialChannelMap, ExtraMaskForEveryBandCount)
{
    // Word 48 = 0xFFFFFFFF >> ((colour mask - bands) mod 32), the remainder non-negative.
    struct Case
    {
        int bands;
        VipsInterpretation type;
        int16_t mode;
        uint64_t colour;
        uint64_t extra;
    };
    const Case cases[] = {
        {1, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0x1},
        {2, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0x3},
        {16, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0xFFFF},
        {2, VIPS_INTERPRETATION_B_W, 1, 1, 0x1},
        {5, VIPS_INTERPRETATION_RGB, 3, 7, 0x3FFFFFFF},
        {5, VIPS_INTERPRETATION_CMYK, 4, 15, 0x3FFFFF},
        {16, VIPS_INTERPRETATION_CMYK, 4, 15, 0x1},
        {3, VIPS_INTERPRETATION_RGB16, 0, 0, 0x7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, type " << int(c.type));
        qorTypes::TChannelMap map;
        std::memset(&map, 0xCD, sizeof map);
        NRipLayoutspecialTransform::ChannelMapOf(filled<uint8_t>(c.bands, c.type, 9, 2, 2), map);
        EXPECT_EQ(map.mode, c.mode);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kColor], c.colour);
        uint64_t word48 = 0;
        std::memcpy(&word48, reinterpret_cast<const char*>(&map) + 48, sizeof word48);
        EXPECT_EQ(word48, c.extra);
    }

    // A stored map of one byte: that byte, zeros after it, then the mode.
    QorVImage image = filled<uint8_t>(3, VIPS_INTERPRETATION_RGB, 9, 2, 2);
    const uint8_t one = 0x77;
    vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &one, 1);
    qorTypes::TChannelMap map;
    std::memset(&map, 0xCD, sizeof map);
    NRipLayoutspecialTransform::ChannelMapOf(image, map);
    std::vector<uint8_t> expected(128, 0);
    const int16_t mode = 3;
    std::memcpy(expected.data(), &mode, sizeof mode);
    EXPECT_EQ(std::memcmp(&map, expected.data(), 128), 0);
}

TEST_F(ProbeLayoutKinds, SpecialValidationRefusesHostileNumbers)
{
    struct Case { const char* attributes; int result; };
    const Case cases[] = {
        {"factor=\"0\"", 0},
        {"factor=\"-50\"", -1},
        {"factor=\"1e9\"", -1},
        {"factor=\"NaN\"", -1},
        {"factor=\"inf\"", -1},
        {"resolution=\"-1\"", -1},
        {"resolution=\"1e9\"", -1},
        {"resolution=\"NaN\"", -1},
        {"index=\"-1\"", -1},
        {"index=\"2147483648\"", -1},
        {"coloID=\"-1\"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::string element = "<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\" ";
        element += c.attributes;
        element += "/>";
        // A later attribute of the same name is not allowed in XML: build each key once.
        if (std::strncmp(c.attributes, "index", 5) == 0)
            element = std::string("<Layoutspecial coloID=\"20\" lytID=\"21\" ") + c.attributes +
                "/>";
        if (std::strncmp(c.attributes, "coloID", 6) == 0)
            element = std::string("<Layoutspecial lytID=\"21\" index=\"0\" ") + c.attributes +
                "/>";
        std::unique_ptr<NXML> xml(makeXML(element));
        NRipLayoutspecialTransform t;
        EXPECT_EQ(t.SetData(xml.get()), c.result);
        reports();
    }
}

TEST_F(ProbeLayoutKinds, SpecialEmptyOptionalIdsCountAsAbsentAndFactorZeroStaysZero)
{
    auto t = special("coloID=\"2\" idatID=\"\" lytID=\"5\" sysID=\"\" index=\"0\" factor=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    NString value;
    EXPECT_FALSE(t->AttributeForKey("idatURL", value, 1));
    EXPECT_FALSE(t->AttributeForKey("sysURL", value, 1));
    TRipLayoutspecialParams p;
    ASSERT_EQ(t->_params(&p), 0);
    EXPECT_EQ(p.factor, 0.0);
    EXPECT_EQ(p.resolution, 72.0);
    // A mask sheet of no size: the link composes or fails cleanly, never reads past it.
    const QorVImage in = sourceImage("6");
    QorVImage out;
    if (t->Link(in, out) == 0) {
        EXPECT_EQ(out.Xsize(), in.Xsize());
        EXPECT_EQ(out.Ysize(), in.Ysize());
        EXPECT_EQ(out.Bands(), in.Bands());
        EXPECT_EQ(pixelsOf(out).size(), size_t(in.Xsize()) * in.Ysize() * in.Bands());
    }
    else {
        EXPECT_FALSE(out.isValid());
    }
    reports();
}

TEST_F(ProbeLayoutKinds, SpecialComposesDesignsOfEveryShapeAtEightBits)
{
    ASSERT_TRUE(layoutSheetsDrawn());
    for (const Design& d : designs()) {
        SCOPED_TRACE(d.name);
        scene.design(std::to_string(d.id));
        auto t = special("coloID=\"2\" lytID=\"5\" index=\"0\"");
        if (scene.refactored != 0) {
            ADD_FAILURE() << "refactor " << scene.refactored << ": " << reports();
            continue;
        }
        const QorVImage in = sourceImage(std::to_string(d.id).c_str());
        QorVImage out;
        const int linked = t->Link(in, out);
        const std::string said = reports();
        RecordProperty(d.name, linked);
        RecordProperty(std::string(d.name) + " report", said);
        if (linked == 0) {
            EXPECT_EQ(out.Xsize(), in.Xsize());
            EXPECT_EQ(out.Ysize(), in.Ysize());
            EXPECT_EQ(out.Bands(), in.Bands());
            EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_UCHAR));
            EXPECT_EQ(pixelsOf(out).size(), size_t(in.Xsize()) * in.Ysize() * in.Bands());
        }
        else {
            // A shape the composition refuses is the image library's failure, code 120.
            EXPECT_FALSE(out.isValid());
            EXPECT_EQ(said.rfind("VIPS error: ", 0), 0u) << said;
            // The library's text says what was refused.
            EXPECT_GT(said.size(), std::strlen("VIPS error: ")) << "a refusal without text";
        }
        reports();
    }
}

TEST_F(ProbeLayoutKinds, SpecialOnTurnedObjectsKeepsTheDesignsSize)
{
    const QorVImage in = sourceImage("6");
    for (double degrees : {30.0, 90.0, 211.0}) {
        SCOPED_TRACE(degrees);
        scene.object.SetGlobalMatrix(turned(degrees));
        auto t = special("coloID=\"2\" lytID=\"5\" index=\"0\"");
        ASSERT_EQ(scene.refactored, 0) << reports();
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0) << reports();
        EXPECT_EQ(out.Xsize(), in.Xsize());
        EXPECT_EQ(out.Ysize(), in.Ysize());
        EXPECT_EQ(out.Bands(), in.Bands());
        EXPECT_EQ(pixelsOf(out).size(), size_t(in.Xsize()) * in.Ysize() * in.Bands());
    }
}

TEST_F(ProbeLayoutKinds, SpecialImagesOutliveTransformCopiesAndClosedSources)
{
    const QorVImage in = sourceImage("6");
    auto t = special("coloID=\"2\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    QorVImage reference;
    ASSERT_EQ(t->Link(in, reference), 0) << reports();
    const std::vector<unsigned char> expected = pixelsOf(reference);
    const std::vector<unsigned char> sheet = pixelsOf(t->MaskSheet());

    QorVImage unread;
    ASSERT_EQ(t->Link(in, unread), 0);
    NRipLayoutspecialTransform copy;
    copy.Clone(*t);
    t.reset();
    NRColorations* source = colorationSource("2");
    ASSERT_NE(source, nullptr);
    source->Close();
    EXPECT_EQ(pixelsOf(unread), expected);
    EXPECT_EQ(pixelsOf(copy.MaskSheet()), sheet);
    // The copy has nothing prepared: it cannot compose until refactored itself.
    EXPECT_EQ(copy.ColorSpecial(), nullptr);
}

TEST_F(ProbeLayoutKinds, SpecialWithLayoutsThatAreNoLayoutFailsCleanly)
{
    const QorVImage in = sourceImage("6");
    for (const char* lytID : {"30", "31", "32", "33"}) {
        SCOPED_TRACE(lytID);
        auto t = special(std::string("coloID=\"2\" lytID=\"") + lytID + "\" index=\"0\"");
        if (scene.refactored != 0) {
            EXPECT_NE(reports(), "");
            continue;
        }
        QorVImage out;
        if (t->Link(in, out) == 0) {
            EXPECT_EQ(out.Xsize(), in.Xsize());
            EXPECT_EQ(out.Ysize(), in.Ysize());
            EXPECT_EQ(pixelsOf(out).size(), size_t(in.Xsize()) * in.Ysize() * in.Bands());
        }
        else {
            EXPECT_FALSE(out.isValid());
        }
        reports();
    }
}

TEST_F(ProbeLayoutKinds, SpecialLinksWithoutAPreparedCompositionGiveNothing)
{
    const QorVImage in = sourceImage("6");
    // Never refactored: no working copy, so the parameters fail and the bare -1 leaves Link
    // for the manager; nothing is reported.
    {
        std::unique_ptr<NXML> xml(makeXML("<Layoutspecial coloID=\"2\" lytID=\"5\" index=\"0\"/>"));
        NRipLayoutspecialTransform t;
        ASSERT_EQ(t.SetData(xml.get()), 0);
        t.SetParent(&scene.manager);
        QorVImage out;
        EXPECT_THROW(t.Link(in, out), int);
        EXPECT_FALSE(out.isValid());
        EXPECT_EQ(reports(), "");
    }
    // A coloration file that does not load: the refactor fails before any composition exists,
    // yet the paths are in the working copy; a link then must not compose with nothing.
    auto t = special("coloID=\"3\" lytID=\"5\" index=\"0\"");
    EXPECT_NE(scene.refactored, 0);
    EXPECT_EQ(t->ColorSpecial(), nullptr);
    reports();
    QorVImage out;
    int linked = -2;
    try {
        linked = t->Link(in, out);
    }
    catch (int code) {
        linked = code;
    }
    EXPECT_EQ(linked, 1);
    EXPECT_FALSE(out.isValid());
    if (out.isValid())
        pixelsOf(out);
    reports();
}

TEST_F(ProbeLayoutKinds, LayoutBodyWordsOtherThanTrueKeepTheBodyLoose)
{
    auto plain = layout("coloID=\"2\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << reports();
    for (const char* attributes : {"bodyCompact=\"N\"", "bodyCompact=\"maybe\"",
                                   "bodyCompact=\"\"", "bodyHideBack=\"Y\"", "header=\"\"",
                                   "bodyDir=\"\""}) {
        SCOPED_TRACE(attributes);
        // The coloration has no background item, so hiding it changes nothing either.
        auto t = layout(std::string("coloID=\"2\" lytID=\"5\" index=\"0\" ") + attributes);
        ASSERT_EQ(scene.refactored, 0) << reports();
        EXPECT_EQ(t->OutputWidth(), plain->OutputWidth());
        EXPECT_EQ(t->OutputHeight(), plain->OutputHeight());
    }
}

TEST_F(ProbeLayoutKinds, SamplerCarriesTheColorationsValidationRows)
{
    // Constructed through the coloration kind, the sampler has its rows, however made.
    std::vector<NRipValidator*> ofColoration, ofSampler, ofCreated;
    NRipColorationExTransform coloration;
    NRipColorsamplerExTransform sampler;
    std::unique_ptr<NBaseObject> created(NRipColorsamplerExTransform::CreateObject());
    coloration.GetValidations(ofColoration);
    sampler.GetValidations(ofSampler);
    static_cast<NRipTransform*>(created.get())->GetValidations(ofCreated);
    EXPECT_FALSE(ofColoration.empty());
    EXPECT_EQ(ofSampler.size(), ofColoration.size());
    EXPECT_EQ(ofCreated.size(), ofColoration.size());

}

TEST_F(ProbeLayoutKinds, IndicesPastTheIntegerRangeChooseNoColoration)
{
    // The index rows allow 0 to 999. An index of 2^31 (or below -2^31) is refused at load, or
    // else it must choose no coloration; it must never quietly become coloration 0.
    struct Case { const char* element; bool layout; };
    const Case cases[] = {
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"2147483648\"/>", true},
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"-2147483649\"/>", true},
        {"<Coloration coloID=\"12\" index=\"2147483648\"/>", false},
        {"<Colorsampler coloID=\"12\" index=\"4294967296\"/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML(c.element));
        std::unique_ptr<NRipTransform> t;
        if (c.layout)
            t = std::make_unique<NRipColorlayoutExTransform>();
        else if (std::strstr(c.element, "Colorsampler"))
            t = std::make_unique<NRipColorsamplerExTransform>();
        else
            t = std::make_unique<NRipColorationExTransform>();
        const int loaded = t->SetData(xml.get());
        reports();
        if (loaded != 0)
            continue;
        t->SetParent(&scene.manager);
        const int refactored = t->Refactor(0, nullptr);
        reports();
        EXPECT_NE(refactored, 0) << "loaded and refactored as a real coloration";
        QorVImage out;
        EXPECT_EQ(t->Link(varied(1, VIPS_INTERPRETATION_B_W), out), 1);
        reports();
    }
}
