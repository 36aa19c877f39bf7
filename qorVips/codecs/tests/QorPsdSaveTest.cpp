// QorPsdSaveTest.cpp (qorVips codecs tests)
// The PSD saver: round trips through the loader for every row of its table, bitmaps, Lab,
// PSB, the resources and profile it carries, refusals that keep an existing file, and
// libvips' own ImageMagick loader reading what we write.

#include "QorPsd.h"

#include "../../psd/tests/PsdFixtures.h"
#include "PSDFile.h"
#include "psdResources.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstring>

using psdfixtures::Bytes;
using psdfixtures::operator+;

namespace
{

// Runs the whole pipeline and returns the samples band-interleaved, row after row, with no header.
// Two images compare equal here when their bytes match, whatever their interpretation or band
// format says. vips_image_write_to_memory hands over a buffer the caller must g_free, so the bytes
// are copied into the vector first.
Bytes psdSavePixels(VipsImage* image)
{
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    Bytes b(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
    g_free(memory);
    return b;
}

// An image of the given layout whose bytes run through many values.
VipsImage* psdRamp(int width, int height, int bands, VipsBandFormat format, VipsInterpretation type)
{
    // n counts bytes, not samples, so a 16-bit image gets independent high and low bytes from the
    // loop below.
    const size_t n = size_t(width) * size_t(height) * size_t(bands) * vips_format_sizeof(format);
    Bytes bytes(n);
    // The i / 5 term keeps the pattern from repeating every 256 bytes: i * 37 alone gives 0 at
    // both byte 0 and byte 256, while the sum gives 0 and 51. A swapped row or band therefore
    // tends to show up in a comparison.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * 37 + i / 5);
    if (format == VIPS_FORMAT_FLOAT)
        for (size_t i = 0; i < n / 4; ++i) {
            // Arbitrary bytes could form NaN or infinity, so float images are refilled with finite
            // values. They run from -3 to about 10.7 (96 / 7 - 3), which includes negatives and
            // values above 1.
            const float v = float(i % 97) / 7.0f - 3.0f;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    // LabS lightness runs from 0 to 32767.
    if (type == VIPS_INTERPRETATION_LABS)
        for (size_t i = 0; i < n; i += 6)
            bytes[i + 1] &= 0x7F;
    // The copying constructor is needed because bytes is a local vector that is gone once this
    // function returns. The caller owns the image and must unref it.
    VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), n, width, height, bands,
                                                       format);
    image->Type = type;
    // libvips resolution is in pixels per millimetre, so 5 and 2.5 become 5 * 25.4 = 127 and 2.5 *
    // 25.4 = 63.5 pixels per inch in the file. The two differ so that swapped axes would be
    // noticed.
    image->Xres = 5;
    image->Yres = 2.5;
    return image;
}

// The written file's header and resources, through the file library.
struct Written
{
    // Both calls return 0 on success, and the second runs only if the first succeeded. Tests look
    // at ok before relying on the fields of info.
    explicit Written(const std::string& path)
    {
        ok = PSDReadPrepare(&info, path.c_str()) == 0 && PSDReadStart(&info) == 0;
    }
    // Runs whether or not the constructor succeeded, so the reader lasts exactly as long as the
    // Written object.
    ~Written() { PSDReadFinish(&info); }
    // Looks only among 8BIM resources; a private block under another type needs Resource with that
    // type.
    bool Has(uint16_t id) const
    {
        void* data = nullptr;
        int64_t size = 0;
        return _psdGetFromRsrcPtr(info.rsrc, info.rsrcLength, PSD_RSRC_8BIM, id, &data,
                                  &size) == 0;
    }
    // Copies the data out, so the result does not depend on info staying alive. A missing resource
    // gives an empty vector, which lets a test expect absence by comparing with Bytes().
    Bytes Resource(uint32_t type, uint16_t id) const
    {
        void* data = nullptr;
        int64_t size = 0;
        if (_psdGetFromRsrcPtr(info.rsrc, info.rsrcLength, type, id, &data, &size))
            return {};
        return Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    }

