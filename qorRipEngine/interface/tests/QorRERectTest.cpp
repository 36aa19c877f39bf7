// QorRERectTest.cpp (qorRipEngine interface tests)
// The rectangle calls over real jobs, with the calls linked in directly: sizes and clamping,
// pixels against libvips, the buffer check's report, pages, the transform call's bounds, demand
// bits, and progressive reads to memory and to disk, on one handle and on two at once.

#include "QorRERect.h"

#include "CRipEngineData.h"
#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "PatternTestSupport.h"
#include "NRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

// One log serves one read: its address goes in as the user pointer and both callbacks cast it
// back. Nothing here locks, so two reads running at the same time need a log each.
struct TileLog
{
    std::vector<std::tuple<int, int, int, int>> tiles;
    std::vector<void*> users;
    int ends = 0;
};

// The row check demands rows without padding. A tile 44 pixels wide with 3 bands of 8 bits must
// come with 44 * 3 * 8 / 8 = 132 bytes a row.
int noteTile(int left, int top, int width, int height, void*, int rowBytes, int bands, int bits,
             void* user)
{
    auto* log = static_cast<TileLog*>(user);
    EXPECT_EQ(rowBytes, width * bands * bits / 8);
    log->tiles.emplace_back(left, top, width, height);
    log->users.push_back(user);
    return 0;
}

void noteEnd(void* user)
{
    ++static_cast<TileLog*>(user)->ends;
}

// noteFile takes no user pointer, so its paths can only go to a global. A test has to clear it
// before each read to disk, or it counts the files of the read before.
std::vector<std::string> gFiles;
int noteFile(int, int, int, int, const char* path)
{
    gFiles.push_back(path);
    return 0;
}

// Sample (x, y, b) of the page images is (x + 3y + 50b) mod 256.
unsigned char sample(int x, int y, int b)
{
    // The cast does the mod 256: sample(299, 199, 2) is 299 + 597 + 100 = 996, stored as 228.
    return static_cast<unsigned char>(x + 3 * y + 50 * b);
}

// A host's image provider of a 300 x 200 RGB pattern; it notes its calls (libvips threads).
struct Provider
{
    std::mutex lock;
    int headers = 0;
    int tiles = 0;
    std::vector<std::string> faults;
};

// One function answers two kinds of call, told apart by `pixels`. Null asks for the header, and
// the size, format and resolution are filled in. Otherwise the header pointers must all be null
// and the samples of one rectangle are written. Broken rules are noted in `faults` for the test to
// check after the read.
int provide(int* width, int* height, int* bands, int* bits, int* space, double* xdpi,
            double* ydpi, void* pixels, void* rect, unsigned long rowSamples, void* user)
{
    auto* provider = static_cast<Provider*>(user);
    // Held for the whole call, since tile calls can overlap and they change the counters and the
    // fault list.
    std::lock_guard<std::mutex> guard(provider->lock);
    if (!pixels) {
        ++provider->headers;
        if (rect || rowSamples)
            provider->faults.push_back("header call with a rectangle");
        *width = 300;
        *height = 200;
        *bands = 3;
        *bits = 8;
        *space = qorRE_ImageProviderSpace(6);
        *xdpi = *ydpi = 72;
        return 0;
    }
    ++provider->tiles;
    if (width || height || bands || bits || space || xdpi || ydpi)
        provider->faults.push_back("tile call with header pointers");
    // The rectangle arrives as four 32-bit integers in the order top, left, bottom, right. That
    // differs from re_RECT, which the tests fill as left, top, right, bottom. Right and bottom lie
    // just outside the tile.
    const auto* r = static_cast<const int32_t*>(rect);
    const int top = r[0], left = r[1], bottom = r[2], right = r[3];
    if (right - left > 128 || bottom - top > 128 || right <= left || bottom <= top)
        provider->faults.push_back("tile " + std::to_string(right - left) + " x " +
                                   std::to_string(bottom - top));
    // The row length is counted in samples, not pixels: a tile 128 wide with 3 bands gives 384.
    // The loop below relies on it, because `out` runs on from one row to the next without a skip.
    if (rowSamples != (unsigned long)(right - left) * 3)
        provider->faults.push_back("row samples " + std::to_string(rowSamples));
    auto* out = static_cast<unsigned char*>(pixels);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            for (int b = 0; b < 3; ++b)
                *out++ = sample(x, y, b);
    return 0;
}


