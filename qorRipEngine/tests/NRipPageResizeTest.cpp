// NRipPageResizeTest.cpp (qorRipEngine tests)
// A page's resize under a job of its own: the page's new size, the objects' resize rules and
// the inside size of their images.

#include "NRipPage.h"

#include "NRImage.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipSourceSize.h"
#include "PageTestSupport.h"

#include "NUnitConvert.h"
#include "QorVImage.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// An image source holding a ready image.
class HeldImage : public NRImage
{
public:
    explicit HeldImage(const QorVImage& image) : image(image) {}
    QorVImage* GetImage(NRipBasePtrArray*) override { return &image; }
    uint32_t Checksum() override { return 0xBEEF; }
    QorVImage image;
};

// Cache items that share a checksum share one object: each test source has its own.
class HeldOther : public NRObject
{
public:
    uint32_t Checksum() override { return 0xC0FFEE; }
};

// A source image of `width` by `height` pixels at `dpi`.
QorVImage sourceImage(int width, int height, double dpi)
{
    QorVImage black = QorVImage::black(width, height, 1);
    return black.copy_set(VIPS_INTERPRETATION_B_W, dpi / 25.4, dpi / 25.4, 0, 0);
}

class NRipPageResizeTest : public JobModelTest
{
protected:
    // A job whose output resolutions are 100 ppi across and 200 ppi down.
    void SetUp() override
    {
        JobModelTest::SetUp();
        std::unique_ptr<NXML> data(makeXML(
            "<Job><Output><ResolutionX>100</ResolutionX><ResolutionY>200</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits></Output></Job>"));
        NPath folder;
        job = std::make_unique<NRipJob>(data.get(), folder, nullptr, nullptr, nullptr);
        ASSERT_EQ(job->OutputAddr()->Refactor(0, nullptr), 0);
    }

    // Puts `source` into the job's cache under `id`.
    void AddSource(const char* id, NRObject* source)
    {
        NString key(id, 4);
        job->CacheAddr()->PushBack(source, key, nullptr, false);
    }

    // A page of the job with its working copy and its objects' working copies, as after the
    // engine prepared the job.
    NRipPage& Page(const std::string& text)
    {
        page = loadedPage(text, job.get());
        EXPECT_EQ(page->NRipBaseObject::Refactor(0, nullptr), 0);
        for (NRipObject* object : Objects())
            EXPECT_EQ(object->NRipBaseObject::Refactor(0, nullptr), 0);
        return *page;
    }

    std::vector<NRipObject*> Objects()
    {
        std::vector<NRipObject*> objects;
        EXPECT_EQ(page->ObjectsAddr(&objects, 0), 0);
        return objects;
    }

    // Attribute `key` of `element` as loaded; "<none>" when absent.
    static std::string Loaded(NRipBaseObject& element, const char* key)
    {
        NString value;
        return element.AttributeForKey(key, value, 0) ? value.Data() : std::string("<none>");
    }

    // A length written by the resize: a number followed by "pt".
    static double Points(NRipBaseObject& element, const char* key)
    {
        const std::string text = Loaded(element, key);
        EXPECT_EQ(text.substr(text.size() < 2 ? 0 : text.size() - 2), "pt") << key << " " << text;
        return NUnitConvert::unit2eps(text, kUnitPoint);
    }

    bool Refactored() { return page->_getById(1) != nullptr; }

    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipPage> page;
};

// A 400 by 400 point page.
std::string square(const std::string& objects, const std::string& pageAttributes = "")
{
    return "<Page Id=\"1\" width=\"400pt\" height=\"400pt\" " + pageAttributes +
           "><Objects>" + objects + "</Objects></Page>";
}

} // namespace

TEST_F(NRipPageResizeTest, PageMethodNoneLeavesEverything)
{
    NRipPage& p = Page("<Page width=\"400pt\" height=\"400pt\" autoResizeMethod=\"NONE\">"
                       "<RapportInfo direction=\"H\" width=\"1pt\"/><Objects>"
                       "<Object Id=\"1\" top=\"10\" left=\"10\" width=\"100\" height=\"100\" "
                       "autoResizeMask=\"width\"/></Objects></Page>");
    p.Resize(NString("200pt"), NString("200pt"), 0);
    EXPECT_EQ(Loaded(p, "width"), "400pt");
    EXPECT_EQ(Loaded(*p.RapportInfoAddr(), "width"), "1pt");
    EXPECT_EQ(Loaded(*Objects()[0], "width"), "100");
    EXPECT_TRUE(Refactored());
}

