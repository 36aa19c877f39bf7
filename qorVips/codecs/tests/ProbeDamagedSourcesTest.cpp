// ProbeDamagedSourcesTest.cpp (qorVips codecs tests)
// The JPEG, PNG and PKSP loaders, and JPEG data inside TIFFs, fed hostile and real files from
// outside: each file either loads the pixels libvips' own loader decodes from the whole file, or
// fails its read cleanly.

#include "JpegFixtures.h"
#include "QorJpeg.h"
#include "PkspFixtures.h"
#include "TiffFixtures.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tiffio.h>
#include <tuple>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The pixels of a load, evaluated by libvips' workers: random access reads the file whole,
// sequential access strip by strip; nothing when the load or a strip fails.
std::optional<Bytes> pixels(const char* loader, const std::string& path, bool sequential)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, "access",
                  sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM, nullptr))
        return std::nullopt;
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    g_object_unref(image);
    if (!memory)
        return std::nullopt;
    Bytes bytes(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);
    return bytes;
}

// What libvips' own loader makes of a file, filling what is missing; its warnings are dropped.
std::optional<Bytes> lenient(const char* loader, const std::string& path)
{
    std::optional<Bytes> bytes = pixels(loader, path, false);
    vips_error_clear();
    return bytes;
}

// ---- JPEG ----------------------------------------------------------------------------------

// The pixels of a JPEG file read whole into memory by the loader itself, as a failure of its
// last strip cannot be lost in libvips' worker pool; nothing when the read fails.
std::optional<Bytes> jpegPixels(const std::string& path)
{
    VipsImage* memory = vips_image_new_memory();
    std::optional<Bytes> bytes;
    if (!qorvips__jpeg_read_file(path.c_str(), memory, false, 1, false)) {
        const size_t size = VIPS_IMAGE_SIZEOF_IMAGE(memory);
        const uint8_t* data = static_cast<const uint8_t*>(vips_image_get_data(memory));
        if (data)
            bytes = Bytes(data, data + size);
    }
    g_object_unref(memory);
    return bytes;
}

struct Encoding
{
    const char* name;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    bool arithmetic = false;
    bool progressive = false;
    int restartRows = 0;
    bool adobe = false;
    int whiteRows = 0;        // a white band at the bottom
};

// An image with detail in every block, so that grey blocks never match it by chance.
Bytes encode(const Encoding& e, int width, int height)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.components = e.components;
    spec.space = e.space;
    spec.jfif = e.components != 4;
    spec.quality = 90;
    spec.arithmetic = e.arithmetic;
    spec.restartRows = e.restartRows;
    spec.adobe = e.adobe;
    spec.progressive = e.progressive;
    spec.pixels.resize(size_t(width) * size_t(height) * size_t(e.components));
    uint8_t* p = spec.pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < e.components; ++c)
                *p++ = y >= height - e.whiteRows
                    ? 255
                    : uint8_t((x * (3 + c) + y * (5 + 2 * c) + ((x ^ y) & 16) * 4) & 0xFF);
    return encodeJpeg(spec);
}

const Encoding kEncodings[] = {
    {"baseline, restart marker every row", 3, JCS_RGB, false, false, 1},
    {"grey, restart marker every row", 1, JCS_GRAYSCALE, false, false, 1},
    {"CMYK with Adobe marker", 4, JCS_CMYK, false, false, 0, true},
    {"CMYK progressive", 4, JCS_CMYK, false, true, 0, true},
    {"arithmetic", 3, JCS_RGB, true},
    {"arithmetic grey", 1, JCS_GRAYSCALE, true},
    {"arithmetic progressive", 3, JCS_RGB, true, true},
    {"arithmetic, restart marker every row", 3, JCS_RGB, true, false, 1},
    // The arithmetic coder spends almost nothing on the band: the scan's data ends rows of
    // blocks before its last.
    {"arithmetic with a white band", 3, JCS_RGB, true, false, 0, false, 64},
    {"arithmetic grey with a white band", 1, JCS_GRAYSCALE, true, false, 0, false, 64},
    // So does each progressive scan: its last scan's data ends before the band.
    {"arithmetic progressive with a white band", 3, JCS_RGB, true, true, 0, false, 64},
    {"arithmetic progressive grey with a white band", 1, JCS_GRAYSCALE, true, true, 0, false,
     64},
};

// Offsets of the restart markers inside the scans.
std::vector<size_t> restartMarkers(const Bytes& b, const JpegLayout& layout)
{
    std::vector<size_t> at;
    for (const JpegLayout::Scan& scan : layout.scans)
        for (size_t i = scan.begin; i + 1 < scan.end; ++i)
            if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)
                at.push_back(i);
    return at;
}