// The initializer runs before main, so the environment is registered before the first test starts.
// googletest takes ownership of the object, so it must not be deleted here.
testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

class QorRERect : public interfacetest::JobTest
{
protected:
    // A patterned RGB image written by libvips, 72 dpi.
    std::string image(const std::string& name, int width, int height, bool wide = false)
    {
        const std::string path = folder.file(name);
        // The writer gets the 8-bit pattern. For a wide image it casts to 16 bits first, which
        // changes the format but not the values, so a sample of 228 stays 228.
        interfacetest::writePattern(path, width, height, sample,
                                    [wide](VipsImage* image, const char* file) {
                                        if (!wide)
                                            return vips_image_write_to_file(image, file, nullptr);
                                        VipsImage* out = nullptr;
                                        EXPECT_EQ(vips_cast(image, &out, VIPS_FORMAT_USHORT,
                                                            nullptr),
                                                  0);
                                        const int written =
                                            vips_image_write_to_file(out, file, nullptr);
                                        // vips_cast returned a new reference, which is dropped
                                        // only after the write: libvips computes pixels on demand,
                                        // so the image has to live until the file is written.
                                        g_object_unref(out);
                                        return written;
                                    });
        return path;
    }

    // A job at 72 dpi whose pages each show one image filling the page.
    CRipEngineData* job(const std::vector<std::pair<int, int>>& sizes, bool wide = false)
    {
        std::vector<interfacetest::ImagePage> pages;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The file name joins the page number and the count of handles so far, so a second job
            // in the same test does not overwrite the images the first still reads.
            const std::string id = std::to_string(i + 1);
            pages.push_back({image("page" + id + std::to_string(handles.size()) + ".v",
                                   sizes[i].first, sizes[i].second, wide),
                             sizes[i].first, sizes[i].second});
        }
        // A wide job needs both the 16-bit images and the 0x400 flag passed to create; the images
        // take their format from the same `wide` argument.
        return create(interfacetest::imagePagesJob(pages), wide ? 0x400 : 0);
    }

};

