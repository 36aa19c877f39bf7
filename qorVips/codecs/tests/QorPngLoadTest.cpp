// QorPngLoadTest.cpp (qorVips codecs tests)

#include "QorPng.h"

#include "PngFixtures.h"
#include "TiffFixtures.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <vips/vips.h>
#include <vips/format.h>

#include <fstream>
#include <zlib.h>

#include <atomic>
#include <functional>
#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace
{

// The raster is the row as PNG stores it, so samples below 8 bits are packed and 16-bit samples
// have their high byte first. At depth 2 and width 4, the single byte 0x1B holds the samples 0, 1,
// 2, 3.
PngSpec png(int colourType, int depth, int width, std::vector<uint8_t> raster)
{
    PngSpec s;
    s.colourType = colourType;
    s.depth = depth;
    s.width = width;
    s.height = 1;
    s.raster = std::move(raster);
    return s;
}

// The spec is taken by value and handed back, so a case table can adjust a spec inside its
// initialiser without naming a variable or touching the original.
template <class Change>
PngSpec with(PngSpec s, Change change)
{
    change(s);
    return s;
}

// A null return leaves the reason in the libvips error buffer; otherwise the caller owns the
// reference. Success here does not mean that the pixels are readable: a file cut inside its pixel
// data still opens and fails only when its pixels are fetched.
VipsImage* loadPng(const std::string& path, VipsAccess access = VIPS_ACCESS_RANDOM)
{
    VipsImage* out = nullptr;
    if (vips_call("qorpngload", path.c_str(), &out, "access", access, nullptr))
        return nullptr;
    return out;
}

// A blob that is absent or of the wrong size gives all ones, which matches none of the masks the
// tests expect, so a missing map shows up as a failed comparison and not as an empty group.
uint64_t group(VipsImage* image, int g)
{
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image, "photoshop-channel-map", &data, &length) ||
        length != sizeof(qorTypes::TChannelMap))
        return ~uint64_t(0);
    qorTypes::TChannelMap map;
    // Copied out, since a blob's address carries no promise of the alignment the map type needs.
    std::memcpy(&map, data, sizeof map);
    return map.groups[g];
}

// An RGB profile's bytes, as the colour module writes its built-in.
std::vector<uint8_t> rgbProfile()
{
    // Query 2 gives the length and query 3 the address of the bytes, both returning 0 on success.
    // The bytes are copied while the handle is still open, so the result does not depend on it. A
    // failure at any step gives an empty vector, which callers have to check.
    qorCMMProfile profile = qorCMM_LoadStandardProfile(2);
    int64_t size = 0;
    const uint8_t* bytes = nullptr;
    std::vector<uint8_t> copy;
    if (profile && !qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) &&
        !qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes))
        copy.assign(bytes, bytes + size);
    qorCMM_CloseProfile(&profile);
    return copy;
}

class QorPngLoad : public testing::Test
{
protected:
    // lastError() returns the libvips error text and empties the buffer, so a test that provokes
    // an error has to read it before it ends. The "<< lastError()" messages run only when their
    // assertion fails and leave the buffer alone otherwise.
    void TearDown() override { EXPECT_EQ(lastError(), ""); }

    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a path. Writing under a name already used in the same test replaces that file.
    std::string write(const char* name, const PngSpec& spec)
    {
        const std::string path = folder.path(name);
        EXPECT_TRUE(writePng(path, spec));
        return path;
    }

    TempFolder folder;
};

