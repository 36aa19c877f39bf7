// ProbeNestedJobTest.cpp (qorRipEngine tests)
// Nested-job and profile sources from outside: stacking, self-inclusion, hostile description
// files, what the nested job inherits, profiles that are no profiles, and the object's
// registration of a job file as a temporary source.

#include "ImageSourcesTestSupport.h"

#include "NPath.h"
#include "NRJob.h"
#include "NRProfile.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NXML.h"
#include "QorVips.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// 72 ppi in both directions makes one point exactly one pixel, so the page sizes written below
// compare directly with Xsize and Ysize: a 40-point page gives an image 40 pixels wide. Nested job
// files that carry no Output of their own render with this one, taken over from the outer job.
const char* kOutputRGB = "<Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                         "<ResolutionY>72</ResolutionY></Output>";

// A page of w x h points holding one object of that size from source `id` (none: a blank).
std::string page(int number, int w, int h, const std::string& id)
{
    const std::string ws = std::to_string(w), hs = std::to_string(h);
    // Without an id the SourceID attribute is left out altogether instead of being written empty.
    // The id and the numbers go into the XML unescaped, so callers pass plain text only.
    return "<Page Id=\"" + std::to_string(number) + "\" width=\"" + ws + "\" height=\"" + hs +
           "\"><Objects><Object Id=\"1\" " + (id.empty() ? "" : "SourceID=\"" + id + "\" ") +
           "left=\"0\" top=\"0\" width=\"" + ws + "\" height=\"" + hs + "\"/></Objects></Page>";
}

// A solid 8-bit sRGB image of one colour at 72 ppi, written as TIFF.
void solidTiff(const std::string& file, int w, int h, int r, int g, int b)
{
    // ASSERT_ macros return from the enclosing function, which is why this helper returns void. A
    // failure here ends the helper but not the calling test, which goes on without the file.
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, w, h, "bands", 3, nullptr), 0);
    // Each band becomes 1 * 0 + add, so the black image takes the colour itself. The "uchar"
    // option keeps the result at 8 bits, where vips_linear would otherwise give float.
    double a[3] = {1, 1, 1};
    double add[3] = {double(r), double(g), double(b)};
    VipsImage* lin = nullptr;
    ASSERT_EQ(vips_linear(black, &lin, a, add, 3, "uchar", TRUE, nullptr), 0);
    VipsImage* out = nullptr;
    // The copy changes header fields only. libvips counts resolution in pixels per millimetre,
    // hence 72 / 25.4, about 2.835. A wrong value here would change the natural size of the source
    // in points.
    ASSERT_EQ(vips_copy(lin, &out, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72.0 / 25.4, "yres", 72.0 / 25.4, nullptr),
              0);
    ASSERT_EQ(vips_tiffsave(out, file.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(out);
    g_object_unref(lin);
    g_object_unref(black);
}

// Gives the bands of one pixel in band order. A failed read, such as a y below the last row, gives
// an empty vector, which can never equal a three-band colour, so the comparison in the test fails
// instead of reading stray memory. The libvips error text is cleared so that it does not turn up
// in the message of a later failure.
std::vector<double> pointOf(const QorVImage& image, int x, int y)
{
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(image.image(), &values, &n, x, y, nullptr) != 0)
    {
        vips_error_clear();
        return {};
    }
    // vips_getpoint allocates the array and leaves it to the caller, so the values are copied out
    // before g_free.
    std::vector<double> result(values, values + n);
    g_free(values);
    return result;
}

// The code has to open the report and be followed by a space: "125" matches "125 ..." but neither
// "1250 ..." nor digits inside a file name. An empty text is found in every string, so it accepts
// any report with that code.
bool reported(const std::vector<std::string>& reports, const std::string& code,
              const std::string& text)
{
    for (const std::string& r : reports)
        if (r.rfind(code + " ", 0) == 0 && r.find(text) != std::string::npos)
            return true;
    return false;
}

// Holds one outer job at a time and reaches nested jobs through its sources. A test writes its
// files, builds the outer job, fetches a source with nested() and then asks that source for its
// image.
class ProbeNestedJobTest : public ImageSourcesTest
{
protected:
    void TearDown() override
    {
        // As a member of this class, outer would otherwise live until the fixture is destroyed,
        // which is after the base teardown has run.
        outer.reset();
        ImageSourcesTest::TearDown();
    }

