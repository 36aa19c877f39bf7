// QorTiffLoadTest.cpp (qorVips codecs tests)

#include "QorCodecs.h"
#include "QorTiff.h"

#include "QorVips.h"
#include "TiffFixtures.h"
#include "psdResources.h"
#include "qorCMM.h"
#include "qorRapport.h"
#include "qorTypes.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace
{

// Drives the TIFF loader over files built on the spot and checks pixels, band layout, metadata,
// error texts and how much is read. The usual path is to describe a file in a TiffSpec, write it
// with writeTiff, perhaps patch its bytes, load it with loadTiff and compare the result with the
// raster that went in. Files that libtiff would not write are assembled or altered byte by byte.
// Two pieces of process-wide state run through the tests: libvips' error buffer, which collects
// messages until it is cleared, and the budget set by QorVips::SetMaxMemory, which tests put back
// to 0 after changing it.
struct LayoutCase
{
    const char* name;
    TiffSpec spec;
    int bands;
    VipsBandFormat format;
    VipsInterpretation interpretation;
    VipsCoding coding;
    // Bit masks, compared with the groups of the loaded channel map. Each group counts its bits
    // from 0 again: RGB with alpha is colour 7 and transparency 1, not 7 and 8.
    uint64_t colour, transparency, extra;
    std::vector<uint8_t> expected;      // the loaded pixels
};

// Sets the fields that nearly every case needs and leaves the rest at TiffSpec's defaults. The
// raster holds the samples as packed in the file, so two 1-bit pixels take one byte.
TiffSpec spec(uint16_t photometric, uint16_t bits, uint16_t samples, int width,
    std::vector<uint8_t> raster)
{
    TiffSpec s;
    s.photometric = photometric;
    s.bits = bits;
    s.samples = samples;
    s.width = width;
    s.raster = std::move(raster);
    return s;
}

// Takes the spec by value and hands that copy to the callable by reference, so a case can set
// further fields inside an initializer list without touching the spec it started from.
template <class Change> TiffSpec tiffWith(TiffSpec s, Change change)
{
    change(s);
    return s;
}

// Builds a colour map whose red, green and blue are equal, which the loader is expected to turn
// into a single grey band. The three ramps lie one after the other, n entries each. For 2 bits, n
// is 4 and the ramp is 0, 21845, 43690, 65535. Usable for 1 to 15 bits: 0 would divide by zero,
// and 16 would overflow the int product.
std::vector<uint16_t> greyMap(int bits)
{
    const int n = 1 << bits;
    std::vector<uint16_t> map(size_t(3 * n));
    for (int i = 0; i < n; ++i)
        map[size_t(i)] = map[size_t(n + i)] = map[size_t(2 * n + i)] = uint16_t(i * 65535 / (n - 1));
    return map;
}

std::vector<uint16_t> colourMap()
{
    // 256 entries each for red, green and blue, so the offsets below are 0, 256 and 512. The
    // expected pixels are the high bytes: 0xFF00 gives 255, where dividing by 257 would give 254.
    std::vector<uint16_t> map(768, 0);
    map[1] = 0xFF00;            // red of 1
    map[256 + 2] = 0x8000;      // green of 2
    map[512 + 2] = 0x4000;      // blue of 2
    return map;
}

// The table of sample layouts with what each must load as. Packed samples are spread over 0 to
// 255: 0x1B holds the 2-bit values 0, 1, 2, 3, which become 0, 85, 170, 255, and 0x1E holds the
// 4-bit values 1 and 14, which become 17 and 238. MinIsWhite gives the complement, so 10 becomes
// 245. A 16-bit sample keeps its full range, so 1000 becomes 64535 when inverted.
std::vector<LayoutCase> layoutCases()
{
    using T = TiffSpec;
    const auto MW = PHOTOMETRIC_MINISWHITE, MB = PHOTOMETRIC_MINISBLACK;
    const auto U8 = VIPS_FORMAT_UCHAR, U16 = VIPS_FORMAT_USHORT, F = VIPS_FORMAT_FLOAT;
    const auto BW = VIPS_INTERPRETATION_B_W;
    const auto NONE = VIPS_CODING_NONE;
    // Worked numbers for associated alpha: 100 at alpha 128 is 100 * 255 / 128 = 199; 200 at alpha
    // 100 would be 510 and stops at 255; 10 at alpha 100 is 25.5 and rounds to 26; alpha 0 gives
    // colour 0. With MinIsWhite the division comes before the inversion: 50 at alpha 100 becomes
    // 128, then 127. Inverting first would give a different value.
    return {
        {"1-bit MinIsWhite", spec(MW, 1, 1, 2, {0x40}), 1, U8, BW, NONE, 1, 0, 0, {255, 0}},
        {"1-bit MinIsBlack", spec(MB, 1, 1, 2, {0x40}), 1, U8, BW, NONE, 1, 0, 0, {0, 255}},
        {"2-bit MinIsBlack",
         spec(MB, 2, 1, 4, {0x1B}),
         1,
         U8,
         BW,
         NONE,
         1,
         0,
         0,
         {0, 85, 170, 255}},
        {"2-bit MinIsWhite",
         spec(MW, 2, 1, 4, {0x1B}),
         1,
         U8,
         BW,
         NONE,
         1,
         0,
         0,
         {255, 170, 85, 0}},
        {"4-bit MinIsBlack", spec(MB, 4, 1, 2, {0x1E}), 1, U8, BW, NONE, 1, 0, 0, {17, 238}},
        {"4-bit MinIsWhite", spec(MW, 4, 1, 2, {0x1E}), 1, U8, BW, NONE, 1, 0, 0, {238, 17}},
        {"8-bit MinIsBlack", spec(MB, 8, 1, 2, {10, 200}), 1, U8, BW, NONE, 1, 0, 0, {10, 200}},
        {"8-bit MinIsWhite", spec(MW, 8, 1, 2, {10, 200}), 1, U8, BW, NONE, 1, 0, 0, {245, 55}},
        {"16-bit MinIsBlack", spec(MB, 16, 1, 2, asBytes<uint16_t>({1000, 65535})), 1, U16,
         VIPS_INTERPRETATION_GREY16, NONE, 1, 0, 0, asBytes<uint16_t>({1000, 65535})},
        {"16-bit MinIsWhite", spec(MW, 16, 1, 2, asBytes<uint16_t>({1000, 65535})), 1, U16,
         VIPS_INTERPRETATION_GREY16, NONE, 1, 0, 0, asBytes<uint16_t>({64535, 0})},
        {"float grey",
         tiffWith(spec(MB, 32, 1, 2, asBytes<float>({0.25f, 0.75f})),
                  [](T& s) { s.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
         1, F, BW, NONE, 1, 0, 0, asBytes<float>({0.25f, 0.75f})},
        // Associated alpha is divided out of the colour (rounded, at most full); unassociated
        // alpha is transparency as it stands.
        {"RGB 8 with associated alpha",
         tiffWith(spec(PHOTOMETRIC_RGB, 8, 4, 3, {100, 50, 25, 128, 200, 10, 0, 100, 9, 9, 9, 0}),
                  [](T& s) { s.extra = {EXTRASAMPLE_ASSOCALPHA}; }),
         4, U8, VIPS_INTERPRETATION_sRGB, NONE, 7, 1, 0,
         {199, 100, 50, 128, 255, 26, 0, 100, 0, 0, 0, 0}},
        {"RGB 8 with unassociated alpha",
         tiffWith(spec(PHOTOMETRIC_RGB, 8, 4, 1, {100, 50, 25, 128}),
                  [](T& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }),
         4, U8, VIPS_INTERPRETATION_sRGB, NONE, 7, 1, 0, {100, 50, 25, 128}},
        {"grey 16 with associated alpha",
         tiffWith(spec(MB, 16, 2, 1, asBytes<uint16_t>({30000, 32768})),
                  [](T& s) { s.extra = {EXTRASAMPLE_ASSOCALPHA}; }),
         2, U16, VIPS_INTERPRETATION_GREY16, NONE, 1, 1, 0,
         asBytes<uint16_t>({59999, 32768})},
        // MinIsWhite inverts the grey sample, never the alpha; associated alpha is divided
        // out of the stored (ink) value, as for CMYK.
        {"8-bit MinIsWhite with unassociated alpha",
         tiffWith(spec(MW, 8, 2, 3, {10, 200, 200, 0, 0, 255}),
                  [](T& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }),
         2, U8, BW, NONE, 1, 1, 0, {245, 200, 55, 0, 255, 255}},
        {"8-bit MinIsWhite with associated alpha",
         tiffWith(spec(MW, 8, 2, 3, {50, 100, 0, 0, 30, 255}),
                  [](T& s) { s.extra = {EXTRASAMPLE_ASSOCALPHA}; }),
         2, U8, BW, NONE, 1, 1, 0, {127, 100, 255, 0, 225, 255}},
        {"16-bit MinIsWhite with unassociated alpha",
         tiffWith(spec(MW, 16, 2, 2, asBytes<uint16_t>({1000, 20000, 65535, 65535})),
                  [](T& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }),
         2, U16, VIPS_INTERPRETATION_GREY16, NONE, 1, 1, 0,
         asBytes<uint16_t>({64535, 20000, 0, 65535})},
        {"16-bit MinIsWhite with associated alpha",
         tiffWith(spec(MW, 16, 2, 2, asBytes<uint16_t>({16384, 32768, 0, 0})),
                  [](T& s) { s.extra = {EXTRASAMPLE_ASSOCALPHA}; }),
         2, U16, VIPS_INTERPRETATION_GREY16, NONE, 1, 1, 0,
         asBytes<uint16_t>({32767, 32768, 65535, 0})},
        {"CMYK 8 with associated alpha",
         tiffWith(spec(PHOTOMETRIC_SEPARATED, 8, 5, 1, {100, 50, 0, 25, 128}),
                  [](T& s) {
                      // Ink values are divided by alpha and then inverted: 100 at alpha 128
                      // becomes 199 and loads as 56, and 0 loads as 255. The alpha itself stays
                      // 128.
                      s.inkSet = INKSET_CMYK;
                      s.extra = {EXTRASAMPLE_ASSOCALPHA};
                  }),
         5, U8, VIPS_INTERPRETATION_CMYK, NONE, 15, 1, 0, {56, 155, 255, 205, 128}},
        {"RGB 16", spec(PHOTOMETRIC_RGB, 16, 3, 1, asBytes<uint16_t>({1, 2, 60000})), 3, U16,
         VIPS_INTERPRETATION_RGB16, NONE, 7, 0, 0, asBytes<uint16_t>({1, 2, 60000})},
        {"RGB float with unassociated alpha",
         tiffWith(spec(PHOTOMETRIC_RGB, 32, 4, 1, asBytes<float>({0.1f, 0.2f, 0.3f, 1.0f})),
                  [](T& s) {
                      // Unassociated alpha leaves float colours exactly as stored, so the expected
                      // bytes are the same four numbers that went in.
                      s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                      s.extra = {EXTRASAMPLE_UNASSALPHA};
                  }),
         4, F, VIPS_INTERPRETATION_sRGB, NONE, 7, 1, 0, asBytes<float>({0.1f, 0.2f, 0.3f, 1.0f})},
        {"RGB float with associated alpha",
         tiffWith(spec(PHOTOMETRIC_RGB, 32, 4, 1, asBytes<float>({0.1f, 0.2f, 0.25f, 0.5f})),
                  [](T& s) {
                      // Float colours are divided by alpha without rounding to integers: 0.1 at
                      // alpha 0.5 becomes 0.2, and 0.25 becomes 0.5.
                      s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                      s.extra = {EXTRASAMPLE_ASSOCALPHA};
                  }),
         4, F, VIPS_INTERPRETATION_sRGB, NONE, 7, 1, 0, asBytes<float>({0.2f, 0.4f, 0.5f, 0.5f})},
        {"grey palette",
         tiffWith(spec(PHOTOMETRIC_PALETTE, 2, 1, 4, {0x1B}),
                  [](T& s) { s.colormap = greyMap(2); }),
         1,
         U8,
         BW,
         NONE,
         1,
         0,
         0,
         {0, 85, 170, 255}},
        {"colour palette",
         tiffWith(spec(PHOTOMETRIC_PALETTE, 8, 1, 2, {1, 2}),
                  [](T& s) { s.colormap = colourMap(); }),
         3,
         U8,
         VIPS_INTERPRETATION_sRGB,
         NONE,
         7,
         0,
         0,
         {255, 0, 0, 0, 128, 64}},
        {"CMYK 8",
         spec(PHOTOMETRIC_SEPARATED, 8, 4, 1, {0, 10, 20, 255}),
         4,
         U8,
         VIPS_INTERPRETATION_CMYK,
         NONE,
         15,
         0,
         0,
         {255, 245, 235, 0}},
        {"CMYK 16", spec(PHOTOMETRIC_SEPARATED, 16, 4, 1, asBytes<uint16_t>({0, 1, 2, 65535})), 4,
         U16, VIPS_INTERPRETATION_CMYK, NONE, 15, 0, 0,
         asBytes<uint16_t>({65535, 65534, 65533, 0})},
        {"5 inks, InkSet 1",
         tiffWith(spec(PHOTOMETRIC_SEPARATED, 8, 5, 1, {0, 1, 2, 3, 4}),
                  [](T& s) {
                      // With the CMYK ink set the fifth sample is no ink. The first four are
                      // inverted (3 becomes 252) while the fifth keeps its 4. In the next case
                      // InkSet 2 makes all five inks, so 4 becomes 251, yet the masks are the same
                      // in both: four colour bits and one extra.
                      s.inkSet = INKSET_CMYK;
                      s.extra = {EXTRASAMPLE_UNSPECIFIED};
                  }),
         5,
         U8,
         VIPS_INTERPRETATION_CMYK,
         NONE,
         15,
         0,
         1,
         {255, 254, 253, 252, 4}},
        {"5 inks, InkSet 2",
         tiffWith(spec(PHOTOMETRIC_SEPARATED, 8, 5, 1, {0, 1, 2, 3, 4}),
                  [](T& s) { s.inkSet = INKSET_MULTIINK; }),
         5,
         U8,
         VIPS_INTERPRETATION_MULTIBAND,
         NONE,
         15,
         0,
         1,
         {255, 254, 253, 252, 251}},
        {"Lab 8",
         spec(PHOTOMETRIC_CIELAB, 8, 3, 1, {255, 0, 0}),
         4,
         U8,
         VIPS_INTERPRETATION_LAB,
         VIPS_CODING_LABQ,
         7,
         0,
         0,
         {255, 0, 0, 192}},
        {"Lab 16",
         tiffWith(spec(PHOTOMETRIC_CIELAB, 16, 3, 1, asBytes<uint16_t>({65535, 0xFF00, 512})),
                  [](T& s) { s.sampleFormat = SAMPLEFORMAT_UINT; }),
         3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, NONE, 7, 0, 0,
         asBytes<int16_t>({32767, -256, 512})},
        // Lab with alpha stays 16-bit: L and alpha to 0..32767, a and b (signed) times 256.
        {"Lab 8 + alpha",
         tiffWith(spec(PHOTOMETRIC_CIELAB, 8, 4, 1, {255, 0xF6, 5, 128}),
                  [](T& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }),
         4, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, NONE, 7, 1, 0,
         asBytes<int16_t>({32767, -2560, 1280, 16448})},
        // Its alpha is unsigned as L is: 50 % (32768) is half of LabS' 32767.
        {"Lab 16 + alpha",
         tiffWith(spec(PHOTOMETRIC_CIELAB, 16, 4, 1,
                       asBytes<uint16_t>({40000, 0xFF00, 512, 32768})),
                  [](T& s) { s.extra = {EXTRASAMPLE_UNASSALPHA}; }),
         4, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, NONE, 7, 1, 0,
         asBytes<int16_t>({20000, -256, 512, 16384})},
        {"Lab float",
         tiffWith(spec(PHOTOMETRIC_CIELAB, 32, 3, 1, asBytes<float>({50, -20, 30})),
                  [](T& s) { s.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
         3, F, VIPS_INTERPRETATION_LAB, NONE, 7, 0, 0, asBytes<float>({50, -20, 30})},
        {"YCbCr 8 without JPEG",
         tiffWith(spec(PHOTOMETRIC_YCBCR, 8, 3, 1, {10, 20, 30}),
                  [](T& s) {
                      // Subsampling of 1 by 1 stores three samples for every pixel. TIFF's default
                      // of 2 by 2 would pack the chroma differently, and a raster of one pixel
                      // would not fit it. The samples are expected back unchanged, labelled sRGB.
                      s.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
                  }),
         3,
         U8,
         VIPS_INTERPRETATION_sRGB,
         NONE,
         7,
         0,
         0,
         {10, 20, 30}},
    };
}

// Sets one tag of the first directory of a written file, as tiffset does.
void rewriteTag(const std::string& path, uint32_t tag, uint32_t value)
{
    // Mode "r+" edits the existing file and starts at its first directory.
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, tag, value));
    // Writes the changed directory back but leaves the pixel data alone, so the file now claims
    // dimensions that its data does not have. That mismatch is what the failure cases need.
    ASSERT_TRUE(TIFFRewriteDirectory(tif));
    TIFFClose(tif);
}

// Reads one group mask from the channel map attached to the image. A missing blob, or one that is
// not 128 bytes long, gives all ones, which matches no mask in the table, so the comparison fails
// instead of reading bad memory. The index is not checked.
uint64_t tiffGroup(VipsImage* image, int g)
{
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image, "photoshop-channel-map", &data, &length) || length != 128)
        return ~uint64_t(0);
    qorTypes::TChannelMap map;
    // Copied out because the blob is untyped bytes with no promise of alignment for the struct.
    std::memcpy(&map, data, sizeof map);
    return map.groups[g];
}

// Compares all that describes the image, but not its pixels. The first check ends this helper on a
// null image, since the rest would dereference it; it does not end the calling test. The others
// only record a failure, so one run shows every field that is off.
void expectLayout(const LayoutCase& c, VipsImage* image)
{
    ASSERT_NE(image, nullptr) << lastError();
    EXPECT_EQ(image->Bands, c.bands);
    EXPECT_EQ(image->BandFmt, c.format);
    EXPECT_EQ(image->Type, c.interpretation);
    EXPECT_EQ(image->Coding, c.coding);
    EXPECT_EQ(tiffGroup(image, qorTypes::TChannelMap::kColor), c.colour);
    EXPECT_EQ(tiffGroup(image, qorTypes::TChannelMap::kTransparency), c.transparency);
    EXPECT_EQ(tiffGroup(image, qorTypes::TChannelMap::kAlpha), c.extra);
    const void* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(image, "photoshop-channel-map", &data, &length), 0);
    EXPECT_EQ(static_cast<const int16_t*>(data)[0], 0);
}