    PSDFileInfo info;
    bool ok = false;
};

// Returns a built-in profile's bytes, and through checksum the value that an image's
// "qor-icc-checksum" field uses to name it. It is narrowed to int because vips_image_set_int takes
// one.
Bytes psdSaveBuiltInProfile(int id, int& checksum)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    qorCMM_LockProfile(profile, 1);
    checksum = int(qorCMM_ChecksumProfile(profile));
    const void* data = nullptr;
    int64_t size = 0;
    // Selector 3 fills in the data pointer and selector 2 the size. The bytes are copied before
    // the profile is closed, as the pointer comes from the profile.
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    Bytes b(static_cast<const unsigned char*>(data),
            static_cast<const unsigned char*>(data) + size);
    qorCMM_CloseProfile(&profile);
    return b;
}

// Shared by every test here: the libvips error buffer is emptied before the test and must be empty
// after it. A save that succeeds but leaves a message behind thus fails its test, and a test that
// provokes an error has to call vips_error_clear itself.
class QorPsdSave : public testing::Test
{
protected:
    void SetUp() override { vips_error_clear(); }
    void TearDown() override { EXPECT_STREQ(vips_error_buffer(), ""); }

    // Calls the saver by its operation nickname, not by file suffix, so the path's extension plays
    // no part in choosing it. Returns 0 on success; the nullptr ends the list of optional
    // arguments.
    int Save(VipsImage* image, const std::string& path)
    {
        return vips_call("qorpsdsave", image, path.c_str(), nullptr);
    }

    // Returns a new reference the caller must unref, or null on failure with the reason in the
    // error buffer.
    VipsImage* Load(const std::string& path)
    {
        VipsImage* out = nullptr;
        return vips_call("psdload", path.c_str(), &out, nullptr) ? nullptr : out;
    }

    psdfixtures::TempFolder folder;
};

} // namespace

TEST_F(QorPsdSave, EveryTableRowRoundTrips)
{
    // code and depth are what the file header must say, and loaded is the interpretation the
    // loader must give back. That can differ from type: sRGB at 8 bits returns as RGB, and GREY16
    // on 8-bit samples returns as B_W, because there the sample format sets the depth.
    struct Case
    {
        const char* what;
        int bands;
        VipsBandFormat format;
        VipsInterpretation type;
        int code, depth;
        VipsInterpretation loaded;
    };
    // Bands beyond the colour mode's own are kept as further channels. "CMYK 16" has five bands,
    // so it must write five channels in a four-colour mode and read all five back.
    const Case cases[] = {
        {"grey", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, kPSDGray, 8,
         VIPS_INTERPRETATION_B_W},
        {"grey 16", 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, kPSDGray16, 16,
         VIPS_INTERPRETATION_GREY16},
        {"grey16 type at 8 bits", 2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_GREY16, kPSDGray, 8,
         VIPS_INTERPRETATION_B_W},
        {"multiband", 5, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND, kPSDMultichannel, 8,
         VIPS_INTERPRETATION_MULTIBAND},
        {"multiband 16", 6, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_MULTIBAND,
         kPSDMultichannel16, 16, VIPS_INTERPRETATION_MULTIBAND},
        {"sRGB", 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, kPSDRGB, 8,
         VIPS_INTERPRETATION_RGB},
        {"RGB with alpha", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_RGB, kPSDRGB, 8,
         VIPS_INTERPRETATION_RGB},
        {"RGB16", 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, kPSDRGB16, 16,
         VIPS_INTERPRETATION_RGB16},
        {"RGB float", 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB, kPSDRGB32, 32,
         VIPS_INTERPRETATION_sRGB},
        {"CMYK", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, kPSDCMYK, 8,
         VIPS_INTERPRETATION_CMYK},
        {"CMYK 16", 5, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK, kPSDCMYK16, 16,
         VIPS_INTERPRETATION_CMYK},
        {"LABS 16", 3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, kPSDLab16, 16,
         VIPS_INTERPRETATION_LABS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At 8 bits a row is 131 bytes per channel, more than the 128 bytes one PackBits packet
        // can cover, so the row coder has to split it.
        VipsImage* image = psdRamp(131, 260, c.bands, c.format, c.type);
        const std::string path = folder.file("round.psd");
        ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
        {
            // The inner block ends the reader before the loader opens the same path and before the
            // next case overwrites it.
            Written w(path);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.info.mode, c.code);
            EXPECT_EQ(w.info.depth, c.depth);
            // Compression 1 is run-length (PackBits) coding, expected for every row of the table,
            // including the 16-bit and float ones.
            EXPECT_EQ(w.info.compression, 1);
            EXPECT_EQ(w.info.channels, c.bands);
            EXPECT_NEAR(w.info.hRes, 127.0, 1e-4);
            EXPECT_NEAR(w.info.vRes, 63.5, 1e-4);
        }
        VipsImage* back = Load(path);
        ASSERT_NE(back, nullptr) << vips_error_buffer();
        EXPECT_EQ(back->Xsize, 131);
        EXPECT_EQ(back->Ysize, 260);
        EXPECT_EQ(back->Bands, c.bands);
        EXPECT_EQ(back->Type, c.loaded);
        // LabS comes back as the same bit patterns in unsigned samples.
        EXPECT_EQ(psdSavePixels(back), psdSavePixels(image));
        g_object_unref(back);
        g_object_unref(image);
    }
}

