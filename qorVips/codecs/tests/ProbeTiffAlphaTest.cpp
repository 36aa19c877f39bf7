// ProbeTiffAlphaTest.cpp (qorVips codecs tests)
// TIFF files with associated (premultiplied) and unassociated alpha, written by libtiff,
// libvips, ImageMagick and our saver: what the loader gives, placed on white as the engine
// places it, equals libvips' and ImageMagick's own flatten of the same file.

#include "QorTiff.h"

#include "TiffFixtures.h"
#include "../../../tests/support/FlattenOnWhite.h"
#include "qorTypes.h"

#include <vips/vips.h>
#include <tiffio.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const int kWidth = 64, kHeight = 48;

// Straight RGBA: colour ramps under an alpha that runs from transparent to opaque, with a
// bright colour under the transparent corner, where a reader that ignores alpha shows it.
std::vector<uint8_t> straightRgba()
{
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* q = &p[(size_t(y) * kWidth + size_t(x)) * 4];
            const int alpha = x < 8 ? 0 : std::min(255, (x - 8) * 5 + y);
            q[0] = uint8_t(x < 8 ? 255 : 40 + 3 * x);
            q[1] = uint8_t(x < 8 ? 0 : 200 - 2 * y);
            q[2] = uint8_t(x < 8 ? 255 : (x * y) % 256);
            q[3] = uint8_t(alpha);
        }
    return p;
}

VipsImage* rgbaImage(const std::vector<uint8_t>& pixels)
{
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kWidth,
                                                       kHeight, 4, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    return image;
}

// The page the engine makes of an image: colour over white through alpha when the channel map
// names a transparency channel, the colour bands alone otherwise.
std::vector<uint8_t> placedOnWhite(VipsImage* image)
{
    const void* data = nullptr;
    size_t length = 0;
    qorTypes::TChannelMap map{};
    if (!vips_image_get_blob(image, "photoshop-channel-map", &data, &length) &&
        length >= sizeof map)
        std::memcpy(&map, data, sizeof map);
    VipsImage* page = nullptr;
    if (map.groups[qorTypes::TChannelMap::kTransparency]) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        EXPECT_EQ(vips_flatten(image, &page, "background", white, nullptr), 0);
        vips_area_unref(VIPS_AREA(white));
    }
    else
        EXPECT_EQ(vips_extract_band(image, &page, 0, "n", 3, nullptr), 0);
    VipsImage* bytes = nullptr;
    EXPECT_EQ(vips_cast(page, &bytes, VIPS_FORMAT_UCHAR, nullptr), 0);
    std::vector<uint8_t> out = bytesOf(bytes);
    g_object_unref(bytes);
    g_object_unref(page);
    return out;
}

std::vector<uint8_t> ours(const std::string& path)
{
    VipsImage* image = loadTiff(path);
    EXPECT_NE(image, nullptr) << lastError();
    if (!image)
        return {};
    std::vector<uint8_t> page = placedOnWhite(image);
    g_object_unref(image);
    return page;
}

using flatten_on_white::difference;
using flatten_on_white::Difference;
using flatten_on_white::run;

std::vector<uint8_t> libvipsFlatten(const std::string& path)
{
    std::vector<uint8_t> out = flatten_on_white::libvipsFlatten(path);
    EXPECT_FALSE(out.empty()) << lastError();
    return out;
}

std::vector<uint8_t> magickFlatten(const std::string& path, const TempFolder& folder)
{
    std::vector<uint8_t> out =
        flatten_on_white::magickFlatten(path, folder.path("magick-flat.rgb"));
    EXPECT_FALSE(out.empty()) << "convert failed on " << path;
    return out;
}

// Premultiplied samples, as associated alpha stores them.
std::vector<uint8_t> premultiplied(std::vector<uint8_t> p)
{
    for (size_t i = 0; i < p.size(); i += 4)
        for (size_t b = 0; b < 3; ++b)
            p[i + b] = uint8_t(std::lround(p[i + b] * p[i + 3] / 255.0));
    return p;
}