// GoogleTest makes a new fixture object for each test, so each has its own TempFolder member and
// tests can reuse file names such as tiles.tif.
class QorTiffLoad : public testing::Test
{
protected:
    TempFolder folder;
};

// Writes every layout under each compression and organisation and expects identical pixels, since
// the way samples are stored must not affect what they mean. A single path is reused, so each file
// replaces the one before.
TEST_F(QorTiffLoad, LayoutsGiveBandsFormatInterpretationAndPixels)
{
    const struct { const char* name; uint16_t compression; bool tiled; } variants[] = {
        {"none", COMPRESSION_NONE, false}, {"lzw", COMPRESSION_LZW, false},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, false}, {"tiles", COMPRESSION_NONE, true},
        {"lzw tiles", COMPRESSION_LZW, true},
    };
    for (const LayoutCase& c : layoutCases())
        for (const auto& v : variants) {
            // Layouts of 1, 2 and 4 bits go through the three strip variants only.
            if (v.tiled && c.spec.bits < 8)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + v.name);
            TiffSpec s = c.spec;
            s.compression = v.compression;
            s.tiled = v.tiled;
            const std::string path = folder.path("layout.tif");
            writeTiff(path, s);
            // Emptied after writing, so that the check at the end of the loop sees what the load
            // and the pixel reads left behind.
            vips_error_clear();
            VipsImage* image = loadTiff(path);
            expectLayout(c, image);
            // expectLayout returns to this point even when the image is null, so the pointer is
            // tested again before use.
            if (image) {
                EXPECT_EQ(bytesOf(image), c.expected);
                g_object_unref(image);
            }
            // A good load leaves nothing behind for the caller.
            EXPECT_STREQ(vips_error_buffer(), "");
        }
}