TEST_F(QorPsdSave, OneBitImageWritesABitmap)
{
    const Bytes bytes = {255, 0, 0, 255, 255, 255, 0, 0, 255, 0};
    VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), 10, 1, 1,
                                                       VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_B_W;
    // Bbits is what asks for a bitmap. The same one-band 8-bit B_W layout without it is written as
    // kPSDGray, as the "grey" row of the table above shows.
    image->Bbits = 1;
    const std::string path = folder.file("bitmap.psd");
    ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
    Written w(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.mode, kPSDBitmap);
    EXPECT_EQ(w.info.depth, 1);
    Bytes row(2);
    int64_t length = 2;
    ASSERT_EQ(PSDReadRow(&w.info, 0, 0, row.data(), &length), 0);
    // Pixels are packed from the high bit down, 255 giving a set bit. The first eight make
    // 10011100, which is 0x9C; the last two make 10, padded with zeros to 10000000, which is 0x80.
    EXPECT_EQ(row, Bytes({0x9C, 0x80}));
    // Set bits load as black: a bitmap saved and loaded comes back inverted.
    VipsImage* back = Load(path);
    ASSERT_NE(back, nullptr);
    Bytes inverted(bytes);
    for (auto& v : inverted)
        v = uint8_t(255 - v);
    EXPECT_EQ(psdSavePixels(back), inverted);
    g_object_unref(back);
    g_object_unref(image);
}

TEST_F(QorPsdSave, LabImagesWriteLabFiles)
{
    VipsImage* lab = psdRamp(9, 3, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB);
    VipsImage* labq = nullptr;
    // LabQ packs each pixel into four bytes, the last holding the low-order bits of the other
    // three. The saver must unpack that coding and write three 8-bit channels, not four.
    ASSERT_EQ(vips_Lab2LabQ(lab, &labq, nullptr), 0);
    VipsImage* lab8 = psdRamp(9, 3, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB);
    // The order matters: both images go to lab.psd, and the check after the loop needs lab8's file
    // to be the one left there.
    for (VipsImage* image : {labq, lab8}) {
        SCOPED_TRACE(image == labq ? "LabQ" : "8-bit Lab");
        const std::string path = folder.file("lab.psd");
        ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
        Written w(path);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.info.mode, kPSDLab);
        EXPECT_EQ(w.info.depth, 8);
        EXPECT_EQ(w.info.channels, 3);
    }
    // The 8-bit file's bytes are the image's.
    Written w(folder.file("lab.psd"));
    Bytes row(9);
    int64_t length = 9;
    // Reads row 2 of channel 1, one plane of nine samples. At x = 0 the matching interleaved byte
    // is (2 * 9 + 0) * 3 + 1 = 55, where the ramp holds 254, so the file must carry that byte with
    // no sign offset applied.
    ASSERT_EQ(PSDReadRow(&w.info, 2, 1, row.data(), &length), 0);
    const Bytes all = psdSavePixels(lab8);
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(row[size_t(x)], all[size_t((2 * 9 + x) * 3 + 1)]);
    g_object_unref(lab8);
    g_object_unref(labq);
    g_object_unref(lab);
}

