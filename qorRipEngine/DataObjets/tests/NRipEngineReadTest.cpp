// NRipEngineReadTest.cpp (qorRipEngine tests)
// The render engine's reads: clipping and sizes, pixels against plain libvips, the buffer
// checks, rows, the page and transform forms, demand styles; then progressive delivery to a
// tile callback and to tile files, stops, overlapping reads and late tiles.

#include "NRipEngine.h"

#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"

#include "NRipFlipTransform.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransformManager.h"
#include "NVImageArea.h"

#include <vips/vips.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// A job whose refactor does nothing; the tests fill its layout.
class ReadJob : public NRipJob
{
public:
    using NRipJob::Refactor;
    // Returns the stored result, so a test can make the engine's preprocessing fail by setting -1.
    // The using-declaration above keeps the other Refactor overloads from being hidden.
    int Refactor(unsigned long, NRipBasePtrArray*) override { return refactorResult; }
    void Unrefactor(unsigned long) override {}
    int refactorResult = 0;
};

// A page whose image is made by the test.
class ReadPage : public NRipPage
{
public:
    explicit ReadPage(QorVImage image) : image(std::move(image)) {}
    using NRipPage::CreateImage;
    // Ignores the transform it is given, so the page's reads start from the very pixels the test
    // made.
    QorVImage CreateImage(QorVTransform*) override { return image; }
    QorVImage image;
};

// A flip whose images are linked by the test.
class LinkedFlip : public NRipFlipTransform
{
public:
    // Sets the entering and the leaving image directly, so no flip has to run and the two may
    // differ in bands and content, which tells a test which one was read.
    LinkedFlip(const QorVImage& in, const QorVImage& out)
    {
        _preLink(in);
        _postLink(out);
    }
};

// A 16-bit image of the same pattern, scaled to the full range.
QorVImage pattern16(int width, int height, int bands)
{
    // The factor 257 maps 255 to exactly 65535 and 1 to 257, so the high and the low byte are
    // equal. The multiplication leaves floating-point samples, hence the cast back to 16 bits.
    VipsImage* wide = nullptr;
    const QorVImage source = patternImage(width, height, bands, 72);
    EXPECT_EQ(vips_cast(source.image(), &wide, VIPS_FORMAT_USHORT, nullptr), 0);
    VipsImage* scaled = nullptr;
    EXPECT_EQ(vips_linear1(wide, &scaled, 257.0, 0.0, "uchar", FALSE, nullptr), 0);
    VipsImage* back = nullptr;
    EXPECT_EQ(vips_cast(scaled, &back, VIPS_FORMAT_USHORT, nullptr), 0);
    // The operations keep their own references to their inputs, so dropping these two does not
    // break the result.
    g_object_unref(wide);
    g_object_unref(scaled);
    // The handle does not own an image it wraps: keep it for the process.
    static std::vector<VipsImage*> kept;
    kept.push_back(back);
    return QorVImage(back);
}

// The pixels of a rectangle of an image, by libvips alone.
std::vector<unsigned char> plainPixels(const QorVImage& image, int left, int top, int width,
                                       int height)
{
    // The reference for the engine's reads. It cuts the area and writes it out as tightly packed
    // rows, so a vector compare also checks that the engine adds no padding.
    VipsImage* cut = nullptr;
    EXPECT_EQ(vips_extract_area(image.image(), &cut, left, top, width, height, nullptr), 0);
    size_t length = 0;
    auto* bytes = static_cast<unsigned char*>(vips_image_write_to_memory(cut, &length));
    std::vector<unsigned char> result(bytes, bytes + length);
    // The memory comes from GLib's allocator and has to go back through g_free, so the bytes are
    // copied into the vector first.
    g_free(bytes);
    g_object_unref(cut);
    return result;
}

// One call of the tile callback with its arguments. The pixels are a copy, because the buffer is
// only relied on during the call.
struct Tile
{
    int left, top, width, height, rowBytes, bands, bits;
    void* user;
    std::vector<unsigned char> pixels;
};

// Passed to a read as its user pointer and filled by noteTile and noteEnd. It takes no lock, so it
// depends on the callbacks of one read not running at the same time, and two reads at once need
// two logs.
struct TileLog
{
    std::vector<Tile> tiles;
    int ends = 0;
    int stopAfter = 0;            // a non-zero result from this tile on (1-based); 0 never
    // Called by noteTile after the tile has been added, so the hook sees a count that includes the
    // current tile.
    std::function<void()> onTile;
};