    // The outer job from text with the test's folder, refactored.
    void makeOuter(const std::string& text, unsigned long flags = 0)
    {
        // The document belongs to this helper and is gone when it returns, while the job lives on
        // in outer.
        std::unique_ptr<NXML> xml(new NXML);
        ASSERT_TRUE(xml->SetAsString(text)) << text;
        NPath dir(folder + "/");
        outer.reset(new NRipJob(xml.get(), dir, nullptr, nullptr, nullptr));
        // The flags go in before the refactor, so that the pass already runs with them.
        outer->SetFlags(flags);
        ASSERT_EQ(outer->Refactor(0, nullptr), 0) << ::testing::PrintToString(handler.reports);
    }

    // The outer job from a description file, refactored (the result is returned).
    int makeOuterFromFile(const std::string& file)
    {
        // The braces matter: with parentheses the line would declare a function taking an NPath
        // instead of creating an object.
        NRipJobFile jobFile{NPath(file)};
        outer.reset(new NRipJob(jobFile, nullptr, nullptr, nullptr));
        return outer->Refactor(0, nullptr);
    }

    // Gives null both for an Id the job does not have and for a source of another kind, such as a
    // profile. The tests never delete the result and fetch it again after each new outer job.
    // outer must be set before the call.
    NRJob* nested(const char* id)
    {
        return dynamic_cast<NRJob*>(outer->GetSourceObjectByID(NString(id)));
    }

    // A job whose source 1 is `target` and whose page places it.
    std::string including(const std::string& target)
    {
        // The placed object measures 10 x 10 points whatever the size of the target. The source Id
        // is fixed at 1, which is the Id the tests hand to nested().
        return "<Job><Sources><Source Id=\"1\" URL=\"" + target + "\"/></Sources><Layout>" +
               page(1, 10, 10, "1") + "</Layout>" + kOutputRGB + "</Job>";
    }

    // reset() receives a job that is already constructed, so in tests that loop over makeOuter the
    // new job comes into being while the previous one still exists.
    std::unique_ptr<NRipJob> outer;
};

// The three pages differ in height as well as in colour, so a swapped order or a wrong offset
// shows at once. The image is 100 + 200 + 50 = 350 rows high and 40 columns wide.
TEST_F(ProbeNestedJobTest, PagesStackTopToBottom)
{
    solidTiff(path("a.tif"), 40, 100, 200, 10, 10);
    solidTiff(path("b.tif"), 40, 200, 10, 200, 10);
    solidTiff(path("c.tif"), 40, 50, 10, 10, 200);
    writeFile(path("inner.xml"),
              "<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") + "\"/><Source Id=\"2\" URL=\"" +
                  path("b.tif") + "\"/><Source Id=\"3\" URL=\"" + path("c.tif") +
                  "\"/></Sources><Layout>" + page(1, 40, 100, "1") + page(2, 40, 200, "2") +
                  page(3, 40, 50, "3") + "</Layout>" + kOutputRGB + "</Job>");
    // The outer page holds a blank object, so the outer job never draws the source; the stacked
    // image comes from the direct GetImage call below.
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("inner.xml") +
              "\"/></Sources><Layout>" + page(1, 10, 10, "") + "</Layout>" + kOutputRGB + "</Job>");
    NRJob* source = nested("1");
    ASSERT_NE(source, nullptr);
    QorVImage* image = source->GetImage(nullptr);
    ASSERT_NE(image, nullptr) << ::testing::PrintToString(handler.reports);
    ASSERT_TRUE(image->isValid());
    EXPECT_EQ(image->Xsize(), 40);
    EXPECT_EQ(image->Ysize(), 350);

    const std::vector<double> red{200, 10, 10}, green{10, 200, 10}, blue{10, 10, 200};
    struct Row
    {
        int y;
        // A reference, so the colours have to be named vectors that outlive the rows, as red,
        // green and blue do.
        const std::vector<double>& colour;
    };
    // The first and last row of each page are read: page 1 covers rows 0 to 99, page 2 rows 100 to
    // 299, page 3 rows 300 to 349. A seam off by one row would give the colour of the neighbour.
    for (const Row& row : {Row{0, red}, Row{99, red}, Row{100, green}, Row{299, green},
                           Row{300, blue}, Row{349, blue}})
    {
        SCOPED_TRACE(row.y);
        EXPECT_EQ(pointOf(*image, 20, row.y), row.colour);
        EXPECT_EQ(pointOf(*image, 39, row.y), row.colour);
    }
    // Made once and kept; Close drops the image but keeps the nested job.
    EXPECT_EQ(source->GetImage(nullptr), image);
    NRipJob* job = source->GetJob();
    source->Close();
    EXPECT_EQ(source->GetJob(), job);
    // The old image pointer is not used after Close, not even for a comparison, since a new image
    // may get the same address. Height and colour are checked instead.
    QorVImage* again = source->GetImage(nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->isValid());
    EXPECT_EQ(again->Ysize(), 350);
    EXPECT_EQ(pointOf(*again, 0, 300), blue);
}

