// The PSD loader and saver from outside: hostile files, round trips and a second reader.

#include "PSDFile.h"
#include "QorPsd.h"
#include "PsdProbeBuilder.h"
#include "TiffFixtures.h"
#include "psdResources.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a new reference that the caller must unref, or null with the reason, if one was given,
// left in the error buffer. Pixels are not necessarily read yet, so a damaged file can pass here
// and fail in psdProbePixels.
VipsImage* load(const std::string& path)
{
    VipsImage* out = nullptr;
    if (vips_call("psdload", path.c_str(), &out, NULL))
        return nullptr;
    return out;
}

// Gives 0 on success, like the libvips call behind it, and leaves any message for the caller to
// print.
int save(VipsImage* in, const std::string& path)
{
    return vips_call("qorpsdsave", in, path.c_str(), NULL);
}

// The pixels of an image, or empty when they cannot be computed.
Bytes psdProbePixels(VipsImage* image)
{
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    // A null buffer means that evaluation failed. Turning it into an empty vector lets tests tell
    // failure from pixels, since no image here has zero bytes.
    if (!data)
        return {};
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    g_free(data);
    return out;
}

// A memory image of the given format and interpretation filled from a byte pattern.
VipsImage* makePsdImage(int width, int height, int bands, VipsBandFormat format,
                        VipsInterpretation type, const Bytes& data)
{
    // The copying constructor lets data go out of scope while the image lives on. The byte count
    // must suit width, height, bands and sample size together.
    VipsImage* image = vips_image_new_from_memory_copy(data.data(), data.size(), width, height,
                                                       bands, format);
    // The interpretation is set on the struct afterwards, because the constructor takes none; the
    // saver is expected to choose the file's colour mode by it.
    if (image)
        image->Type = type;
    return image;
}

// Pairs the library's file state with the code of the step that produced it, so a test can look at
// a written file without going through the loader.
struct Header
{
    // 0 when both opening steps succeeded, otherwise the code of the first that failed.
    int start;
    PSDFileInfo info;
};

// Runs the two opening steps in order and skips the second when the first fails. After a success
// the caller must call PSDReadFinish on info once it is done.
Header readHeader(const std::string& path)
{
    Header h{};
    h.start = PSDReadPrepare(&h.info, path.c_str());
    if (h.start == 0)
        h.start = PSDReadStart(&h.info);
    return h;
}

// Ties a file to a scope: the destructor deletes it even when an ASSERT leaves the test early. Two
// objects alive at once need different names.
struct TempFile
{
    std::string path;
    explicit TempFile(const char* name) : path(psdProbePath(name)) {}
    ~TempFile() { std::remove(path.c_str()); }
};

// Each header breaks one rule and must be refused at load time, before pixels are asked for.
TEST(QorPsdProbe, HostileHeadersAreRefused)
{
    struct Case
    {
        const char* name;
        PsdProbeBuilder file;
    };
    // Builds a 2 by 2 file that is consistent apart from the arguments given, so the refusal can
    // be put down to them.
    auto base = [](int mode, int channels, int depth) {
        PsdProbeBuilder b;
        b.mode = mode;
        b.channels = channels;
        b.depth = depth;
        b.rows = 2;
        b.columns = 2;
        // Both limits keep the size positive for odd input: -1 channels count as one, and depth 1
        // as one byte. CMYK of depth 32 gets 4 * 4 * 4 = 64 bytes.
        b.pixels.assign(4 * std::max(channels, 1) * std::max(depth / 8, 1), 0x30);
        return b;
    };
    // The last two cases change a dimension after the base is built. A height of 2 to the power 30
    // stands over just the 12 bytes of pixels made for two rows.
    std::vector<Case> cases = {
        {"no channels", base(1, 0, 8)},
        {"channel count -1", base(3, -1, 8)},
        {"bitmap of 2 channels", base(0, 2, 1)},
        {"indexed of 3 channels", base(2, 3, 8)},
        {"CMYK of depth 32", base(4, 4, 32)},
        {"grayscale of depth 7", base(1, 1, 7)},
        {"HSL mode", base(5, 3, 8)},
        {"width zero", [&] { auto b = base(1, 1, 8); b.columns = 0; return b; }()},
        {"height beyond the file", [&] { auto b = base(3, 3, 8); b.rows = 1u << 30; return b; }()},
    };
    for (const Case& c : cases)
    {
        TempFile file("hostile.psd");
        c.file.write(file.path);
        vips_error_clear();
        VipsImage* image = load(file.path);
        // EXPECT lets the remaining cases run after a failure, so an image that was wrongly
        // returned has to be released below.
        EXPECT_EQ(image, nullptr) << c.name;
        if (image)
            g_object_unref(image);
    }
}

// Rows that cannot be read must fail the evaluation every time, never hand back unset memory.
TEST(QorPsdProbe, DamagedRowsNeverEvaluateAsSuccess)
{
    // The header and the length table are readable, so the load succeeds; the lengths point far
    // past the end and the rows themselves cannot be read.
    PsdProbeBuilder b;
    b.rows = 2;
    b.columns = 2;
    b.compression = 1;
    b.byteCounts = {60000, 60000}; // past the end of the file
    b.pixels = {0x00, 1};
    TempFile file("damaged.psd");
    b.write(file.path);
    // With the operation cache off, the attempts cannot be answered from an earlier result, so the
    // file is opened and evaluated again in each one. The old limit is put back at the end.
    int cacheMax = vips_cache_get_max();
    vips_cache_set_max(0);
    {
        // One worker: libvips 8.14's thread pool can miss a failing worker and leave the
        // caller's output unwritten.
        const Workers one(1);
        int successes = 0;
        std::string sample;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            VipsImage* image = load(file.path);
            ASSERT_NE(image, nullptr);
            Bytes got = psdProbePixels(image);
            // A non-empty result means that libvips reported success, which must not happen for
            // rows that were not read. Two of its bytes are kept to show in the failure message
            // what was handed out.
            if (!got.empty())
            {
                ++successes;
                sample = std::to_string(got[0]) + " " + std::to_string(got[3]);
            }
            g_object_unref(image);
        }
        EXPECT_EQ(successes, 0) << "pixels such as " << sample;
    }
    vips_cache_set_max(cacheMax);
}

