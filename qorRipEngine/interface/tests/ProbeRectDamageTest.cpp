// Rectangle reads and previews through the shared library over a page that places a JPEG or a
// TIFF cut short: every read fails and says which file, whatever the number of workers, where
// the image library's caches can hand the failed rows on as black to the other workers.
// Progressive reads of such a page end and fail the same way, and the handle reads on.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rectdamage
{

constexpr int kW = 100, kH = 60;

// A baseline JPEG of kW x kH noise written by libvips, then cut to three fifths of its bytes:
// the first rows decode, the later ones fail.
void cutJpeg(const std::string& path)
{
    VipsImage* bands[3] = {};
    for (int b = 0; b < 3; ++b)
        ASSERT_EQ(vips_gaussnoise(&bands[b], kW, kH, "mean", 128.0, "sigma", 50.0, "seed",
                                  b + 1, nullptr), 0);
    VipsImage *noise = nullptr, *rgb = nullptr;
    ASSERT_EQ(vips_bandjoin(bands, &noise, 3, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(noise, &rgb, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(rgb, path.c_str(), nullptr), 0);
    for (VipsImage* i : {bands[0], bands[1], bands[2], noise, rgb})
        g_object_unref(i);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size * 3 / 5), 0);
}

// A kSide x kSide RGB TIFF in strips of 16 rows with its directory ahead of the strips, cut to
// three fifths of its bytes: the strips from row 160 on are missing.
constexpr int kSide = 300;

void cutTiff(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kSide));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kSide));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    // The directory goes first, so that cutting the file cuts strip data only.
    TIFFDeferStrileArrayWriting(tif);
    TIFFWriteCheck(tif, 0, "cutTiff");
    TIFFWriteDirectory(tif);
    TIFFSetDirectory(tif, 0);
    const int rowBytes = kSide * 3;
    std::vector<uint8_t> strip(size_t(rowBytes) * 16);
    for (int s = 0; s * 16 < kSide; ++s) {
        const int rows = std::min(16, kSide - s * 16);
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = uint8_t(i % 251 + 1);
        TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(), tmsize_t(rows) * rowBytes);
    }
    TIFFForceStrileArrayWriting(tif);
    TIFFClose(tif);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size * 3 / 5), 0);
}

bool named(const std::vector<lifetest::Report>& reports, const std::string& file)
{
    for (const lifetest::Report& r : reports)
        if (r.text.find(file) != std::string::npos)
            return true;
    return false;
}

TEST(ProbeRectDamage, EveryReadOfACutSourceFailsAtEveryThreadCount)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    const std::string source = folder.file("cut.jpg");
    cutJpeg(source);
    const std::string job =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
        "</Space></Output><Sources><Source Id=\"1\" URL=\"" + source + "\"/></Sources>"
        "<Layout><Page Id=\"1\" width=\"" + std::to_string(kW) + " px\" height=\"" +
        std::to_string(kH) + " px\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0 px\" "
        "top=\"0 px\"/></Objects></Page></Layout></Job>";
    const re_RECT rect = {0, 0, 50, 50};
    lifetest::takeReports();
    for (int threads : {1, 4, 8}) {
        qorRE_SetActiveThreads(threads);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", round " +
                         std::to_string(round));
            CRipEngineData* handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0,
                                                     lifetest::recordReport, nullptr, nullptr,
                                                     nullptr);
            ASSERT_NE(handle, nullptr);
            std::vector<unsigned char> pixels(50 * 50 * 3);
            long size = long(pixels.size());
            int width = 0, height = 0;
            EXPECT_EQ(qorRE_GetRect(handle, &rect, pixels.data(), &size, &width, &height, 0),
                      -1);
            const std::vector<lifetest::Report> reports = lifetest::takeReports();
            EXPECT_TRUE(named(reports, source)) << reports.size() << " reports";
            // The same page read again on the handle, from whatever the caches kept.
            size = long(pixels.size());
            EXPECT_EQ(qorRE_GetRect(handle, &rect, pixels.data(), &size, &width, &height, 0),
                      -1);
            lifetest::takeReports();
            qorRE_CloseJob(&handle);

            handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr);
            ASSERT_NE(handle, nullptr);
            int w = 40, h = 40;
            std::vector<unsigned char> preview(size_t(w) * h * 3);
            EXPECT_EQ(qorRE_PreviewToMemEx(handle, &w, &h, preview.data(),
                                           long(preview.size()), 0x1, 0),
                      -1);
            qorRE_CloseJob(&handle);
        }
    }
    qorRE_SetActiveThreads(0);
    qorRE_DoneLibrary();
}

