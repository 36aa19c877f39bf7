// The tiled TIFF saver and the PSD loader's strip cache from outside: tiles against the same
// image written in strips, odd upstream region shapes, sources that fail part way, and PSD
// files read in every order, from several threads, under small and large budgets.

#include "PsdProbeBuilder.h"
#include "QorVips.h"
#include "TiffFixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the text out before clearing, because vips_error_buffer returns a pointer into the buffer
// that vips_error_clear empties. Clearing matters as libvips appends to that buffer: without it a
// later check would find words from an earlier failure.
std::string probeError()
{
    const std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Folds the bytes, in order, into 64 bits with wrapping unsigned arithmetic. The result goes into
// dump lines; the expectations compare the bytes themselves.
uint64_t fnv(const Bytes& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : b)
        h = (h ^ v) * 1099511628211ull;
    return h;
}

// With QOR_PROBE_DUMP set, each case writes a line (and may copy its file) there, so that two
// builds can be compared.
void dumpLine(const std::string& line)
{
    const char* dir = std::getenv("QOR_PROBE_DUMP");
    if (!dir)
        return;
    // The stream is a temporary opened for appending, so the line is on disk when the statement
    // ends and lines pile up over cases and runs. Without the append flag just the last case would
    // remain.
    std::ofstream(std::string(dir) + "/cases.txt", std::ios::app) << line << "\n";
}

void dumpFile(const std::string& path, const std::string& name)
{
    const char* dir = std::getenv("QOR_PROBE_DUMP");
    if (!dir)
        return;
    std::ifstream in(path, std::ios::binary);
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << in.rdbuf();
}

// Evaluates the whole pipeline through libvips' threaded memory sink. A failed evaluation gives an
// empty vector and leaves the reason in the error buffer for probeError. The buffer from libvips
// belongs to the caller, hence the g_free after copying.
Bytes pixelsOf(VipsImage* image)
{
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    if (!data)
        return {};
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return out;
}

// n counts bytes, not samples. With step 29, byte 10 is 290 + 2 + 0 = 292, stored as 36. The slow
// terms i / 5 and i >> 11 keep the sequence from simply repeating after 256 bytes, so a tile or
// row put in the wrong place is likely to show.
Bytes pattern(size_t n, int step, VipsBandFormat format)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * step + i / 5 + (i >> 11));
    // Arbitrary bytes read as floats could be NaN or huge, so float images get 0 to 250 / 9 (about
    // 27.8) instead, written over the same buffer.
    if (format == VIPS_FORMAT_FLOAT) {
        float* f = reinterpret_cast<float*>(bytes.data());
        for (size_t i = 0; i < n / 4; ++i)
            f[i] = float(i % 251) / 9.0f;
    }
    return bytes;
}

// ---- TIFF files through libtiff -------------------------------------------------------------

struct Raster
{
    // Stays false until the samples have been read to the end; the other fields are only
    // meaningful when it is true.
    bool ok = false;
    bool tiled = false;
    uint32_t width = 0, height = 0;
    size_t pixelBytes = 0;
    Bytes inside;             // the image's samples, rows in order
    size_t paddingNonZero = 0; // bytes past the right or bottom edge that are not zero
    // Total of the bytes past the edges, zero or not, so that a failure message can set
    // paddingNonZero against it. It stays 0 for a file in strips.
    size_t paddingBytes = 0;
};

// Decodes one directory with libtiff alone, so the saver's output is judged without libvips. A
// file that doesn't open, a directory that doesn't exist, separate planes and samples that don't
// fill whole bytes come back with ok false.
Raster readRaster(const std::string& path, int directory)
{
    Raster r;
    // The handler is global to the process: from the first call on, libtiff's warnings are silent
    // for the rest of the run.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return r;
    if (!TIFFSetDirectory(tif, tdir_t(directory))) {
        TIFFClose(tif);
        return r;
    }
    // The Defaulted getters fill in the TIFF default when a tag is absent, so a file may leave
    // these three out.
    uint16_t samples = 1, bits = 8, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG || bits % 8) {
        TIFFClose(tif);
        return r;
    }
    r.pixelBytes = size_t(samples) * bits / 8;
    const size_t rowBytes = r.width * r.pixelBytes;
    // Sized for the image proper, without padding, so tiled and striped files of the same image
    // give vectors that can be compared directly.
    r.inside.assign(rowBytes * r.height, 0);
    r.tiled = TIFFIsTiled(tif);
    bool ok = true;
    if (r.tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        Bytes tile(TIFFTileSize(tif));
        for (uint32_t ty = 0; ty < r.height && ok; ty += th)
            for (uint32_t tx = 0; tx < r.width && ok; tx += tw) {
                // libtiff takes the pixel position of the tile's corner here, not a tile index,
                // which is why the loops step by tile width and height.
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) {
                    ok = false;
                    break;
                }
                for (uint32_t y = 0; y < th; ++y)
                    for (uint32_t x = 0; x < tw; ++x) {
                        const uint8_t* p = tile.data() + (size_t(y) * tw + x) * r.pixelBytes;
                        // Edge tiles are stored at full size, so their samples are sorted into
                        // image and padding. A 17x17 image in 16x16 tiles has four tiles of 256
                        // pixels, of which 289 pixels go to inside and the other 735 are counted
                        // as padding.
                        if (tx + x < r.width && ty + y < r.height)
                            std::memcpy(r.inside.data() + (ty + y) * rowBytes +
                                            (tx + x) * r.pixelBytes,
                                        p, r.pixelBytes);
                        else {
                            r.paddingBytes += r.pixelBytes;
                            for (size_t k = 0; k < r.pixelBytes; ++k)
                                r.paddingNonZero += p[k] != 0;
                        }
                    }
            }
    } else {
        // Rows are read in ascending order, as libtiff can't seek back freely within a compressed
        // strip. The first failing row ends the loop with ok false.
        for (uint32_t y = 0; y < r.height && ok; ++y)
            ok = TIFFReadScanline(tif, r.inside.data() + y * rowBytes, y, 0) >= 0;
    }
    TIFFClose(tif);
    r.ok = ok;
    return r;
}

