// ProbeCodecFilesTest.cpp (qorVips codecs tests)
// The TIFF loader on tiled files written byte by byte, the PNG saver on profiles libpng's
// check refuses, and what a failed save leaves on disc, each against libvips, libtiff and
// libpng on the same input.

#include "QorPng.h"
#include "QorTiff.h"

#include "PngFixtures.h"
#include "TiffFixtures.h"
#include "qorCMM.h"

#include <vips/vips.h>
#include <png.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codec_probes
{

// ---------------------------------------------------------------------------------------------
// Tiled TIFF files of any tile size, written byte by byte (libtiff writes multiples of 16 only).

struct RawTiled
{
    // Sizes go into the tags unchanged, including 0 and values far beyond the image, which lets a
    // test describe a layout no proper writer would produce.
    uint32_t width = 20, height = 20;
    uint32_t tileWidth = 16, tileLength = 16;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<uint8_t> raster;        // rows of packed samples, as in the strip fixtures
    long tileCount = -1;                // the count the offset tags declare; -1 the true one
    bool offsetsPastEnd = false;        // every tile offset points beyond the file
};

// Least significant byte first, to match the "II" byte order mark of the file. Both bytes must
// already exist in the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Grows the vector first, as put32 writes only into bytes that exist.
void append32(std::vector<uint8_t>& b, uint32_t v)
{
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

// bits bits from one packed row into another, most significant bit first.
void copyBits(const uint8_t* from, size_t fromBit, uint8_t* to, size_t toBit, size_t bits)
{
    // Bit 0 is the top bit of byte 0. For a 1-bit image in tiles 3 wide, the second tile starts at
    // source bit 3, which is read with a shift of 7 - 3 = 4. Bits outside the copied range keep
    // their value, so a tile's padding survives.
    for (size_t i = 0; i < bits; ++i) {
        const bool set = (from[(fromBit + i) / 8] >> (7 - (fromBit + i) % 8)) & 1;
        uint8_t& byte = to[(toBit + i) / 8];
        const int shift = int(7 - (toBit + i) % 8);
        byte = uint8_t(set ? byte | (1 << shift) : byte & ~(1 << shift));
    }
}

// One or more directories, each a copy of the layout; the pixels of each page are shared.
std::vector<uint8_t> rawTiledFile(const std::vector<RawTiled>& pages)
{
    std::vector<uint8_t> file(8, 0);
    file[0] = 'I';
    file[1] = 'I';
    put16(file, 2, 42);
    // Where the offset of the next directory has to be stored. It starts in the file header and
    // moves to the end of each directory as that is written, which chains the pages.
    size_t linkAt = 4;
    for (const RawTiled& t : pages) {
        // Tiles needed, rounded up: a width of 37 in tiles of 16 gives (37 + 15) / 16 = 3. The sum
        // is taken in 64 bits so that huge sides cannot wrap, and a side of 0 gives no tiles
        // instead of a division by zero.
        const uint64_t across = t.tileWidth ? (uint64_t(t.width) + t.tileWidth - 1) / t.tileWidth : 0;
        const uint64_t down = t.tileLength ? (uint64_t(t.height) + t.tileLength - 1) / t.tileLength : 0;
        const uint64_t trueCount = across * down;
        const size_t rowBits = size_t(t.width) * t.bits * t.samples;
        const size_t rowBytes = (rowBits + 7) / 8;
        const size_t pelBits = size_t(t.bits) * t.samples;
        const size_t tileRowBytes = (size_t(t.tileWidth) * pelBits + 7) / 8;
        const size_t tileBytes = tileRowBytes * t.tileLength;
        // Tile data: pixels outside the image carry 0xA5, which no reader may show.
        std::vector<uint32_t> offsets, counts;
        // Layouts with over 4,000,000 tiles or over 1 MiB per tile get tags but no pixels. A tile
        // of 65520x65520 grey bytes would otherwise need about 4 GB.
        const bool writeData = trueCount <= 4000000 && tileBytes <= (1u << 20);
        for (uint64_t i = 0; writeData && i < trueCount; ++i) {
            const uint64_t tx = (i % across) * t.tileWidth, ty = (i / across) * t.tileLength;
            std::vector<uint8_t> tile(tileBytes, 0xA5);
            for (uint32_t y = 0; y < t.tileLength && ty + y < t.height; ++y) {
                // The last column may be only partly covered: at width 37 the tile starting at 32
                // receives 5 pixels.
                const size_t n = size_t(std::min<uint64_t>(t.tileWidth, t.width - tx));
                copyBits(t.raster.data() + size_t(ty + y) * rowBytes, size_t(tx) * pelBits,
                         tile.data() + y * tileRowBytes, 0, n * pelBits);
            }
            offsets.push_back(uint32_t(file.size()));
            counts.push_back(uint32_t(tileBytes));
            file.insert(file.end(), tile.begin(), tile.end());
        }
        const uint32_t declared = t.tileCount >= 0 ? uint32_t(t.tileCount) : uint32_t(trueCount);
        // A smaller declared count cuts the list although the data is in the file: 2 of the 9
        // tiles of a 48x48 image remain listed. A larger one repeats the last offset, or 8, just
        // behind the file header, when no tile was written.
        offsets.resize(declared, offsets.empty() ? 8 : offsets.back());
        counts.resize(declared, uint32_t(std::min<size_t>(tileBytes, 64)));
        // Applied after the resize so that declared but unwritten tiles are moved too.
        if (t.offsetsPastEnd)
            for (uint32_t& o : offsets)
                o = 0x7FFFFF00;
        // TIFF wants directories and the values they point to on even offsets.
        if (file.size() % 2)
            file.push_back(0);
        const uint32_t offsetsAt = uint32_t(file.size());
        for (uint32_t o : offsets)
            append32(file, o);
        const uint32_t countsAt = uint32_t(file.size());
        for (uint32_t c : counts)
            append32(file, c);
        const uint32_t bitsAt = uint32_t(file.size());
        // One 16-bit value per sample; the directory refers to this list only from three samples
        // on.
        for (int s = 0; s < t.samples; ++s) {
            file.resize(file.size() + 2);
            put16(file, file.size() - 2, t.bits);
        }
        if (file.size() % 2)
            file.push_back(0);

        struct Entry { uint16_t tag, type; uint32_t count, value; };
        // TIFF stores a value that fits in four bytes in the entry itself and an offset otherwise,
        // so a lone tile's offset or byte count goes in directly and a longer list is pointed to.
        const auto one = [](uint32_t count, uint32_t inline1, uint32_t at) {
            return count == 1 ? inline1 : at;
        };
        // Tags must be in ascending order. Two 16-bit depths still fit in the entry: two samples
        // of 8 bits become 0x00080008, the first in the low half. Compression 1 and planar
        // configuration 1 mean plain bytes with interleaved samples.
        const std::vector<Entry> entries = {
            {256, 4, 1, t.width},
            {257, 4, 1, t.height},
            {258, 3, t.samples, t.samples == 1 ? t.bits : (t.samples == 2 ? t.bits | (uint32_t(t.bits) << 16) : bitsAt)},
            {259, 3, 1, 1},
            {262, 3, 1, t.photometric},
            {277, 3, 1, t.samples},
            {284, 3, 1, 1},
            {322, 4, 1, t.tileWidth},
            {323, 4, 1, t.tileLength},
            {324, 4, declared, one(declared, offsets.empty() ? 0 : offsets[0], offsetsAt)},
            {325, 4, declared, one(declared, counts.empty() ? 0 : counts[0], countsAt)},
        };
        const uint32_t ifdAt = uint32_t(file.size());
        put32(file, linkAt, ifdAt);
        // Room for the entry count, 11 entries of 12 bytes and the link to the next directory, 138
        // bytes in all. The link stays 0 on the last page, which ends the chain.
        file.resize(file.size() + 2 + entries.size() * 12 + 4, 0);
        put16(file, ifdAt, uint16_t(entries.size()));
        size_t at = ifdAt + 2;
        for (const Entry& e : entries) {
            put16(file, at, e.tag);
            put16(file, at + 2, e.type);
            put32(file, at + 4, e.count);
            // A single 16-bit value occupies the first two bytes of the field; the other two keep
            // the zero from the resize.
            if (e.type == 3 && e.count == 1)
                put16(file, at + 8, e.value);
            else
                put32(file, at + 8, e.value);
            at += 12;
        }
        linkAt = at;
    }
    return file;
}

// Truncates, so a shorter fixture written under the same name leaves no tail of the longer one.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A missing file reads as an empty string, so comparing with known text also proves that the file
// exists.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Repeatable bytes that vary along and across rows, so a misplaced tile shows up. i * 37 alone
// would repeat every 256 bytes; adding i / 7 breaks that. Byte 0 is 0x5C and byte 7 is (259 + 1) ^
// 0x5C, cut to 0x58.
std::vector<uint8_t> patternRaster(const RawTiled& t)
{
    const size_t rowBytes = (size_t(t.width) * t.bits * t.samples + 7) / 8;
    std::vector<uint8_t> raster(rowBytes * t.height);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = uint8_t((i * 37 + i / 7) ^ 0x5C);
    return raster;
}

// The pixels of a load by nickname, or an empty vector when the load or the pixels fail.
std::vector<uint8_t> pixelsOf(const char* loader, const std::string& path, int page = 0,
                              std::string* error = nullptr)
{
    VipsImage* image = nullptr;
    std::vector<uint8_t> bytes;
    // Only the TIFF loaders are given a page; the PNG loaders have no such option and the call
    // would fail.
    const bool paged = std::string(loader).find("tiff") != std::string::npos;
    if (!(paged ? vips_call(loader, path.c_str(), &image, "page", page, nullptr)
                : vips_call(loader, path.c_str(), &image, nullptr))) {
        bytes = bytesOf(image);
        g_object_unref(image);
    }
    // The message is fetched even when the caller passes no string for it.
    const std::string message = lastError();
    if (error)
        *error = message;
    return bytes;
}

// The same raster as a strip file libtiff writes, read by our loader: the layout's reference.
std::vector<uint8_t> stripReference(const RawTiled& t, const std::string& path)
{
    // Only the arrangement in the file differs from the tiled fixture, so both must decode to
    // equal pixels. Samples under 8 bits can thus be checked without assuming how they are
    // expanded.
    TiffSpec s;
    s.width = int(t.width);
    s.height = int(t.height);
    s.bits = t.bits;
    s.samples = t.samples;
    s.photometric = t.photometric;
    s.raster = t.raster;
    writeTiff(path, s);
    return pixelsOf("qortiffload", path);
}

// Each test has to end with no libvips message pending, so a test that provokes a failure takes
// the message itself.
class ProbeTiffTiles : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(lastError(), ""); }
    TempFolder folder;
};

