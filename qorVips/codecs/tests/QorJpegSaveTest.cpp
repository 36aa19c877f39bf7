// QorJpegSaveTest.cpp (qorVips codecs tests)

#include "QorJpeg.h"

#include "JpegFixtures.h"
#include "QorOperations.h"
#include "TiffFixtures.h"
#include "qorCMM.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <numeric>

namespace
{

// Checks the JPEG savers by writing small synthetic images and then either taking the written
// bytes apart or decoding them again. The helpers at the top build an image from a sample
// function, save it to memory and pick out markers, so a test is mostly a table of inputs and
// expected bytes. A failed save comes back as empty bytes with the reason left in the libvips
// error buffer, which is why assertions print lastError(). Images returned by the helpers belong
// to the test, which releases them with g_object_unref.
VipsImage* image(int width, int height, int bands, VipsInterpretation type,
    const std::function<uint8_t(size_t)>& sample)
{
    Bytes bytes(size_t(width) * height * bands);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = sample(i);
    VipsImage* out = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
    out->Type = type;
    return out;
}

// Repeats the values over the samples, not over the pixels. The image is one colour when the count
// of values equals the bands; four values over one band give columns of 10, 20, 30, 40 instead.
// The list must not be empty, since its size is the divisor.
VipsImage* flat(int bands, VipsInterpretation type, std::vector<uint8_t> values)
{
    return image(16, 16, bands, type, [=](size_t i) { return values[i % values.size()]; });
}

// Returns the whole JPEG, or empty bytes when the save fails. The "profile" argument is passed
// only when the caller names one, so the default call exercises the saver's own choice of profile.
Bytes saveToBuffer(VipsImage* in, int Q = 75, const char* profile = nullptr)
{
    VipsBlob* blob = nullptr;
    const int failed = profile
        ? vips_call("qorjpegsave_buffer", in, &blob, "Q", Q, "profile", profile, nullptr)
        : vips_call("qorjpegsave_buffer", in, &blob, "Q", Q, nullptr);
    if (failed)
        return {};
    const VipsArea* area = reinterpret_cast<VipsArea*>(blob);
    const uint8_t* data = static_cast<uint8_t*>(area->data);
    // The samples are copied out before the unref, because the blob owns the memory that data
    // points to.
    Bytes bytes(data, data + area->length);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return bytes;
}

// Returns whole payloads, prefix included, in file order. The prefix is compared without its
// terminating zero, and the size test comes first so that a short marker is not read past its end.
std::vector<Bytes> savedMarkersOf(const JpegInfo& info, int marker, const char* prefix)
{
    std::vector<Bytes> found;
    for (const auto& m : info.markers)
        if (m.first == marker && m.second.size() >= std::strlen(prefix) &&
            std::memcmp(m.second.data(), prefix, std::strlen(prefix)) == 0)
            found.push_back(m.second);
    return found;
}

// Item 2 is read as the byte count and item 3 as a pointer to the profile's bytes. Those bytes and
// the checksum are taken before the handle is closed; callers then expect a save to find the
// profile by that checksum alone.
Bytes jpegSaveBuiltInProfile(int id, uint32_t* checksum = nullptr)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    Bytes bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    qorCMM_LockProfile(profile, 1);
    if (checksum)
        *checksum = qorCMM_ChecksumProfile(profile);
    qorCMM_CloseProfile(&profile);
    return bytes;
}

// Runs work with standard output sent to a file; the bytes written.
Bytes captureStdout(const std::string& path, const std::function<void()>& work)
{
    // Text already buffered must go to the real output first, or it would land in the file and be
    // taken for the saver's bytes.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    work();
    // Flushed while the descriptor still points at the file; after the next dup2 the remaining
    // buffered bytes would go to the real output and be lacking from the result.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return readBytes(path);
}

// The largest sample difference, with map applied to b alone: a = 245 and b = 10 under 255 - v
// give 0. Buffers of different sizes give 256, more than two bytes can differ, so a limit check
// fails instead of reading out of range.
int maxDifference(const Bytes& a, const Bytes& b, const std::function<int(int)>& map)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - map(b[i])));
    return worst;
}

class QorJpegSave : public testing::Test
{
protected:
    TempFolder folder;
};