TEST_F(QorPsdSave, WideImagesWritePsb)
{
    // These widths sit on either side of the limit: 30000 must still give version 1 and 30001 must
    // give version 2. Both are saved under a .psb name, so it is the width that decides, not the
    // suffix.
    for (int width : {30000, 30001}) {
        VipsImage* image = psdRamp(width, 2, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
        const std::string path = folder.file("wide.psb");
        ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
        Written w(path);
        EXPECT_EQ(w.info.version, width > 30000 ? 2 : 1);
        VipsImage* back = Load(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(psdSavePixels(back), psdSavePixels(image));
        g_object_unref(back);
        g_object_unref(image);
    }
}

TEST_F(QorPsdSave, KeepsPrivateBlocksNamesAndDisplayOnly)
{
    int rgb = 0, cmyk = 0;
    const Bytes rgbProfile = psdSaveBuiltInProfile(2, rgb);
    // Only the checksum is wanted here. It names a real profile that does not suit an RGB image.
    psdSaveBuiltInProfile(7, cmyk);
    // Each block has its own fill byte or text, so the checks below can tell a block carried over
    // from one written anew. The saver has to keep some, replace 1005, and drop 1036 and the
    // incoming 1039.
    Bytes section = psdfixtures::privateResource("VRap", Bytes(520, 3)) +
        psdfixtures::resource(1005, Bytes(16, 1)) + psdfixtures::resource(1006, {2, 'a', 'b'}) +
        psdfixtures::resource(1036, Bytes(40, 2)) + psdfixtures::resource(1007, Bytes(14, 4)) +
        psdfixtures::resource(1039, Bytes(30, 5));
    struct Case { const char* what; int checksum; bool profile; };
    const Case cases[] = {
        {"no profile", 0, false},
        {"fitting profile", rgb, true},
        {"CMYK profile on RGB", cmyk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VipsImage* image = psdRamp(4, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
        vips_image_set_blob_copy(image, "photoshop-resources-data", section.data(),
                                 section.size());
        // A checksum of 0 means the field is not set at all, so the image names no profile.
        if (c.checksum)
            vips_image_set_int(image, "qor-icc-checksum", c.checksum);
        const std::string path = folder.file("rsrc.psd");
        ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
        Written w(path);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.Resource(PSD_RSRC_VRAP, 1), Bytes(520, 3));
        EXPECT_EQ(w.Resource(PSD_RSRC_8BIM, 1006), Bytes({2, 'a', 'b'}));
        EXPECT_EQ(w.Resource(PSD_RSRC_8BIM, 1007), Bytes(14, 4));
        EXPECT_FALSE(w.Has(1036));
        EXPECT_EQ(w.Resource(PSD_RSRC_8BIM, 1005).size(), 16u);
        // The resolution comes from the image's Xres, not from the incoming 1005 block of sixteen
        // 1 bytes.
        EXPECT_NEAR(w.info.hRes, 127.0, 1e-4);
        // The 30 incoming bytes of value 5 must not survive in any case. 1039 appears only when
        // the checksum names a profile that fits the image. The CMYK one is left out silently,
        // since TearDown still requires an empty error buffer.
        EXPECT_EQ(w.Resource(PSD_RSRC_8BIM, 1039), c.profile ? rgbProfile : Bytes());
        // The count guards against duplicates: 1005, 1006 and 1007 make three, and a written 1039
        // makes four. The VRap block has another type and is not counted.
        EXPECT_EQ(_psdCountInRsrcPtr(w.info.rsrc, w.info.rsrcLength, PSD_RSRC_8BIM),
                  c.profile ? 4 : 3);
        g_object_unref(image);
    }
}

TEST_F(QorPsdSave, UncachedChecksumIsReportedAndTheFileWritten)
{
    VipsImage* image = psdRamp(4, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    vips_image_set_int(image, "qor-icc-checksum", 0x12345);
    const std::string path = folder.file("nocache.psd");
    // A checksum that leads to no profile does not fail the save: it returns 0, leaves a message
    // in the error buffer and writes the file without 1039.
    ASSERT_EQ(Save(image, path), 0);
    EXPECT_NE(std::string(vips_error_buffer()).find("unable to read profile"),
              std::string::npos);
    vips_error_clear();
    Written w(path);
    ASSERT_TRUE(w.ok);
    EXPECT_FALSE(w.Has(1039));
    g_object_unref(image);
}

TEST_F(QorPsdSave, RefusedImageLeavesAnExistingFileIntact)
{
    const std::string path = folder.write("keep.psd", {'k', 'e', 'e', 'p'});
    struct Case { const char* what; VipsImage* image; };
    VipsImage* xyz = psdRamp(4, 4, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_XYZ);
    VipsImage* cmyk32 = psdRamp(4, 4, 4, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_CMYK);
    // CMYK is accepted at 8 and 16 bits, so the second case is refused for its float samples, yet
    // with the same message as XYZ, which has no mode at any depth in these tests.
    const Case cases[] = {{"XYZ", xyz}, {"CMYK float", cmyk32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(Save(c.image, path), 0);
        EXPECT_NE(std::string(vips_error_buffer()).find("unsupported interpretation"),
                  std::string::npos);
        // Clearing inside the loop keeps the next case from matching this one's message.
        vips_error_clear();
        // The old bytes survive only if the saver refuses the image before it truncates or
        // replaces the target.
        EXPECT_EQ(psdfixtures::readAll(path), Bytes({'k', 'e', 'e', 'p'}));
    }
    g_object_unref(xyz);
    g_object_unref(cmyk32);
}

TEST_F(QorPsdSave, FoundBySuffix)
{
    for (const char* name : {"x.psd", "x.psb"}) {
        // Selection goes by suffix, and neither file has to exist. The result is a GType name,
        // which is turned into a nickname for the comparison.
        const char* found = vips_foreign_find_save(name);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(vips_nickname_find(g_type_from_name(found)), "qorpsdsave");
    }
    VipsImage* image = psdRamp(3, 3, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    const std::string path = folder.file("by-name.psd");
    // Writing by name goes through the same suffix lookup, so this covers the route an ordinary
    // caller takes.
    ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
    EXPECT_EQ(PSDIsValid(path.c_str()), 1);
    g_object_unref(image);
}

// libvips' ImageMagick loader, when this libvips has it, reads what we write. Debian's
// ImageMagick policy caps width and height at 16K pixels, below the smallest PSB we write, so
// only PSD files are checked here.
TEST_F(QorPsdSave, ImageMagickReadsOurFiles)
{
    if (!vips_type_find("VipsOperation", "magickload"))
        GTEST_SKIP() << "this libvips has no magickload";
    // When comparePixels is false, only the size and the band count are checked.
    struct Case
    {
        const char* what;
        int width, bands;
        VipsBandFormat format;
        VipsInterpretation type;
        bool comparePixels;
    };
    const Case cases[] = {
        {"RGB 8", 70, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, true},
        {"RGB 16", 70, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, true},
        {"grey 8", 70, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, true},
        {"grey 16", 70, 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, true},
        {"CMYK", 70, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, false},
        {"multichannel", 70, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VipsImage* image = psdRamp(c.width, 3, c.bands, c.format, c.type);
        const std::string path = folder.file("magick.psd");
        ASSERT_EQ(Save(image, path), 0) << vips_error_buffer();
        VipsImage* back = nullptr;
        ASSERT_EQ(vips_call("magickload", path.c_str(), &back, nullptr), 0)
            << vips_error_buffer();
        EXPECT_EQ(back->Xsize, c.width);
        EXPECT_EQ(back->Ysize, 3);
        EXPECT_EQ(back->Bands, c.bands);
        if (c.comparePixels) {
            VipsImage* cast = nullptr;
            // The comparison is byte for byte, so both sides need the same band format. vips_cast
            // changes the type without rescaling, so a 16-bit sample must already have come back
            // with its full 16-bit value.
            ASSERT_EQ(vips_cast(back, &cast, c.format, nullptr), 0);
            EXPECT_EQ(psdSavePixels(cast), psdSavePixels(image));
            g_object_unref(cast);
        }
        g_object_unref(back);
        g_object_unref(image);
    }
}