// Counts the pyramid levels together with the full-size image in directory 0. A file that can't be
// opened counts as 0.
int directoryCount(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return 0;
    int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}

// The -D option makes tiffinfo decode the image data and not just print the tags. Its output is
// thrown away; the exit status alone decides.
bool tiffinfoReadsData(const std::string& path)
{
    const std::string command = std::string(QOR_TIFFINFO) + " -D " + path + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// ---- upstream shapes --------------------------------------------------------------------------

enum class Upstream { Memory, Sequential3, LineCache7, TileCache13x11 };

// The names go into case labels, and from there into dump lines and dumped file names, so changing
// one breaks the match with dumps made earlier.
const char* upstreamName(Upstream u)
{
    switch (u) {
    case Upstream::Memory: return "memory";
    case Upstream::Sequential3: return "sequential/3";
    case Upstream::LineCache7: return "linecache/7";
    case Upstream::TileCache13x11: return "tilecache/13x11";
    }
    return "";
}

// A new reference to the image seen through the upstream operation.
VipsImage* through(VipsImage* in, Upstream u)
{
    // Stays null when the libvips call fails; the caller checks for that and reports the error
    // buffer.
    VipsImage* out = nullptr;
    switch (u) {
    case Upstream::Memory:
        // The extra reference lets the caller unref the result in the same way whichever shape was
        // asked for.
        g_object_ref(in);
        return in;
    case Upstream::Sequential3:
        vips_sequential(in, &out, "tile_height", 3, nullptr);
        break;
    case Upstream::LineCache7:
        vips_linecache(in, &out, "tile_height", 7, nullptr);
        break;
    case Upstream::TileCache13x11:
        // Tiles of 13x11 don't line up with the saver's tiles, and a cache of three is far smaller
        // than one row of them: an image 301 wide needs 24 across. Areas are therefore put
        // together from many small pieces and may be computed again.
        vips_tilecache(in, &out, "tile_width", 13, "tile_height", 11, "max_tiles", 3, nullptr);
        break;
    }
    return out;
}

// ---- a source that fails part way -------------------------------------------------------------

struct FailAt
{
    // First row that can't be produced. With 150, a request for rows 148 and 149 succeeds and one
    // for rows 148 to 150 fails; with 0, the first request already fails.
    int row;
};

// Refuses a whole request as soon as its last row reaches the failing one, even if its upper rows
// could be made. The text "source fails" is what the save test looks for in the final error, so
// both must change together.
int failingGenerate(VipsRegion* out, void*, void* a, void*, gboolean*)
{
    const FailAt* fail = static_cast<const FailAt*>(a);
    const VipsRect* r = &out->valid;
    if (r->top + r->height > fail->row) {
        vips_error("probe", "source fails at row %d", fail->row);
        return -1;
    }
    const size_t pixel = VIPS_IMAGE_SIZEOF_PEL(out->im);
    // i counts from the left edge of the requested area, so the bytes depend on how the image was
    // asked for. The tests using this source look at results, errors and files, not at pixels.
    for (int y = 0; y < r->height; ++y) {
        uint8_t* p = reinterpret_cast<uint8_t*>(VIPS_REGION_ADDR(out, r->left, r->top + y));
        for (size_t i = 0; i < size_t(r->width) * pixel; ++i)
            p[i] = uint8_t((r->top + y) * 7 + i);
    }
    return 0;
}

// The image keeps the pointer to fail and reads it during evaluation, so the FailAt must outlive
// the image. Nothing is generated here: the failure shows up only when something pulls pixels.
// Returns null if the pipeline can't be set up.
VipsImage* failingImage(int width, int height, int bands, FailAt* fail)
{
    VipsImage* image = vips_image_new();
    vips_image_init_fields(image, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, 1,
                           1);
    // There are no input images, so the hint list is just the terminating null. The generate
    // function needs no per-thread start or stop, hence the other nulls.
    if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
        vips_image_generate(image, nullptr, failingGenerate, nullptr, fail, nullptr)) {
        g_object_unref(image);
        return nullptr;
    }
    return image;
}

// ---- PSD files --------------------------------------------------------------------------------