class ProbeTiffAlpha : public testing::Test
{
protected:
    void SetUp() override
    {
        straight = straightRgba();
        VipsImage* image = rgbaImage(straight);
        ASSERT_EQ(vips_pngsave(image, folder.path("straight.png").c_str(), nullptr), 0);
        reference = placedOnWhiteStraight(image);
        g_object_unref(image);
    }

    static std::vector<uint8_t> placedOnWhiteStraight(VipsImage* image)
    {
        qorTypes::TChannelMap map{};
        map.groups[qorTypes::TChannelMap::kTransparency] = 1;
        vips_image_set_blob_copy(image, "photoshop-channel-map", &map, sizeof map);
        return placedOnWhite(image);
    }

    TempFolder folder;
    std::vector<uint8_t> straight;
    std::vector<uint8_t> reference;        // the straight image flattened on white
};

// Each writer's file, each kind of alpha: our page equals libvips' and ImageMagick's flatten
// of the same file, and the flatten of the image that was written.
TEST_F(ProbeTiffAlpha, PlacedPixelsEqualTheFlattenOfOtherReaders)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool magickReference;
    };
    std::vector<Case> cases;

    // libtiff, both kinds.
    TiffSpec s;
    s.width = kWidth;
    s.height = kHeight;
    s.photometric = PHOTOMETRIC_RGB;
    s.samples = 4;
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    s.extra = {EXTRASAMPLE_ASSOCALPHA};
    s.raster = premultiplied(straight);
    writeTiff(folder.path("libtiff-associated.tif"), s);
    cases.push_back({"libtiff, associated", folder.path("libtiff-associated.tif"), true});
    s.tiled = true;
    writeTiff(folder.path("libtiff-associated-tiles.tif"), s);
    cases.push_back({"libtiff tiles, associated", folder.path("libtiff-associated-tiles.tif"),
                     true});
    s.tiled = false;
    s.extra = {EXTRASAMPLE_UNASSALPHA};
    s.raster = straight;
    writeTiff(folder.path("libtiff-unassociated.tif"), s);
    cases.push_back({"libtiff, unassociated", folder.path("libtiff-unassociated.tif"), true});

    // libvips' own saver writes straight alpha.
    VipsImage* image = rgbaImage(straight);
    ASSERT_EQ(vips_call("tiffsave", image, folder.path("libvips.tif").c_str(), nullptr), 0)
        << lastError();
    cases.push_back({"libvips", folder.path("libvips.tif"), true});

    // ImageMagick, both kinds.
    const std::string png = folder.path("straight.png");
    for (const char* kind : {"associated", "unassociated"}) {
        const std::string path = folder.path(std::string("magick-") + kind + ".tif");
        ASSERT_TRUE(run("convert '" + png + "' -define tiff:alpha=" + kind + " '" + path + "'"))
            << "ImageMagick's convert is needed (scripts/install-deps installs it)";
        cases.push_back({kind, path, true});
    }
    g_object_unref(image);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> page = ours(c.path);
        const Difference toLibvips = difference(page, libvipsFlatten(c.path));
        EXPECT_LT(toLibvips.mean, 0.5);
        EXPECT_LE(toLibvips.max, 1);
        const Difference toMagick = difference(page, magickFlatten(c.path, folder));
        EXPECT_LT(toMagick.mean, 0.5);
        EXPECT_LE(toMagick.max, 2);
        // Premultiplied samples lose precision where alpha is low.
        const Difference toImage = difference(page, reference);
        EXPECT_LT(toImage.mean, 0.5);
        EXPECT_LE(toImage.max, 2);
    }
}