// A gradient larger than several tiles and strips comes back sample for sample.
TEST_F(QorTiffLoad, StripsAndTilesCoverTheImage)
{
    TiffSpec s;
    s.photometric = PHOTOMETRIC_RGB;
    s.samples = 3;
    // The larger image gives every worker thread strips and tiles of its own to read.
    for (const auto& side : {std::pair<int, int>{37, 35}, std::pair<int, int>{211, 977}})
    for (unsigned long budget : {0UL, 1UL})
    for (bool tiled : {false, true})
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
            SCOPED_TRACE(std::to_string(side.first) + " " + std::to_string(budget) + " " +
                         std::to_string(tiled) + " " + std::to_string(compression));
            s.width = side.first;
            s.height = side.second;
            // The spec is reused across all combinations, so the samples of the previous one have
            // to go first.
            s.raster.clear();
            // Neighbouring samples differ by 7, and the i / 111 term shifts the pattern as it goes
            // on, so that it does not simply repeat every 256 samples. A strip or tile put in the
            // wrong place then shows up as a mismatch.
            for (int i = 0; i < s.width * s.height * 3; ++i)
                s.raster.push_back(uint8_t(i * 7 + i / 111));
            // Budget 1: a strip file's cache is one tile of whole strips.
            QorVips::SetMaxMemory(budget);
            s.tiled = tiled;
            s.compression = compression;
            writeTiff(folder.path("g.tif"), s);
            VipsImage* image = loadTiff(folder.path("g.tif"));
            ASSERT_NE(image, nullptr) << lastError();
            EXPECT_EQ(bytesOf(image), s.raster);
            // A region inside one tile, away from the origin.
            VipsRegion* region = vips_region_new(image);
            VipsRect r = {17, 18, 3, 2};
            ASSERT_EQ(vips_region_prepare(region, &r), 0);
            // For the 37-pixel-wide image the index is (18 * 37 + 17) * 3 = 2049, the red sample
            // of the region's top left pixel.
            EXPECT_EQ(*VIPS_REGION_ADDR(region, 17, 18), s.raster[(18 * size_t(s.width) + 17) * 3]);
            g_object_unref(region);
            g_object_unref(image);
        }
    // The budget is set for the whole process, so it goes back to 0 for the tests that follow.
    QorVips::SetMaxMemory(0);
}

// JPEG data stored as YCbCr must come back as the RGB values that were written. One flat colour is
// used so that hardly any detail is lost in compression, and the comparison allows 4 levels for
// rounding in the transform and the colour conversion.
TEST_F(QorTiffLoad, YCbCrJpegArrivesAsRgb)
{
    TiffSpec s;
    s.photometric = PHOTOMETRIC_YCBCR;
    s.samples = 3;
    s.width = 16;
    s.height = 16;
    s.compression = COMPRESSION_JPEG;
    // Puts the image in one strip of 16 rows. JPEG in TIFF needs strips that are whole blocks
    // high, which is 16 rows with the default 2 by 2 subsampling.
    s.tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16); };
    for (int i = 0; i < 16 * 16; ++i) {
        s.raster.push_back(200);
        s.raster.push_back(100);
        s.raster.push_back(50);
    }
    writeTiff(folder.path("ycc.tif"), s);
    VipsImage* image = loadTiff(folder.path("ycc.tif"));
    ASSERT_NE(image, nullptr) << lastError();
    EXPECT_EQ(image->Bands, 3);
    EXPECT_EQ(image->Type, VIPS_INTERPRETATION_sRGB);
    const std::vector<uint8_t> bytes = bytesOf(image);
    // Stops here on a size mismatch, because the loop below indexes both buffers with the same
    // counter.
    ASSERT_EQ(bytes.size(), s.raster.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_NEAR(bytes[i], s.raster[i], 4) << i;
    g_object_unref(image);
}