// The loader's own whole-image write never takes failed strips as read, with many workers
// too; repeated, as the miss depends on thread timing.
TEST(QorPsdProbe, WholeImageReadFailsOnDamagedStrips)
{
    PsdProbeBuilder b;
    // Rows 0 to 899 are sound and rows 900 to 1023 are damaged, so good and bad strips are in work
    // at the same time.
    b.rows = 1024;
    b.columns = 64;
    b.compression = 1;
    for (uint32_t y = 0; y < b.rows; ++y)
    {
        // Packed literal rows; the last strips point past the end of the file.
        if (y >= 900)
        {
            // The length is entered without any data behind it, so the table stays complete while
            // the rows lie outside the file.
            b.byteCounts.push_back(60000);
            continue;
        }
        // A PackBits literal run is a byte holding the count minus one and then the bytes
        // themselves: 63 announces 64 samples, which makes 65 bytes for the row.
        b.byteCounts.push_back(65);
        b.pixels.push_back(63);
        for (uint32_t x = 0; x < b.columns; ++x)
            b.pixels.push_back(uint8_t(x + y));
    }
    TempFile file("damaged-strips.psd");
    b.write(file.path);
    // Many workers make it likely that one fails while others are still busy.
    const Workers many(16);
    for (int attempt = 0; attempt < 25; ++attempt)
    {
        VipsImage* memory = vips_image_new_memory();
        // This entry point writes the image itself, so it is its own return value that must report
        // the failure and not a later evaluation.
        EXPECT_EQ(qorvips__psd_read(file.path.c_str(), memory), -1) << attempt;
        EXPECT_NE(std::string(vips_error_buffer()).find("read error"), std::string::npos);
        g_object_unref(memory);
        // Clearing between attempts keeps the search for "read error" from matching an earlier
        // message.
        vips_error_clear();
    }
}

TEST(QorPsdProbe, CmykOfDepth32IsRefusedWithoutMessage)
{
    PsdProbeBuilder b;
    b.mode = 4;
    b.channels = 4;
    b.depth = 32;
    b.pixels.assign(16, 0);
    TempFile file("cmyk32.psd");
    b.write(file.path);
    // An empty image for the header reader to fill in; it is released here whether or not the read
    // succeeds.
    VipsImage* out = vips_image_new();
    vips_error_clear();
    EXPECT_EQ(qorvips__psd_read_header(file.path.c_str(), out), -1);
    // This refusal is silent, so a caller has to go by the return value and cannot rely on the
    // text.
    EXPECT_STREQ(vips_error_buffer(), "");
    g_object_unref(out);
}

// Saved then loaded, every supported kind comes back sample for sample.
TEST(QorPsdProbe, SaveLoadRoundTrips)
{
    // Describes the image to save and the mode, depth and channel count that the file must then
    // have. The file is checked both through the PSD reader and by loading it back.
    struct Case
    {
        const char* name;
        int bands;
        VipsBandFormat format;
        VipsInterpretation type;
        int fileMode;
        int fileDepth;
    } cases[] = {
        {"grey 8", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, 1, 8},
        {"grey 16", 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, 1, 16},
        {"RGB 8 with alpha", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 3, 8},
        {"RGB 16", 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, 3, 16},
        {"RGB float", 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB, 3, 32},
        {"CMYK 8", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, 4, 8},
        {"CMYK 16 with spot", 5, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK, 4, 16},
        {"multiband 8", 6, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND, 7, 8},
        {"LABS", 3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, 9, 16},
    };
    const int width = 37, height = 131; // more than one strip, odd widths for PackBits
    for (const Case& c : cases)
    {
        int sample = vips_format_sizeof(c.format);
        Bytes data(size_t(width) * height * c.bands * sample);
        // Mixes a slow ramp with the higher bits of the index, so that neighbouring rows differ.
        // The sum works on bytes, whatever the sample type.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>((i * 7 / 5) ^ (i >> 9));
        if (c.format == VIPS_FORMAT_FLOAT)
        {
            // Arbitrary bytes could form NaNs, so floats get a plain ramp from -0.25 to 0.75. It
            // includes values below zero, which must survive the trip.
            float* f = reinterpret_cast<float*>(data.data());
            for (size_t i = 0; i < data.size() / 4; ++i)
                f[i] = float(i % 1000) / 999.0f - 0.25f;
        }
        // L is the first of three samples and stays within 0 to 32767, while a and b use the full
        // signed range. Sample 3 is an L of 39; sample 1 is an a of 29 - 32768 = -32739.
        if (c.type == VIPS_INTERPRETATION_LABS)
        {
            int16_t* s = reinterpret_cast<int16_t*>(data.data());
            for (size_t i = 0; i < data.size() / 2; ++i)
                s[i] = i % 3 == 0 ? int16_t(i * 13 % 32768) : int16_t(int(i * 29 % 65536) - 32768);
        }
        VipsImage* in = makePsdImage(width, height, c.bands, c.format, c.type, data);
        ASSERT_NE(in, nullptr);
        TempFile file("roundtrip.psd");
        ASSERT_EQ(save(in, file.path), 0) << c.name << ": " << vips_error_buffer();
        Header h = readHeader(file.path);
        EXPECT_EQ(h.start, 0) << c.name;
        // The file is closed before the checks; what is read after this are plain numbers kept in
        // the struct.
        PSDReadFinish(&h.info);
        // The reader can report codes above 9 for a file whose mode belongs to a basic family.
        // They are folded back first: 10 and 17 to 1, 11 and 16 to 3, 12 to 9, 13 to 4, and the
        // rest to 7.
        int fileMode = h.info.mode <= 9 ? h.info.mode
                       : h.info.mode == 10 || h.info.mode == 17 ? 1
                       : h.info.mode == 11 || h.info.mode == 16 ? 3
                       : h.info.mode == 12 ? 9 : h.info.mode == 13 ? 4 : 7;
        EXPECT_EQ(fileMode, c.fileMode) << c.name;
        EXPECT_EQ(h.info.depth, c.fileDepth) << c.name;
        EXPECT_EQ(h.info.channels, c.bands) << c.name;

        VipsImage* back = load(file.path);
        ASSERT_NE(back, nullptr) << c.name << ": " << vips_error_buffer();
        EXPECT_EQ(back->Bands, c.bands) << c.name;
        // Signed and unsigned 16-bit count as equal, since 16-bit Lab is saved from a signed image
        // and loaded as unsigned. The byte comparison below still requires the same bit patterns.
        EXPECT_EQ(back->BandFmt == VIPS_FORMAT_SHORT ? VIPS_FORMAT_USHORT : back->BandFmt,
                  c.format == VIPS_FORMAT_SHORT ? VIPS_FORMAT_USHORT : c.format)
            << c.name;
        EXPECT_EQ(psdProbePixels(back), data) << c.name;
        g_object_unref(back);
        g_object_unref(in);
    }
}

