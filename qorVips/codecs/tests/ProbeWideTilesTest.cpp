// ProbeWideTilesTest.cpp (qorVips codecs tests)
// Tiled files whose tiles are wider than half the image, made by libtiff's own tiffcp from a
// strip file, read by "qortiffload" whole and strip by strip under several cache budgets and
// compared with the raster written and with libtiff's and libvips' readings.

#include "QorVips.h"
#include "TiffFixtures.h"

#include <vips/vips.h>
#include <tiffio.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace widetiles
{

// Runs a command line; true when it exits with 0.
bool run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool haveTool(const char* name)
{
    return run(std::string("command -v ") + name);
}

std::vector<uint8_t> pixelsOf(const char* loader, const std::string& path, std::string* error)
{
    VipsImage* image = nullptr;
    std::vector<uint8_t> bytes;
    if (!vips_call(loader, path.c_str(), &image, nullptr)) {
        bytes = bytesOf(image);
        g_object_unref(image);
    }
    *error = lastError();
    return bytes;
}

// The pixels as a render asks for them: strips of rows, each in pieces left to right. Empty
// when a piece fails.
std::vector<uint8_t> pixelsByStrips(const std::string& path, int stripRows, int pieceWidth,
                                    std::string* error)
{
    std::vector<uint8_t> bytes;
    VipsImage* image = loadTiff(path);
    if (!image) {
        *error = lastError();
        return bytes;
    }
    const size_t pixel = VIPS_IMAGE_SIZEOF_PEL(image);
    const int width = image->Xsize, height = image->Ysize;
    bytes.resize(size_t(width) * height * pixel);
    VipsRegion* region = vips_region_new(image);
    for (int top = 0; top < height && !bytes.empty(); top += stripRows)
        for (int left = 0; left < width; left += pieceWidth) {
            VipsRect r = {left, top, std::min(pieceWidth, width - left),
                          std::min(stripRows, height - top)};
            if (vips_region_prepare(region, &r)) {
                bytes.clear();
                break;
            }
            for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y)
                std::memcpy(bytes.data() + (size_t(y) * width + left) * pixel,
                            VIPS_REGION_ADDR(region, left, y), size_t(r.width) * pixel);
        }
    g_object_unref(region);
    g_object_unref(image);
    *error = lastError();
    return bytes;
}

// libtiff's RGBA reading of a file, alpha dropped, rows top down.
std::vector<uint8_t> libtiffRGB(const std::string& path)
{
    std::vector<uint8_t> rgb;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return rgb;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba(size_t(width) * height);
    if (TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        rgb.reserve(rgba.size() * 3);
        for (const uint32_t p : rgba) {
            rgb.push_back(uint8_t(TIFFGetR(p)));
            rgb.push_back(uint8_t(TIFFGetG(p)));
            rgb.push_back(uint8_t(TIFFGetB(p)));
        }
    }
    TIFFClose(tif);
    return rgb;
}

struct TileLayout
{
    uint32_t tileWidth = 0, tileLength = 0, compression = 0;
    uint16_t planar = 0, photometric = 0;
};

TileLayout layoutOf(const std::string& path)
{
    TileLayout l;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return l;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    l.compression = compression;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFClose(tif);
    return l;
}

class ProbeWideTiles : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveTool("tiffcp"))
            GTEST_SKIP() << "tiffcp is missing: install libtiff-tools";
    }
    void TearDown() override
    {
        QorVips::SetMaxMemory(0);
        EXPECT_EQ(lastError(), "");
    }
    TempFolder folder;
};

