// QorPdfLoadTest.cpp (qorVips codecs tests)
// "qorpdfload" over the PDF library: binding, header, strips, inversion and the profile item.
// The binding is process-wide, so the test that finds no library runs first.

#include "../../../qorPDF/tests/PdfFixtures.h"
#include "QorCodecs.h"
#include "QorPdf.h"
#include "QorVips.h"

#include "qorCMM.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

std::string lastError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}

std::vector<uint8_t> bytesOf(VipsImage* image)
{
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return out;
}

VipsImage* loadPdf(const std::string& path, const char* settings = nullptr)
{
    VipsImage* out = nullptr;
    if (vips_call("qorpdfload", path.c_str(), &out, "xmlSettings", settings, nullptr))
        return nullptr;
    return out;
}

void bindReal()
{
    qor_pdf_set_library_folders({QOR_PDF_FOLDER});
    ASSERT_TRUE(qor_pdf_bind());
}

std::atomic<int> rects_g{0};
int (*realGetRect_g)(qorPDF_RENDERER*, int, int, int, int, void*) = nullptr;

int countingGetRect(qorPDF_RENDERER* r, int x, int y, int w, int h, void* dst)
{
    ++rects_g;
    return realGetRect_g(r, x, y, w, h, dst);
}

class QorPdfLoad : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(lastError(), ""); }
    FixtureFolder folder;
};

} // namespace

TEST_F(QorPdfLoad, BindsOnlyACompleteLibraryAndTriesAgain)
{
    const std::string pdf = folder.write("page.pdf", pdfText({FixturePage()}));
    qor_pdf_set_library_folders({folder.path()});
    EXPECT_EQ(qorvips__ispdf(pdf.c_str()), 0);
    // Without the library the file is still this loader's, which says why it fails.
    EXPECT_STREQ(vips_foreign_find_load(pdf.c_str()), "VipsForeignLoadQorPdf");
    EXPECT_EQ(loadPdf(pdf), nullptr);
    EXPECT_NE(lastError().find(pdf + ": PDF and PostScript sources are not supported here"),
              std::string::npos);
    qor_pdf_set_library_folders({folder.path(), QOR_PDF_STUB_FOLDER});
    EXPECT_EQ(qorvips__ispdf(pdf.c_str()), 0);      // no qorPDF_getRect: unsupported
    qor_pdf_set_library_folders({QOR_PDF_STUB_FOLDER, QOR_PDF_FOLDER});
    EXPECT_EQ(qorvips__ispdf(pdf.c_str()), 1);
    EXPECT_EQ(qorvips__getPagesPdf(pdf.c_str()), 1);
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(vips_foreign_find_load(pdf.c_str()))),
                 "qorpdfload");
    const std::string png = folder.write("image.png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(qorvips__ispdf(png.c_str()), 0);
    EXPECT_EQ(qorvips__getPagesPdf(png.c_str()), 0);
}