// Records the tile, runs the hook, then answers whether to go on. With stopAfter at 1 the very
// first tile returns 1 and stops the read; with 0 the answer is always 0.
int noteTile(int left, int top, int width, int height, void* pixels, int rowBytes, int bands,
             int bits, void* user)
{
    auto* log = static_cast<TileLog*>(user);
    const auto* bytes = static_cast<unsigned char*>(pixels);
    log->tiles.push_back({left, top, width, height, rowBytes, bands, bits, user,
                          std::vector<unsigned char>(bytes, bytes + size_t(rowBytes) * height)});
    if (log->onTile)
        log->onTile();
    return log->stopAfter && int(log->tiles.size()) >= log->stopAfter ? 1 : 0;
}

void noteEnd(void* user)
{
    auto* log = static_cast<TileLog*>(user);
    ++log->ends;
}

// The file callback has no user pointer, so its paths go to this global. A test clears it before a
// read, or it would see the paths of the one before.
std::vector<std::string> gFiles;
int noteFile(int, int, int, int, const char* path)
{
    gFiles.push_back(path);
    return 0;
}

// A set drops duplicates and the order of arrival. Tests therefore compare the number of tiles as
// well, or a tile delivered twice would go unnoticed.
std::set<std::tuple<int, int, int, int>> placesOf(const TileLog& log)
{
    std::set<std::tuple<int, int, int, int>> places;
    for (const Tile& tile : log.tiles)
        places.insert({tile.left, tile.top, tile.width, tile.height});
    return places;
}

// An image of tiles of 128 x 128 in a row, 3 bands, whose tiles the test computes: `compute`
// gets the tile's column and fills the region, or answers false to fail it.
struct ScriptedImage
{
    // Runs on libvips' worker threads, possibly for several columns at once, so anything it shares
    // with the test needs a lock.
    std::function<bool(int column, VipsRegion* out)> compute;

    // The column follows from the left edge, for example 256 / 128 = 2, which holds as long as the
    // regions asked for lie on the 128 grid. A result of -1 tells libvips that the region failed.
    static int generate(VipsRegion* out, void*, void* script, void*, gboolean*)
    {
        return static_cast<ScriptedImage*>(script)->compute(out->valid.left / 128, out) ? 0
                                                                                        : -1;
    }

    // Nothing is computed here; libvips calls generate when pixels are asked for. The image keeps
    // a pointer to this object, so the script must outlive each use of the image.
    QorVImage image(int columns)
    {
        QorVImage made;
        VipsImage* out = made.image();
        vips_image_init_fields(out, columns * 128, 128, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
        // The empty input list marks the image as a source, and the small-tile hint asks for
        // tile-shaped requests.
        EXPECT_EQ(vips_image_pipelinev(out, VIPS_DEMAND_STYLE_SMALLTILE, nullptr), 0);
        EXPECT_EQ(vips_image_generate(out, nullptr, generate, nullptr, this, nullptr), 0);
        return made;
    }
};

void fillRegion(VipsRegion* out, unsigned char value)
{
    // Filled row by row, because the rows of a region may lie further apart in memory than their
    // own length.
    const VipsRect& r = out->valid;
    for (int y = 0; y < r.height; ++y)
        std::memset(VIPS_REGION_ADDR(out, r.left, r.top + y), value,
                    size_t(VIPS_REGION_SIZEOF_LINE(out)));
}

// Sets libvips' worker count for the scope.
struct Workers
{
    // The setting is for the whole process. The destructor passes 0, which brings back libvips'
    // default rather than a number set before.
    explicit Workers(int count) { vips_concurrency_set(count); }
    ~Workers() { vips_concurrency_set(0); }
};

testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorReadFonts"));

} // namespace

class NRipEngineReadTest : public ImageSourcesTest
{
protected:
    ReadPage* addPage(const QorVImage& image)
    {
        auto* page = new ReadPage(image);
        EXPECT_TRUE(job.LayoutAddr()->PushBack(page));
        return page;
    }

    ReadJob job;
};