TEST_F(NRipPageResizeTest, RapportInfoWithFlagsZeroTakesOnlyTheSize)
{
    struct Case { unsigned long flags; const char* pageWidth; const char* objectWidth; };
    const Case cases[] = {{0, "400pt", "100"}, {1, "200pt", "50pt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        NRipPage& p = Page("<Page width=\"400pt\" height=\"400pt\"><RapportInfo direction=\"H\"/>"
                           "<Objects><Object Id=\"1\" top=\"0\" left=\"0\" width=\"100\" "
                           "height=\"100\" autoResizeMask=\"width\"/></Objects></Page>");
        p.Resize(NString("200pt"), NString("300pt"), c.flags);
        EXPECT_EQ(Loaded(*p.RapportInfoAddr(), "width"), "200pt");
        EXPECT_EQ(Loaded(*p.RapportInfoAddr(), "height"), "300pt");
        EXPECT_EQ(Loaded(p, "width"), c.pageWidth);
        EXPECT_EQ(Loaded(*Objects()[0], "width"), c.objectWidth);
        EXPECT_FALSE(Refactored());
    }
}

TEST_F(NRipPageResizeTest, NewPageSizeInEachUnit)
{
    // The objects take the whole change: their width and height are the page's.
    // The page keeps the given texts, except percentages: the old size they are of is gone
    // after the resize, so the page holds the length they resolve to.
    struct Case { const char* width; const char* height; double newW; double newH;
                  const char* loadedW; const char* loadedH; };
    const Case cases[] = {
        {"50%", "25%", 283.46456692913387, 100,       // of 200 mm and 400 pt
         "283.4645669291339pt", "100pt"},
        {"100mm", "2in", 283.46456692913387, 144, "100mm", "2in"},
        {"500px", "1000px", 360, 360, "500px", "1000px"},  // 100 and 200 ppi
        {"300", "300 points", 300, 300, "300", "300 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        NRipPage& p = Page("<Page width=\"200mm\" height=\"400pt\"><Objects>"
                           "<Object Id=\"1\" top=\"0\" left=\"0\" width=\"200mm\" height=\"400\" "
                           "autoResizeMask=\"width|height\"/></Objects></Page>");
        p.Resize(NString(c.width), NString(c.height), 0);
        EXPECT_EQ(Loaded(p, "width"), c.loadedW);
        EXPECT_EQ(Loaded(p, "height"), c.loadedH);
        NRipObject& object = *Objects()[0];
        EXPECT_NEAR(Points(object, "width"), c.newW, 1e-6);
        EXPECT_NEAR(Points(object, "height"), c.newH, 1e-6);
        EXPECT_EQ(Points(object, "top"), 0);
        EXPECT_EQ(Points(object, "left"), 0);
        EXPECT_FALSE(Refactored());
    }
}