TEST_F(QorJpegSave, QualityChoosesTheTablePair)
{
    // The first rows of the pairs the cases use.
    const unsigned rows[][2][8] = {
        {{32, 33, 51, 81, 66, 39, 34, 17}, {34, 51, 52, 34, 20, 20, 17, 17}},
        {{27, 26, 41, 65, 66, 39, 34, 17}, {29, 41, 52, 34, 20, 20, 17, 17}},
        {{8, 6, 9, 14, 17, 21, 28, 17}, {9, 9, 11, 18, 20, 20, 17, 17}},
        {{10, 7, 11, 18, 22, 27, 34, 17}, {11, 14, 31, 34, 20, 20, 17, 17}},
        {{4, 3, 4, 7, 9, 11, 14, 17}, {4, 6, 12, 22, 20, 20, 17, 17}},
        {{2, 2, 3, 4, 5, 6, 8, 11}, {3, 3, 7, 13, 15, 15, 15, 15}},
        {{1, 1, 1, 1, 1, 1, 1, 2}, {1, 1, 1, 2, 3, 3, 3, 3}},
    };
    struct Case { int Q; int row; };
    // Neighbouring values sit on both sides of a step. Q * 12 / 100 in whole numbers is 0 for 8
    // and 1 for 9, then 6 for 58 and 7 for 59, so each pair must give different tables, while 1
    // and 8 share a row.
    const Case cases[] = {{1, 0}, {8, 0}, {9, 1}, {58, 2}, {59, 3}, {75, 4}, {90, 5}, {100, 6}};
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {200, 100, 50});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Q);
        const JpegInfo info = inspectJpeg(saveToBuffer(rgb, c.Q));
        // Must stop the test here, since the loop below indexes both tables: luminance first, then
        // chrominance.
        ASSERT_EQ(info.tables.size(), 2u) << lastError();
        for (int kind = 0; kind < 2; ++kind)
            EXPECT_EQ(std::vector<unsigned>(info.tables[size_t(kind)].begin(),
                                            info.tables[size_t(kind)].begin() + 8),
                      std::vector<unsigned>(rows[c.row][kind], rows[c.row][kind] + 8));
    }
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, TablesGrowFinerExceptIndexSeven)
{
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
    std::vector<unsigned> sums[2];
    for (int index = 0; index <= 12; ++index) {
        // The smallest Q that reaches each index, by rounding index * 100 / 12 up: index 1 gives
        // 9, index 7 gives 59, index 12 gives 100. Index 0 would give 0 and is raised to 1.
        const int Q = std::max(1, (index * 100 + 11) / 12);
        const JpegInfo info = inspectJpeg(saveToBuffer(rgb, Q));
        ASSERT_EQ(info.tables.size(), 2u);
        for (int kind = 0; kind < 2; ++kind) {
            const auto& t = info.tables[size_t(kind)];
            // Decoders multiply by these entries, so a zero would wipe out a coefficient, and a
            // baseline table stores each entry in one byte.
            EXPECT_GE(*std::min_element(t.begin(), t.end()), 1u);
            EXPECT_LE(*std::max_element(t.begin(), t.end()), 255u);
            sums[kind].push_back(std::accumulate(t.begin(), t.end(), 0u));
        }
    }
    // Luminance grows finer from index to index but for 7; the given chrominance rows do not
    // (index 8 is coarser than 6 there), so only their ends are compared.
    const auto& s = sums[0];
    for (int i = 0; i < 12; ++i) {
        if (i == 6)
            continue;
        EXPECT_GT(s[size_t(i)], s[size_t(i + 1)]) << "index " << i;
    }
    // The exception shows in the first entries too: index 7 begins 10, 7, 11 where index 6 begins
    // 8, 6, 9. Index 8 is again finer than both.
    EXPECT_LT(s[6], s[7]);
    EXPECT_GT(s[6], s[8]);
    EXPECT_GT(sums[1][0], sums[1][12]);
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, JfifInDotsPerInchAndTheAdobeMarker)
{
    struct Case { int bands; VipsInterpretation type; J_COLOR_SPACE space; };
    const Case cases[] = {
        {1, VIPS_INTERPRETATION_B_W, JCS_GRAYSCALE},
        {3, VIPS_INTERPRETATION_sRGB, JCS_YCbCr},
        {4, VIPS_INTERPRETATION_CMYK, JCS_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        // The four values serve all three cases. With three bands they drift from pixel to pixel,
        // which does no harm because only header fields are checked here.
        VipsImage* in = flat(c.bands, c.type, {10, 20, 30, 40});
        in->Xres = 11.8;        // 299.72 dpi
        in->Yres = 4;           // 101.6 dpi
        const JpegInfo info = inspectJpeg(saveToBuffer(in));
        EXPECT_TRUE(info.jfif);
        EXPECT_EQ(info.jfifMajor, 1);
        EXPECT_EQ(info.jfifMinor, 1);
        EXPECT_EQ(info.densityUnit, 1);
        // The density is cut to a whole number, not rounded: rounding would give 300 and 102.
        EXPECT_EQ(info.xDensity, 299);
        EXPECT_EQ(info.yDensity, 101);
        EXPECT_TRUE(info.adobe);
        EXPECT_EQ(info.space, c.space);
        g_object_unref(in);
    }
    // Four bands that are not CMYK keep their samples: written untransformed, read back as
    // stored (the Adobe marker makes readers take them for CMYK).
    VipsImage* four = flat(4, VIPS_INTERPRETATION_MULTIBAND, {1, 90, 180, 250});
    void* data = nullptr;
    size_t length = 0;
    // Quality 100 keeps the quantization error within the one step allowed below, and "none" asks
    // for no profile.
    ASSERT_EQ(qorvips__jpeg_write_buffer(four, &data, &length, 100, "none"), 0) << lastError();
    const Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    g_free(data);
    VipsImage* back = loadJpegBuffer(bytes);
    ASSERT_NE(back, nullptr) << lastError();
    EXPECT_LE(maxDifference(bytesOf(back), bytesOf(four), [](int v) { return v; }), 1);
    g_object_unref(back);
    g_object_unref(four);
}

TEST_F(QorJpegSave, ProfileChunksOfAtMost65519Bytes)
{
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
    // A marker segment holds at most 65533 bytes of payload, and 14 go to the ICC header, leaving
    // 65519. The sizes give one full chunk, a second chunk of one byte, and three full chunks
    // followed by one byte.
    for (size_t size : {size_t(65519), size_t(65520), size_t(3 * 65519 + 1)}) {
        SCOPED_TRACE(size);
        Bytes profile(size);
        // Adding i / 256 shifts the pattern from one 256-byte run to the next, so chunks joined in
        // the wrong order would not compare equal.
        for (size_t i = 0; i < size; ++i)
            profile[i] = uint8_t(i * 31 + i / 256);
        const std::string path = folder.path("profile.icc");
        writeBytes(path, profile);
        const Bytes bytes = saveToBuffer(rgb, 75, path.c_str());
        const std::vector<Bytes> chunks =
            savedMarkersOf(inspectJpeg(bytes), JPEG_APP0 + 2, "ICC_PROFILE");
        const size_t count = (size + 65518) / 65519;
        ASSERT_EQ(chunks.size(), count);
        for (size_t i = 0; i < count; ++i) {
            // "ICC_PROFILE" and its zero take bytes 0 to 11. Byte 12 is the chunk's number,
            // counted from 1, and byte 13 the total.
            EXPECT_EQ(chunks[i][12], i + 1);
            EXPECT_EQ(chunks[i][13], count);
            EXPECT_EQ(chunks[i].size(), 14 + std::min<size_t>(65519, size - i * 65519));
        }
        // libvips' own loader joins the chunks back into the same bytes.
        VipsImage* loaded = nullptr;
        // The loader reads from this memory without copying it, so bytes has to outlive the loaded
        // image.
        ASSERT_EQ(vips_jpegload_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size(),
                                       &loaded, nullptr), 0) << lastError();
        EXPECT_EQ(blobOf(loaded, "icc-profile-data"), profile);
        g_object_unref(loaded);
    }
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, ProfileOfTheChecksum)
{
    uint32_t checksum = 0;
    const Bytes srgb = jpegSaveBuiltInProfile(2, &checksum);
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
    // The item is a signed int, so the unsigned checksum is stored by its bit pattern and may read
    // as negative.
    vips_image_set_int(rgb, "qor-icc-checksum", int(checksum));

    std::vector<Bytes> chunks =
        savedMarkersOf(inspectJpeg(saveToBuffer(rgb)), JPEG_APP0 + 2, "ICC_PROFILE");
    ASSERT_EQ(chunks.size(), 1u) << lastError();
    EXPECT_EQ(Bytes(chunks[0].begin() + 14, chunks[0].end()), srgb);

    // "none" overrides the checksum still set on the image. The shorter prefix makes the search
    // wider, so a profile marker with a damaged name would be found as well.
    chunks = savedMarkersOf(inspectJpeg(saveToBuffer(rgb, 75, "none")), JPEG_APP0 + 2, "ICC");
    EXPECT_TRUE(chunks.empty());

    // A checksum the module's cache does not know, and a profile file that cannot be read.
    vips_image_set_int(rgb, "qor-icc-checksum", int(checksum ^ 0x5A5A5A5Au));
    const std::string path = folder.path("nothing.jpg");
    EXPECT_NE(vips_call("qorjpegsave", rgb, path.c_str(), nullptr), 0);
    EXPECT_NE(lastError().find("unable to read profile"), std::string::npos);
    // A profile named by the caller has to fail the save when its file is absent, instead of
    // producing a JPEG without it.
    EXPECT_TRUE(saveToBuffer(rgb, 75, folder.path("missing.icc").c_str()).empty());
    EXPECT_NE(lastError().find("unable to read profile"), std::string::npos);
    g_object_unref(rgb);
}

