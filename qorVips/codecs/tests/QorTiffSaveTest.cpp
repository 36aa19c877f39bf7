// QorTiffSaveTest.cpp (qorVips codecs tests)

#include "QorTiff.h"

#include "TiffFixtures.h"
#include "psdResources.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstring>

namespace
{

// Tests the qortiffsave operation by saving small in-memory images into a temporary folder and
// inspecting what lands on disk. The helpers at the top build an image from bytes and read tags,
// directory counts or the first row straight through libtiff, so those checks don't depend on a
// loader. Later tests load the file back and compare bytes, which proves saver and loader undo
// each other's conversions. Each test releases the images it creates, and the file size test also
// has to restore process-wide limits it changes.
VipsImage* fromBytes(const std::vector<uint8_t>& bytes, int width, int height, int bands,
    VipsBandFormat format, VipsInterpretation type)
{
    // The samples are copied, so a temporary vector can be passed. It must hold width × height ×
    // bands samples of the given format, since libvips refuses a shorter buffer and the next line
    // needs a valid image.
    VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                       bands, format);
    image->Type = type;
    return image;
}

// The i / 7 term shifts the pattern every seven bytes, so rows and tiles differ from each other
// and a misplaced one shows up. Values wrap at 256: with step 37, byte 7 is 259 + 1 = 260, stored
// as 4.
std::vector<uint8_t> tiffRamp(size_t n, int step = 37)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * step + i / 7);
    return bytes;
}

// T must be the exact type libtiff stores for the tag, because TIFFGetField is variadic and writes
// through the pointer unchecked: float for resolutions, uint16_t for compression, uint32_t for
// image width. A file that won't open, a missing directory or an absent tag gives the fallback, so
// a caller should pass one that differs from the value it expects. A string tag points into memory
// that TIFFClose frees, so it can be tested for null but not read.
template <class T>
T field(const std::string& path, uint32_t tag, T fallback, int directory = 0)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return fallback;
    T value = fallback;
    if (TIFFSetDirectory(tif, uint16_t(directory)))
        TIFFGetField(tif, tag, &value);
    TIFFClose(tif);
    return value;
}

// A file that can't be opened counts as 0, which no readable TIFF gives, so the callers'
// comparisons fail rather than pass by accident.
int directories(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return 0;
    const int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}

// The first row of the file's first strip or tile, as stored.
std::vector<uint8_t> storedRow(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    // The encoded read calls undo the compression but leave packed bits and ink polarity as they
    // are in the file. They need room for a whole strip or tile, so the buffer starts at that
    // size.
    std::vector<uint8_t> buffer(size_t(TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif)));
    if (TIFFIsTiled(tif))
        TIFFReadEncodedTile(tif, 0, buffer.data(), tmsize_t(buffer.size()));
    else
        TIFFReadEncodedStrip(tif, 0, buffer.data(), tmsize_t(buffer.size()));
    // For a tiled file the row is as wide as the tile, so it includes the padding past the image's
    // right edge.
    buffer.resize(size_t(TIFFIsTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif)));
    TIFFClose(tif);
    return buffer;
}

bool tiffinfoAccepts(const std::string& path)
{
    const std::string tool = QOR_TIFFINFO;
    // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing. The check then
    // counts as passed, so machines without the tool can still run the tests, with a note on
    // stderr.
    if (tool.empty() || tool.find("NOTFOUND") != std::string::npos) {
        std::fprintf(stderr, "tiffinfo (libtiff-tools) is not installed: its check is left out\n");
        return true;
    }
    // The -D option makes tiffinfo read the image data as well as the tags, so damaged strips or
    // tiles can count against the file too. The path is in single quotes and so must not contain
    // one.
    const std::string command = tool + " -D '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class QorTiffSave : public testing::Test
{
protected:
    TempFolder folder;
};

TEST_F(QorTiffSave, ResolutionIsWrittenPerInch)
{
    // The result must be the same with and without the resolution-unit metadata: the saver writes
    // inches either way.
    for (bool unit : {true, false}) {
        SCOPED_TRACE(unit);
        VipsImage* image =
            fromBytes(tiffRamp(4), 2, 2, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
        // libvips keeps resolution in pixels per millimetre, so 300 per inch is 300 / 25.4, about
        // 11.81, and the saver has to multiply by 25.4 again.
        image->Xres = image->Yres = 300 / 25.4;
        if (unit)
            vips_image_set_string(image, "resolution-unit", "in");
        const std::string path = folder.path("r.tif");
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), nullptr), 0) << lastError();
        EXPECT_NEAR(field<float>(path, TIFFTAG_XRESOLUTION, 0), 300, 0.01);
        EXPECT_EQ(field<uint16_t>(path, TIFFTAG_RESOLUTIONUNIT, 0), RESUNIT_INCH);
        g_object_unref(image);
    }
}