Bytes packBits(const uint8_t* row, size_t n)
{
    // Encodes one row as PackBits, in repeats and literals of at most 128 bytes. The bytes A A B B
    // B become 1 A A (a literal of two) and 254 B (a repeat of three). An empty row gives empty
    // output.
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i])
            ++run;
        // Only three or more equal bytes become a repeat; a pair is left to the literals, where it
        // costs no extra header. A run of 5 gets the header 252, which as a signed byte is -4 and
        // means 1 + 4 copies.
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Collects bytes until three equal ones follow or 128 are reached. At least one byte is
        // taken, because three equal bytes at i would have been handled as a repeat above; so lit
        // - 1 stays within 0 to 127 and the outer loop moves on.
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] &&
                row[i + lit] == row[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), row + i, row + i + lit);
        i += lit;
    }
    return out;
}

struct PsdCase
{
    // The values go into the PSD header as they stand. depth is in bits per sample and must be a
    // multiple of 8, as the row sizes are computed in whole bytes. compression 0 stores raw rows;
    // the other cases use 1, with PackBits rows.
    int version, mode, channels, depth, compression;
    uint32_t width, height;
};

std::string psdName(const PsdCase& c)
{
    char text[128];
    std::snprintf(text, sizeof text, "psd v%d mode%d ch%d d%d c%d %ux%u", c.version, c.mode,
                  c.channels, c.depth, c.compression, c.width, c.height);
    return text;
}

// Writes the file; returns its planar samples (channel after channel, big-endian as stored).
Bytes writePsd(const PsdCase& c, const std::string& path)
{
    PsdProbeBuilder b;
    b.version = c.version;
    b.mode = c.mode;
    b.channels = c.channels;
    b.depth = c.depth;
    b.columns = c.width;
    b.rows = c.height;
    b.compression = c.compression;
    // Bytes in one row of one channel; the file stores complete channels one after another, so
    // this is also the unit that gets packed.
    const size_t rowBytes = size_t(c.width) * c.depth / 8;
    Bytes planar(rowBytes * c.height * c.channels);
    for (size_t i = 0; i < planar.size(); ++i) {
        // Runs and noise, so that RLE rows hold both repeats and literals.
        const size_t x = i % rowBytes;
        // Row bytes 0 to 8, 27 to 35 and so on repeat a value that depends on the row alone; the
        // 18 bytes between them change from byte to byte. Since i runs over the whole planar
        // buffer, channels differ too.
        planar[i] = (x / 9) % 3 == 0 ? uint8_t(i / rowBytes * 5 + 1)
                                      : uint8_t(i * 131 + (i >> 9) * 17);
    }
    if (c.compression == 0) {
        b.pixels = planar;
    } else {
        // Rows are packed one at a time and their lengths listed in the same order, channel after
        // channel, so that a reader can find a row by adding up the counts before it. A 37x129
        // image with 3 channels has 387 entries.
        for (size_t r = 0; r < size_t(c.height) * c.channels; ++r) {
            Bytes packed = packBits(planar.data() + r * rowBytes, rowBytes);
            b.byteCounts.push_back(uint32_t(packed.size()));
            b.pixels.insert(b.pixels.end(), packed.begin(), packed.end());
        }
    }
    b.write(path);
    return planar;
}

// Interleaved native-endian samples of the first `bands` channels.
Bytes interleave(const Bytes& planar, const PsdCase& c, int bands)
{
    // plane is the byte size of one channel. For 3 bands of 16 bits, pixel 2 of channel 1 starts
    // at output byte (2 * 3 + 1) * 2 = 14 and comes from planar byte plane + 4. The index 1 - k
    // swaps its two bytes, which makes the result little-endian, the native order of the machines
    // this comparison works on.
    const size_t sample = c.depth / 8, plane = size_t(c.width) * c.height * sample;
    Bytes out(size_t(c.width) * c.height * bands * sample);
    for (size_t p = 0; p < size_t(c.width) * c.height; ++p)
        for (int ch = 0; ch < bands; ++ch)
            for (size_t k = 0; k < sample; ++k)
                out[(p * bands + ch) * sample + k] =
                    planar[ch * plane + p * sample + (sample == 2 ? 1 - k : k)];
    return out;
}

// The rectangle of the image read through a region of its own.
Bytes readRect(VipsImage* image, const VipsRect& rect)
{
    // A region belongs to the thread that made it, so making one per call is what lets several
    // threads use this function on one image. If the area can't be computed the result is empty,
    // which differs from the bytes cut returns for a rectangle with an area.
    VipsRegion* region = vips_region_new(image);
    Bytes out;
    if (vips_region_prepare(region, const_cast<VipsRect*>(&rect)) == 0) {
        const size_t line = VIPS_IMAGE_SIZEOF_PEL(image) * rect.width;
        out.resize(line * rect.height);
        // Copied line by line because a region's lines may lie further apart in memory than the
        // width of the rectangle.
        for (int y = 0; y < rect.height; ++y)
            std::memcpy(out.data() + y * line, VIPS_REGION_ADDR(region, rect.left, rect.top + y),
                        line);
    }
    g_object_unref(region);
    return out;
}

// The bytes readRect should return, taken from a full copy of the image. whole must hold full rows
// without gaps, as pixelsOf gives them, and rect must lie inside the image, since nothing is
// clipped.
Bytes cut(const Bytes& whole, VipsImage* image, const VipsRect& rect)
{
    const size_t pel = VIPS_IMAGE_SIZEOF_PEL(image), line = pel * rect.width;
    Bytes out(line * rect.height);
    for (int y = 0; y < rect.height; ++y)
        std::memcpy(out.data() + y * line,
                    whole.data() + (size_t(rect.top + y) * image->Xsize + rect.left) * pel, line);
    return out;
}