TEST_F(ProbeTiffTiles, TileSizesReadAsLibvipsAndStripsDo)
{
    // Sizes run from one-pixel tiles to tiles far larger than the image, with sides that are not
    // multiples of 16. libvipsAgrees is false for the depths under 8 bits, which are compared with
    // the strip file alone.
    struct Case { uint32_t width, height, tileWidth, tileLength; uint16_t bits, samples, photometric; bool libvipsAgrees; };
    const uint16_t G = PHOTOMETRIC_MINISBLACK, W = PHOTOMETRIC_MINISWHITE, RGB = PHOTOMETRIC_RGB;
    const Case cases[] = {
        {48, 40, 16, 16, 8, 1, G, true},        {37, 29, 16, 32, 8, 3, RGB, true},
        {300, 70, 256, 64, 8, 3, RGB, true},    {20, 20, 128, 128, 8, 1, G, true},
        {20, 20, 512, 512, 8, 4, RGB, true},    {1, 1, 256, 256, 16, 1, G, true},
        {20, 20, 1, 1, 8, 1, G, true},          {23, 17, 3, 5, 8, 3, RGB, true},
        {23, 17, 1, 17, 8, 1, G, true},         {23, 17, 23, 1, 8, 1, G, true},
        {23, 17, 1, 4, 16, 3, RGB, true},       {23, 17, 7, 1, 16, 1, G, true},
        {23, 17, 5, 3, 8, 1, W, true},          {64, 9, 100, 1, 8, 3, RGB, true},
        {23, 17, 3, 5, 1, 1, G, false},         {23, 17, 5, 2, 1, 1, W, false},
        {23, 17, 3, 3, 4, 1, G, false},         {23, 17, 7, 2, 2, 1, W, false},
        {40, 33, 16, 16, 1, 1, G, false},       {17, 3, 9, 2, 8, 4, RGB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in tiles of "
                     << c.tileWidth << "x" << c.tileLength << ", " << c.bits << " bits x "
                     << c.samples << ", photometric " << c.photometric);
        RawTiled t;
        t.width = c.width;
        t.height = c.height;
        t.tileWidth = c.tileWidth;
        t.tileLength = c.tileLength;
        t.bits = c.bits;
        t.samples = c.samples;
        t.photometric = c.photometric;
        t.raster = patternRaster(t);
        const std::string path = folder.path("tiled.tif");
        writeBytes(path, rawTiledFile({t}));
        std::string error;
        const std::vector<uint8_t> ours = pixelsOf("qortiffload", path, 0, &error);
        ASSERT_FALSE(ours.empty()) << error;
        EXPECT_EQ(ours, stripReference(t, folder.path("strips.tif")));
        if (c.libvipsAgrees)
            EXPECT_EQ(ours, pixelsOf("tiffload", path));
        // A region that starts inside a tile and ends inside another, read alone.
        VipsImage* image = loadTiff(path);
        ASSERT_NE(image, nullptr);
        VipsImage* part = nullptr;
        // A 37x29 image is cropped from (12, 9), leaving 25x20 pixels. For the 1x1 image both are
        // 0 and the crop is the whole image.
        const int left = int(c.width / 3), top = int(c.height / 3);
        ASSERT_EQ(vips_crop(image, &part, left, top, int(c.width) - left, int(c.height) - top,
                            nullptr), 0);
        const std::vector<uint8_t> partBytes = bytesOf(part);
        // The expected bytes come from the full read: in each row from `top` on, the pixels from
        // `left` to the row's end.
        const size_t pel = VIPS_IMAGE_SIZEOF_PEL(image), row = pel * c.width;
        std::vector<uint8_t> expected;
        for (uint32_t y = uint32_t(top); y < c.height; ++y)
            expected.insert(expected.end(), ours.begin() + long(y * row + size_t(left) * pel),
                            ours.begin() + long((y + 1) * row));
        EXPECT_EQ(partBytes, expected);
        g_object_unref(part);
        g_object_unref(image);
    }
}