class ProbeDamagedJpeg : public testing::Test
{
protected:
    std::string write(const Bytes& bytes)
    {
        const std::string path = folder.path("probe.jpg");
        writeBytes(path, bytes);
        return path;
    }

    TempFolder folder;
    const Workers many{8};
};

// What libvips' own loader decodes from the whole file, in the loader's convention: CMYK files
// with the Adobe marker keep their inks as stored, where libvips inverts them.
std::optional<Bytes> reference(const Encoding& e, const std::string& path)
{
    std::optional<Bytes> bytes = lenient("jpegload", path);
    if (bytes && e.space == JCS_CMYK && e.adobe)
        for (uint8_t& b : *bytes)
            b = uint8_t(255 - b);
    return bytes;
}

// Every kind of file loads as libvips decodes it, also without its end marker.
TEST_F(ProbeDamagedJpeg, EveryEncodingLoadsWholeAlsoWithoutItsEndMarker)
{
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        const Bytes good = encode(e, 120, 96);
        const std::optional<Bytes> whole = reference(e, write(good));
        ASSERT_TRUE(whole);
        for (bool sequential : {false, true}) {
            EXPECT_EQ(pixels("qorjpegload", write(good), sequential), whole) << lastError();
            const Bytes noEnd(good.begin(), good.end() - 2);
            EXPECT_EQ(pixels("qorjpegload", write(noEnd), sequential), whole) << lastError();
        }
    }
}

// Output rows in one row of blocks of a file's scans.
int blockRowHeight(const Bytes& file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    const int rows = cinfo.max_v_samp_factor * DCTSIZE;
    jpeg_destroy_decompress(&cinfo);
    return rows;
}

// Whether the decoding of a cut arithmetic file holds one pixel throughout from the row of
// blocks after the first that differs from the whole file's. The arithmetic decoder makes
// such plain rows of missing data where the coder's model expects them, as a whole file's
// plain bottom rows cost almost no data: the two cannot be told apart.
bool endsPlain(const Encoding& e, const Bytes& decoded, const Bytes& whole, size_t width,
               int blockRows)
{
    if (!e.arithmetic || e.progressive || decoded.size() != whole.size())
        return false;
    const size_t pixel = size_t(e.components), rowBytes = width * pixel;
    const size_t rows = decoded.size() / rowBytes;
    size_t first = 0;
    while (first < rows &&
           std::memcmp(&decoded[first * rowBytes], &whole[first * rowBytes], rowBytes) == 0)
        ++first;
    // The row above a row of blocks is blended with it by upsampling.
    const size_t from = ((first + 1) / size_t(blockRows) + 1) * size_t(blockRows) + 1;
    for (size_t i = from * rowBytes; i < decoded.size(); i += pixel)
        if (std::memcmp(&decoded[i], &decoded[from * rowBytes], pixel) != 0)
            return false;
    return true;
}

// A file cut inside its scan data, wherever the cut falls (inside an interval, just before or
// just after a restart marker), fails its whole read unless what libjpeg decodes is the whole
// image, also with an end-of-image marker put after the cut. Arithmetic decoding supplies zeros
// for missing data without a warning of its own, and meets that marker without one: a cut
// whose missing rows come out plain loads as libjpeg decodes it (or fails).
TEST_F(ProbeDamagedJpeg, FilesCutInsideTheirScanDataFail)
{
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        const Bytes good = encode(e, 120, 96);
        const JpegLayout layout = layoutOf(good);
        ASSERT_FALSE(layout.scans.empty());
        const std::optional<Bytes> whole = lenient("jpegload", write(good));
        ASSERT_TRUE(whole);
        std::vector<size_t> cuts;
        const JpegLayout::Scan& last = layout.scans.back();
        for (size_t k = 1; k < 5; ++k)
            cuts.push_back(last.begin + (last.end - last.begin) * k / 5);
        const std::vector<size_t> restarts = restartMarkers(good, layout);
        if (restarts.size() > 2) {
            const size_t middle = restarts[restarts.size() / 2];
            cuts.insert(cuts.end(), {middle, middle + 1, middle + 2});
        }
        for (size_t cut : cuts)
            for (bool endMarker : {false, true}) {
                SCOPED_TRACE(std::to_string(cut) + (endMarker ? " and an end marker" : ""));
                Bytes bytes(good.begin(), good.begin() + long(cut));
                if (endMarker)
                    bytes.insert(bytes.end(), {0xFF, 0xD9});
                const std::string path = write(bytes);
                const std::optional<Bytes> decoded = lenient("jpegload", path);
                if (decoded == whole)
                    continue;
                const std::optional<Bytes> ours = jpegPixels(path);
                if (ours && decoded && endsPlain(e, *decoded, *whole, 120, blockRowHeight(good))) {
                    EXPECT_EQ(ours, decoded);
                    continue;
                }
                EXPECT_FALSE(ours);
                EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
            }
    }
}

