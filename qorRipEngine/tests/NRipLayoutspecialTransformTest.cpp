// NRipLayoutspecialTransformTest.cpp (qorRipEngine tests)
// The layout-special transform: the channel map it builds, the path attributes and refusals of
// its refactor, its parameters, and the composition of a design with the mask sheet.

#include "NRipLayoutspecialTransform.h"

#include "LayoutKindsTestSupport.h"

#include "QorVTransform.h"
#include "qorTypes.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Opens the parameter step to the tests.
class ExposedLayoutspecial : public NRipLayoutspecialTransform
{
public:
    using NRipLayoutspecialTransform::_params;
};

// Every sample is 100. The vector must hold width * height * bands values to match the sizes
// passed on.
QorVImage plainImage(int bands, VipsInterpretation type, int width = 4, int height = 2)
{
    return typedImage(std::vector<uint8_t>(size_t(width * height * bands), 100), width, height,
                      bands, type);
}

} // namespace

// Without a stored map the result comes from the interpretation and the band count alone.
TEST(NRipLayoutspecialChannelMap, BuiltFromTheInterpretationAndBandCount)
{
    struct Case
    {
        int bands;
        VipsInterpretation type;
        int16_t mode;
        uint64_t colour;
        uint64_t extra;         // the word at offset 48
    };
    // The colour mask has one low bit for each colour channel: 7 for RGB and LAB, 15 for CMYK, 1
    // for grey. Where it is 0, the other word has one bit for each band: 0x1F for five, 0x7 for
    // three. Note that sRGB, unlike RGB, has no mode here.
    const Case cases[] = {
        {4, VIPS_INTERPRETATION_RGB, 3, 7, 0x1FFFFFFF},
        {3, VIPS_INTERPRETATION_RGB, 3, 7, 0x0FFFFFFF},
        {5, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0x1F},
        {4, VIPS_INTERPRETATION_CMYK, 4, 15, 0x1FFFFF},
        {1, VIPS_INTERPRETATION_B_W, 1, 1, 0xFFFFFFFF},
        {3, VIPS_INTERPRETATION_LAB, 9, 7, 0x0FFFFFFF},
        // A space of no mode: mask 0, and the mode stays 0.
        {3, VIPS_INTERPRETATION_XYZ, 0, 0, 0x7},
        {3, VIPS_INTERPRETATION_sRGB, 0, 0, 0x7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, type " << int(c.type));
        qorTypes::TChannelMap map;
        // The map is filled with a pattern first, so a byte the function fails to write shows up
        // as 0xAB in the checks.
        std::memset(&map, 0xAB, sizeof map);
        NRipLayoutspecialTransform::ChannelMapOf(plainImage(c.bands, c.type), map);
        EXPECT_EQ(map.mode, c.mode);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kColor], c.colour);
        uint64_t word48 = 0;
        // Copied out by offset so that the position in memory is what is tested, whatever the
        // field there is called.
        std::memcpy(&word48, reinterpret_cast<const char*>(&map) + 48, sizeof word48);
        EXPECT_EQ(word48, c.extra);
        // Everything else is zero.
        qorTypes::TChannelMap rest = map;
        // The three fields already checked are blanked and the remainder is compared with zeros.
        // This passes only if the word at offset 48 is the alpha group, as its value would
        // otherwise still be there.
        rest.mode = 0;
        rest.groups[qorTypes::TChannelMap::kColor] = 0;
        rest.groups[qorTypes::TChannelMap::kAlpha] = 0;
        const std::vector<char> zero(sizeof rest, 0);
        EXPECT_EQ(std::memcmp(&rest, zero.data(), sizeof rest), 0);
    }
}

