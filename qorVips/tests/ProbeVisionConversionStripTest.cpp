// ProbeVisionConversionStripTest.cpp (qorVips tests, built into the mark-transform tests)
// From outside: the virtual-vision operation under many threads, regions read in odd orders
// and sizes and designs in memory or on disc; the profile conversion at every depth and space;
// the gradient strip in every page format and at odd widths. Each case's digest is also
// written to the file named by QOR_PROBE_DUMP, so two builds can be compared line by line.

#include "MarksTestSupport.h"
#include "NRipGradientTransform.h"
#include "QorOperations.h"
#include "qorCMM.h"
#include "qorTypes.h"
#include "qorVirtualVision.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Folds in one byte at a time: xor first, then multiply, with the product wrapping modulo 2^64.
// With size 0 the loop does not run and h comes back as it was, so an image without pixels still
// has a stable hash. Passing an earlier result as h continues that hash over a second buffer.
uint64_t fnv(const void* data, size_t size, uint64_t h = 1469598103934665603ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Guards the appends in dump() and, in the concurrent-operations test, the strings that several
// workers add to.
std::mutex dumpLock;

// Appends one tab-separated line. With the variable unset or empty it does nothing, so ordinary
// runs leave no file behind. Because lines are appended, a second run into the same file adds to
// the first; give each run a file of its own before comparing.
void dump(const std::string& key, const std::string& value)
{
    const char* path = std::getenv("QOR_PROBE_DUMP");
    if (!path || !*path)
        return;
    std::lock_guard<std::mutex> hold(dumpLock);
    // The stream is a temporary, closed at the end of this statement and so still under the lock.
    // Each line is complete on disc before another thread can open the file.
    std::ofstream(path, std::ios::app) << key << "\t" << value << "\n";
}

// The result of a build: its code, header and pixels.
struct Rendered
{
    // Starts as a failure, so a record nobody filled in cannot pass for a success. Besides the
    // operation's own code it can hold -1000 (the whole read failed) or -2000 (a region read
    // failed).
    int result = -1;
    int width = 0, height = 0, bands = 0, format = 0, type = 0;
    std::vector<uint8_t> pixels;

    // A refused build keeps zero sizes and no pixels, so its digest comes down to the result code:
    // "r-1 0x0x0 f0 t0" and the hash of nothing. Tests can therefore compare refusals in the same
    // way as pictures. The hash comes last because std::hex would also change the numbers written
    // after it.
    std::string digest() const
    {
        std::ostringstream s;
        s << "r" << result << " " << width << "x" << height << "x" << bands << " f" << format
          << " t" << type << " " << std::hex << fnv(pixels.data(), pixels.size());
        return s.str();
    }
};

// Takes the return code of the build and copies header and pixels only when that is 0. The bytes
// are copied out, so the result outlives the image; the caller keeps its reference to out and must
// release it.
Rendered readWhole(int built, VipsImage* out)
{
    Rendered r;
    r.result = built;
    if (built == 0) {
        r.width = out->Xsize;
        r.height = out->Ysize;
        r.bands = out->Bands;
        r.format = out->BandFmt;
        r.type = out->Type;
        size_t size = 0;
        // Evaluates the whole image with libvips' worker threads, so the value last given to
        // vips_concurrency_set() matters here. The buffer comes packed, without padding between
        // rows, and belongs to the caller, hence the g_free() below.
        void* memory = vips_image_write_to_memory(out, &size);
        if (memory) {
            const auto* bytes = static_cast<const uint8_t*>(memory);
            r.pixels.assign(bytes, bytes + size);
            g_free(memory);
        } else
            r.result = -1000;
    }
    return r;
}

// Reads the image through one region over random rectangles in a random order until every
// pixel has been read at least once.
Rendered readRandomRegions(int built, VipsImage* out, unsigned seed)
{
    // Pixels land at their place in a packed whole image, so the digest can be compared directly
    // with that of readWhole(). Up to 60 random rectangles come first, then strips three rows high
    // and up to 13 columns wide fill what is left: a height of 4 gives rows 1 to 3, then row 0.
    // The same seed gives the same rectangles.
    Rendered r;
    r.result = built;
    if (built != 0)
        return r;
    r.width = out->Xsize;
    r.height = out->Ysize;
    r.bands = out->Bands;
    r.format = out->BandFmt;
    r.type = out->Type;
    // Bytes for one pixel over all its bands, for example 6 for three bands of 16 bits.
    const size_t pixel = VIPS_IMAGE_SIZEOF_PEL(out);
    r.pixels.assign(size_t(r.width) * size_t(r.height) * pixel, 0);
    // One flag per pixel, with left counting the flags still unset. Reading ends early once left
    // reaches 0.
    std::vector<char> seen(size_t(r.width) * size_t(r.height), 0);
    size_t left = seen.size();
    std::mt19937 random(seed);
    // A libvips region belongs to the thread that made it, so it is created here, inside the call,
    // and each reading thread gets its own.
    VipsRegion* region = vips_region_new(out);
    auto read = [&](const VipsRect& rect) {
        // Nonzero means the pixels could not be computed. The code set here ends both loops below,
        // since they test r.result, and it makes the digest differ from a good one.
        if (vips_region_prepare(region, &rect)) {
            r.result = -2000;
            return;
        }
        // Copied row by row because rows in the region are spaced by the region's own line size,
        // while r.pixels is packed at the image width.
        for (int y = 0; y < rect.height; ++y) {
            std::memcpy(
                &r.pixels[(size_t(rect.top + y) * size_t(r.width) + size_t(rect.left)) * pixel],
                VIPS_REGION_ADDR(region, rect.left, rect.top + y), size_t(rect.width) * pixel);
            for (int x = 0; x < rect.width; ++x) {
                char& s = seen[size_t(rect.top + y) * size_t(r.width) + size_t(rect.left + x)];
                // Counts a pixel on its first visit only. Rectangles may overlap, and without this
                // test left would drop too far and end the reading with pixels still missing.
                left -= s == 0;
                s = 1;
            }
        }
    };
    for (int i = 0; i < 60 && left && r.result == 0; ++i) {
        // Widths run from 1 to 67 and heights from 1 to 41, cut down to the image where it is
        // smaller, so the rectangle always fits.
        const int w = 1 + int(random() % unsigned(std::min(r.width, 67)));
        const int h = 1 + int(random() % unsigned(std::min(r.height, 41)));
        // The left edge is drawn from 0 to r.width - w, which keeps the rectangle inside the
        // image: with width 96 and w 67 it is 0 to 29. Braces evaluate their items from left to
        // right, so the order of the random draws is set and a seed can be repeated.
        read(VipsRect{int(random() % unsigned(r.width - w + 1)),
                      int(random() % unsigned(r.height - h + 1)), w, h});
    }
    // The rest, in odd strips from the bottom up.
    for (int top = r.height - 1; top >= 0 && left && r.result == 0; top -= 3)
        for (int x = 0; x < r.width && r.result == 0; x += 13)
            read(VipsRect{x, std::max(0, top - 2), std::min(13, r.width - x),
                          top - std::max(0, top - 2) + 1});
    g_object_unref(region);
    return r;
}

VipsImage* fromSamples(const void* data, size_t bytes, int width, int height, int bands,
                       VipsBandFormat format, VipsInterpretation type, double xres)
{
    // Copies the samples, so the caller's vectors may go out of scope as soon as this returns.
    VipsImage* memory = vips_image_new_from_memory_copy(data, bytes, width, height, bands, format);
    VipsImage* out = nullptr;
    // Sets the header fields and leaves the samples as they are: type labels the data and converts
    // nothing. The copy holds its own reference to its source, which is why memory can be released
    // next. The caller owns out.
    vips_copy(memory, &out, "interpretation", type, "xres", xres, "yres", xres, nullptr);
    g_object_unref(memory);
    return out;
}

// A w x h image with a busy pattern, 8 or 16 bits.
VipsImage* pattern(int width, int height, int bands, bool wide, VipsInterpretation type,
                   double xres, unsigned salt)
{
    // Counts samples, not bytes; the 16-bit image is handed over as n * 2 bytes.
    const size_t n = size_t(width) * size_t(height) * size_t(bands);
    std::vector<uint16_t> wideSamples(n);
    std::vector<uint8_t> narrow(n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bands; ++k) {
                const size_t i =
                    (size_t(y) * size_t(width) + size_t(x)) * size_t(bands) + size_t(k);
                // Unsigned arithmetic, so the overflow wraps and gives the same values on every
                // run. The salt separates images that have the same size and position.
                const unsigned v = (unsigned(x) * 37u + unsigned(y) * 101u + unsigned(k) * 59u +
                                    salt * 7919u + ((unsigned(x) ^ unsigned(y)) * 13u)) *
                                   2654435761u;
                // Both depths come from the top bits of the same v, so the 8-bit sample is the
                // high byte of the 16-bit one. At x, y and k of 0 with salt 1, v is 906844735,
                // which gives 13837 and 54.
                wideSamples[i] = uint16_t(v >> 16);
                narrow[i] = uint8_t(v >> 24);
            }
    return wide
               ? fromSamples(wideSamples.data(), n * 2, width, height, bands, VIPS_FORMAT_USHORT,
                             type, xres)
               : fromSamples(narrow.data(), n, width, height, bands, VIPS_FORMAT_UCHAR, type, xres);
}

// ---------------------------------------------------------------------------------------------
// Virtual vision

const double kPhotoXres = 72 / 25.399999618530273;
// libvips keeps resolution in pixels per millimetre, so 72 to the inch is about 2.8346. The
// photograph's value above is larger by about 0.00000004, so the two are close but not equal.
const double kDesignXres = 72 / 25.4;
// The same numbers as SizeX and SizeY in twoPanelModel(); change them together.
const int kPhotoW = 96, kPhotoH = 72;

// Two panels: the left one over a warped 3 x 3 grid mapping a small part of the design (small
// footprints), the right one mapping a large part of the design onto a small area (footprints
// of many pixels), with light.
std::string twoPanelModel()
{
    // Each grid lists Rows x Columns points, row by row. The left panel spreads 40 texture units
    // over about 45 model units, while the right one packs about 300 into 44, roughly 7 to 1. The
    // texture points stay inside the images made by designs(), 48 x 44 for the first panel and 320
    // x 310 for the second.
    return "<VirtualVisionModel Resolution=\"72\" SizeX=\"96\" SizeY=\"72\">"
           "<Panel Light=\"0\"><Texture Resolution=\"72\"/>"
           "<ModelGrid><Grid Rows=\"3\" Columns=\"3\">"
           "2,3;25,1;47,4;1,35;27,38;48,33;3,70;24,69;46,71</Grid></ModelGrid>"
           "<TextureGrid><Grid Rows=\"3\" Columns=\"3\">"
           "0,0;20,0;40,0;0,20;20,20;40,20;0,40;20,40;40,40</Grid></TextureGrid>"
           "</Panel>"
           "<Panel Light=\"35\"><Texture Resolution=\"72\"/>"
           "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">50,5;94,2;52,66;95,70</Grid></ModelGrid>"
           "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;300,10;5,290;310,300</Grid>"
           "</TextureGrid></Panel></VirtualVisionModel>";
}

struct VVCase
{
    // Forms part of the key given to dump(), so it has to be unique within the table.
    const char* name;
    int photoBands;
    bool photoWide;
    VipsInterpretation photoType;
    // May include an alpha band, as in the cases with 2 or 5 bands. The designs are 8-bit in every
    // case, whatever photoWide says.
    int designBands;
    VipsInterpretation designType;
    double scale;
    int flags;
    // The code the build is expected to return: 0, or -1 for the entries with a 16-bit photograph.
    int result; // the photograph must be 8-bit
};

// The order matters beyond the listing. The region test gives each case the next seed, and the
// shared-operation test takes every second entry, so an entry put in the middle changes the seeds
// and the choice of cases after it.
const VVCase kVVCases[] = {
    {"rgb8 on rgb", 3, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 1.0, 0x2, 0},
    {"rgb8 on rgb scaled", 3, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 0.37,
     0x2, 0},
    {"rgb8 on rgb enlarged", 3, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 2.6,
     0x2, 0},
    {"rgb8 backgrounds", 3, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 1.0,
     0x2 | 0x40 | 0x80, 0},
    {"rgb8 black outside", 3, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 1.0,
     0x2 | 0x80, 0},
    {"rgb8 on rgba", 3, false, VIPS_INTERPRETATION_sRGB, 4, VIPS_INTERPRETATION_sRGB, 1.0, 0x2, 0},
    {"rgba8 on rgb", 4, false, VIPS_INTERPRETATION_sRGB, 3, VIPS_INTERPRETATION_sRGB, 1.0, 0x2, 0},
    {"gray8 on gray", 1, false, VIPS_INTERPRETATION_B_W, 1, VIPS_INTERPRETATION_B_W, 1.0, 0x2, 0},
    {"gray8 on gray scaled", 1, false, VIPS_INTERPRETATION_B_W, 1, VIPS_INTERPRETATION_B_W, 0.3,
     0x2, 0},
    {"gray8 on graya", 1, false, VIPS_INTERPRETATION_B_W, 2, VIPS_INTERPRETATION_B_W, 0.3, 0x2, 0},
    {"graya8 on gray", 2, false, VIPS_INTERPRETATION_B_W, 1, VIPS_INTERPRETATION_B_W, 1.0, 0x2, 0},
    {"cmyk8 on cmyk", 4, false, VIPS_INTERPRETATION_CMYK, 4, VIPS_INTERPRETATION_CMYK, 1.0, 0x2, 0},
    {"cmyk8 on cmyk scaled", 4, false, VIPS_INTERPRETATION_CMYK, 4, VIPS_INTERPRETATION_CMYK, 0.45,
     0x2, 0},
    {"cmyk8 on cmyka", 4, false, VIPS_INTERPRETATION_CMYK, 5, VIPS_INTERPRETATION_CMYK, 1.0, 0x2,
     0},
    {"cmyka8 on cmyk", 5, false, VIPS_INTERPRETATION_CMYK, 4, VIPS_INTERPRETATION_CMYK, 1.0, 0x2,
     0},
    {"rgb16 on rgb", 3, true, VIPS_INTERPRETATION_RGB16, 3, VIPS_INTERPRETATION_sRGB, 1.0, 0x2, -1},
    {"rgb16 on rgb scaled", 3, true, VIPS_INTERPRETATION_RGB16, 3, VIPS_INTERPRETATION_sRGB, 0.37,
     0x2, -1},
    {"gray16 on gray", 1, true, VIPS_INTERPRETATION_GREY16, 1, VIPS_INTERPRETATION_B_W, 1.0, 0x2,
     -1},
    {"cmyk16 on cmyk", 4, true, VIPS_INTERPRETATION_CMYK, 4, VIPS_INTERPRETATION_CMYK, 1.0, 0x2,
     -1},
    {"rgba16 on rgb", 4, true, VIPS_INTERPRETATION_RGB16, 3, VIPS_INTERPRETATION_sRGB, 1.0, 0x2,
     -1},
};

vvTxtrPrms textureRecord(int panel, double scale)
{
    vvTxtrPrms r;
    // Zeroes the fields not set below, so no stray stack bytes reach the operation. This relies on
    // vvTxtrPrms staying a plain C structure.
    std::memset(&r, 0, sizeof(r));
    r.id = panel;
    r.mode = 1;
    r.scale = scale;
    r.color[0] = r.color[1] = r.color[2] = 9;
    r.repeat = 1;
    return r;
}

// Gives each test a folder of its own with the model file in it, and puts libvips' process-wide
// settings back afterwards. whole() runs one case from start to end; tests that need the output
// image itself call photoOf(), designs() and build() in that order and release everything
// themselves.
class ProbeVision : public testing::Test
{
protected:
    void SetUp() override
    {
        qorVV_install();
        char name[] = "/tmp/qorProbeVVXXXXXX";
        // mkdtemp() fills in the X characters within name and returns that same array; the
        // assignment copies it into the string before the array goes away.
        folder = mkdtemp(name);
        modelPath = folder + "/model.xvm";
        // The temporary stream closes at the end of the statement, so the model is fully written
        // before an operation opens it.
        std::ofstream(modelPath) << twoPanelModel();
        // The thread count is one setting for the whole process, so it is kept here for TearDown()
        // to restore.
        threads = vips_concurrency_get();
    }
    void TearDown() override
    {
        vips_concurrency_set(threads);
        // The libvips error text is also process-wide; messages left by cases that are meant to
        // fail would otherwise show up in a later test.
        vips_error_clear();
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    // The designs of a case: two different ones, one per panel, in memory, or written to
    // disc and opened from there.
    std::vector<VipsImage*> designs(const VVCase& c, const char* where)
    {
        std::vector<VipsImage*> out;
        for (unsigned d = 0; d < 2; ++d) {
            // Sizes 48 x 44 and 320 x 310 with salts 3 and 4, so the two designs differ from each
            // other and from the photograph, which uses salt 1. A mix-up between the panels would
            // then change the pixels.
            VipsImage* design = pattern(d ? 320 : 48, d ? 310 : 44, c.designBands, false,
                                        c.designType, kDesignXres, 3 + d);
            if (std::strcmp(where, "memory") != 0) {
                // A new name each time: libvips caches what it opened by file name.
                const std::string path = folder + "/design" + std::to_string(files++) + "." + where;
                // The file suffix selects the format, so where serves both as the name's ending
                // and as the choice of writer.
                if (vips_image_write_to_file(design, path.c_str(), nullptr))
                    ADD_FAILURE() << vips_error_buffer();
                g_object_unref(design);
                // Replaces the image in memory by one backed by the file, so the operation's
                // pixels come by way of the file reader.
                design = vips_image_new_from_file(path.c_str(), nullptr);
                EXPECT_NE(design, nullptr) << path;
            }
            // Position d has to match the panel, because build() pairs textures and records by
            // index. An image that failed to open stays in the list as a null, which whole()
            // passes over when it releases them.
            out.push_back(design);
        }
        return out;
    }

    // Builds the operation over the photograph; the caller reads and unrefs the output.
    VipsImage* build(const VVCase& c, VipsImage* photo, std::vector<VipsImage*> textures,
                     int* built)
    {
        // One record per texture, in the same order. Both lists end with this call, before the
        // caller reads any pixels from the output.
        std::vector<vvTxtrPrms> records{textureRecord(0, c.scale), textureRecord(1, c.scale)};
        // Starts as an empty image for the operation to fill in. It is returned after a failed
        // build too, so the caller has to release it on either path.
        VipsImage* out = vips_image_new();
        *built = qor_virtualvision(photo, out, int(records.size()), textures.data(), records.data(),
                                   modelPath.c_str(), 0, 0, 0, 1.0, 0, 0, c.flags);
        return out;
    }

    VipsImage* photoOf(const VVCase& c)
    {
        // The same salt on each call, so separate runs of a case start from identical photographs.
        return pattern(kPhotoW, kPhotoH, c.photoBands, c.photoWide, c.photoType, kPhotoXres, 1);
    }

    // Makes new photograph and design images on each call, so a run does not lean on images left
    // from another. The output is read before its inputs are released, and the result holds its
    // own copy of the pixels.
    Rendered whole(const VVCase& c, const char* where = "memory")
    {
        VipsImage* photo = photoOf(c);
        std::vector<VipsImage*> textures = designs(c, where);
        int built = 0;
        VipsImage* out = build(c, photo, textures, &built);
        Rendered r = readWhole(built, out);
        vips_error_clear();
        g_object_unref(out);
        for (VipsImage* t : textures)
            if (t)
                g_object_unref(t);
        g_object_unref(photo);
        return r;
    }

    std::string folder;
    std::string modelPath;
    // The thread count found by SetUp().
    int threads = 0;
    // Number for the next design file; it keeps growing over the cases of one test.
    int files = 0;
};

} // namespace

// Every case on 1 to 16 worker threads and with the designs in memory, in a libvips file and
// in a TIFF file gives one set of pixels.
TEST_F(ProbeVision, ThreadCountsAndDesignStorageGiveTheSamePixels)
{
    for (const VVCase& c : kVVCases) {
        SCOPED_TRACE(c.name);
        // The single-threaded run is the reference for all the others. The count has to be set
        // before whole(), which both builds and reads.
        vips_concurrency_set(1);
        const Rendered reference = whole(c);
        dump(std::string("vv/") + c.name, reference.digest());
        // Checked apart from the digests: if every run failed in the same way, the comparisons
        // below would still agree.
        EXPECT_EQ(reference.result, c.result);
        for (int n : {2, 16}) {
            vips_concurrency_set(n);
            const Rendered r = whole(c);
            EXPECT_EQ(r.digest(), reference.digest()) << n << " threads";
            // Compares the bytes themselves, so a clash of hashes cannot hide a difference.
            EXPECT_TRUE(r.pixels == reference.pixels) << n << " threads";
        }
        // The file cases run on 4 threads, so the readers of the design files are used in parallel
        // as well.
        vips_concurrency_set(4);
        for (const char* where : {"v", "tif"}) {
            const Rendered r = whole(c, where);
            dump(std::string("vv/") + c.name + "/" + where, r.digest());
            EXPECT_EQ(r.digest(), reference.digest()) << "designs in a ." << where << " file";
        }
    }
}

// Regions read through vips_region_prepare over random rectangles give the pixels of the
// whole image.
TEST_F(ProbeVision, RandomRegionsGiveTheWholeImage)
{
    vips_concurrency_set(4);
    // Goes up by one per case, so each case is read over different rectangles, yet the same ones
    // on every run.
    unsigned seed = 11;
    for (const VVCase& c : kVVCases) {
        SCOPED_TRACE(c.name);
        const Rendered reference = whole(c);
        VipsImage* photo = photoOf(c);
        std::vector<VipsImage*> textures = designs(c, "memory");
        int built = 0;
        VipsImage* out = build(c, photo, textures, &built);
        // For a case that is refused this returns at once with just the code, and the digest still
        // equals the reference.
        const Rendered r = readRandomRegions(built, out, seed++);
        dump(std::string("vvregions/") + c.name, r.digest());
        EXPECT_EQ(r.digest(), reference.digest());
        vips_error_clear();
        g_object_unref(out);
        for (VipsImage* t : textures)
            g_object_unref(t);
        g_object_unref(photo);
    }
}

// One operation read at once by six threads, each through its own region over random
// rectangles, gives the pixels of the whole image.
TEST_F(ProbeVision, OneOperationReadByManyThreadsAtOnce)
{
    vips_concurrency_set(4);
    // Takes every second case to save time. Entries that are refused have no pixels to read and
    // are skipped below.
    for (size_t i = 0; i < std::size(kVVCases); i += 2) {
        const VVCase& c = kVVCases[i];
        if (c.result != 0)
            continue;
        SCOPED_TRACE(c.name);
        const Rendered reference = whole(c);
        VipsImage* photo = photoOf(c);
        std::vector<VipsImage*> textures = designs(c, "memory");
        int built = 0;
        VipsImage* out = build(c, photo, textures, &built);
        ASSERT_EQ(built, 0);
        // Sized before the threads start, with one slot per thread, so the slots need no lock. The
        // vector must not grow while the readers run.
        std::vector<std::string> digests(6);
        std::vector<std::thread> readers;
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference, so the threads must be joined before out and digests go away. The seeds 100
        // to 105 send the readers over different rectangles.
        for (unsigned t = 0; t < digests.size(); ++t)
            readers.emplace_back(
                [&, t] { digests[t] = readRandomRegions(built, out, 100 + t).digest(); });
        for (std::thread& r : readers)
            r.join();
        for (const std::string& d : digests)
            EXPECT_EQ(d, reference.digest());
        g_object_unref(out);
        for (VipsImage* t : textures)
            g_object_unref(t);
        g_object_unref(photo);
    }
}

// Several operations over different designs and simulations, built and read from different
// threads at once (each reading through its own odd regions), give what each gives alone.
TEST_F(ProbeVision, ConcurrentOperationsGiveWhatEachGivesAlone)
{
    vips_concurrency_set(4);
    std::vector<std::string> alone;
    // Worked out one case after another before any worker starts, so these digests come from runs
    // without competition.
    for (const VVCase& c : kVVCases)
        alone.push_back(whole(c).digest());
    // An entry that stays empty means the case matched each time it was run.
    std::vector<std::string> together(alone.size());
    const size_t n = alone.size();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < 6; ++t)
        workers.emplace_back([&, t] {
            // Worker t takes every sixth job from 0 to 2n - 1, so each case runs twice: read whole
            // when i is below n and by regions after that. With 20 cases, case 0 is job 0 for
            // worker 0 and job 20 for worker 2.
            for (size_t i = t; i < 2 * n; i += 6) {
                const VVCase& c = kVVCases[i % n];
                VipsImage* photo = photoOf(c);
                // With "memory", designs() leaves the fixture's file counter alone, and that is
                // what lets several workers call it at once. The file variants would need a lock
                // around files.
                std::vector<VipsImage*> textures = designs(c, "memory");
                int built = 0;
                VipsImage* out = build(c, photo, textures, &built);
                const Rendered r =
                    i < n ? readWhole(built, out) : readRandomRegions(built, out, unsigned(i));
                if (r.digest() != alone[i % n]) {
                    // Two workers can add to the same entry, since each case is run twice.
                    std::lock_guard<std::mutex> hold(dumpLock);
                    together[i % n] += "[" + std::to_string(i) + ": " + r.digest() + "]";
                }
                g_object_unref(out);
                for (VipsImage* d : textures)
                    g_object_unref(d);
                g_object_unref(photo);
            }
        });
    for (std::thread& w : workers)
        w.join();
    // Checked on the main thread after the joins. The text names the job number, which shows
    // whether the whole read or the region read went wrong.
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(together[i], "") << kVVCases[i].name << " alone " << alone[i];
}