TEST_F(QorRERect, MeasuresClampedRectanglesOfAPage)
{
    struct Case
    {
        const char* name;
        re_RECT rect;
        int page;
        int width, height;
        long size;
    };
    // Sizes are width * height * 3 bytes. For "right beyond", 5000 is cut to the page's 300, so
    // the width is 300 - 100 = 200 and the size 200 * 50 * 3 = 30000. A rectangle of -1 on all
    // four sides stands for the whole page.
    const Case cases[] = {
        {"whole page", {-1, -1, -1, -1}, 0, 300, 200, 180000},
        {"beyond the page", {0, 0, 100000, 100000}, 0, 300, 200, 180000},
        {"right beyond", {100, 0, 5000, 50}, 0, 200, 50, 30000},
        {"page -5 is page 0", {-1, -1, -1, -1}, -5, 300, 200, 180000},
        {"second page", {-1, -1, -1, -1}, 1, 50, 40, 6000},
        // No pixels: width, height and size are all 0.
        {"no width", {20, 20, 20, 40}, 0, 0, 0, 0},
        {"no width at 10", {10, 10, 10, 20}, 0, 0, 0, 0},
        {"lowest right", {0, 0, INT_MIN, 10}, 0, 0, 0, 0},
        {"no height", {20, 40, 60, 40}, 0, 0, 0, 0},
        {"lowest bottom", {0, 0, 10, INT_MIN}, 0, 0, 0, 0},
        {"right before left", {50, 10, 40, 60}, 0, 0, 0, 0},
        {"left beyond the page", {400, 0, -1, -1}, 0, 0, 0, 0},
        {"top beyond the page", {0, 300, -1, -1}, 0, 0, 0, 0},
    };
    CRipEngineData* handle = job({{300, 200}, {50, 40}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at -1, a value no case expects, so a call that leaves one of them
        // unset fails even where 0 is the right answer.
        long size = -1;
        int width = -1;
        int height = -1;
        EXPECT_EQ(qorRE_GetRect(handle, &c.rect, nullptr, &size, &width, &height, c.page), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(size, c.size);
        if (c.size == 0) {
            // A read of an empty rectangle writes nothing and reports the same.
            unsigned char canary = 0x5a;
            // Going in, `size` is the room in the buffer, here the single canary byte; coming back
            // it must be 0.
            size = 1;
            EXPECT_EQ(qorRE_GetRect(handle, &c.rect, &canary, &size, &width, &height, c.page), 0);
            EXPECT_EQ(canary, 0x5a);
            EXPECT_EQ(size, 0);
            EXPECT_EQ(width, 0);
            EXPECT_EQ(height, 0);
        }
    }
}

TEST_F(QorRERect, SixteenBitPagesTakeTwiceTheBytes)
{
    CRipEngineData* handle = job({{300, 200}}, true);
    long size = 0;
    // A null rectangle means the whole page, and the width and height pointers may be null too.
    // The size is 300 * 200 * 3 samples * 2 bytes = 360000.
    EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    EXPECT_EQ(size, 360000);
}

TEST_F(QorRERect, PixelsArriveRowByRowWithoutPadding)
{
    CRipEngineData* handle = job({{300, 200}});
    const re_RECT rect = {7, 5, 107, 65};
    // The buffer has 8 bytes more than the 18000 needed. `size` goes in as 18008 and comes back as
    // 18000, so buffer[size] is the first byte past the pixels and must keep its 0xCD.
    std::vector<unsigned char> buffer(100 * 60 * 3 + 8, 0xCD);
    long size = long(buffer.size());
    ASSERT_EQ(qorRE_GetRect(handle, &rect, buffer.data(), &size, nullptr, nullptr, 0), 0);
    ASSERT_EQ(size, 100 * 60 * 3);
    int wrong = 0;
    // Buffer pixel (0, 0) is page pixel (7, 5), so its first sample must be 7 + 3 * 5 = 22.
    // Mismatches are added up and checked once.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            for (int b = 0; b < 3; ++b)
                wrong += buffer[(size_t(y) * 100 + x) * 3 + b] != sample(x + 7, y + 5, b);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(buffer[size], 0xCD);
}

TEST_F(QorRERect, AShortBufferIsReportedAndLeftUntouched)
{
    CRipEngineData* handle = job({{300, 200}});
    std::vector<unsigned char> buffer(180000, 0xCD);
    // One byte too few for 300 * 200 * 3 = 180000. On failure `size` comes back as the length
    // needed, so a caller can allocate that much and call again.
    long size = 179999;
    EXPECT_EQ(qorRE_GetRect(handle, nullptr, buffer.data(), &size, nullptr, nullptr, 0), -1);
    EXPECT_EQ(size, 180000);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) {
        return b == 0xCD;
    }));
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 127);
    EXPECT_NE(reports[0].text.find("Should be 180000 bytes long"), std::string::npos)
        << reports[0].text;
    EXPECT_EQ(reports[0].user, this);

    // Out of range pages and transforms fail; a null handle fails unreported.
    EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 1), -1);
    EXPECT_EQ(qorRE_GetRectTransform(handle, nullptr, nullptr, &size, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0, 0, 1000, 0),
              -1);
    EXPECT_EQ(qorRE_GetRect(nullptr, nullptr, nullptr, &size, nullptr, nullptr, 0), -1);
    // Empties the list of reports the failed calls above added. A page number past the end fails,
    // although a negative one is read as page 0.
    lifetest::takeReports();
}