// 480 * 640 = 307,200 tiles of one byte, still below the limit up to which rawTiledFile writes
// pixels. For 8-bit grey with black as 0 the decoded pixels are the raster itself, so no reference
// file is needed.
TEST_F(ProbeTiffTiles, TilesOfOnePixelReadAWholeImage)
{
    RawTiled t;
    t.width = 480;
    t.height = 640;
    t.tileWidth = 1;
    t.tileLength = 1;
    t.raster = patternRaster(t);
    const std::string path = folder.path("ones.tif");
    writeBytes(path, rawTiledFile({t}));
    Workers workers(3);
    const std::vector<uint8_t> ours = pixelsOf("qortiffload", path);
    ASSERT_EQ(ours.size(), t.raster.size());
    EXPECT_EQ(ours, t.raster);
}

TEST_F(ProbeTiffTiles, HostileTileLayoutsFailCleanlyOrReadAsLibvips)
{
    // A count of -1 declares the true number of tiles. Where a side is 0 no tile can be counted,
    // so those cases give a number of their own. mustFail is false where the header is usable but
    // the tile list has the wrong length.
    struct Case { const char* what; uint32_t width, height, tileWidth, tileLength; long count; bool pastEnd; bool mustFail; };
    const Case cases[] = {
        {"tile far larger than the image", 480, 640, 65520, 65520, -1, false, true},
        {"tile of 2^31 columns", 480, 640, 0x80000000u, 16, -1, false, true},
        {"tile of 2^31 rows", 480, 640, 16, 0x80000000u, -1, false, true},
        {"huge tile on a one-pixel image", 1, 1, 65536, 65536, -1, false, true},
        {"tile width 0", 20, 20, 0, 16, 1, false, true},
        {"tile length 0", 20, 20, 16, 0, 1, false, true},
        {"image width 0", 0, 20, 16, 16, 0, false, true},
        {"image height 0", 20, 0, 16, 16, 0, false, true},
        {"fewer tiles declared than needed", 48, 48, 16, 16, 2, false, false},
        {"one tile declared for many tiny ones", 20, 20, 1, 1, 1, false, false},
        {"more tiles declared than needed", 20, 20, 16, 16, 9, false, false},
        {"tiles beyond the end of the file", 40, 40, 16, 16, -1, true, true},
        {"tiny tiles beyond the end of the file", 40, 40, 3, 2, -1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTiled t;
        t.width = c.width;
        t.height = c.height;
        t.tileWidth = c.tileWidth;
        t.tileLength = c.tileLength;
        t.tileCount = c.count;
        t.offsetsPastEnd = c.pastEnd;
        t.raster = patternRaster(t);
        const std::string path = folder.path("hostile.tif");
        writeBytes(path, rawTiledFile({t}));
        std::string error;
        const std::vector<uint8_t> ours = pixelsOf("qortiffload", path, 0, &error);
        // An empty result alone is not enough: the failure must also come with a message.
        if (c.mustFail) {
            EXPECT_TRUE(ours.empty());
            EXPECT_NE(error, "");
            continue;
        }
        const std::vector<uint8_t> theirs = pixelsOf("tiffload", path);
        // Either loader may refuse such a file, so pixels are compared only when both return some.
        // A refusal by ours must still be explained.
        if (!ours.empty() && !theirs.empty())
            EXPECT_EQ(ours, theirs);
        if (ours.empty())
            EXPECT_NE(error, "");
    }
}

TEST_F(ProbeTiffTiles, TilesHoldingFarMorePixelsThanTheImageAreRefused)
{
    // Each side alone may look plausible; the tile's bytes are what a worker allocates.
    struct Case { uint32_t width, height, tileWidth, tileLength; uint16_t bits, samples; };
    const Case cases[] = {
        {1, 1, 8192, 8192, 16, 4},              // 512 MiB for one pixel
        {16384, 1, 16384, 8192, 8, 1},          // 128 MiB for one row
        {1, 16384, 8192, 16384, 8, 3},          // 384 MiB for one column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tileWidth << "x" << c.tileLength << " on "
                                        << c.width << "x" << c.height);
        RawTiled t;
        t.width = c.width;
        t.height = c.height;
        t.tileWidth = c.tileWidth;
        t.tileLength = c.tileLength;
        t.bits = c.bits;
        t.samples = c.samples;
        // RGB needs three samples; the fourth sample of the first case is an extra one.
        t.photometric = c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        t.raster = patternRaster(t);
        const std::string path = folder.path("overhang.tif");
        writeBytes(path, rawTiledFile({t}));
        // Only the header is read, so the refusal has to come before tile memory is needed. These
        // tiles exceed 1 MiB and rawTiledFile writes no data for them.
        VipsImage* header = vips_image_new();
        EXPECT_NE(qorvips__tiff_read_header(path.c_str(), header, 0), 0);
        // The text is checked so that an unrelated failure, such as the missing tile data, does
        // not pass for the refusal of the size.
        EXPECT_NE(lastError().find("tile size"), std::string::npos);
        g_object_unref(header);
    }
}