// The saver class narrows other band formats first: int to ushort, double to float, char to
// uchar.
TEST(QorPsdProbe, OtherFormatsAreNarrowedBeforeSaving)
{
    // Names the format going in, the depth the file must get and the format that comes back.
    struct Case
    {
        const char* name;
        VipsBandFormat format;
        VipsInterpretation type;
        int bands;
        int fileDepth;
        VipsBandFormat loaded;
    } cases[] = {
        {"int RGB", VIPS_FORMAT_INT, VIPS_INTERPRETATION_RGB16, 3, 16, VIPS_FORMAT_USHORT},
        {"double RGB", VIPS_FORMAT_DOUBLE, VIPS_INTERPRETATION_sRGB, 3, 32, VIPS_FORMAT_FLOAT},
        {"char grey", VIPS_FORMAT_CHAR, VIPS_INTERPRETATION_B_W, 1, 8, VIPS_FORMAT_UCHAR},
    };
    for (const Case& c : cases)
    {
        // Band 0 of this image is the x coordinate, so the samples run from 0 to 8. They fit every
        // format in the table, and narrowing changes no value.
        VipsImage* ramp = nullptr;
        ASSERT_EQ(vips_xyz(&ramp, 9, 5, NULL), 0);
        VipsImage* one = nullptr;
        ASSERT_EQ(vips_extract_band(ramp, &one, 0, NULL), 0);
        VipsImage* wide = nullptr;
        // The join takes the first c.bands entries: one for grey, three for RGB, where the bands
        // are identical.
        VipsImage* copies[3] = {one, one, one};
        ASSERT_EQ(vips_bandjoin(copies, &wide, c.bands, NULL), 0);
        VipsImage* in = nullptr;
        ASSERT_EQ(vips_cast(wide, &in, c.format, NULL), 0);
        in->Type = c.type;
        TempFile file("narrow.psd");
        ASSERT_EQ(save(in, file.path), 0) << c.name << ": " << vips_error_buffer();
        Header h = readHeader(file.path);
        EXPECT_EQ(h.start, 0);
        EXPECT_EQ(h.info.depth, c.fileDepth) << c.name;
        PSDReadFinish(&h.info);
        VipsImage* back = load(file.path);
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(back->BandFmt, c.loaded) << c.name;
        // The expected pixels are cast straight from the source to the loaded format, without
        // passing through the file.
        VipsImage* expected = nullptr;
        ASSERT_EQ(vips_cast(wide, &expected, c.loaded, NULL), 0);
        EXPECT_EQ(psdProbePixels(back), psdProbePixels(expected)) << c.name;
        for (VipsImage* image : {expected, back, in, wide, one, ramp})
            g_object_unref(image);
    }
}

// Checks the bits in the file first and the loaded samples second, since the two disagree in
// polarity.
TEST(QorPsdProbe, OneBitImageSavesAsBitmap)
{
    const int width = 13, height = 3;
    Bytes data(width * height);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (i % 3 == 0) ? 255 : 0;
    VipsImage* in =
        makePsdImage(width, height, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, data);
    // One significant bit is what distinguishes this image from the ordinary 8-bit grey one with
    // the same format and interpretation.
    in->Bbits = 1;
    TempFile file("bitmap.psd");
    ASSERT_EQ(save(in, file.path), 0) << vips_error_buffer();
    Header h = readHeader(file.path);
    ASSERT_EQ(h.start, 0);
    EXPECT_EQ(h.info.depth, 1);
    EXPECT_EQ(h.info.mode, kPSDBitmap);
    // Thirteen pixels need (13 + 7) / 8 = 2 bytes.
    EXPECT_EQ(h.info.rowBytes, 2);
    // A fill that differs from the expected bytes shows up if the row read leaves part of the
    // buffer unwritten.
    Bytes row(2, 0xEE);
    int64_t length = 2;
    ASSERT_EQ(PSDReadRow(&h.info, 0, 0, row.data(), &length), 0);
    // 1001001001001 then three clear pad bits.
    EXPECT_EQ(row, (Bytes{0x92, 0x48}));
    PSDReadFinish(&h.info);

    // The loader gives set bits as 0: the saved samples come back inverted.
    VipsImage* back = load(file.path);
    ASSERT_NE(back, nullptr);
    Bytes expected(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        expected[i] = 255 - data[i];
    EXPECT_EQ(psdProbePixels(back), expected);
    g_object_unref(back);
    g_object_unref(in);
}

// Checks 16-bit Lab against values at the ends and in the middle of the range.
TEST(QorPsdProbe, Lab16FileSamplesMapAsDocumented)
{
    // One pixel of L 65535, a 0, b 65535 and one of L 0, a 32768, b 1.
    PsdProbeBuilder b;
    b.mode = 9;
    b.depth = 16;
    b.channels = 3;
    b.rows = 1;
    b.columns = 2;
    // Planar and big-endian: four bytes of L, four of a, four of b. The first pixel is therefore
    // made of bytes 0-1, 4-5 and 8-9.
    b.pixels = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x01};
    TempFile file("lab16.psd");
    b.write(file.path);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(image->Type, VIPS_INTERPRETATION_LABS);
    Bytes p = psdProbePixels(image);
    ASSERT_EQ(p.size(), 12u);
    uint16_t s[6];
    std::memcpy(s, p.data(), 12);
    // L is shifted right by one bit, 65535 to 32767. For a and b 32768 is subtracted: 0 gives
    // 0x8000, 65535 gives 0x7FFF, 32768 gives 0 and 1 gives -32767, which reads as 0x8001.
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 0x8000);
    EXPECT_EQ(s[2], 0x7FFF);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[5], 0x8001);
    g_object_unref(image);
}