// ---------------------------------------------------------------------------------------------
// Profile conversion

namespace {

struct CMMInput
{
    const char* name;
    // Used for the integer patterns; the float and short inputs are built with three bands
    // whatever stands here.
    int bands;
    VipsBandFormat format;
    VipsInterpretation type;
};

// Builds the samples by format: float and short get Lab values within signed ranges, the rest the
// busy pattern. The remainders use different steps per channel, so the three channels do not move
// together.
VipsImage* conversionInput(const CMMInput& in, int width, int height)
{
    if (in.format == VIPS_FORMAT_FLOAT) {
        std::vector<float> lab(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < lab.size() / 3; ++i) {
            // L runs over 0 to 100, a over -120 to 120 and b over -116 to 116. Pixel 3 becomes 10,
            // 39, -29.
            lab[i * 3] = float((i * 37) % 101);
            // The cast to int comes before the subtraction; in size_t the result would wrap to a
            // huge number where it should be negative.
            lab[i * 3 + 1] = float(int((i * 53) % 241) - 120);
            lab[i * 3 + 2] = float(int((i * 29) % 233) - 116);
        }
        return fromSamples(lab.data(), lab.size() * 4, width, height, 3, in.format, in.type, 1);
    }
    if (in.format == VIPS_FORMAT_SHORT) {
        std::vector<int16_t> lab(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < lab.size() / 3; ++i) {
            // L covers 0 to 32767 and the other two -30000 to 29999, which all fit in 16 signed
            // bits. Pixel 1 becomes 3271, -24691, -27091.
            lab[i * 3] = int16_t((i * 3271) % 32768);
            lab[i * 3 + 1] = int16_t(int((i * 5309) % 60000) - 30000);
            lab[i * 3 + 2] = int16_t(int((i * 2909) % 60000) - 30000);
        }
        return fromSamples(lab.data(), lab.size() * 2, width, height, 3, in.format, in.type, 1);
    }
    return pattern(width, height, in.bands, in.format == VIPS_FORMAT_USHORT, in.type, 1, 5);
}

// Runs the conversion with a chain of one profile, hence the arrays of one element and the count
// of 1. The input stays with the caller; the result owns its bytes and carries the operation's
// code if it failed.
Rendered convert(VipsImage* in, const char* profile, int intent, int space, unsigned long flags)
{
    const char* profiles[1] = {profile};
    int intents[1] = {intent};
    int spaces[1] = {space};
    VipsImage* out = vips_image_new();
    const int built = qor_profilecmm(in, out, profiles, intents, spaces, 1, flags, 0);
    Rendered r = readWhole(built, out);
    vips_error_clear();
    g_object_unref(out);
    return r;
}

// The tests below pick entries 0 and 1 by index as the 8-bit and 16-bit RGB inputs, so those two
// must stay first.
const CMMInput kCMMInputs[] = {
    {"rgb8", 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB},
    {"rgb16", 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16},
    {"cmyk8", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK},
    {"cmyk16", 4, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK},
    {"gray8", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W},
    {"gray16", 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16},
    {"labf", 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB},
    {"labs", 3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS},
};

struct CMMTarget
{
    const char* profile;
    // Handed to the operation next to the profile, so the two have to be kept as matching pairs.
    int space;
};

const CMMTarget kCMMTargets[] = {
    {"@EuroscaleCoated", 4}, {"@sRGB", 0}, {"@GRAY", 1}, {"@CIELAB", 2}};

} // namespace