// Our saver writes straight alpha and labels it unassociated: libvips and ImageMagick place
// its file as the image that was saved, and our loader reads it back unchanged.
TEST_F(ProbeTiffAlpha, SavedAlphaIsReadAsWrittenByOtherReaders)
{
    VipsImage* image = rgbaImage(straight);
    qorTypes::TChannelMap map{};
    map.groups[qorTypes::TChannelMap::kColor] = 7;
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    vips_image_set_blob_copy(image, "photoshop-channel-map", &map, sizeof map);
    for (const gboolean tile : {gboolean(FALSE), gboolean(TRUE)}) {
        SCOPED_TRACE(tile ? "tiles" : "strips");
        const std::string path = folder.path("ours.tif");
        ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "tile", tile, nullptr), 0)
            << lastError();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
        TIFFClose(tif);

        const Difference toLibvips = difference(libvipsFlatten(path), reference);
        EXPECT_EQ(toLibvips.max, 0) << "mean " << toLibvips.mean;
        const Difference toMagick = difference(magickFlatten(path, folder), reference);
        EXPECT_LE(toMagick.max, 1) << "mean " << toMagick.mean;
        VipsImage* back = loadTiff(path);
        ASSERT_NE(back, nullptr) << lastError();
        EXPECT_EQ(bytesOf(back), straight);
        g_object_unref(back);
    }
    g_object_unref(image);
}