TEST(NRipLayoutspecialChannelMap, StoredMapIsCopiedThenTheModeSet)
{
    struct Case
    {
        size_t stored;
        VipsInterpretation type;
        int16_t mode;
    };
    // The first row overwrites the stored mode 5 with 3 for RGB. The second has more bytes than
    // the map holds. The third has too few, and its interpretation has no mode to set, so 5
    // survives.
    const Case cases[] = {
        {128, VIPS_INTERPRETATION_RGB, 3},
        {200, VIPS_INTERPRETATION_CMYK, 4},        // only the first 128 bytes
        {20, VIPS_INTERPRETATION_XYZ, 5},          // the stored mode stays; the rest is zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> bytes(c.stored);
        // The filler runs from 1 to at most 200 and is not 0, so a stored byte that was skipped
        // differs from a cleared one.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i + 1);
        // The first two bytes form the mode, low byte first, so 5 and 0 read as 5.
        bytes[0] = 5;
        bytes[1] = 0;
        QorVImage image = plainImage(4, c.type);
        vips_image_set_blob_copy(image.image(), "photoshop-channel-map", bytes.data(),
                                 bytes.size());
        qorTypes::TChannelMap map;
        NRipLayoutspecialTransform::ChannelMapOf(image, map);
        // The expected map is built in the same order: zeros, then up to 128 stored bytes, then
        // the mode over the first two.
        std::vector<uint8_t> expected(128, 0);
        std::memcpy(expected.data(), bytes.data(), std::min<size_t>(128, bytes.size()));
        std::memcpy(expected.data(), &c.mode, sizeof c.mode);
        EXPECT_EQ(std::memcmp(&map, expected.data(), 128), 0);
    }
}

// The fixture writes the files that the sources point to, while the job itself is started by each
// test. This lets a test choose its own sources, or a scene without a job.
class NRipLayoutspecialTransformTest : public OlderLayerTest
{
protected:
    // The base set-up runs first; the scene's files are then written, and only afterwards can a
    // start refer to them.
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        scene.writeFile("colorations.xcm", layerColorations());
        scene.writeFile("sheet.lyt", kLayoutText);
        scene.writeFile("system.txt", "\n");
        scene.writeFile("idata.txt", "\n");
        scene.saveImage("design.v", plainImage(3, VIPS_INTERPRETATION_RGB, 16, 8));
        // The same size as the 8-bit design but with 16-bit samples, used to show that composition
        // comes out at 8 bits either way.
        scene.saveImage("design16.v",
                        typedImage(std::vector<uint16_t>(16 * 8 * 3, 30000), 16, 8, 3,
                                   VIPS_INTERPRETATION_RGB));
    }

    // Maps source IDs to the files of the set-up. IDs 4 to 8 are left undeclared, and the
    // missing-source cases rely on that, so do not hand them out here. The object starts with
    // source 22 as its design.
    void start(bool withJob = true)
    {
        scene.start({{20, "colorations.xcm"}, {21, "sheet.lyt"}, {22, "design.v"},
                     {23, "system.txt"}, {24, "idata.txt"}, {25, ""}, {26, "design16.v"}},
                    withJob);
        scene.design("22");
    }

    // Adds the element to the scene's object. The result of the refactor is left in the scene's
    // "refactored", which the next call overwrites, so check it before adding another.
    std::unique_ptr<ExposedLayoutspecial> special(const std::string& attributes)
    {
        return scene.add<ExposedLayoutspecial>("<Layoutspecial " + attributes + "/>");
    }

    // Returns the newest report and drops all of them. In a streamed assertion message it runs
    // only if the assertion fails, so reports are not cleared there on success.
    std::string lastReport()
    {
        const std::string last = handler.reports.empty() ? "" : handler.reports.back();
        handler.reports.clear();
        return last;
    }

    // Reads from the working copy (id 1). The marker keeps an attribute that was never written
    // apart from one that is empty.
    std::string working(NRipTransform& t, const char* key)
    {
        NString value;
        return t.AttributeForKey(key, value, 1) ? value.Data(4) : "(absent)";
    }

    LayoutScene scene;
};

