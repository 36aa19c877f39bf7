// QorTileCache.cpp (qorVips)
// The tile cache: memory tiles reused least recently used first, disk tiles appended to one
// temporary file and never rewritten.

#include "QorTileCache.h"

#include "QorOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Serves an image through a cache of fixed-size tiles. Each request is cut along the tile grid;
// _tile finds or makes the tile for a cell and _serve copies the overlap to the output. New tiles
// go to memory until maxTiles is reached, then to a temporary file if disk is on, and after that
// they take over the least recently used memory tile. When no tile can be had, the cell is
// computed straight into the request. One Cache per output holds all the state under its mutex and
// is deleted when the output closes.
const char* const kDomain = "im_tile_cache";
const int64_t kMaxFileSize = 21474836480LL;

// Numbers the temporary files across all caches in the process.
std::atomic<int> g_fileCounter{0};

// The sign of offset tells the two sorts apart: negative means the pixels are in memory, otherwise
// they lie in the file from that byte on.
struct Tile
{
    VipsRect rect = {-1, -1, 0, 0};     // clipped to the image
    int64_t time = 0;
    std::vector<uint8_t> pixels;        // a memory tile
    int64_t offset = -1;                // a disk tile: where its first row starts
};

struct Cache
{
    ~Cache()
    {
        if (in)
            g_object_unref(in);
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
    }

    VipsImage* in = nullptr;
    int tileWidth = 0;
    int tileHeight = 0;
    int maxTiles = 0;
    bool disk = false;
    size_t pixelBytes = 0;
    // Goes up by one for each tile served, so a larger Tile::time means more recent use.
    int64_t clock = 0;
    // Counts memory tiles only; disk tiles do not use up maxTiles.
    int memoryTiles = 0;
    std::mutex lock;
    std::map<std::pair<int, int>, std::unique_ptr<Tile>> tiles;  // by (top, left)
    std::string path;
    int fd = -1;
    int64_t fileSize = 0;
};

// No exception crosses into libvips.
template <class Body>
int _guarded(Body body)
{
    try {
        return body();
    }
    catch (const std::bad_alloc&) {
        vips_error(kDomain, "%s", "out of memory");
    }
    catch (const std::exception& e) {
        vips_error(kDomain, "%s", e.what());
    }
    return -1;
}

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