// A page of kSide x kPageHeight with `source` placed at its top left; the rows from
// kClearTop on hold no part of it.
constexpr int kPageHeight = 500, kClearTop = 384;

std::string pageJob(const std::string& source)
{
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
           "</Space></Output><Sources><Source Id=\"1\" URL=\"" + source + "\"/></Sources>"
           "<Layout><Page Id=\"1\" width=\"" + std::to_string(kSide) + " px\" height=\"" +
           std::to_string(kPageHeight) + " px\"><Objects><Object Id=\"1\" SourceID=\"1\" "
           "left=\"0 px\" top=\"0 px\"/></Objects></Page></Layout></Job>";
}

// Whether some row of a block of `height` rows of `rowBytes` bytes holds a run of 16 black RGB
// pixels: the sources never hold one, and the page around them is white.
bool blackRow(const unsigned char* pixels, int height, int rowBytes)
{
    const int kRun = 16 * 3;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + size_t(y) * rowBytes;
        int run = 0;
        for (int x = 0; x < rowBytes && run < kRun; ++x)
            run = row[x] == 0 ? run + 1 : 0;
        if (run >= kRun)
            return true;
    }
    return false;
}

// What one progressive read handed over. The file callback has no user data: it reaches the
// record of the read running on its thread.
struct Delivery
{
    int tiles = 0;
    int blackTiles = 0;
    int ends = 0;
    std::vector<std::string> files;

    static thread_local Delivery* current;

    static int onTile(int, int, int, int height, void* pixels, int rowBytes, int, int,
                      void* user)
    {
        auto* d = static_cast<Delivery*>(user);
        ++d->tiles;
        d->blackTiles += blackRow(static_cast<unsigned char*>(pixels), height, rowBytes);
        return 0;
    }
    static int onFile(int, int, int, int, const char* path)
    {
        // The path comes with the UTF-8 byte-order mark in front.
        current->files.push_back(std::string(path).substr(3));
        return 0;
    }
    static void onEnd(void* user) { ++static_cast<Delivery*>(user)->ends; }

    // Tile files with a black run (edge tiles are padded with white).
    int blackFiles() const
    {
        int black = 0;
        for (const std::string& file : files) {
            VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
            EXPECT_NE(image, nullptr) << file;
            if (!image)
                continue;
            size_t size = 0;
            void* pixels = vips_image_write_to_memory(image, &size);
            if (pixels)
                black += blackRow(static_cast<unsigned char*>(pixels), image->Ysize,
                                  int(VIPS_IMAGE_SIZEOF_LINE(image)));
            g_free(pixels);
            g_object_unref(image);
        }
        return black;
    }
};
thread_local Delivery* Delivery::current = nullptr;