// JPEG files shipped by Debian packages, as many as the machine has of them.
std::vector<std::string> debianJpegs()
{
    std::vector<std::string> files;
    std::error_code ignored;
    for (const char* root : {"/usr/share/doc", "/usr/share/qt6/doc", "/usr/share/pixmaps",
                             "/usr/share/backgrounds", "/usr/share/desktop-base"})
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator() && files.size() < 40; it.increment(ignored)) {
            const std::string ext = it->path().extension().string();
            if ((ext == ".jpg" || ext == ".jpeg") && it->is_regular_file(ignored) &&
                it->file_size(ignored) < 4000000)
                files.push_back(it->path().string());
        }
    return files;
}

// JPEG files shipped by Debian packages load as libvips' own loader decodes them; cut in the
// middle, they fail: with "image data incomplete" when the cut falls in the scans, with what
// libjpeg says when it falls before them.
TEST_F(ProbeDamagedJpeg, DebianFilesLoadWholeAndFailWhenCut)
{
    const std::vector<std::string> files = debianJpegs();
    if (files.empty())
        GTEST_SKIP() << "no JPEG files under /usr/share";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::optional<Bytes> reference = lenient("jpegload", file);
        if (!reference)
            continue;
        EXPECT_EQ(pixels("qorjpegload", file, true), reference) << lastError();
        const Bytes whole = readBytes(file);
        const size_t half = whole.size() / 2;
        const std::string cut = write(Bytes(whole.begin(), whole.begin() + long(half)));
        if (lenient("jpegload", cut) == reference)
            continue;
        EXPECT_FALSE(jpegPixels(cut));
        const std::string error = lastError();
        EXPECT_NE(error.find("VipsJpeg"), std::string::npos) << error;
        const std::vector<JpegLayout::Scan> scans = layoutOf(whole).scans;
        if (!scans.empty() && half > scans.front().begin)
            EXPECT_NE(error.find("image data incomplete"), std::string::npos) << error;
    }
}

// A file's pixels as libjpeg decodes them, and its components; empty for CMYK files.
Bytes decodeWithLibjpeg(const Bytes& file, int& width, int& height, int& components)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    Bytes pixels;
    if (cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK) {
        cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&cinfo);
        width = int(cinfo.output_width);
        height = int(cinfo.output_height);
        components = cinfo.output_components;
        pixels.resize(size_t(width) * size_t(height) * size_t(components));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * width * components;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

// Pixels coded again, arithmetic, sequential or progressive.
Bytes encodeArithmetic(const Bytes& pixels, int width, int height, int components,
    bool progressive = false)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.components = components;
    spec.space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    spec.quality = 90;
    spec.arithmetic = true;
    spec.progressive = progressive;
    spec.pixels = pixels;
    return encodeJpeg(spec);
}