// The source Id decides which object is returned, not the file. The checksums have to differ
// although both sources read the same bytes, so a checksum cannot serve as a key for the file
// content.
TEST_F(ProbeNestedJobTest, TwoSourcesNamingOneFileAreTwoObjects)
{
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("inner.xml") +
              "\"/><Source Id=\"2\" URL=\"" + path("inner.xml") + "\"/></Sources><Layout>" +
              page(1, 10, 10, "") + "</Layout>" + kOutputRGB + "</Job>");
    ASSERT_NE(nested("1"), nullptr);
    ASSERT_NE(nested("2"), nullptr);
    EXPECT_NE(nested("1"), nested("2"));
    EXPECT_NE(nested("1")->Checksum(), nested("2")->Checksum());
}

// A job that includes itself, directly, through a symbolic link or through another job, is
// refused with 125 naming the file; nothing recurses without end.
TEST_F(ProbeNestedJobTest, SelfInclusionIsRefused)
{
    // Four kinds of cycle: A names itself, B and C name each other, D names the link L that points
    // back to D, and E names itself through a linked folder. Comparing paths as they are spelled
    // would find the first two but miss the last two.
    writeFile(path("A.xml"), including(path("A.xml")));
    writeFile(path("B.xml"), including(path("C.xml")));
    writeFile(path("C.xml"), including(path("B.xml")));
    writeFile(path("D.xml"), including(path("L.xml")));
    ASSERT_EQ(symlink(path("D.xml").c_str(), path("L.xml").c_str()), 0);
    std::filesystem::create_directories(path("sub"));
    // The link sub/up leads back to the test folder, so sub/up/sub/up/E.xml walks through it twice
    // and ends at E.xml itself. The folder sub has to exist before the link can be placed in it.
    ASSERT_EQ(symlink(folder.c_str(), path("sub/up").c_str()), 0);
    writeFile(path("E.xml"), including(path("sub/up/sub/up/E.xml")));

    struct Case
    {
        const char* top;
        const char* refused;
    };
    // D has an empty text because its cycle has two names, D.xml and L.xml; any report with code
    // 125 passes there.
    for (const Case& c : {Case{"A.xml", "A.xml"}, Case{"B.xml", "B.xml"}, Case{"D.xml", ""},
                          Case{"E.xml", "E.xml"}})
    {
        SCOPED_TRACE(c.top);
        handler.reports.clear();
        // The result is ignored on purpose. The refusal may come during the refactor or only when
        // the nested image is asked for, so the source may be null here and the report alone
        // decides.
        makeOuterFromFile(path(c.top));
        NRJob* source = nested("1");
        if (source)
        {
            QorVImage* image = source->GetImage(nullptr);
            (void)image;
        }
        const bool refused = reported(handler.reports, "125", c.refused);
        EXPECT_TRUE(refused) << ::testing::PrintToString(handler.reports);
    }
    handler.reports.clear();

    // An outer job from text (no file of its own) that includes A: refused one level down.
    {
        // Built by hand because makeOuter asserts that the refactor succeeds, while here it has to
        // fail. The text job has no file name that could match, so A is accepted once and refused
        // where it includes itself.
        std::unique_ptr<NXML> xml(new NXML);
        ASSERT_TRUE(xml->SetAsString(including(path("A.xml"))));
        NPath dir(folder + "/");
        outer.reset(new NRipJob(xml.get(), dir, nullptr, nullptr, nullptr));
        EXPECT_NE(outer->Refactor(0, nullptr), 0);
    }
    EXPECT_TRUE(reported(handler.reports, "125", "A.xml"))
        << ::testing::PrintToString(handler.reports);
    handler.reports.clear();
}