TEST_F(QorTiffSave, RefusalsAndWarnings)
{
    VipsImage* grey =
        fromBytes(tiffRamp(64 * 40), 64, 40, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    VipsImage* rgb = fromBytes(tiffRamp(12), 2, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    const std::string path = folder.path("x.tif");

    // Three settings are refused: a tile side that isn't a multiple of 16 (100 is 6 × 16 + 4), a
    // depth of 3 bits, and a reduced depth for a three-band image.
    EXPECT_NE(vips_call("qortiffsave", grey, path.c_str(), "tile_width", 100, nullptr), 0);
    EXPECT_NE(lastError().find("tile size not a multiple of 16"), std::string::npos);
    EXPECT_NE(vips_call("qortiffsave", grey, path.c_str(), "bpc", 3, nullptr), 0);
    EXPECT_NE(lastError().find("vips2tiff"), std::string::npos);
    EXPECT_NE(vips_call("qortiffsave", rgb, path.c_str(), "bpc", 1, nullptr), 0);
    EXPECT_NE(lastError().find("vips2tiff"), std::string::npos);
    // Refused saves must not leave a file behind, not even an empty one. This has to be checked
    // before the successful save below, which uses the same path.
    EXPECT_FALSE(std::filesystem::exists(path));

    // The log starts after the refusals, so the single message it must hold belongs to the save
    // that follows.
    WarningLog log;
    ASSERT_EQ(vips_call("qortiffsave", grey, path.c_str(), "bpc", 1, "compression",
                        VIPS_FOREIGN_TIFF_COMPRESSION_JPEG, nullptr), 0) << lastError();
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "can't have 1-bit JPEG -- disabling JPEG");
    EXPECT_EQ(field<uint16_t>(path, TIFFTAG_COMPRESSION, 0), COMPRESSION_NONE);
    EXPECT_EQ(field<uint16_t>(path, TIFFTAG_BITSPERSAMPLE, 0), 1);
    // PHOTOMETRIC_MINISWHITE is 0, so a fallback of 0 would hide a missing tag; 9 makes that case
    // fail.
    EXPECT_EQ(field<uint16_t>(path, TIFFTAG_PHOTOMETRIC, 9), PHOTOMETRIC_MINISWHITE);
    EXPECT_TRUE(tiffinfoAccepts(path));
    g_object_unref(grey);
    g_object_unref(rgb);
}

TEST_F(QorTiffSave, PackedRowsHoldLevelIndices)
{
    // Nine pixels leave the last byte partly filled at each of the depths tested, so both the bit
    // order and the zero padding are checked.
    const std::vector<uint8_t> row = {0, 1, 2, 3, 0, 3, 0, 0, 1};
    VipsImage* image = fromBytes(row, 9, 1, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    struct Case { int bpc; bool tile; std::vector<uint8_t> stored; };
    // Pixels are packed from the high bit down. At 1 bit a nonzero level sets the bit: 0 1 1 1 0 1
    // 0 0 is 0x74 and the ninth pixel gives 0x80. At 2 bits the levels 0 1 2 3 make 00 01 10 11,
    // which is 0x1B. At 4 bits each level fills one hex digit.
    const Case cases[] = {
        {1, false, {0x74, 0x80}}, {2, false, {0x1B, 0x30, 0x40}},
        {4, false, {0x01, 0x23, 0x03, 0x00, 0x10}}, {1, true, {0x74, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpc) + (c.tile ? " tiled" : ""));
        const std::string path = folder.path("p.tif");
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "bpc", c.bpc, "tile", c.tile,
                            "tile_width", 16, "tile_height", 16, nullptr), 0) << lastError();
        std::vector<uint8_t> stored = storedRow(path);
        // A failed read gives an empty row, which this fills with zeros; it still can't match,
        // since each expected row has a nonzero byte.
        stored.resize(c.stored.size());
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(field<uint16_t>(path, TIFFTAG_BITSPERSAMPLE, 0), c.bpc);
    }
    g_object_unref(image);
}