TEST_F(NRipLayoutspecialTransformTest, RefactorWritesThePathsOfItsSources)
{
    start();
    auto t = special("coloID=\"20\" idatID=\"24\" lytID=\"21\" sysID=\"23\" index=\"0\"");
    EXPECT_EQ(scene.refactored, 0) << lastReport();
    EXPECT_EQ(working(*t, "coloURL"), scene.path("colorations.xcm"));
    EXPECT_EQ(working(*t, "idatURL"), scene.path("idata.txt"));
    EXPECT_EQ(working(*t, "lytURL"), scene.path("sheet.lyt"));
    EXPECT_EQ(working(*t, "sysURL"), scene.path("system.txt"));
    // The file name comes from the object's own source, 22, and not from an ID on this element.
    EXPECT_EQ(working(*t, "Filename"), scene.path("design.v"));
    // A successful refactor also leaves the prepared objects behind, which the link needs later.
    EXPECT_NE(t->RipSettings(), nullptr);
    EXPECT_NE(t->Colorations(), nullptr);
    EXPECT_NE(t->Coloration(), nullptr);
    EXPECT_NE(t->ColorSpecial(), nullptr);

    // An empty "idatID" counts as absent; so does a missing "sysID".
    auto bare = special("coloID=\"20\" idatID=\"\" lytID=\"21\" index=\"0\"");
    EXPECT_EQ(scene.refactored, 0) << lastReport();
    EXPECT_EQ(working(*bare, "idatURL"), "(absent)");
    EXPECT_EQ(working(*bare, "sysURL"), "(absent)");
}

TEST_F(NRipLayoutspecialTransformTest, RefactorSaysWhichSourceIsMissing)
{
    start();
    struct Case
    {
        const char* attributes;
        const char* sourceID;
        const char* report;     // empty: a silent -1
    };
    const std::string prefix = "Layout special transformation error: ";
    // The rows follow the sources in turn: coloration, idata, layout, system, then the object's
    // own source. Every other source in a row is valid, so the report can name only the one at
    // fault.
    const Case cases[] = {
        {"lytID=\"21\" index=\"0\"", "22", "Invalid coloration sourceID"},
        {"coloID=\"4\" lytID=\"21\" index=\"0\"", "22", "Can't find the coloration sourceID 4"},
        {"coloID=\"20\" idatID=\"5\" lytID=\"21\" index=\"0\"", "22",
         "Can't find the idata sourceID 5"},
        {"coloID=\"20\" index=\"0\"", "22", "Invalid layout sourceID"},
        {"coloID=\"20\" lytID=\"6\" index=\"0\"", "22", "Can't find the layout sourceID 6"},
        {"coloID=\"20\" lytID=\"21\" sysID=\"7\" index=\"0\"", "22",
         "Can't find the system prarams sourceID 7"},
        {"coloID=\"20\" lytID=\"21\" index=\"0\"", "8", "Can't find the source object 8"},
        // The object's source is a coloration source, not an image: bare -1.
        {"coloID=\"20\" lytID=\"21\" index=\"0\"", "20", ""},
        // The coloration file does not load: the layer's result, nothing reported.
        {"coloID=\"21\" lytID=\"21\" index=\"0\"", "22", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " over " + c.sourceID);
        // The object's source is set before the element is added, because adding it runs the
        // refactor that looks the source up.
        scene.design(c.sourceID);
        auto t = special(c.attributes);
        EXPECT_NE(scene.refactored, 0);
        // An empty expectation also requires that nothing was reported, since the helper returns
        // an empty string for an empty list.
        EXPECT_EQ(lastReport(), *c.report ? prefix + c.report : std::string());
    }
}