TEST_F(ProbeTiffTiles, TruncatedTiledFilesNeverReadPastTheirData)
{
    // Three samples per pixel; tiles of 1 and 3 give many small data blocks, tiles of 16 only two.
    for (uint32_t tile : {1u, 3u, 16u}) {
        RawTiled t;
        t.width = 21;
        t.height = 13;
        t.tileWidth = tile;
        t.tileLength = tile;
        t.samples = 3;
        t.photometric = PHOTOMETRIC_RGB;
        t.raster = patternRaster(t);
        const std::vector<uint8_t> whole = rawTiledFile({t});
        const std::string path = folder.path("cut.tif");
        // About 23 lengths from 0 to just below the full size. The directory is the last thing in
        // the file, so each cut removes at least part of it, and the shorter ones remove tile data
        // too.
        for (size_t length = 0; length < whole.size(); length += 1 + whole.size() / 23) {
            SCOPED_TRACE(testing::Message() << "tiles of " << tile << ", cut at " << length);
            writeBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(length)));
            std::string error;
            const std::vector<uint8_t> ours = pixelsOf("qortiffload", path, 0, &error);
            // Both outcomes are allowed, but a load that succeeds must return the full number of
            // bytes.
            if (ours.empty())
                EXPECT_NE(error, "");
            else
                EXPECT_EQ(ours.size(), t.raster.size());
        }
    }
}

TEST_F(ProbeTiffTiles, PagesAreCheckedOneByOne)
{
    RawTiled plain;
    plain.width = 19;
    plain.height = 11;
    plain.raster = patternRaster(plain);
    // A copy of the plain page with only the tile size changed, so its refusal can come from
    // nothing else. It has no tile data, but its directory still links to the third page.
    RawTiled lying = plain;
    lying.tileWidth = lying.tileLength = 65520;
    RawTiled tiny = plain;
    tiny.tileWidth = 3;
    tiny.tileLength = 2;
    const std::string path = folder.path("pages.tif");
    writeBytes(path, rawTiledFile({plain, lying, tiny}));

    std::string error;
    // Pages count from 0. The bad page in the middle must not stop the pages before and after it
    // from loading, and page 3 is one past the end.
    EXPECT_EQ(pixelsOf("qortiffload", path, 0, &error), plain.raster) << error;
    EXPECT_TRUE(pixelsOf("qortiffload", path, 1, &error).empty());
    EXPECT_NE(error, "");
    EXPECT_EQ(pixelsOf("qortiffload", path, 2, &error), plain.raster) << error;
    EXPECT_EQ(pixelsOf("qortiffload", path, 2), pixelsOf("tiffload", path, 2));
    EXPECT_TRUE(pixelsOf("qortiffload", path, 3, &error).empty());
    EXPECT_NE(error.find("does not contain page 3"), std::string::npos) << error;
    // The header alone already refuses the lying page.
    VipsImage* header = vips_image_new();
    EXPECT_NE(qorvips__tiff_read_header(path.c_str(), header, 1), 0);
    EXPECT_NE(lastError(), "");
    g_object_unref(header);
}