TEST_F(QorTiffSave, InksAreStoredInTheFilesConvention)
{
    VipsImage* cmyk = fromBytes({255, 10, 0, 200}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                VIPS_INTERPRETATION_CMYK);
    const std::string path = folder.path("cmyk.tif");
    ASSERT_EQ(vips_call("qortiffsave", cmyk, path.c_str(), nullptr), 0) << lastError();
    // Each ink is stored as 255 minus the image's value: 255, 10, 0, 200 become 0, 245, 255, 55.
    EXPECT_EQ(storedRow(path), std::vector<uint8_t>({0, 245, 255, 55}));
    EXPECT_EQ(field<uint16_t>(path, TIFFTAG_INKSET, 0), INKSET_CMYK);
    // libvips' own reader sees the file's inks.
    VipsImage* stock = nullptr;
    ASSERT_EQ(vips_tiffload(path.c_str(), &stock, nullptr), 0);
    EXPECT_EQ(bytesOf(stock), std::vector<uint8_t>({0, 245, 255, 55}));
    g_object_unref(stock);

    // Multiband: every band inverted, ink names from the alpha-channel names.
    VipsImage* multi = fromBytes({255, 0, 100}, 1, 1, 3, VIPS_FORMAT_UCHAR,
                                 VIPS_INTERPRETATION_MULTIBAND);
    // The names are packed one after another, each preceded by its length in one byte: 3 for Red,
    // 4 for Gold, 1 for X.
    const uint8_t names[] = {3, 'R', 'e', 'd', 4, 'G', 'o', 'l', 'd', 1, 'X'};
    void* section = nullptr;
    int64_t length = 0;
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1006, names, sizeof names);
    // The image takes its own copy of the section, which is why the section can be freed on the
    // next line, before the save.
    vips_image_set_blob_copy(multi, "photoshop-resources-data", section, size_t(length));
    _psdFree(section);
    const std::string mpath = folder.path("multi.tif");
    ASSERT_EQ(vips_call("qortiffsave", multi, mpath.c_str(), nullptr), 0) << lastError();
    EXPECT_EQ(storedRow(mpath), std::vector<uint8_t>({0, 255, 155}));
    EXPECT_EQ(field<uint16_t>(mpath, TIFFTAG_INKSET, 0), INKSET_MULTIINK);
    const char* inkNames = field<const char*>(mpath, TIFFTAG_INKNAMES, nullptr);
    // Only the presence of the tag is checked, because the string itself went away when field()
    // closed the file.
    ASSERT_NE(inkNames, nullptr);
    g_object_unref(cmyk);
    g_object_unref(multi);
}

// Builds a section of four blocks and expects the file's Photoshop tag to hold 1006, 1007 and the
// VRAP block, but not 1005. The tag is therefore filtered by the saver, not copied whole.
TEST_F(QorTiffSave, ResourcesKeepNamesDisplayAndPrivateBlocks)
{
    void* section = nullptr;
    int64_t length = 0;
    const uint8_t names[] = {1, 'A'};
    const uint8_t display[14] = {0, 0, 1, 2};
    const uint8_t other[4] = {9, 9, 9, 9};
    // Only the first byte is 7 and the rest are zero; that byte is what identifies the block's
    // content after the save.
    const uint8_t repeat[520] = {7};
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1006, names, sizeof names);
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1007, display, sizeof display);
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1005, other, sizeof other);
    _psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 1, repeat, sizeof repeat);
    VipsImage* image = fromBytes(tiffRamp(4), 2, 2, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    vips_image_set_blob_copy(image, "photoshop-resources-data", section, size_t(length));
    _psdFree(section);
    const std::string path = folder.path("res.tif");
    ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), nullptr), 0) << lastError();

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t count = 0;
    void* data = nullptr;
    // The data belongs to the open TIFF handle, so the searches below have to finish before
    // TIFFClose.
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &count, &data));
    void* found = nullptr;
    int64_t size = 0;
    EXPECT_EQ(_psdGetFromRsrcPtr(data, count, PSD_RSRC_8BIM, 1006, &found, &size), 0);
    EXPECT_EQ(_psdGetFromRsrcPtr(data, count, PSD_RSRC_8BIM, 1007, &found, &size), 0);
    EXPECT_NE(_psdGetFromRsrcPtr(data, count, PSD_RSRC_8BIM, 1005, &found, &size), 0);
    ASSERT_EQ(_psdGetFromRsrcPtr(data, count, PSD_RSRC_VRAP, 1, &found, &size), 0);
    EXPECT_EQ(static_cast<uint8_t*>(found)[0], 7);
    TIFFClose(tif);
    g_object_unref(image);
}