// Each case writes a file, may patch it, and expects a null image with an error text that contains
// the given message. Matching a part of the text leaves room for prefixes and for further lines
// from libtiff.
TEST_F(QorTiffLoad, FailuresCarryTheirMessages)
{
    struct Case
    {
        const char* name;
        TiffSpec spec;
        int page;
        const char* message;
        // Makes headers that the writer would not produce together with the data at hand. It runs
        // on the finished file, before the load.
        std::function<void(const std::string&)> patch = nullptr;    // after writing
    };
    TiffSpec two = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 2, {1, 2});
    two.pages = 2;
    TiffSpec strips = spec(PHOTOMETRIC_RGB, 8, 3, 300, std::vector<uint8_t>(300 * 200 * 3));
    strips.height = 200;
    // The strip height is written explicitly, so patching the width later changes only how long
    // each row claims to be.
    strips.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16); };
    TiffSpec oneStrip = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 2, {1, 2});
    // The largest value means that the whole image is one strip, whatever its height. After the
    // height is patched the file still needs just one table entry, so the dimension check is what
    // refuses it.
    oneStrip.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(-1)); };
    TiffSpec tile = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 16, std::vector<uint8_t>(16 * 16));
    tile.height = 16;
    tile.tiled = true;
    TiffSpec rgbTiles = spec(PHOTOMETRIC_RGB, 8, 3, 480, std::vector<uint8_t>(480 * 640 * 3));
    rgbTiles.height = 640;
    rgbTiles.tiled = true;
    // Still fits a signed 32-bit int, so the value does not turn negative on the way and must be
    // caught by a limit. It is also a multiple of 16, which libtiff demands of a tile width it is
    // asked to set.
    const uint32_t huge = 2000000000;
    const Case cases[] = {
        {"page over 1000", two, 1001, "bad page number 1001"},
        {"missing page", two, 3, "TIFF file does not contain page 3"},
        {"photometric 4", spec(4, 8, 1, 2, {1, 2}), 0, "unknown photometric interpretation 4"},
        {"12-bit grey", spec(PHOTOMETRIC_MINISBLACK, 12, 1, 2, {1, 2, 3}), 0,
         "unsupported depth 12 for greyscale image"},
        {"planar",
         tiffWith(spec(PHOTOMETRIC_RGB, 8, 3, 2, {1, 2, 3, 4, 5, 6}),
                  [](TiffSpec& s) {
                      // Separate planes are stored as 2 in tag 284, and the loader insists on 1,
                      // which is where the numbers in the expected message come from.
                      s.tags = [](TIFF* t) {
                          TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
                      };
                  }),
         0, "required field 284=1, not 2"},
        {"integer float RGB", spec(PHOTOMETRIC_RGB, 32, 3, 1, std::vector<uint8_t>(12)), 0,
         "unsupported sample format 1 for rgb image"},
        {"float RGB of 2 samples",
         tiffWith(spec(PHOTOMETRIC_RGB, 32, 2, 1, std::vector<uint8_t>(8)),
                  [](TiffSpec& s) { s.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
         0, "unsupported samples per pixel 2 for rgb image"},
        {"Lab of 2 samples", spec(PHOTOMETRIC_CIELAB, 8, 2, 1, {1, 2}), 0,
         "unsupported samples per pixel 2 for lab image"},
        {"16-bit Lab of 5 samples", spec(PHOTOMETRIC_CIELAB, 16, 5, 1, std::vector<uint8_t>(10)),
         0, "unsupported samples per pixel 5 for lab image"},
        {"palette without colormap", spec(PHOTOMETRIC_PALETTE, 4, 1, 2, {0x12}), 0, "Colormap"},
        {"width beyond the coordinate limit", strips, 0, "bad image dimensions",
         [&](const std::string& p) { rewriteTag(p, TIFFTAG_IMAGEWIDTH, huge); }},
        {"height beyond the coordinate limit", oneStrip, 0, "bad image dimensions",
         [&](const std::string& p) { rewriteTag(p, TIFFTAG_IMAGELENGTH, huge); }},
        {"tile beyond the coordinate limit", tile, 0, "bad tile layout",
         [&](const std::string& p) { rewriteTag(p, TIFFTAG_TILEWIDTH, huge); }},
        {"tiles far larger than the image", rgbTiles, 0,
         "tile size 65520 x 65520 out of range for a 480 x 640 image",
         [&](const std::string& p) {
             // 65520 is 4095 * 16, again a multiple that libtiff accepts for a tile. The image
             // size stays 480 x 640, so only the relation between tile and image is wrong.
             rewriteTag(p, TIFFTAG_TILEWIDTH, 65520);
             rewriteTag(p, TIFFTAG_TILELENGTH, 65520);
         }},
        {"tile far higher than the image", rgbTiles, 0,
         "tile size 16 x 65520 out of range for a 480 x 640 image",
         [&](const std::string& p) { rewriteTag(p, TIFFTAG_TILELENGTH, 65520); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path("bad.tif");
        writeTiff(path, c.spec);
        if (c.patch)
            c.patch(path);
        // Clears what writing and patching may have left, so that the message found below comes
        // from the load.
        vips_error_clear();
        VipsImage* image = loadTiff(path, c.page);
        EXPECT_EQ(image, nullptr);
        const std::string error = lastError();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Reached with an image only if a load wrongly succeeded. The check above does not stop
        // the loop, so the image is released here.
        if (image)
            g_object_unref(image);
    }
}

TEST_F(QorTiffLoad, ResolutionIsInPixelsPerMillimetre)
{
    TiffSpec s = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 2, {1, 2});
    s.resolution = 300;
    writeTiff(folder.path("r.tif"), s);
    VipsImage* image = loadTiff(folder.path("r.tif"));
    ASSERT_NE(image, nullptr);
    // 300 pixels per inch divided by 25.4 is 11.811 pixels per millimetre.
    EXPECT_NEAR(image->Xres, 11.811, 1e-3);
    const char* unit = nullptr;
    ASSERT_EQ(vips_image_get_string(image, "resolution-unit", &unit), 0);
    EXPECT_STREQ(unit, "in");
    g_object_unref(image);

    s.resolution = 0;
    writeTiff(folder.path("n.tif"), s);
    // Has to exist before the load, since the warning is raised while the file is being opened.
    WarningLog log;
    image = loadTiff(folder.path("n.tif"));
    ASSERT_NE(image, nullptr);
    // The default, 72 / 25.4 or about 2.835, is compared exactly. The expected value is rounded to
    // float first, because the loaded one carries that rounding and would differ from the plain
    // double.
    EXPECT_EQ(image->Xres, double(float(72.0 / 25.4)));
    // A type of 0 means that the field is absent: a default resolution must not pretend to have
    // come with a unit.
    EXPECT_EQ(vips_image_get_typeof(image, "resolution-unit"), GType(0));
    ASSERT_FALSE(log.messages.empty());
    EXPECT_NE(log.messages[0].find("no resolution information for TIFF image"),
              std::string::npos);
    EXPECT_NE(log.messages[0].find("defaulting to 72 pixel per inch"), std::string::npos);
    g_object_unref(image);
}

// Checks which class libvips picks for a file or suffix, which access flags the loader reports,
// and what the quick file predicates answer. Tiled files are reported as partial and strip files
// as sequential.
TEST_F(QorTiffLoad, ClassesAndPredicates)
{
    TiffSpec s = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 2, {1, 2});
    writeTiff(folder.path("strips.tif"), s);
    s.tiled = true;
    writeTiff(folder.path("tiles.tif"), s);
    // The spec is still tiled here, so three.tif is a tiled file of three pages, while tiles.tif
    // has one. This pair is what separates a pyramid from a merely tiled file below.
    s.pages = 3;
    writeTiff(folder.path("three.tif"), s);
    const TiffSpec bit = spec(PHOTOMETRIC_MINISWHITE, 1, 1, 2, {0x40});
    writeTiff(folder.path("bit.tif"), bit);
    // Starts with the two letters of a big-endian TIFF but has no valid header after them.
    std::ofstream(folder.path("fake.tif")) << "MM not a tiff";

    EXPECT_STREQ(vips_foreign_find_load(folder.path("strips.tif").c_str()),
                 "VipsForeignLoadQorTiff");
    EXPECT_STREQ(vips_foreign_find_load(folder.path("tiles.tif").c_str()),
                 "VipsForeignLoadQorTiff");
    EXPECT_STREQ(vips_foreign_find_save("x.tif"), "VipsForeignSaveQorTiff");
    EXPECT_EQ(vips_foreign_flags("qortiffload", folder.path("tiles.tif").c_str()),
              VIPS_FOREIGN_PARTIAL);
    EXPECT_EQ(vips_foreign_flags("qortiffload", folder.path("strips.tif").c_str()),
              VIPS_FOREIGN_SEQUENTIAL);

    // The fake file passes this test, yet the tiled test below must say no for it and leave the
    // error buffer empty. Only loading it counts as an error.
    EXPECT_TRUE(qorvips__istiff(folder.path("fake.tif").c_str()));
    EXPECT_FALSE(qorvips__istifftiled(folder.path("fake.tif").c_str()));
    EXPECT_STREQ(vips_error_buffer(), "");
    EXPECT_TRUE(qorvips__istifftiled(folder.path("tiles.tif").c_str()));
    EXPECT_FALSE(qorvips__istifftiled(folder.path("strips.tif").c_str()));
    EXPECT_TRUE(qorvips__istiffonebit(folder.path("bit.tif").c_str()));
    EXPECT_FALSE(qorvips__istiffonebit(folder.path("strips.tif").c_str()));
    EXPECT_TRUE(qorvips__istiffpyramid(folder.path("three.tif").c_str()));
    EXPECT_FALSE(qorvips__istiffpyramid(folder.path("tiles.tif").c_str()));
    EXPECT_STREQ(vips_error_buffer(), "");
    const std::string missing = folder.path("missing.tif");
    // A missing file also answers no, but unlike the fake one it must leave a message that names
    // the path.
    EXPECT_FALSE(qorvips__istiffpyramid(missing.c_str()));
    EXPECT_NE(lastError().find("unable to open \"" + missing + "\" for input"),
              std::string::npos);

    VipsImage* image = loadTiff(folder.path("fake.tif"));
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(lastError().empty());
}

// ---- profile and repeat record ---------------------------------------------------------------

std::vector<uint8_t> srgbBytes()
{
    qorCMMProfile p = qorCMM_LoadProfileFromFile("@sRGB");
    int64_t size = 0;
    const void* bytes = nullptr;
    // As used here, item 2 gives the size of the profile and item 3 a pointer to its bytes.
    qorCMM_GetProfileInformation(p, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(p, 3, &bytes, sizeof bytes);
    // Copied into a vector while the profile is still open, because the pointer was obtained from
    // it.
    std::vector<uint8_t> out(static_cast<const uint8_t*>(bytes),
                             static_cast<const uint8_t*>(bytes) + size);
    qorCMM_CloseProfile(&p);
    return out;
}

// The loader is expected to attach only a checksum to the image and to keep the profile itself in
// the colour library's cache, where that checksum finds it again.
TEST_F(QorTiffLoad, ProfileTravelsByChecksum)
{
    const std::vector<uint8_t> icc = srgbBytes();
    ASSERT_FALSE(icc.empty());
    TiffSpec s = spec(PHOTOMETRIC_RGB, 8, 3, 1, {1, 2, 3});
    // Captures the profile bytes by reference, so the vector has to outlive the writeTiff call
    // that runs this.
    s.tags = [&](TIFF* t) { TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data()); };
    writeTiff(folder.path("icc.tif"), s);
    VipsImage* image = loadTiff(folder.path("icc.tif"));
    ASSERT_NE(image, nullptr);
    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    // The image field is a signed int. The cast brings back the unsigned value, also for a
    // checksum above 2147483647, which is negative in the field.
    qorCMMProfile cached = qorCMM_GetProfileFromCache(uint32_t(checksum));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(qorCMM_ChecksumProfile(cached), uint32_t(checksum));
    qorCMM_CloseProfile(&cached);
    EXPECT_EQ(vips_image_get_typeof(image, "icc-profile-data"), GType(0));
    g_object_unref(image);
}

// Writes the private tag 33333 as 12 bytes: four zero bytes, then the ratio as a little-endian
// double. For 0.5 the last two bytes are 0xE0 and 0x3F. The field must be registered first, since
// libtiff refuses to set a tag it does not know.
void setRepeatTag(TIFF* tif, double ratio)
{
    static const TIFFFieldInfo info[] = {
        {33333, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("Repeat")},
    };
    TIFFMergeFieldInfo(tif, info, 1);
    uint8_t bytes[12] = {0};
    uint64_t bits = 0;
    // Going through an integer and shifting gives the same byte order in the file on any host.
    std::memcpy(&bits, &ratio, 8);
    for (int i = 0; i < 8; ++i)
        bytes[4 + i] = uint8_t(bits >> (8 * i));
    TIFFSetField(tif, 33333, uint32_t(12), bytes);
}

// The 'VRap' record of the image in native order; false without one.
bool repeatOf(VipsImage* image, qorTypes::TVRapportInfo& record)
{
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image, "photoshop-resources-data", &data, &length))
        return false;
    void* found = nullptr;
    int64_t size = 0;
    // A non-zero result means that the record was not found. One shorter than the struct is turned
    // down too, because the copy below reads the struct's full size.
    if (_psdGetFromRsrcPtr(data, int64_t(length), PSD_RSRC_VRAP, 1, &found, &size) ||
        size < int64_t(sizeof record))
        return false;
    std::memcpy(&record, found, sizeof record);
    // The bytes are swapped in the caller's copy, after memcpy, so the blob on the image keeps its
    // file order.
    qorRapp_EndianVRapport(&record);
    return true;
}