// Sets the library's memory budget for the length of a block. The budget is a global setting, so
// it is put back in the destructor, which also runs when an ASSERT leaves the function early.
class BudgetScope
{
public:
    explicit BudgetScope(unsigned long bytes) : _saved(QorVips::GetMaxMemory())
    {
        QorVips::SetMaxMemory(bytes);
    }
    // The saved value is signed while the setter is given an unsigned one; a negative value is
    // passed back as 0 and not as a huge budget.
    ~BudgetScope() { QorVips::SetMaxMemory(_saved > 0 ? _saved : 0); }

private:
    long _saved;
};

// The test framework builds a new fixture for each test. Within a test the cases reuse the same
// file names, so a case must be done with its images before the next one writes.
class ProbeCodecSpeedups : public testing::Test
{
protected:
    TempFolder folder;
};

// ---- tiled saves -------------------------------------------------------------------------------

struct Kind
{
    const char* name;
    int bands;
    VipsBandFormat format;
    // Assigned to the image after its creation from memory, which knows only bands and format. It
    // is what separates rgb8+alpha from cmyk8: both have four 8-bit bands.
    VipsInterpretation type;
};

// Case tables further down pick kinds by position, for example 3 for rgb8+alpha and 9 for
// cmyk16+1. New kinds belong at the end, or those cases silently test something else.
const Kind kKinds[] = {
    {"grey8", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W},
    {"grey8+alpha", 2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W},
    {"rgb8", 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB},
    {"rgb8+alpha", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB},
    {"cmyk8", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK},
    {"cmyk8+1", 5, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK},
    {"multi5", 5, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND},
    {"grey16", 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16},
    {"rgb16+alpha", 4, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16},
    {"cmyk16+1", 5, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK},
    {"grey32f", 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W},
    {"rgb32f", 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB},
    {"rgb32f+alpha", 4, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB},
    {"grey32u", 1, VIPS_FORMAT_UINT, VIPS_INTERPRETATION_B_W},
};

// Every tile holds what the same image written in strips holds, zeros past the edges, and
// libvips' stock reader decodes the tiled file as it decodes the striped one.
void expectTiledMatchesStrips(const TempFolder& folder, VipsImage* source, const std::string& label,
                              int tile, bool pyramid, int compression, Upstream upstream,
                              bool withTiffinfo)
{
    SCOPED_TRACE(label);
    const std::string strips = folder.path("strips.tif"), tiles = folder.path("tiles.tif");
    // The reference is saved straight from the source, uncompressed, so the upstream shape and the
    // compression under test affect the tiled file alone.
    int stripResult = vips_call("qortiffsave", source, strips.c_str(), "compression",
                                VIPS_FOREIGN_TIFF_COMPRESSION_NONE, nullptr);
    // Collected right after its own save, so that the two error texts don't run together.
    std::string stripError = probeError();
    VipsImage* fed = through(source, upstream);
    ASSERT_NE(fed, nullptr) << probeError();
    int tileResult = vips_call("qortiffsave", fed, tiles.c_str(), "tile", TRUE, "tile_width",
                               tile, "tile_height", tile, "pyramid", pyramid, "compression",
                               compression, nullptr);
    std::string tileError = probeError();
    g_object_unref(fed);
    dumpLine(label + " | strips " + std::to_string(stripResult) + " tiles " +
             std::to_string(tileResult) + (tileResult ? " " + tileError : ""));
    // Refused kinds are refused both ways.
    EXPECT_EQ(stripResult, tileResult) << stripError << " / " << tileError;
    // With both refused there is nothing to compare and the case has passed; if only one was
    // refused, the failure is already recorded above.
    if (stripResult || tileResult)
        return;
    const Raster ref = readRaster(strips, 0);
    const Raster got = readRaster(tiles, 0);
    ASSERT_TRUE(ref.ok && got.ok);
    EXPECT_TRUE(got.tiled);
    EXPECT_EQ(got.width, uint32_t(source->Xsize));
    EXPECT_EQ(got.height, uint32_t(source->Ysize));
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print the contents of both
    // vectors on failure.
    EXPECT_TRUE(got.inside == ref.inside) << "tiles differ from strips";
    EXPECT_EQ(got.paddingNonZero, 0u) << "of " << got.paddingBytes << " padding bytes";
    if (withTiffinfo) {
        EXPECT_TRUE(tiffinfoReadsData(tiles));
        std::string name = label;
        // Turns the label into a plain file name: "tiled rgb8 37x53" is dumped as
        // tiled_rgb8_37x53.tif.
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        dumpFile(tiles, name + ".tif");
    }
    std::string dump = label + " | l0 " + std::to_string(fnv(got.inside));
    if (pyramid) {
        // Directory 0 is the full image, already checked, so the loop starts at 1. The smaller
        // levels have no reference here: they must decode and have zero padding, and their sizes
        // and hashes go into the dump line.
        const int levels = directoryCount(tiles);
        dump += " levels " + std::to_string(levels);
        for (int d = 1; d < levels; ++d) {
            const Raster level = readRaster(tiles, d);
            ASSERT_TRUE(level.ok) << "level " << d;
            EXPECT_EQ(level.paddingNonZero, 0u) << "level " << d;
            dump += " l" + std::to_string(d) + " " + std::to_string(level.width) + "x" +
                    std::to_string(level.height) + ":" + std::to_string(fnv(level.inside));
        }
    }
    dumpLine(dump);
    VipsImage* a = nullptr;
    VipsImage* b = nullptr;
    // Loading is lazy: pixels are read from the files when pixelsOf runs, so both files must stay
    // in place until then.
    ASSERT_EQ(vips_tiffload(strips.c_str(), &a, nullptr), 0) << probeError();
    ASSERT_EQ(vips_tiffload(tiles.c_str(), &b, nullptr), 0) << probeError();
    EXPECT_TRUE(pixelsOf(a) == pixelsOf(b)) << "stock reader";
    g_object_unref(a);
    g_object_unref(b);
    // And the system's own loader gives the source back.
    VipsImage* back = nullptr;
    ASSERT_EQ(vips_call("qortiffload", tiles.c_str(), &back, nullptr), 0) << probeError();
    EXPECT_EQ(back->Bands, source->Bands);
    // 32-bit integers are stored in 16 bits.
    if (source->BandFmt != VIPS_FORMAT_UINT) {
        EXPECT_EQ(back->BandFmt, source->BandFmt);
        EXPECT_TRUE(pixelsOf(back) == pixelsOf(source)) << "own loader";
    }
    g_object_unref(back);
}