// Null unless there is exactly one Exif marker, so a duplicate block fails the test as a lack of
// one does. The payload keeps its "Exif" prefix, which libexif expects at the start. The caller
// releases the result with exif_data_unref.
ExifData* savedExif(const Bytes& jpeg)
{
    const std::vector<Bytes> app1 = savedMarkersOf(inspectJpeg(jpeg), JPEG_APP0 + 1, "Exif");
    if (app1.size() != 1)
        return nullptr;
    return exif_data_new_from_data(app1[0].data(), unsigned(app1[0].size()));
}

// Takes the first entry found across the directories and decodes it in the block's own byte order.
// A tag that is absent gives 0/0, which differs from a stored zero resolution by its denominator.
ExifRational rationalOf(ExifData* ed, ExifTag tag)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i)
        if (ExifEntry* e = exif_content_get_entry(ed->ifd[i], tag))
            return exif_get_rational(e->data, exif_data_get_byte_order(ed));
    return {0, 0};
}

// Returns -1 for an absent tag, a value no unsigned 16-bit entry can hold.
int shortOf(ExifData* ed, ExifTag tag)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i)
        if (ExifEntry* e = exif_content_get_entry(ed->ifd[i], tag))
            return exif_get_short(e->data, exif_data_get_byte_order(ed));
    return -1;
}