// ---------------------------------------------------------------------------------------------
// The sRGB profile that libpng's profile check calls "known incorrect".

std::vector<uint8_t> profileOfTiff(const std::string& path)
{
    // Empty when the file cannot be opened or has no profile. libtiff owns the returned bytes
    // until TIFFClose, so they are copied first.
    std::vector<uint8_t> profile;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return profile;
    uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) && data)
        profile.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    TIFFClose(tif);
    return profile;
}

// Handed to libpng as its error pointer, which is how recordPngError reaches it.
struct PngMessages
{
    std::string error;
};

// libpng does not allow an error handler to return, so this stores the text and jumps to the
// setjmp in plainLibpngVerdict.
void recordPngError(png_structp png, png_const_charp message)
{
    static_cast<PngMessages*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Takes the place of libpng's default handler, which prints warnings to stderr; a warning does not
// count as a refusal.
void ignorePngWarning(png_structp, png_const_charp) {}

// What plain libpng, with its default checks, says of an iCCP chunk holding the profile.
std::string plainLibpngVerdict(const std::vector<uint8_t>& profile)
{
    // Stays empty when libpng accepts the profile.
    PngMessages messages;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, recordPngError,
                                              ignorePngWarning);
    png_infop info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        // The colour type has to be known first, since libpng checks the profile's colour space
        // against it. No output is attached: the check runs when the chunk is set, not when it is
        // written.
        png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     png_uint_32(profile.size()));
    }
    png_destroy_write_struct(&png, &info);
    return messages.error;
}

// Samples rise by 29 and wrap at 256, so the first pixel is 3, 32, 61. The image copies the vector
// and belongs to the caller.
VipsImage* rgbPattern(int width, int height)
{
    std::vector<uint8_t> samples(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 29 + 3);
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width,
                                                       height, 3, VIPS_FORMAT_UCHAR);
    // An image made from memory carries no colour meaning of its own, so the savers are told that
    // it is sRGB.
    image->Type = VIPS_INTERPRETATION_sRGB;
    return image;
}

// The image tagged with the profile as our savers and libvips' each expect it. The colour
// module's cache is keyed by CRC-32: a profile of the same CRC locked earlier in the process
// stands for this one, and its bytes are what the savers write and what this returns.
std::vector<uint8_t> tagProfile(VipsImage* image, const std::vector<uint8_t>& profile)
{
    qorCMMProfile handle = qorCMM_LoadProfileFromBuffer(profile.data(), long(profile.size()));
    EXPECT_NE(handle, nullptr);
    if (!handle)
        return {};
    // Locked while the handle is still open, because after the close the profile is fetched again
    // from the cache by its checksum.
    qorCMM_LockProfile(handle, 1);
    const uint32_t checksum = qorCMM_ChecksumProfile(handle);
    qorCMM_CloseProfile(&handle);
    vips_image_set_int(image, "qor-icc-checksum", int(checksum));
    qorCMMProfile cached = qorCMM_GetProfileFromCache(checksum);
    int64_t size = 0;
    const uint8_t* data = nullptr;
    // Item 2 is fetched as the size and item 3 as a pointer to the bytes, which are copied before
    // the handle is closed.
    qorCMM_GetProfileInformation(cached, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(cached, 3, &data, sizeof data);
    std::vector<uint8_t> bytes(data, data + size);
    qorCMM_CloseProfile(&cached);
    // Set from the cached bytes, not from the argument, so that both savers are given the same
    // profile.
    vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, bytes.data(), bytes.size());
    return bytes;
}

// As with the tile tests, a message left behind by a save or load fails the test, even if its
// result was right.
class ProbePngProfile : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(lastError(), ""); }
    TempFolder folder;
};