TEST_F(ProbeCodecSpeedups, TiledSavesOfEverySizeAndKindMatchStrips)
{
    const int tile = 16;
    // Sizes just below, at and just above one tile, single rows and columns, and mixed ones. 17x17
    // needs four tiles, three of them mostly padding; 48x37 fills its tiles exactly across but
    // leaves 5 rows in the last tile row.
    const struct { int w, h; } sizes[] = {
        {1, 1}, {tile - 1, tile - 1}, {tile, tile}, {tile + 1, tile + 1}, {tile + 1, 1},
        {1, tile + 1}, {37, 53}, {3 * tile, 2 * tile + 5},
    };
    for (const Kind& k : kKinds)
        for (const auto& s : sizes) {
            const size_t n = size_t(s.w) * s.h * k.bands * vips_format_sizeof(k.format);
            Bytes bytes = pattern(n, 29, k.format);
            VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), n, s.w, s.h,
                                                               k.bands, k.format);
            image->Type = k.type;
            const std::string label = std::string("tiled ") + k.name + " " +
                                      std::to_string(s.w) + "x" + std::to_string(s.h);
            // The pixels reach the saver straight from memory here, without pyramid or
            // compression, so a mismatch points at cutting or padding of tiles. Only the 37x53
            // size starts tiffinfo, which keeps it to one process per kind.
            expectTiledMatchesStrips(folder, image, label, tile, false,
                                     VIPS_FOREIGN_TIFF_COMPRESSION_NONE, Upstream::Memory,
                                     s.w == 37);
            g_object_unref(image);
        }
}

TEST_F(ProbeCodecSpeedups, TiledSavesFedInOddRegionShapesAndCompressions)
{
    const int NONE = VIPS_FOREIGN_TIFF_COMPRESSION_NONE, LZW = VIPS_FOREIGN_TIFF_COMPRESSION_LZW,
              DEFLATE = VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
              PACKBITS = VIPS_FOREIGN_TIFF_COMPRESSION_PACKBITS;
    // kind is an index into kKinds. Few of the sizes are multiples of their tile: 301x467 with
    // tile 64 gives 5 by 8 tiles, the last column 45 pixels wide. 48 is a valid TIFF tile size,
    // being a multiple of 16, without being a power of two.
    const struct { Upstream u; int w, h, tile; bool pyramid; int kind, compression; } cases[] = {
        {Upstream::Memory, 301, 467, 64, true, 3, DEFLATE},
        {Upstream::Memory, 255, 257, 16, true, 9, NONE},
        {Upstream::Sequential3, 301, 467, 64, false, 2, NONE},
        {Upstream::Sequential3, 129, 700, 32, true, 0, LZW},
        {Upstream::Sequential3, 97, 203, 48, false, 11, DEFLATE},
        {Upstream::LineCache7, 301, 467, 64, true, 3, PACKBITS},
        {Upstream::LineCache7, 700, 129, 128, false, 8, LZW},
        {Upstream::LineCache7, 255, 257, 16, true, 9, DEFLATE},
        {Upstream::TileCache13x11, 301, 467, 64, false, 2, LZW},
        {Upstream::TileCache13x11, 129, 700, 32, true, 0, NONE},
        {Upstream::TileCache13x11, 97, 203, 48, true, 11, PACKBITS},
    };
    // The same cases run with one and with four threads, since the order in which areas reach the
    // saver can change with the thread count. tiffinfo and the file copy are used in the first
    // pass only.
    for (int threads : {1, 4}) {
        Workers workers(threads);
        for (const auto& c : cases) {
            const Kind& k = kKinds[c.kind];
            const size_t n = size_t(c.w) * c.h * k.bands * vips_format_sizeof(k.format);
            Bytes bytes = pattern(n, 13, k.format);
            VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), n, c.w, c.h, k.bands,
                                                               k.format);
            image->Type = k.type;
            char label[200];
            std::snprintf(label, sizeof label, "fed %s %s %dx%d tile %d%s comp %d threads %d",
                          upstreamName(c.u), k.name, c.w, c.h, c.tile,
                          c.pyramid ? " pyramid" : "", c.compression, threads);
            expectTiledMatchesStrips(folder, image, label, c.tile, c.pyramid, c.compression, c.u,
                                     threads == 1);
            g_object_unref(image);
        }
    }
}