TEST_F(QorPngLoad, ColourTypesGiveBandsInterpretationAndPixels)
{
    const auto U8 = VIPS_FORMAT_UCHAR, U16 = VIPS_FORMAT_USHORT;
    const auto BW = VIPS_INTERPRETATION_B_W, SRGB = VIPS_INTERPRETATION_sRGB;
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}};
    // Palette and sub-byte samples are expanded: 0x40 is the bits 0, 1, 0, so the 1-bit palette
    // row gives entries 0, 1, 0, and the 2-bit greys 0 to 3 are scaled by 85 to fill 0 to 255. A
    // tRNS chunk becomes a real alpha band, as with grey 0 turning into the pair 0, 0 while 7
    // becomes 7, 255.
    const struct Case
    {
        const char* name;
        PngSpec spec;
        int bands;
        VipsBandFormat format;
        VipsInterpretation type;
        // Expected channel groups: colour is 0x7 for three colour bands and 0x1 for one. Alpha is
        // 1 whether it is the second band or the fourth, so it is not a mask of band positions.
        uint64_t colour, alpha;
        // 16-bit samples are listed through asBytes() in the machine's own byte order, while the
        // specs above give them high byte first; the loader has to swap them on a little-endian
        // machine.
        std::vector<uint8_t> expected;
    } cases[] = {
        {"palette with tRNS", with(png(PNG_COLOR_TYPE_PALETTE, 8, 2, {0, 1}),
                                   [&](PngSpec& s) { s.palette = palette; s.transparency = {0, 255}; }),
         4, U8, SRGB, 0x7, 1, {10, 20, 30, 0, 200, 100, 50, 255}},
        {"1-bit palette", with(png(PNG_COLOR_TYPE_PALETTE, 1, 3, {0x40}),
                               [&](PngSpec& s) { s.palette = palette; }),
         3, U8, SRGB, 0x7, 0, {10, 20, 30, 200, 100, 50, 10, 20, 30}},
        {"2-bit grey", png(PNG_COLOR_TYPE_GRAY, 2, 4, {0x1B}), 1, U8, BW, 0x1, 0,
         {0, 85, 170, 255}},
        {"grey with tRNS", with(png(PNG_COLOR_TYPE_GRAY, 8, 2, {0, 7}),
                                [](PngSpec& s) { s.greyTransparent = true; }),
         2, U8, BW, 0x1, 1, {0, 0, 7, 255}},
        {"grey alpha", png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, {9, 128}), 2, U8, BW, 0x1, 1, {9, 128}},
        {"RGBA", png(PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, {1, 2, 3, 4}), 4, U8, SRGB, 0x7, 1,
         {1, 2, 3, 4}},
        {"16-bit grey", png(PNG_COLOR_TYPE_GRAY, 16, 2, {0x12, 0x34, 0xFF, 0x01}), 1, U16,
         VIPS_INTERPRETATION_GREY16, 0x1, 0, asBytes<uint16_t>({0x1234, 0xFF01})},
        {"16-bit grey alpha", png(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, {0x12, 0x34, 0x80, 0x01}), 2,
         U16, VIPS_INTERPRETATION_GREY16, 0x1, 1, asBytes<uint16_t>({0x1234, 0x8001})},
        {"16-bit RGB", png(PNG_COLOR_TYPE_RGB, 16, 1, {0xAB, 0xCD, 0, 1, 0x80, 0}), 3, U16,
         VIPS_INTERPRETATION_RGB16, 0x7, 0, asBytes<uint16_t>({0xABCD, 0x0001, 0x8000})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("layout.png", c.spec);
        // Both access modes have to give the same header fields and pixels for each layout.
        for (VipsAccess access : {VIPS_ACCESS_RANDOM, VIPS_ACCESS_SEQUENTIAL}) {
            VipsImage* image = loadPng(path, access);
            ASSERT_NE(image, nullptr) << lastError();
            EXPECT_EQ(image->Bands, c.bands);
            EXPECT_EQ(image->BandFmt, c.format);
            EXPECT_EQ(image->Type, c.type);
            EXPECT_EQ(group(image, qorTypes::TChannelMap::kColor), c.colour);
            EXPECT_EQ(group(image, qorTypes::TChannelMap::kTransparency), c.alpha);
            EXPECT_EQ(bytesOf(image), c.expected);
            g_object_unref(image);
        }
    }
}

