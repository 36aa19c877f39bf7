// ProbePageComposeTest.cpp (qorRipEngine tests)
// Pages composed from real jobs, compared pixel for pixel with plain libvips inserts of the same
// images at the same places; canvas kinds and sizes; page resize of objects as loaded.

#include "NErrorHandler.h"
#include "NRipUtils.h"
#include "NUnitConvert.h"
#include "doubles/RsrcReaderDouble.h"
#include "PagePassesTestSupport.h"
#include "NException.h"
#include "NNotificationCenter.h"
#include "NRipJob.h"
#include "NRImage.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NXML.h"
#include "QorCodecs.h"
#include "QorPackage.h"
#include "QorVImage.h"
#include "QorVTransform.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

class ProbeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorPageProbe_tests"), 0);
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new ProbeEnvironment);

class CodeHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(std::to_string(e.code()) + " " + e.message());
    }
    std::vector<std::string> reports;
};

// A plain libvips image that unrefs itself.
struct Plain
{
    Plain() = default;
    explicit Plain(VipsImage* image) : im(image) {}
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    Plain(Plain&& other) noexcept : im(other.im) { other.im = nullptr; }
    Plain& operator=(Plain&& other) noexcept
    {
        std::swap(im, other.im);
        return *this;
    }
    ~Plain()
    {
        if (im)
            g_object_unref(im);
    }
    VipsImage* im = nullptr;
};

// A uchar image with sample (x, y, b) = value(x, y, b).
template <class Value>
Plain plainImage(int width, int height, int bands, Value value, double ppi,
                 VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    std::vector<unsigned char> pixels(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                pixels[(size_t(y) * width + x) * bands + b] =
                    static_cast<unsigned char>(value(x, y, b));
    Plain image(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                bands, VIPS_FORMAT_UCHAR));
    image.im->Type = type;
    image.im->Xres = ppi / 25.4;
    image.im->Yres = ppi / 25.4;
    return image;
}

Plain whiteCanvas(int width, int height, int bands)
{
    return plainImage(width, height, bands, [](int, int, int) { return 255; }, 72,
                      VIPS_INTERPRETATION_MULTIBAND);
}

Plain inserted(const Plain& main, VipsImage* sub, int x, int y)
{
    VipsImage* out = nullptr;
    EXPECT_EQ(vips_insert(main.im, sub, &out, x, y, nullptr), 0) << vips_error_buffer();
    return Plain(out);
}

Plain cropped(VipsImage* image, int width, int height)
{
    VipsImage* out = nullptr;
    EXPECT_EQ(vips_extract_area(image, &out, 0, 0, width, height, nullptr), 0);
    return Plain(out);
}

std::vector<unsigned char> bytesOf(VipsImage* image)
{
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    if (!data)
        return {};
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(data),
                                     static_cast<unsigned char*>(data) + size);
    g_free(data);
    return bytes;
}

// The first differing sample, for messages.
std::string firstDifference(const std::vector<unsigned char>& got,
                            const std::vector<unsigned char>& want, int width, int bands)
{
    if (got.size() != want.size())
        return "sizes differ: " + std::to_string(got.size()) + " vs " +
               std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            const size_t pixel = i / bands;
            return "first difference at x " + std::to_string(pixel % width) + " y " +
                   std::to_string(pixel / width) + " band " + std::to_string(i % bands) +
                   ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
        }
    return "equal";
}

// Stands above a job: owns the notification centre its pages and objects observe.
class EngineRoot : public NRipBaseObject
{
public:
    EngineRoot() : NRipBaseObject("Engine", nullptr) {}
    NNotificationCenter* NotificationCenter() override { return &center; }
    void Unrefactor(unsigned long) override {}
    NNotificationCenter center;
};