// Every input, target, intent and requested depth, at odd widths and across the 16,384-sample
// buffer: the digests (written for comparison between builds), one to eight threads alike.
TEST(ProbeConversion, EveryDepthSpaceAndIntentIsStableAcrossThreads)
{
    // There is no fixture here to restore the thread count, so it is saved and put back by hand at
    // the end.
    const int threads = vips_concurrency_get();
    // The requested output depth sits in the bits from 16 up, with 0 for no request. The keys show
    // it shifted down, as d0, d1, d2 and d4.
    const unsigned long depths[] = {0, 1UL << 16, 1UL << 17, 1UL << 18};
    // 16389 is 16384 + 5, so a row ends five pixels past the buffer size. 257 x 3 is a middle size
    // with an odd width.
    const std::pair<int, int> sizes[] = {{3, 5}, {257, 3}, {16389, 2}};
    for (const CMMInput& in : kCMMInputs)
        for (const auto& size : sizes) {
            if (size.first > 300 && in.format != VIPS_FORMAT_UCHAR)
                continue; // one depth across the buffer's end is enough
            VipsImage* image = conversionInput(in, size.first, size.second);
            for (const CMMTarget& target : kCMMTargets)
                for (int intent = 0; intent < 4; ++intent)
                    for (unsigned long flags : depths) {
                        // The inversion does not depend on the intent: two on small images,
                        // one on the larger ones.
                        if (intent != 2 && (size.first > 5 || intent != 0))
                            continue;
                        // The key spells out all the choices, for example
                        // cmm/rgb8/3x5/@sRGB/i0/d0, so every line in the dump can be told apart.
                        std::ostringstream key;
                        key << "cmm/" << in.name << "/" << size.first << "x" << size.second << "/"
                            << target.profile << "/i" << intent << "/d" << (flags >> 16);
                        SCOPED_TRACE(key.str());
                        vips_concurrency_set(1);
                        const Rendered one =
                            convert(image, target.profile, intent, target.space, flags);
                        dump(key.str(), one.digest());
                        // 3 x 5 is 15 pixels and stops here; 257 x 3 is 771 and goes on to the run
                        // with eight threads.
                        if (size.first * size.second < 64)
                            continue; // a single tile
                        vips_concurrency_set(8);
                        const Rendered many =
                            convert(image, target.profile, intent, target.space, flags);
                        EXPECT_EQ(many.digest(), one.digest());
                    }
            g_object_unref(image);
        }
    vips_concurrency_set(threads);
}