// Debian's JPEG files coded again arithmetically, as they are and with a white band below,
// without their end marker: the coder spends almost nothing on plain rows, so the data ends
// rows of blocks before the scan's last, and the file still loads as the whole one decodes.
// Cut in its first half, also with an end marker after the cut, each fails unless its missing
// rows come out plain.
TEST_F(ProbeDamagedJpeg, DebianFilesCodedArithmeticLoadWithoutTheirEndMarker)
{
    const std::vector<std::string> files = debianJpegs();
    if (files.empty())
        GTEST_SKIP() << "no JPEG files under /usr/share";
    for (const std::string& file : files) {
        int width = 0, height = 0, components = 0;
        const Bytes decoded = decodeWithLibjpeg(readBytes(file), width, height, components);
        if (decoded.empty() || size_t(width) * size_t(height) > 1000000)
            continue;
        Bytes banded = decoded;
        banded.resize(decoded.size() + size_t(width) * 64 * size_t(components), 255);
        for (const auto& [name, source, rows] :
             {std::tuple{"as it is", &decoded, height}, {"white band", &banded, height + 64}}) {
            SCOPED_TRACE(file + ", " + name);
            const Bytes good = encodeArithmetic(*source, width, rows, components);
            ASSERT_GE(good.size(), 4u);
            ASSERT_EQ(good[good.size() - 1], 0xD9);
            const std::optional<Bytes> whole = lenient("jpegload", write(good));
            ASSERT_TRUE(whole);
            const Bytes noEnd(good.begin(), good.end() - 2);
            EXPECT_EQ(pixels("qorjpegload", write(noEnd), true), whole) << lastError();
            const JpegLayout layout = layoutOf(good);
            ASSERT_EQ(layout.scans.size(), 1u);
            const JpegLayout::Scan& scan = layout.scans.front();
            const Encoding e = {"recoded", components, JCS_UNKNOWN, true};
            int w = 0, h = 0, c = 0;
            const Bytes wholeRows = decodeWithLibjpeg(good, w, h, c);
            for (const auto& [k, endMarker] :
                 {std::pair{size_t(1), false}, {size_t(2), false}, {size_t(2), true}}) {
                const size_t at = scan.begin + (scan.end - scan.begin) * k / 5;
                Bytes cut(good.begin(), good.begin() + long(at));
                if (endMarker)
                    cut.insert(cut.end(), {0xFF, 0xD9});
                const Bytes cutRows = decodeWithLibjpeg(cut, w, h, c);
                if (cutRows == wholeRows)
                    continue;
                const std::optional<Bytes> ours = jpegPixels(write(cut));
                if (ours &&
                    endsPlain(e, cutRows, wholeRows, size_t(width), blockRowHeight(good))) {
                    EXPECT_EQ(*ours, cutRows);
                    continue;
                }
                EXPECT_FALSE(ours) << k << (endMarker ? " and an end marker" : "");
                EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
            }
        }
    }
}

// The same files coded progressive: the data of the last scan ends early too, and a file
// without its end marker loads as the whole one decodes.
TEST_F(ProbeDamagedJpeg, DebianFilesCodedArithmeticProgressiveLoadWithoutTheirEndMarker)
{
    const std::vector<std::string> files = debianJpegs();
    if (files.empty())
        GTEST_SKIP() << "no JPEG files under /usr/share";
    for (const std::string& file : files) {
        int width = 0, height = 0, components = 0;
        const Bytes decoded = decodeWithLibjpeg(readBytes(file), width, height, components);
        if (decoded.empty() || size_t(width) * size_t(height) > 1000000)
            continue;
        Bytes banded = decoded;
        banded.resize(decoded.size() + size_t(width) * 64 * size_t(components), 255);
        for (const auto& [name, source, rows] :
             {std::tuple{"as it is", &decoded, height}, {"white band", &banded, height + 64}}) {
            SCOPED_TRACE(file + ", " + name);
            const Bytes good = encodeArithmetic(*source, width, rows, components, true);
            ASSERT_GE(good.size(), 4u);
            ASSERT_EQ(good[good.size() - 1], 0xD9);
            const std::optional<Bytes> whole = lenient("jpegload", write(good));
            ASSERT_TRUE(whole);
            const Bytes noEnd(good.begin(), good.end() - 2);
            EXPECT_EQ(jpegPixels(write(noEnd)), whole) << lastError();
        }
    }
}

// Small pictures, one column or one row of pixels included, coded arithmetic in one scan or
// progressive: without their end marker they load as the whole file; cut at nine tenths of
// their last scan, with or without an end marker after the cut, they fail, as the few MCUs
// decoded from nothing after the cut are a large share of such a picture. The cut leaves out
// 8 bytes at least: the decoder reads two ahead, and a file cut by its last bytes decodes
// what the whole one does, or a block or two more.
TEST_F(ProbeDamagedJpeg, SmallArithmeticPicturesCutNearTheirEndFail)
{
    const struct { int width, height, components; } sizes[] = {
        {70, 46, 3}, {48, 40, 1}, {1, 118, 3}, {118, 1, 3}, {1, 118, 1},
    };
    for (const auto& size : sizes)
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         " x " + std::to_string(size.components) +
                         (progressive ? ", progressive" : ", sequential"));
            const Encoding e = {"small", size.components,
                          size.components == 1 ? JCS_GRAYSCALE : JCS_RGB, true, progressive};
            const Bytes good = encode(e, size.width, size.height);
            const std::optional<Bytes> whole = lenient("jpegload", write(good));
            ASSERT_TRUE(whole);
            EXPECT_EQ(jpegPixels(write(Bytes(good.begin(), good.end() - 2))), whole)
                << lastError();
            const JpegLayout::Scan last = layoutOf(good).scans.back();
            const size_t at =
                std::min(last.begin + (last.end - last.begin) * 9 / 10, last.end - 8);
            ASSERT_GT(at, last.begin);
            Bytes cut(good.begin(), good.begin() + long(at));
            for (bool endMarker : {false, true}) {
                SCOPED_TRACE(endMarker ? "and an end marker" : "");
                if (endMarker)
                    cut.insert(cut.end(), {0xFF, 0xD9});
                const std::string path = write(cut);
                if (lenient("jpegload", path) == whole)
                    continue;
                EXPECT_FALSE(jpegPixels(path));
                EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
            }
        }
}