TEST_F(QorTiffLoad, RepeatRecordFromTagAndSideCar)
{
    // A record that can be told apart by its 1234, with all other fields zero. It is put in file
    // order and wrapped in a resource section, as the Photoshop tag would hold it.
    qorTypes::TVRapportInfo existing;
    std::memset(&existing, 0, sizeof existing);
    existing.fractionHigh = 1234;
    qorRapp_EndianVRapport(&existing);
    void* section = nullptr;
    int64_t length = 0;
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 1, &existing, sizeof existing);
    const std::vector<uint8_t> withRepeat(static_cast<uint8_t*>(section),
                                          static_cast<uint8_t*>(section) + length);
    // The section is copied to the vector first, so it can be released here and the bytes reused
    // by any case.
    _psdFree(section);

    struct Case
    {
        const char* name;
        double ratio;           // tag 33333, or none when 0
        const char* sideCar;    // text of design.xml, or none
        bool resources;         // a Photoshop block that already holds 'VRap'
        // fractionHigh is (1 - ratio) * 10000, so 0.5 gives 5000 and 0.25 gives 7500. right is the
        // repeat width in pixels: the image's own 6, or the side-car's 100 mm at 100 pixels per
        // centimetre, which is 1000.
        int32_t fractionHigh, right;
    };
    // The cases fix the order of precedence: a record already in the file beats the side-car, and
    // the side-car beats the tag. A side-car number that does not parse in full, or is infinite,
    // is treated as absent, so the tag's 0.25 (7500) and the image width of 6 apply.
    const Case cases[] = {
        {"tag 0.5", 0.5, nullptr, false, 5000, 6},
        {"tag 0.25", 0.25, nullptr, false, 7500, 6},
        {"side-car width", 0, "<Tarvex_Spool_File><OutputWidthMM>100</OutputWidthMM>"
                              "</Tarvex_Spool_File>", false, 0, 1000},
        {"side-car drop over tag", 0.5, "<Tarvex_Spool_File><DropRatio>0.25</DropRatio>"
                                        "</Tarvex_Spool_File>", false, 7500, 6},
        {"existing record", 0.5, "<Tarvex_Spool_File><OutputWidthMM>100</OutputWidthMM>"
                                 "</Tarvex_Spool_File>", true, 1234, 0},
        {"white space around a number", 0, "<Tarvex_Spool_File><OutputWidthMM>\n  100\n"
                                           "</OutputWidthMM></Tarvex_Spool_File>", false, 0, 1000},
        {"hex and trailing text ignored", 0.25,
         "<Tarvex_Spool_File><OutputWidthMM>0x10</OutputWidthMM>"
         "<DropRatio>0.5abc</DropRatio></Tarvex_Spool_File>", false, 7500, 6},
        {"comma and infinity ignored", 0.25,
         "<Tarvex_Spool_File><OutputWidthMM>1,5</OutputWidthMM>"
         "<DropRatio>inf</DropRatio></Tarvex_Spool_File>", false, 7500, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because the side-car is found by its name next to the image
        // and one left by an earlier case would be picked up.
        TempFolder here;
        TiffSpec s = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        s.height = 2;
        s.tags = [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
            // 0 stands for no tag at all, not for a ratio of 0.
            if (c.ratio)
                setRepeatTag(t, c.ratio);
            if (c.resources)
                TIFFSetField(t, TIFFTAG_PHOTOSHOP, uint32_t(withRepeat.size()), withRepeat.data());
        };
        writeTiff(here.path("design.tif"), s);
        if (c.sideCar)
            std::ofstream(here.path("design.xml")) << c.sideCar;
        vips_error_clear();
        VipsImage* image = loadTiff(here.path("design.tif"));
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_STREQ(vips_error_buffer(), "");
        qorTypes::TVRapportInfo record;
        ASSERT_TRUE(repeatOf(image, record));
        EXPECT_EQ(record.fractionHigh, c.fractionHigh);
        EXPECT_EQ(record.areaRect.right, c.right);
        // A record that came with the file is kept as it is, with zeros in these fields, so they
        // are checked only where the loader made the record itself.
        if (!c.resources) {
            // The drop is a fraction over 10000, for example 5000 / 10000. Without a drop both
            // parts are 0.
            EXPECT_EQ(record.fractionLow, c.fractionHigh ? 10000 : 0);
            EXPECT_EQ(record.direction, 0);
            EXPECT_EQ(record.tileRect.top, 0);
            EXPECT_EQ(record.tileRect.left, 0);
            // The tile rectangle covers the whole image, 2 rows by 6 columns, even where the
            // side-car sets a wider repeat area.
            EXPECT_EQ(record.tileRect.bottom, 2);
            EXPECT_EQ(record.tileRect.right, 6);
        }
        g_object_unref(image);
    }
}

// Sets the count of the first tag 33333 entry (type UNDEFINED, count 8) of a little-endian file.
void patchRepeatCount(const std::string& path, uint8_t count)
{
    // Opened for reading and writing without truncation, so that one byte can be replaced in
    // place.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The start of the directory entry in little-endian order: tag 0x8235 (33333), type 7, count
    // 8. The length is passed because the bytes contain zeros, where a plain C string would end.
    const std::string entry("\x35\x82\x07\x00\x08\x00\x00\x00", 8);
    const size_t at = bytes.find(entry);
    ASSERT_NE(at, std::string::npos);
    // Skips the two bytes of the tag and the two of the type. Only the lowest byte of the count is
    // written; the other three are already 0.
    file.seekp(std::streamoff(at + 4));
    file.put(char(count));
}

TEST_F(QorTiffLoad, NoRepeatRecordWithoutTagOrSideCar)
{
    TiffSpec s = spec(PHOTOMETRIC_MINISBLACK, 8, 1, 2, {1, 2});
    s.tags = [](TIFF* t) {
        static const TIFFFieldInfo info[] = {{33333, TIFF_VARIABLE2, TIFF_VARIABLE2,
            TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("Repeat")}};
        TIFFMergeFieldInfo(t, info, 1);
        // The double 0.5 without the four bytes that come before it in setRepeatTag, so the value
        // is 8 bytes long instead of 12.
        const uint8_t shortValue[8] = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
        TIFFSetField(t, 33333, uint32_t(8), shortValue);
    };
    // 8 leaves the entry as it was written and 0 makes it an empty value. Both must load without
    // an error and without a repeat record.
    for (uint8_t count : {8, 0}) {
        SCOPED_TRACE(int(count));
        writeTiff(folder.path("short.tif"), s);
        patchRepeatCount(folder.path("short.tif"), count);
        vips_error_clear();
        VipsImage* image = loadTiff(folder.path("short.tif"));
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_STREQ(vips_error_buffer(), "");
        EXPECT_EQ(vips_image_get_typeof(image, "photoshop-resources-data"), GType(0));
        g_object_unref(image);
    }
}