// A profile that can't be found by its checksum doesn't fail the save: the call returns 0 and the
// file exists, while the error text still names the problem.
TEST_F(QorTiffSave, UncachedProfileIsReportedAndTheFileWritten)
{
    VipsImage* image =
        fromBytes(tiffRamp(12), 2, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    vips_image_set_int(image, "qor-icc-checksum", 0x1234567);
    const std::string path = folder.path("icc.tif");
    // Since the save succeeds, the text is the only sign of the problem, and anything left from
    // earlier calls must not be mistaken for it.
    vips_error_clear();
    ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), nullptr), 0);
    const std::string error = lastError();
    EXPECT_NE(error.find("embed_profile_meta"), std::string::npos);
    EXPECT_NE(error.find("unable to read profile"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path));
    g_object_unref(image);
}

// A split save uses the given path only as a pattern: a/b.tif gives a/b_1.tif to a/b_4.tif,
// numbered from 1, and a/b.tif itself is not created.
TEST_F(QorTiffSave, SplitWritesOneFilePerBand)
{
    std::filesystem::create_directory(folder.path("a"));
    VipsImage* image = fromBytes({1, 2, 3, 4}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                 VIPS_INTERPRETATION_MULTIBAND);
    ASSERT_EQ(vips_call("qortiffsave", image, folder.path("a/b.tif").c_str(), "split", TRUE,
                        nullptr), 0) << lastError();
    EXPECT_FALSE(std::filesystem::exists(folder.path("a/b.tif")));
    for (int band = 1; band <= 4; ++band) {
        const std::string path = folder.path("a/b_" + std::to_string(band) + ".tif");
        SCOPED_TRACE(path);
        EXPECT_EQ(field<uint16_t>(path, TIFFTAG_SAMPLESPERPIXEL, 0), 1);
        // The bands hold 1 to 4, so each file's value tells which band it came from. Multiband
        // samples are inverted as inks: band 1 is stored as 254, band 4 as 251.
        EXPECT_EQ(storedRow(path), std::vector<uint8_t>({uint8_t(255 - band)}));
    }
    g_object_unref(image);
}