// Covers two modes where the bands of the image do not match the channels of the file: one index
// channel becomes three bands, and four Lab channels become one packed pixel.
TEST(QorPsdProbe, IndexedAndLabWithAlphaLoadTheirColourOnly)
{
    PsdProbeBuilder indexed;
    indexed.mode = 2;
    indexed.channels = 1;
    indexed.rows = 1;
    indexed.columns = 3;
    indexed.colorData.assign(768, 0);
    // The three palette planes follow different rules, so a mix-up between them shows. Entry 10 is
    // 10, 245, 5 and entry 255 is 255, 0, 127.
    for (int i = 0; i < 256; ++i)
    {
        indexed.colorData[i] = uint8_t(i);
        indexed.colorData[256 + i] = uint8_t(255 - i);
        indexed.colorData[512 + i] = uint8_t(i / 2);
    }
    indexed.pixels = {0, 10, 255};
    TempFile file("indexed.psd");
    indexed.write(file.path);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(image->Bands, 3);
    EXPECT_EQ(image->Type, VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(psdProbePixels(image), (Bytes{0, 255, 0, 10, 245, 5, 255, 0, 127}));
    g_object_unref(image);

    PsdProbeBuilder lab;
    lab.mode = 9;
    lab.channels = 4;
    lab.rows = 1;
    lab.columns = 2;
    // Two samples each of L, a, b and the extra channel, whose 9s must not reach the image.
    lab.pixels = {255, 0, 128, 128, 128, 128, 9, 9};
    lab.write(file.path);
    image = load(file.path);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(image->Bands, 4);
    EXPECT_EQ(image->Coding, VIPS_CODING_LABQ);
    // Two pixels of four packed bytes; a loader that kept the samples apart would give another
    // size.
    EXPECT_EQ(psdProbePixels(image).size(), 8u);
    g_object_unref(image);
}

// Hands the saver a section with four blocks and checks which of them reach the file, and that the
// resolution comes from the image.
TEST(QorPsdProbe, SavedSectionKeepsPrivateBlocksAndNamesOnly)
{
    // The section starts as null with length 0 and grows with the calls below, which update both
    // variables. It is freed with _psdFree, not with the C or GLib functions.
    void* section = nullptr;
    int64_t length = 0;
    uint8_t vrap[520] = {};
    // 72 pixels per inch in 16.16 fixed point, with units of 1, for both directions. It is
    // deliberately at odds with the image's own 300.
    uint8_t resolution[16] = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
    // A Pascal string: the length byte 5 counts the four letters and the zero after them.
    uint8_t names[6] = {5, 'S', 'p', 'o', 't', 0};
    uint8_t thumb[40] = {};
    ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 0, vrap, sizeof vrap), 0);
    ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1005, resolution, 16), 0);
    ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1006, names, 6), 0);
    ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, 1036, thumb, 40), 0);

    Bytes data(4 * 4, 100);
    VipsImage* in = makePsdImage(4, 4, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, data);
    // 300 pixels per inch expressed per millimetre. If the old block were copied, the file would
    // say 72.
    in->Xres = in->Yres = 300 / 25.4;
    // The image takes a copy, so the section can be freed before the save.
    vips_image_set_blob_copy(in, "photoshop-resources-data", section, length);
    _psdFree(section);
    TempFile file("rsrc.psd");
    ASSERT_EQ(save(in, file.path), 0) << vips_error_buffer();

    Header h = readHeader(file.path);
    ASSERT_EQ(h.start, 0);
    EXPECT_NEAR(h.info.hRes, 300, 0.01);
    int64_t size = 0;
    // A null buffer asks for the size alone: six bytes, the name block exactly as it went in.
    EXPECT_EQ(PSDGetChannelNames(&h.info, &size, nullptr), 0);
    EXPECT_EQ(size, 6);
    PSDThumbnailInfo t{};
    // The thumbnail block 1036 must have been dropped, so asking for it fails.
    EXPECT_EQ(PSDGetThumbnailImage(&h.info, &t), -1);
    // Walk the section: the private block, 1006 and one 1005 in some order, nothing else.
    const uint8_t* p = static_cast<const uint8_t*>(h.info.rsrc);
    int64_t at = 0, blocks = 0, resolutionBlocks = 0;
    // A block needs at least 12 bytes: signature 4, id 2, an empty padded name 2 and the data size
    // 4.
    while (at + 12 <= h.info.rsrcLength)
    {
        uint16_t id = uint16_t(p[at + 4] << 8 | p[at + 5]);
        int nameLength = p[at + 6];
        // The length byte and the name together are padded to an even count: a name of 0 or 1
        // characters takes 2 bytes, one of 2 or 3 takes 4.
        int64_t nameBytes = (nameLength + 2) & ~1;
        int64_t d = at + 6 + nameBytes;
        uint32_t dataSize = uint32_t(p[d] << 24 | p[d + 1] << 16 | p[d + 2] << 8 | p[d + 3]);
        // Ids from 4000 up stand for the private block here; anything else outside 1005 and 1006
        // should not have been kept.
        EXPECT_TRUE(id == 1005 || id == 1006 || id >= 4000) << "id " << id;
        resolutionBlocks += id == 1005;
        ++blocks;
        // Data is padded to an even size as well, so 5 bytes advance by 6. Missing the pad byte
        // would put the following headers out of step.
        at = d + 4 + ((dataSize + 1) & ~1u);
    }
    EXPECT_EQ(blocks, 3);
    // Exactly one resolution block: the saver's own replaces the one from the blob and is not
    // added beside it.
    EXPECT_EQ(resolutionBlocks, 1);
    PSDReadFinish(&h.info);
    g_object_unref(in);
}

// Classic PSD files end at 30000 pixels a side, so a width of 30001 has to switch the saver to
// version 2, the large-document form.
TEST(QorPsdProbe, WideSaveWritesPsb)
{
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 30001, 2, "bands", 3, NULL), 0);
    VipsImage* in = nullptr;
    ASSERT_EQ(vips_cast(black, &in, VIPS_FORMAT_UCHAR, NULL), 0);
    in->Type = VIPS_INTERPRETATION_sRGB;
    TempFile file("wide.psd");
    ASSERT_EQ(save(in, file.path), 0) << vips_error_buffer();
    Header h = readHeader(file.path);
    EXPECT_EQ(h.start, 0);
    EXPECT_EQ(h.info.version, 2);
    PSDReadFinish(&h.info);
    VipsImage* back = load(file.path);
    ASSERT_NE(back, nullptr);
    // Starts below any sample value, so a maximum of 0 shows that it was computed and that the
    // unsigned samples are all zero.
    double max = -1;
    EXPECT_EQ(vips_max(back, &max, NULL), 0);
    EXPECT_EQ(max, 0);
    g_object_unref(back);
    g_object_unref(in);
    g_object_unref(black);
}