TEST_F(QorJpegSave, ExifResolutionAsRationals)
{
    struct Case { double dpi; ExifRational expected; };
    // Both terms must fit in 32 unsigned bits: 59652309 * 72 is 4294966248, just under the limit.
    // A zero resolution still needs a denominator other than zero.
    const Case cases[] = {
        {72, {4294966248u, 59652309u}},
        {1, {2147483648u, 2147483648u}},
        {0, {0, 2147483648u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
        // A resolution whose product with 25.4 is the value itself.
        double res = c.dpi / 25.4;
        // The division may round down, leaving a product slightly under the wanted value and
        // possibly another fraction. Moving up one representable number at a time ends at the
        // first product that is not below it; for 0 the loop does not run.
        while (res * 25.4 < c.dpi)
            res = std::nextafter(res, 1e9);
        rgb->Xres = rgb->Yres = res;
        ExifData* ed = savedExif(saveToBuffer(rgb));
        ASSERT_NE(ed, nullptr) << lastError();
        for (ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION}) {
            const ExifRational r = rationalOf(ed, tag);
            EXPECT_EQ(r.numerator, c.expected.numerator);
            EXPECT_EQ(r.denominator, c.expected.denominator);
        }
        // Unit 2 means inches, matching the dots per inch in the two rationals.
        EXPECT_EQ(shortOf(ed, EXIF_TAG_RESOLUTION_UNIT), 2);
        exif_data_unref(ed);
        g_object_unref(rgb);
    }
}

TEST_F(QorJpegSave, ExifStringsUpdateTheirEntries)
{
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
    const Bytes exif = exifBlock(3, {118, 1}, {});
    vips_image_set_blob_copy(rgb, "exif-data", exif.data(), exif.size());
    // After the blob: libvips reads the resolution out of "exif-data" as it is set.
    rgb->Xres = rgb->Yres = 300 / 25.4;
    vips_image_set_string(rgb, "exif-Orientation", "6 (Right-top, Short, 1 components, 2 bytes)");
    // Deliberately contradicts the 300 dpi set on the image, so the check below can tell which
    // source was written.
    vips_image_set_string(rgb, "exif-X-Resolution", "5 (5, Rational, 1 components, 8 bytes)");
    // The zero inside the block makes it unfit for a C string, so it is given as bytes and
    // compared whole. It shares the APP1 marker with Exif, and the two are told apart by their
    // first letters.
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'x', 0, '<', '/', '>'};
    vips_image_set_blob_copy(rgb, "xmp-data", xmp.data(), xmp.size());

    const Bytes bytes = saveToBuffer(rgb);
    ExifData* ed = savedExif(bytes);
    ASSERT_NE(ed, nullptr) << lastError();
    EXPECT_EQ(shortOf(ed, EXIF_TAG_ORIENTATION), 6);
    // The image's resolution wins over the string, in the entry already there.
    const ExifRational x = rationalOf(ed, EXIF_TAG_X_RESOLUTION);
    EXPECT_NEAR(double(x.numerator) / x.denominator, 300, 1e-6);
    EXPECT_EQ(shortOf(ed, EXIF_TAG_RESOLUTION_UNIT), 2);
    exif_data_unref(ed);
    const std::vector<Bytes> app1 = savedMarkersOf(inspectJpeg(bytes), JPEG_APP0 + 1, "http");
    ASSERT_EQ(app1.size(), 1u);
    EXPECT_EQ(app1[0], xmp);
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, CmykRoundTripIsTheIdentity)
{
    const std::vector<uint8_t> inks = {10, 60, 200, 250};
    VipsImage* cmyk = flat(4, VIPS_INTERPRETATION_CMYK, inks);
    const std::string path = folder.path("cmyk.jpg");
    ASSERT_EQ(vips_call("qorjpegsave", cmyk, path.c_str(), "Q", 100, nullptr), 0) << lastError();
    const Bytes original = bytesOf(cmyk);

    // The same file is decoded twice. This project's loader gives the inks back as they were,
    // while libvips' own loader gives their complement: an ink of 10 reads as about 245.
    VipsImage* ours = loadJpeg(path);
    ASSERT_NE(ours, nullptr) << lastError();
    EXPECT_LE(maxDifference(bytesOf(ours), original, [](int v) { return v; }), 1);
    VipsImage* theirs = nullptr;
    ASSERT_EQ(vips_jpegload(path.c_str(), &theirs, nullptr), 0) << lastError();
    EXPECT_LE(maxDifference(bytesOf(theirs), original, [](int v) { return 255 - v; }), 1);
    for (VipsImage* im : {cmyk, ours, theirs})
        g_object_unref(im);
}