// The last strip and the directory go to the disk as the file is closed: a disk that is full
// then (here a file size limit that lets only the header through) fails the save, and the
// files of a split save go.
TEST_F(QorTiffSave, AFullDiskAtTheLastStripFailsTheSave)
{
    VipsImage* image = fromBytes(tiffRamp(64 * 40 * 2), 64, 40, 2, VIPS_FORMAT_UCHAR,
                                 VIPS_INTERPRETATION_MULTIBAND);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, and the saver gets an error to report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, so an ordinary user can raise it again afterwards. The
    // pixels take 64 × 40 × 2 = 5120 bytes, well past 1000.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::filesystem::create_directory(folder.path("a"));
    // From here until the limit is restored the checks are EXPECT, not ASSERT: an ASSERT would
    // return early and leave the limit and the ignored signal in force for the tests that follow.
    for (gboolean tile : {gboolean(FALSE), gboolean(TRUE)}) {
        SCOPED_TRACE(tile);
        const std::string path = folder.path("a/full.tif");
        EXPECT_NE(vips_call("qortiffsave", image, path.c_str(), "tile", tile, nullptr), 0);
        const std::string error = lastError();
        EXPECT_NE(error.find("unable to write"), std::string::npos) << error;
        // With the cause the system gives (here "File too large"; "No space left on device"
        // on a full disk).
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_NE(vips_call("qortiffsave", image, folder.path("a/b.tif").c_str(), "split", TRUE,
                        nullptr), 0);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    // Covers the strip, tiled and split saves together: a partly written file from one of them
    // would still be in this folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path("a")));
    g_object_unref(image);
}

TEST_F(QorTiffSave, PyramidHalvesToOneTileWithFloorMeans)
{
    VipsImage* image =
        fromBytes(tiffRamp(70 * 40), 70, 40, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    const std::string path = folder.path("pyr.tif");
    WarningLog log;
    ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "pyramid", TRUE, "tile_width", 16,
                        "tile_height", 16, nullptr), 0) << lastError();
    // The call asks for a pyramid without the tile option, so the saver turns tiling on by itself
    // and says so once.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "can't have strip pyramid -- enabling tiling");
    // 70×40, 35×20, 17×10, 8×5.
    ASSERT_EQ(directories(path), 4);
    EXPECT_EQ(field<uint32_t>(path, TIFFTAG_IMAGEWIDTH, 0, 3), 8u);
    EXPECT_EQ(field<uint32_t>(path, TIFFTAG_IMAGELENGTH, 0, 3), 5u);
    EXPECT_TRUE(tiffinfoAccepts(path));
    const std::vector<uint8_t> full = bytesOf(image);
    VipsImage* layer = loadTiff(path, 1);
    ASSERT_NE(layer, nullptr) << lastError();
    const std::vector<uint8_t> half = bytesOf(layer);
    ASSERT_EQ(half.size(), 35u * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 35; ++x) {
            // The mean is cut, not rounded. For the first block the ramp gives 0, 37, 40 and 77, a
            // sum of 154, so the level must hold 38 where rounding 38.5 up would give 39.
            const int sum = full[size_t(2 * y * 70 + 2 * x)] + full[size_t(2 * y * 70 + 2 * x + 1)] +
                full[size_t((2 * y + 1) * 70 + 2 * x)] + full[size_t((2 * y + 1) * 70 + 2 * x + 1)];
            ASSERT_EQ(half[size_t(y * 35 + x)], sum / 4) << x << "," << y;
        }
    g_object_unref(layer);
    g_object_unref(image);
}

// Each tile of a directory as stored: the image's samples where it lies, zeros past its right
// and bottom edges.
void expectTilesHold(const std::string& path, int directory, const std::vector<uint8_t>& pixels,
                     int width, int height, size_t pixelBytes)
{
    // Expects interleaved samples, pixelBytes for a whole pixel, in the machine's byte order,
    // which is how libtiff returns 16-bit data.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tif, uint16_t(directory)));
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif))), expected(tile.size());
    for (uint32_t ty = 0; ty < uint32_t(height); ty += th)
        for (uint32_t tx = 0; tx < uint32_t(width); tx += tw) {
            // Clearing the expected tile first leaves zeros wherever the loops below stop at the
            // image's edge. With width 333 and 16-pixel tiles, the tile at 320 has 13 image
            // columns and 3 zero ones.
            std::fill(expected.begin(), expected.end(), 0);
            for (uint32_t y = ty; y < std::min(ty + th, uint32_t(height)); ++y)
                for (uint32_t x = tx; x < std::min(tx + tw, uint32_t(width)); ++x)
                    std::memcpy(&expected[((y - ty) * tw + (x - tx)) * pixelBytes],
                                &pixels[(size_t(y) * width + x) * pixelBytes], pixelBytes);
            ASSERT_GT(TIFFReadTile(tif, tile.data(), tx, ty, 0, 0), 0);
            ASSERT_EQ(tile, expected) << "directory " << directory << " tile " << tx << "," << ty;
        }
    TIFFClose(tif);
}

// Floor means of 2 × 2 blocks, as the pyramid's next level holds them.
std::vector<uint8_t> halved(const std::vector<uint8_t>& pixels, int width, int height, int bands)
{
    // An odd last column or row is dropped: a width of 5 gives 2, made from columns 0 to 3.
    // Samples are single bytes here, so this fits only 8-bit images.
    const int w = width / 2, h = height / 2;
    std::vector<uint8_t> out(size_t(w) * h * bands);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b) {
                const auto at = [&](int xx, int yy) {
                    return int(pixels[(size_t(yy) * width + xx) * bands + b]);
                };
                // The sum is made in int, where four samples reach at most 1020, and is shifted
                // before it is narrowed to a byte.
                out[(size_t(y) * w + x) * bands + b] = uint8_t(
                    (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                     at(2 * x + 1, 2 * y + 1)) >> 2);
            }
    return out;
}