// A source that fails part way: the save fails, says why, and leaves no file behind.
TEST_F(ProbeCodecSpeedups, SaveOfAFailingSourceFailsAndLeavesNoFile)
{
    // The images have 300 rows: 0 fails at the first area, 150 after part of the file may have
    // been written, and 299 only when the last row is asked for.
    const struct { const char* name; gboolean tile, pyramid; int compression, failRow; } cases[] = {
        {"strips", FALSE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE, 150},
        {"tiles first row", TRUE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE, 0},
        {"tiles", TRUE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE, 150},
        {"tiles last row", TRUE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE, 299},
        {"tiles lzw", TRUE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_LZW, 150},
        {"pyramid", TRUE, TRUE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE, 150},
        {"pyramid last row", TRUE, TRUE, VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, 299},
    };
    for (int threads : {1, 4}) {
        Workers workers(threads);
        for (const auto& c : cases)
            for (bool existing : {false, true}) {
                const std::string label = std::string("failing ") + c.name + " threads " +
                                          std::to_string(threads) +
                                          (existing ? " over a file" : "");
                SCOPED_TRACE(label);
                // Declared before the image and alive until after its unref, because the image
                // holds a pointer to it.
                FailAt fail{c.failRow};
                VipsImage* image = failingImage(211, 300, 3, &fail);
                ASSERT_NE(image, nullptr);
                const std::string path = folder.path("failing.tif");
                // The temporary stream closes at the end of the statement, so the old contents are
                // on disk before the save begins.
                if (existing)
                    std::ofstream(path) << "old contents";
                const int result = vips_call("qortiffsave", image, path.c_str(), "tile", c.tile,
                                             "pyramid", c.pyramid, "compression", c.compression,
                                             "tile_width", 32, "tile_height", 32, nullptr);
                const std::string error = probeError();
                const bool left = fileExists(path);
                std::string contents;
                // The old contents have no newline, so reading one line returns them whole; a
                // replaced or partly written file gives something else.
                if (left)
                    std::getline(std::ifstream(path), contents);
                dumpLine(label + " | result " + std::to_string(result) + " file " +
                         std::to_string(left) + " [" + contents.substr(0, 16) + "]");
                EXPECT_NE(result, 0);
                EXPECT_NE(error.find("source fails"), std::string::npos) << error;
                // No partial file: either nothing, or the file that stood there before.
                if (left)
                    EXPECT_TRUE(existing && contents == "old contents") << contents.size();
                // The next case must start from an empty place, or a file left by this one would
                // be taken for its own.
                std::remove(path.c_str());
                g_object_unref(image);
            }
    }
}

// An area of the last rows that fails while the workers finish the image: every save of
// every kind fails, however the threads happen to meet the end.
TEST_F(ProbeCodecSpeedups, AFailureInTheLastRowsFailsEverySave)
{
    Workers workers(4);
    const std::string path = folder.path("last.tif");
    const std::string png = folder.path("last.png");
    int succeeded = 0;
    // i % 4 picks the save: 0 tiles, 1 a tiled pyramid, 2 PNG, 3 strips. i % 3 picks the failing
    // row: 299, 298 or 297. As 4 and 3 share no factor, all twelve pairs occur, 13 or 14 times
    // each in 160 rounds. The repeats matter because the outcome may depend on thread timing.
    for (int i = 0; i < 160; ++i) {
        FailAt fail{299 - i % 3};
        VipsImage* image = failingImage(211, 300, 3, &fail);
        ASSERT_NE(image, nullptr);
        const bool tiled = i % 4 != 3;
        const int result =
            i % 4 == 2 ? vips_call("qorpngsave", image, png.c_str(), nullptr)
                       : vips_call("qortiffsave", image, path.c_str(), "tile", gboolean(tiled),
                                   "pyramid", gboolean(i % 4 == 1), "tile_width", 32,
                                   "tile_height", 32, nullptr);
        // Only the result counts here; the call empties the error buffer so that 160 failures
        // don't pile up in it.
        probeError();
        if (result == 0)
            ++succeeded;
        EXPECT_FALSE(fileExists(path) || fileExists(png)) << "save " << i;
        std::remove(path.c_str());
        std::remove(png.c_str());
        g_object_unref(image);
    }
    EXPECT_EQ(succeeded, 0);
}