// A library installed without development files has only its runtime name. The binding is
// process-wide, so the bind runs in a fresh copy of this program.
TEST(QorPdfBinding, BindsALibraryInstalledUnderItsRuntimeNameOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixtureFolder runtime;
    EXPECT_EXIT(
        {
            std::filesystem::copy_file(QOR_PDF_FILE, runtime.path() + "/" + QOR_PDF_RUNTIME_NAME);
            qor_pdf_set_library_folders({runtime.path()});
            std::exit(qor_pdf_bind() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(QorPdfLoad, InkIsInvertedAndRgbCopied)
{
    bindReal();
    struct Case { const char* name; const char* colour; const char* settings;
                  VipsInterpretation type; std::vector<uint8_t> pixel; };
    const Case cases[] = {
        {"rgb", "0 0 1 rg", nullptr, VIPS_INTERPRETATION_RGB, {0, 0, 255, 255}},
        {"cmyk", "0 1 0 0 k", "<RenderPdfSettings><Colorspace>CMYK</Colorspace>"
                              "</RenderPdfSettings>", VIPS_INTERPRETATION_CMYK,
         {255, 0, 255, 255, 0}},
        {"gray", "0.2 g", "<RenderPdfSettings><Colorspace>GRAY</Colorspace>"
                          "<BitsPerComponent>16</BitsPerComponent></RenderPdfSettings>",
         VIPS_INTERPRETATION_RGB, {0x33, 0x33, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".pdf",
                                              pdfText({filledPage(72, 40, c.colour)}));
        VipsImage* image = loadPdf(path, c.settings);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(image->Xsize, 72);
        EXPECT_EQ(image->Ysize, 40);
        EXPECT_EQ(image->Type, c.type);
        EXPECT_EQ(image->Xres, double(72 / 25.4f));
        const std::vector<uint8_t> bytes = bytesOf(image);
        const size_t pixel = c.pixel.size();
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - long(pixel), bytes.end()), c.pixel);
        EXPECT_EQ(vips_image_get_typeof(image, "qor-icc-checksum"), GType(0));
        g_object_unref(image);
    }
}

TEST_F(QorPdfLoad, HeaderFailures)
{
    bindReal();
    const std::string pdf = folder.write("p.pdf", pdfText({FixturePage()}));
    VipsImage* image = vips_image_new();
    EXPECT_EQ(qorvips__pdf_read_header(pdf.c_str(), image, 0,
                                       "<RenderPdfSettings><BitsPerComponent>4"
                                       "</BitsPerComponent></RenderPdfSettings>"), -1);
    EXPECT_NE(lastError(), "");
    const std::string flat = folder.write("flat.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                      "%%BoundingBox: 0 0 0 10\n");
    // A page without area is refused with its box as the reason alone: whoever opened the
    // file names it, and the settings are not repeated.
    EXPECT_EQ(qorvips__pdf_read_header(flat.c_str(), image, 2, "<x/>"), -1);
    const std::string error = lastError();
    EXPECT_EQ(error, "the page box is empty: %%BoundingBox: 0 0 0 10\n");
    g_object_unref(image);
}

// A file whose bytes are PDF or PostScript is read through the PDF library only: when the
// library refuses it, no other loader of libvips draws it.
TEST_F(QorPdfLoad, PdfAndPostScriptBytesGoThroughTheLibraryOnly)
{
    bindReal();
    std::string deep = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    for (int node = 2; node < 40; ++node)
        deep += std::to_string(node) + " 0 obj << /Type /Pages /Kids [" +
                std::to_string(node + 1) + " 0 R] /Count 1 >> endobj\n";
    deep += "40 0 obj << /Type /Pages /Kids [40 0 R] /Count 1 >> endobj\n"
            "trailer << /Root 1 0 R >>\n%%EOF\n";
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"no-page.pdf", deep},
        {"late-header.pdf", std::string(300, ' ') + deep},
        {"ctrl-d.ps", "\x04%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\n0 0 72 72 rectfill\n"
                      "showpage\n"},
        {"named.jpg", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.name, c.bytes);
        EXPECT_STREQ(vips_foreign_find_load(path.c_str()), "VipsForeignLoadQorPdf");
        VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
        EXPECT_EQ(image, nullptr);
        if (image)
            g_object_unref(image);
        const std::string error = lastError();
        // The reason alone: the caller that opened the file names it once, in front.
        EXPECT_EQ(error.find("refused by the PDF library"), 0u) << error;
        EXPECT_EQ(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find("qor_pdf2vips"), std::string::npos) << error;
        // The library's own reason follows.
        if (c.bytes == deep)
            EXPECT_NE(error.find("no page of its page tree loads"), std::string::npos) << error;
    }
    const std::string png = folder.write("image.png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(qorvips__ispdfbytes(png.c_str()), 0);
}

// A 2 x 2 grey TIFF whose description, "scanned from %PDF-1.4 proof", lies right after its
// header, as some writers store it.
std::string tiffWithDescriptionFirst()
{
    std::string tiff("II*\0\0\0\0\0", 8);
    const std::string description("scanned from %PDF-1.4 proof", 28);
    const uint32_t pixels = 8 + 28, ifd = pixels + 4;
    tiff += description + std::string("\x10\x50\x90\xD0", 4);
    const auto put = [&tiff](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff += char((value >> (8 * i)) & 0xFF);
    };
    tiff.replace(4, 4, std::string{char(ifd), 0, 0, 0});
    const struct { uint16_t tag, type; uint32_t count, value; } entries[] = {
        {256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {270, 2, 28, 8}, {273, 4, 1, pixels}, {278, 3, 1, 2}, {279, 4, 1, 4},
    };
    put(std::size(entries), 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    put(0, 4);
    return tiff;
}

// A file that begins with another image format's signature is that format, whatever its first
// KiB says; PostScript behind blank lines or a printer-job header goes to the PDF library.
TEST_F(QorPdfLoad, SignaturesOfOtherFormatsDecideAndPrinterJobsArePostScript)
{
    bindReal();
    const std::string tiff = folder.write("described.tif", tiffWithDescriptionFirst());
    EXPECT_EQ(qorvips__ispdfbytes(tiff.c_str()), 0);
    VipsImage* image = vips_image_new_from_file(tiff.c_str(), nullptr);
    ASSERT_NE(image, nullptr) << lastError();
    EXPECT_EQ(vips_image_get_width(image), 2);
    EXPECT_EQ(bytesOf(image), (std::vector<uint8_t>{0x10, 0x50, 0x90, 0xD0}));
    g_object_unref(image);
    const std::string others[] = {"\x89PNG\r\n\x1A\n%PDF-1.4", "\xFF\xD8\xFF\xE0%PDF-1.4",
                                  "8BPS%PDF-1.4", "GIF89a%PDF-1.4",
                                  std::string("MM\0*%PDF-1.4", 12)};
    for (const std::string& bytes : others) {
        const std::string path = folder.write("other", bytes);
        EXPECT_EQ(qorvips__ispdfbytes(path.c_str()), 0) << bytes;
    }
    const std::string page = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\n0 0 72 72 rectfill\n"
                             "showpage\n";
    const std::string prefixes[] = {"\n\r\n  \n",
                                    "\x1B%-12345X@PJL JOB NAME=\"x\"\r\n"
                                    "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n"};
    for (const std::string& prefix : prefixes) {
        const std::string path = folder.write("job.ps", prefix + page);
        EXPECT_EQ(qorvips__ispdfbytes(path.c_str()), 1);
        EXPECT_STREQ(vips_foreign_find_load(path.c_str()), "VipsForeignLoadQorPdf");
    }
}

TEST_F(QorPdfLoad, OutputProfileGivesTheChecksumItem)
{
    bindReal();
    qorCMMProfile srgb = qorCMM_LoadProfileFromFile("@sRGB");
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(srgb, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(srgb, 3, &data, sizeof data);
    const std::string icc = folder.write("out.icc", std::string(static_cast<const char*>(data),
                                                                size_t(size)));
    const std::string pdf = folder.write("p.pdf", pdfText({filledPage(20, 20, "1 0 0 rg")}));
    const std::string settings = "<RenderPdfSettings><OutputProfile>" + icc +
                                 "</OutputProfile></RenderPdfSettings>";
    VipsImage* image = loadPdf(pdf, settings.c_str());
    ASSERT_NE(image, nullptr) << lastError();
    bytesOf(image);
    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    EXPECT_EQ(uint32_t(checksum), qorCMM_ChecksumProfile(srgb));
    EXPECT_NE(qorCMM_GetProfileFromCache(uint32_t(checksum)), nullptr);
    g_object_unref(image);
    qorCMM_CloseProfile(&srgb);
}

TEST_F(QorPdfLoad, StripsComeFromTheCacheWhenReadAgain)
{
    bindReal();
    FixturePage page = filledPage(100, 100, "0 0 1 rg");
    const std::string path = folder.write("p.pdf", pdfText({page}));
    QorPdfFunctions* bound = qor_pdf_bound_functions();
    ASSERT_NE(bound, nullptr);
    realGetRect_g = bound->getRect;
    bound->getRect = countingGetRect;
    VipsImage* image = loadPdf(path);
    ASSERT_NE(image, nullptr);
    rects_g = 0;
    const std::vector<uint8_t> first = bytesOf(image);
    // One pixel asked when the pixels are first needed, then 100 rows in 16-row strips.
    EXPECT_EQ(rects_g.load(), 8);
    const std::vector<uint8_t> second = bytesOf(image);
    EXPECT_EQ(rects_g.load(), 8);
    EXPECT_EQ(first, second);
    g_object_unref(image);
    bound->getRect = realGetRect_g;
}

// Opened as the engine opens a source (no access asked for), the page is read strip by strip:
// reading its top renders the top, not the whole page into a temporary copy.
TEST_F(QorPdfLoad, ReadingTheTopRendersOnlyTheTop)
{
    bindReal();
    const std::string path = folder.write("tall.pdf", pdfText({filledPage(100, 800, "0 g")}));
    QorPdfFunctions* bound = qor_pdf_bound_functions();
    ASSERT_NE(bound, nullptr);
    realGetRect_g = bound->getRect;
    bound->getRect = countingGetRect;
    VipsImage* image = loadPdf(path);
    ASSERT_NE(image, nullptr) << lastError();
    rects_g = 0;
    VipsImage* top = nullptr;
    ASSERT_EQ(vips_crop(image, &top, 0, 0, 100, 16, nullptr), 0);
    const std::vector<uint8_t> bytes = bytesOf(top);
    EXPECT_EQ(bytes.size(), size_t(100 * 16 * 4));
    EXPECT_LT(rects_g.load(), 50 / 2);      // 800 rows are 50 strips
    g_object_unref(top);
    g_object_unref(image);
    bound->getRect = realGetRect_g;
}

// The cache holds the memory budget in bytes, whatever the sample size: a page that fits is
// kept whole for the next read; at 16 bits the same page no longer fits and is not kept.
TEST_F(QorPdfLoad, CacheHoldsTheBudgetInBytes)
{
    bindReal();
    const std::string path = folder.write("big.pdf",
                                          pdfText({filledPage(400, 800, "0 0 0 1 k")}));
    const int64_t budget = 2 << 20;
    QorVips::SetMaxMemory(budget);
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::string settings = "<RenderPdfSettings><Colorspace>CMYK</Colorspace>"
                                     "<BitsPerComponent>" + std::to_string(bits) +
                                     "</BitsPerComponent></RenderPdfSettings>";
        const int64_t before = int64_t(vips_tracked_get_mem());
        VipsImage* image = loadPdf(path, settings.c_str());
        ASSERT_NE(image, nullptr) << lastError();
        double mean = 0;
        ASSERT_EQ(vips_avg(image, &mean, nullptr), 0);
        EXPECT_DOUBLE_EQ(mean, (bits == 8 ? 255 : 65535) * 3 / 5.0);    // K and coverage
        const int64_t held = int64_t(vips_tracked_get_mem()) - before;
        const int64_t page = 400 * 800 * 5 * (bits / 8);
        if (page < budget)
            EXPECT_GE(held, page);
        EXPECT_LT(held, budget * 5 / 4);
        g_object_unref(image);
    }
    QorVips::SetMaxMemory(0);
}

TEST(QorPdfCache, TilesFollowTheBudget)
{
    struct Case { int width, height, pixelBytes; int64_t strip, budget; int window, tiles; };
    const Case cases[] = {
        {1000, 1000000, 4, 64000, 734003200, 0, 11467},     // the 700 MiB default
        {1000, 100, 4, 64000, 734003200, 16, 7},            // the whole page, short strip too
        {1000, 1000000, 4, 64000, 1000, 16, 1},              // at least one
        {1000, 1000000, 4, 64000, 734003200, 16, 16},       // too large: the window only
        {1000, 1000000, 4, 64000, 320000, 16, 4},            // a window past the budget
        {1000, 1000, 4, 64000, 6000000, 16, 63},             // 8 bits fit whole
        {1000, 1000, 8, 128000, 6000000, 16, 16},            // 16 bits do not
        {1000, 1000000, 8, 128000, 734003200, 0, 5733},     // 16 bits: twice the bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor_pdf_cache_tiles(c.width, c.height, c.pixelBytes, c.strip, c.budget,
                                      c.window), c.tiles)
            << c.width << " x " << c.height << " x " << c.pixelBytes << ", " << c.budget;
    EXPECT_EQ(qor_codecs_budget(), 734003200);          // no budget set in this process
}

// Pages kept open but no longer read let go of their renderer and strips once the pages read
// after them fill their share of the budget (the page read last stays), and a page read again
// is drawn again with the same pixels; within the share, pages read again come from memory.
TEST_F(QorPdfLoad, PagesNoLongerReadLetGoOfTheirStripsAndReadTheSameAgain)
{
    bindReal();
    const int pages = 40;
    std::vector<FixturePage> list;
    for (int i = 0; i < pages; ++i) {
        FixturePage p = filledPage(200, 200, std::to_string(i / double(pages)) + " 0.5 1 rg");
        p.content += " 0 0 0 rg " + std::to_string(5 * i) + " 10 4 180 re f";
        list.push_back(p);
    }
    const std::string path = folder.write("pages.pdf", pdfText(list));
    const char settings[] = "<RenderPdfSettings><Dpi>72</Dpi></RenderPdfSettings>";
    QorPdfFunctions* bound = qor_pdf_bound_functions();
    ASSERT_NE(bound, nullptr);
    realGetRect_g = bound->getRect;
    bound->getRect = countingGetRect;
    const auto open = [&](int page) {
        VipsImage* image = nullptr;
        EXPECT_EQ(vips_call("qorpdfload", path.c_str(), &image, "page", page, "xmlSettings",
                            settings, nullptr), 0) << lastError();
        return image;
    };
    const int64_t pageBytes = 200 * 200 * 4;       // RGB and coverage
    struct Case
    {
        unsigned long budget;
        int held;               // pages whose renderer and strips stay once all are read
    };
    // 8 MiB leaves 64 KiB to pages nothing reads, less than one page; 2 GiB keeps all forty.
    for (const Case& c : {Case{8UL << 20, 1}, Case{2UL << 30, pages}}) {
        SCOPED_TRACE(c.budget);
        QorVips::SetMaxMemory(c.budget);
        const int64_t before = int64_t(vips_tracked_get_mem());
        std::vector<VipsImage*> images;
        std::vector<std::vector<uint8_t>> first;
        for (int i = 0; i < pages; ++i) {
            images.push_back(open(i));
            ASSERT_NE(images.back(), nullptr);
            first.push_back(bytesOf(images.back()));
            ASSERT_EQ(first.back().size(), size_t(pageBytes));
        }
        EXPECT_NE(first[0], first[1]);
        const QorPdfHeld held = qor_pdf_held();
        EXPECT_EQ(held.pages, c.held);
        EXPECT_EQ(held.idlePages, c.held);
        const int64_t grown = int64_t(vips_tracked_get_mem()) - before;
        if (c.held == 1)
            EXPECT_LT(grown, 3 * pageBytes);
        else
            EXPECT_GE(grown, pages * pageBytes);
        // Read again, each page gives the pixels of its first reading; the page read last, and
        // every page within the share, without drawing.
        for (const int i : {pages - 1, 0, pages / 2}) {
            rects_g = 0;
            EXPECT_EQ(bytesOf(images[size_t(i)]), first[size_t(i)]) << i;
            EXPECT_EQ(rects_g.load() > 0, c.held == 1 && i != pages - 1) << i;
        }
        for (VipsImage* image : images)
            g_object_unref(image);
        EXPECT_EQ(qor_pdf_held().pages, 0);
    }
    QorVips::SetMaxMemory(0);
    bound->getRect = realGetRect_g;
}

// A page let go and read again is drawn from the file it was first read from, or fails with
// the file, the page and why: the file was replaced, rewritten, deleted or emptied.
TEST_F(QorPdfLoad, PageReadAgainFromAChangedFileFailsNamingIt)
{
    bindReal();
    const char settings[] = "<RenderPdfSettings><Dpi>72</Dpi></RenderPdfSettings>";
    const std::string first = pdfText({filledPage(200, 200, "1 0 0 rg"),
                                       filledPage(200, 200, "0 1 0 rg")});
    const std::string other = pdfText({filledPage(200, 200, "0 0 1 rg"),
                                       filledPage(200, 200, "1 1 0 rg")});
    struct Case
    {
        const char* name;
        void (*change)(const std::string& path, const std::string& other, FixtureFolder& folder);
        const char* why;        // in the error; null when the page reads the same
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&, const std::string&, FixtureFolder&) {}, nullptr},
        {"replaced", [](const std::string& path, const std::string& text, FixtureFolder& f) {
             std::filesystem::rename(f.write("other.pdf", text), path);
         }, "changed since page 1 was first read"},
        {"rewritten", [](const std::string& path, const std::string& text, FixtureFolder&) {
             std::FILE* file = std::fopen(path.c_str(), "wb");
             std::fwrite(text.data(), 1, text.size(), file);
             std::fclose(file);
         }, "changed since page 1 was first read"},
        {"deleted", [](const std::string& path, const std::string&, FixtureFolder&) {
             std::filesystem::remove(path);
         }, "no longer exists"},
        {"emptied", [](const std::string& path, const std::string&, FixtureFolder&) {
             std::filesystem::resize_file(path, 0);
         }, "is empty"},
    };
    // 8 MiB leaves 64 KiB to pages nothing reads: page 1 is let go once page 2 is read.
    QorVips::SetMaxMemory(8UL << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".pdf", first);
        VipsImage* pages[2] = {};
        std::vector<uint8_t> drawn;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(vips_call("qorpdfload", path.c_str(), &pages[i], "page", i, "xmlSettings",
                                settings, nullptr), 0) << lastError();
            const std::vector<uint8_t> bytes = bytesOf(pages[i]);
            if (i == 0)
                drawn = bytes;
        }
        ASSERT_EQ(qor_pdf_held().pages, 1);
        c.change(path, other, folder);
        size_t size = 0;
        void* again = vips_image_write_to_memory(pages[0], &size);
        if (!c.why) {
            ASSERT_NE(again, nullptr) << lastError();
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(again),
                                           static_cast<uint8_t*>(again) + size), drawn);
        }
        else {
            EXPECT_EQ(again, nullptr);
            const std::string error = lastError();
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_NE(error.find("page 1"), std::string::npos) << error;
        }
        g_free(again);
        // The page still held reads as it did.
        EXPECT_FALSE(bytesOf(pages[1]).empty());
        for (VipsImage* page : pages)
            g_object_unref(page);
    }
    QorVips::SetMaxMemory(0);
}