// A null buffer makes the read report its size without delivering pixels. Right and bottom are
// exclusive, so {10, 20, 30, 50} is 20 x 30 and 1800 bytes. Values past the edge are clipped:
// {100, 10, 9999, 30} on a 500-wide image leaves 400 x 20, or 24000 bytes. A -1 stands for the
// image's own edge.
TEST_F(NRipEngineReadTest, MeasuresTheClippedRectangleWithoutABuffer)
{
    struct Case
    {
        const char* name;
        bool wide;
        int width, height;
        re_RECT rect;
        int expectedWidth, expectedHeight;
        long expectedSize;
    };
    const Case cases[] = {
        {"whole", false, 300, 200, {-1, -1, -1, -1}, 300, 200, 180000},
        {"whole 16-bit", true, 300, 200, {-1, -1, -1, -1}, 300, 200, 360000},
        {"beyond the image", false, 500, 400, {0, 0, 100000, 100000}, 500, 400, 600000},
        {"right beyond", false, 500, 400, {100, 10, 9999, 30}, 400, 20, 24000},
        {"inner", false, 500, 400, {10, 20, 30, 50}, 20, 30, 1800},
        // No pixels: width and height are both 0.
        {"right before left", false, 500, 400, {100, 0, 60, 10}, 0, 0, 0},
        {"left beyond the image", false, 500, 400, {600, 0, -1, -1}, 0, 0, 0},
    };
    // The forms that take an image work without a job, so none is given.
    NRipEngine engine(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QorVImage image =
            c.wide ? pattern16(c.width, c.height, 3) : patternImage(c.width, c.height, 3, 72);
        // The -7 shows that all three outputs are written, also when the result is 0.
        long size = -7;
        int width = -7;
        int height = -7;
        EXPECT_EQ(engine.ReadRect(image, &c.rect, &size, nullptr, &width, &height), 0);
        EXPECT_EQ(width, c.expectedWidth);
        EXPECT_EQ(height, c.expectedHeight);
        EXPECT_EQ(size, c.expectedSize);
    }
}

TEST_F(NRipEngineReadTest, PixelsEqualPlainLibvipsAndFillExactlyTheBlock)
{
    struct Case
    {
        const char* name;
        bool wide;
        re_RECT rect;
        int left, top, width, height;
    };
    const Case cases[] = {
        {"whole", false, {-1, -1, -1, -1}, 0, 0, 500, 400},
        {"inner", false, {7, 5, 307, 205}, 7, 5, 300, 200},
        {"clamped", false, {450, 390, 9999, 9999}, 450, 390, 50, 10},
        {"16-bit", true, {3, 4, 103, 54}, 3, 4, 100, 50},
    };
    NRipEngine engine(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pipeline, not a plain buffer: the read evaluates it.
        const QorVImage image = (c.wide ? pattern16(500, 400, 3) : patternImage(500, 400, 3, 72))
                                    .flipver();
        const std::vector<unsigned char> expected =
            plainPixels(image, c.left, c.top, c.width, c.height);
        // Sixteen marker bytes behind the block reveal a write past its end. The size goes in as
        // the capacity and must come back as the bytes of the block, without these sixteen.
        std::vector<unsigned char> buffer(expected.size() + 16, 0xAB);
        long size = long(buffer.size());
        int width = 0;
        int height = 0;
        ASSERT_EQ(engine.ReadRect(image, &c.rect, &size, buffer.data(), &width, &height), 0);
        EXPECT_EQ(size, long(expected.size()));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + expected.size(), buffer.end(),
                                [](unsigned char b) { return b == 0xAB; }));
    }
}