TEST_F(QorPngLoad, ResolutionInPixelsPerMillimetre)
{
    // With no pHYs chunk the expected value is 72 pixels per inch, 72 / 25.4 = 2.8346 per
    // millimetre. Pixels per metre are divided by 1000, so 11811 gives 11.811. Where the unit is
    // unknown the numbers pass through unscaled, which keeps the 3:2 aspect ratio. Unequal x and y
    // values reveal a swap of the two.
    const struct { bool phys; png_uint_32 x, y; int unit; double xres, yres; } cases[] = {
        {false, 0, 0, 0, 2.834645669291339, 2.834645669291339},
        {true, 11811, 5906, PNG_RESOLUTION_METER, 11.811, 5.906},
        {true, 3, 2, PNG_RESOLUTION_UNKNOWN, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pHYs " << c.x << " unit " << c.unit);
        PngSpec s = png(PNG_COLOR_TYPE_GRAY, 8, 1, {1});
        s.phys = c.phys, s.physX = c.x, s.physY = c.y, s.physUnit = c.unit;
        VipsImage* image = loadPng(write("res.png", s));
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_DOUBLE_EQ(image->Xres, c.xres);
        EXPECT_DOUBLE_EQ(image->Yres, c.yres);
        g_object_unref(image);
    }
}

TEST_F(QorPngLoad, ProfileTravelsByChecksumOnly)
{
    const std::vector<uint8_t> bytes = rgbProfile();
    ASSERT_FALSE(bytes.empty());
    PngSpec s = png(PNG_COLOR_TYPE_RGB, 8, 1, {1, 2, 3});
    s.profile = bytes;
    VipsImage* image = loadPng(write("icc.png", s));
    ASSERT_NE(image, nullptr) << lastError();
    int checksum = 0;
    // The image carries just this integer; the profile itself is fetched from the colour module's
    // cache with it below.
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    EXPECT_FALSE(vips_image_get_typeof(image, VIPS_META_ICC_NAME));
    // The checksum is an unsigned 32-bit key kept in a signed metadata field. The cast back
    // restores the same bits, even where the stored value is negative.
    qorCMMProfile cached = qorCMM_GetProfileFromCache(uint32_t(checksum));
    ASSERT_NE(cached, nullptr);
    int64_t size = 0;
    EXPECT_EQ(qorCMM_GetProfileInformation(cached, 2, &size, sizeof size), 0);
    EXPECT_EQ(size, int64_t(bytes.size()));
    qorCMM_CloseProfile(&cached);
    g_object_unref(image);

    // The other side of the rule: a file without a profile must not gain a checksum field, so
    // readers can take the field's presence to mean that there is a profile.
    VipsImage* plain = loadPng(write("plain.png", png(PNG_COLOR_TYPE_RGB, 8, 1, {1, 2, 3})));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(vips_image_get_typeof(plain, "qor-icc-checksum"));
    g_object_unref(plain);
}

TEST_F(QorPngLoad, InterlacedFileLoadsWholeLikeItsPlainTwin)
{
    PngSpec s;
    // Neither 37 nor 23 is a multiple of 8, the size of an Adam7 block, so the blocks at the right
    // and bottom edges are incomplete and the passes have uneven widths.
    s.width = 37, s.height = 23, s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (int i = 0; i < 37 * 23 * 4; ++i)
        s.raster.push_back(uint8_t(i * 7 + i / 37));
    const std::string plain = write("plain.png", s);
    s.interlace = true;
    const std::string interlaced = write("adam7.png", s);

    // The answer has three values: 0 and 1 for a readable PNG, and -1 for a file that is not one,
    // as RecognitionAndFailures checks.
    EXPECT_EQ(qorvips__png_isinterlaced(plain.c_str()), 0);
    EXPECT_EQ(qorvips__png_isinterlaced(interlaced.c_str()), 1);
    // A plain file can be decoded from top to bottom as rows are asked for. An interlaced one
    // spreads its rows over seven passes, so it is not offered as sequential.
    EXPECT_EQ(vips_foreign_flags("qorpngload", plain.c_str()), VIPS_FOREIGN_SEQUENTIAL);
    EXPECT_EQ(vips_foreign_flags("qorpngload", interlaced.c_str()), VIPS_FOREIGN_PARTIAL);

    VipsImage* a = loadPng(plain);
    // Sequential access is asked for on purpose: the loader must still deliver the complete image,
    // although an interlaced file cannot be streamed row by row.
    VipsImage* b = loadPng(interlaced, VIPS_ACCESS_SEQUENTIAL);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << lastError();
    EXPECT_EQ(bytesOf(a), s.raster);
    EXPECT_EQ(bytesOf(b), s.raster);
    g_object_unref(a);
    g_object_unref(b);
}

TEST_F(QorPngLoad, TallFileStreamsTopToBottom)
{
    PngSpec s;
    s.width = 5, s.height = 1000, s.colourType = PNG_COLOR_TYPE_GRAY;
    // Each row is filled with its own number modulo 256, so row 300 holds 44. A row that is
    // skipped, repeated or delivered out of order changes the bytes compared below.
    for (int i = 0; i < 5000; ++i)
        s.raster.push_back(uint8_t(i / 5));
    const std::string path = write("tall.png", s);
    for (VipsAccess access : {VIPS_ACCESS_RANDOM, VIPS_ACCESS_SEQUENTIAL}) {
        VipsImage* image = loadPng(path, access);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(bytesOf(image), s.raster);
        g_object_unref(image);
    }
    // The vips-7 entry: "seq" asks for sequential reading.
    VipsImage* out = vips_image_new();
    // The option travels after a colon in the file name, so the entry has to split it off before
    // opening the file.
    EXPECT_EQ(qor_png2vips((path + ":seq").c_str(), out), 0) << lastError();
    EXPECT_EQ(bytesOf(out), s.raster);
    g_object_unref(out);
}

TEST_F(QorPngLoad, RecognitionAndFailures)
{
    PngSpec noise;
    noise.width = 64, noise.height = 64;
    // Scrambled values compress poorly, so pixel data takes up most of the file and a cut at half
    // its length falls inside that data, well after the header. The product wraps in unsigned
    // arithmetic, which is well defined.
    for (int i = 0; i < 64 * 64 * 3; ++i)
        noise.raster.push_back(uint8_t((i * 2654435761u) >> 13));
    const std::string good = write("good.png", noise);
    const std::string text = folder.path("text.png");
    std::ofstream(text, std::ios::binary) << "not a png at all";
    std::ifstream whole(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    const std::string cut = folder.path("cut.png");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const std::string headOnly = folder.path("head.png");
    // Twelve bytes are the 8-byte signature and the length field of the first chunk. The file
    // therefore starts like a PNG but ends before its header can be read.
    std::ofstream(headOnly, std::ios::binary) << bytes.substr(0, 12);

    // A missing file counts as "not a PNG" and gives 0. The empty error buffer checked after this
    // group shows that none of these questions, not even those answered no or -1, leaves a message
    // behind.
    EXPECT_EQ(qorvips__png_ispng(good.c_str()), 1);
    EXPECT_EQ(qorvips__png_ispng(text.c_str()), 0);
    EXPECT_EQ(qorvips__png_ispng(folder.path("missing.png").c_str()), 0);
    EXPECT_EQ(qorvips__png_isinterlaced(text.c_str()), -1);
    // libvips has a PNG loader of its own, so this checks which one the search by content settles
    // on. The search returns a type name, which has to be turned into a nickname for the
    // comparison.
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(vips_foreign_find_load(good.c_str()))),
                 "qorpngload");
    // The lookup has to ignore the ":seq" suffix, as no file of that full name exists.
    VipsFormatClass* format = vips_format_for_file((good + ":seq").c_str());
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(G_OBJECT_CLASS_NAME(format), "VipsFormatQorPng");
    EXPECT_EQ(lastError(), "");

    const struct { const char* name; std::string path; const char* message; } cases[] = {
        {"missing", folder.path("missing.png"), "png2vips: unable to open"},
        {"text", text, "png2vips: Not a PNG file"},
        {"header only", headOnly, "png2vips: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VipsImage* image = vips_image_new();
        EXPECT_EQ(qorvips__png_read(c.path.c_str(), image), -1);
        // rfind() from position 0 can match only at the start, so this is a prefix test. For the
        // truncated header just the "png2vips: " domain is compared, not the wording after it.
        EXPECT_EQ(lastError().rfind(c.message, 0), 0u);
        g_object_unref(image);
    }
    // A file cut inside its pixel data fails when the pixels are read. libvips 8.14's thread
    // pool can let the caller's own write miss a failed strip; with one worker it cannot.
    VipsImage* image = loadPng(cut);
    // Opening succeeds because the header is whole; the damage lies further on.
    ASSERT_NE(image, nullptr);
    {
        // The inner scope ends this object before the one for 16 workers is made below.
        const Workers one(1);
        EXPECT_TRUE(bytesOf(image).empty());
    }
    EXPECT_NE(lastError().find("png2vips"), std::string::npos);
    g_object_unref(image);

    // The loader's own write never takes the failed strips as read, with many workers too;
    // repeated, as the miss depends on thread timing.
    const Workers many(16);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        VipsImage* memory = vips_image_new_memory();
        // The target is a memory image, so the call has to decode the pixels itself and its return
        // value must report the strips that failed.
        EXPECT_EQ(qorvips__png_read(cut.c_str(), memory), -1);
        EXPECT_NE(lastError().find("png2vips"), std::string::npos);
        g_object_unref(memory);
    }
}