TEST_F(NRipLayoutspecialTransformTest, ParametersTakeTheResolutionOfAttributeJobOrNone)
{
    struct Case
    {
        const char* attributes;
        bool withJob;
        double resolution;
        double factor;
        int header;
        int horizontal;
        int compact;
        int hideBack;
    };
    // The attribute wins over the job's 144, and without a job the resolution is 0. The factor is
    // a percentage, so 50 becomes 0.5. Only "OFF" among these values turns the header off, and
    // only "v" makes the body vertical: "maybe" and "vertical" both leave 1. "Y" and "yes" switch
    // an option on.
    const Case cases[] = {
        {"resolution=\"200\" factor=\"50\"", true, 200, 0.5, 1, 1, 0, 0},
        {"header=\"OFF\" bodyDir=\"v\"", true, 144, 1.0, 0, 0, 0, 0},
        {"header=\"maybe\" bodyDir=\"vertical\" bodyCompact=\"Y\" bodyHideBack=\"yes\"", true,
         144, 1.0, 1, 1, 1, 1},
        {"bodyCompact=\"N\"", false, 0.0, 1.0, 1, 1, 0, 0},
        {"resolution=\"150\"", false, 150, 1.0, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        LayoutScene local;
        // Source 21 is not declared in this scene, yet the parameters are still read: they need
        // the working copy, not a completed refactor.
        local.start({{20, ""}}, c.withJob);
        // Set before the element is added; a scene started without a job has none to set.
        if (local.job)
            local.job->resolution = 144;
        auto t = local.add<ExposedLayoutspecial>(std::string("<Layoutspecial coloID=\"20\" "
                                                             "lytID=\"21\" index=\"3\" ") +
                                                 c.attributes + "/>");
        // Drops what loading and refactoring reported, as only the parameters matter here.
        handler.reports.clear();
        TRipLayoutspecialParams p;
        ASSERT_EQ(t->_params(&p), 0);
        EXPECT_EQ(p.resolution, c.resolution);
        EXPECT_EQ(p.factor, c.factor);
        EXPECT_EQ(p.header, c.header);
        EXPECT_EQ(p.bodyHorizontal, c.horizontal);
        EXPECT_EQ(p.bodyCompact, c.compact);
        EXPECT_EQ(p.bodyHideBackground, c.hideBack);
        EXPECT_EQ(p.index, 3);
    }
    // Without a working copy there are no parameters, and the link throws.
    ExposedLayoutspecial fresh;
    TRipLayoutspecialParams p;
    // This transform was never given an element. Its link throws an int where other failures
    // return 1, so callers have to expect both.
    EXPECT_EQ(fresh._params(&p), -1);
    QorVImage out;
    EXPECT_THROW(fresh.Link(plainImage(3, VIPS_INTERPRETATION_RGB), out), int);
}

TEST_F(NRipLayoutspecialTransformTest, ValidationRowsAndOrdering)
{
    start();
    struct Case
    {
        const char* element;
        int result;
    };
    // Validation is stricter than reading the parameters: header="maybe" is refused here, although
    // the parameter step takes it as on. "up" as a direction, a coloID of 1000, a missing coloID
    // and a negative resolution are refused too.
    const Case cases[] = {
        {"<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\" bodyDir=\"vertical\"/>", 0},
        {"<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\" bodyDir=\"up\"/>", -1},
        {"<Layoutspecial coloID=\"1000\" lytID=\"21\" index=\"0\"/>", -1},
        {"<Layoutspecial lytID=\"21\" index=\"0\"/>", -1},
        {"<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\" resolution=\"-1\"/>", -1},
        {"<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\" header=\"maybe\"/>", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML(c.element));
        NRipLayoutspecialTransform t;
        EXPECT_EQ(t.SetData(xml.get()), c.result);
        handler.reports.clear();
    }

    // Both files are created so that the second transform of the list has real paths to refer to.
    scene.writeFile("settings", "s");
    scene.writeFile("variables", "v");
    std::unique_ptr<NXML> xml(makeXML(
        "<Transformations><Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\"/><VantelCMM "
        "VantelCMMSettings=\"" + scene.path("settings") + "\" VantelCMMVariables=\"" +
        scene.path("variables") + "\"/></Transformations>"));
    NRipTransformManager lists;
    lists.SetParent(&scene.object);
    ASSERT_EQ(lists.SetData(xml.get()), 0);
    // The list is written with the layout transform first, so finding it second proves that the
    // sort moved it.
    ASSERT_EQ(lists.Sort(), 0);
    std::vector<std::string> names;
    for (NRipTransform* t : *lists.GetTransformationsPtr())
        names.push_back(t->GetRuntimeClass()->name);
    EXPECT_EQ(names, (std::vector<std::string>{"NRipVantelCMMTransform",
                                                "NRipLayoutspecialTransform"}));
}

TEST_F(NRipLayoutspecialTransformTest, OutsideAnObjectTheLinkGivesNothing)
{
    // The job runs with all its sources, which leaves the missing object as the only reason to
    // fail.
    start();
    // A manager under an element of the job that is no object.
    NRipBaseObject holder("Holder", scene.job.get());
    NRipTransformManager lists;
    lists.SetParent(&holder);
    std::unique_ptr<NXML> xml(makeXML("<Layoutspecial coloID=\"20\" lytID=\"21\" index=\"0\"/>"));
    NRipLayoutspecialTransform t;
    ASSERT_EQ(t.SetData(xml.get()), 0);
    t.SetParent(&lists);
    // The refactor fails at the object, after the source paths were written, which is why
    // "coloURL" is there in spite of the -1.
    EXPECT_EQ(t.Refactor(0, nullptr), -1);
    EXPECT_EQ(working(t, "coloURL"), scene.path("colorations.xcm"));
    QorVImage out;
    // With a working copy but nothing prepared the link returns 1 and leaves the output invalid;
    // it does not throw, and nothing is reported.
    EXPECT_EQ(t.Link(plainImage(3, VIPS_INTERPRETATION_RGB), out), 1);
    EXPECT_FALSE(out.isValid());
    EXPECT_EQ(lastReport(), "");
}

// ---- Composition with the mask sheet --------------------------------------------------------

class NRipLayoutspecialComposeTest : public NRipLayoutspecialTransformTest
{
protected:
    void SetUp() override
    {
        NRipLayoutspecialTransformTest::SetUp();
        // A fatal failure during set-up keeps the test body from running, so composition is not
        // tried without the layout calls.
        ASSERT_TRUE(layoutSheetsDrawn()) << "the older layer's layout calls are not registered";
        start();
    }
};

TEST_F(NRipLayoutspecialComposeTest, DesignIsComposedAtEightBitsWithTheMaskSheet)
{
    // One 8-bit and one 16-bit design: size and bands follow the input, the sample format is 8-bit
    // for both.
    for (const char* sourceID : {"22", "26"}) {
        SCOPED_TRACE(sourceID);
        scene.design(sourceID);
        auto t = special("coloID=\"20\" lytID=\"21\" index=\"0\"");
        ASSERT_EQ(scene.refactored, 0) << lastReport();
        QorVImage in;
        ASSERT_TRUE(scene.manager.GetSourceImagebyID(NString(sourceID, 4), in));
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0) << lastReport();
        EXPECT_EQ(out.Xsize(), in.Xsize());
        EXPECT_EQ(out.Ysize(), in.Ysize());
        EXPECT_EQ(out.Bands(), in.Bands());
        EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_UCHAR));
        // libvips computes pixels on demand, so a link that returned 0 may not have run the
        // composition yet. Reading the pixels makes it run.
        EXPECT_FALSE(pixelsOf(out).empty());
        EXPECT_TRUE(t->MaskSheet().isValid());

        // A copy carries the last mask sheet but nothing prepared.
        NRipLayoutspecialTransform copy;
        copy = *t;
        EXPECT_TRUE(copy.MaskSheet().isValid());
        // The same image pointer on both sides means the sheet is shared and not redrawn for the
        // copy.
        EXPECT_EQ(copy.MaskSheet().image(), t->MaskSheet().image());
        // The copy has to be refactored before it can link; the prepared objects stay with the
        // original.
        EXPECT_EQ(copy.ColorSpecial(), nullptr);
        EXPECT_EQ(copy.Colorations(), nullptr);
        EXPECT_EQ(copy.RipSettings(), nullptr);
    }
}