// Lossless tiles of every kind the loader reads whole bytes of, one or two tiles across, the
// last row of tiles past the image's bottom: the pixels are the raster written, read whole
// and strip by strip, whatever the cache's budget, and libvips reads the same.
TEST_F(ProbeWideTiles, LosslessTilesReadAsWritten)
{
    struct Case
    {
        const char* name;
        int width, height;
        uint16_t bits, samples, photometric;
        const char* options;        // tiffcp's, besides the tile size
        uint32_t tileWidth, tileLength;
        uint16_t planar;            // expected in the copy
    };
    const uint16_t G = PHOTOMETRIC_MINISBLACK, RGB = PHOTOMETRIC_RGB,
                   CMYK = PHOTOMETRIC_SEPARATED;
    const Case cases[] = {
        {"two across, one row past the bottom", 300, 200, 8, 3, RGB, "", 256, 256, 1},
        {"tiles wider than the image", 97, 61, 8, 3, RGB, "", 128, 32, 1},
        {"odd sizes, three rows of tiles", 531, 389, 8, 3, RGB, "-c lzw", 272, 144, 1},
        {"odd sizes, one tile across minus a column", 255, 99, 8, 1, G, "-c zip", 256, 48, 1},
        {"16 bits", 301, 157, 16, 3, RGB, "-c zip", 176, 112, 1},
        {"16-bit grey", 203, 131, 16, 1, G, "", 112, 96, 1},
        {"separated CMYK", 301, 203, 8, 4, CMYK, "-c lzw", 160, 160, 1},
        {"separated CMYK, 16 bits", 129, 67, 16, 4, CMYK, "", 112, 48, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bits = c.bits;
        s.samples = c.samples;
        s.photometric = c.photometric;
        s.raster.resize(rowBytes(s) * size_t(c.height));
        for (size_t i = 0; i < s.raster.size(); ++i)
            s.raster[i] = uint8_t((i * 131 + i / 251 * 7) ^ (i >> 9));
        const std::string strips = folder.path("strips.tif");
        const std::string tiled = folder.path("tiled.tif");
        writeTiff(strips, s);
        ASSERT_TRUE(run("tiffcp " + std::string(c.options) + " -t -w " +
                        std::to_string(c.tileWidth) + " -l " + std::to_string(c.tileLength) +
                        " " + strips + " " + tiled));
        const TileLayout l = layoutOf(tiled);
        ASSERT_EQ(l.tileWidth, c.tileWidth);
        ASSERT_EQ(l.tileLength, c.tileLength);
        ASSERT_EQ(l.planar, c.planar);

        std::string error;
        const std::vector<uint8_t> reference = pixelsOf("qortiffload", strips, &error);
        ASSERT_EQ(reference.size(), s.raster.size()) << error;
        // Inks are held inverted; libvips keeps them as stored.
        const bool inks = c.photometric == CMYK;
        std::vector<uint8_t> stored = s.raster;
        if (inks)
            for (uint8_t& byte : stored)
                byte ^= 0xFF;
        EXPECT_EQ(reference, stored);
        if (!inks) {
            const std::vector<uint8_t> libvips = pixelsOf("tiffload", tiled, &error);
            EXPECT_EQ(libvips, reference) << error;
        }

        const int64_t tileBytes = int64_t(c.tileWidth) * c.tileLength * c.samples * c.bits / 8;
        const struct
        {
            const char* name;
            unsigned long budget;
        } budgets[] = {
            {"default budget", 0},
            {"budget of one tile", (unsigned long) tileBytes},
            {"budget of one byte", 1},
        };
        for (const auto& b : budgets) {
            SCOPED_TRACE(b.name);
            QorVips::SetMaxMemory(b.budget);
            EXPECT_EQ(pixelsOf("qortiffload", tiled, &error), reference) << error;
            EXPECT_EQ(pixelsByStrips(tiled, 7, 50, &error), reference) << error;
            EXPECT_EQ(pixelsByStrips(tiled, c.height, c.width, &error), reference) << error;
        }
        QorVips::SetMaxMemory(0);
    }
}

// Tiles of separate planes are refused with the loader's message, under every budget.
TEST_F(ProbeWideTiles, TilesOfSeparatePlanesAreRefused)
{
    TiffSpec s;
    s.width = 301;
    s.height = 203;
    s.samples = 4;
    s.photometric = PHOTOMETRIC_SEPARATED;
    s.raster.assign(rowBytes(s) * size_t(s.height), 0x40);
    const std::string strips = folder.path("strips.tif");
    const std::string tiled = folder.path("planes.tif");
    writeTiff(strips, s);
    ASSERT_TRUE(run("tiffcp -p separate -t -w 160 -l 80 " + strips + " " + tiled));
    ASSERT_EQ(layoutOf(tiled).planar, PLANARCONFIG_SEPARATE);
    for (const unsigned long budget : {0ul, 1ul}) {
        QorVips::SetMaxMemory(budget);
        std::string error;
        EXPECT_TRUE(pixelsOf("qortiffload", tiled, &error).empty());
        EXPECT_NE(error.find("tiff2vips: required field 284=1, not 2"), std::string::npos)
            << error;
    }
}

// JPEG-compressed tiles in YCbCr, subsampled, as tiffcp writes them from RGB: the loader gives
// what libtiff's RGBA reading gives, tile overhangs included.
TEST_F(ProbeWideTiles, YCbCrJpegTilesReadAsLibtiffDoes)
{
    struct Case
    {
        const char* name;
        int width, height;
        uint32_t tileWidth, tileLength;
    };
    const Case cases[] = {
        {"two across, past the bottom", 300, 200, 256, 256},
        {"odd sizes", 331, 219, 224, 144},
        {"one tile wider and taller than the image", 77, 45, 128, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = c.width;
        s.height = c.height;
        s.samples = 3;
        s.photometric = PHOTOMETRIC_RGB;
        s.raster.resize(rowBytes(s) * size_t(c.height));
        // Smooth colours, so that the JPEG copy stays near them.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = s.raster.data() + (size_t(y) * c.width + x) * 3;
                p[0] = uint8_t(x * 255 / c.width);
                p[1] = uint8_t(y * 255 / c.height);
                p[2] = uint8_t((x + y) & 0xFF);
            }
        const std::string strips = folder.path("strips.tif");
        const std::string tiled = folder.path("jpeg.tif");
        writeTiff(strips, s);
        ASSERT_TRUE(run("tiffcp -c jpeg:90 -t -w " + std::to_string(c.tileWidth) + " -l " +
                        std::to_string(c.tileLength) + " " + strips + " " + tiled));
        const TileLayout l = layoutOf(tiled);
        ASSERT_EQ(l.compression, uint32_t(COMPRESSION_JPEG));
        ASSERT_EQ(l.photometric, PHOTOMETRIC_YCBCR);
        ASSERT_EQ(l.tileWidth, c.tileWidth);

        const std::vector<uint8_t> reference = libtiffRGB(tiled);
        ASSERT_EQ(reference.size(), s.raster.size());
        std::string error;
        for (const unsigned long budget : {0ul, 1ul}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget);
            QorVips::SetMaxMemory(budget);
            EXPECT_EQ(pixelsOf("qortiffload", tiled, &error), reference) << error;
            EXPECT_EQ(pixelsByStrips(tiled, 9, 40, &error), reference) << error;
        }
        QorVips::SetMaxMemory(0);
    }
}

} // namespace widetiles