TEST_F(ProbePngProfile, KnownIncorrectSrgbProfileIsWrittenAsLibvipsWritesIt)
{
    const std::vector<uint8_t> profile =
        profileOfTiff(QOR_CODECS_DATA "/tiff/known-incorrect-srgb-profile.tif");
    // The size and the colour space field at bytes 16 to 19 of the ICC header show that the
    // fixture was read whole and suits an RGB image.
    ASSERT_EQ(profile.size(), 3144u);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(profile.data()) + 16, 4), "RGB ");
    // The fixture is what the saver must cope with: plain libpng refuses it.
    EXPECT_EQ(plainLibpngVerdict(profile), "known incorrect sRGB profile");

    VipsImage* image = rgbPattern(7, 5);
    const std::vector<uint8_t> written = tagProfile(image, profile);
    // The cache may have supplied other bytes, so they are checked as well; otherwise the save
    // could succeed on a profile that libpng accepts.
    EXPECT_EQ(plainLibpngVerdict(written), "known incorrect sRGB profile");
    const std::string ours = folder.path("ours.png"), theirs = folder.path("theirs.png");
    ASSERT_EQ(vips_call("qorpngsave", image, ours.c_str(), nullptr), 0) << lastError();
    ASSERT_EQ(vips_pngsave(image, theirs.c_str(), nullptr), 0) << lastError();
    const PngFacts ourFacts = readPngFacts(ours), theirFacts = readPngFacts(theirs);
    ASSERT_TRUE(ourFacts.read);
    EXPECT_EQ(ourFacts.profile, written);
    EXPECT_EQ(ourFacts.profile, theirFacts.profile);
    // Read with libvips' own loader, so an error shared by our saver and loader cannot hide.
    EXPECT_EQ(pixelsOf("pngload", ours), bytesOf(image));
    // Our own loader reads the profile and the pixels back, as libvips' does.
    int checksum = 0;
    // tagProfile put this number on the image; loading either file must give it again.
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    for (const std::string& path : {ours, theirs}) {
        SCOPED_TRACE(path);
        VipsImage* back = nullptr;
        ASSERT_EQ(vips_call("qorpngload", path.c_str(), &back, nullptr), 0) << lastError();
        int backChecksum = 0;
        EXPECT_EQ(vips_image_get_int(back, "qor-icc-checksum", &backChecksum), 0);
        EXPECT_EQ(backChecksum, checksum);
        EXPECT_EQ(bytesOf(back), bytesOf(image));
        EXPECT_EQ(lastError(), "");
        g_object_unref(back);
    }

    VipsBlob* blob = nullptr;
    ASSERT_EQ(vips_call("qorpngsave_buffer", image, &blob, nullptr), 0) << lastError();
    // The saver to memory must produce exactly the bytes that the saver to a file wrote.
    EXPECT_EQ(std::string(static_cast<const char*>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length),
              fileText(ours));
    vips_area_unref(VIPS_AREA(blob));
    g_object_unref(image);
}

TEST_F(ProbePngProfile, ProfilesLibpngRefusesForOtherReasonsFailCleanly)
{
    const std::vector<uint8_t> known =
        profileOfTiff(QOR_CODECS_DATA "/tiff/known-incorrect-srgb-profile.tif");
    ASSERT_EQ(known.size(), 3144u);
    // `at` is a byte offset in the profile. The rendering intent is a big-endian number at 64 to
    // 67, so changing byte 67 alone sets it to 9; the "acsp" signature starts at 36.
    struct Case { const char* what; size_t at; uint8_t value; };
    const Case cases[] = {
        {"rendering intent 9", 67, 9},
        {"signature not acsp", 36, 'X'},
        {"one byte edited, so no longer the known profile", 3000, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> profile = known;
        profile[c.at] = c.value;
        // libpng itself is asked, so the expectation follows the version in use instead of being
        // fixed per case.
        const bool libpngRefuses = !plainLibpngVerdict(profile).empty();
        VipsImage* image = rgbPattern(3, 2);
        const std::string ours = folder.path("ours.png"), theirs = folder.path("theirs.png");
        qorCMMProfile handle = qorCMM_LoadProfileFromBuffer(profile.data(), long(profile.size()));
        // The colour module may refuse an edited profile itself; then there is nothing to put on
        // the image and the case ends here.
        if (!handle) {
            lastError();
            g_object_unref(image);
            continue;
        }
        qorCMM_CloseProfile(&handle);
        const std::vector<uint8_t> written = tagProfile(image, profile);
        const int ourResult = vips_call("qorpngsave", image, ours.c_str(), nullptr);
        const std::string ourError = lastError();
        const int theirResult = vips_pngsave(image, theirs.c_str(), nullptr);
        lastError();
        // A refused profile must fail the save with a message and leave no file; an accepted one
        // must be stored byte for byte.
        if (libpngRefuses) {
            EXPECT_NE(ourResult, 0);
            EXPECT_NE(ourError, "");
            EXPECT_NE(access(ours.c_str(), F_OK), 0) << "a failed save left its file";
        }
        else {
            EXPECT_EQ(ourResult, 0) << ourError;
            EXPECT_EQ(readPngFacts(ours).profile, written);
        }
        // libvips drops a profile libpng refuses; failing with a message is as sound.
        if (theirResult != 0)
            EXPECT_NE(ourResult, 0);
        // Both names are used again by the next case, whose check for a leftover file would
        // otherwise find this one.
        unlink(ours.c_str());
        unlink(theirs.c_str());
        g_object_unref(image);
    }
}

// ---------------------------------------------------------------------------------------------
// What a failed save leaves on disc.

// An image whose rows from failRow on fail; before failing it runs the hook once.
struct FailingSource
{
    // First row that cannot be delivered. A value above the image height means that no row fails
    // by its position.
    int failRow;
    std::function<void()> hook;
    // Atomic, like `delivered`, because libvips may generate regions on several threads at once.
    std::atomic<bool> hooked{false};
    // Rows delivered before every further row fails, whatever its position; -1 no limit.
    long rowBudget = -1;
    std::atomic<long> delivered{0};
};

// Fails a whole region when its last row reaches failRow: with failRow 200, a region of rows 192
// to 207 fails although its first 8 rows lie before the limit.
int failingGenerate(VipsRegion* out, void*, void* a, void*, gboolean*)
{
    auto* source = static_cast<FailingSource*>(a);
    const VipsRect* r = &out->valid;
    // fetch_add returns the count before this region, so the height is added again to get the new
    // total. With a budget of 450 and 440 rows delivered, a region of 16 makes 456 and fails.
    const bool spent = source->rowBudget >= 0 &&
        source->delivered.fetch_add(r->height) + r->height > source->rowBudget;
    if (spent || r->top + r->height > source->failRow) {
        // exchange lets exactly one thread run the hook, however many regions fail. It runs before
        // the error is reported, while the saver is still busy with its file.
        if (!source->hooked.exchange(true) && source->hook)
            source->hook();
        vips_error("probe", "%s", "source failed");
        return -1;
    }
    for (int y = 0; y < r->height; ++y) {
        auto* row = VIPS_REGION_ADDR(out, r->left, r->top + y);
        for (size_t i = 0; i < size_t(VIPS_REGION_SIZEOF_LINE(out)); ++i)
            row[i] = uint8_t(i + size_t(r->top + y) * 3);
    }
    return 0;
}

// The image stores only the pointer and calls the generator when pixels are wanted, so the source
// has to outlive the image. The resolution of 2.8346 pixels per mm is 72 dots per inch.
VipsImage* failingImage(FailingSource* source, int width, int height, int bands)
{
    VipsImage* image = vips_image_new();
    vips_image_init_fields(image, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W,
                           2.8346, 2.8346);
    vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
    vips_image_generate(image, nullptr, failingGenerate, nullptr, source, nullptr);
    return image;
}

// What a test needs to run one saver: the operation's nickname, a file suffix for it and the bands
// of the image it is given.
struct Saver
{
    const char* nickname;
    const char* suffix;
    int bands;
};

const Saver kSavers[] = {
    {"qorpngsave", ".png", 3},
    {"qorjpegsave", ".jpg", 3},
    {"qortiffsave", ".tif", 3},
    {"qorpsdsave", ".psd", 3},
};

// Passes no options, so each saver runs with its defaults.
int save(const Saver& saver, VipsImage* image, const std::string& path)
{
    return vips_call(saver.nickname, image, path.c_str(), nullptr);
}

// The tests here make saves fail on purpose and have to take each message before they end.
class ProbeFailedSave : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(lastError(), ""); }
    TempFolder folder;
    // Large enough that every saver has opened its file before the failing rows, and that
    // several regions fail: libvips 8.14 now and then loses the failure of a single one.
    const int width = 64, height = 300, failRow = 200;
};

