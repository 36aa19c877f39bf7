// NRImageTest.cpp (qorRipEngine tests)
// The image sources over files written by libvips: opening by kind and page, the image
// queries, failures, blank images, checksums, copies, pages and pyramid levels, the kill flag.

#include "ImageSourcesTestSupport.h"

#include "NRImage.h"
#include "NRImageCallback.h"
#include "NRImagePDF.h"
#include "NRImagePSD.h"
#include "NRImageTIFF.h"
#include "NRImageV.h"

#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace
{

// Answers `key` with a buffer of 256 bytes; the text, or "<-1>" for no answer.
std::string query(NRObject& source, const char* key)
{
    char buffer[256];
    unsigned long length = sizeof buffer;
    if (source.DataProvider(key, buffer, &length) != 0)
        return "<-1>";
    EXPECT_EQ(length, std::strlen(buffer));
    return std::string(buffer, length);
}

template <class Source>
std::unique_ptr<Source> sourceOn(const std::string& path)
{
    auto source = std::make_unique<Source>();
    source->SetFileName(NPath(path));
    return source;
}

int firstSample(QorVImage* image)
{
    return pixelsOf(image->extract_area(0, 0, 1, 1))[0];
}

} // namespace

using NRImageTest = ImageSourcesTest;

// The cache creates sources by class record.
TEST_F(NRImageTest, ClassRecordsCreateEmptySources)
{
    struct Case { const NRuntimeClass* record; const char* name; const NRuntimeClass* base; };
    const Case cases[] = {
        {NRImage::GetThisClass(), "NRImage", NRColorations::GetThisClass()},
        {NRImageTIFF::GetThisClass(), "NRImageTIFF", NRImage::GetThisClass()},
        {NRImagePDF::GetThisClass(), "NRImagePDF", NRImage::GetThisClass()},
        {NRImagePSD::GetThisClass(), "NRImagePSD", NRImage::GetThisClass()},
        {NRImageV::GetThisClass(), "NRImageV", NRImage::GetThisClass()},
        {NRImageCallback::GetThisClass(), "NRImageCallback", NRImage::GetThisClass()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record->name, c.name);
        EXPECT_EQ(c.record->schema, 0xffff);
        EXPECT_EQ(c.record->baseClassGetter(), c.base);
        std::unique_ptr<NBaseObject> made(c.record->CreateObject());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetRuntimeClass(), c.record);
        auto* image = static_cast<NRImage*>(made.get());
        EXPECT_FALSE(image->IsOpen());
        EXPECT_EQ(image->Checksum(), 0u);
    }
}