// An uncompressed RGB file of tiles of any size, written byte by byte: libtiff writes only
// multiples of 16. The raster is height rows of width pixels.
void writeTiles(const std::string& path, uint32_t width, uint32_t height, uint32_t tileWidth,
    uint32_t tileHeight, const std::vector<uint8_t>& raster)
{
    // Little-endian mark, the number 42 and four zero bytes that hold the place of the directory
    // offset. That offset is not known until the pixels and tables are written.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Appends the lowest bytes of a value, least significant first, matching the "II" header.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto patch = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::vector<uint32_t> offsets;
    for (uint32_t ty = 0; ty < height; ty += tileHeight)
        for (uint32_t tx = 0; tx < width; tx += tileWidth) {
            // The tile starts at the current end of the buffer, so its offset is taken before any
            // of its bytes are added. Tiles are written left to right and then down, the order in
            // which TIFF numbers them.
            offsets.push_back(uint32_t(b.size()));
            for (uint32_t y = ty; y < ty + tileHeight; ++y)
                for (uint32_t x = tx; x < tx + tileWidth; ++x)
                    for (int c = 0; c < 3; ++c)
                        b.push_back(x < width && y < height ? raster[(y * width + x) * 3 + c]
                                                            : 0);
        }
    const uint32_t bits = uint32_t(b.size());
    // BitsPerSample holds three 16-bit numbers, one per band, which is too long for an entry's
    // four value bytes. This writes two 8s at once and the next line the third.
    put(0x00080008, 4);
    put(8, 2);
    const uint32_t offsetArray = uint32_t(b.size());
    for (uint32_t o : offsets)
        put(o, 4);
    const uint32_t countArray = uint32_t(b.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        put(tileWidth * tileHeight * 3, 4);
    const uint32_t n = uint32_t(offsets.size());
    // Tag, type (3 is a 16-bit and 4 a 32-bit number), count and value, in rising tag order as
    // TIFF requires. A table of one entry fits the value field and must be stored there directly,
    // so with a single tile the offset and byte count themselves are given instead of the position
    // of a table.
    const struct { uint16_t tag, type; uint32_t count, value; } entries[] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bits}, {259, 3, 1, 1},
        {262, 3, 1, 2}, {277, 3, 1, 3}, {284, 3, 1, 1}, {322, 4, 1, tileWidth},
        {323, 4, 1, tileHeight}, {324, 4, n, n == 1 ? offsets[0] : offsetArray},
        {325, 4, n, n == 1 ? tileWidth * tileHeight * 3 : countArray},
    };
    // Fills in the place kept in the header, now that the directory is about to begin at the end
    // of the buffer. The entry count, the 12-byte entries and a zero for "no further directory"
    // follow.
    patch(4, uint32_t(b.size()));
    put(sizeof entries / sizeof entries[0], 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    put(0, 4);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 std::streamsize(b.size()));
}

// Tiles past the image within the bound, and tiles below TIFF's 16 x 16, read whole and at
// random; tiny tiles are read in blocks, not cached one by one.
TEST_F(QorTiffLoad, TilesOfUnusualSizesReadWhole)
{
    const int width = 96, height = 64;
    WarningLog noResolution;
    std::vector<uint8_t> raster(size_t(width) * height * 3);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = uint8_t(i * 7 + i / 251);
    // From 6144 tiles of one pixel each, through tiles as high or as wide as the image, to one
    // tile that covers it all and tiles 4096 wide for 96 columns, mostly padding.
    const struct { uint32_t tileWidth, tileHeight; } cases[] = {
        {1, 1}, {3, 5}, {1, 64}, {96, 1}, {256, 256}, {4096, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tileWidth) + " x " + std::to_string(c.tileHeight));
        const std::string path = folder.path("tiles.tif");
        writeTiles(path, width, height, c.tileWidth, c.tileHeight, raster);
        // Taken before the load, so the difference counts what this image holds on to. The limit
        // is 96 * 64 / 32 = 192 allocations, where one buffer for each 1 x 1 tile would take 6144.
        const int before = vips_tracked_get_allocs();
        VipsImage* image = loadTiff(path);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(bytesOf(image), raster);
        // What the tile cache keeps: a few blocks, not a buffer per file tile.
        EXPECT_LE(vips_tracked_get_allocs() - before, width * height / 32);
        VipsRegion* region = vips_region_new(image);
        VipsRect r = {41, 37, 5, 3};
        ASSERT_EQ(vips_region_prepare(region, &r), 0);
        // Checks the last pixel of the 5 x 3 region: 41 + 5 - 1 = 45 across and 37 + 3 - 1 = 39
        // down.
        EXPECT_EQ(*VIPS_REGION_ADDR(region, 45, 39), raster[(39 * width + 45) * 3]);
        g_object_unref(region);
        g_object_unref(image);
    }
}

// A one-band column of the given height in deflated tiles of side x side, every tile the same
// compressed bytes (a white tile), as a file that repeats one tile would hold them.
void writeColumnOfTiles(const std::string& path, uint32_t height, uint32_t side)
{
    const std::vector<uint8_t> tile(size_t(side) * side, 255);
    // compressBound gives the largest size the result can have. compress2 then replaces it with
    // the true length, which is what has to be written for each tile.
    uLongf size = compressBound(uLong(tile.size()));
    std::vector<uint8_t> deflated(size);
    ASSERT_EQ(compress2(deflated.data(), &size, tile.data(), uLong(tile.size()), 9), Z_OK);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // One pixel wide, so there is a single tile across and all but one column of every tile is
    // padding.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
    // Raw tiles skip libtiff's encoder, so the data is compressed once and reused. The file stays
    // small although its tiles decode to many megabytes.
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
        ASSERT_GE(TIFFWriteRawTile(tif, t, deflated.data(), tmsize_t(size)), 0);
    TIFFClose(tif);
}

// Tiles far wider than a narrow image inflate mostly pixels beyond it: a file whose tiles
// would decode far more than its pixels is refused before any tile is read; a narrow image
// in one wide tile, or a few, still reads.
TEST_F(QorTiffLoad, TilesThatDecodeFarMoreThanTheImageAreRefused)
{
    const struct
    {
        uint32_t height, side;
        bool refused;
    } cases[] = {
        {163840, 4096, true},        // 40 tiles of 16 MiB for 160 KiB of pixels
        {4096, 4096, false},         // one tile
        {20000, 1024, false},        // 20 tiles of 1 MiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows in tiles of " + std::to_string(c.side));
        const std::string path = folder.path("column.tif");
        writeColumnOfTiles(path, c.height, c.side);
        vips_error_clear();
        VipsImage* image = loadTiff(path);
        if (c.refused) {
            EXPECT_EQ(image, nullptr);
            // The message names the tile size and the image size, so the expected text is built
            // from the case.
            const std::string expected = "tiles of " + std::to_string(c.side) + " x " +
                std::to_string(c.side) + " decode too much for a 1 x " +
                std::to_string(c.height) + " image";
            EXPECT_NE(lastError().find(expected), std::string::npos);
        }
        else {
            ASSERT_NE(image, nullptr) << lastError();
            // Every stored sample is 255 and MinIsBlack keeps it, so one white byte per row must
            // come back.
            EXPECT_EQ(bytesOf(image), std::vector<uint8_t>(c.height, 255));
        }
        if (image)
            g_object_unref(image);
    }
}

// Bytes this process has read through read() and its kin so far.
long long bytesReadSoFar()
{
    // Linux keeps these counters for each process as lines of a name and a number. The loop reads
    // them in pairs and gives -1 if the file or the entry is not there.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// A tiled file two tiles across read along strips top to bottom, as a render reads it: the
// loader's cache keeps two rows of tiles, or one where the budget holds no more, even where
// the image holds less than two tiles' worth of pixels, so a tile is not read again for each
// strip. A budget below one tile reads the right pixels and each tile once too.
TEST_F(QorTiffLoad, StripsAcrossTwoTilesReadEachTileOnce)
{
    // Two tiles across and two down, four in all. The right and lower ones reach past the image
    // and are padded, but they take the same space in the file.
    const uint32_t width = 300, height = 200, tileWidth = 256, tileHeight = 128;
    // 256 * 128 * 3 = 98304 bytes, the unit in which the budgets below are chosen.
    const int64_t tileBytes = int64_t(tileWidth) * tileHeight * 3;
    WarningLog noResolution;
    std::vector<uint8_t> raster(size_t(width) * height * 3);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = uint8_t(i * 13 + i / 307);
    const std::string path = folder.path("wide.tif");
    writeTiles(path, width, height, tileWidth, tileHeight, raster);
    const long long fileBytes = (long long) std::filesystem::file_size(path);
    const struct
    {
        const char* name;
        unsigned long budget;
        // Given as a multiple of the file size. Each tile read once comes to about 1.0. With a
        // cache of one row of tiles, the strip of rows 120 to 129 needs tiles from both rows and
        // two are read again, 6 / 4 = 1.5, hence the limit of 1.6.
        double filesRead;     // at most, 0: not checked
    } cases[] = {
        // Two rows of tiles: each tile once.
        {"default budget", 0, 1.1},
        // The strip across both rows of tiles reads two tiles again.
        {"budget of one row of tiles", (unsigned long) (2 * tileBytes), 1.6},
        {"budget below one tile", 1, 1.1},
        {"budget of half a tile", (unsigned long) (tileBytes / 2), 1.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QorVips::SetMaxMemory(c.budget);
        VipsImage* image = loadTiff(path);
        ASSERT_NE(image, nullptr) << lastError();
        VipsRegion* region = vips_region_new(image);
        // Taken after the image is open, so that reading the header and the tables is not counted.
        const long long before = bytesReadSoFar();
        // Small pieces left to right along strips of 10 rows, one strip straddling the two
        // rows of tiles.
        for (int top = 0; top < int(height); top += 10)
            for (int left = 0; left < int(width); left += 64) {
                // Clipped at the right edge, where the last piece is 300 - 256 = 44 wide. Pieces
                // of 64 divide a tile's 256 columns evenly, so none lies across two tile columns.
                VipsRect r = {left, top, std::min(64, int(width) - left),
                              std::min(10, int(height) - top)};
                ASSERT_EQ(vips_region_prepare(region, &r), 0) << lastError();
                // Compared row by row, because rows in a region need not follow each other
                // directly in memory as they do in the raster.
                for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y)
                    ASSERT_EQ(std::memcmp(VIPS_REGION_ADDR(region, left, y),
                                          raster.data() + (size_t(y) * width + left) * 3,
                                          size_t(r.width) * 3),
                              0)
                        << "row " << y << " from " << left;
            }
        const long long read = bytesReadSoFar() - before;
        if (c.filesRead > 0)
            EXPECT_LE(read, (long long) (c.filesRead * double(fileBytes)))
                << "file of " << fileBytes << " bytes";
        g_object_unref(region);
        g_object_unref(image);
    }
    // Returns the process to the default budget.
    QorVips::SetMaxMemory(0);
}

// A strip file of that shape whose samples differ from row to row and band to band.
TiffSpec stripFile(uint16_t photometric, uint16_t bits, uint16_t samples, int width, int height,
    uint32_t rowsPerStrip, uint16_t compression)
{
    TiffSpec s = spec(photometric, bits, samples, width, {});
    s.height = height;
    s.compression = compression;
    // The raster can be sized only once width, depth and samples are set, since rowBytes works
    // them out from the spec. A 1-bit row of 1000 pixels takes 125 bytes.
    s.raster.resize(rowBytes(s) * size_t(height));
    for (size_t i = 0; i < s.raster.size(); ++i)
        s.raster[i] = uint8_t(i * 7 + i / 251 + i / 65521);
    // The strip height is captured by value, because the function object is called by writeTiff
    // long after this function has returned.
    s.tags = [rowsPerStrip](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip); };
    return s;
}