// Runs `read` on a thread of its own. A read that has not returned by the deadline ends the
// process as failed: its handle stays locked, so nothing after it could run.
int withDeadline(const std::string& what, std::function<int()> read)
{
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread reader([done, read] { done->set_value(read()); });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fprintf(stderr, "%s did not return within 60 s\n", what.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    reader.join();
    return result.get();
}

int readAsync(CRipEngineData* handle, const re_RECT& rect, Delivery& delivery)
{
    return withDeadline("a progressive read", [&] {
        return qorRE_GetRectAsync(handle, &rect, Delivery::onTile, Delivery::onEnd, 0,
                                  &delivery);
    });
}

int readAsyncToDisk(CRipEngineData* handle, const re_RECT& rect, Delivery& delivery,
                    const std::string& folder)
{
    return withDeadline("a progressive read to disk", [&] {
        Delivery::current = &delivery;
        return qorRE_GetRectAsyncToDisk(handle, &rect, Delivery::onFile, Delivery::onEnd, 0,
                                        &delivery, folder.c_str(), "tile", "tif", 128, 128);
    });
}

// After a failed read, nothing of its renderer is left to read the damaged source: rows of the
// page that hold nothing of it read on the same handle, and the next read of the whole page
// fails again. A failed read hands over no tile of black rows before it fails.
TEST(ProbeRectDamage, ProgressiveReadsOfACutSourceEndAndFail)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    const std::string tiff = folder.file("cut.tif");
    cutTiff(tiff);
    const std::string jpeg = folder.file("cut.jpg");
    cutJpeg(jpeg);
    const std::string good = folder.tiff("good.tif", kSide, kSide);
    const re_RECT whole = {-1, -1, -1, -1};
    const re_RECT clear = {0, kClearTop, kSide, kPageHeight};
    lifetest::takeReports();
    for (int threads : {1, 4}) {
        qorRE_SetActiveThreads(threads);
        // The faults show in a fraction of the runs with several workers.
        const int rounds = threads == 1 ? 2 : 8;
        for (const std::string& source : {tiff, jpeg}) {
            SCOPED_TRACE(source + ", threads " + std::to_string(threads));
            CRipEngineData* handle =
                qorRE_CreateJob(pageJob(source).c_str(), nullptr, nullptr, 0,
                                lifetest::recordReport, nullptr, nullptr, nullptr);
            ASSERT_NE(handle, nullptr);
            CRipEngineData* other =
                qorRE_CreateJob(pageJob(good).c_str(), nullptr, nullptr, 0,
                                lifetest::recordReport, nullptr, nullptr, nullptr);
            ASSERT_NE(other, nullptr);
            const auto readsBelow = [&](const char* after) {
                SCOPED_TRACE(after);
                Delivery below;
                EXPECT_EQ(readAsync(handle, clear, below), 0);
                EXPECT_EQ(below.tiles, 3);
                EXPECT_EQ(below.ends, 1);
                EXPECT_EQ(below.blackTiles, 0);
                const std::vector<lifetest::Report> reports = lifetest::takeReports();
                EXPECT_TRUE(reports.empty()) << reports.front().text;
            };
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                // A read of the damaged page beside a read of a sound one on another handle.
                Delivery damaged, sound;
                int soundResult = -2;
                std::thread beside([&] { soundResult = readAsync(other, whole, sound); });
                EXPECT_EQ(readAsync(handle, whole, damaged), -1);
                beside.join();
                EXPECT_EQ(damaged.ends, 0);
                EXPECT_EQ(damaged.blackTiles, 0) << damaged.tiles << " tiles";
                EXPECT_EQ(soundResult, 0);
                EXPECT_EQ(sound.tiles, 12);
                EXPECT_EQ(sound.ends, 1);
                EXPECT_EQ(sound.blackTiles, 0);
                std::vector<lifetest::Report> reports = lifetest::takeReports();
                EXPECT_TRUE(named(reports, source)) << reports.size() << " reports";
                readsBelow("after a read to memory");

                lifetest::TempFolder tiles;
                Delivery onDisk;
                EXPECT_EQ(readAsyncToDisk(handle, whole, onDisk, tiles.path), -1);
                EXPECT_EQ(onDisk.ends, 0);
                EXPECT_EQ(onDisk.blackFiles(), 0) << onDisk.files.size() << " files";
                reports = lifetest::takeReports();
                EXPECT_TRUE(named(reports, source)) << reports.size() << " reports";
                readsBelow("after a read to disk");
            }
            qorRE_CloseJob(&handle);
            qorRE_CloseJob(&other);
        }
    }
    qorRE_SetActiveThreads(0);
    qorRE_DoneLibrary();
}