TEST_F(NRipEngineReadTest, BadBuffersFailAndLeaveTheBufferUntouched)
{
    NRipEngine engine(nullptr, nullptr);
    const QorVImage image = patternImage(300, 200, 3, 72);
    const re_RECT whole = {-1, -1, -1, -1};
    std::vector<unsigned char> buffer(180000, 0xAB);

    // One byte less than 300 * 200 * 3 = 180000. The call fails, yet puts the needed size in the
    // variable, so a caller can allocate that much and try again.
    long size = 179999;
    EXPECT_EQ(engine.ReadRect(image, &whole, &size, buffer.data(), nullptr, nullptr), -1);
    EXPECT_EQ(size, 180000);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) {
        return b == 0xAB;
    }));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "127 Should be 180000 bytes long");
    handler.reports.clear();

    // No size: no capacity to check against.
    int width = 0;
    EXPECT_EQ(engine.ReadRect(image, &whole, nullptr, buffer.data(), &width, nullptr), -1);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_TRUE(handler.reports.empty());

    // A left below -1 makes the cut fail with libvips' error.
    const re_RECT before = {-5, 0, 10, 10};
    size = long(buffer.size());
    EXPECT_EQ(engine.ReadRect(image, &before, &size, buffer.data(), nullptr, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // Searching backwards from position 0 tests for a prefix: the number is checked, while the
    // text libvips puts behind it is left open.
    EXPECT_EQ(handler.reports[0].rfind("120 ", 0), 0u) << handler.reports[0];
    handler.reports.clear();

    // A rectangle without pixels reads nothing and succeeds.
    const re_RECT empty = {10, 10, 10, 50};
    // Left and right are both 10, so the width is 0. The size is set again, because the failed
    // calls before may have changed it.
    size = long(buffer.size());
    EXPECT_EQ(engine.ReadRect(image, &empty, &size, buffer.data(), &width, nullptr), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(buffer[0], 0xAB);
}

// Takes a first row and a number of rows and covers the full width: rows 10 to 14 of a 40-wide
// image, 40 * 5 * 3 = 600 bytes.
TEST_F(NRipEngineReadTest, ReadLineReadsWholeRows)
{
    NRipEngine engine(nullptr, nullptr);
    const QorVImage image = patternImage(40, 30, 3, 72);
    std::vector<unsigned char> buffer(40 * 5 * 3);
    long size = long(buffer.size());
    int width = 0;
    int height = 0;
    ASSERT_EQ(engine.ReadLine(image, 10, 5, &size, buffer.data(), &width, &height), 0);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(buffer, plainPixels(image, 0, 10, 40, 5));
}

TEST_F(NRipEngineReadTest, PageFormsPreprocessAndCheckThePage)
{
    const QorVImage first = patternImage(30, 20, 3, 72);
    addPage(first);
    NRipEngine engine(&job, nullptr);

    std::vector<unsigned char> buffer(30 * 20 * 3);
    long size = long(buffer.size());
    const re_RECT whole = {-1, -1, -1, -1};
    // The first read by page number runs the preprocessing itself, which NeedPreprocess confirms
    // right after. No separate call is needed before it.
    ASSERT_EQ(engine.ReadRect(0, &whole, &size, buffer.data(), nullptr, nullptr), 0);
    EXPECT_FALSE(engine.NeedPreprocess());
    EXPECT_EQ(buffer, plainPixels(first, 0, 0, 30, 20));
    size = long(buffer.size());
    ASSERT_EQ(engine.ReadLine(0, 2, 3, &size, buffer.data(), nullptr, nullptr), 0);
    EXPECT_EQ(size, 30 * 3 * 3);

    // The job has one page, so index 1 is the first invalid one. Both the plain and the
    // progressive form must refuse it.
    EXPECT_EQ(engine.ReadRect(1, &whole, &size, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(engine.ReadRectAsync(1, &whole, noteTile, noteEnd, nullptr), -1);

    // A second job with a failing refactor shows that a page read passes on the failure of its
    // preprocessing, even for a page size query.
    ReadJob failing;
    failing.refactorResult = -1;
    NRipEngine broken(&failing, nullptr);
    EXPECT_EQ(broken.ReadRect(0, &whole, &size, nullptr, nullptr, nullptr), -1);
}

// The fourth argument chooses the side of the transform: 0 reads the image that enters it, 1 the
// one that leaves it. The page's own image is just 4 x 4, so a read that fell back to it could not
// match.
TEST_F(NRipEngineReadTest, TransformFormReadsTheImageEnteringOrLeaving)
{
    const QorVImage in = patternImage(20, 10, 3, 72);
    const QorVImage out = patternImage(20, 10, 1, 72, VIPS_INTERPRETATION_B_W);
    ReadPage* page = addPage(patternImage(4, 4, 3, 72));
    auto* object = new NRipObject(nullptr);
    // Both managers are set up before the flip is added to the second one, the one from which the
    // read below picks its transform.
    object->ResetTransformationManager(0);
    object->ResetTransformationManager(1);
    object->GetTransformationManager(1)->AddTransform(new LinkedFlip(in, out), -1);
    page->PushBack(object);
    NRipEngine engine(&job, nullptr);

    struct Case
    {
        int after;
        const QorVImage* image;
        int interpretation, bands;
    };
    const Case cases[] = {
        {0, &in, VIPS_INTERPRETATION_sRGB, 3},
        {1, &out, VIPS_INTERPRETATION_B_W, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<unsigned char> buffer(20 * 10 * 3);
        long size = long(buffer.size());
        int interpretation = -1;
        int bands = -1;
        int bits = -1;
        // A 10 x 5 cut, giving 150 bytes for the three-band image and 50 for the single band. The
        // buffer is large enough for either, so the returned size tells them apart.
        const re_RECT rect = {2, 3, 12, 8};
        ASSERT_EQ(engine.ReadRect(0, 0, 0, c.after, &rect, &size, buffer.data(), nullptr,
                                  nullptr, &interpretation, &bands, &bits),
                  0);
        EXPECT_EQ(interpretation, c.interpretation);
        EXPECT_EQ(bands, c.bands);
        EXPECT_EQ(bits, 8);
        const std::vector<unsigned char> expected = plainPixels(*c.image, 2, 3, 10, 5);
        ASSERT_EQ(size, long(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    }

    // The index equal to the transform count names nothing.
    long size = 0;
    EXPECT_EQ(engine.ReadRect(0, 0, 1, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              -1);
}

// Values from -1 to 3 are kept and others become -1; they are not clamped to the nearest end. The
// row with 4 follows the one with 3, so its -1 also shows that the former value is not simply left
// in place.
TEST_F(NRipEngineReadTest, DemandStyleStaysWithinItsRange)
{
    const std::pair<int, int> cases[] = {{-1, -1}, {0, 0}, {2, 2}, {3, 3}, {4, -1}, {-2, -1}};
    NRipEngine engine(nullptr, nullptr);
    for (const auto& c : cases) {
        engine.SetDemandStyle(c.first);
        EXPECT_EQ(engine.DemandStyle(), c.second) << c.first;
    }
    // Every style reads the same pixels.
    const QorVImage image = patternImage(64, 48, 3, 72).fliphor();
    for (int style = -1; style <= 3; ++style) {
        engine.SetDemandStyle(style);
        std::vector<unsigned char> buffer(64 * 48 * 3);
        long size = long(buffer.size());
        ASSERT_EQ(engine.ReadRect(image, nullptr, &size, buffer.data(), nullptr, nullptr), 0);
        EXPECT_EQ(buffer, plainPixels(image, 0, 0, 64, 48)) << style;
    }
}

// Tiles lie on a 128 grid that starts at the image's origin, and those touching the rectangle come
// whole instead of cut to it. {64, 64, 192, 192} is itself 128 square but touches two columns and
// two rows, so four tiles arrive. At the right and bottom edges tiles shrink: 300 = 128 + 128 +
// 44.
TEST_F(NRipEngineReadTest, AsyncDeliversTheGridTilesThenEndsOnce)
{
    struct Case
    {
        const char* name;
        re_RECT rect;
        std::set<std::tuple<int, int, int, int>> places;
    };
    const Case cases[] = {
        {"whole",
         {-1, -1, -1, -1},
         {{0, 0, 128, 128}, {128, 0, 128, 128}, {256, 0, 44, 128},
          {0, 128, 128, 128}, {128, 128, 128, 128}, {256, 128, 44, 128},
          {0, 256, 128, 44}, {128, 256, 128, 44}, {256, 256, 44, 44}}},
        {"128 square at 64, 64",
         {64, 64, 192, 192},
         {{0, 0, 128, 128}, {128, 0, 128, 128}, {0, 128, 128, 128}, {128, 128, 128, 128}}},
        {"one tile", {10, 10, 20, 20}, {{0, 0, 128, 128}}},
        {"starting far before the image", {-300, -300, 100, 100}, {{0, 0, 128, 128}}},
    };
    NRipEngine engine(nullptr, nullptr);
    const QorVImage image = patternImage(300, 300, 3, 72).flipver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileLog log;
        log.onTile = [&] { EXPECT_EQ(log.ends, 0) << "a tile after the end"; };
        // The log is checked without waiting, because the call returns after the last tile and the
        // end have been delivered.
        ASSERT_EQ(engine.ReadRectAsync(image, &c.rect, noteTile, noteEnd, &log), 0);
        EXPECT_EQ(log.ends, 1);
        EXPECT_EQ(log.tiles.size(), c.places.size());
        EXPECT_EQ(placesOf(log), c.places);
        for (const Tile& tile : log.tiles) {
            EXPECT_EQ(tile.bands, 3);
            EXPECT_EQ(tile.bits, 8);
            // Rows are packed without padding, so a 44-wide edge tile has 44 * 3 = 132 bytes per
            // row.
            EXPECT_EQ(tile.rowBytes, tile.width * 3);
            EXPECT_EQ(tile.pixels,
                      plainPixels(image, tile.left, tile.top, tile.width, tile.height));
        }
    }

    // An empty rectangle calls nothing.
    TileLog none;
    const re_RECT empty = {50, 50, 50, 80};
    EXPECT_EQ(engine.ReadRectAsync(image, &empty, noteTile, noteEnd, &none), 0);
    EXPECT_TRUE(none.tiles.empty());
    EXPECT_EQ(none.ends, 0);
}

// Stopping from the callback is not an error: the read returns 0. The end callback is left out
// while tiles were still outstanding, so a host cannot count on it after a stop.
TEST_F(NRipEngineReadTest, ATileCallbackStopsTheRead)
{
    NRipEngine engine(nullptr, nullptr);
    const QorVImage image = patternImage(300, 300, 3, 72);

    TileLog several;
    several.stopAfter = 1;
    ASSERT_EQ(engine.ReadRectAsync(image, nullptr, noteTile, noteEnd, &several), 0);
    EXPECT_EQ(several.tiles.size(), 1u);
    EXPECT_EQ(several.ends, 0);

    // The stopping tile was the last one awaited: the end still follows.
    TileLog one;
    one.stopAfter = 1;
    const re_RECT rect = {0, 0, 100, 100};
    ASSERT_EQ(engine.ReadRectAsync(image, &rect, noteTile, noteEnd, &one), 0);
    EXPECT_EQ(one.tiles.size(), 1u);
    EXPECT_EQ(one.ends, 1);

    // Tiles of the stopped read never reach the next one.
    TileLog next;
    // Runs on the same engine straight after two stopped reads. A leftover tile would show as a
    // count above 3 * 3 = 9 or carry another log's pointer.
    ASSERT_EQ(engine.ReadRectAsync(image, nullptr, noteTile, noteEnd, &next), 0);
    EXPECT_EQ(next.tiles.size(), 9u);
    EXPECT_EQ(next.ends, 1);
    for (const Tile& tile : next.tiles)
        EXPECT_EQ(tile.user, &next);
}

// Aborts from inside the tile callback. The page has 10 x 10 = 100 tiles of 128, and the check is
// for fewer than that rather than an exact number, because it does not fix how many tiles still
// arrive after the abort. The call returns 0 and no end is announced.
TEST_F(NRipEngineReadTest, AnAbortEndsAProgressiveRead)
{
    addPage(patternImage(1280, 1280, 3, 72));
    NRipEngine engine(&job, nullptr);
    TileLog log;
    log.onTile = [&] {
        // Abort is called for the first tile alone, not again for tiles that may still follow.
        if (log.tiles.size() == 1)
            engine.Abort();
    };
    ASSERT_EQ(engine.ReadRectAsync(0, nullptr, noteTile, noteEnd, &log), 0);
    EXPECT_LT(log.tiles.size(), 100u);
    EXPECT_EQ(log.ends, 0);
}

// A tile that fails while another one computes: the read fails, and none of its renderer's
// computations runs on or starts once the call has returned.
TEST_F(NRipEngineReadTest, NothingOfAFailedReadComputesAfterItReturns)
{
    using namespace std::chrono_literals;
    // Four workers, whatever the machine has, since the script needs two columns to be computed at
    // the same time.
    const Workers workers(4);
    std::mutex lock;
    std::condition_variable changed;
    int active = 0, calls = 0;
    bool failed = false;
    ScriptedImage script;
    script.compute = [&](int column, VipsRegion* out) {
        // The lock guards the three values above. The waits release it, so the columns can overlap
        // although each holds it while counting.
        std::unique_lock<std::mutex> guard(lock);
        ++calls;
        if (column == 0) {
            // The failure is held back until another column is at work. The limit of two seconds
            // keeps the test from hanging if no other column ever starts.
            changed.wait_for(guard, 2s, [&] { return active > 0; });
            failed = true;
            changed.notify_all();
            return false;
        }
        // The second column is still at work well after the first one failed.
        ++active;
        changed.notify_all();
        if (column == 1) {
            // Column 1 waits for the failure and then stays busy for another 300 ms. The lock is
            // released for the sleep, so other columns could start, while the active count still
            // includes this one.
            changed.wait_for(guard, 2s, [&] { return failed; });
            guard.unlock();
            std::this_thread::sleep_for(300ms);
            guard.lock();
        }
        fillRegion(out, 128);
        --active;
        return true;
    };
    const QorVImage image = script.image(6);
    NRipEngine engine(nullptr, nullptr);
    TileLog log;
    EXPECT_EQ(engine.ReadRectAsync(image, nullptr, noteTile, noteEnd, &log), -1);
    int callsAtReturn = 0;
    {
        // With column 1 asleep for 300 ms after the failure, a zero here means that the read
        // waited for it before returning.
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(active, 0);
        callsAtReturn = calls;
    }
    // Longer than the 300 ms sleep, so a computation that was left running or started late would
    // have changed the count by now.
    std::this_thread::sleep_for(400ms);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(calls, callsAtReturn);
    }
    EXPECT_EQ(log.ends, 0);
    handler.reports.clear();
}

// A cache can hand the black rows of a failing tile to another worker before the failure is
// known: a tile computed while another one fails is not handed over, and the read fails.
TEST_F(NRipEngineReadTest, ATileComputedBesideAFailingOneIsNotHandedOver)
{
    using namespace std::chrono_literals;
    // Both columns must be in progress together, which needs more than one worker.
    const Workers workers(4);
    std::mutex lock;
    std::condition_variable changed;
    bool failing = false, handed = false;
    ScriptedImage script;
    // The columns meet in a fixed order: column 0 announces that it is going to fail, column 1
    // then completes, and column 0 returns its failure last.
    script.compute = [&](int column, VipsRegion* out) {
        std::unique_lock<std::mutex> guard(lock);
        if (column == 0) {
            // Fails only once the black copy had its chance to reach the host.
            failing = true;
            changed.notify_all();
            // In a passing run nothing sets the flag, so this waits the full 500 ms. That is the
            // time in which a wrongly delivered tile would reach the callback.
            changed.wait_for(guard, 500ms, [&] { return handed; });
            return false;
        }
        changed.wait_for(guard, 2s, [&] { return failing; });
        // Zeros give the same black pixels that a cache could pass on from a failing tile, so the
        // content alone cannot show that anything is wrong.
        fillRegion(out, 0);
        return true;
    };
    const QorVImage image = script.image(2);
    NRipEngine engine(nullptr, nullptr);
    TileLog log;
    log.onTile = [&] {
        // Taking the lock here does not deadlock with column 0, because its wait releases the lock
        // while it sleeps.
        std::lock_guard<std::mutex> guard(lock);
        handed = true;
        changed.notify_all();
    };
    EXPECT_EQ(engine.ReadRectAsync(image, nullptr, noteTile, noteEnd, &log), -1);
    EXPECT_TRUE(log.tiles.empty());
    EXPECT_EQ(log.ends, 0);
    handler.reports.clear();
}

// The images differ in size, bands and flip direction, so a tile that reached the wrong read would
// fail on its user pointer or its pixels. Three rounds on each thread give the reads repeated
// chances to overlap.
TEST_F(NRipEngineReadTest, ReadsOnTwoThreadsGetOnlyTheirOwnTiles)
{
    const QorVImage a = patternImage(400, 300, 3, 72).flipver();
    const QorVImage b = patternImage(260, 500, 1, 72, VIPS_INTERPRETATION_B_W).fliphor();
    NRipEngine engineA(nullptr, nullptr);
    NRipEngine engineB(nullptr, nullptr);
    TileLog logA;
    TileLog logB;
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            // Starts each round empty, so the checks below see the last round. The address stays
            // the same and remains valid as the user pointer.
            logB = TileLog();
            EXPECT_EQ(engineB.ReadRectAsync(b, nullptr, noteTile, noteEnd, &logB), 0);
        }
    });
    for (int i = 0; i < 3; ++i) {
        logA = TileLog();
        EXPECT_EQ(engineA.ReadRectAsync(a, nullptr, noteTile, noteEnd, &logA), 0);
    }
    // The other thread writes logB, so it must have finished before the checks read it.
    other.join();

    // Both images come to 12 tiles: 400 x 300 needs 4 columns and 3 rows, 260 x 500 needs 3
    // columns and 4 rows.
    const struct
    {
        const TileLog* log;
        const QorVImage* image;
        size_t tiles;
    } cases[] = {{&logA, &a, 12}, {&logB, &b, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.log->tiles.size(), c.tiles);
        EXPECT_EQ(c.log->ends, 1);
        for (const Tile& tile : c.log->tiles) {
            EXPECT_EQ(tile.user, c.log);
            EXPECT_EQ(tile.pixels,
                      plainPixels(*c.image, tile.left, tile.top, tile.width, tile.height));
        }
    }
}

// The file grid uses the size passed in, here 256, instead of the 128 of the callback tiles. An
// image of 300 x 300 gives two columns and two rows, and a name such as tile_1_0.tif has the
// column first.
TEST_F(NRipEngineReadTest, ToDiskWritesPaddedTileFilesNamedByColumnAndRow)
{
    NRipEngine engine(nullptr, nullptr);
    const QorVImage image = patternImage(300, 300, 3, 72);
    gFiles.clear();
    TileLog log;
    ASSERT_EQ(engine.ReadRectAsyncToDisk(image, nullptr, noteFile, noteEnd, NPath(folder),
                                         NPath("tile"), NString("tif"), 256, 256, &log),
              0);
    EXPECT_EQ(log.ends, 1);

    // The callback gets its paths with a UTF-8 byte order mark in front, while the file on disk is
    // opened without it. A host must allow for these three bytes.
    const std::string bom = "\xEF\xBB\xBF";
    const std::set<std::string> expected = {
        bom + path("tile_0_0.tif"), bom + path("tile_1_0.tif"), bom + path("tile_0_1.tif"),
        bom + path("tile_1_1.tif")};
    EXPECT_EQ(std::set<std::string>(gFiles.begin(), gFiles.end()), expected);

    VipsImage* edge = vips_image_new_from_file(path("tile_1_0.tif").c_str(), nullptr);
    ASSERT_NE(edge, nullptr);
    // Just 300 - 256 = 44 columns are left for this tile, yet the file has the full 256, so a host
    // can treat the tiles as equal in size.
    EXPECT_EQ(edge->Xsize, 256);
    EXPECT_EQ(edge->Ysize, 256);
    QorVImage edgeImage(edge);
    // Columns 0 to 43 are the image's 256 to 299; the rest is white padding.
    EXPECT_EQ(plainPixels(edgeImage, 0, 0, 44, 256), plainPixels(image, 256, 0, 44, 256));
    // The remaining 256 - 44 = 212 columns, checked over the full height.
    const std::vector<unsigned char> padding = plainPixels(edgeImage, 44, 0, 212, 256);
    EXPECT_TRUE(std::all_of(padding.begin(), padding.end(),
                            [](unsigned char b) { return b == 255; }));
    // Wrapping the image did not pass on its reference, so it is released here, after the last use
    // of the handle.
    g_object_unref(edge);

    // Without a folder or a base name nothing is written, and the end still comes.
    struct Case
    {
        const char* folder;
        const char* base;
    };
    const Case cases[] = {{"", "tile"}, {folder.c_str(), ""}};
    for (const Case& c : cases) {
        gFiles.clear();
        TileLog quiet;
        const std::string sub = folder + "/quiet";
        ASSERT_EQ(engine.ReadRectAsyncToDisk(image, nullptr, noteFile, noteEnd,
                                             NPath(c.folder), NPath(c.base), NString("tif"),
                                             256, 256, &quiet),
                  0);
        EXPECT_TRUE(gFiles.empty());
        EXPECT_EQ(quiet.ends, 1);
    }
    // This is the name an empty base would have produced in the folder, so its absence shows that
    // the second row wrote no such file.
    EXPECT_FALSE(access(path("_0_0.tif").c_str(), F_OK) == 0);

    // A tile size without pixels is refused.
    EXPECT_EQ(engine.ReadRectAsyncToDisk(image, nullptr, noteFile, noteEnd, NPath(folder),
                                         NPath("tile"), NString("tif"), 0, 256, &log),
              -1);
    // Exactly one report: the refusal is announced to the host once, besides the -1 it returns.
    ASSERT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}