// Images tall enough that libvips hands the saver several areas per band of tiles, and sides
// that leave partial tiles on the right and at the bottom.
TEST_F(QorTiffSave, TilesHoldTheImageAndZerosPastItsEdges)
{
    struct Case { int width, height, bands, tile; bool pyramid; VipsBandFormat format; };
    // The sizes cover different edges: 512 × 512 divides evenly into its tiles, 130 is narrower
    // than its single 512-pixel tile, and 96 is a multiple of 16 but not a power of two. Both
    // pyramid cases are 8-bit, as halved() needs.
    const Case cases[] = {
        {1000, 1300, 3, 256, false, VIPS_FORMAT_UCHAR},
        {333, 517, 1, 16, false, VIPS_FORMAT_UCHAR},
        {300, 700, 3, 64, false, VIPS_FORMAT_USHORT},
        {512, 512, 3, 128, false, VIPS_FORMAT_UCHAR},
        {700, 900, 3, 128, true, VIPS_FORMAT_UCHAR},
        {130, 2000, 1, 512, false, VIPS_FORMAT_UCHAR},
        {500, 800, 3, 96, true, VIPS_FORMAT_UCHAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " tile " +
                     std::to_string(c.tile) + (c.pyramid ? " pyramid" : ""));
        const size_t pixelBytes = size_t(c.bands) * vips_format_sizeof(c.format);
        const std::vector<uint8_t> pixels =
            tiffRamp(size_t(c.width) * c.height * pixelBytes, 29);
        VipsImage* image = fromBytes(pixels, c.width, c.height, c.bands, c.format,
                                     c.bands == 1 ? VIPS_INTERPRETATION_B_W
                                     : c.format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16
                                                                      : VIPS_INTERPRETATION_sRGB);
        const std::string path = folder.path("tiles.tif");
        // The bool goes through the variadic call as an int, which is what gboolean is, so it can
        // be passed as it stands.
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "tile", TRUE, "pyramid",
                            c.pyramid, "tile_width", c.tile, "tile_height", c.tile, nullptr), 0)
            << lastError();
        expectTilesHold(path, 0, pixels, c.width, c.height, pixelBytes);
        if (c.pyramid)
            expectTilesHold(path, 1, halved(pixels, c.width, c.height, c.bands), c.width / 2,
                            c.height / 2, pixelBytes);
        g_object_unref(image);
    }
}

// ---- round trips -----------------------------------------------------------------------------

struct Sample
{
    const char* name;
    int bands;
    VipsBandFormat format;
    VipsInterpretation type;
    VipsCoding coding;
};

VipsImage* sampleImage(const Sample& s, int width, int height)
{
    const size_t n = size_t(width) * height * s.bands * vips_format_sizeof(s.format);
    std::vector<uint8_t> bytes = tiffRamp(n, 13);
    // Arbitrary ramp bytes could form NaNs or huge numbers as floats, so they are replaced with
    // finite values from 0 to 100 / 7, about 14.3.
    if (s.format == VIPS_FORMAT_FLOAT) {
        float* f = reinterpret_cast<float*>(bytes.data());
        for (size_t i = 0; i < n / 4; ++i)
            f[i] = float(i % 101) / 7.0f;
    }
    if (s.format == VIPS_FORMAT_SHORT) {
        int16_t* v = reinterpret_cast<int16_t*>(bytes.data());
        // Assumes three bands. Every third sample is L and stays within 0 to 32767, because the
        // saver writes a negative L as 0 and the bytes would then not come back. The a and b
        // samples run from -1000 to 999, so sample 1 is 31 - 1000 = -969.
        for (size_t i = 0; i < n / 2; ++i)
            v[i] = int16_t(i % 3 == 0 ? (i * 97) % 32768 : int(i * 31 % 2000) - 1000);
    }
    if (s.coding == VIPS_CODING_LABQ) {
        // LabQ as the file's 8-bit Lab gives it: the low bits follow from the high bytes.
        std::vector<uint8_t> lab8 = tiffRamp(size_t(width) * height * 3, 13);
        qorCMM_ConvertLab2Lab(lab8.data(), qorCMM_Lab8, bytes.data(), qorCMM_LabQ,
                              long(width) * height);
    }
    VipsImage* image = fromBytes(bytes, width, height, s.bands, s.format, s.type);
    image->Coding = s.coding;
    image->Xres = image->Yres = 10;
    qorTypes::TChannelMap map;
    std::memset(&map, 0, sizeof map);
    // Only a four-band sRGB image declares a transparency channel; four-band CMYK and LabQ use
    // their fourth band for something else.
    map.groups[qorTypes::TChannelMap::kTransparency] = s.bands == 4 && s.type ==
        VIPS_INTERPRETATION_sRGB;
    vips_image_set_blob_copy(image, "photoshop-channel-map", &map, sizeof map);
    return image;
}