// A write that the system refuses while the rows are written (a disk that fills up; here a
// file size limit) fails the save with the system's words for the cause, never an unknown
// error number.
TEST_F(ProbeCodecSpeedups, AWriteRefusedDuringTheRowsIsToldWithItsCause)
{
    // Noise, so that no saver's compression brings it under the limit.
    VipsImage* noise = nullptr;
    VipsImage* bands = nullptr;
    VipsImage* image = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 512, 512, "sigma", 60.0, nullptr), 0);
    // The same noise serves as all three bands. That gives 512 * 512 * 3 = 786432 bytes, twelve
    // times the 65536 allowed below.
    VipsImage* three[3] = {noise, noise, noise};
    ASSERT_EQ(vips_bandjoin(three, &bands, 3, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(bands, &image, nullptr), 0);
    // The joined and cast images hold their own references to what they are computed from, so
    // these can be dropped while image is still in use.
    g_object_unref(bands);
    g_object_unref(noise);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, the error the savers are expected to pass on.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the current limits so that only the soft one is lowered. An unprivileged process
    // may raise that again up to the hard limit, but could not raise a lowered hard limit.
    struct rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const struct
    {
        const char* saver;
        const char* name;
        gboolean tile;
    } cases[] = {{"qortiffsave", "full.tif", FALSE}, {"qortiffsave", "full.tif", TRUE},
                 {"qorpngsave", "full.png", FALSE}, {"qorjpegsave", "full.jpg", FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saver) + (c.tile ? " tiled" : ""));
        const std::string path = folder.path(c.name);
        // The tile option is passed to the TIFF saver alone; the other two are called without
        // options.
        const int result = std::string(c.saver) == "qortiffsave"
                               ? vips_call(c.saver, image, path.c_str(), "tile", c.tile, nullptr)
                               : vips_call(c.saver, image, path.c_str(), nullptr);
        const std::string error = probeError();
        EXPECT_NE(result, 0);
        // The expected text is built with strerror, so it follows the platform's wording and is
        // not fixed in the test.
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_EQ(error.find("Unknown error"), std::string::npos) << error;
        std::remove(path.c_str());
    }
    // The limit covers files written by the whole process, so it must go back before later tests
    // run. The checks in the loop are EXPECTs, which carry on after a failure, so this point is
    // reached; an ASSERT there would skip it.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    g_object_unref(image);
}

// ---- PSD strip cache ---------------------------------------------------------------------------

// Bands of rows top to bottom and bottom to top, then random rectangles from several threads,
// each read through a region of its own, against the whole image.
void expectRegionsAgree(VipsImage* image, const Bytes& whole)
{
    const int W = image->Xsize, H = image->Ysize;
    // 23 rows, or the whole height if the image is lower. It is an odd size so that band edges are
    // unlikely to fall together with the edges of cached strips.
    const int band = std::max(1, std::min(H, 23));
    // Top to bottom, then bottom to top, in bands of rows, through one region each.
    for (int y = 0; y < H; y += band) {
        VipsRect r{0, y, W, std::min(band, H - y)};
        ASSERT_TRUE(readRect(image, r) == cut(whole, image, r)) << "down at " << y;
    }
    // Starts at the top of the last band, so the same bands are read in reverse. For H = 129 and
    // band 23 that is 128 / 23 * 23 = 115, a band of 14 rows.
    for (int y = (H - 1) / band * band; y >= 0; y -= band) {
        VipsRect r{0, y, W, std::min(band, H - y)};
        ASSERT_TRUE(readRect(image, r) == cut(whole, image, r)) << "up at " << y;
    }
    // Random rectangles from several threads at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Fixed seeds, different for each thread, so a run asks for the same rectangles again
            // while the way the threads interleave is left open.
            uint32_t seed = 12345u + t * 7919u;
            auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
            for (int i = 0; i < 25; ++i) {
                VipsRect r;
                // Shifting by 8 leaves 24 bits, which fit an int without a sign, and drops the low
                // bits, the least random ones in this kind of generator. Left and top fall inside
                // the image, and width and height are at least 1 and end at its edge; height is
                // also held to 64 rows.
                r.left = int(next() >> 8) % W;
                r.top = int(next() >> 8) % H;
                r.width = 1 + int(next() >> 8) % (W - r.left);
                r.height = 1 + int(next() >> 8) % std::min(H - r.top, 64);
                if (readRect(image, r) != cut(whole, image, r))
                    ++wrong;
            }
        });
    // The threads use image, whole and wrong by reference, so they must have ended before the
    // count is read or the function returns.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "random regions from threads";
    // The threaded sink over the same image once more, after all that.
    EXPECT_TRUE(pixelsOf(image) == whole);
}

void expectEveryOrderAgrees(const TempFolder& folder, const PsdCase& c, unsigned long budget)
{
    const std::string label = psdName(c) + " budget " + std::to_string(budget >> 20) + "M";
    SCOPED_TRACE(label);
    const std::string path = folder.path("probe.psd");
    const Bytes planar = writePsd(c, path);
    // Set before the file is loaded and kept until the function returns, so both opening and
    // reading happen under this budget.
    BudgetScope scope(budget);
    VipsImage* image = nullptr;
    ASSERT_EQ(vips_call("psdload", path.c_str(), &image, nullptr), 0) << probeError();
    // The whole image read through libvips' own threaded sink is the reference.
    VipsImage* again = nullptr;
    ASSERT_EQ(vips_call("psdload", path.c_str(), &again, nullptr), 0) << probeError();
    const Bytes whole = pixelsOf(again);
    g_object_unref(again);
    ASSERT_FALSE(whole.empty()) << probeError();
    dumpLine(label + " | " + std::to_string(image->Xsize) + "x" + std::to_string(image->Ysize) +
             "x" + std::to_string(image->Bands) + " fmt " + std::to_string(image->BandFmt) +
             " " + std::to_string(fnv(whole)));
    // Grey and RGB samples are the file's channels, interleaved.
    if ((c.mode == 1 || c.mode == 3) && image->Bands == c.channels)
        EXPECT_TRUE(whole == interleave(planar, c, c.channels)) << "samples differ from file";

    expectRegionsAgree(image, whole);
    g_object_unref(image);
}