int _openFile(Cache& c)
{
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qorVips-" +
        std::to_string(g_fileCounter++) + "-XXXXXX.tmp";
    // mkstemps fills in the XXXXXX within the string itself, so name then holds the real path for
    // unlink. The 4 is the length of ".tmp", which has to stay at the end.
    const int fd = mkstemps(&name[0], 4);
    if (fd < 0) {
        vips_error(kDomain, "unable to create temporary file \"%s\": %s", name.c_str(),
                   std::strerror(errno));
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    c.fd = fd;
    c.path = name;
    return 0;
}

// Computes the input for the tile's rectangle into `input`.
int _compute(VipsRegion* input, const VipsRect& rect)
{
    VipsRect r = rect;
    return vips_region_prepare(input, &r);
}

int _fillMemory(Cache& c, Tile& t, VipsRegion* input)
{
    if (_compute(input, t.rect))
        return -1;
    const size_t row = size_t(t.rect.width) * c.pixelBytes;
    // Rows are packed without the region's line padding. A tile taken over may have had another
    // size at the image edge, hence the resize.
    t.pixels.resize(row * size_t(t.rect.height));
    for (int y = 0; y < t.rect.height; ++y)
        std::memcpy(t.pixels.data() + row * size_t(y),
                    VIPS_REGION_ADDR(input, t.rect.left, t.rect.top + y), row);
    return 0;
}

int _fillDisk(Cache& c, Tile& t, VipsRegion* input)
{
    if (c.fd < 0 && _openFile(c))
        return -1;
    if (_compute(input, t.rect))
        return -1;
    const size_t row = size_t(t.rect.width) * c.pixelBytes;
    // Rows are appended back to back, which _serve relies on to find a pixel. If a write fails,
    // the rows already written stay counted and the next tile starts after them.
    t.offset = c.fileSize;
    for (int y = 0; y < t.rect.height; ++y) {
        const uint8_t* p = VIPS_REGION_ADDR(input, t.rect.left, t.rect.top + y);
        if (pwrite(c.fd, p, row, off_t(c.fileSize)) != ssize_t(row))
            return _fail("unable to write to the temporary file");
        c.fileSize += int64_t(row);
    }
    return 0;
}

// The overlap of the tile and the request, from the tile's pixels or its rows on disk.
int _serve(Cache& c, const Tile& t, VipsRegion* out, const VipsRect& overlap)
{
    const size_t count = size_t(overlap.width) * c.pixelBytes;
    for (int y = overlap.top; y < VIPS_RECT_BOTTOM(&overlap); ++y) {
        // Byte position within the packed tile. For a tile 128 wide at left 128, top 0, with 3
        // bytes per pixel, the pixel at x 130, y 2 is at (2 * 128 + 2) * 3 = 774.
        const int64_t at = (int64_t(y - t.rect.top) * t.rect.width + (overlap.left - t.rect.left)) *
            int64_t(c.pixelBytes);
        uint8_t* to = VIPS_REGION_ADDR(out, overlap.left, y);
        if (t.offset < 0)
            std::memcpy(to, t.pixels.data() + at, count);
        else if (pread(c.fd, to, count, off_t(t.offset + at)) != ssize_t(count))
            return _fail("unable to read from the temporary file");
    }
    return 0;
}

int _serveUncached(Cache& c, VipsRegion* input, VipsRegion* out, const VipsRect& overlap)
{
    if (_compute(input, overlap))
        return -1;
    const size_t count = size_t(overlap.width) * c.pixelBytes;
    for (int y = overlap.top; y < VIPS_RECT_BOTTOM(&overlap); ++y)
        std::memcpy(VIPS_REGION_ADDR(out, overlap.left, y),
                    VIPS_REGION_ADDR(input, overlap.left, y), count);
    return 0;
}

// Scans all tiles and passes over the disk ones, which are never reused. Null means there is no
// memory tile, as when maxTiles is 0.
Tile* _leastRecent(Cache& c)
{
    Tile* oldest = nullptr;
    for (auto& entry : c.tiles) {
        Tile* t = entry.second.get();
        if (t->offset < 0 && t->time < c.clock && (!oldest || t->time < oldest->time))
            oldest = t;
    }
    return oldest;
}

// The tile at grid position (left, top), made or taken over; null when none can be had.
Tile* _tile(Cache& c, VipsRegion* input, const VipsRect& rect, bool& failed)
{
    // Separates the two null results: with failed set the request has to fail, without it the
    // caller computes the area uncached.
    failed = false;
    const auto key = std::make_pair(rect.top, rect.left);
    auto found = c.tiles.find(key);
    if (found != c.tiles.end())
        return found->second.get();
    std::unique_ptr<Tile> made;
    // A limit of -1 means no limit, so neither the disk nor reuse is ever reached.
    if (c.maxTiles == -1 || c.memoryTiles < c.maxTiles) {
        made = std::make_unique<Tile>();
        made->rect = rect;
        if (_fillMemory(c, *made, input)) {
            failed = true;
            return nullptr;
        }
        ++c.memoryTiles;
    }
    else if (c.disk && c.fileSize < kMaxFileSize) {
        made = std::make_unique<Tile>();
        made->rect = rect;
        if (_fillDisk(c, *made, input)) {
            failed = true;
            return nullptr;
        }
    }
    else if (Tile* victim = _leastRecent(c)) {
        // The entry has to leave the map before rect changes, because its key is built from the
        // old rectangle. The memory tile count stays the same, since one tile replaces another.
        auto node = c.tiles.extract(std::make_pair(victim->rect.top, victim->rect.left));
        made = std::move(node.mapped());
        made->rect = rect;
        if (_fillMemory(c, *made, input)) {
            // A tile whose input failed is dropped, not kept.
            --c.memoryTiles;
            failed = true;
            return nullptr;
        }
    }
    else
        return nullptr;
    // Read before the move empties made; the tile itself stays at the same address inside the map.
    Tile* t = made.get();
    c.tiles.emplace(key, std::move(made));
    return t;
}

int _serveRequest(VipsRegion* out, VipsRegion* input, Cache& c)
{
    const VipsRect& r = out->valid;
    const VipsRect image = {0, 0, c.in->Xsize, c.in->Ysize};
    // Held for the whole request, computing included, so two threads cannot make the same tile and
    // none can take over a tile while it is being copied.
    std::lock_guard<std::mutex> hold(c.lock);
    // Rounds down to the grid: with tiles 128 high, a request from row 300 starts at 300 / 128 *
    // 128 = 256.
    for (int top = r.top / c.tileHeight * c.tileHeight; top < VIPS_RECT_BOTTOM(&r);
         top += c.tileHeight)
        for (int left = r.left / c.tileWidth * c.tileWidth; left < VIPS_RECT_RIGHT(&r);
             left += c.tileWidth) {
            // Edge tiles are clipped to the image: at width 300 with tiles 128 wide, the tile at
            // left 256 is 44 wide.
            VipsRect grid = {left, top, c.tileWidth, c.tileHeight}, rect, overlap;
            vips_rect_intersectrect(&grid, &image, &rect);
            vips_rect_intersectrect(&rect, &r, &overlap);
            bool failed = false;
            Tile* t = _tile(c, input, rect, failed);
            if (failed)
                return -1;
            if (!t) {
                if (_serveUncached(c, input, out, overlap))
                    return -1;
                continue;
            }
            t->time = c.clock++;
            if (_serve(c, *t, out, overlap))
                return -1;
        }
    return 0;
}

// seq is the input region that vips_start_one made for this sequence, so threads share the cache
// but not the region.
int _generate(VipsRegion* out, void* seq, void*, void* b, gboolean*)
{
    return _guarded([&] {
        return _serveRequest(out, static_cast<VipsRegion*>(seq), *static_cast<Cache*>(b));
    });
}

void _closeCache(VipsImage*, void* cache)
{
    delete static_cast<Cache*>(cache);
}

} // namespace

int qor_tile_cache(VipsImage* in, VipsImage* out, int tileWidth, int tileHeight, int maxTiles,
    int disk)
{
    if (tileWidth < 1 || tileHeight < 1 || maxTiles < -1)
        return _fail("bad parameters");
    if (vips_image_pio_input(in) || vips_image_pipelinev(out, VIPS_DEMAND_STYLE_SMALLTILE, in,
                                                          nullptr))
        return -1;
    auto* c = new Cache;
    // The cache keeps its input alive as long as the output.
    c->in = in;
    g_object_ref(in);
    c->tileWidth = tileWidth;
    c->tileHeight = tileHeight;
    c->maxTiles = maxTiles;
    c->disk = disk == 1;
    c->pixelBytes = VIPS_IMAGE_SIZEOF_PEL(in);
    // Connected once the cache is fully set up and before generation, which for some outputs
    // starts computing pixels at once. From here the output owns the cache, even if
    // vips_image_generate fails.
    g_signal_connect(out, "close", G_CALLBACK(_closeCache), c);
    return vips_image_generate(out, vips_start_one, _generate, vips_stop_one, in, c);
}

int qor_cache(VipsImage* in, VipsImage* out, int width, int height, int tiles)
{
    return qor_tile_cache(in, out, width, height, tiles, 1);
}