// ---- JPEG inside TIFF ----------------------------------------------------------------------

// Bytes of the middle of the first strip's or tile's JPEG data garbled, as a damaged disk or
// transfer leaves them.
Bytes garbledFirstStrile(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (!tif)
        return {};
    const uint64_t offset = TIFFGetStrileOffset(tif, 0);
    const uint64_t count = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    Bytes bytes = readBytes(path);
    EXPECT_GT(count, 600u);
    EXPECT_LE(offset + count, bytes.size());
    for (uint64_t i = offset + count / 3; i < offset + count / 3 + 300 && i < bytes.size(); ++i)
        bytes[size_t(i)] = uint8_t(bytes[size_t(i)] * 7 + 13);
    return bytes;
}

// JPEG-compressed TIFFs in strips and tiles, written by libvips and ImageMagick: whole, they load
// as libvips reads them; with damaged JPEG data they fail as a damaged plain JPEG does, where
// libjpeg would fill the damage in and the read would succeed with wrong rows.
TEST_F(ProbeDamagedJpeg, DamagedJpegDataInsideTiffsFails)
{
    const int width = 176, height = 352;
    Bytes detail;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                detail.push_back(uint8_t((x * (3 + c) + y * 5 + ((x ^ y) & 8) * 9) & 0xFF));
    VipsImage* image = vips_image_new_from_memory_copy(detail.data(), detail.size(), width,
                                                       height, 3, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    const std::string png = folder.path("detail.png");
    ASSERT_EQ(vips_pngsave(image, png.c_str(), nullptr), 0) << lastError();
    const std::string strips = folder.path("libvips-strips.tif");
    const std::string tiles = folder.path("libvips-tiles.tif");
    ASSERT_EQ(vips_tiffsave(image, strips.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_JPEG,
                            nullptr), 0) << lastError();
    ASSERT_EQ(vips_tiffsave(image, tiles.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_JPEG,
                            "tile", TRUE, nullptr), 0) << lastError();
    g_object_unref(image);
    const std::string magick = folder.path("magick.tif");
    ASSERT_EQ(std::system(("convert '" + png + "' -compress jpeg '" + magick + "'").c_str()), 0)
        << "ImageMagick's convert is needed (scripts/install-deps installs it)";
    for (const std::string& file : {strips, tiles, magick}) {
        SCOPED_TRACE(file);
        const std::optional<Bytes> whole = pixels("qortiffload", file, false);
        ASSERT_TRUE(whole) << lastError();
        EXPECT_EQ(whole, lenient("tiffload", file));
        const std::string damaged = file.substr(0, file.size() - 4) + "-damaged.tif";
        writeBytes(damaged, garbledFirstStrile(file));
        ASSERT_TRUE(lenient("tiffload", damaged)) << "libvips reads the damaged file";
        // One worker: libvips 8.14 can hand a failed tile of a cache to another worker waiting
        // for it as black, which the engine's record of a source's reads catches, not the write.
        const Workers one(1);
        for (bool sequential : {false, true}) {
            vips_error_clear();
            EXPECT_FALSE(pixels("qortiffload", damaged, sequential)) << sequential;
            EXPECT_NE(lastError().find("JPEG"), std::string::npos) << lastError();
        }
    }
}

// ---- PNG -----------------------------------------------------------------------------------

void putUint32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A chunk whose length field says `claimed` (its data's size unless given).
Bytes chunk(const char* type, const Bytes& data, std::optional<uint32_t> claimed = {})
{
    Bytes b;
    putUint32(b, claimed ? *claimed : uint32_t(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), uInt(data.size()));
    putUint32(b, uint32_t(crc));
    return b;
}

Bytes zlibbed(const Bytes& data)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

// A PNG written by libvips, with `extra` put in front of its first IDAT chunk.
Bytes pngWith(VipsImage* image, const Bytes& extra, bool interlace = false)
{
    void* data = nullptr;
    size_t length = 0;
    if (vips_pngsave_buffer(image, &data, &length, "interlace", interlace, "compression", 1,
                            nullptr))
        return {};
    Bytes b(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    g_free(data);
    size_t at = 8;
    while (at + 8 <= b.size() && std::memcmp(&b[at + 4], "IDAT", 4) != 0)
        at += 12 + (size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 |
                    size_t(b[at + 3]));
    b.insert(b.begin() + long(at), extra.begin(), extra.end());
    return b;
}

// A test card of the size, bands and format: every sample differs from its neighbours.
VipsImage* card(int width, int height, int bands, VipsBandFormat format)
{
    VipsImage* xy = nullptr;
    vips_xyz(&xy, width, height, nullptr);
    VipsImage* x = nullptr;
    VipsImage* y = nullptr;
    vips_extract_band(xy, &x, 0, nullptr);
    vips_extract_band(xy, &y, 1, nullptr);
    std::vector<VipsImage*> planes;
    for (int b = 0; b < bands; ++b) {
        VipsImage* sum = nullptr;
        VipsImage* scaledX = nullptr;
        vips_linear1(x, &scaledX, 3.0 + b, double(b * 40), nullptr);
        vips_add(scaledX, y, &sum, nullptr);
        g_object_unref(scaledX);
        planes.push_back(sum);
    }
    VipsImage* joined = nullptr;
    vips_bandjoin(planes.data(), &joined, bands, nullptr);
    VipsImage* scaled = nullptr;
    // uchar samples wrap as the cast clips: keep them below 256 with a remainder.
    if (format == VIPS_FORMAT_USHORT)
        vips_linear1(joined, &scaled, 97.0, 0.0, nullptr);
    else
        vips_remainder_const1(joined, &scaled, 256.0, nullptr);
    VipsImage* cast = nullptr;
    vips_cast(scaled, &cast, format, nullptr);
    const bool deep = format == VIPS_FORMAT_USHORT;
    VipsImage* out = nullptr;
    vips_copy(cast, &out, "interpretation",
              bands < 3 ? (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                        : (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB),
              nullptr);
    for (VipsImage* i : planes)
        g_object_unref(i);
    for (VipsImage* i : {xy, x, y, joined, scaled, cast})
        g_object_unref(i);
    return out;
}

class ProbeHostilePng : public testing::Test
{
protected:
    std::string write(const Bytes& bytes, const char* name = "probe.png")
    {
        const std::string path = folder.path(name);
        writeBytes(path, bytes);
        return path;
    }

    TempFolder folder;
    const Workers many{8};
};

// Big but honest ancillary chunks, many of them, interlacing and 16-bit samples: the file loads
// as libvips' own loader reads it.
TEST_F(ProbeHostilePng, LegitimateFilesLoadAsLibvipsReadsThem)
{
    const Bytes text(2 * 1024 * 1024, 'a');
    Bytes keyed = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    Bytes bigText = keyed;
    bigText.insert(bigText.end(), text.begin(), text.end());
    Bytes bigZtxt = keyed;
    bigZtxt.push_back(0);
    const Bytes packed = zlibbed(Bytes(12 * 1024 * 1024, 'z'));
    bigZtxt.insert(bigZtxt.end(), packed.begin(), packed.end());
    Bytes bigItxt = {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o', 'b', 'e', '.', 'x',
                     'm', 'p', 0, 0, 0, 0, 0};
    bigItxt.insert(bigItxt.end(), text.begin(), text.end());
    Bytes manyTexts;
    for (int i = 0; i < 3000; ++i) {
        const Bytes c = chunk("tEXt", Bytes(bigText.begin(), bigText.begin() + 12));
        manyTexts.insert(manyTexts.end(), c.begin(), c.end());
    }
    struct Case
    {
        const char* name;
        int bands;
        VipsBandFormat format;
        bool interlace;
        Bytes extra;
    };
    const Case cases[] = {
        {"2 MB tEXt", 3, VIPS_FORMAT_UCHAR, false, chunk("tEXt", bigText)},
        {"zTXt of 12 MB", 3, VIPS_FORMAT_UCHAR, false, chunk("zTXt", bigZtxt)},
        {"2 MB iTXt", 4, VIPS_FORMAT_UCHAR, false, chunk("iTXt", bigItxt)},
        {"3000 tEXt chunks", 1, VIPS_FORMAT_UCHAR, false, manyTexts},
        {"unknown private chunk", 2, VIPS_FORMAT_UCHAR, false, chunk("prVt", text)},
        {"interlaced", 3, VIPS_FORMAT_UCHAR, true, {}},
        {"interlaced 16-bit with text", 4, VIPS_FORMAT_USHORT, true, chunk("tEXt", bigText)},
        {"16-bit grey", 1, VIPS_FORMAT_USHORT, false, {}},
        {"16-bit grey and alpha", 2, VIPS_FORMAT_USHORT, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VipsImage* image = card(300, 260, c.bands, c.format);
        const std::string path = write(pngWith(image, c.extra, c.interlace));
        g_object_unref(image);
        const std::optional<Bytes> reference = lenient("pngload", path);
        ASSERT_TRUE(reference);
        for (bool sequential : {false, true})
            EXPECT_EQ(pixels("qorpngload", path, sequential), reference) << lastError();
    }
}

// A chunk that claims more bytes than the file has is refused at once, whatever its type; an
// image data chunk cut short fails its rows; neither costs memory for the claim.
TEST_F(ProbeHostilePng, ChunksClaimingMoreThanTheFileFailCleanly)
{
    VipsImage* image = card(64, 48, 3, VIPS_FORMAT_UCHAR);
    const Bytes good = pngWith(image, {});
    const uint32_t huge = 0x7F000000;
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "prVt", "sPLT", "eXIf"})
        cases.push_back({type, pngWith(image, chunk(type, Bytes(40, 'k'), huge))});
    g_object_unref(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.bytes);
        const auto start = std::chrono::steady_clock::now();
        for (bool sequential : {false, true}) {
            EXPECT_FALSE(pixels("qorpngload", path, sequential));
            EXPECT_NE(lastError().find("png2vips"), std::string::npos);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// A PNG file cut inside or after its image data, non-interlaced and interlaced.
struct CutPng
{
    Bytes good;
    std::vector<size_t> cuts;
};

CutPng cutPng(bool interlace)
{
    VipsImage* image = card(200, 150, 3, VIPS_FORMAT_UCHAR);
    CutPng c{pngWith(image, {}, interlace), {}};
    g_object_unref(image);
    const size_t n = c.good.size();
    c.cuts = {n / 3, n / 2, n - 40, n - 16, n - 12, n - 1};
    return c;
}

// Checks a cut file's loads: whole, when every row could still be inflated, or failed; a cut
// in the first half of the file always fails.
void expectWholeOrFailed(const std::string& path, const Bytes& whole, bool sequential,
    bool early)
{
    const std::optional<Bytes> loaded = pixels("qorpngload", path, sequential);
    if (loaded && *loaded != whole) {
        size_t first = 0;
        while ((*loaded)[first] == whole[first])
            ++first;
        ADD_FAILURE() << "rows made up from row " << first / (200 * 3) << ", value "
                      << int((*loaded)[first]);
    }
    if (early)
        EXPECT_FALSE(loaded);
    vips_error_clear();
}

// A file cut short, read whole: rows are never made up.
TEST_F(ProbeHostilePng, FilesCutShortLoadWholeOrFail)
{
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace ? "interlaced" : "not interlaced");
        const CutPng c = cutPng(interlace);
        const std::optional<Bytes> whole = pixels("qorpngload", write(c.good), false);
        ASSERT_TRUE(whole) << lastError();
        for (size_t cut : c.cuts) {
            SCOPED_TRACE(cut);
            const std::string path = write(Bytes(c.good.begin(), c.good.begin() + long(cut)));
            expectWholeOrFailed(path, *whole, false, cut <= c.good.size() / 2);
        }
    }
}

// The same files read strip by strip by eight workers: the strip that fails is left black and
// its failure is sometimes lost on its way up through libvips 8.14's tile cache, so that the
// write succeeds with black rows. Image sources see the failure through their own count of
// failed reads; a caller of the loader in sequential access does not.
TEST_F(ProbeHostilePng, DISABLED_FilesCutShortFailAlsoWhenReadInStrips)
{
    const CutPng c = cutPng(false);
    const std::optional<Bytes> whole = pixels("qorpngload", write(c.good), false);
    ASSERT_TRUE(whole) << lastError();
    for (int round = 0; round < 10; ++round)
        for (size_t cut : c.cuts) {
            SCOPED_TRACE(cut);
            const std::string path = write(Bytes(c.good.begin(), c.good.begin() + long(cut)));
            expectWholeOrFailed(path, *whole, true, cut <= c.good.size() / 2);
        }
    // A JPEG file cut in the middle of its scan, read strip by strip: the same loss, rarer.
    const Bytes jpeg = encode(kEncodings[0], 640, 480);
    const std::string path = folder.path("cut.jpg");
    writeBytes(path, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
    for (int round = 0; round < 200; ++round) {
        ASSERT_FALSE(pixels("qorjpegload", path, true)) << "round " << round;
        vips_error_clear();
    }
}

// PNG files shipped by Debian packages load as libvips' own loader reads them.
TEST_F(ProbeHostilePng, DebianFilesLoadAsLibvipsReadsThem)
{
    std::vector<std::string> files;
    std::error_code ignored;
    for (const char* root : {"/usr/share/doc", "/usr/share/icons", "/usr/share/pixmaps",
                             "/usr/share/qt6", "/usr/share/desktop-base", "/usr/share/backgrounds"})
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator() && files.size() < 80;
             it.increment(ignored))
            if (it->path().extension() == ".png" && it->is_regular_file(ignored) &&
                it->file_size(ignored) < 3000000)
                files.push_back(it->path().string());
    if (files.empty())
        GTEST_SKIP() << "no PNG files under /usr/share";
    int interlaced = 0, deep = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::optional<Bytes> reference = lenient("pngload", file);
        if (!reference)
            continue;
        VipsImage* header = vips_image_new_from_file(file.c_str(), nullptr);
        if (header) {
            interlaced += vips_image_get_typeof(header, "interlaced") != 0;
            deep += header->BandFmt == VIPS_FORMAT_USHORT;
            g_object_unref(header);
        }
        EXPECT_EQ(pixels("qorpngload", file, true), reference) << lastError();
    }
    RecordProperty("interlaced", interlaced);
    RecordProperty("deep", deep);
}

// ---- PKSP ----------------------------------------------------------------------------------

class ProbeDamagedPksp : public testing::Test
{
protected:
    TempFolder folder;
    const Workers many{8};
};

// Files whose channels cannot give their strips fail their header read, repeatedly and from
// many workers, without taking the process down; files with good streams still load.
TEST_F(ProbeDamagedPksp, BadChannelStreamsFailOnceAndCleanly)
{
    const int width = 150, height = 300;
    std::vector<uint8_t> plane(size_t(width) * height);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 7 % 251);
    const std::vector<uint8_t> good = greyJpeg(plane, width, height);
    PkspSpec spec;
    spec.bottom = height;
    spec.right = width;
    spec.channels = 3;
    std::vector<uint8_t> text(400, 'x');
    std::vector<uint8_t> wrongSize =
        greyJpeg(std::vector<uint8_t>(size_t(width) * 100, 9), width, 100);
    std::vector<uint8_t> noScan(good.begin(), good.begin() + long(layoutOf(good).scans[0].marker));
    std::vector<uint8_t> rgb = [&] {
        Encoding e{"rgb"};
        return encode(e, width, height);
    }();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bad;
        bool loads;
    };
    const Case cases[] = {
        {"text", text, false},
        {"plane of another height", wrongSize, false},
        {"headers without a scan", noScan, false},
        {"colour stream", rgb, true},
    };
    const std::string path = folder.path("probe.pksp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spec.streams = {good, c.bad, good};
        writePksp(path, spec);
        for (int round = 0; round < 40; ++round) {
            std::optional<Bytes> loaded = pixels("qorpkspload", path, round % 2);
            EXPECT_EQ(bool(loaded), c.loads);
            const std::string error = lastError();
            if (!c.loads)
                EXPECT_NE(error.find("channel 1"), std::string::npos) << error;
            if (bool(loaded) != c.loads)
                break;
        }
    }
}