TEST_F(ProbeFailedSave, TheStartedFileIsRemovedAndASuccessfulOneKept)
{
    for (const Saver& saver : kSavers) {
        SCOPED_TRACE(saver.nickname);
        const std::string path = folder.path(std::string("failed") + saver.suffix);
        // Declared before the image and still alive when the image is released, as the generator
        // needs.
        FailingSource source{failRow, nullptr};
        VipsImage* image = failingImage(&source, width, height, saver.bands);
        EXPECT_NE(save(saver, image, path), 0);
        EXPECT_NE(lastError(), "");
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the failed save left its file";
        g_object_unref(image);

        // With height + 1 the last region ends at 300, below the limit of 301, so the whole image
        // is delivered. This is the control: a saver that removed its file in all cases would fail
        // here.
        FailingSource whole{height + 1, nullptr};
        image = failingImage(&whole, width, height, saver.bands);
        const std::string good = folder.path(std::string("good") + saver.suffix);
        EXPECT_EQ(save(saver, image, good), 0) << lastError();
        struct stat st = {};
        EXPECT_EQ(stat(good.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        g_object_unref(image);
    }
}

TEST_F(ProbeFailedSave, WhatTheSaveDidNotCreateIsLeftAlone)
{
    for (const Saver& saver : kSavers) {
        SCOPED_TRACE(saver.nickname);
        // A symlink to a file of someone else's: the link and the file stay.
        const std::string victim = folder.path("victim"), link = folder.path("link");
        writeBytes(victim, {'k', 'e', 'e', 'p'});
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        {
            FailingSource source{failRow, nullptr};
            VipsImage* image = failingImage(&source, width, height, saver.bands);
            EXPECT_NE(save(saver, image, link), 0);
            lastError();
            g_object_unref(image);
        }
        struct stat st = {};
        // lstat looks at the link itself, where stat would follow it to the target. The target is
        // then checked separately.
        EXPECT_EQ(lstat(link.c_str(), &st), 0) << "the symlink was removed";
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(access(victim.c_str(), F_OK), 0) << "the symlink's target was removed";
        // The next saver uses the same names, and symlink fails when the link already exists.
        unlink(link.c_str());
        unlink(victim.c_str());

        // A file put in place of the started one while the save ran stays.
        const std::string path = folder.path(std::string("replaced") + saver.suffix);
        const std::string other = folder.path("other");
        {
            // The rename puts a different file under the saver's path while the saver still writes
            // to the one it opened. A clean-up that goes by name alone would delete the newcomer.
            FailingSource source{failRow, [&] {
                writeBytes(other, {'t', 'h', 'e', 'i', 'r', 's'});
                rename(other.c_str(), path.c_str());
            }};
            VipsImage* image = failingImage(&source, width, height, saver.bands);
            EXPECT_NE(save(saver, image, path), 0);
            lastError();
            g_object_unref(image);
            // Without this the test could pass with the swap never having happened.
            EXPECT_TRUE(source.hooked);
        }
        EXPECT_EQ(fileText(path), "theirs") << "the replacing file was removed";
        unlink(path.c_str());

        // A FIFO with a reader: the saver may write into it, never remove it. The image
        // fails at once, before the PSD writer seeks; whether such a save reports its
        // failure is not asked here (libvips 8.14 can drop the failure of a single region).
        const std::string fifo = folder.path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // O_NONBLOCK lets the read end open before there is a writer. With a reader present, the
        // saver's own open for writing does not wait either.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        {
            // Only row 0 could be delivered, so a region of two or more rows fails at once and
            // little or nothing is written into the pipe.
            FailingSource source{1, nullptr};
            VipsImage* image = failingImage(&source, 4, 4, saver.bands);
            save(saver, image, fifo);
            lastError();
            g_object_unref(image);
        }
        close(reader);
        EXPECT_EQ(lstat(fifo.c_str(), &st), 0) << "the FIFO was removed";
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        unlink(fifo.c_str());
    }
}

TEST_F(ProbeFailedSave, DevicesAreNeverRemovedAndAFullDeviceFailsTheSave)
{
    // Our own nodes of the null and full devices, so that nothing in /dev is at stake.
    const std::string null = folder.path("null"), full = folder.path("full");
    // On Linux major 1 with minor 3 is the null device and with minor 7 the full device. Making
    // nodes needs privileges, so the test is skipped where they are missing.
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) ||
        mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)))
        GTEST_SKIP() << "device nodes cannot be made here";
    for (const Saver& saver : kSavers) {
        SCOPED_TRACE(saver.nickname);
        FailingSource source{failRow, nullptr};
        VipsImage* image = failingImage(&source, width, height, saver.bands);
        // The failure comes from the image here, not from the device, which accepts all that is
        // written.
        EXPECT_NE(save(saver, image, null), 0);
        lastError();
        g_object_unref(image);
        struct stat st = {};
        EXPECT_EQ(lstat(null.c_str(), &st), 0) << "the device node was removed";

        // Every write to the full device fails, also the last one, of a small image: the
        // save must say so.
        for (int side : {4, height}) {
            SCOPED_TRACE(testing::Message() << side << " rows");
            FailingSource whole{side + 1, nullptr};
            image = failingImage(&whole, side, side, saver.bands);
            // The same image is first saved to the null device, which shows that image and saver
            // work, so the failure that follows is due to the full device.
            EXPECT_EQ(save(saver, image, null), 0) << lastError();
            EXPECT_NE(save(saver, image, full), 0) << "a save to a full device reported success";
            EXPECT_NE(lastError(), "");
            EXPECT_EQ(lstat(full.c_str(), &st), 0) << "the device node was removed";
            g_object_unref(image);
        }
    }
}