// Ink outputs are the module's conversion inverted over the sample range: at 8 and 16 bits
// against one call of the module over the whole buffer, at odd widths.
TEST(ProbeConversion, InksAreTheModulesValuesInverted)
{
    struct Case
    {
        const CMMInput* input;
        // The module's code for the sample layout, to be kept in step with the image: in the table
        // 8 goes with 8-bit RGB and 9 with 16-bit, while outputs 11 and 12 are 8-bit and 16-bit
        // ink.
        int inCode;
        unsigned long flags;
        int outCode;
        // Tells whether the output, not the input, has 16-bit samples.
        bool wide;
    };
    // Covers both input depths with the output depth kept (flags 0) and switched: bit 17 asks for
    // 16 bits and bit 16 for 8.
    const Case cases[] = {
        {&kCMMInputs[0], 8, 0, 11, false},
        {&kCMMInputs[0], 8, 1UL << 17, 12, true},
        {&kCMMInputs[1], 9, 0, 12, true},
        {&kCMMInputs[1], 9, 1UL << 16, 11, false},
    };
    for (const Case& c : cases)
        for (int width : {1, 7, 16385}) {
            SCOPED_TRACE(testing::Message()
                         << c.input->name << " code " << c.outCode << " width " << width);
            VipsImage* image = conversionInput(*c.input, width, 2);
            size_t size = 0;
            void* samples = vips_image_write_to_memory(image, &size);
            // Source profile first, ink profile second. Both intents are 1, the same as in the
            // convert() call below, since different intents could give different inks.
            qorCMMProfile chain[2] = {qorCMM_GetWorkingProfile(0),
                                      qorCMM_LoadProfileFromFile("@EuroscaleCoated")};
            const int intents[2] = {1, 1};
            qorCMMTransform t =
                qorCMM_CreateProfileColorTrans2(chain, intents, 2, 0, 0, 1, nullptr);
            // Samples over two rows of four inks. At 16 bits each takes two bytes, which the size
            // of expected allows for.
            const size_t count = size_t(width) * 2 * 4;
            std::vector<uint8_t> expected(count * (c.wide ? 2 : 1));
            // Takes the number of pixels, width * 2, because both rows lie packed in one run. That
            // makes it a single call, free of the operation's tiles and buffers.
            ASSERT_EQ(qorCMM_ConvertColors(t, samples, c.inCode, expected.data(), c.outCode,
                                           long(width) * 2, nullptr),
                      0);
            qorCMM_CloseTransform(&t, nullptr);
            qorCMM_CloseProfile(&chain[0]);
            qorCMM_CloseProfile(&chain[1]);
            g_free(samples);
            // Inverts over the full range of the depth: 1000 becomes 64535 at 16 bits, and 10
            // becomes 245 at 8 bits.
            if (c.wide) {
                auto* v = reinterpret_cast<uint16_t*>(expected.data());
                for (size_t i = 0; i < count; ++i)
                    v[i] = uint16_t(65535 - v[i]);
            } else
                for (uint8_t& v : expected)
                    v = uint8_t(255 - v);
            const Rendered r = convert(image, "@EuroscaleCoated", 1, 4, c.flags);
            ASSERT_EQ(r.result, 0);
            EXPECT_EQ(r.bands, 4);
            EXPECT_EQ(r.type, int(VIPS_INTERPRETATION_CMYK));
            // Vector comparison covers the length as well, so an output of the wrong depth fails
            // here too.
            EXPECT_TRUE(r.pixels == expected);
            g_object_unref(image);
        }
}