TEST_F(QorTiffSave, LoadOfSaveGivesTheImageBack)
{
    const auto U8 = VIPS_FORMAT_UCHAR, U16 = VIPS_FORMAT_USHORT, F = VIPS_FORMAT_FLOAT;
    const auto NONE = VIPS_CODING_NONE;
    const Sample samples[] = {
        {"grey 8", 1, U8, VIPS_INTERPRETATION_B_W, NONE},
        {"grey 16", 1, U16, VIPS_INTERPRETATION_GREY16, NONE},
        {"grey float", 1, F, VIPS_INTERPRETATION_B_W, NONE},
        {"RGB 8 with alpha", 4, U8, VIPS_INTERPRETATION_sRGB, NONE},
        {"RGB 16", 3, U16, VIPS_INTERPRETATION_RGB16, NONE},
        {"RGB float", 3, F, VIPS_INTERPRETATION_sRGB, NONE},
        {"CMYK 8", 4, U8, VIPS_INTERPRETATION_CMYK, NONE},
        {"CMYK 16", 4, U16, VIPS_INTERPRETATION_CMYK, NONE},
        {"CMYK + 1", 5, U8, VIPS_INTERPRETATION_CMYK, NONE},
        {"multiband 5", 5, U8, VIPS_INTERPRETATION_MULTIBAND, NONE},
        {"LabQ", 4, U8, VIPS_INTERPRETATION_LAB, VIPS_CODING_LABQ},
        {"LabS", 3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, NONE},
        {"Lab float", 3, F, VIPS_INTERPRETATION_LAB, NONE},
    };
    // All of these ways are lossless, which the byte-for-byte comparison depends on; a JPEG entry
    // could not pass it.
    const struct { const char* name; gboolean tile, pyramid, bigtiff; int compression; } ways[] = {
        {"strips", FALSE, FALSE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
        {"lzw", FALSE, FALSE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_LZW},
        {"deflate tiles", TRUE, FALSE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE},
        {"pyramid", TRUE, TRUE, FALSE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
        {"bigtiff", FALSE, FALSE, TRUE, VIPS_FOREIGN_TIFF_COMPRESSION_NONE},
    };
    for (const Sample& s : samples)
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(s.name) + ", " + way.name);
            // Neither side is a multiple of 16, so the tiled ways have partial tiles at the right
            // and bottom.
            VipsImage* image = sampleImage(s, 37, 35);
            const std::string path = folder.path("rt.tif");
            ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "tile", way.tile, "pyramid",
                                way.pyramid, "bigtiff", way.bigtiff, "compression",
                                way.compression, "tile_width", 16, "tile_height", 16, nullptr), 0)
                << lastError();
            EXPECT_TRUE(tiffinfoAccepts(path));
            VipsImage* back = loadTiff(path);
            ASSERT_NE(back, nullptr) << lastError();
            EXPECT_EQ(back->Bands, image->Bands);
            EXPECT_EQ(back->BandFmt, image->BandFmt);
            EXPECT_EQ(back->Type, image->Type);
            EXPECT_EQ(back->Coding, image->Coding);
            EXPECT_NEAR(back->Xres, 10, 1e-3);
            // Inks are inverted in the file, so equal bytes for the CMYK and multiband samples
            // mean the loader inverts them back.
            EXPECT_EQ(bytesOf(back), bytesOf(image));
            if (way.pyramid)
                EXPECT_EQ(directories(path), 3);
            g_object_unref(back);
            g_object_unref(image);
        }
}

