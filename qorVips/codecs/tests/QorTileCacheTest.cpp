// QorTileCacheTest.cpp (qorVips codecs tests)
// The image layer's tile cache, over a source that counts how often each tile is computed.

#include "QorTileCache.h"

#include "QorOperations.h"
#include "TiffFixtures.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace
{

// Ties each pixel's value to its position, wrapped to 8 bits, so a tile copied to the wrong place
// shows up. At (200, 32) the sum is 600 + 224 = 824, stored as 56.
uint8_t valueAt(int x, int y)
{
    return uint8_t(x * 3 + y * 7);
}

// A one-band image whose generator counts its calls by rectangle and can be told to fail.
class CountingSource
{
public:
    CountingSource(int width, int height)
    {
        image = vips_image_new();
        vips_image_init_fields(image, width, height, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_B_W, 1, 1);
        vips_image_pipelinev(image, VIPS_DEMAND_STYLE_SMALLTILE, nullptr);
        // The generator receives this object's address, so the object must stay in place and
        // outlive requests made through the image.
        vips_image_generate(image, nullptr, _generate, nullptr, this, nullptr);
    }
    ~CountingSource() { g_object_unref(image); }

    int calls(int left, int top)
    {
        std::lock_guard<std::mutex> hold(lock);
        // A corner that was never asked for is inserted by the lookup and reads as 0.
        return counts[{left, top}];
    }

    VipsImage* image = nullptr;
    // Number of coming generator calls that fail. Each failure takes one off, after which the
    // source computes normally again.
    int failures = 0;

private:
    static int _generate(VipsRegion* out, void*, void* a, void*, gboolean*)
    {
        auto* self = static_cast<CountingSource*>(a);
        const VipsRect& r = out->valid;
        {
            std::lock_guard<std::mutex> hold(self->lock);
            // The key is the top left corner of the rectangle asked for, so a test finds a count
            // only if the cache asks on its tile grid. The call is counted before it can fail.
            ++self->counts[{r.left, r.top}];
            if (self->failures > 0) {
                --self->failures;
                vips_error("CountingSource", "%s", "input failed");
                return -1;
            }
        }
        for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y)
            for (int x = r.left; x < VIPS_RECT_RIGHT(&r); ++x)
                *VIPS_REGION_ADDR(out, x, y) = valueAt(x, y);
        return 0;
    }

    std::mutex lock;
    std::map<std::pair<int, int>, int> counts;
};

class QorTileCache : public testing::Test
{
protected:
    // The caller owns the returned image and unrefs it while the source is still alive.
    VipsImage* cached(CountingSource& source, int tw, int th, int maxTiles, int disk)
    {
        VipsImage* out = vips_image_new();
        EXPECT_EQ(qor_tile_cache(source.image, out, tw, th, maxTiles, disk), 0) << lastError();
        return out;
    }

    // Prepares the rectangle and checks every pixel of it.
    static bool request(VipsImage* image, VipsRect r)
    {
        // A new region for each request holds no pixels from an earlier one, so the pixels must
        // come through the cache image again.
        VipsRegion* region = vips_region_new(image);
        bool right = vips_region_prepare(region, &r) == 0;
        for (int y = r.top; right && y < VIPS_RECT_BOTTOM(&r); ++y)
            for (int x = r.left; right && x < VIPS_RECT_RIGHT(&r); ++x)
                right = *VIPS_REGION_ADDR(region, x, y) == valueAt(x, y);
        g_object_unref(region);
        return right;
    }
};

TEST_F(QorTileCache, BadParameters)
{
    CountingSource source(20, 20);
    // A zero tile width, a zero tile height and a tile limit of -2. The limits -1 and 0 are valid
    // and are used by other tests.
    const int cases[][3] = {{0, 10, 1}, {10, 0, 1}, {10, 10, -2}};
    for (const auto& c : cases) {
        VipsImage* out = vips_image_new();
        EXPECT_EQ(qor_tile_cache(source.image, out, c[0], c[1], c[2], 0), -1);
        EXPECT_NE(lastError().find("im_tile_cache: bad parameters"), std::string::npos);
        g_object_unref(out);
    }
}