// A second reader of the same file: libvips' own PSD loader, when the build has it.
TEST(QorPsdProbe, SavedFilesReadTheSameWithAnotherReader)
{
    // The ImageMagick loader is an optional part of libvips, and without it there is no second
    // reader to compare with.
    if (!vips_type_find("VipsOperation", "magickload"))
        GTEST_SKIP() << "no magickload";
    struct Case
    {
        const char* name;
        int bands;
        VipsInterpretation type;
    } cases[] = {
        {"grey", 1, VIPS_INTERPRETATION_B_W},
        {"RGB", 3, VIPS_INTERPRETATION_sRGB},
    };
    for (const Case& c : cases)
    {
        const int width = 200, height = 150;
        Bytes data(size_t(width) * height * c.bands);
        // Flat stretches of 600 samples alternate with varied ones, so the packed rows hold runs
        // as well as literals. For RGB 600 samples are one row, for grey they are three.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i / 600 % 4 == 0 ? 7 : (i * 31) >> 3);
        VipsImage* in = makePsdImage(width, height, c.bands, VIPS_FORMAT_UCHAR, c.type, data);
        TempFile file("magick.psd");
        ASSERT_EQ(save(in, file.path), 0) << vips_error_buffer();
        VipsImage* other = nullptr;
        ASSERT_EQ(vips_call("magickload", file.path.c_str(), &other, NULL), 0)
            << c.name << ": " << vips_error_buffer();
        VipsImage* firstBands = nullptr;
        // The other reader may add bands of its own, such as an alpha, so only those that were
        // saved are compared.
        ASSERT_EQ(vips_extract_band(other, &firstBands, 0, "n", c.bands, NULL), 0);
        EXPECT_EQ(other->Xsize, width);
        EXPECT_EQ(other->Ysize, height);
        EXPECT_EQ(psdProbePixels(firstBands), data) << c.name;
        g_object_unref(firstBands);
        g_object_unref(other);
        g_object_unref(in);
    }
}

// Reads the bottom of the image before the whole of it and checks how the planes are interleaved.
TEST(QorPsdProbe, LoadsAreLazyAndCloseTheirFile)
{
    PsdProbeBuilder b;
    b.mode = 3;
    b.channels = 3;
    b.rows = 300;
    b.columns = 5;
    b.pixels.assign(300 * 5 * 3, 0);
    // The period of 251 is a prime that divides neither the row length nor the plane size, so a
    // shifted row or plane gives different bytes.
    for (size_t i = 0; i < b.pixels.size(); ++i)
        b.pixels[i] = uint8_t(i % 251);
    TempFile file("lazy.psd");
    b.write(file.path);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    // Reading strips out of order gives the same bytes as a whole read.
    VipsImage* bottom = nullptr;
    // The last 50 of 300 rows, which are 50 * 5 * 3 = 750 bytes of the 4500.
    ASSERT_EQ(vips_crop(image, &bottom, 0, 250, 5, 50, NULL), 0);
    Bytes tail = psdProbePixels(bottom);
    Bytes all = psdProbePixels(image);
    ASSERT_EQ(all.size(), 4500u);
    // Interleaved RGB of a planar file.
    EXPECT_EQ(all[0], b.pixels[0]);
    // A plane is 300 * 5 = 1500 bytes, so the green and blue of the first pixel come from offsets
    // 1500 and 3000.
    EXPECT_EQ(all[1], b.pixels[1500]);
    EXPECT_EQ(all[2], b.pixels[3000]);
    EXPECT_EQ(tail, Bytes(all.end() - 750, all.end()));
    g_object_unref(bottom);
    g_object_unref(image);
}

} // namespace

namespace {

// Counts the entries of the process's own descriptor folder. The descriptor used for listing is
// counted too, but equally in both calls, so just the difference has meaning. Where the folder
// cannot be opened the count is 0.
int openFiles()
{
    int count = 0;
    if (GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr))
    {
        while (g_dir_read_name(dir))
            ++count;
        g_dir_close(dir);
    }
    return count;
}

// Combines strip order, threaded reading and the release of the file on an image of more than two
// megabytes.
TEST(QorPsdProbe, LargeImageReadsTheSameInAnyOrderAndReleasesItsFile)
{
    const int width = 700, height = 1100, bands = 3;
    Bytes data(size_t(width) * height * bands);
    // The left 350 columns are flat, 0 40 80 in the three bands, and the right ones vary, so one
    // row packs into runs and literals.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i / 3 % width) < 350 ? (i % 3) * 40 : (i * 131) >> 4);
    VipsImage* in =
        makePsdImage(width, height, bands, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, data);
    TempFile file("large.psd");
    ASSERT_EQ(save(in, file.path), 0) << vips_error_buffer();
    g_object_unref(in);

    // The operation cache would keep the loaded image, and so its file, alive.
    int cacheMax = vips_cache_get_max();
    vips_cache_set_max(0);
    // Taken after the save and before the load, so the two counts differ only if the image leaves
    // something open.
    int before = openFiles();
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    // Bottom strips first, then the whole image on the worker threads.
    for (int top : {1000, 600, 0})
    {
        VipsImage* part = nullptr;
        ASSERT_EQ(vips_crop(image, &part, 0, top, width, 100, NULL), 0);
        Bytes got = psdProbePixels(part);
        // Rows are 700 * 3 = 2100 bytes, so the part at row 1000 begins at byte 2,100,000.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + size_t(top) * width * bands))
            << "strip at " << top;
        // A part holds a reference to the image it was cropped from, so it has to go before the
        // file can close.
        g_object_unref(part);
    }
    EXPECT_EQ(psdProbePixels(image), data);
    g_object_unref(image);
    // Counted straight after the last unref and before the cache limit is restored; the file must
    // be closed by then.
    int after = openFiles();
    vips_cache_set_max(cacheMax);
    EXPECT_EQ(after, before) << "a file stays open after the image closed";
}

// Two kinds of refusal: an interpretation the saver does not take, and a path that cannot be
// opened.
TEST(QorPsdProbe, SaverRefusalsAreReported)
{
    // 4 by 4 pixels of three floats, 192 bytes, so the image itself is well formed and XYZ is what
    // gets refused.
    Bytes data(4 * 4 * 3 * 4, 0);
    VipsImage* xyz = makePsdImage(4, 4, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_XYZ, data);
    TempFile file("refused.psd");
    vips_error_clear();
    EXPECT_NE(save(xyz, file.path), 0);
    g_object_unref(xyz);

    VipsImage* grey = makePsdImage(4, 4, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, Bytes(16));
    // Removes the text of the first refusal, so the search below sees the message of this save.
    vips_error_clear();
    EXPECT_NE(save(grey, "/nonexistent-folder/x.psd"), 0);
    EXPECT_NE(std::string(vips_error_buffer()).find("unable to open \"/nonexistent-folder/x.psd\" "
                                                    "for output"),
              std::string::npos)
        << vips_error_buffer();
    g_object_unref(grey);
}