// The first read of a cut TIFF, on a fresh handle, with several workers: a worker may take a
// strip's black rows from the loader's cache before the worker whose read failed records it. No
// tile of those rows reaches the host, in memory or on disk.
TEST(ProbeRectDamage, FirstReadOfACutSourceHandsOverNoBlackTile)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    const std::string tiff = folder.file("cut.tif");
    cutTiff(tiff);
    const std::string job = pageJob(tiff);
    const re_RECT whole = {-1, -1, -1, -1};
    qorRE_SetActiveThreads(4);
    // The fault shows in a fraction of the runs.
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CRipEngineData* handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, nullptr,
                                                 nullptr, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        Delivery delivery;
        if (round % 2 == 0) {
            EXPECT_EQ(readAsync(handle, whole, delivery), -1);
            EXPECT_EQ(delivery.blackTiles, 0) << delivery.tiles << " tiles";
        }
        else {
            lifetest::TempFolder tiles;
            EXPECT_EQ(readAsyncToDisk(handle, whole, delivery, tiles.path), -1);
            EXPECT_EQ(delivery.blackFiles(), 0) << delivery.files.size() << " files";
        }
        EXPECT_EQ(delivery.ends, 0);
        qorRE_CloseJob(&handle);
    }
    qorRE_SetActiveThreads(0);
    qorRE_DoneLibrary();
}

// Two handles read at once, one over a cut JPEG and one over a cut TIFF. The image library
// keeps one error text for every thread: each handle's reports name its own file and carry its
// own loader's reason, never the other one's.
TEST(ProbeRectDamage, ConcurrentReadsOfTwoCutSourcesReportTheirOwnReasons)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    struct Side
    {
        std::string file;
        const char* name;
        const char* otherName;
        const char* otherLoader;  // lower case
        CRipEngineData* handle = nullptr;
    };
    Side sides[2] = {{folder.file("cut.jpg"), "cut.jpg", "cut.tif", "tiff"},
                     {folder.file("cut.tif"), "cut.tif", "cut.jpg", "jpeg"}};
    cutJpeg(sides[0].file);
    cutTiff(sides[1].file);
    const re_RECT whole = {-1, -1, -1, -1};
    const re_RECT rect = {0, 0, kSide, kSide};
    const auto reads = [&](Side& side) {
        for (int call = 0; call < 3; ++call) {
            Delivery delivery;
            EXPECT_EQ(readAsync(side.handle, whole, delivery), -1) << side.name;
        }
        std::vector<unsigned char> pixels(size_t(kSide) * kSide * 3);
        long size = long(pixels.size());
        int width = 0, height = 0;
        EXPECT_EQ(qorRE_GetRect(side.handle, &rect, pixels.data(), &size, &width, &height, 0),
                  -1)
            << side.name;
    };
    lifetest::takeReports();
    for (int threads : {1, 4}) {
        qorRE_SetActiveThreads(threads);
        // The reasons crossed over in a fraction of the rounds.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", round " +
                         std::to_string(round));
            for (Side& side : sides) {
                side.handle = qorRE_CreateJob(pageJob(side.file).c_str(), nullptr, nullptr, 0,
                                              lifetest::recordReport, nullptr, nullptr, &side);
                ASSERT_NE(side.handle, nullptr);
            }
            std::thread beside([&] { reads(sides[1]); });
            reads(sides[0]);
            beside.join();
            for (Side& side : sides)
                qorRE_CloseJob(&side.handle);

            int counted[2] = {};
            for (const lifetest::Report& r : lifetest::takeReports()) {
                const auto* side = static_cast<const Side*>(r.user);
                ASSERT_TRUE(side == &sides[0] || side == &sides[1]) << r.text;
                ++counted[side - sides];
                EXPECT_NE(r.text.find(side->file), std::string::npos) << r.text;
                // The reason without the folder, whose random name could hold any word.
                std::string reason = r.text;
                for (size_t at; (at = reason.find(folder.path)) != std::string::npos;)
                    reason.erase(at, folder.path.size());
                std::transform(reason.begin(), reason.end(), reason.begin(),
                               [](unsigned char c) { return char(std::tolower(c)); });
                EXPECT_EQ(reason.find(side->otherName), std::string::npos) << r.text;
                EXPECT_EQ(reason.find(side->otherLoader), std::string::npos) << r.text;
            }
            EXPECT_GE(counted[0], 4);
            EXPECT_GE(counted[1], 4);
        }
    }
    qorRE_SetActiveThreads(0);
    qorRE_DoneLibrary();
}

}  // namespace rectdamage