// A chunk that claims more bytes than any real file holds is refused as the header is read,
// before libpng allocates for it; a large chunk a real file may carry still loads.
TEST_F(QorPngLoad, ChunksClaimingHugeLengthsAreRefused)
{
    PngSpec spec;
    spec.raster.assign(spec.height * spec.rowBytes(), 77);
    std::ifstream file(write("plain.png", spec), std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The signature takes 8 bytes and the IHDR chunk 25: 4 of length, 4 of type, 13 of data and 4
    // of CRC. A chunk inserted at 33 is thus the first after the header.
    const size_t afterHeader = 8 + 25;
    // The plain file with a chunk after IHDR that claims `length` bytes and holds `data`.
    auto withChunk = [&](const char* type, uint32_t length, const std::string& data) {
        std::string chunk = {char(length >> 24), char(length >> 16), char(length >> 8),
                             char(length)};
        chunk += std::string(type, 4) + data;
        // The CRC covers the type and the data but not the length, hence the 4 bytes skipped. It
        // is computed over the bytes really present, so the claimed length is what the chunk gets
        // wrong.
        const uLong crc = crc32(crc32(0, nullptr, 0),
                                reinterpret_cast<const Bytef*>(chunk.data()) + 4,
                                uInt(chunk.size() - 4));
        chunk += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        std::string bytes = plain;
        return bytes.insert(afterHeader, chunk);
    };
    std::ifstream in(QOR_CODECS_DATA "/png/text-chunk-claims-1.7GB.png", std::ios::binary);
    const std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The claims run from 256 MiB (0x10000000) up to 0x7FFFFFFF, the largest length the PNG format
    // allows. The private type shows that the limit does not depend on the chunk being one the
    // loader uses.
    const struct { const char* name; std::string bytes; const char* type; } refused[] = {
        {"found by fuzzing", found, "tEXt"},
        {"text", withChunk("tEXt", 0x7FFFFFFF, "a"), "tEXt"},
        {"compressed text", withChunk("zTXt", 0x40000000, "a"), "zTXt"},
        {"profile", withChunk("iCCP", 0x10000000, "icc"), "iCCP"},
        {"private", withChunk("prVt", 0x20000000, ""), "prVt"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Fails here with a clear cause if the sample file could not be opened, which would leave
        // its bytes empty.
        ASSERT_GT(c.bytes.size(), afterHeader);
        const std::string path = folder.path("huge.png");
        std::ofstream(path, std::ios::binary) << c.bytes;
        VipsImage* image = vips_image_new();
        // Only the header is asked for, so the refusal has to come before any pixel is read.
        EXPECT_EQ(qorvips__png_header(path.c_str(), image), -1);
        const std::string error = lastError();
        EXPECT_NE(error.find(std::string(c.type) + " chunk of "), std::string::npos) << error;
        EXPECT_NE(error.find("runs past the end of the file"), std::string::npos) << error;
        g_object_unref(image);
    }
    // The claim is honest this time: 7 bytes of keyword, a zero byte and 4 MiB - 8 of text make
    // exactly 4 MiB.
    const std::string text = withChunk("tEXt", 4 << 20, "Comment" + std::string(1, '\0') +
                                                           std::string((4 << 20) - 8, 'x'));
    const std::string path = folder.path("text.png");
    std::ofstream(path, std::ios::binary) << text;
    VipsImage* image = loadPng(path);
    ASSERT_NE(image, nullptr) << lastError();
    EXPECT_EQ(bytesOf(image), spec.raster);
    g_object_unref(image);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// One compiler family answers through __has_feature and another through the macro tested below.
// Should both hold, the second definition is identical and so is allowed.
#define QOR_SEES_ALLOCATIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOR_SEES_ALLOCATIONS 1
#endif

#ifdef QOR_SEES_ALLOCATIONS
// Atomic because the hooks run on whichever thread allocates, including libvips workers. The hooks
// stay installed once set, so this flag confines the measurement to the work being watched.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

// Runs inside the allocator, so it must not allocate anything itself.
void noteAllocation(const volatile void*, size_t size)
{
    if (!g_watching)
        return;
    size_t seen = g_largest;
    // A lock-free maximum: a failed exchange reloads seen with the current value. If one thread
    // notes 100 just after another has stored 300, it sees 300 and stops, leaving the larger
    // value.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

// Hooks are installed as a pair, so a free hook is supplied even though only allocations matter.
void noteFree(const volatile void*) {}
#endif

// The largest block allocated while work runs; 0 where allocations cannot be seen.
size_t largestAllocation(const std::function<void()>& work)
{
#ifdef QOR_SEES_ALLOCATIONS
    // A static local installs the hooks once for the process, however many tests call this
    // function.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation,
                                                                           noteFree);
    (void)installed;
    // Cleared before watching starts, so a size noted in an earlier run cannot count for this one.
    g_largest = 0;
    g_watching = true;
    work();
    g_watching = false;
    return g_largest;
#else
    // The work still runs, since callers use its results. The 0 returned satisfies their upper
    // bounds.
    work();
    return 0;
#endif
}

// Compressed texts, each of which inflates to 24 MiB, are not inflated while the header is
// read (only the one profile a file holds may be), and the pixels load as written. Where
// allocations cannot be watched, the pixels alone are checked.
TEST_F(QorPngLoad, CompressedTextsAreNotInflated)
{
    PngSpec spec;
    spec.raster.assign(spec.height * spec.rowBytes(), 91);
    std::ifstream file(write("plain.png", spec), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A run of zeros shrinks about a thousandfold, so each chunk is only some tens of kilobytes in
    // the file while its text is 24 MiB. A block of megabytes during the header read would
    // therefore point to inflation, not to reading the chunk.
    const std::string zeros(24 << 20, '\0');
    std::string packed(compressBound(uLong(zeros.size())), '\0');
    // Holds the room available on entry and the length really used on return, by which packed is
    // cut down afterwards.
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                        reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    auto chunk = [](const char* type, const std::string& data) {
        const uint32_t length = uint32_t(data.size());
        std::string c = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        c += std::string(type, 4) + data;
        const uLong crc = crc32(crc32(0, nullptr, 0),
                                reinterpret_cast<const Bytef*>(c.data()) + 4, uInt(c.size() - 4));
        return c + std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    };
    std::string texts;
    // The keywords differ from one chunk to the next. Of the two zero bytes, the first ends the
    // keyword and the second names compression method 0, deflate.
    for (int i = 0; i < 4; ++i)
        texts += chunk("zTXt", "Comment" + std::to_string(i) + std::string(2, '\0') + packed);
    // An international text: keyword, compressed, method, no language, no translated keyword.
    texts += chunk("iTXt", std::string("Title\0\1\0\0\0", 10) + packed);
    bytes.insert(8 + 25, texts);
    const std::string path = folder.path("texts.png");
    std::ofstream(path, std::ios::binary) << bytes;

    // Created before the watch begins, so its own allocations are not measured.
    VipsImage* header = vips_image_new();
    int result = -1;
    const size_t largest =
        largestAllocation([&] { result = qorvips__png_header(path.c_str(), header); });
    EXPECT_EQ(result, 0) << lastError();
    // The bound lies well below the 24 MiB a single inflated text would need.
    EXPECT_LT(largest, size_t(4) << 20) << "bytes in one block";
    g_object_unref(header);
    VipsImage* image = loadPng(path);
    ASSERT_NE(image, nullptr) << lastError();
    EXPECT_EQ(bytesOf(image), spec.raster);
    g_object_unref(image);
}

// A profile padded to `size` bytes, its header's length saying so.
std::string paddedProfile(size_t size)
{
    const std::vector<uint8_t> bytes = rgbProfile();
    std::string profile(bytes.begin(), bytes.end());
    profile.resize(size, '\0');
    // An ICC profile begins with its own size, high byte first: 12 MiB is 0x00C00000, written as
    // 00 C0 00 00.
    for (int i = 0; i < 4; ++i)
        profile[size_t(i)] = char(uint32_t(size) >> (24 - 8 * i));
    return profile;
}

// A PNG holds a grey or RGB profile of kilobytes, a few megabytes at most: one that inflates
// to far more is dropped with a warning before it is inflated, and the pixels load; a large
// profile within the bound still travels by checksum. Where allocations cannot be watched, the
// rest is checked.
TEST_F(QorPngLoad, ProfilesBeyondAnyRealSizeAreDroppedBeforeTheyAreInflated)
{
    PngSpec spec;
    spec.raster.assign(spec.height * spec.rowBytes(), 63);
    std::ifstream file(write("plain.png", spec), std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Builds a valid iCCP chunk with a true length and CRC: the name "icc", its ending zero,
    // method 0, then the deflated profile. The padding is zeros, so the chunk stays small and its
    // size in the file says little about the size once inflated.
    auto withProfile = [&](const std::string& profile) {
        std::string packed(compressBound(uLong(profile.size())), '\0');
        uLongf packedSize = uLongf(packed.size());
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                            reinterpret_cast<const Bytef*>(profile.data()), uLong(profile.size()),
                            9),
                  Z_OK);
        packed.resize(packedSize);
        const std::string data = std::string("icc\0\0", 5) + packed;
        const uint32_t length = uint32_t(data.size());
        std::string c = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        c += "iCCP" + data;
        const uLong crc = crc32(crc32(0, nullptr, 0),
                                reinterpret_cast<const Bytef*>(c.data()) + 4, uInt(c.size() - 4));
        c += std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        std::string bytes = plain;
        return bytes.insert(8 + 25, c);
    };
    // The two sizes bracket the limit: 12 MiB has to be accepted and 20 MiB refused.
    const struct
    {
        size_t size;
        bool kept;
    } cases[] = {{size_t(12) << 20, true}, {size_t(20) << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = folder.path("profile.png");
        std::ofstream(path, std::ios::binary) << withProfile(paddedProfile(c.size));
        VipsImage* header = vips_image_new();
        int result = -1;
        const size_t largest =
            largestAllocation([&] { result = qorvips__png_header(path.c_str(), header); });
        // Succeeds in both cases, as a dropped profile costs the image its checksum but not its
        // header.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(vips_image_get_typeof(header, "qor-icc-checksum") != 0, c.kept);
        // Read before the second load, which can add a message of its own.
        const std::string warning = lastError();
        if (c.kept)
            EXPECT_EQ(warning, "");
        else {
            EXPECT_NE(warning.find("iCCP"), std::string::npos) << warning;
            // Checked only for the dropped profile, since the one that is kept has to be inflated
            // to reach the cache.
            EXPECT_LT(largest, size_t(1) << 20) << "bytes in one block";
        }
        g_object_unref(header);
        VipsImage* image = loadPng(path);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(bytesOf(image), spec.raster);
        g_object_unref(image);
        // Loading the pixels reads the header again and may repeat the warning, which would
        // otherwise make TearDown() fail.
        vips_error_clear();
    }
}

} // namespace