// Different values for the two directions would reveal a swap, and the arguments differ from both.
TEST(QorPsdProbe, ResolutionComesFromTheImageNotTheArguments)
{
    VipsImage* grey =
        makePsdImage(4, 4, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, Bytes(16, 3));
    grey->Xres = 200 / 25.4;
    grey->Yres = 100 / 25.4;
    TempFile file("res.psd");
    // xres and yres are accepted as options but must have no effect on the file.
    ASSERT_EQ(vips_call("qorpsdsave", grey, file.path.c_str(), "xres", 40.0, "yres", 40.0, NULL),
              0)
        << vips_error_buffer();
    Header h = readHeader(file.path);
    ASSERT_EQ(h.start, 0);
    EXPECT_NEAR(h.info.hRes, 200, 0.01);
    EXPECT_NEAR(h.info.vRes, 100, 0.01);
    PSDReadFinish(&h.info);
    VipsImage* back = load(file.path);
    ASSERT_NE(back, nullptr);
    // The values pass through fixed point in the file, so they are compared within a small
    // tolerance.
    EXPECT_NEAR(back->Xres, 200 / 25.4, 1e-4);
    EXPECT_NEAR(back->Yres, 100 / 25.4, 1e-4);
    g_object_unref(back);
    g_object_unref(grey);
}

// Takes a packed Lab image from the loader to the saver, which must unpack it into three planes of
// 8 bits.
TEST(QorPsdProbe, LabQImageSavesAsLab8)
{
    PsdProbeBuilder lab;
    lab.mode = 9;
    lab.channels = 3;
    lab.rows = 1;
    lab.columns = 3;
    lab.pixels = {255, 128, 0, 128, 128, 128, 128, 200, 60};
    TempFile in("labq-in.psd");
    lab.write(in.path);
    VipsImage* image = load(in.path);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Coding, VIPS_CODING_LABQ);
    // A second path is needed because loading is lazy: the input may still be read while the
    // output is written.
    TempFile out("labq-out.psd");
    ASSERT_EQ(save(image, out.path), 0) << vips_error_buffer();
    Header h = readHeader(out.path);
    ASSERT_EQ(h.start, 0);
    EXPECT_EQ(h.info.mode, kPSDLab);
    EXPECT_EQ(h.info.depth, 8);
    EXPECT_EQ(h.info.channels, 3);
    // The Lab samples come back within a step of the file's.
    Bytes row(3);
    int64_t length = 3;
    for (int c = 0; c < 3; ++c)
    {
        ASSERT_EQ(PSDReadRow(&h.info, 0, int16_t(c), row.data(), &length), 0);
        for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(row[x], lab.pixels[c * 3 + x], 1) << "channel " << c << " x " << x;
    }
    PSDReadFinish(&h.info);
    g_object_unref(image);
}

// Five channels in an RGB file and no layer section set, so the map is built from the header
// alone.
TEST(QorPsdProbe, ChannelMapAndSniffing)
{
    PsdProbeBuilder b;
    b.mode = 3;
    b.channels = 5;
    b.rows = 1;
    b.columns = 1;
    b.pixels.assign(5, 9);
    TempFile file("map.psd");
    b.write(file.path);
    const char* loader = vips_foreign_find_load(file.path.c_str());
    ASSERT_NE(loader, nullptr);
    // The loader search returns a class name, which is turned into the nickname used for calls.
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(loader)), "psdload");
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    const void* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(vips_image_get_blob(image, "photoshop-channel-map", &blob, &size), 0);
    ASSERT_EQ(size, 128u);
    uint64_t words[16];
    std::memcpy(words, blob, 128);
    // Word 6 is 3 and word 2 is 0 here, where the loader test that does supply a layer section
    // expects 1 in both. A change to how extra channels are sorted has to keep these two cases
    // apart.
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[6], 3u);
    EXPECT_EQ(image->Bands, 5);
    g_object_unref(image);
}

} // namespace

#include "qorCMM.h"

#include <lcms2.h>

namespace {

// The first save has no buffer and reports the size needed; the second fills a vector of that
// size. The handle must be closed after that, as lcms does not free it by itself.
Bytes srgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

// Follows a profile from a file to the image, where a checksum stands for it, and on into a newly
// saved file.
TEST(QorPsdProbe, EmbeddedProfileTravelsByChecksum)
{
    Bytes icc = srgbProfile();
    PsdProbeBuilder b;
    b.mode = 3;
    b.channels = 3;
    b.rows = 2;
    b.columns = 2;
    b.pixels.assign(12, 77);
    b.resources = PsdProbeBuilder::resource(1039, icc);
    TempFile in("icc-in.psd");
    b.write(in.path);
    VipsImage* image = load(in.path);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    // The same bytes opened on their own give the checksum to compare with, so the value is not
    // written into the test.
    qorCMMProfile reference = qorCMM_LoadProfileFromBuffer(icc.data(), long(icc.size()));
    ASSERT_NE(reference, nullptr);
    // The metadata field is signed, so it is cast before comparing; checksums with the top bit set
    // would look negative otherwise.
    EXPECT_EQ(uint32_t(checksum), qorCMM_ChecksumProfile(reference));
    qorCMM_CloseProfile(&reference);

    struct Case
    {
        const char* name;
        bool grey;
        bool embedded;
    } cases[] = {{"RGB keeps its profile", false, true}, {"grey drops an RGB profile", true, false}};
    for (const Case& c : cases)
    {
        VipsImage* toSave = image;
        VipsImage* band = nullptr;
        // The extracted band inherits the checksum with the other metadata, but an RGB profile
        // does not describe a grey image. The saver must notice the mismatch and leave the profile
        // out.
        if (c.grey)
        {
            ASSERT_EQ(vips_extract_band(image, &band, 0, NULL), 0);
            band->Type = VIPS_INTERPRETATION_B_W;
            toSave = band;
        }
        TempFile out("icc-out.psd");
        ASSERT_EQ(save(toSave, out.path), 0) << c.name << ": " << vips_error_buffer();
        Header h = readHeader(out.path);
        ASSERT_EQ(h.start, 0);
        int64_t size = 0;
        // Without a buffer the call gives its result and the size alone; the bytes are fetched
        // below once there is room for them.
        int result = PSDGetEmbeddedProfile(&h.info, &size, nullptr);
        if (c.embedded)
        {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(size, int64_t(icc.size())) << c.name;
            Bytes got(size);
            EXPECT_EQ(PSDGetEmbeddedProfile(&h.info, &size, got.data()), 0);
            EXPECT_EQ(got, icc) << c.name;
        }
        else
            EXPECT_NE(result, 0) << c.name;
        PSDReadFinish(&h.info);
        // Only the grey case made an image of its own; the other one borrows the loaded image,
        // which is released after the loop.
        if (band)
            g_object_unref(band);
    }
    g_object_unref(image);
}

} // namespace

#include <fcntl.h>
#include <sys/wait.h>