// A source that no image loader reads fails the read with a report naming the file and why,
// whatever its name ends in; the object is never left out of a page read as whole.
TEST_F(QorRERect, AnUnreadableSourceFailsTheReadNamingItsFile)
{
    // The first text holds a zero byte, so its length is given as 16; built from the pointer
    // alone, the string would end after 14 bytes.
    const std::pair<const char*, std::string> files[] = {
        {"noise.gif", std::string("\x13\x88\xfe\x02\x7fGIF noise\x00\x01", 16)},
        {"notes.txt", "A note, not a picture.\n"},
        {"noise", std::string(64, '\x5a')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the job opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
        CRipEngineData* handle = create(interfacetest::imagePagesJob({{path, 30, 20}}));
        ASSERT_NE(handle, nullptr);
        // The buffer is exactly the 1800 bytes that the page needs, so the -1 below cannot come
        // from the buffer check.
        std::vector<unsigned char> pixels(30 * 20 * 3);
        long size = long(pixels.size());
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0), -1);
        const std::vector<lifetest::Report> reports = lifetest::takeReports();
        // Other reports may come along, but a single one has to hold both the path followed by a
        // colon and the reason.
        const bool named = std::any_of(reports.begin(), reports.end(), [&](const auto& r) {
            return r.text.find(path + ": ") != std::string::npos &&
                   r.text.find("no image loader reads it") != std::string::npos;
        });
        EXPECT_TRUE(named) << (reports.empty() ? "no report" : reports[0].text);
    }
}

TEST_F(QorRERect, DemandBitsSetTheHighestStyleAndItStays)
{
    CRipEngineData* handle = job({{30, 20}});
    long size = 0;
    // Before any call the handle may have no engine yet.
    EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    ASSERT_NE(handle->engine, nullptr);
    struct Case
    {
        unsigned long demand;
        int style;
    };
    // The order matters, since the cases share one handle. 0x40000, 0x80000 and 0x100000 choose
    // styles 0, 1 and 2, and the highest bit present wins. A demand of 0 keeps the 2 set before
    // it, and 0x8 keeps the 1.
    const Case cases[] = {
        {0x40000 | 0x100000, 2}, {0, 2}, {0x40000, 0}, {0x80000 | 0x40000, 1}, {0x8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.demand);
        EXPECT_EQ(qorRE_GetRectEx(handle, nullptr, nullptr, &size, nullptr, nullptr, 0, c.demand),
                  0);
        EXPECT_EQ(handle->engine->DemandStyle(), c.style);
    }
    EXPECT_EQ(qorRE_GetRectEx(nullptr, nullptr, nullptr, &size, nullptr, nullptr, 0, 0x40000),
              -1);
}

TEST_F(QorRERect, AsyncTilesOfAPageThenOneEnd)
{
    CRipEngineData* handle = job({{300, 300}});
    TileLog log;
    // The log is checked straight after the call without any wait, so all tiles and the end must
    // have been delivered by the time it returns.
    ASSERT_EQ(qorRE_GetRectAsync(handle, nullptr, noteTile, noteEnd, -5, &log), 0);
    EXPECT_EQ(log.ends, 1);
    ASSERT_EQ(log.tiles.size(), 9u);
    // Tiles are at most 128 on a side, so 300 x 300 gives 3 x 3 = 9. The last column is 300 - 256
    // = 44 wide and occurs once in each of the 3 rows.
    int edges = 0;
    for (const auto& tile : log.tiles)
        edges += std::get<2>(tile) == 44;
    EXPECT_EQ(edges, 3);

    gFiles.clear();
    TileLog disk;
    ASSERT_EQ(qorRE_GetRectAsyncToDisk(handle, nullptr, noteFile, noteEnd, 0, &disk,
                                       folder.path.c_str(), "tile", "tif", 256, 256),
              0);
    EXPECT_EQ(disk.ends, 1);
    // The callback gets each path with a UTF-8 byte order mark in front, which a host has to strip
    // before it opens the file.
    const std::string bom = "\xEF\xBB\xBF";
    // Tiles of 256 cut 300 x 300 into 2 x 2, numbered from 0 on both axes. Comparing sets leaves
    // the order of arrival open.
    const std::set<std::string> expected = {
        bom + folder.file("tile_0_0.tif"), bom + folder.file("tile_1_0.tif"),
        bom + folder.file("tile_0_1.tif"), bom + folder.file("tile_1_1.tif")};
    EXPECT_EQ(std::set<std::string>(gFiles.begin(), gFiles.end()), expected);

    // Without a folder nothing is written and the end still comes.
    gFiles.clear();
    TileLog quiet;
    ASSERT_EQ(qorRE_GetRectAsyncToDisk(handle, nullptr, noteFile, noteEnd, 0, &quiet, "", "x",
                                       "tif", 256, 256),
              0);
    EXPECT_TRUE(gFiles.empty());
    EXPECT_EQ(quiet.ends, 1);
}