TEST_F(QorTileCache, LeastRecentlyUsedMemoryTileIsTakenOver)
{
    CountingSource source(40, 10);
    VipsImage* out = cached(source, 10, 10, 2, 0);
    // The second request for A makes B the tile unused for longest, so C takes B's place among the
    // two tiles.
    for (int left : {0, 10, 0, 20})           // A, B, A, C
        ASSERT_TRUE(request(out, {left, 0, 10, 10}));
    EXPECT_EQ(source.calls(0, 0), 1);
    EXPECT_EQ(source.calls(10, 0), 1);
    EXPECT_EQ(source.calls(20, 0), 1);
    // B was evicted for C; A is still held.
    ASSERT_TRUE(request(out, {0, 0, 10, 10}));
    // B must be asked for after A. Straight after C, A is the older of the two held tiles, so
    // asking for B first would push out A and raise its count to 2.
    ASSERT_TRUE(request(out, {10, 0, 10, 10}));
    EXPECT_EQ(source.calls(0, 0), 1);
    EXPECT_EQ(source.calls(10, 0), 2);
    g_object_unref(out);
}

TEST_F(QorTileCache, StraddlingRequestComputesEachTileOnce)
{
    CountingSource source(40, 40);
    VipsImage* out = cached(source, 10, 10, -1, 0);
    // Columns and rows 5 to 14 touch four tiles. The next request, columns 2 to 17 and rows 8 to
    // 11, touches the same four.
    ASSERT_TRUE(request(out, {5, 5, 10, 10}));
    ASSERT_TRUE(request(out, {2, 8, 16, 4}));
    for (auto at : {std::make_pair(0, 0), {10, 0}, {0, 10}, {10, 10}})
        EXPECT_EQ(source.calls(at.first, at.second), 1);
    g_object_unref(out);
}

TEST_F(QorTileCache, NoFreeMemoryTileComputesUncached)
{
    CountingSource source(20, 10);
    VipsImage* out = cached(source, 10, 10, 0, 0);
    ASSERT_TRUE(request(out, {0, 0, 10, 10}));
    ASSERT_TRUE(request(out, {0, 0, 10, 10}));
    // With no memory tiles and no disk there is nowhere to keep a result, so both requests reach
    // the source.
    EXPECT_EQ(source.calls(0, 0), 2);
    g_object_unref(out);
}

TEST_F(QorTileCache, SpilledTilesLiveInOnePrivateTemporaryFile)
{
    TempFolder folder;
    const char* previous = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", folder.root().c_str(), 1);
    {
        // Tiles 100 wide in a 250-wide image, the last tile row 8 rows high.
        CountingSource source(250, 40);
        VipsImage* out = cached(source, 100, 16, 0, 1);
        ASSERT_TRUE(request(out, {0, 0, 250, 40}));
        ASSERT_TRUE(request(out, {90, 10, 120, 30}));
        // The corner tile is 50 wide and 8 high. Both requests cover it, so a count of 1 shows
        // that the second was served from the file.
        EXPECT_EQ(source.calls(200, 32), 1);
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.root()))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        EXPECT_EQ(name.rfind("qorVips-", 0), 0u) << name;
        EXPECT_EQ(name.size() - name.rfind('-'), 11u) << name;     // "-XXXXXX.tmp"
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat info;
        ASSERT_EQ(stat(files[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Tiles clipped at the edges: the file holds the image once.
        EXPECT_EQ(info.st_size, 250 * 40);
        g_object_unref(out);
        EXPECT_FALSE(std::filesystem::exists(files[0]));
    }
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(QorTileCache, FailedInputFailsOneRegionAndKeepsNoTile)
{
    for (int disk : {0, 1}) {
        SCOPED_TRACE(disk);
        CountingSource source(20, 20);
        // The disk round allows no memory tiles, so a kept tile can only come from the file.
        VipsImage* out = cached(source, 10, 10, disk ? 0 : -1, disk);
        source.failures = 1;
        EXPECT_FALSE(request(out, {0, 0, 10, 10}));
        EXPECT_NE(lastError().find("input failed"), std::string::npos);
        EXPECT_TRUE(request(out, {0, 0, 10, 10}));
        EXPECT_TRUE(request(out, {0, 0, 10, 10}));
        // The failed call counts as one and the retry as the second. The third request adds
        // nothing, because the retry's tile was kept.
        EXPECT_EQ(source.calls(0, 0), 2);
        g_object_unref(out);
    }
}

TEST_F(QorTileCache, CacheOperationSpills)
{
    TempFolder folder;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", folder.root().c_str(), 1);
    CountingSource source(30, 30);
    VipsImage* out = vips_image_new();
    ASSERT_EQ(qor_cache(source.image, out, 30, 10, 1), 0);
    ASSERT_TRUE(request(out, {0, 0, 30, 30}));
    EXPECT_FALSE(std::filesystem::is_empty(folder.root()));
    ASSERT_TRUE(request(out, {0, 0, 30, 30}));
    // The band starting at row 20 was needed by both full requests but computed once.
    EXPECT_EQ(source.calls(0, 20), 1);
    g_object_unref(out);
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