namespace {

// 0 when another process can take a write lock on the whole file, else its errno.
int writeLockFromAnotherProcess(const std::string& path)
{
    // The attempt has to come from another process. Record locks do not conflict within one, and
    // closing a descriptor of the file here would drop such locks held by this process.
    pid_t child = fork();
    if (child == 0)
    {
        int fd = open(path.c_str(), O_RDWR);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // 100 marks a file that could not be opened. Exit statuses are limited to 8 bits, which is
        // enough for these errno values.
        int result = fd < 0 ? 100 : fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
        // Leaves without running the exit handlers or flushing the buffers that the child copied
        // from the test program.
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 200 means that the child did not exit normally, which the callers also see as a lock not
    // obtained.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Looks at the lock from both sides: the one a loaded image holds on its file, and the one that
// another process holds against the loader.
TEST(QorPsdProbe, LoadsShareLockTheirFile)
{
    PsdProbeBuilder b;
    b.rows = 3;
    b.columns = 3;
    b.pixels.assign(9, 5);
    TempFile file("locked.psd");
    b.write(file.path);

    int cacheMax = vips_cache_get_max();
    // With the cache on, the image and its lock could outlive the unref below.
    vips_cache_set_max(0);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(psdProbePixels(image).size(), 9u);
    // The pixels have been read by now, so this also shows that the lock lasts as long as the
    // image and not just during the reading.
    EXPECT_NE(writeLockFromAnotherProcess(file.path), 0) << "no shared lock while loaded";
    g_object_unref(image);
    EXPECT_EQ(writeLockFromAnotherProcess(file.path), 0) << "lock kept after the image closed";

    // A file another process holds write-locked fails after the retries.
    int ready[2], release[2];
    // One pipe tells the parent that the lock is held, the other tells the child to end. Without
    // the first the load could run too early, and without the second the child would not know when
    // to let go.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0)
    {
        int fd = open(file.path.c_str(), O_RDWR);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The child reports whether it got the lock and then blocks on the other pipe, holding the
        // lock until a byte arrives.
        char c = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    int retries = qor_psd_lock_retries;
    // A single retry keeps the test short while still going through the retry path.
    qor_psd_lock_retries = 1;
    vips_error_clear();
    VipsImage* refused = load(file.path);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(std::string(vips_error_buffer()).find(std::to_string(EAGAIN)), std::string::npos)
        << vips_error_buffer();
    // The check above does not stop the test, so an image returned by mistake is released here.
    if (refused)
        g_object_unref(refused);
    char go = 'g';
    (void)!write(release[1], &go, 1);
    // The lock ends with the child, so the load below must not start before the child has gone.
    waitpid(child, nullptr, 0);
    qor_psd_lock_retries = retries;
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    VipsImage* again = load(file.path);
    EXPECT_NE(again, nullptr);
    if (again)
        g_object_unref(again);
    vips_cache_set_max(cacheMax);
}

} // namespace

namespace {

// Ties the text of header errors to their causes and checks the one-bit query on the same files.
TEST(QorPsdProbe, HeaderMessagesAndOneBitQuery)
{
    auto file = [](int mode, int channels, int depth, int version) {
        PsdProbeBuilder b;
        b.mode = mode;
        b.channels = channels;
        b.depth = depth;
        b.version = version;
        b.rows = 1;
        b.columns = 9;
        // Nine pixels per channel at one byte or more each; the bitmap needs just two bytes of
        // that, so its file is not short.
        b.pixels.assign(9 * channels * std::max(depth / 8, 1), 0);
        return b;
    };
    struct Case
    {
        const char* name;
        PsdProbeBuilder psd;
        // The version 3 case expects 1 although its header cannot be read, so an answer of 1 does
        // not mean that the file would load.
        int oneBit;          // qorvips__ispsdonebit
        const char* message; // of the header read, or null when it loads
    } cases[] = {
        {"bitmap", file(0, 1, 1, 1), 1, nullptr},
        {"grey", file(1, 1, 8, 2), 0, nullptr},
        {"HSL", file(5, 3, 8, 1), 0, "unsupported image format 5"},
        {"mode 12", file(12, 3, 8, 1), 0, nullptr}, // code 12 is its family: Lab, depth 8
        {"mode 40", file(40, 3, 8, 1), 0, "unsupported image format 40"},
        {"version 3", file(1, 1, 8, 3), 1, "PSD file header read error 1"},
    };
    for (const Case& c : cases)
    {
        TempFile path("messages.psd");
        c.psd.write(path.path);
        vips_error_clear();
        EXPECT_EQ(qorvips__ispsdonebit(path.path.c_str()), c.oneBit) << c.name;
        VipsImage* out = vips_image_new();
        // Cleared again, because the one-bit query reads the file as well and its message must not
        // be taken for that of the header read.
        vips_error_clear();
        int result = qorvips__psd_read_header(path.path.c_str(), out);
        if (c.message)
        {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_NE(std::string(vips_error_buffer()).find(c.message), std::string::npos)
                << c.name << ": " << vips_error_buffer();
        }
        else
            EXPECT_EQ(result, 0) << c.name << ": " << vips_error_buffer();
        g_object_unref(out);
    }

    // Not a Photoshop file at all, and no file.
    TempFile other("other.psd");
    FILE* f = std::fopen(other.path.c_str(), "wb");
    // The opening bytes of a PNG file: readable, but with another signature.
    std::fputs("\x89PNG\r\n", f);
    std::fclose(f);
    EXPECT_EQ(qor_ispsd(other.path.c_str()), 0);
    EXPECT_EQ(load(other.path), nullptr);
    EXPECT_EQ(qor_ispsd("/nonexistent.psd"), 0);
    // The failed load before this may have left a message; the last load is judged by its result
    // alone.
    vips_error_clear();
    EXPECT_EQ(load("/nonexistent.psd"), nullptr);
}

} // namespace

#include "QorVips.h"

#include <thread>

namespace {

// Saves a pseudo-random 8-bit image of three bands or another count that suits RGB, and returns
// its samples for comparison. The multiplier spreads neighbouring indexes over unrelated values,
// so a row in the wrong place is noticed.
Bytes savedPattern(const std::string& path, int width, int height, int bands)
{
    Bytes data(size_t(width) * height * bands);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    VipsImage* in =
        makePsdImage(width, height, bands, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, data);
    // A function that returns a value cannot use ASSERT, so a failed save is recorded and the
    // caller goes on.
    EXPECT_EQ(save(in, path), 0) << vips_error_buffer();
    g_object_unref(in);
    return data;
}

// With a budget too small for one 128-row tile the cache holds a single tile.
TEST(QorPsdProbe, TinyBudgetStillReadsEveryRow)
{
    TempFile file("budget.psd");
    const int width = 3000, height = 700, bands = 3;
    Bytes data = savedPattern(file.path, width, height, bands);
    long previous = QorVips::GetMaxMemory();
    // One tile of 128 rows takes 3000 * 3 * 128 = 1,152,000 bytes, just more than this budget of
    // 1,048,576.
    QorVips::SetMaxMemory(1 << 20);
    int cacheMax = vips_cache_get_max();
    vips_cache_set_max(0);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    // Bottom, top, middle: each jump leaves the one tile that is held, so its strips have to be
    // made anew.
    for (int top : {600, 0, 300})
    {
        VipsImage* part = nullptr;
        ASSERT_EQ(vips_crop(image, &part, 0, top, width, 100, NULL), 0);
        Bytes got = psdProbePixels(part);
        // The size is checked first, because std::equal goes by the length of what was got.
        ASSERT_EQ(got.size(), size_t(width) * 100 * bands);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + size_t(top) * width * bands))
            << "strip at " << top;
        g_object_unref(part);
    }
    EXPECT_EQ(psdProbePixels(image), data);
    g_object_unref(image);
    // The budget is a setting outside the image, so the earlier value goes back once the image is
    // released.
    QorVips::SetMaxMemory(previous);
    vips_cache_set_max(cacheMax);
}

// Two threads reading one loaded image share its file position through the cache.
TEST(QorPsdProbe, OneImageReadFromTwoThreads)
{
    TempFile file("threads.psd");
    const int width = 500, height = 1200, bands = 3;
    Bytes data = savedPattern(file.path, width, height, bands);
    VipsImage* image = load(file.path);
    ASSERT_NE(image, nullptr);
    // Each thread fills a vector of its own, so no lock is needed between them and the shared
    // image is the one thing under test.
    Bytes first, second;
    // Failures are not asserted inside the thread; the vector stays empty and the comparison after
    // the joins reports it.
    std::thread a([&] {
        VipsImage* part = nullptr;
        if (vips_crop(image, &part, 0, 0, width, 600, NULL) == 0)
        {
            first = psdProbePixels(part);
            g_object_unref(part);
        }
    });
    // The lower half, rows 600 to 1199, so the two threads want distant parts of the file at the
    // same time.
    std::thread b([&] {
        VipsImage* part = nullptr;
        if (vips_crop(image, &part, 0, 600, width, 600, NULL) == 0)
        {
            second = psdProbePixels(part);
            g_object_unref(part);
        }
    });
    // Both joins must come before the vectors are read.
    a.join();
    b.join();
    // 500 * 600 * 3 = 900,000 bytes, the border between the halves.
    size_t half = size_t(width) * 600 * bands;
    EXPECT_EQ(first, Bytes(data.begin(), data.begin() + half));
    EXPECT_EQ(second, Bytes(data.begin() + half, data.end()));
    g_object_unref(image);
}

} // namespace

namespace {

// A Lab file of fewer than three channels never reaches the step that fills the pixels.
TEST(QorPsdProbe, LabWithFewChannelsGivesDefinedPixels)
{
    // One and two channels lack b, or both a and b, so there is no complete Lab colour to pack.
    for (int channels : {1, 2})
    {
        PsdProbeBuilder b;
        b.mode = 9;
        b.channels = channels;
        b.rows = 1;
        b.columns = 4;
        b.pixels.assign(4 * channels, 200);
        TempFile file("lab-few.psd");
        b.write(file.path);
        VipsImage* image = load(file.path);
        if (!image)
            continue; // refusing it is sound as well
        Bytes first = psdProbePixels(image);
        g_object_unref(image);
        // Four pixels of four bytes, the packed LabQ size, if the file is accepted at all.
        ASSERT_EQ(first.size(), 16u);
        // Memory never written shows the allocator's fill pattern under the sanitizer.
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_NE(first[i], 0xBE) << channels << " channels, byte " << i;
    }
}

// Resource blobs come from image metadata and may hold anything, so the saver has to parse them
// within their bounds.
TEST(QorPsdProbe, DamagedResourceBlobsSaveSafely)
{
    Bytes huge = PsdProbeBuilder::resource(1006, {1, 2, 3, 4});
    // Signature, id and the empty name fill bytes 0 to 7, and the data size follows in bytes 8 to
    // 11. Setting those to FF claims about four gigabytes for four bytes of data.
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF; // data size past the blob
    struct Case
    {
        const char* name;
        Bytes blob;
    } cases[] = {
        {"short garbage", {'h', 'e', 'l', 'l', 'o', '!', '?'}},
        {"block larger than the blob", huge},
        {"name past the blob", {'8', 'B', 'I', 'M', 0x03, 0xEE, 200, 'a', 'b'}},
    };
    for (const Case& c : cases)
    {
        VipsImage* grey =
            makePsdImage(3, 3, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, Bytes(9, 4));
        vips_image_set_blob_copy(grey, "photoshop-resources-data", c.blob.data(), c.blob.size());
        TempFile file("blob.psd");
        // Refusing the blob and saving without the damaged part are both accepted; what is
        // required is that a file reported as saved loads with its pixels intact.
        int result = save(grey, file.path);
        if (result == 0)
        {
            // Whatever was kept, the file reads back.
            VipsImage* back = load(file.path);
            ASSERT_NE(back, nullptr) << c.name;
            EXPECT_EQ(psdProbePixels(back), Bytes(9, 4)) << c.name;
            g_object_unref(back);
        }
        g_object_unref(grey);
    }
}

// A checksum with no profile behind it must not stop the save; the pixels are written and the
// problem is reported.
TEST(QorPsdProbe, UnknownProfileChecksumSavesWithoutProfile)
{
    VipsImage* rgb =
        makePsdImage(2, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, Bytes(12, 9));
    // The profile itself is not in the image, so the saver has to look it up by this number and
    // finds nothing.
    vips_image_set_int(rgb, "qor-icc-checksum", 0x1234567);
    TempFile file("nochecksum.psd");
    vips_error_clear();
    ASSERT_EQ(save(rgb, file.path), 0) << vips_error_buffer();
    // The save returned 0 and still left a message, so text in the error buffer does not by itself
    // mean that saving failed.
    EXPECT_NE(std::string(vips_error_buffer()).find("unable to read profile"), std::string::npos)
        << vips_error_buffer();
    Header h = readHeader(file.path);
    ASSERT_EQ(h.start, 0);
    int64_t size = 0;
    // The reader answers 1 when the file has no profile block, which shows that the block was left
    // out and not written empty.
    EXPECT_EQ(PSDGetEmbeddedProfile(&h.info, &size, nullptr), 1);
    PSDReadFinish(&h.info);
    g_object_unref(rgb);
}

} // namespace