TEST_F(QorRERect, AsyncReadsOnTwoHandlesGetOnlyTheirOwnTiles)
{
    CRipEngineData* a = job({{400, 300}});
    CRipEngineData* b = job({{260, 500}});
    TileLog logA;
    TileLog logB;
    std::thread other([&] {
        EXPECT_EQ(qorRE_GetRectAsync(b, nullptr, noteTile, noteEnd, 0, &logB), 0);
    });
    // EXPECT and not ASSERT: a return before join would destroy a running std::thread, which ends
    // the program.
    EXPECT_EQ(qorRE_GetRectAsync(a, nullptr, noteTile, noteEnd, 0, &logA), 0);
    other.join();
    // 400 x 300 gives 4 x 3 tiles of up to 128 and 260 x 500 gives 3 x 4, so both logs hold 12; a
    // tile sent to the wrong log upsets both counts.
    const std::pair<TileLog*, size_t> cases[] = {{&logA, 12u}, {&logB, 12u}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.first->tiles.size(), c.second);
        EXPECT_EQ(c.first->ends, 1);
        for (void* user : c.first->users)
            EXPECT_EQ(user, c.first);
    }
}

TEST_F(QorRERect, AProvidedSourceIsAskedOnceForItsHeaderThenForTiles)
{
    // The source has a Provider name in place of a URL. The same name, "host", must be given to
    // qorRE_SetSourceProviderCB before the first read, because that read asks the provider for its
    // pixels.
    const std::string text =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space></Output><Sources><Source Id=\"1\" Provider=\"host\"/></Sources>"
        "<Layout><Page Id=\"1\" width=\"300\" height=\"200\"><Objects><Object Id=\"1\" "
        "SourceID=\"1\" left=\"0\" top=\"0\" width=\"300\" height=\"200\"/></Objects>"
        "</Page></Layout></Job>";
    CRipEngineData* handle = qorRE_CreateJob(text.c_str(), nullptr, nullptr, 0,
                                             lifetest::recordReport, nullptr, nullptr, this);
    ASSERT_NE(handle, nullptr);
    // This job is not made by the fixture's create, so the test adds the handle to the fixture's
    // list itself.
    handles.push_back(handle);
    Provider provider;
    ASSERT_EQ(qorRE_SetSourceProviderCB(handle, "host", provide, &provider), 0);

    std::vector<unsigned char> buffer(300 * 200 * 3);
    long size = long(buffer.size());
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, buffer.data(), &size, nullptr, nullptr, 0), 0);
    EXPECT_GE(provider.headers, 1);
    EXPECT_GE(provider.tiles, 4);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(provider.faults.empty()) << provider.faults.front();
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            for (int b = 0; b < 3; ++b)
                wrong += buffer[(size_t(y) * 300 + x) * 3 + b] != sample(x, y, b);
    EXPECT_EQ(wrong, 0);
}

} // namespace