TEST_F(NRImageTest, FilesOpenByKindAndPage)
{
    saveImage(patternImage(40, 10, 3, 72), path("a.jpg"), "jpegsave", nullptr);
    saveImage(patternImage(41, 10, 3, 72), path("a:b.tif"), "tiffsave", nullptr);
    // Three pages of 12 rows in a file without extension; page p starts at row 12 p.
    saveImage(patternImage(42, 36, 3, 72), path("sample"), "tiffsave", "page_height", 12,
              nullptr);

    struct Case { const char* file; bool tiff; int page; int width; int first; const char* extra; };
    const Case cases[] = {
        {"a.jpg", false, 0, 40, -1, ""},
        {"a:b.tif", true, 0, 41, 0, "0"},
        {"sample", true, 0, 42, 0, "0"},
        {"sample", true, 2, 42, 72, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " page " << c.page);
        std::unique_ptr<NRImage> source;
        if (c.tiff) {
            auto tiff = sourceOn<NRImageTIFF>(path(c.file));
            tiff->SetPage(c.page);
            source = std::move(tiff);
        }
        else
            source = sourceOn<NRImage>(path(c.file));
        EXPECT_EQ(source->GetExtraData().Data(), c.extra);
        QorVImage* image = source->GetImage(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(source->IsOpen());
        EXPECT_EQ(image->Xsize(), c.width);
        if (c.first >= 0) {
            EXPECT_EQ(firstSample(image), c.first);
        }
    }
}

// A page the file does not hold fails, however far past the end it lies: a page beyond the
// loader's range never opens the first page instead.
TEST_F(NRImageTest, PagesPastTheEndFail)
{
    saveImage(patternImage(42, 36, 3, 72), path("pages.tif"), "tiffsave", "page_height", 12,
              nullptr);
    for (int page : {3, 100000, 100001, 2147483646}) {
        SCOPED_TRACE(page);
        auto tiff = sourceOn<NRImageTIFF>(path("pages.tif"));
        tiff->SetPage(page);
        EXPECT_EQ(tiff->GetImage(nullptr), nullptr);
        EXPECT_FALSE(tiff->IsOpen());
    }
}

TEST_F(NRImageTest, DocumentQueriesAnswerFromTheImage)
{
    saveImage(patternImage(1000, 500, 3, 254), path("design.tif"), "tiffsave", nullptr);
    auto source = sourceOn<NRImageTIFF>(path("design.tif"));

    struct Case { const char* key; const char* answer; };
    const Case cases[] = {
        {"Document.width", "1000pixels"},
        {"document.WIDTH.mm", "100.00mm"},
        {"Document.height.in", "1.97in"},
        {"Document.width.furlong", "<-1>"},
        {"Document.resX", "254.00dpi"},
        {"Document.resX.dpi", "254.00dpi"},
        {"Document.resY.PPC", "100.00pixel/cm"},
        {"Document.bands", "3"},
        {"Document.name", "design"},
        {"Document.Filename", "design.tif"},
        {"Document.channel@2.index", "2"},
        {"Document.channel.index", "-1"},
        {"Document.channel@2", "<-1>"},
        {"Document.IData.anything", "<-1>"},
        {"Document", "<-1>"},
        {"SOURCE.url", "design"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(query(*source, c.key), c.answer);
    }
}

TEST_F(NRImageTest, AnswerMustFitTheBuffer)
{
    saveImage(patternImage(10, 10, 1, 72, VIPS_INTERPRETATION_B_W), path("design.tif"),
              "tiffsave", nullptr);
    auto source = sourceOn<NRImage>(path("design.tif"));
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    unsigned long length = 6;       // "design" and no room for the zero byte
    EXPECT_EQ(source->DataProvider("Document.name", buffer, &length), -1);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(buffer[0], 'x');
    length = 7;
    EXPECT_EQ(source->DataProvider("Document.name", buffer, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(buffer, "design");
}

// A failed open leaves the source closed and reports only a missing file; the next use tries
// again.
TEST_F(NRImageTest, FailuresLeaveTheSourceClosed)
{
    std::filesystem::create_directory(path("folder.tif"));
    writeFile(path("text.tif"), "not an image");
    struct Case { const char* file; const char* report; };
    const Case cases[] = {
        {"missing.tif", "128 "},
        {"folder.tif", nullptr},
        {"text.tif", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = sourceOn<NRImageTIFF>(path(c.file));
        EXPECT_EQ(source->GetImage(nullptr), nullptr);
        EXPECT_FALSE(source->IsOpen());
        EXPECT_EQ(query(*source, "Document.width"), "<-1>");
        if (c.report) {
            ASSERT_EQ(handler.reports.size(), 2u);
            EXPECT_EQ(handler.reports[0], c.report + path(c.file));
            handler.reports.clear();
        }
    }
    EXPECT_EQ(vips_error_buffer(), std::string());

    auto source = sourceOn<NRImageTIFF>(path("late.tif"));
    EXPECT_EQ(source->GetImage(nullptr), nullptr);
    handler.reports.clear();
    saveImage(patternImage(5, 5, 3, 72), path("late.tif"), "tiffsave", nullptr);
    ASSERT_NE(source->GetImage(nullptr), nullptr);
}

TEST_F(NRImageTest, BlankImages)
{
    struct Case
    {
        int space, bands, depth;
        double ppi;
        int wantBands;
        VipsInterpretation type;
        double wantPpi;
    };
    const Case cases[] = {
        {6, 0, 8, 0, 3, VIPS_INTERPRETATION_RGB, 72},
        {6, 0, 16, 300, 3, VIPS_INTERPRETATION_RGB16, 300},
        {4, 0, 8, 72, 4, VIPS_INTERPRETATION_CMYK, 72},
        {1, 1, 8, 72, 1, VIPS_INTERPRETATION_B_W, 72},
        {3, 0, 8, 72, 4, VIPS_INTERPRETATION_LAB, 72},     // LabQ-coded
        {15, 0, 8, 72, 6, VIPS_INTERPRETATION_MULTIBAND, 72},
        {0, 2, 8, 72, 2, VIPS_INTERPRETATION_MULTIBAND, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " depth " << c.depth);
        NRImage blank(c.space, 4, 3, c.bands, c.ppi, c.ppi, c.depth, nullptr);
        EXPECT_TRUE(blank.IsOpen());
        QorVImage* image = blank.GetImage(nullptr);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->isValid());
        EXPECT_EQ(image->Xsize(), 4);
        EXPECT_EQ(image->Ysize(), 3);
        EXPECT_EQ(image->Bands(), c.wantBands);
        EXPECT_EQ(image->Type(), c.type);
        // The image layer keeps resolutions in single precision.
        EXPECT_NEAR(image->Xres() * 25.4, c.wantPpi, 1e-4);
        EXPECT_NEAR(image->Yres() * 25.4, c.wantPpi, 1e-4);
    }
    NRImage white(6, 2, 2, 0, 0, 0, 8, "");
    EXPECT_EQ(pixelsOf(*white.GetImage(nullptr)), std::vector<unsigned char>(12, 255));

    // A space without a white image: an image object without pixels, open all the same.
    NRImage xyz(2, 4, 3, 0, 72, 72, 8, nullptr);
    EXPECT_TRUE(xyz.IsOpen());
    ASSERT_NE(xyz.GetImage(nullptr), nullptr);
    EXPECT_FALSE(xyz.GetImage(nullptr)->isValid());
}

TEST_F(NRImageTest, ChecksumFollowsFileNameAndExtraData)
{
    NRImage a, b, c;
    a.SetFileName(NPath(path("x.tif")));
    b.SetFileName(NPath(path("x.tif")));
    c.SetFileName(NPath(path("y.tif")));
    EXPECT_NE(a.Checksum(), 0u);
    EXPECT_EQ(a.Checksum(), b.Checksum());
    EXPECT_NE(a.Checksum(), c.Checksum());

    NString text("value");
    b.SetExtraData("key", text);
    NString got;
    EXPECT_TRUE(b.GetExtraData("KEY", got));
    EXPECT_EQ(got.Data(), "value");
    EXPECT_FALSE(a.GetExtraData("key", got));

    // A TIFF source's page is mixed in when the checksum is computed, not when it is set.
    NRImageTIFF page0, page2;
    page0.SetFileName(NPath(path("x.tif")));
    page2.SetFileName(NPath(path("x.tif")));
    page2.SetPage(2);
    EXPECT_EQ(page0.Checksum(), page2.Checksum());
    page2.UpdateChecksum();
    EXPECT_NE(page0.Checksum(), page2.Checksum());
}

TEST_F(NRImageTest, FileNameChangeAndCopiesDropTheImage)
{
    saveImage(patternImage(7, 5, 3, 72), path("a.tif"), "tiffsave", nullptr);
    saveImage(patternImage(9, 5, 3, 72), path("b.tif"), "tiffsave", nullptr);
    auto source = sourceOn<NRImageTIFF>(path("a.tif"));
    ASSERT_NE(source->GetImage(nullptr), nullptr);
    NString text("kept");
    source->SetExtraData("key", text);

    NRImageTIFF copy;
    copy = *source;
    EXPECT_FALSE(copy.IsOpen());
    EXPECT_EQ(copy.GetFileName().Data(), path("a.tif"));
    NString got;
    EXPECT_FALSE(copy.GetExtraData("key", got));
    EXPECT_TRUE(source->IsOpen()) << "the copy's source keeps its image";

    source->SetFileName(NPath(path("b.tif")));
    EXPECT_FALSE(source->IsOpen());
    ASSERT_NE(source->GetImage(nullptr), nullptr);
    EXPECT_EQ(source->GetImage(nullptr)->Xsize(), 9);
    ASSERT_NE(copy.GetImage(nullptr), nullptr);
    EXPECT_EQ(copy.GetImage(nullptr)->Xsize(), 7);
}

TEST_F(NRImageTest, SamePageKeepsTheImage)
{
    saveImage(patternImage(8, 8, 3, 72), path("p.tif"), "tiffsave", "page_height", 4, nullptr);
    auto source = sourceOn<NRImageTIFF>(path("p.tif"));
    QorVImage* first = source->GetImage(nullptr);
    ASSERT_NE(first, nullptr);
    source->SetPage(0);
    EXPECT_TRUE(source->IsOpen());
    EXPECT_EQ(source->GetImage(nullptr), first);
    source->SetPage(1);
    EXPECT_FALSE(source->IsOpen());
    ASSERT_NE(source->GetImage(nullptr), nullptr);
    EXPECT_EQ(firstSample(source->GetImage(nullptr)), 12);

    // Pages that do not exist open nothing, and no other page instead.
    for (int page : {-1, 2}) {
        source->SetPage(page);
        EXPECT_EQ(source->GetImage(nullptr), nullptr) << page;
    }
}

// Levels of the pyramid: 400, 200, 100, 50, 25 and 12 pixels square. The target is the scaled
// size of the page open when the search starts; the search starts at level 0.
TEST_F(NRImageTest, PyramidLevelSuitsTheScale)
{
    saveImage(patternImage(400, 400, 3, 72), path("pyramid.tif"), "tiffsave", "tile", TRUE,
              "tile_width", 16, "tile_height", 16, "pyramid", TRUE, nullptr);
    saveImage(patternImage(400, 400, 3, 72), path("flat.tif"), "tiffsave", nullptr);

    struct Case { const char* file; int startPage; double scale; int result; int page; };
    const Case cases[] = {
        {"pyramid.tif", 0, 0.5, 0, 1},      // level 1 is the target size, level 2 below it
        {"pyramid.tif", 0, 0.3, 0, 1},
        {"pyramid.tif", 0, 0.2, 0, 2},
        {"pyramid.tif", 0, 0.05, 0, 4},
        {"pyramid.tif", 3, 0.3, 0, 4},      // 15 pixels from the 50 of page 3
        {"pyramid.tif", 1, 2.0, 0, 1},      // enlargement keeps the page
        {"pyramid.tif", 0, 0.01, -1, 5},    // past the last level: the last one, closed
        {"flat.tif", 0, 0.5, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " scale " << c.scale);
        auto source = sourceOn<NRImageTIFF>(path(c.file));
        source->SetPage(c.startPage);
        EXPECT_EQ(source->IsPyramid() != 0, std::string(c.file) == "pyramid.tif");
        EXPECT_EQ(source->GetPyramid(c.scale, c.scale), c.result);
        if (c.page >= 0) {
            EXPECT_EQ(source->GetPage(), c.page);
        }
        ASSERT_NE(source->GetImage(nullptr), nullptr);
        if (c.result == 0) {
            EXPECT_EQ(source->GetImage(nullptr)->Xsize(), 400 >> source->GetPage());
        }
    }
}

TEST_F(NRImageTest, ImageFormatFilesMustBeComplete)
{
    saveImage(patternImage(30, 20, 3, 72), path("whole.v"), "vipssave", nullptr);
    const std::string bytes = fileBytes(path("whole.v"));
    writeFile(path("cut.v"), bytes.substr(0, 64 + 30 * 20 * 3 - 1));
    writeFile(path("header.v"), bytes.substr(0, 40));

    struct Case { const char* file; bool opens; };
    const Case cases[] = {
        {"whole.v", true}, {"cut.v", false}, {"header.v", false}, {"missing.v", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = sourceOn<NRImageV>(path(c.file));
        EXPECT_EQ(source->GetImage(nullptr) != nullptr, c.opens);
    }
}

// Headers written by hand: magic, width, height, bands, bits, format, coding, type, resolutions,
// data length, in either byte order.
TEST_F(NRImageTest, ImageFormatHeaderAnnouncesTheFileSize)
{
    struct Case
    {
        bool bigEndian;
        uint32_t magic;
        int32_t width, height, bands, format, coding, length;
        size_t size;
        int64_t expected;
    };
    const Case cases[] = {
        {false, 0xb6a6f208, 30, 20, 3, 0, 0, 0, 64, 64 + 1800},
        {true, 0x08f2a6b6, 30, 20, 3, 2, 0, 0, 64, 64 + 3600},         // ushort, big-endian
        {false, 0xb6a6f208, 30, 20, 4, 0, 2, 0, 64, 64 + 2400},        // LabQ
        {false, 0xb6a6f208, 30, 20, 3, 0, 1, 999, 64, 64 + 999},       // other coding
        {false, 0xb6a6f208, 10000000, 10000000, 10000000, 9, 0, 0, 64, -1},
        {false, 0xb6a6f208, 30, 20, 3, 10, 0, 0, 64, -1},              // no such format
        {false, 0xb6a6f208, 0, 20, 3, 0, 0, 0, 64, -1},
        {false, 0x12345678, 30, 20, 3, 0, 0, 0, 64, -1},
        {false, 0xb6a6f208, 30, 20, 3, 0, 0, 0, 63, -1},
        {true, 0xb6a6f208, 30, 20, 3, 0, 0, 0, 64, -1},                // order and magic disagree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bands
                                        << " format " << c.format << " coding " << c.coding);
        unsigned char header[64] = {};
        // The magic is always most significant byte first; the fields follow the file's order.
        auto put = [&](size_t offset, uint32_t v, bool big) {
            for (int i = 0; i < 4; ++i)
                header[offset + i] = uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i));
        };
        put(0, c.magic, true);
        const int32_t fields[] = {c.width, c.height, c.bands, 8, c.format, c.coding, 22};
        for (int i = 0; i < 7; ++i)
            put(4 + 4 * i, uint32_t(fields[i]), c.bigEndian);
        put(40, uint32_t(c.length), c.bigEndian);
        EXPECT_EQ(NRImageV::ExpectedFileSize(header, c.size), c.expected);
    }
}

TEST_F(NRImageTest, KillStopsARunningEvaluation)
{
    NRImage closed;
    EXPECT_EQ(closed.Kill(), 1);

    saveImage(patternImage(600, 600, 3, 72), path("big.tif"), "tiffsave", "tile", TRUE,
              "tile_width", 64, "tile_height", 64, nullptr);
    auto source = sourceOn<NRImageTIFF>(path("big.tif"));
    QorVImage* image = source->GetImage(nullptr);
    ASSERT_NE(image, nullptr);
    // A pipeline built on the image kills the source's image as its evaluation starts: the
    // start is signalled on the evaluating thread every time, while a busy machine may finish
    // a small image before the first progress report.
    QorVImage inverted = image->invert();
    vips_image_set_progress(inverted.image(), TRUE);
    int kills = 0;
    struct Context { NRImage* source; int* kills; } context{source.get(), &kills};
    g_signal_connect(inverted.image(), "preeval",
                     G_CALLBACK(+[](VipsImage*, VipsProgress*, void* data) {
                         auto* c = static_cast<Context*>(data);
                         if ((*c->kills)++ == 0) {
                             EXPECT_EQ(c->source->Kill(), 0);
                         }
                     }),
                     &context);
    EXPECT_THROW(inverted.avg(), vips::VError);
    EXPECT_GT(kills, 0);
    vips_error_clear();
}

namespace
{

// libvips' worker thread count for a scope.
struct Workers
{
    explicit Workers(int count) : saved(vips_concurrency_get()) { vips_concurrency_set(count); }
    ~Workers() { vips_concurrency_set(saved); }
    int saved;
};

// The image's pixels read by libvips' workers; false when a read fails.
bool readPixels(QorVImage* image, std::string& pixels)
{
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image->image(), &size);
    if (!memory) {
        vips_error_clear();
        return false;
    }
    pixels.assign(static_cast<char*>(memory), size);
    g_free(memory);
    return true;
}

// Offset of the first marker of the kind after the start of image.
size_t markerOffset(const std::string& bytes, unsigned char marker)
{
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            static_cast<unsigned char>(bytes[i + 1]) == marker)
            return i;
    return std::string::npos;
}

} // namespace