// A chain of distinct files three deep, two of them naming one leaf, is no recursion.
TEST_F(ProbeNestedJobTest, DistinctFilesNestedThreeDeep)
{
    // The leaf is named twice by siblings, not by its own descendants. A guard that remembered
    // every file ever opened, instead of those on the current path, would wrongly refuse the
    // second one.
    solidTiff(path("a.tif"), 10, 10, 200, 10, 10);
    writeFile(path("leaf.xml"), "<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") +
                                    "\"/></Sources><Layout>" + page(1, 10, 10, "1") +
                                    "</Layout></Job>");
    writeFile(path("mid.xml"), "<Job><Sources><Source Id=\"1\" URL=\"" + path("leaf.xml") +
                                   "\"/><Source Id=\"2\" URL=\"" + path("leaf.xml") +
                                   "\"/></Sources><Layout>" + page(1, 10, 10, "1") +
                                   page(2, 10, 10, "2") + "</Layout></Job>");
    writeFile(path("top.xml"), including(path("mid.xml")));
    ASSERT_EQ(makeOuterFromFile(path("top.xml")), 0) << ::testing::PrintToString(handler.reports);
    NRJob* mid = nested("1");
    ASSERT_NE(mid, nullptr);
    QorVImage* image = mid->GetImage(nullptr);
    ASSERT_NE(image, nullptr) << ::testing::PrintToString(handler.reports);
    ASSERT_TRUE(image->isValid());
    // The two leaf pages give 10 + 10 rows. Row 15 lies in the second, so its colour proves that
    // the repeated leaf was drawn too.
    EXPECT_EQ(image->Ysize(), 20);
    EXPECT_EQ(pointOf(*image, 5, 15), (std::vector<double>{200, 10, 10}));
    EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);
}

// Description files that are no job: unreadable ones are refused with 125 and the file name;
// none of them gives an image or brings the process down.
TEST_F(ProbeNestedJobTest, HostileDescriptionFiles)
{
    // Well-formed XML, 100000 elements deep and about 700 KB long. Code that recurses once per
    // level, when reading the tree or when freeing it, could run out of stack here.
    std::string deep = "<Job>";
    for (int i = 0; i < 100000; ++i)
        deep += "<x>";
    for (int i = 0; i < 100000; ++i)
        deep += "</x>";
    deep += "</Job>";
    std::string binary;
    // 37 is odd, so the low byte runs through all 256 values in every 256 steps. The garbage
    // therefore contains zero bytes, control characters and invalid UTF-8.
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 37 + 11) & 0xff);
    std::filesystem::create_directories(path("dir.xml"));

    struct Case
    {
        const char* name;
        std::string bytes; // not written for the folder
        // True demands both the result -1 and the 125 report. False leaves the result of Load
        // open, because the file is well-formed XML, and demands only that no image comes out.
        bool unreadable;
    };
    const Case cases[] = {
        {"garbage.xml", binary, true},
        {"empty.xml", "", true},
        {"truncated.xml", "<Job><Sources><Source Id=\"1\"", true},
        {"dir.xml", "", true},
        {"missing.xml", "", true},
        {"other-root.xml", "<Foo><Layout/></Foo>", false},
        {"deep.xml", deep, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler.reports.clear();
        const std::string file = path(c.name);
        // A folder stands in place of dir.xml, and missing.xml must not exist, so neither is
        // written.
        if (std::string(c.name) != "dir.xml" && std::string(c.name) != "missing.xml")
            writeFile(file, c.bytes);
        // This source stands alone, below no outer job, so only its own file name can lead to a
        // report.
        NRJob source;
        source.SetFileName(NPath(file));
        // The cast names the overload that takes a scope array; a bare nullptr would not say which
        // pointer type is meant.
        const int loaded = source.Load(static_cast<NRipBasePtrArray*>(nullptr));
        if (c.unreadable)
        {
            EXPECT_EQ(loaded, -1);
            EXPECT_TRUE(reported(handler.reports, "125", c.name))
                << ::testing::PrintToString(handler.reports);
        }
        // Asked for after a failed Load as well: the source has to answer null then, not work on a
        // half-loaded job.
        EXPECT_EQ(source.GetImage(nullptr), nullptr);
    }
    handler.reports.clear();

    // Without a file name: 128 "(Empty)".
    NRJob empty;
    EXPECT_EQ(empty.Load(static_cast<NRipBasePtrArray*>(nullptr)), -1);
    EXPECT_TRUE(reported(handler.reports, "128", "(Empty)"))
        << ::testing::PrintToString(handler.reports);
    handler.reports.clear();
}