class ProbePageCompose : public testing::Test
{
protected:
    void SetUp() override
    {
        previous = NErrorHandler::set(&handler);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorPageProbe-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        jobs.clear();
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Saves `image` as a TIFF in the test's folder; its path.
    std::string tiff(const std::string& name, const Plain& image)
    {
        EXPECT_EQ(vips_tiffsave(image.im, path(name).c_str(), nullptr), 0) << vips_error_buffer();
        return path(name);
    }

    // A job loaded from text in the test's folder, below `parent` when given; kept by the fixture.
    NRipJob& job(const std::string& text, NBaseObject* parent = nullptr)
    {
        NPath where(folder);
        auto made = std::make_unique<NRipJob>(where, parent, nullptr, nullptr);
        EXPECT_EQ(made->Load(NString(text, 4), where, nullptr, nullptr, nullptr), 0) << text;
        jobs.push_back(std::move(made));
        return *jobs.back();
    }

    static std::string output(const std::string& space, int bits, double ppi,
                              const std::string& extra = "")
    {
        const std::string res = std::to_string(ppi);
        return "<Output><Space>" + space + "</Space><BitsPerComponent>" + std::to_string(bits) +
               "</BitsPerComponent><ResolutionX>" + res + "</ResolutionX><ResolutionY>" + res +
               "</ResolutionY><ResolutionUnits>dpi</ResolutionUnits>" + extra + "</Output>";
    }

    // The first page of a refactored job, composed.
    static QorVImage composed(NRipJob& job, NRipPage** page = nullptr)
    {
        EXPECT_EQ(job.Refactor(0, nullptr), 0);
        NRipPage* first = job.LayoutAddr()->PageAddr(0, 0);
        if (page)
            *page = first;
        if (!first) {
            ADD_FAILURE() << "no page";
            return QorVImage();
        }
        return first->CreateImage(static_cast<QorVTransform*>(nullptr));
    }

    static bool isEmpty(const QorVImage& image)
    {
        return !image.isValid();
    }

    CodeHandler handler;
    NErrorHandler* previous = nullptr;
    std::string folder;
    std::vector<std::unique_ptr<NRipJob>> jobs;
};

std::string source(const std::string& id, const std::string& file)
{
    return "<Source Id=\"" + id + "\" URL=\"" + file + "\"/>";
}

// ---- composition against plain libvips ---------------------------------------------------

// Three objects at fractional point places on a page 250.6 by 50.56 pixels: the canvas is
// rounded to 251 by 51, each object sits at its rounded pixel place, the later object covers
// the earlier one where they overlap, and the object at the right and bottom edges is clipped
// to the canvas, which keeps its size. The sources are shown at their own resolution (no
// resampling), so the page must equal plain vips_insert calls.
TEST_F(ProbePageCompose, ObjectsSitAtTheirRoundedPlacesAsPlainInsertsPutThem)
{
    const Plain a = plainImage(10, 8, 3, [](int x, int y, int b) { return x + 10 * y + 90 * b; }, 100);
    const Plain b = plainImage(10, 8, 3, [](int x, int y, int b) { return 7 * x + y + 40 * b; }, 100);
    const Plain c = plainImage(6, 6, 3, [](int x, int y, int b) { return 200 - x - y - b; }, 100);
    const std::string text =
        "<Job><Sources>" + source("1", tiff("a.tif", a)) + source("2", tiff("b.tif", b)) +
        source("3", tiff("c.tif", c)) +
        "</Sources><Layout><Page Id=\"1\" width=\"180.432\" height=\"36.4\"><Objects>"
        // 17.08 px, 0.56 px
        "<Object Id=\"1\" SourceID=\"1\" left=\"12.3\" top=\"0.4\"/>"
        // 241 px, 45 px: reaches the last column and past the bottom
        "<Object Id=\"2\" SourceID=\"2\" left=\"173.52\" top=\"32.4\"/>"
        // 20.83 px, 3.47 px: over the first object
        "<Object Id=\"3\" SourceID=\"3\" left=\"15\" top=\"2.5\"/>"
        "</Objects></Page></Layout>" +
        output("RGB", 8, 100) + "</Job>";
    NRipJob& j = job(text);
    QorVImage page = composed(j);
    ASSERT_FALSE(isEmpty(page)) << (handler.reports.empty() ? "" : handler.reports.front());
    ASSERT_EQ(page.Xsize(), 251) << "250.6 px rounds to 251 (a truncation drops the last column)";
    ASSERT_EQ(page.Ysize(), 51);
    ASSERT_EQ(page.Bands(), 3);
    ASSERT_EQ(page.image()->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_NEAR(page.image()->Xres, 100 / 25.4, 1e-4);

    Plain want = whiteCanvas(251, 51, 3);
    want = inserted(want, a.im, 17, 1);
    want = inserted(want, b.im, 241, 45);
    want = inserted(want, c.im, 21, 3);
    const auto got = bytesOf(page.image());
    const auto expected = bytesOf(want.im);
    EXPECT_TRUE(got == expected) << firstDifference(got, expected, 251, 3);
}

// Batch and single insertion give the same page: a multiply object at half alpha placed wholly
// outside the canvas only switches the page to single inserts.
TEST_F(ProbePageCompose, SingleInsertsGiveTheSamePageAsTheBatch)
{
    const Plain a = plainImage(12, 9, 3, [](int x, int y, int b) { return 3 * x + 11 * y + b; }, 72);
    const Plain b = plainImage(9, 12, 3, [](int x, int y, int b) { return 250 - x - 9 * y - b; }, 72);
    const std::string sources = "<Sources>" + source("1", tiff("a.tif", a)) +
                                source("2", tiff("b.tif", b)) + "</Sources>";
    const std::string objects = "<Object Id=\"1\" SourceID=\"1\" left=\"4\" top=\"5\"/>"
                                "<Object Id=\"2\" SourceID=\"2\" left=\"10\" top=\"7\"/>";
    const std::string outside = "<Object Id=\"3\" SourceID=\"1\" left=\"500\" top=\"500\" "
                                "blendMode=\"multiply\" alpha=\"50\"/>";
    Plain want = whiteCanvas(40, 30, 3);
    want = inserted(want, a.im, 4, 5);
    want = inserted(want, b.im, 10, 7);
    const auto expected = bytesOf(want.im);
    // A disabled object over both shows nowhere, in either mode.
    const std::string hidden = "<Object Id=\"4\" SourceID=\"2\" left=\"0\" top=\"0\" enable=\"no\"/>";
    for (const std::string& extra : {std::string(), outside, hidden, hidden + outside}) {
        SCOPED_TRACE(extra);
        NRipJob& j = job("<Job>" + sources + "<Layout><Page Id=\"1\" width=\"40\" height=\"30\"><Objects>" +
                         objects + extra + "</Objects></Page></Layout>" + output("RGB", 8, 72) +
                         "</Job>");
        QorVImage page = composed(j);
        ASSERT_FALSE(isEmpty(page));
        ASSERT_EQ(page.Xsize(), 40);
        ASSERT_EQ(page.Ysize(), 30);
        const auto got = bytesOf(page.image());
        EXPECT_TRUE(got == expected) << firstDifference(got, expected, 40, 3);
    }
}

// Gray and CMYK pages: the objects' own images inserted at their rounded places (the gray
// object image is its source; the CMYK one comes out of its chain inverted, 255 - v).
TEST_F(ProbePageCompose, GrayAndCmykPagesComposeLikePlainInserts)
{
    struct Case
    {
        const char* space;
        int bands;
        VipsInterpretation type;
    };
    const Case cases[] = {
        {"GRAY", 1, VIPS_INTERPRETATION_B_W},
        {"CMYK", 4, VIPS_INTERPRETATION_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        const Plain a = plainImage(7, 5, c.bands, [](int x, int y, int b) { return 9 * x + 31 * y + 60 * b; }, 100, c.type);
        const Plain b = plainImage(5, 7, c.bands, [](int x, int y, int b) { return 240 - 13 * x - y - 7 * b; }, 100, c.type);
        NRipJob& j = job("<Job><Sources>" + source("1", tiff(std::string(c.space) + "a.tif", a)) +
                         source("2", tiff(std::string(c.space) + "b.tif", b)) +
                         "</Sources><Layout><Page Id=\"1\" width=\"14.4\" height=\"10.8\"><Objects>"
                         "<Object Id=\"1\" SourceID=\"1\" left=\"1.1\" top=\"2.2\"/>"
                         "<Object Id=\"2\" SourceID=\"2\" left=\"3.3\" top=\"4.4\"/>"
                         "</Objects></Page></Layout>" + output(c.space, 8, 100) + "</Job>");
        QorVImage page = composed(j);
        ASSERT_FALSE(isEmpty(page)) << (handler.reports.empty() ? "" : handler.reports.front());
        ASSERT_EQ(page.Xsize(), 20);
        ASSERT_EQ(page.Ysize(), 15);
        ASSERT_EQ(page.Bands(), c.bands);
        NRipPage* first = j.LayoutAddr()->PageAddr(0, 0);
        std::vector<Plain> own;
        for (int i : {0, 1}) {
            QorVImage image = first->ObjectAddr(i, 1)->CreateImage(static_cast<QorVTransform*>(nullptr));
            const auto bytes = bytesOf(image.image());
            own.emplace_back(vips_image_new_from_memory_copy(bytes.data(), bytes.size(), image.Xsize(),
                                                             image.Ysize(), c.bands, VIPS_FORMAT_UCHAR));
        }
        if (c.bands == 1) {
            EXPECT_TRUE(bytesOf(own[0].im) == bytesOf(a.im));
        }
        Plain want = whiteCanvas(20, 15, c.bands);
        want = inserted(want, own[0].im, 2, 3);   // 1.53 px, 3.06 px
        want = inserted(want, own[1].im, 5, 6);   // 4.58 px, 6.11 px
        const auto got = bytesOf(page.image());
        const auto expected = bytesOf(want.im);
        EXPECT_TRUE(got == expected) << firstDifference(got, expected, 20, c.bands);
    }
}

// An object scaled into a box of 100.6 output pixels: its frame is 101 pixels (rounded), so the
// page keeps the object's last column; the page equals the object's own image cut to its
// rounded frame and inserted at its place.
TEST_F(ProbePageCompose, ScaledObjectKeepsItsLastColumn)
{
    const Plain solid = plainImage(20, 10, 3, [](int, int, int b) { return 10 + 50 * b; }, 100);
    NRipJob& j = job("<Job><Sources>" + source("1", tiff("s.tif", solid)) +
                     "</Sources><Layout><Page Id=\"1\" width=\"90\" height=\"20\"><Objects>"
                     "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"72.432\" "
                     "height=\"7.2\"/></Objects></Page></Layout>" +
                     output("RGB", 8, 100) + "</Job>");
    NRipPage* page = nullptr;
    QorVImage image = composed(j, &page);
    ASSERT_FALSE(isEmpty(image));
    ASSERT_EQ(image.Xsize(), 125);  // 90 pt at 100 dpi
    NRipObject* object = page->ObjectAddr(0, 1);
    ASSERT_NE(object, nullptr);
    QorVImage own = object->CreateImage(static_cast<QorVTransform*>(nullptr));
    ASSERT_FALSE(isEmpty(own));
    EXPECT_GE(own.Xsize(), 101);
    const int frame = std::min(101, own.Xsize());
    Plain ownPlain(vips_image_new_from_memory_copy(bytesOf(own.image()).data(),
                                                   size_t(own.Xsize()) * own.Ysize() * 3,
                                                   own.Xsize(), own.Ysize(), 3,
                                                   VIPS_FORMAT_UCHAR));
    Plain want = whiteCanvas(125, 28, 3);
    Plain part = cropped(ownPlain.im, frame, std::min(10, own.Ysize()));
    want = inserted(want, part.im, 0, 0);
    const auto got = bytesOf(image.image());
    const auto expected = bytesOf(want.im);
    EXPECT_TRUE(got == expected) << firstDifference(got, expected, 125, 3);
    // Column 100 belongs to the object, not to the white canvas.
    const auto last = bytesOf(image.extract_area(100, 5, 1, 1).image());
    EXPECT_NE(std::vector<int>(last.begin(), last.end()), (std::vector<int>{255, 255, 255}));
}

// A solid source scaled up into a box of 100.6 pixels stays solid up to its last column on the
// page: the scaled picture must not fade into black at its right edge.
TEST_F(ProbePageCompose, ScaledSolidObjectHasNoDarkEdge)
{
    const Plain solid = plainImage(20, 10, 3, [](int, int, int b) { return 10 + 50 * b; }, 100);
    NRipJob& j = job("<Job><Sources>" + source("1", tiff("s.tif", solid)) +
                     "</Sources><Layout><Page Id=\"1\" width=\"90\" height=\"20\"><Objects>"
                     "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"72.432\" "
                     "height=\"7.2\"/></Objects></Page></Layout>" +
                     output("RGB", 8, 100) + "</Job>");
    QorVImage image = composed(j);
    ASSERT_FALSE(isEmpty(image));
    for (int x : {0, 50, 98, 99, 100}) {
        const auto px = bytesOf(image.extract_area(x, 5, 1, 1).image());
        EXPECT_EQ(std::vector<int>(px.begin(), px.end()), (std::vector<int>{10, 60, 110}))
            << "column " << x;
    }
}

// ---- one source placed many times --------------------------------------------------------

// One source placed many times: at its own size, overlapping, cut by the canvas's edges, scaled
// up and down. The page equals the page of the same placements of distinct copies of the source,
// pixel for pixel, on an RGB page, with a transparent source (inserted one by one) and on a CMYK
// page (each placement through its chain); and the links libvips keeps from the source to what
// the page derives from it do not grow with the placements (each new region of an image walks
// them).
TEST_F(ProbePageCompose, OneSourcePlacedManyTimesIsThePageOfDistinctCopies)
{
    struct Case
    {
        const char* name;
        const char* space;
        int bands;
        VipsInterpretation type;
    };
    const Case cases[] = {
        {"rgb", "RGB", 3, VIPS_INTERPRETATION_sRGB},
        {"rgba", "RGB", 4, VIPS_INTERPRETATION_sRGB},
        {"cmyk", "CMYK", 4, VIPS_INTERPRETATION_CMYK},
    };
    // Points at 72 dpi: pixels. The source is 12 x 9.
    const char* const places[] = {
        "left=\"0\" top=\"0\"",
        "left=\"5\" top=\"3\"",
        "left=\"54\" top=\"35\"",
        "left=\"20\" top=\"2\" width=\"24\" height=\"18\"",
        "left=\"3\" top=\"25\" width=\"6\" height=\"4.5\"",
        "left=\"40\" top=\"20\" width=\"30\" height=\"9\"",
        "left=\"30\" top=\"28\"",
    };
    const int count = int(std::size(places));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plain image = plainImage(12, 9, c.bands, [&](int x, int y, int b) {
            if (c.bands == 4 && c.type != VIPS_INTERPRETATION_CMYK && b == 3)
                return (x + y) % 4 == 0 ? 0 : 255;
            return (17 * x + 29 * y + 70 * b) % 256;
        }, 72, c.type);
        std::vector<std::string> copies;
        for (int i = 0; i < count; ++i)
            copies.push_back(tiff(std::string(c.name) + std::to_string(i) + ".tif", image));
        // The placements `times` times over, each on source 1 or each on its own copy.
        const auto text = [&](bool distinct, int times) {
            std::string sources, objects;
            for (int i = 0; i < count * times; ++i) {
                const std::string id = std::to_string(i + 1);
                const std::string sourceId = distinct ? id : "1";
                if (distinct || i == 0)
                    sources += source(sourceId, copies[size_t(distinct ? i % count : 0)]);
                objects += "<Object Id=\"" + id + "\" SourceID=\"" + sourceId + "\" " +
                           places[i % count] + "/>";
            }
            return "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" width=\"60\" " +
                   "height=\"40\"><Objects>" + objects + "</Objects></Page></Layout>" +
                   output(c.space, 8, 72) + "</Job>";
        };
        // The links from the shared source, once its page is rendered.
        const auto links = [&](NRipJob& shared) {
            auto* cached = dynamic_cast<NRImage*>(shared.CacheAddr()->ObjectCacheByID("1"));
            QorVImage* got = cached ? cached->GetImage(nullptr) : nullptr;
            return got ? g_slist_length(got->image()->downstream) : 0u;
        };

        const int pageBands = c.type == VIPS_INTERPRETATION_CMYK ? 4 : 3;
        NRipJob& distinct = job(text(true, 1));
        const auto want = bytesOf(composed(distinct).image());
        ASSERT_EQ(want.size(), size_t(60 * 40 * pageBands));
        NRipJob& once = job(text(false, 1));
        const auto got = bytesOf(composed(once).image());
        EXPECT_TRUE(got == want) << firstDifference(got, want, 60, pageBands);
        const unsigned linksOnce = links(once);
        EXPECT_GT(linksOnce, 0u);

        NRipJob& thrice = job(text(false, 3));
        const auto over = bytesOf(composed(thrice).image());
        EXPECT_TRUE(over == bytesOf(composed(job(text(true, 3))).image()));
        EXPECT_EQ(links(thrice), linksOnce) << "three times the placements";
    }
}

// Placements of one source through one chain, with transparency and scaled, show one image:
// the page reads as many images for twelve such placements as for six, and equals the page of
// distinct copies of the source placed alike. Placements of another size keep their own.
TEST_F(ProbePageCompose, PlacementsOfOneSourceAndChainShareTheirImage)
{
    const Plain image = plainImage(12, 9, 4, [](int x, int y, int b) {
        return b == 3 ? (x * 23 + y * 5) % 256 : (17 * x + 29 * y + 70 * b) % 256;
    }, 72);
    const int most = 12;
    std::vector<std::string> copies;
    for (int i = 0; i < most; ++i)
        copies.push_back(tiff("logo" + std::to_string(i) + ".tif", image));
    const auto text = [&](bool distinct, int count) {
        std::string sources, objects;
        for (int i = 0; i < count; ++i) {
            const std::string id = std::to_string(i + 1);
            const std::string sourceId = distinct ? id : "1";
            if (distinct || i == 0)
                sources += source(sourceId, copies[size_t(i)]);
            // Every third placement is of another size.
            const char* const size = i % 3 == 2 ? "width=\"6\" height=\"4.5\""
                                                : "width=\"18\" height=\"13.5\"";
            objects += "<Object Id=\"" + id + "\" SourceID=\"" + sourceId + "\" left=\"" +
                       std::to_string(i * 7 % 50) + "\" top=\"" + std::to_string(i * 5 % 30) +
                       "\" " + size + "/>";
        }
        return "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" width=\"70\" " +
               "height=\"50\"><Objects>" + objects + "</Objects></Page></Layout>" +
               output("RGB", 8, 72) + "</Job>";
    };
    const auto inputs = [](const QorVImage& page) {
        return page.isValid() ? g_slist_length(page.image()->upstream) : 0u;
    };
    const QorVImage six = composed(job(text(false, 6)));
    const QorVImage twelve = composed(job(text(false, most)));
    ASSERT_TRUE(six.isValid());
    ASSERT_TRUE(twelve.isValid());
    EXPECT_EQ(inputs(twelve), inputs(six));
    const auto want = bytesOf(composed(job(text(true, most))).image());
    ASSERT_EQ(want.size(), size_t(70 * 50 * 3));
    const auto got = bytesOf(twelve.image());
    EXPECT_TRUE(got == want) << firstDifference(got, want, 70, 3);
}

// Scaled and turned placements of one source with transparency, cut to their boxes, share their
// cut and its mask: the page reads as many images for six or eleven as for one, and equals the
// page of distinct copies placed alike, the one on the page's edge included.
TEST_F(ProbePageCompose, TurnedPlacementsCutToTheirBoxShareTheirCut)
{
    const Plain image = plainImage(16, 12, 4, [](int x, int y, int b) {
        return b == 3 ? (x * 29 + y * 11) % 256 : (13 * x + 31 * y + 60 * b) % 256;
    }, 72);
    const int most = 12;
    std::vector<std::string> copies;
    for (int i = 0; i < most; ++i)
        copies.push_back(tiff("turned" + std::to_string(i) + ".tif", image));
    const auto text = [&](bool distinct, int count) {
        std::string sources, objects;
        for (int i = 0; i < count; ++i) {
            const std::string id = std::to_string(i + 1);
            const std::string sourceId = distinct ? id : "1";
            if (distinct || i == 0)
                sources += source(sourceId, copies[size_t(i)]);
            // The last placement reaches past the page's right edge.
            const int left = i == most - 1 ? 62 : i * 7 % 50;
            objects += "<Object Id=\"" + id + "\" SourceID=\"" + sourceId + "\" left=\"" +
                       std::to_string(left) + "\" top=\"" + std::to_string(i * 5 % 30) +
                       "\" width=\"18\" height=\"13.5\"><Transformations>"
                       "<Scale width=\"18\" height=\"13.5\"/><Rotate degrees=\"30\"/>"
                       "</Transformations></Object>";
        }
        return "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" width=\"70\" " +
               "height=\"50\"><Objects>" + objects + "</Objects></Page></Layout>" +
               output("RGB", 8, 72) + "</Job>";
    };
    const auto inputs = [](const QorVImage& page) {
        return page.isValid() ? g_slist_length(page.image()->upstream) : 0u;
    };
    const QorVImage one = composed(job(text(false, 1)));
    const QorVImage six = composed(job(text(false, 6)));
    const QorVImage eleven = composed(job(text(false, most - 1)));
    const QorVImage twelve = composed(job(text(false, most)));
    ASSERT_TRUE(one.isValid());
    ASSERT_TRUE(six.isValid());
    ASSERT_TRUE(eleven.isValid());
    ASSERT_TRUE(twelve.isValid());
    // The first placement reads the shared image as the others do.
    EXPECT_EQ(inputs(six), inputs(one));
    EXPECT_EQ(inputs(eleven), inputs(six));
    // The placement on the edge is cut again, once.
    EXPECT_LE(inputs(twelve), inputs(six) + 2);
    const auto want = bytesOf(composed(job(text(true, most))).image());
    ASSERT_EQ(want.size(), size_t(70 * 50 * 3));
    const auto got = bytesOf(twelve.image());
    EXPECT_TRUE(got == want) << firstDifference(got, want, 70, 3);
}

// ---- canvas kinds and sizes ---------------------------------------------------------------

TEST_F(ProbePageCompose, CanvasFollowsTheOutputSpaceChannelsAndBits)
{
    struct Case
    {
        const char* space;
        const char* channels;  // NumChannels of the ink set, or null
        int bits;
        int bands;
        VipsBandFormat format;
        VipsCoding coding;
    };
    const Case cases[] = {
        {"RGB", nullptr, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"RGB", "4", 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"RGB", nullptr, 1, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"RGB", nullptr, 16, 3, VIPS_FORMAT_USHORT, VIPS_CODING_NONE},
        {"GRAY", nullptr, 8, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"CMYK", nullptr, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"LAB", nullptr, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ},
        {"NCHA6", nullptr, 8, 6, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
        {"MULTICHANNEL", nullptr, 8, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + " " + (c.channels ? c.channels : "-") + " " +
                     std::to_string(c.bits));
        const std::string inks =
            c.channels ? std::string("<InkSet NumChannels=\"") + c.channels + "\"/>" : "";
        NRipJob& j = job("<Job><Layout><Page Id=\"1\" width=\"14.4\" height=\"7.2\"/></Layout>" +
                         output(c.space, c.bits, 100, inks) + "</Job>");
        QorVImage page = composed(j);
        ASSERT_FALSE(isEmpty(page)) << (handler.reports.empty() ? "" : handler.reports.front());
        EXPECT_EQ(page.Xsize(), 20);
        EXPECT_EQ(page.Ysize(), 10);
        EXPECT_EQ(page.Bands(), c.bands);
        EXPECT_EQ(page.image()->BandFmt, c.format);
        EXPECT_EQ(page.image()->Coding, c.coding);
        handler.reports.clear();
    }
}

// Page sides from 0.2 pixels up to beyond what libvips or an int can hold: tiny sides become
// one pixel; sides libvips refuses give an empty image with one QorVipsException.
TEST_F(ProbePageCompose, CanvasSidesAtTheLimits)
{
    struct Case
    {
        const char* width;
        int pixels;  // expected width, 0 for an empty image with a libvips report
    };
    const Case cases[] = {
        {"0.144", 1},        // 0.2 px
        {"0.432", 1},        // 0.6 px: rounds to 1
        {"1.08", 2},         // 1.5 px
        {"14400000", 0},     // 2e7 px: above libvips' limit
        {"1000000000000", 0},     // 1.4e12 px: beyond int
        {"1000000000000000", 0},  // 1.4e15 px
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        NRipJob& j = job(std::string("<Job><Layout><Page Id=\"1\" width=\"") + c.width +
                         "\" height=\"7.2\"/></Layout>" + output("RGB", 8, 100) + "</Job>");
        QorVImage page = composed(j);
        if (c.pixels > 0) {
            ASSERT_FALSE(isEmpty(page));
            EXPECT_EQ(page.Xsize(), c.pixels);
            EXPECT_EQ(page.Ysize(), 10);
        }
        else {
            EXPECT_TRUE(isEmpty(page));
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports.front().substr(0, 4), "120 ");
        }
        handler.reports.clear();
    }
}

// Objects far to the right or below: their place does not fit beside their size in an int.
TEST_F(ProbePageCompose, ObjectsAtTheEndOfTheIntRangeAreLeftOut)
{
    const Plain a = plainImage(10, 10, 3, [](int x, int, int) { return x; }, 72);
    const std::string file = tiff("a.tif", a);
    for (const char* place : {"left=\"2147483000\" top=\"0\"", "left=\"0\" top=\"2147483640\"",
                              "left=\"2147483647px\" top=\"0\""}) {
        SCOPED_TRACE(place);
        NRipJob& j = job("<Job><Sources>" + source("1", file) +
                         "</Sources><Layout><Page Id=\"1\" width=\"20\" height=\"20\"><Objects>"
                         "<Object Id=\"1\" SourceID=\"1\" " + place + "/>"
                         "<Object Id=\"2\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                         "</Objects></Page></Layout>" + output("RGB", 8, 72) + "</Job>");
        QorVImage page = composed(j);
        ASSERT_FALSE(isEmpty(page));
        EXPECT_EQ(page.Xsize(), 20);
        EXPECT_EQ(page.Ysize(), 20);
        Plain want = inserted(whiteCanvas(20, 20, 3), a.im, 0, 0);
        EXPECT_TRUE(bytesOf(page.image()) == bytesOf(want.im));
    }
}

// "pixel/cm" multiplies both resolutions by 2.54 for the canvas and the places.
TEST_F(ProbePageCompose, PixelPerCentimetreResolution)
{
    const Plain a = plainImage(4, 4, 3, [](int x, int y, int) { return 20 * x + y; }, 254);
    NRipJob& j = job("<Job><Sources>" + source("1", tiff("a.tif", a)) +
                     "</Sources><Layout><Page Id=\"1\" width=\"7.2\" height=\"3.6\"><Objects>"
                     "<Object Id=\"1\" SourceID=\"1\" left=\"1.8\" top=\"0.72\"/>"
                     "</Objects></Page></Layout>"
                     "<Output><Space>RGB</Space><ResolutionX>100</ResolutionX>"
                     "<ResolutionY>100</ResolutionY><ResolutionUnits>pixel/cm</ResolutionUnits>"
                     "</Output></Job>");
    QorVImage page = composed(j);
    ASSERT_FALSE(isEmpty(page));
    EXPECT_EQ(page.Xsize(), 25);  // 0.1 inch at 254 ppi
    EXPECT_EQ(page.Ysize(), 13);  // 12.7 px
    Plain want = inserted(whiteCanvas(25, 13, 3), a.im, 6, 3);  // 6.35 px, 2.54 px
    const auto got = bytesOf(page.image());
    const auto expected = bytesOf(want.im);
    EXPECT_TRUE(got == expected) << firstDifference(got, expected, 25, 3);
}

// The page view zoom halves the canvas and the places of the objects.
TEST_F(ProbePageCompose, ZoomHalvesCanvasAndPlaces)
{
    const Plain solid = plainImage(8, 8, 3, [](int, int, int) { return 0; }, 72);
    EngineRoot engine;
    NPath where(folder);
    NRipJob j(where, &engine, nullptr, nullptr);
    ASSERT_EQ(j.Load(NString("<Job><Sources>" + source("1", tiff("s.tif", solid)) +
                             "</Sources><Layout><Page Id=\"1\" width=\"41\" height=\"21\">"
                             "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"20\" "
                             "top=\"10\"/></Objects></Page></Layout>" +
                             output("RGB", 8, 72) + "</Job>", 4),
                     where, nullptr, nullptr, nullptr),
              0);
    j.AddObservers();
    NRipPage* page = nullptr;
    composed(j, &page);
    ASSERT_NE(page, nullptr);
    QorVTransform half;
    half.qorScale(0.5, 0.5);
    page->SetTransformation(half);
    QorVImage zoomed = page->CreateImage(static_cast<QorVTransform*>(nullptr));
    ASSERT_FALSE(isEmpty(zoomed));
    EXPECT_EQ(zoomed.Xsize(), 21);  // 20.5 px
    EXPECT_EQ(zoomed.Ysize(), 11);  // 10.5 px
    // The object (4 by 4 after the zoom) starts at (10, 5).
    const auto inside = bytesOf(zoomed.extract_area(11, 6, 1, 1).image());
    const auto before = bytesOf(zoomed.extract_area(9, 4, 1, 1).image());
    EXPECT_EQ(std::vector<int>(inside.begin(), inside.end()), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(std::vector<int>(before.begin(), before.end()), (std::vector<int>{255, 255, 255}));
    j.RemoveObservers();
}

// A space without a canvas kind: "Space not supported" with its class's code, empty image.
TEST_F(ProbePageCompose, UnsupportedSpacesAreReported)
{
    NRipJob& xyz = job("<Job><Layout><Page Id=\"1\" width=\"10\" height=\"10\"/></Layout>" +
                       output("XYZ", 8, 72) + "</Job>");
    handler.reports.clear();
    EXPECT_TRUE(isEmpty(composed(xyz)));
    EXPECT_EQ(handler.reports, (std::vector<std::string>{"121 Space not supported"}));
    handler.reports.clear();
}

// An RGB object with an alpha band goes in through its inverted alpha: opaque pixels show the
// object, transparent ones the canvas; at a negative x only the part on the canvas shows and
// the canvas keeps its size. Plain libvips: the colour bands inserted where alpha is 255.
TEST_F(ProbePageCompose, AlphaObjectShowsOnlyItsOpaquePixels)
{
    const auto alpha = [](int x, int y) { return (x + y) % 3 == 0 ? 0 : 255; };
    for (int left : {3, -2}) {
        SCOPED_TRACE(left);
        PassJob pass(output("RGB", 8, 72));
        EXPECT_EQ(pass.Refactor(0, nullptr), 0);
        NRipPage page;
        page.SetParent(&pass);
        std::unique_ptr<NXML> xml(makeXML("<Page Id=\"1\" width=\"12\" height=\"8\"/>"));
        ASSERT_EQ(page.SetData(xml.get()), 0);
        auto* object = new PassObject("Id=\"1\" left=\"" + std::to_string(left) +
                                      "\" top=\"2\" width=\"6\" height=\"4\"");
        handler.reports.clear();  // a negative left fails the object's schema on load
        object->image = madeImage(6, 4, 4, [&](int x, int y, int b) {
            return b == 3 ? alpha(x, y) : 20 * x + 40 * y + b;
        });
        markTransparency(object->image);
        page.PushBack(object);
        ASSERT_EQ(page.Refactor(0, nullptr), 0);
        QorVImage image = page.CreateImage(static_cast<QorVTransform*>(nullptr));
        ASSERT_FALSE(isEmpty(image));
        ASSERT_EQ(image.Xsize(), 12);
        ASSERT_EQ(image.Ysize(), 8);
        ASSERT_EQ(image.Bands(), 3);
        std::vector<unsigned char> want(12 * 8 * 3, 255);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const int px = left + x, py = 2 + y;
                if (px < 0 || alpha(x, y) == 0)
                    continue;
                for (int b = 0; b < 3; ++b)
                    want[(size_t(py) * 12 + px) * 3 + b] = static_cast<unsigned char>(20 * x + 40 * y + b);
            }
        const auto got = bytesOf(image.image());
        EXPECT_TRUE(got == want) << firstDifference(got, want, 12, 3);
        page.SetParent(nullptr);
    }
}

// The page's own repeat description reaches the page image's resources only when it is not the
// default one; inserting objects keeps the record.
TEST_F(ProbePageCompose, RepeatRecordOnlyForAPageRepeat)
{
    const Plain a = plainImage(4, 4, 3, [](int x, int, int) { return x; }, 72);
    const std::string file = tiff("a.tif", a);
    struct Case
    {
        const char* rapport;
        bool record;
        long direction, high, low;
    };
    // The older layer's resource reader is not part of this build: the tests' reader stands in.
    RsrcReaderDouble::Installed reader;
    const Case cases[] = {
        {"", false, 0, 0, 0},
        {"<RapportInfo direction=\"H\"/>", false, 0, 0, 0},
        {"<RapportInfo direction=\"V\" fraction_high=\"2\" fraction_low=\"3\"/>", true, 0, 2, 3},
        {"<RapportInfo direction=\"horizontal\" fraction_high=\"1\" fraction_low=\"4\"/>", true, 1, 1, 4},
        {"<RapportInfo direction=\"H\" fraction_high=\"2\" fraction_low=\"3\"/>", true, 1, 2, 3},
        {"<RapportInfo direction=\"V\" fraction_high=\"1\" fraction_low=\"4\"/>", true, 0, 1, 4},
        {"<RapportInfo direction=\"H\" fraction_high=\"1\" fraction_low=\"1\"/>", true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rapport);
        NRipJob& j = job("<Job><Sources>" + source("1", file) +
                         "</Sources><Layout><Page Id=\"1\" width=\"20\" height=\"20\">" +
                         c.rapport +
                         "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"1\" top=\"1\"/>"
                         "<Object Id=\"2\" SourceID=\"1\" left=\"9\" top=\"9\"/>"
                         "</Objects></Page></Layout>" + output("RGB", 8, 72) + "</Job>");
        QorVImage page = composed(j);
        ASSERT_FALSE(isEmpty(page));
        long direction = -9, high = -9, low = -9, ox = 0, oy = 0, w = 0, h = 0;
        const long found =
            NRipUtils::_getRsrcRapportInfo(page, direction, high, low, ox, oy, w, h);
        EXPECT_EQ(found >= 0, c.record) << found;
        if (c.record) {
            EXPECT_EQ(direction, c.direction);
            EXPECT_EQ(high, c.high);
            EXPECT_EQ(low, c.low);
        }
    }
}

// ---- resize --------------------------------------------------------------------------------

class ProbePageResize : public ProbePageCompose
{
protected:
    static std::string attribute(NRipBaseObject& element, const char* key, int which = 0)
    {
        NString text;
        return element.AttributeForKey(key, text, which) ? text.Data(4) : "<none>";
    }
    // A length read with the unit its text names, in points; NaN when absent.
    static double points(NRipBaseObject& element, const char* key, int which = 1)
    {
        NString text;
        if (!element.AttributeForKey(key, text, which))
            return std::nan("");
        return NUnitConvert::unit2eps(text, NUnitConvert::seeUnits(text));
    }
};

// A page resized to 50 percent of its width is 100 mm wide after the next refactor, not 50
// points: the percentage is of the old page.
TEST_F(ProbePageResize, PercentWidthIsOfTheOldPageAfterTheNextRefactor)
{
    NRipJob& j = job("<Job><Layout><Page Id=\"1\" width=\"200mm\" height=\"100mm\"><Objects>"
                     "<Object Id=\"1\" left=\"0\" top=\"0\" width=\"100mm\" height=\"10mm\" "
                     "autoResizeMask=\"width\"/></Objects></Page></Layout>" +
                     output("RGB", 8, 72) + "</Job>");
    NRipPage* page = nullptr;
    composed(j, &page);
    ASSERT_NE(page, nullptr);
    page->Resize(NString("50%", 4), NString("100mm", 4), 1);
    NRipObject* object = page->ObjectAddr(0, 0);
    ASSERT_NE(object, nullptr);
    const std::string width = attribute(*object, "width");
    EXPECT_NEAR(std::strtod(width.c_str(), nullptr), 50 / 25.4 * 72, 1e-6) << width;
    ASSERT_EQ(j.Refactor(0, nullptr), 0);
    page = j.LayoutAddr()->PageAddr(0, 0);
    EXPECT_NEAR(points(*page, "width"), 100 / 25.4 * 72, 1e-6) << attribute(*page, "width", 0);
}

// Resize on a page that was never refactored (no working copy, old size 0): nothing must be
// written as an infinite or not-a-number length.
TEST_F(ProbePageResize, ResizeBeforeRefactorWritesNoInfiniteLengths)
{
    NRipJob& j = job("<Job><Layout><Page Id=\"1\" width=\"200\" height=\"100\"><Objects>"
                     "<Object Id=\"1\" left=\"10\" top=\"10\" width=\"50\" height=\"20\" "
                     "autoResizeMask=\"left|top|width|height\"/></Objects></Page></Layout>" +
                     output("RGB", 8, 72) + "</Job>");
    NRipPage* page = j.LayoutAddr()->PageAddr(0, 0);
    ASSERT_NE(page, nullptr);
    page->Resize(NString("100", 4), NString("50", 4), 1);
    NRipObject* object = page->ObjectAddr(0, 0);
    ASSERT_NE(object, nullptr);
    for (const char* key : {"left", "top", "width", "height"}) {
        const std::string text = attribute(*object, key);
        EXPECT_EQ(text.find("inf"), std::string::npos) << key << " " << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << key << " " << text;
    }
    handler.reports.clear();
}

// Repeat units in the new size are refused after the page's size texts were written.
TEST_F(ProbePageResize, RepeatUnitsAreRefused)
{
    NRipJob& j = job("<Job><Layout><Page Id=\"1\" width=\"200\" height=\"100\"><Objects>"
                     "<Object Id=\"1\" left=\"10\" top=\"10\" width=\"50\" height=\"20\" "
                     "autoResizeMask=\"width\"/></Objects></Page></Layout>" +
                     output("RGB", 8, 72) + "</Job>");
    NRipPage* page = nullptr;
    composed(j, &page);
    ASSERT_NE(page, nullptr);
    page->Resize(NString("100", 4), NString("2r", 4), 1);
    EXPECT_EQ(handler.reports, (std::vector<std::string>{"0 Repeats units are not allowed"}));
    EXPECT_EQ(attribute(*page, "height"), "2r");
    EXPECT_EQ(attribute(*page->ObjectAddr(0, 0), "width"), "50");
    handler.reports.clear();
}

// The shrink rules on objects as loaded, against the Part's numbers.
TEST_F(ProbePageResize, ObjectsFollowTheirMasksAndShares)
{
    struct Case
    {
        const char* attributes;
        const char* key;
        const char* expected;
    };
    // Page 400 by 400 points shrinks by 100 in both directions.
    const Case cases[] = {
        {"left=\"100\" top=\"100\" width=\"100\" height=\"100\" autoResizeMask=\"top|bottom\"",
         "top", "25pt"},
        {"left=\"100\" top=\"100\" width=\"100\" height=\"100\" autoResizeMask=\"width\" "
         "autoResizePropWidth=\"1/2\"", "width", "50pt"},
        {"left=\"100\" top=\"100\" width=\"100\" height=\"100\" autoResizeMask=\"width\" "
         "autoResizePropWidth=\"1/2/2\"", "width", "75pt"},
        {"left=\"100\" top=\"100\" width=\"200\" height=\"100\" autoResizeMask=\"width\"",
         "width", "150pt"},
        {"left=\"100\" top=\"100\" width=\"100\" height=\"100\" autoResizeMask=\"left\" "
         "autoResizePropLeft=\"3/4\"", "left", "25pt"},
        {"left=\"100\" top=\"100\" height=\"100\" autoPositionMask=\"left\" "
         "autoResizeMask=\"left\"", "width", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NRipJob& j = job(std::string("<Job><Layout><Page Id=\"1\" width=\"400\" height=\"400\">"
                                     "<Objects><Object Id=\"1\" ") +
                         c.attributes + "/></Objects></Page></Layout>" + output("RGB", 8, 72) +
                         "</Job>");
        NRipPage* page = nullptr;
        composed(j, &page);
        ASSERT_NE(page, nullptr);
        page->Resize(NString("300", 4), NString("300", 4), 1);
        NRipObject* object = page->ObjectAddr(0, 0);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(attribute(*object, c.key), c.expected);
        handler.reports.clear();
    }
}

} // namespace