TEST_F(NRipPageResizeTest, ObjectRulesAndShares)
{
    // The page shrinks by 100 pt each way (400 to 300). Boxes are top, left, width, height.
    struct Case
    {
        const char* attributes;
        double top, left, width, height;
    };
    const Case cases[] = {
        // Proportional to the object's place on the page.
        {"autoResizeMask=\"top|bottom\"", 100 - 25 - 50, 100, 100, 100},
        {"autoResizeMask=\"Top\"", 75, 100, 100, 100},
        {"autoResizeMask=\" bottom \"", 50, 100, 100, 100},
        {"autoResizeMask=\"left|width|height\"", 100, 75, 75, 75},
        // Words that no rule reads.
        {"autoResizeMask=\"right\"", 100, 100, 100, 100},
        // A top share serves both the top and the bottom rule.
        {"autoResizeMask=\"top|bottom\" autoResizePropTop=\"1/2\"", 0, 100, 100, 100},
        {"autoResizeMask=\"width\" autoResizePropWidth=\"3/4\"", 100, 100, 25, 100},
        {"autoResizeMask=\"width\" autoResizePropWidth=\"2\"", 100, 100, -100, 100},
        {"autoResizeMask=\"width\" autoResizePropWidth=\"1/2/2\"", 100, 100, 75, 100},
        {"autoResizeMask=\"width\" autoResizePropWidth=\" 1 / 2 \"", 100, 100, 50, 100},
        {"autoResizeMask=\"height\" autoResizePropHeight=\"1\"", 100, 100, 100, 0},
        {"autoResizeMask=\"left\" autoResizePropLeft=\"0\"", 100, 75, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NRipPage& p = Page(square("<Object Id=\"1\" top=\"100\" left=\"100\" width=\"100\" "
                                  "height=\"100\" " + std::string(c.attributes) + "/>"));
        p.Resize(NString("300pt"), NString("300pt"), 0);
        NRipObject& object = *Objects()[0];
        EXPECT_NEAR(Points(object, "top"), c.top, 1e-9);
        EXPECT_NEAR(Points(object, "left"), c.left, 1e-9);
        EXPECT_NEAR(Points(object, "width"), c.width, 1e-9);
        EXPECT_NEAR(Points(object, "height"), c.height, 1e-9);
    }
}

TEST_F(NRipPageResizeTest, BoxValuesMissingAsLoadedComeFromTheWorkingCopy)
{
    NRipPage& p = Page(square("<Object Id=\"1\" top=\"0\" width=\"100\" height=\"100\" "
                              "autoResizeMask=\"left\"/>"));
    ASSERT_TRUE(Objects()[0]->SetAttributeForKey("left", "200", 1));
    p.Resize(NString("300pt"), NString("400pt"), 0);
    // 200 − 200 / 400 × 100
    EXPECT_NEAR(Points(*Objects()[0], "left"), 150, 1e-9);
}

TEST_F(NRipPageResizeTest, PositionMaskKeepsAbsentSizes)
{
    // The working copy gives every box a size of 80 where the object has none.
    struct Case { const char* attributes; const char* width; const char* height; };
    const Case cases[] = {
        {"autoPositionMask=\"left|top\"", "<none>", "<none>"},
        {"autoPositionMask=\"left\" width=\"100\"", "100pt", "80pt"},
        {"autoPositionMask=\"top\"", "80pt", "<none>"},
        {"height=\"50\"", "80pt", "50pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NRipPage& p = Page(square("<Object Id=\"1\" top=\"10\" left=\"10\" " +
                                  std::string(c.attributes) + "/>"));
        NRipObject& object = *Objects()[0];
        for (const char* key : {"width", "height"}) {
            NString present;
            if (!object.AttributeForKey(key, present, 1))
                ASSERT_TRUE(object.SetAttributeForKey(key, "80", 1));
        }
        p.Resize(NString("400pt"), NString("400pt"), 0);
        EXPECT_EQ(Loaded(object, "width"), c.width);
        EXPECT_EQ(Loaded(object, "height"), c.height);
        EXPECT_EQ(Loaded(object, "left"), "10pt");
        EXPECT_EQ(Loaded(object, "top"), "10pt");
    }
}