// The nested job renders with the outer output unless it keeps its own; it always takes the
// outer flags.
TEST_F(ProbeNestedJobTest, OutputAndFlagsHandedToTheNestedJob)
{
    // The inner output differs from the outer one in space and resolution, so each value read
    // below tells whose settings were used.
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") +
                                     "</Layout><Output><Space>CMYK</Space><ResolutionX>150"
                                     "</ResolutionX><ResolutionY>150</ResolutionY></Output>"
                                     "</Job>");
    struct Case
    {
        // Pasted in right after the closing quote of the URL, hence the leading space in the cases
        // that are not empty.
        const char* keep;
        int space;
        double resolution;
    };
    // Only "On" keeps the inner CMYK at 150 ppi. A missing attribute, "off" and the unknown word
    // "maybe" all end with the outer RGB at 72 ppi.
    for (const Case& c : {Case{"", 6, 72}, Case{" keepOutput=\"On\"", 4, 150},
                          Case{" keepOutput=\"off\"", 6, 72}, Case{" keepOutput=\"maybe\"", 6, 72}})
    {
        SCOPED_TRACE(c.keep);
        makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("inner.xml") + "\"" + c.keep +
                      "/></Sources><Layout>" + page(1, 10, 10, "") + "</Layout>" + kOutputRGB +
                      "</Job>",
                  0x800);
        NRJob* source = nested("1");
        ASSERT_NE(source, nullptr);
        // The flag is read before the nested job is loaded, so it has to come from the source
        // element and not from the nested file.
        EXPECT_EQ(source->GetFlags() & NRJob::kKeepOutput,
                  std::string(c.keep).find("On") != std::string::npos ? NRJob::kKeepOutput : 0ul);
        // GetImage comes first because it loads the nested job; before that GetJob may still be
        // null.
        QorVImage* image = source->GetImage(nullptr);
        ASSERT_NE(source->GetJob(), nullptr);
        EXPECT_EQ(source->GetJob()->OutputSpace(), c.space);
        EXPECT_DOUBLE_EQ(source->GetJob()->OutputResolutionX(), c.resolution);
        EXPECT_EQ(source->GetJob()->Flags() & 0x800, 0x800ul);
        ASSERT_NE(image, nullptr) << ::testing::PrintToString(handler.reports);
        // The band count shows that the image was really rendered in the expected space and that
        // the setting was not merely stored.
        EXPECT_EQ(image->Bands(), c.space == 4 ? 4 : 3);
    }
}