// A JPEG source opens with no options: harmless damage that libjpeg only warns about leaves
// every row as it was, while a file cut inside its scan data fails its reads.
TEST_F(NRImageTest, JpegSourcesFailOnlyWhenPixelsAreMissing)
{
    std::vector<std::pair<std::string, std::string>> files;
    saveImage(patternImage(301, 203, 3, 72), path("made.jpg"), "jpegsave", nullptr);
    files.emplace_back("baseline", fileBytes(path("made.jpg")));
    saveImage(patternImage(301, 203, 3, 72), path("made.jpg"), "jpegsave", "interlace", TRUE,
              nullptr);
    files.emplace_back("progressive", fileBytes(path("made.jpg")));
    // From qt6-base-dev, which scripts/install-deps installs.
    const std::string debian = "/usr/share/qt6/doc/global/template/images/Qt-header-bg.jpg";
    if (std::filesystem::exists(debian))
        files.emplace_back(debian, fileBytes(debian));
    const Workers many(8);
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        const std::string& good = file.second;
        writeFile(path("good.jpg"), good);
        auto reference = sourceOn<NRImage>(path("good.jpg"));
        std::string original;
        ASSERT_NE(reference->GetImage(nullptr), nullptr);
        ASSERT_TRUE(readPixels(reference->GetImage(nullptr), original));
        ASSERT_EQ(good.substr(good.size() - 2), "\xFF\xD9");
        const size_t scan = markerOffset(good, 0xDA);
        ASSERT_NE(scan, std::string::npos);
        std::string stray = good;
        stray.insert(markerOffset(good, 0xDB), "\x12\x34");
        const std::pair<const char*, std::string> whole[] = {
            {"no end marker", good.substr(0, good.size() - 2)},
            {"stray bytes", stray},
            {"stray bytes, no end marker", stray.substr(0, stray.size() - 2)},
        };
        for (const auto& c : whole) {
            SCOPED_TRACE(c.first);
            writeFile(path("damaged.jpg"), c.second);
            auto source = sourceOn<NRImage>(path("damaged.jpg"));
            QorVImage* image = source->GetImage(nullptr);
            ASSERT_NE(image, nullptr);
            std::string pixels;
            EXPECT_TRUE(readPixels(image, pixels));
            EXPECT_EQ(pixels, original);
            EXPECT_EQ(source->ReadFailures(), 0);
        }
        writeFile(path("cut.jpg"), good.substr(0, scan + (good.size() - scan) / 2));
        auto cut = sourceOn<NRImage>(path("cut.jpg"));
        std::string pixels;
        QorVImage* image = cut->GetImage(nullptr);
        EXPECT_FALSE(image && readPixels(image, pixels) && cut->ReadFailures() == 0);
    }
    EXPECT_TRUE(handler.reports.empty());
}