TEST_F(NRipPageResizeTest, InsideSizeFollowsTheBox)
{
    AddSource("5", new HeldImage(sourceImage(40, 30, 144)));
    // A length in points, or the text kept as it was.
    struct Inside { double points; const char* kept; };
    struct Case
    {
        const char* attributes;
        const char* children;
        Inside width;
        Inside height;
        bool fractional;
    };
    const Case cases[] = {
        // Source pixels at 144 ppi; the width halves with the box, the height keeps.
        {"SourceID=\"5\" insideWidth=\"100px\" insideHeight=\"72px\"", "", {25, nullptr},
         {36, nullptr}, true},
        // Repeats of the source's size.
        {"SourceID=\"5\" insideWidth=\"1r\" insideHeight=\"2r\"", "", {10, nullptr},
         {30, nullptr}, true},
        // The source size element rather than the object's inside box.
        {"SourceID=\"5\" insideWidth=\"9\"", "<SourceSize h=\"144px\" v=\"40\"/>",
         {36, nullptr}, {40, nullptr}, true},
        // A blank object counts pixels at the output resolution, repeats as nothing.
        {"insideWidth=\"200px\" insideHeight=\"1r\"", "", {72, nullptr}, {0, "1r"}, true},
        // An unknown source keeps the inside size.
        {"SourceID=\"9\" insideWidth=\"100px\"", "", {0, "100px"}, {0, "<none>"}, false},
        // The object's own method "none" keeps it too.
        {"SourceID=\"5\" insideWidth=\"100px\" autoResizeMethod=\"None\"", "",
         {0, "100px"}, {0, "<none>"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NRipPage& p = Page(square("<Object Id=\"1\" top=\"0\" left=\"0\" width=\"200\" "
                                  "height=\"100\" autoResizeMask=\"width\" " +
                                  std::string(c.attributes) + ">" + c.children + "</Object>"));
        p.Resize(NString("200pt"), NString("400pt"), 0);
        NRipObject& object = *Objects()[0];
        EXPECT_NEAR(Points(object, "width"), 100, 1e-9);
        const bool sized = *c.children != '\0';
        NRipBaseObject& holder = sized ? static_cast<NRipBaseObject&>(*object.SourceSizeAddr())
                                       : static_cast<NRipBaseObject&>(object);
        const std::pair<const char*, Inside> sides[] = {
            {sized ? "h" : "insideWidth", c.width}, {sized ? "v" : "insideHeight", c.height}};
        for (const auto& side : sides) {
            if (side.second.kept)
                EXPECT_EQ(Loaded(holder, side.first), side.second.kept) << side.first;
            else
                EXPECT_NEAR(Points(holder, side.first), side.second.points, 1e-9) << side.first;
        }
        EXPECT_EQ(Loaded(object, "insideFP"), c.fractional ? "true" : "<none>");
    }
}

TEST_F(NRipPageResizeTest, RefusedSizesAndSourcesAreReported)
{
    AddSource("5", new HeldOther());
    struct Case
    {
        const char* width;
        const char* height;
        const char* object;
        const char* report;
        const char* pageHeight;
    };
    const Case cases[] = {
        {"300pt", "2r", "", "Runtime exception: Repeats units are not allowed", "2r"},
        {"1r", "300pt", "", "Runtime exception: Repeats units are not allowed", "300pt"},
        // A source object without image.
        {"300pt", "300pt", "SourceID=\"5\"", "ID not valid: 5", "300pt"},
        // A share with a zero divisor would write infinite lengths.
        {"300pt", "300pt", "autoResizePropWidth=\"1/0\"",
         "Invalid argument: Invalid resize proportion: 1/0", "300pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        NRipPage& p = Page(square("<Object Id=\"1\" top=\"10\" left=\"10\" width=\"100\" "
                                  "height=\"100\" autoResizeMask=\"width\" " +
                                  std::string(c.object) + "/>"));
        p.Resize(NString(c.width), NString(c.height), 0);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports.front(), c.report);
        handler.reports.clear();
        EXPECT_EQ(Loaded(p, "height"), c.pageHeight);
        EXPECT_TRUE(Refactored());
    }
}

TEST_F(NRipPageResizeTest, UnsizedObjectEndsTheResizeSilently)
{
    NRipPage& p = Page(square("<Object Id=\"1\" top=\"0\" left=\"0\" width=\"100\" "
                              "height=\"100\" autoResizeMask=\"width\"/>"
                              "<Object Id=\"2\" top=\"0\" left=\"0\" height=\"100\"/>"
                              "<Object Id=\"3\" top=\"0\" left=\"0\" width=\"100\" "
                              "height=\"100\" autoResizeMask=\"width\"/>"));
    p.Resize(NString("200pt"), NString("400pt"), 0);
    const std::vector<NRipObject*> objects = Objects();
    EXPECT_NEAR(Points(*objects[0], "width"), 50, 1e-9);
    EXPECT_EQ(Loaded(*objects[2], "width"), "100");
    EXPECT_TRUE(Refactored());
}

TEST_F(NRipPageResizeTest, PageWithoutWorkingSizeIsRefused)
{
    page = loadedPage(square("<Object Id=\"1\" top=\"10\" left=\"10\" width=\"100\" "
                             "height=\"100\" autoResizeMask=\"width|top\"/>"),
                      job.get());
    page->Resize(NString("200pt"), NString("200pt"), 0);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports.front(),
              "Runtime exception: Can't resize a page without a refactored size");
    handler.reports.clear();
    EXPECT_EQ(Loaded(*page, "width"), "400pt");
    EXPECT_EQ(Loaded(*Objects()[0], "width"), "100");
}