TEST_F(NRipLayoutspecialComposeTest, AnImageOutlivesItsTransformAndARefactorAgain)
{
    auto t = special("coloID=\"20\" lytID=\"21\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << lastReport();
    QorVImage in;
    ASSERT_TRUE(scene.manager.GetSourceImagebyID(NString("22", 4), in));
    QorVImage reference;
    ASSERT_EQ(t->Link(in, reference), 0) << lastReport();
    // These pixels are read while the transform is untouched, so they serve as the reference for
    // the two images read later.
    const std::vector<unsigned char> expected = pixelsOf(reference);

    QorVImage beforeRefactor;
    ASSERT_EQ(t->Link(in, beforeRefactor), 0);
    // Bit 0 is set, and the refactor after it prepares everything anew. The image linked before
    // must not depend on what was dropped here.
    t->Unrefactor(1);
    ASSERT_EQ(t->Refactor(0, nullptr), 0);
    QorVImage beforeDelete;
    ASSERT_EQ(t->Link(in, beforeDelete), 0);
    // The transform goes before either image has been read. Their pixels are computed in the next
    // two lines, so whatever the composition uses must be kept alive by the images themselves.
    t.reset();
    EXPECT_EQ(pixelsOf(beforeRefactor), expected);
    EXPECT_EQ(pixelsOf(beforeDelete), expected);
}