TEST_F(ProbeCodecSpeedups, PsdReadsAgreeInEveryOrderAndBudget)
{
    // The columns are version, mode, channels, depth, compression, width, height. The sizes
    // include a single pixel, a single row and a single column of 300 rows, where band and strip
    // arithmetic meets its limits.
    const PsdCase cases[] = {
        {1, 1, 1, 8, 0, 1, 1},      {1, 1, 1, 8, 1, 1, 1},     {1, 1, 2, 8, 1, 33, 17},
        {1, 3, 3, 8, 0, 37, 1},     {1, 3, 3, 8, 1, 37, 129},  {1, 3, 4, 16, 1, 61, 77},
        {1, 4, 4, 8, 1, 45, 31},    {1, 4, 5, 16, 0, 19, 203}, {2, 3, 3, 8, 1, 70, 91},
        {2, 3, 4, 16, 1, 33, 65},   {2, 1, 1, 16, 0, 40, 3},   {1, 1, 1, 16, 1, 1, 300},
    };
    for (unsigned long budget : {1ul << 20, 64ul << 20, 256ul << 20})
        for (const PsdCase& c : cases)
            expectEveryOrderAgrees(folder, c, budget);
}

// Images wider than the small budget holds in a few strips: strips fall out of the cache and are
// decoded again when read again.
TEST_F(ProbeCodecSpeedups, LargePsdReadsAgreeWhenStripsFallOutOfTheCache)
{
    // The first image decodes to 1500 * 307 * 3 = 1381500 bytes and the second to 900 * 171 * 4 *
    // 2 = 1231200, both more than the 1048576 of the small budget. The 64M budget has room for any
    // of the three.
    const PsdCase cases[] = {
        {1, 3, 3, 8, 1, 1500, 307},
        {1, 3, 4, 16, 0, 900, 171},
        {2, 4, 5, 8, 1, 1201, 133},
    };
    for (unsigned long budget : {1ul << 20, 64ul << 20})
        for (const PsdCase& c : cases)
            expectEveryOrderAgrees(folder, c, budget);
}

// The TIFF loader's cache over tiled files of odd tile counts, read in every order.
TEST_F(ProbeCodecSpeedups, TiledTiffReadsAgreeInEveryOrder)
{
    // The tile grids are 1x1, 2x3, 5x8, 5x22 and 6x2. kind is an index into kKinds; grey32u can't
    // be used here, because its samples are stored in 16 bits and would not match the source
    // bytes.
    const struct { int w, h, tile, kind, compression; } cases[] = {
        {1, 1, 16, 0, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
        {17, 33, 16, 3, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
        {301, 467, 64, 2, VIPS_FOREIGN_TIFF_COMPRESSION_LZW},
        {129, 700, 32, 9, VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE},
        {700, 129, 128, 11, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
    };
    for (const auto& c : cases) {
        const Kind& k = kKinds[c.kind];
        const std::string label = std::string("tiff read ") + k.name + " " + std::to_string(c.w) +
                                  "x" + std::to_string(c.h) + " tile " + std::to_string(c.tile);
        SCOPED_TRACE(label);
        const size_t n = size_t(c.w) * c.h * k.bands * vips_format_sizeof(k.format);
        Bytes bytes = pattern(n, 17, k.format);
        VipsImage* source = vips_image_new_from_memory_copy(bytes.data(), n, c.w, c.h, k.bands,
                                                            k.format);
        source->Type = k.type;
        const std::string path = folder.path("read.tif");
        ASSERT_EQ(vips_call("qortiffsave", source, path.c_str(), "tile", TRUE, "tile_width",
                            c.tile, "tile_height", c.tile, "compression", c.compression, nullptr),
                  0)
            << probeError();
        // The reference comes from the source image and not from the file, so an error made in
        // saving would show up as well as one made in reading.
        const Bytes expected = pixelsOf(source);
        g_object_unref(source);
        // One file is read under both budgets. The image is released at the end of each round,
        // before the budget is put back and before the next case overwrites the file.
        for (unsigned long budget : {1ul << 20, 256ul << 20}) {
            BudgetScope scope(budget);
            VipsImage* image = nullptr;
            ASSERT_EQ(vips_call("qortiffload", path.c_str(), &image, nullptr), 0) << probeError();
            dumpLine(label + " budget " + std::to_string(budget >> 20) + "M | " +
                     std::to_string(fnv(pixelsOf(image))));
            expectRegionsAgree(image, expected);
            g_object_unref(image);
        }
    }
}

} // namespace