// Straight grey under an alpha ramp, with white-on-black stripes under the transparent columns,
// as MinIsBlack samples and the alpha.
std::vector<uint16_t> straightGreyAlpha()
{
    std::vector<uint16_t> p(size_t(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint16_t* q = &p[(size_t(y) * kWidth + size_t(x)) * 2];
            q[0] = uint16_t(x < 8 ? (y % 2) * 255 : (x * 7 + y * 3) % 256);
            q[1] = uint16_t(x < 8 ? 0 : std::min(255, (x - 8) * 5 + y));
        }
    return p;
}

// Samples of `bits` (8 or 16) in host order, from 8-bit values.
std::vector<uint8_t> raster(const std::vector<uint16_t>& values, int bits)
{
    if (bits == 8)
        return std::vector<uint8_t>(values.begin(), values.end());
    std::vector<uint16_t> wide(values.size());
    std::transform(values.begin(), values.end(), wide.begin(),
                   [](uint16_t v) { return uint16_t(v * 257); });
    std::vector<uint8_t> bytes(wide.size() * 2);
    std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

// MinIsWhite samples of straight grey: inverted, and for associated alpha multiplied by it.
std::vector<uint8_t> minIsWhite(std::vector<uint16_t> p, int bits, bool associated)
{
    const double max = bits == 8 ? 255 : 65535;
    std::vector<uint8_t> bytes = raster(p, bits);
    for (size_t i = 0; i < p.size(); i += 2) {
        const double ink = max - (bits == 8 ? p[i] : p[i] * 257.0);
        const double alpha = (bits == 8 ? p[i + 1] : p[i + 1] * 257.0) / max;
        const auto stored = uint16_t(std::lround(associated ? ink * alpha : ink));
        if (bits == 8)
            bytes[i] = uint8_t(stored);
        else
            std::memcpy(&bytes[i * 2], &stored, 2);
    }
    return bytes;
}

// The grey band placed on white as the engine places it, as 8-bit samples.
std::vector<uint8_t> greyOnWhite(VipsImage* image)
{
    const double max = flatten_on_white::maxAlpha(image);
    VipsArrayDouble* white = vips_array_double_newv(1, max);
    VipsImage* flat = nullptr;
    EXPECT_EQ(vips_flatten(image, &flat, "background", white, "max_alpha", max, nullptr), 0);
    vips_area_unref(VIPS_AREA(white));
    std::vector<uint8_t> out = flatten_on_white::samplesOf(flat, 1);
    if (flat)
        g_object_unref(flat);
    return out;
}

// The alpha band, as 8-bit samples.
std::vector<uint8_t> alphaOf(VipsImage* image)
{
    VipsImage* alpha = nullptr;
    EXPECT_EQ(vips_extract_band(image, &alpha, 1, nullptr), 0);
    std::vector<uint8_t> out = flatten_on_white::samplesOf(alpha, 1);
    if (alpha)
        g_object_unref(alpha);
    return out;
}

// MinIsWhite grey with alpha, 8 and 16 bits, each kind of alpha: only the grey sample is
// inverted. The alpha band reads as libvips and ImageMagick read it, and the page equals every
// reader's flatten of the MinIsBlack twin of straight grey: the readers differ on the
// MinIsWhite file's grey (ImageMagick does not invert it when alpha follows; libvips divides
// associated alpha out of the inverted grey), not on the twin.
TEST_F(ProbeTiffAlpha, MinIsWhiteGreyInvertsTheGreyNotTheAlpha)
{
    const std::vector<uint16_t> straightGrey = straightGreyAlpha();
    for (const int bits : {8, 16})
        for (const uint16_t kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
            const bool associated = kind == EXTRASAMPLE_ASSOCALPHA;
            SCOPED_TRACE(testing::Message() << bits << " bits, "
                                            << (associated ? "associated" : "unassociated"));
            TiffSpec s;
            s.width = kWidth;
            s.height = kHeight;
            s.photometric = PHOTOMETRIC_MINISBLACK;
            s.bits = uint16_t(bits);
            s.samples = 2;
            s.extra = {EXTRASAMPLE_UNASSALPHA};
            s.raster = raster(straightGrey, bits);
            const std::string twin = folder.path("twin.tif");
            writeTiff(twin, s);
            s.photometric = PHOTOMETRIC_MINISWHITE;
            s.extra = {kind};
            s.raster = minIsWhite(straightGrey, bits, associated);
            const std::string path = folder.path("min-is-white.tif");
            writeTiff(path, s);

            VipsImage* image = loadTiff(path);
            ASSERT_NE(image, nullptr) << lastError();
            const std::vector<uint8_t> alpha = alphaOf(image);
            const std::vector<uint8_t> page = greyOnWhite(image);
            g_object_unref(image);

            VipsImage* theirs = nullptr;
            ASSERT_EQ(vips_call("tiffload", path.c_str(), &theirs, nullptr), 0) << lastError();
            EXPECT_EQ(alpha, alphaOf(theirs));
            g_object_unref(theirs);
            ASSERT_TRUE(run("convert '" + path + "' -alpha extract -depth 8 'gray:" +
                            folder.path("alpha.gray") + "'"));
            std::ifstream in(folder.path("alpha.gray"), std::ios::binary);
            const std::vector<uint8_t> magickAlpha{std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>()};
            EXPECT_EQ(alpha, magickAlpha);

            const std::vector<uint8_t> twinFlat = flatten_on_white::libvipsFlatten(twin, 1);
            const Difference toLibvips = difference(page, twinFlat);
            EXPECT_LT(toLibvips.mean, 0.5);
            EXPECT_LE(toLibvips.max, associated ? 2 : 1);
            const Difference toMagick = difference(
                page, flatten_on_white::magickFlatten(twin, folder.path("flat.gray"), "gray"));
            EXPECT_LT(toMagick.mean, 0.5);
            EXPECT_LE(toMagick.max, 2);
            // libvips reads unassociated MinIsWhite grey alike.
            if (!associated) {
                const Difference same = difference(page, flatten_on_white::libvipsFlatten(path, 1));
                EXPECT_LE(same.max, 1) << "mean " << same.mean;
            }
        }
}

// Our saver labels grey's alpha unassociated, as it does RGB's, at 8 and 16 bits and with
// MinIsWhite grey (only the grey is inverted): libvips and ImageMagick flatten the file as the
// image that was saved, and our loader reads the second band back as transparency.
TEST_F(ProbeTiffAlpha, SavedGreyAlphaIsLabelledAndReadAsTransparency)
{
    const std::vector<uint16_t> straightGrey = straightGreyAlpha();
    for (const int bits : {8, 16})
        for (const int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, photometric " << photometric);
            const std::vector<uint8_t> samples = raster(straightGrey, bits);
            VipsImage* image = vips_image_new_from_memory_copy(
                samples.data(), samples.size(), kWidth, kHeight, 2,
                bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
            image->Type = bits == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16;
            qorTypes::TChannelMap map{};
            map.groups[qorTypes::TChannelMap::kColor] = 1;
            map.groups[qorTypes::TChannelMap::kTransparency] = 1;
            vips_image_set_blob_copy(image, "photoshop-channel-map", &map, sizeof map);
            const std::vector<uint8_t> reference = greyOnWhite(image);
            const std::vector<uint8_t> alpha = alphaOf(image);
            const std::string path = folder.path("grey-alpha.tif");
            ASSERT_EQ(vips_call("qortiffsave", image, path.c_str(), "photometric", photometric,
                                nullptr), 0)
                << lastError();
            g_object_unref(image);

            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint16_t count = 0;
            uint16_t* kinds = nullptr;
            const bool labelled = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1;
            const uint16_t kind = labelled && count == 1 ? kinds[0] : 0;
            TIFFClose(tif);
            EXPECT_TRUE(labelled);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(kind, EXTRASAMPLE_UNASSALPHA);

            EXPECT_EQ(difference(flatten_on_white::libvipsFlatten(path, 1), reference).max, 0);
            // ImageMagick does not invert MinIsWhite grey that alpha follows.
            if (photometric == PHOTOMETRIC_MINISBLACK) {
                const Difference toMagick = difference(
                    flatten_on_white::magickFlatten(path, folder.path("flat.gray"), "gray"),
                    reference);
                EXPECT_LE(toMagick.max, 1) << "mean " << toMagick.mean;
            }

            VipsImage* back = loadTiff(path);
            ASSERT_NE(back, nullptr) << lastError();
            const void* data = nullptr;
            size_t length = 0;
            qorTypes::TChannelMap read{};
            if (!vips_image_get_blob(back, "photoshop-channel-map", &data, &length) &&
                length >= sizeof read)
                std::memcpy(&read, data, sizeof read);
            EXPECT_NE(read.groups[qorTypes::TChannelMap::kTransparency], 0u);
            EXPECT_EQ(greyOnWhite(back), reference);
            EXPECT_EQ(alphaOf(back), alpha);
            g_object_unref(back);
        }
}

// 8-bit samples of the alpha band (band 3) of a LabS image, whose alpha runs to 32767.
std::vector<uint8_t> labAlphaOf(VipsImage* image)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(image->BandFmt, VIPS_FORMAT_SHORT);
    EXPECT_EQ(image->Bands, 4);
    if (image->BandFmt != VIPS_FORMAT_SHORT || image->Bands != 4)
        return out;
    const std::vector<uint8_t> bytes = bytesOf(image);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    for (size_t i = 3; i < samples.size(); i += 4)
        out.push_back(uint8_t(std::lround(std::max<int16_t>(samples[i], 0) * 255.0 / 32767)));
    return out;
}

// ImageMagick's 16-bit CIELab TIFF with alpha: its alpha is unsigned as L is, so what our
// loader reads equals ImageMagick's own reading and the PNG it was made from; our saver writes
// it back so that ImageMagick and our loader read the same alpha again.
TEST_F(ProbeTiffAlpha, Lab16AlphaIsUnsignedAsImageMagickWritesIt)
{
    const std::string path = folder.path("magick-lab16.tif");
    ASSERT_TRUE(run("convert '" + folder.path("straight.png") + "' -colorspace Lab -depth 16 '" +
                    path + "'"))
        << "ImageMagick's convert is needed (scripts/install-deps installs it)";
    const auto magickAlpha = [&](const std::string& file) {
        EXPECT_TRUE(run("convert '" + file + "' -alpha extract -depth 8 'gray:" +
                        folder.path("alpha.gray") + "'"));
        std::ifstream in(folder.path("alpha.gray"), std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    };
    std::vector<uint8_t> source;
    for (size_t i = 3; i < straight.size(); i += 4)
        source.push_back(straight[i]);

    VipsImage* image = loadTiff(path);
    ASSERT_NE(image, nullptr) << lastError();
    const std::vector<uint8_t> alpha = labAlphaOf(image);
    EXPECT_LE(difference(alpha, source).max, 1);
    EXPECT_LE(difference(alpha, magickAlpha(path)).max, 1);

    const std::string saved = folder.path("ours-lab16.tif");
    ASSERT_EQ(vips_call("qortiffsave", image, saved.c_str(), nullptr), 0) << lastError();
    g_object_unref(image);
    EXPECT_LE(difference(magickAlpha(saved), source).max, 1);
    VipsImage* back = loadTiff(saved);
    ASSERT_NE(back, nullptr) << lastError();
    EXPECT_EQ(labAlphaOf(back), alpha);
    g_object_unref(back);
}

} // namespace