// 16-bit Lab a conversion leaves a little below black is written as black by the TIFF and PSD
// savers: the files' L is unsigned, and a wrapped value reads back as white.
TEST_F(QorTiffSave, LabBelowBlackIsWrittenAsBlack)
{
    // Four pixels of L, a, b. The L values are -32, -1, 0 and 32767: the two negative ones must
    // come back as 0, while the negative a and b values and the highest L must come back
    // unchanged.
    const std::vector<int16_t> samples = {-32, 52, -1644, -1, 0, 0, 0, -5, 7, 32767, 10, -10};
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    VipsImage* image = fromBytes(bytes, 4, 1, 3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS);
    const struct { const char* file; const char* saver; const char* loader; } formats[] = {
        {"lab.tif", "qortiffsave", "qortiffload"}, {"lab.psd", "qorpsdsave", "psdload"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.saver);
        const std::string path = folder.path(f.file);
        ASSERT_EQ(vips_call(f.saver, image, path.c_str(), nullptr), 0) << lastError();
        VipsImage* back = nullptr;
        ASSERT_EQ(vips_call(f.loader, path.c_str(), &back, nullptr), 0) << lastError();
        const std::vector<uint8_t> read = bytesOf(back);
        g_object_unref(back);
        // The sizes must agree before the copy below, which writes as many bytes as were read into
        // a vector sized from the input.
        ASSERT_EQ(read.size(), bytes.size());
        std::vector<int16_t> values(samples.size());
        std::memcpy(values.data(), read.data(), read.size());
        EXPECT_EQ(values,
                  (std::vector<int16_t>{0, 52, -1644, 0, 0, 0, 0, -5, 7, 32767, 10, -10}));
    }
    g_object_unref(image);
}

TEST_F(QorTiffSave, ProfileAndAlphaSurviveTheRoundTrip)
{
    qorCMMProfile srgb = qorCMM_LoadProfileFromFile("@sRGB");
    qorCMM_LockProfile(srgb, 1);
    const uint32_t checksum = qorCMM_ChecksumProfile(srgb);
    // The handle is closed before the first save and the image carries only the checksum, so the
    // saver has to find the profile by that number.
    qorCMM_CloseProfile(&srgb);
    const Sample rgba = {"RGBA", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
                         VIPS_CODING_NONE};
    for (gboolean pyramid : {gboolean(FALSE), gboolean(TRUE)}) {
        SCOPED_TRACE(pyramid);
        VipsImage* image = sampleImage(rgba, 40, 40);
        vips_image_set_int(image, "qor-icc-checksum", int(checksum));
        const std::string path = folder.path("p.tif");
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "pyramid", pyramid, "tile",
                            pyramid, "tile_width", 16, "tile_height", 16, nullptr), 0);
        // With 16-pixel tiles, 40 × 40 gives levels of 40, 20 and 10. The profile and the channel
        // map must be found on each of them, not just on the full-size page.
        for (int page = 0; page < (pyramid ? 3 : 1); ++page) {
            VipsImage* back = loadTiff(path, page);
            ASSERT_NE(back, nullptr) << lastError();
            int value = 0;
            ASSERT_EQ(vips_image_get_int(back, "qor-icc-checksum", &value), 0);
            EXPECT_EQ(uint32_t(value), checksum);
            const void* data = nullptr;
            size_t length = 0;
            ASSERT_EQ(vips_image_get_blob(back, "photoshop-channel-map", &data, &length), 0);
            // Seen as 64-bit words, the map has its transparency entry third; sampleImage set it
            // to 1 for this four-band sRGB image.
            EXPECT_EQ(static_cast<const uint64_t*>(data)[2], 1u);
            g_object_unref(back);
        }
        g_object_unref(image);
    }
}

// Grey and RGB samples are stored as they are, unlike inks, so libvips' own reader must return the
// very bytes that were saved.
TEST_F(QorTiffSave, StockReaderAgreesOnRgbAndGrey)
{
    for (const Sample& s : {Sample{"grey", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W,
                                   VIPS_CODING_NONE},
                            Sample{"rgb", 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
                                   VIPS_CODING_NONE}}) {
        SCOPED_TRACE(s.name);
        VipsImage* image = sampleImage(s, 20, 9);
        const std::string path = folder.path("s.tif");
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), nullptr), 0);
        VipsImage* stock = nullptr;
        ASSERT_EQ(vips_tiffload(path.c_str(), &stock, nullptr), 0);
        EXPECT_EQ(bytesOf(stock), bytesOf(image));
        g_object_unref(stock);
        g_object_unref(image);
    }
}

} // namespace