TEST_F(ProbeFailedSave, RefusalsBeforeOpeningLeaveAnExistingFileAlone)
{
    const std::string path = folder.path("existing.tif");
    VipsImage* image = rgbPattern(32, 32);
    // Each case is a call that must be turned down because of its arguments, before the output
    // file is opened and truncated.
    struct Case { const char* what; std::function<int()> save; };
    const Case cases[] = {
        {"tiff tile width not a multiple of 16", [&] {
            return vips_call("qortiffsave", image, path.c_str(), "tile", TRUE, "tile_width", 100,
                             nullptr);
        }},
        {"tiff 3 bits per component", [&] {
            return vips_call("qortiffsave", image, path.c_str(), "bpc", 3, nullptr);
        }},
        {"png of 5 bands", [&] {
            VipsImage* five = nullptr;
            VipsImage* extra[2] = {image, image};
            // Joining the three-band image with itself gives six bands, more than the four a PNG
            // pixel can have.
            vips_bandjoin(extra, &five, 2, nullptr);
            const int result = qorvips__png_write(five, path.c_str(), 6, 0);
            g_object_unref(five);
            return result;
        }},
        {"png compression 10", [&] {
            // zlib's compression levels end at 9.
            return qorvips__png_write(image, path.c_str(), 10, 0);
        }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so a file damaged by one case cannot affect the next.
        // Reading "old" back shows that the save neither truncated nor removed it.
        writeBytes(path, {'o', 'l', 'd'});
        EXPECT_NE(c.save(), 0);
        EXPECT_NE(lastError(), "");
        EXPECT_EQ(fileText(path), "old");
    }
    g_object_unref(image);
}

TEST_F(ProbeFailedSave, SplitTiffLeavesNoBandFileOfAFailedSave)
{
    // In the first half the source fails at row 200, so not even the first band can be completed.
    FailingSource source{failRow, nullptr};
    VipsImage* image = failingImage(&source, width, height, 3);
    const std::string path = folder.path("design.tif");
    EXPECT_NE(vips_call("qortiffsave", image, path.c_str(), "split", TRUE, nullptr), 0);
    EXPECT_NE(lastError(), "");
    // The plain name is checked together with the numbered band names, so a file left under either
    // form is found.
    for (const char* name : {"design.tif", "design_1.tif", "design_2.tif", "design_3.tif"})
        EXPECT_NE(access(folder.path(name).c_str(), F_OK), 0) << name << " was left";
    g_object_unref(image);

    // The first band is written whole, the second fails: the save as a whole failed.
    FailingSource second{height + 1, nullptr};
    // 300 + 150 = 450 rows: enough for one pass over the image and half of a second. failRow is
    // out of reach, so the budget alone decides where it fails.
    second.rowBudget = height + height / 2;
    image = failingImage(&second, width, height, 3);
    // The band file that was already complete has to go too, not just the one being written when
    // the rows ran out.
    EXPECT_NE(vips_call("qortiffsave", image, path.c_str(), "split", TRUE, nullptr), 0);
    EXPECT_NE(lastError(), "");
    for (const char* name : {"design.tif", "design_1.tif", "design_2.tif", "design_3.tif"})
        EXPECT_NE(access(folder.path(name).c_str(), F_OK), 0) << name << " was left";
    g_object_unref(image);
}

} // namespace codec_probes