// The strip or tile table `tag` of the first directory of a little-endian classic TIFF,
// changed in place as a damaged writer leaves it: `count` entries (at most as many as
// written), then `changes` (index, value) on those left.
void damageTable(const std::string& path, uint16_t tag, uint32_t count,
    std::vector<std::pair<uint32_t, uint32_t>> changes = {})
{
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GE(bytes.size(), 8u);
    // Only classic little-endian files are handled: the offsets and field sizes used below hold
    // for that layout alone.
    ASSERT_EQ(std::memcmp(bytes.data(), "II*\0", 4), 0);
    // Copies two or four bytes to the start of a zeroed integer, which gives the right number on a
    // little-endian host.
    const auto get = [&](size_t at, int size) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, size_t(size));
        return v;
    };
    const auto put = [&](size_t at, int size, uint32_t v) {
        std::memcpy(bytes.data() + at, &v, size_t(size));
    };
    const size_t ifd = get(4, 4);
    const uint32_t entries = get(ifd, 2);
    size_t entry = 0;
    // Looks through the 12-byte entries after the two-byte entry count. 0 can stand for "not
    // found", because the header occupies the start of the file.
    for (uint32_t i = 0; i < entries && !entry; ++i)
        if (get(ifd + 2 + 12 * size_t(i), 2) == tag)
            entry = ifd + 2 + 12 * size_t(i);
    ASSERT_NE(entry, 0u) << "tag " << tag;
    const uint32_t type = get(entry + 2, 2);
    ASSERT_TRUE(type == TIFF_SHORT || type == TIFF_LONG) << type;
    const int size = type == TIFF_SHORT ? 2 : 4;
    const uint32_t written = get(entry + 4, 4);
    ASSERT_LE(count, written);
    // A table of at most four bytes lies in the entry itself; a longer one lies elsewhere and the
    // entry holds its position.
    const size_t values = written * size > 4 ? get(entry + 8, 4) : entry + 8;
    // A table that now fits the entry is held there.
    if (count * size <= 4 && values != entry + 8) {
        std::vector<uint8_t> held(bytes.begin() + long(values), bytes.begin() + long(values) + 4);
        std::memcpy(bytes.data() + entry + 8, held.data(), 4);
    }
    put(entry + 4, 4, count);
    // Changes have to go where a reader will look after the cut, which may now be the entry
    // instead of the old table.
    const size_t kept = count * size <= 4 ? entry + 8 : values;
    for (const auto& change : changes) {
        ASSERT_LT(change.first, count);
        put(kept + change.first * size_t(size), size, change.second);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every row of `rows` in `region` against the same rows of `image` (whole, in memory).
void expectRows(VipsRegion* region, const VipsRect& rows, const std::vector<uint8_t>& image,
    size_t rowBytes)
{
    // Compares whole rows from column 0, so the region must have been prepared over the full
    // width. The image buffer has no gaps between rows, while the region's rows are located
    // through its own address macro.
    for (int y = rows.top; y < VIPS_RECT_BOTTOM(&rows); ++y)
        ASSERT_EQ(std::memcmp(VIPS_REGION_ADDR(region, 0, y), image.data() + size_t(y) * rowBytes,
                              rowBytes),
                  0)
            << "row " << y;
}

// Strip files of many shapes read as libvips reads them: tiny strips on narrow, tall images,
// strips that do not divide the image (a short last strip) nor the loader's cache tiles,
// converted and plain layouts, whole and in pieces from the bottom up, under budgets whose
// cache holds every tile or one.
TEST_F(QorTiffLoad, StripFilesOfEveryShapeReadAsLibvipsReadsThem)
{
    WarningLog noResolution;
    // Strip heights of 3, 5 and 7 leave a short last strip or fall out of step with the cache;
    // 30001 rows in strips of 3 end in a strip of one row. The last case has a strip height of 100
    // for 3 rows.
    const struct
    {
        const char* name;
        TiffSpec spec;
    } cases[] = {
        {"grey 64 x 17000, 1-row strips", stripFile(PHOTOMETRIC_MINISBLACK, 8, 1, 64, 17000, 1,
                                                     COMPRESSION_NONE)},
        {"RGB 4 x 30001, 3-row strips", stripFile(PHOTOMETRIC_RGB, 8, 3, 4, 30001, 3,
                                                    COMPRESSION_NONE)},
        {"RGB 16-bit 300 x 1500, 7-row LZW strips",
         stripFile(PHOTOMETRIC_RGB, 16, 3, 300, 1500, 7, COMPRESSION_LZW)},
        {"1-bit 1000 x 3001, 5-row strips", stripFile(PHOTOMETRIC_MINISBLACK, 1, 1, 1000, 3001, 5,
                                                      COMPRESSION_NONE)},
        {"MinIsWhite 1 x 5001, 2-row deflate strips",
         stripFile(PHOTOMETRIC_MINISWHITE, 8, 1, 1, 5001, 2, COMPRESSION_ADOBE_DEFLATE)},
        {"RGB 2000 x 3, one strip", stripFile(PHOTOMETRIC_RGB, 8, 3, 2000, 3, 100,
                                              COMPRESSION_NONE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path("shape.tif");
        writeTiff(path, c.spec);
        VipsImage* plain = nullptr;
        // libvips' own loader supplies the reference, which covers inverted and packed layouts
        // too, where the raster as written is not what a load should return.
        ASSERT_EQ(vips_call("tiffload", path.c_str(), &plain, nullptr), 0) << lastError();
        const std::vector<uint8_t> reference = bytesOf(plain);
        const size_t rowBytes = VIPS_IMAGE_SIZEOF_LINE(plain);
        g_object_unref(plain);
        ASSERT_EQ(reference.size(), rowBytes * size_t(c.spec.height));
        // The default budget holds every tile; a budget of 1 byte one tile of a few strips.
        for (unsigned long budget : {0UL, 1UL}) {
            SCOPED_TRACE(budget);
            QorVips::SetMaxMemory(budget);
            VipsImage* image = loadTiff(path);
            ASSERT_NE(image, nullptr) << lastError();
            EXPECT_EQ(bytesOf(image), reference);
            VipsRegion* region = vips_region_new(image);
            // An image of 3 rows would give a step of 0 and a division by zero in the loop, so the
            // step is at least 1.
            const int step = std::max(1, c.spec.height / 5);
            // Starts at the last multiple of the step inside the image. For 3001 rows the step is
            // 600, so the first piece is the single row 3000, followed by 2400 to 2999 and so on
            // up to the top.
            for (int top = (c.spec.height - 1) / step * step; top >= 0; top -= step) {
                VipsRect r = {0, top, c.spec.width, std::min(step, c.spec.height - top)};
                ASSERT_EQ(vips_region_prepare(region, &r), 0) << lastError();
                expectRows(region, r, reference, rowBytes);
            }
            g_object_unref(region);
            g_object_unref(image);
        }
    }
    QorVips::SetMaxMemory(0);
    EXPECT_STREQ(vips_error_buffer(), "");
}

// A few rows at the bottom of a large strip file, loaded as callers load it (no access pattern
// given), read the strips they need: the file is not first decoded whole into a temporary.
TEST_F(QorTiffLoad, StripFileRegionReadsOnlyItsStrips)
{
    WarningLog noResolution;
    const TiffSpec s = stripFile(PHOTOMETRIC_RGB, 8, 3, 256, 8000, 8, COMPRESSION_NONE);
    const std::string path = folder.path("tall.tif");
    writeTiff(path, s);
    const long long fileBytes = (long long) std::filesystem::file_size(path);
    VipsImage* image = loadTiff(path);
    ASSERT_NE(image, nullptr) << lastError();
    VipsRegion* region = vips_region_new(image);
    // Counting starts once the image is open, so only the reading for this one region is measured.
    const long long before = bytesReadSoFar();
    // Rows 7990 to 7999 lie in the last two strips of 8 rows, 998 and 999, about 12 KB of a file
    // of some 6 MB. The limit of a quarter of the file leaves room for a cache tile that spans
    // more strips than the region needs.
    VipsRect r = {0, 7990, 256, 10};
    ASSERT_EQ(vips_region_prepare(region, &r), 0) << lastError();
    const long long read = bytesReadSoFar() - before;
    expectRows(region, r, s.raster, 256 * 3);
    EXPECT_LE(read, fileBytes / 4) << "file of " << fileBytes << " bytes";
    g_object_unref(region);
    g_object_unref(image);
}

// The longest list of regions on any image the loader's output is made from.
size_t longestRegionList(VipsImage* image)
{
    // libvips keeps on each image a list of the regions made on it. The walk follows the upstream
    // links back to the images with no source, where the recursion ends.
    size_t longest = g_slist_length(image->regions);
    for (GSList* p = image->upstream; p; p = p->next)
        longest = std::max(longest, longestRegionList(static_cast<VipsImage*>(p->data)));
    return longest;
}

// Cost follows the pixels: the loader's cache of a file of tiny strips holds few tiles, each
// a region on the strip image that libvips walks per new region and per touch.
TEST_F(QorTiffLoad, TinyStripsMakeFewCacheTiles)
{
    WarningLog noResolution;
    const struct
    {
        const char* name;
        TiffSpec spec;
    } cases[] = {
        {"grey 64 x 17000, 1-row strips", stripFile(PHOTOMETRIC_MINISBLACK, 8, 1, 64, 17000, 1,
                                                     COMPRESSION_NONE)},
        {"RGB 4 x 30001, 3-row strips", stripFile(PHOTOMETRIC_RGB, 8, 3, 4, 30001, 3,
                                                   COMPRESSION_NONE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(folder.path("tiny.tif"), c.spec);
        VipsImage* image = loadTiff(folder.path("tiny.tif"));
        ASSERT_NE(image, nullptr) << lastError();
        // The whole image is read before counting, because cache tiles and their regions come into
        // being as pixels are asked for.
        EXPECT_EQ(bytesOf(image), c.spec.raster);
        // The files hold 17000 and 10001 strips. At most 16 regions shows that a cache tile takes
        // in many strips, not one.
        EXPECT_LE(longestRegionList(image), 16u);
        g_object_unref(image);
    }
}

// Strip and tile tables cut short or holding a zero byte count or offset: libtiff pads what
// is missing with zeros, and the strips they describe are not in the file. Reading them fails
// the read, whole or in part, even when the strip sits inside one of the loader's cache tiles
// among intact ones; no pixel is made up.
TEST_F(QorTiffLoad, DamagedStripTablesFailTheRead)
{
    WarningLog noResolution;
    // 100 strips of 3 rows; 16 tiles of 16 x 16.
    const TiffSpec rgb8 = stripFile(PHOTOMETRIC_RGB, 8, 3, 4, 300, 3, COMPRESSION_NONE);
    const TiffSpec rgb16 = stripFile(PHOTOMETRIC_RGB, 16, 3, 4, 300, 3, COMPRESSION_NONE);
    const TiffSpec greyLzw = stripFile(PHOTOMETRIC_MINISBLACK, 8, 1, 64, 300, 3, COMPRESSION_LZW);
    // Turns a strip description into a tiled one. The tags callback is dropped because it sets the
    // strip height, which has no place in a tiled file.
    const auto tiled = [](TiffSpec s) {
        s.tiled = true;
        s.tags = nullptr;
        return s;
    };
    // 64 x 64 pixels make four tiles across and four down, numbered row by row. Tile 9 is
    // therefore in the third row of tiles, which starts at image row 32.
    const TiffSpec rgbTiles = tiled(stripFile(PHOTOMETRIC_RGB, 8, 3, 64, 64, 3, COMPRESSION_NONE));
    // MinIsWhite converts its rows from a decoded tile.
    const TiffSpec whiteTiles =
        tiled(stripFile(PHOTOMETRIC_MINISWHITE, 16, 1, 64, 64, 3, COMPRESSION_NONE));
    const uint16_t offsets = TIFFTAG_STRIPOFFSETS, counts = TIFFTAG_STRIPBYTECOUNTS;
    const struct
    {
        const char* name;
        TiffSpec spec;
        std::function<void(const std::string&)> damage;
        const char* message;
        // For strips this is the strip number times 3, so strip 50 starts at row 150. In the case
        // where the tile offsets are cut to one entry, tile 1 is the first damaged one, and it
        // lies in the top row of tiles, at row 0.
        int damagedRow;        // a row of the first damaged strip or tile
    } cases[] = {
        {"8-bit, one entry in both tables", rgb8,
         [&](const std::string& p) {
             // With both tables cut to one entry, strip 1 has neither an offset nor a byte count.
             // The expected message names the byte count, so that is the one reported when both
             // are 0.
             damageTable(p, offsets, 1);
             damageTable(p, counts, 1);
         },
         "Invalid strip byte count 0, strip 1", 3},
        {"8-bit, byte counts cut short", rgb8,
         [&](const std::string& p) { damageTable(p, counts, 2); },
         "Invalid strip byte count 0, strip 2", 6},
        {"8-bit, offsets cut short", rgb8,
         [&](const std::string& p) { damageTable(p, offsets, 2); },
         "Invalid strip offset 0, strip 2", 6},
        {"8-bit, zero byte count in a middle strip", rgb8,
         [&](const std::string& p) { damageTable(p, counts, 100, {{50, 0}}); },
         "Invalid strip byte count 0, strip 50", 150},
        {"8-bit, uncompressed strip shorter than its rows", rgb8,
         [&](const std::string& p) { damageTable(p, counts, 100, {{50, 20}}); },
         "Invalid strip byte count 20, strip 50", 150},
        {"16-bit, zero byte count in a middle strip", rgb16,
         [&](const std::string& p) { damageTable(p, counts, 100, {{50, 0}}); },
         "Invalid strip byte count 0, strip 50", 150},
        {"16-bit, zero offset in a middle strip", rgb16,
         [&](const std::string& p) { damageTable(p, offsets, 100, {{50, 0}}); },
         "Invalid strip offset 0, strip 50", 150},
        {"LZW, zero byte count in a middle strip", greyLzw,
         [&](const std::string& p) { damageTable(p, counts, 100, {{50, 0}}); },
         "Invalid strip byte count 0, strip 50", 150},
        {"8-bit tiles, zero byte count in a middle tile", rgbTiles,
         [&](const std::string& p) { damageTable(p, TIFFTAG_TILEBYTECOUNTS, 16, {{9, 0}}); },
         "Invalid tile byte count 0, tile 9", 32},
        {"8-bit tiles, offsets cut short", rgbTiles,
         [&](const std::string& p) { damageTable(p, TIFFTAG_TILEOFFSETS, 1); },
         "Invalid tile offset 0, tile 1", 0},
        {"16-bit converted tiles, zero byte count in a middle tile", whiteTiles,
         [&](const std::string& p) { damageTable(p, TIFFTAG_TILEBYTECOUNTS, 16, {{9, 0}}); },
         "Invalid tile byte count 0, tile 9", 32},
        {"16-bit converted tiles, uncompressed tile shorter than its rows", whiteTiles,
         [&](const std::string& p) { damageTable(p, TIFFTAG_TILEBYTECOUNTS, 16, {{9, 100}}); },
         "Invalid tile byte count 100, tile 9", 32},
        {"16-bit converted tiles, zero offset in a middle tile", whiteTiles,
         [&](const std::string& p) { damageTable(p, TIFFTAG_TILEOFFSETS, 16, {{9, 0}}); },
         "Invalid tile offset 0, tile 9", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path("damaged.tif");
        writeTiff(path, c.spec);
        c.damage(path);
        vips_error_clear();
        // Whole, at random and in sequence.
        for (VipsAccess access : {VIPS_ACCESS_RANDOM, VIPS_ACCESS_SEQUENTIAL}) {
            VipsImage* image = nullptr;
            // Opening the file must succeed, because the header is intact. The damage may show
            // only when the pixels of the bad strip or tile are asked for.
            ASSERT_EQ(vips_call("qortiffload", path.c_str(), &image, "access", access, nullptr),
                      0)
                << lastError();
            // Read as the savers read, through the sink that notes every failed area:
            // libvips' own write to memory can report success although an area failed.
            EXPECT_NE(qor_sink_disc(image, [](VipsRegion*, VipsRect*, void*) { return 0; },
                                    nullptr),
                      0);
            g_object_unref(image);
            const std::string error = lastError();
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
        // Rows from an intact strip or tile down into the damaged one.
        VipsImage* image = loadTiff(path);
        ASSERT_NE(image, nullptr) << lastError();
        VipsRegion* region = vips_region_new(image);
        // Two rows above the damage belong to the intact neighbour: for row 150 the region covers
        // 148 to 150, the end of strip 49 and the first row of strip 50. When the damage starts at
        // row 0 there is nothing above it, and the region is that row alone, whose full width
        // takes in tile 1.
        const int top = std::max(0, c.damagedRow - 2);
        VipsRect r = {0, top, c.spec.width, c.damagedRow + 1 - top};
        // A region that is partly readable must fail as a whole instead of returning the good rows
        // with invented ones below them.
        EXPECT_NE(vips_region_prepare(region, &r), 0);
        const std::string error = lastError();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        g_object_unref(region);
        g_object_unref(image);
    }
}

} // namespace