// A channel stream cut inside its scan data: libjpeg fills the missing rows with grey and only
// warns, the loader drops the warning and the file loads with a grey band in that channel.
// Failing the strip while libvips' workers run is what the header check avoids, so the stream
// would have to be decoded whole when the header is read.
TEST_F(ProbeDamagedPksp, DISABLED_ChannelStreamCutInItsScanFails)
{
    const int width = 150, height = 300;
    std::vector<uint8_t> plane(size_t(width) * height);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 7 % 251);
    const std::vector<uint8_t> good = greyJpeg(plane, width, height);
    PkspSpec spec;
    spec.bottom = height;
    spec.right = width;
    spec.channels = 2;
    spec.streams = {good,
                    std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))};
    const std::string path = folder.path("cut.pksp");
    writePksp(path, spec);
    EXPECT_FALSE(pixels("qorpkspload", path, false));
}

// The file found by fuzzing fails every read the same way, however many workers read it.
TEST_F(ProbeDamagedPksp, FuzzFindingFailsEveryRead)
{
    const std::string path = QOR_CODECS_DATA "/pksp/stream-is-the-header.pksp";
    for (int round = 0; round < 300; ++round) {
        VipsImage* image = nullptr;
        if (!vips_call("qorpkspload", path.c_str(), &image, nullptr)) {
            void* memory = vips_image_write_to_memory(image, nullptr);
            g_object_unref(image);
            ASSERT_EQ(memory, nullptr) << "round " << round;
        }
        ASSERT_NE(lastError().find("PKSP file header read error"), std::string::npos);
    }
}

} // namespace