TEST_F(QorJpegSave, RowsSurviveTheRoundTrip)
{
    // Neither side is a multiple of 8, so the right and bottom edges hold partial blocks. Red
    // follows x, green y and blue their sum, each halved; the largest is (299 + 202) / 2 = 250,
    // which fits a byte. Rows displaced by ten would change green by 5, past the limit of 4.
    VipsImage* rgb = image(300, 203, 3, VIPS_INTERPRETATION_sRGB, [](size_t i) {
        const size_t pixel = i / 3, x = pixel % 300, y = pixel / 300;
        return uint8_t((i % 3 == 0 ? x : i % 3 == 1 ? y : x + y) / 2);
    });
    const std::string path = folder.path("rows.jpg");
    ASSERT_EQ(vips_call("qorjpegsave", rgb, path.c_str(), "Q", 100, nullptr), 0) << lastError();
    VipsImage* back = loadJpeg(path);
    ASSERT_NE(back, nullptr) << lastError();
    EXPECT_EQ(back->Xsize, 300);
    EXPECT_EQ(back->Ysize, 203);
    EXPECT_LE(maxDifference(bytesOf(back), bytesOf(rgb), [](int v) { return v; }), 4);
    g_object_unref(back);
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, FileBufferAndMimeCarryTheSameBytes)
{
    VipsImage* rgb = image(40, 30, 3, VIPS_INTERPRETATION_sRGB,
                           [](size_t i) { return uint8_t(i * 5); });
    const std::string path = folder.path("same.jpg");
    ASSERT_EQ(vips_call("qorjpegsave", rgb, path.c_str(), "Q", 80, nullptr), 0) << lastError();
    const Bytes file = readBytes(path);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(saveToBuffer(rgb, 80), file);

    // Starts as a failure and is checked once standard output is restored, so that an assertion
    // message does not end up in the captured file.
    int result = -1;
    const Bytes mime = captureStdout(folder.path("stdout"), [&] {
        result = vips_call("qorjpegsave_mime", rgb, "Q", 80, nullptr);
    });
    ASSERT_EQ(result, 0) << lastError();
    // The length counts the JPEG alone, without these header lines, and the empty line separates
    // the two.
    const std::string header = "Content-length: " + std::to_string(file.size()) +
        "\r\nContent-type: image/jpeg\r\n\r\n";
    Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), file.begin(), file.end());
    EXPECT_EQ(mime, expected);
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, FoundByFileNameAndNeverTheMimeSaver)
{
    for (const char* name : {"x.jpg", "x.jpeg", "x.JPG", "x.jpe"}) {
        SCOPED_TRACE(name);
        // The lookup gives a type name, which has to be turned into a nickname before it can be
        // compared. The file, buffer and mime savers are separate operations, so the nickname
        // shows which one was chosen.
        const char* saver = vips_foreign_find_save(name);
        ASSERT_NE(saver, nullptr) << lastError();
        EXPECT_STREQ(vips_nickname_find(g_type_from_name(saver)), "qorjpegsave");
    }
}