// A profile source whose file is not a usable profile loads "successfully" without a profile
// and reports nothing.
TEST_F(ProbeNestedJobTest, ProfilesThatAreNoProfiles)
{
    // The damaged files are cut from a real profile made by Little CMS, so each differs from a
    // good one in a single respect.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, path("srgb.icc").c_str()));
    cmsCloseProfile(srgb);
    const std::string good = fileBytes(path("srgb.icc"));
    // An ICC file starts with a 128-byte header and a 4-byte tag count, followed by 12-byte tag
    // entries. 200 bytes therefore end inside the tag table, after five whole entries.
    writeFile(path("truncated.icc"), good.substr(0, 200));
    std::string header = good.substr(0, 128);
    writeFile(path("header-only.icc"), header);
    // The count is big-endian, so these bytes claim 0x7fffffff, or 2147483647 tags. A reader that
    // trusted the number would run far past the end of the file.
    std::string huge = good;
    // A tag count claiming far more tags than the file holds.
    huge[128] = char(0x7f), huge[129] = char(0xff), huge[130] = char(0xff), huge[131] = char(0xff);
    writeFile(path("tagcount.icc"), huge);
    writeFile(path("text.icc"), "not a profile at all");
    writeFile(path("empty.icm"), "");
    std::filesystem::create_directories(path("folder.icc"));

    struct Case
    {
        std::string file;
        bool open;
    };
    const Case cases[] = {
        {path("srgb.icc"), true},       {"@sRGB", true},
        {path("truncated.icc"), false}, {path("header-only.icc"), false},
        {path("tagcount.icc"), false},  {path("text.icc"), false},
        {path("empty.icm"), false},     {path("folder.icc"), false},
        {path("missing.icc"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        NRProfile profile;
        profile.SetEngine(1);
        profile.SetFileName(NPath(c.file));
        // Load gives 0 in every case, so callers can tell a usable profile only by IsOpen.
        EXPECT_EQ(profile.Load(static_cast<NRipBasePtrArray*>(nullptr)), 0);
        EXPECT_EQ(profile.IsOpen(), c.open);
        EXPECT_EQ(profile.GetEngine(), 1);
        // A copy holds a profile of its own and survives the original.
        auto copy = std::make_unique<NRProfile>();
        copy->Clone(profile);
        EXPECT_EQ(copy->IsOpen(), c.open);
        // Closing gives 0 even when nothing was opened. In the two good cases the copy has to stay
        // open afterwards, so the two must not share one profile handle.
        EXPECT_EQ(profile.Close(), 0);
        EXPECT_FALSE(profile.IsOpen());
        EXPECT_EQ(copy->IsOpen(), c.open);
    }
    EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);
}

// A page of `cached` objects with a strip cache and one without, all from source 1.
std::string cachedPage(int number, int cached)
{
    // The cached objects are numbered from 1 and the uncached one is always 99, so the Ids stay
    // unique as long as `cached` is below 99.
    std::string objects;
    for (int i = 0; i < cached; ++i)
        objects += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"1\" left=\"0\" "
                   "top=\"0\" width=\"4\" height=\"4\"><Transformations><Cache Tiles=\"4\"/>"
                   "</Transformations></Object>";
    objects += "<Object Id=\"99\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"4\" height=\"4\"/>";
    return "<Page Id=\"" + std::to_string(number) + "\" width=\"4\" height=\"4\"><Objects>" +
           objects + "</Objects></Page>";
}

// Follows the engine's arithmetic, including the cut to a whole number, so that exact comparison
// works. A budget of 1000 gives 600 for one item and 120 for five. Zero items count as one and
// avoid the division by zero.
unsigned long limitFor(int items)
{
    return static_cast<unsigned long>(double(QorVips::GetGlobalMemory()) * 0.6 /
                                      (items ? items : 1));
}

// Two image sources and one nested job, pages of 1 and 3 cached objects: (3 - 1) + 3 items.
// The top-level refactor divides the memory limit by that count; the nested job's own refactor
// leaves it; deleting the job restores 60 % of the budget.
TEST_F(ProbeNestedJobTest, CachedItemsAndTheMemoryLimit)
{
    solidTiff(path("a.tif"), 4, 4, 1, 2, 3);
    solidTiff(path("b.tif"), 4, 4, 3, 2, 1);
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") +
              "\"/><Source Id=\"2\" URL=\"" + path("b.tif") + "\"/><Source Id=\"3\" URL=\"" +
              path("inner.xml") + "\"/></Sources><Layout>" + cachedPage(1, 1) +
              cachedPage(2, 3) + "</Layout>" + kOutputRGB + "</Job>");
    // The page with the most cached objects counts, not the sum over the pages: 2 + 3 = 5, where a
    // sum would give 2 + 4 = 6.
    EXPECT_EQ(outer->GetChachedItems(), 5);
    EXPECT_EQ(static_cast<unsigned long>(QorVips::GetMaxMemory()), limitFor(5));

    // A marker value: if the nested refactor set the limit again, 12345 would be overwritten.
    QorVips::SetMaxMemory(12345);
    NRJob* source = nested("3");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->GetImage(nullptr), nullptr) << ::testing::PrintToString(handler.reports);
    EXPECT_EQ(QorVips::GetMaxMemory(), 12345);

    outer.reset();
    EXPECT_EQ(static_cast<unsigned long>(QorVips::GetMaxMemory()), limitFor(1));
}