namespace {

// The ICC bytes of a profile of the module.
std::vector<uint8_t> iccBytes(qorCMMProfile profile)
{
    // Asks the module twice, with 2 for the size and 3 for the address; the last argument is the
    // size of the variable that receives the answer. The bytes are copied, so they stay valid once
    // the caller closes the profile. On failure the result is empty, which the callers test for.
    int64_t size = 0;
    const void* address = nullptr;
    if (qorCMM_GetProfileInformation(profile, 2, &size, 8) ||
        qorCMM_GetProfileInformation(profile, 3, &address, 8) || !address)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(address);
    return std::vector<uint8_t>(bytes, bytes + size);
}

} // namespace

// RGB into the ink, grey and RGB profiles through Little CMS called directly, and through
// libvips' own ICC transform, at 8 and 16 bits, every intent, odd widths: the operation gives
// the same samples, inks inverted.
TEST(ProbeConversion, MatchesLittleCmsAndLibvips)
{
    qorCMMProfile working = qorCMM_GetWorkingProfile(0);
    // The module's own RGB profile is handed to Little CMS and libvips as well, so all three
    // convert from the same source and a difference cannot come from the profile.
    const std::vector<uint8_t> rgbBytes = iccBytes(working);
    qorCMM_CloseProfile(&working);
    ASSERT_FALSE(rgbBytes.empty());
    char name[] = "/tmp/qorProbeICCXXXXXX";
    const std::string folder = mkdtemp(name);
    const std::string rgbPath = folder + "/rgb.icc";
    std::ofstream(rgbPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(rgbBytes.data()), long(rgbBytes.size()));
    struct Target
    {
        const char* profile;
        int space;
        int channels;
        cmsUInt32Number format8, format16;
        // Set where the operation's samples are the complement of those from Little CMS.
        bool inks;
    };
    const Target targets[] = {
        {"@EuroscaleCoated", 4, 4, TYPE_CMYK_8, TYPE_CMYK_16, true},
        {"@GRAY", 1, 1, TYPE_GRAY_8, TYPE_GRAY_16, false},
        {"@ProPhotoRGB", 0, 3, TYPE_RGB_8, TYPE_RGB_16, false},
    };
    // The module counts 1 saturation and 2 relative colorimetric; Little CMS and libvips the
    // other way round.
    const cmsUInt32Number lcmsIntent[4] = {0, 2, 1, 3};
    for (const Target& target : targets) {
        qorCMMProfile p = qorCMM_LoadProfileFromFile(target.profile);
        const std::vector<uint8_t> bytes = iccBytes(p);
        qorCMM_CloseProfile(&p);
        ASSERT_FALSE(bytes.empty()) << target.profile;
        // Skips the leading @, so "@GRAY" is written as GRAY.icc.
        const std::string path = folder + "/" + std::string(target.profile + 1) + ".icc";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        for (bool wide : {false, true})
            for (int intent = 0; intent < 4; ++intent)
                for (int width : {1, 7, 16385}) {
                    SCOPED_TRACE(testing::Message() << target.profile << (wide ? " 16" : " 8")
                                                    << " intent " << intent << " width " << width);
                    VipsImage* image = conversionInput(kCMMInputs[wide ? 1 : 0], width, 2);
                    size_t size = 0;
                    // Packed samples without row padding, so Little CMS can take both rows as one
                    // run of width * 2 pixels.
                    void* samples = vips_image_write_to_memory(image, &size);
                    cmsHPROFILE in =
                        cmsOpenProfileFromMem(rgbBytes.data(), cmsUInt32Number(rgbBytes.size()));
                    cmsHPROFILE out =
                        cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
                    // The pixel formats must agree with the depth of image, because
                    // cmsDoTransform() is given untyped buffers and goes by these formats alone.
                    cmsHTRANSFORM t = cmsCreateTransform(in, wide ? TYPE_RGB_16 : TYPE_RGB_8, out,
                                                         wide ? target.format16 : target.format8,
                                                         lcmsIntent[intent], 0);
                    ASSERT_NE(t, nullptr);
                    const size_t count = size_t(width) * 2 * size_t(target.channels);
                    std::vector<uint8_t> expected(count * (wide ? 2 : 1));
                    cmsDoTransform(t, samples, expected.data(), cmsUInt32Number(width) * 2);
                    cmsDeleteTransform(t);
                    cmsCloseProfile(in);
                    cmsCloseProfile(out);
                    g_free(samples);
                    // Kept before the inversion below: libvips gives inks the same way round as
                    // Little CMS, so its output is compared with this copy and the operation's
                    // with expected.
                    std::vector<uint8_t> lcms = expected;
                    if (target.inks && wide) {
                        auto* v = reinterpret_cast<uint16_t*>(expected.data());
                        for (size_t i = 0; i < count; ++i)
                            v[i] = uint16_t(65535 - v[i]);
                    } else if (target.inks)
                        for (uint8_t& v : expected)
                            v = uint8_t(255 - v);
                    // Flags 0 requests no depth, so the output keeps that of the input and can be
                    // compared with the buffer made at that depth.
                    const Rendered r = convert(image, target.profile, intent, target.space, 0);
                    ASSERT_EQ(r.result, 0);
                    EXPECT_EQ(r.bands, target.channels);
                    // Keeps the largest gap over all samples, so a failure shows whether the
                    // results are off by one step or quite different.
                    int worst = 0;
                    for (size_t i = 0; i < count; ++i) {
                        const int a = wide ? reinterpret_cast<const uint16_t*>(r.pixels.data())[i]
                                           : r.pixels[i];
                        const int b = wide ? reinterpret_cast<const uint16_t*>(expected.data())[i]
                                           : expected[i];
                        worst = std::max(worst, std::abs(a - b));
                    }
                    EXPECT_EQ(worst, 0) << "largest difference from Little CMS";

                    VipsImage* viaVips = nullptr;
                    // "embedded" is FALSE so that the input profile is the file written above. The
                    // intent goes through the same table as for Little CMS.
                    if (vips_icc_transform(image, &viaVips, path.c_str(), "input_profile",
                                           rgbPath.c_str(), "intent", lcmsIntent[intent],
                                           "embedded", FALSE, "depth", wide ? 16 : 8, nullptr)) {
                        // libvips refuses an intent the profiles do not hold.
                        vips_error_clear();
                        g_object_unref(image);
                        continue;
                    }
                    size_t vipsSize = 0;
                    void* vipsPixels = vips_image_write_to_memory(viaVips, &vipsSize);
                    EXPECT_EQ(vipsSize, lcms.size());
                    int vipsWorst = 0;
                    // The size is part of the condition, so a buffer of unexpected length is
                    // reported once above and not read past its end.
                    for (size_t i = 0; i < count && vipsSize == lcms.size(); ++i) {
                        const int a = wide ? static_cast<const uint16_t*>(vipsPixels)[i]
                                           : static_cast<const uint8_t*>(vipsPixels)[i];
                        const int b =
                            wide ? reinterpret_cast<const uint16_t*>(lcms.data())[i] : lcms[i];
                        vipsWorst = std::max(vipsWorst, std::abs(a - b));
                    }
                    EXPECT_EQ(vipsWorst, 0) << "largest difference between libvips and Little CMS";
                    g_free(vipsPixels);
                    g_object_unref(viaVips);
                    g_object_unref(image);
                }
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// ---------------------------------------------------------------------------------------------
// Gradient strip

namespace {

using ProbeGradientStrip = MarkTest;

struct StripPage
{
    const char* name;
    const char* space;
    // Colours, each with its position after the @, separated by semicolons. The colour has one
    // value per channel of space, so the pages with alpha still list three values for their four
    // bands.
    const char* stops;
    VipsBandFormat format;
    VipsInterpretation type;
    int bands;
};

// For each colour space the 8-bit and 16-bit pages share the same stops, so one gradient is
// rendered at both depths.
const StripPage kStripPages[] = {
    {"rgb8", "RGB", "255,0,0@0;0,0,255@255", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 3},
    {"rgb16", "RGB", "255,0,0@0;0,0,255@255", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, 3},
    {"cmyk8", "CMYK", "200,40,0,10@0;0,90,250,3@255", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK,
     4},
    {"cmyk16", "CMYK", "200,40,0,10@0;0,90,250,3@255", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK,
     4},
    {"gray8", "GRAY", "0@0;255@255", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, 1},
    {"gray16", "GRAY", "0@0;255@255", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, 1},
    {"labs", "LAB32", "12.5,-0.5,-64.25@0;90,40,20@255", VIPS_FORMAT_SHORT,
     VIPS_INTERPRETATION_LABS, 3},
    {"lab8", "LAB", "12.5,-0.5,-64.25@0;90,40,20@255", VIPS_FORMAT_UCHAR,
     VIPS_INTERPRETATION_LAB, 3},
    {"rgba8", "RGB", "255,0,0@0;0,0,255@255", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 4},
    {"rgba16", "RGB", "255,0,0@0;0,0,255@255", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
     4},
};

// Fills the page with a running pattern, not a flat colour, so a pixel changed outside the strip
// is likely to alter the digest. The values wrap at the depth: sample 37 is 262 - 256 = 6 at 8
// bits, and sample 9 is 71274 - 65536 = 5738 at 16 bits.
QorVImage stripPage(const StripPage& p, int width, int height)
{
    const size_t n = size_t(width) * size_t(height) * size_t(p.bands);
    if (p.format == VIPS_FORMAT_UCHAR) {
        std::vector<uint8_t> samples(n);
        for (size_t i = 0; i < n; ++i)
            samples[i] = uint8_t(i * 7 + 3);
        return typedImage(samples, width, height, p.bands, p.type);
    }
    std::vector<uint16_t> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = uint16_t(i * 7919 + 3);
    QorVImage image = typedImage(samples, width, height, p.bands, p.type);
    // The samples were made unsigned; this relabels the same 16 bits as signed, so 40000 reads as
    // -25536 and the page has negative values too.
    if (p.format == VIPS_FORMAT_SHORT)
        image = image.copy_morph(p.bands, VIPS_FORMAT_SHORT, VIPS_CODING_NONE);
    return image;
}

} // namespace

// Each page format at strip widths of 1, 2, 3 and many pixels, with and without patches: the
// digests for comparison between builds, and a read through random regions alike.
TEST_F(ProbeGradientStrip, EveryFormatAndWidth)
{
    struct Width
    {
        int page;
        const char* attributes;
    };
    // Pages are 4 rows high. The small strips touch the top left corner, the right edge (6 + 3 =
    // 9) and the interior. The 40000-pixel strips leave a few columns free on both sides: starting
    // at 5 on a page of 40011, one ends at 40005 with 6 columns after it.
    const Width widths[] = {
        {9, R"(left="2px" top="1px" width="1px" height="2px")"},
        {9, R"(left="0px" top="0px" width="2px" height="3px")"},
        {9, R"(left="6px" top="2px" width="3px" height="1px")"},
        {9, R"(left="1px" top="1px" width="3px" height="2px" percentages="100,0,50")"},
        {40011, R"(left="5px" top="1px" width="40000px" height="2px")"},
        {40011, R"(left="3px" top="0px" width="40000px" height="3px" percentages="100,20,70")"},
    };
    for (const StripPage& p : kStripPages)
        for (const Width& w : widths) {
            const std::string key = std::string("strip/") + p.name + "/" + w.attributes;
            SCOPED_TRACE(key);
            // Gives, for example, <Gradient Space="RGB" left="2px" top="1px" width="1px"
            // height="2px">255,0,0@0;0,0,255@255</Gradient>.
            const std::string element = std::string("<Gradient Space=\"") + p.space + "\" " +
                                        w.attributes + ">" + p.stops + "</Gradient>";
            // Each combination gets a transform of its own, so nothing set up for one page format
            // or width carries over to the next.
            auto t = scene.add<NRipGradientTransform>(element);
            ASSERT_NE(t, nullptr);
            const QorVImage in = stripPage(p, w.page, 4);
            QorVImage out;
            const int linked = t->Link(in, out);
            Rendered r;
            if (linked == 0) {
                // The 0 stands for the successful Link(), since there is no separate build code
                // here. The same output is then read a second time through random regions.
                r = readWhole(0, out.image());
                const Rendered regions = readRandomRegions(0, out.image(), 5);
                EXPECT_EQ(regions.digest(), r.digest());
            } else
                r.result = linked;
            vips_error_clear();
            // Written before the check on the result, so a combination that fails still leaves a
            // line with its code and the dumps keep the same number of lines.
            dump(key, r.digest());
            EXPECT_EQ(r.result, 0);
        }
}