TEST_F(QorJpegSave, Vips2jpegOptions)
{
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {1, 2, 3});
    uint32_t checksum = 0;
    // Called for the checksum alone; the returned bytes are not needed.
    jpegSaveBuiltInProfile(2, &checksum);
    vips_image_set_int(rgb, "qor-icc-checksum", int(checksum));
    struct Case { const char* options; unsigned firstLuminance; size_t profiles; };
    // After the colon come the quality and then the profile, separated by a comma. A field left
    // empty keeps its default, so ":," behaves like no options at all. The first luminance entry
    // identifies the quality: 4 for 75, 2 for 90, 1 for 100.
    const Case cases[] = {
        {"", 4, 1},             // Q 75, the checksum's profile
        {":90", 2, 1},
        {":,", 4, 1},
        {":100,none", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string path = folder.path("o.jpg");
        // The cases share one path, so a file left by the previous case could otherwise pass for
        // this one's output.
        std::filesystem::remove(path);
        ASSERT_EQ(qor_vips2jpeg(rgb, (path + c.options).c_str()), 0) << lastError();
        const JpegInfo info = inspectJpeg(readBytes(path));
        ASSERT_FALSE(info.tables.empty());
        EXPECT_EQ(info.tables[0][0], c.firstLuminance);
        EXPECT_EQ(savedMarkersOf(info, JPEG_APP0 + 2, "ICC_PROFILE").size(), c.profiles);
    }
    const std::string path = folder.path("x.jpg");
    // A third field that is not empty is an error, and it must be found before the output file is
    // created.
    EXPECT_EQ(qor_vips2jpeg(rgb, (path + ":90,,x").c_str()), -1);
    EXPECT_NE(lastError().find("qor_vips2jpeg: unknown extra options \"x\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    g_object_unref(rgb);
}

TEST_F(QorJpegSave, Vips2bufjpegBytesBelongToTheOwner)
{
    VipsImage* rgb = flat(3, VIPS_INTERPRETATION_sRGB, {9, 99, 199});
    VipsImage* owner = vips_image_new();
    char* data = nullptr;
    int length = 0;
    // The bytes are tied to owner, not to the caller, so the test never frees data itself.
    ASSERT_EQ(qor_vips2bufjpeg(rgb, owner, 90, &data, &length), 0) << lastError();
    ASSERT_NE(data, nullptr);
    ASSERT_GT(length, 0);
    VipsImage* decoded = nullptr;
    ASSERT_EQ(vips_jpegload_buffer(data, size_t(length), &decoded, nullptr), 0) << lastError();
    EXPECT_EQ(decoded->Xsize, 16);
    EXPECT_EQ(decoded->Bands, 3);
    // Released before owner, because the decoded image still refers to the bytes that owner holds.
    g_object_unref(decoded);
    // No length wanted; both blocks go with the owner (the leak checker sees it).
    data = nullptr;
    EXPECT_EQ(qor_vips2bufjpeg(rgb, owner, 90, &data, nullptr), 0);
    EXPECT_NE(data, nullptr);
    g_object_unref(owner);
    g_object_unref(rgb);
}

} // namespace