// Pages beyond the 500th are counted too.
TEST_F(ProbeNestedJobTest, CachedItemsOfALongLayout)
{
    solidTiff(path("a.tif"), 4, 4, 1, 2, 3);
    std::string pages;
    // Page 510 alone has four cached objects, the others have one. Counting that stopped at page
    // 500 would see a maximum of 1 and give 2 instead of 5.
    for (int p = 1; p <= 520; ++p)
        pages += cachedPage(p, p == 510 ? 4 : 1);
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") + "\"/></Sources><Layout>" +
              pages + "</Layout>" + kOutputRGB + "</Job>");
    EXPECT_EQ(outer->GetChachedItems(), 1 + 4);
}

// Through the cache: the alias reaches the profile source unchanged; a profile file that is no
// profile loads without one and without a report; "Resize" on a nested job never loaded loads it.
TEST_F(ProbeNestedJobTest, ThroughTheCache)
{
    writeFile(path("bad.icc"), "not a profile");
    writeFile(path("inner.tjb"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    // The alias has no extension to tell its kind, so its type is given as ICC. The other three
    // sources are recognised by file name alone, .tjb counting as a job just like .xml.
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"@sRGB\" type=\"ICC\"/><Source Id=\"2\" URL=\"" +
              path("bad.icc") + "\"/><Source Id=\"3\" URL=\"" + path("inner.xml") +
              "\"/><Source Id=\"4\" URL=\"" + path("inner.tjb") + "\"/></Sources><Layout>" +
              page(1, 10, 10, "") + "</Layout>" + kOutputRGB + "</Job>");
    auto* tjb = dynamic_cast<NRJob*>(outer->GetSourceObjectByID(NString("4")));
    EXPECT_NE(tjb, nullptr);
    auto* alias = dynamic_cast<NRProfile*>(outer->GetSourceObjectByID(NString("1")));
    ASSERT_NE(alias, nullptr);
    // The alias must not be joined with the job's folder as a relative path would be, or it would
    // no longer be known as a built-in profile.
    EXPECT_EQ(alias->GetFileName().ToString(), "@sRGB");
    EXPECT_TRUE(alias->IsOpen());
    auto* bad = dynamic_cast<NRProfile*>(outer->GetSourceObjectByID(NString("2")));
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(bad->IsOpen());
    EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);

    NRJob* source = nested("3");
    ASSERT_NE(source, nullptr);
    // The outer refactor creates the source object without loading the nested job, so the job
    // found after Resize can only come from that call.
    EXPECT_EQ(source->GetJob(), nullptr);
    source->Resize(NString("width"), NString("5pt"), 0);
    EXPECT_NE(source->GetJob(), nullptr);
}

TEST_F(ProbeNestedJobTest, ObjectRegistersAJobFileAsATemporarySource)
{
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    NString id("unchanged");
    NPath file(path("inner.xml"));
    {
        // An object below no job has no source list to add to, so the call is refused.
        NRipObject lonely;
        EXPECT_EQ(lonely._createLyt2Job(&id, file), -1);
    }
    solidTiff(path("a.tif"), 4, 4, 1, 2, 3);
    // The only source has Id 7, so the new Id 8 shows that numbering goes on from the highest Id.
    // Counting the sources would give 2.
    makeOuter("<Job><Sources><Source Id=\"7\" URL=\"" + path("a.tif") + "\"/></Sources><Layout>" +
              page(1, 10, 10, "7") + "</Layout>" + kOutputRGB + "</Job>");
    const size_t before = outer->SourcesAddr()->Size();
    // The object is a local below the outer job. It is destroyed at the end of the test, before
    // TearDown deletes that job.
    NRipObject object(outer.get());
    ASSERT_EQ(object._createLyt2Job(&id, file), 0) << ::testing::PrintToString(handler.reports);
    EXPECT_EQ(id.CStr(), std::string("8"));
    ASSERT_EQ(outer->SourcesAddr()->Size(), before + 1);
    NRipSource* source = outer->SourcesAddr()->SourceById(id);
    ASSERT_NE(source, nullptr);
    NString value;
    EXPECT_TRUE(source->AttributeForKey("URL", value, 0));
    EXPECT_EQ(std::string(value.CStr()), path("inner.xml"));
    // The key has to be spelled exactly as the engine writes it; the more usual spelling would
    // find nothing.
    EXPECT_TRUE(source->AttributeForKey("Temporay", value, 0));
    EXPECT_EQ(value.CStr(), std::string("true"));
    // The registration fills two places, the source list of the job and the object cache, under
    // the same Id. Both are ready without another refactor.
    auto* job = dynamic_cast<NRJob*>(outer->CacheAddr()->ObjectCacheByID(id));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetFileName().ToString(), path("inner.xml"));
    QorVImage* image = job->GetImage(nullptr);
    ASSERT_NE(image, nullptr) << ::testing::PrintToString(handler.reports);
    EXPECT_EQ(image->Xsize(), 10);

    // A second registration takes the next Id.
    NString second;
    // The same file is registered again instead of being matched with the entry under Id 8, so
    // each call adds a source.
    ASSERT_EQ(object._createLyt2Job(&second, file), 0);
    EXPECT_EQ(second.CStr(), std::string("9"));
}

// Nested pages of absurd sizes give no image and bring nothing down; a later call does not
// try again (the image made so far is kept).
TEST_F(ProbeNestedJobTest, NestedPagesOfAbsurdSizes)
{
    // Too large, empty, negative, and beyond the range of a double: 1e400 becomes infinity when it
    // is read as one.
    for (const char* size : {"1e12", "0", "-5", "1e400"})
    {
        SCOPED_TRACE(size);
        handler.reports.clear();
        writeFile(path("inner.xml"),
                  std::string("<Job><Layout><Page Id=\"1\" width=\"") + size + "\" height=\"" + size +
                      "\"><Objects><Object Id=\"1\" left=\"0\" top=\"0\" width=\"10\" height=\"10\"/>"
                      "</Objects></Page></Layout></Job>");
        makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("inner.xml") +
                  "\"/></Sources><Layout>" + page(1, 10, 10, "") + "</Layout>" + kOutputRGB +
                  "</Job>");
        NRJob* source = nested("1");
        ASSERT_NE(source, nullptr);
        QorVImage* image = source->GetImage(nullptr);
        // An image is allowed if its sides stay within bounds, since a size may be replaced by a
        // sane one. The test fixes the limit, not the way it is kept.
        if (image && image->isValid())
        {
            EXPECT_LE(image->Xsize(), 100000);
            EXPECT_LE(image->Ysize(), 100000);
        }
        EXPECT_EQ(source->GetImage(nullptr), image);
    }
    handler.reports.clear();
}

// Export of a nested job: nothing before it is loaded, -1 into a folder that cannot exist, the
// description file "<name>.xml" otherwise.
TEST_F(ProbeNestedJobTest, NestedExport)
{
    writeFile(path("inner.xml"), "<Job><Layout>" + page(1, 10, 10, "") + "</Layout></Job>");
    // A regular file where a folder would be needed: plain-file/sub cannot be created by any user,
    // whatever the permissions.
    writeFile(path("plain-file"), "x");
    makeOuter("<Job><Sources><Source Id=\"1\" URL=\"" + path("inner.xml") +
              "\"/></Sources><Layout>" + page(1, 10, 10, "") + "</Layout>" + kOutputRGB + "</Job>");
    NRJob* source = nested("1");
    ASSERT_NE(source, nullptr);
    NString name("copy");
    NPath out(path("out") + "/");
    std::filesystem::create_directories(path("out"));
    EXPECT_EQ(source->Export(out, name, 0, nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(path("out/copy.xml")));

    // GetImage loads the nested job, which is what turns the same Export call from -1 to 0 further
    // down.
    ASSERT_NE(source->GetImage(nullptr), nullptr);
    NPath impossible(path("plain-file/sub") + "/");
    EXPECT_EQ(source->Export(impossible, name, 0, nullptr), -1);
    handler.reports.clear();
    EXPECT_EQ(source->Export(out, name, 0, nullptr), 0) << ::testing::PrintToString(handler.reports);
    EXPECT_TRUE(std::filesystem::exists(path("out/copy.xml")));
    handler.reports.clear();
}

} // namespace
