// QorPsdLoadTest.cpp (qorVips codecs tests)
// The PSD loader over files written byte by byte: every colour mode, refusals, the metadata it
// attaches, strips beyond the first tile, and a file another process holds write-locked.

#include "QorPsd.h"
#include "QorVips.h"

#include "../../psd/tests/PsdFixtures.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

using psdfixtures::Bytes;
using psdfixtures::PsdSpec;

namespace
{

// Evaluates the whole image into one block that libvips allocates and that must go back through
// g_free. The bytes come band-interleaved with no padding between rows, so two RGB pixels read R G
// B R G B whatever the layout in the file.
Bytes psdLoadPixels(VipsImage* image)
{
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    Bytes b(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
    g_free(memory);
    return b;
}

// Builds samples in the file's big-endian order: 0x1234 goes in as 12 34. The loader must turn
// them into the machine's order, which is what native() supplies for the expected side.
Bytes big16(std::initializer_list<uint16_t> values)
{
    Bytes b;
    for (uint16_t v : values)
        psdfixtures::put(b, v, 2);
    return b;
}

// The same values as they lie in memory after loading. The values are copied bytewise, so T must
// be a plain number type.
template <class T>
Bytes native(std::initializer_list<T> values)
{
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

// ICC bytes of one of the module's built-in profiles.
Bytes psdLoadBuiltInProfile(int id)
{
    // The two queries give a pointer and a length that belong together. The bytes are copied
    // before the profile is closed, because the pointer was obtained from that profile and is not
    // owned here.
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    const void* data = nullptr;
    int64_t size = 0;
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    Bytes b(static_cast<const unsigned char*>(data),
            static_cast<const unsigned char*>(data) + size);
    qorCMM_CloseProfile(&profile);
    return b;
}

// The libvips error buffer is shared by the whole process, so the fixture empties it before a test
// and demands that it is empty afterwards. A test that provokes an error must therefore check the
// text and then clear it itself; a load that succeeds but leaves a message behind also fails here.
class QorPsdLoad : public testing::Test
{
protected:
    void SetUp() override { vips_error_clear(); }
    void TearDown() override { EXPECT_STREQ(vips_error_buffer(), ""); }

    // The counter gives the files of one test different names, f1.psd, f2.psd and so on, so an
    // image still open on an earlier file is not disturbed by the next one.
    std::string Write(const PsdSpec& spec)
    {
        return folder.write("f" + std::to_string(++_count) + ".psd", psdfixtures::psdBytes(spec));
    }

    // The loaded image, or null with the error buffer kept.
    VipsImage* Load(const std::string& path)
    {
        // On success the caller owns the reference and must unref it. The trailing null in the
        // call ends the list of optional arguments, which a variadic call cannot detect by itself.
        VipsImage* out = nullptr;
        if (vips_call("psdload", path.c_str(), &out, nullptr))
            return nullptr;
        return out;
    }

    psdfixtures::TempFolder folder;

private:
    int _count = 0;
};

} // namespace

// Feeds one small planar file per colour mode and depth through the loader and compares header
// fields and interleaved samples.
TEST_F(QorPsdLoad, EveryModeGivesItsLayoutAndPixels)
{
    struct Case
    {
        const char* what;
        uint16_t mode, depth, channels;
        std::vector<Bytes> rows;    // one row of two pixels per channel
        int bands;
        VipsBandFormat format;
        VipsInterpretation type;
        // Interleaved samples in the machine's byte order. RGB rows {1, 2}, {3, 4}, {5, 6} must
        // give 1 3 5 for the first pixel and 2 4 6 for the second.
        Bytes expected;
    };
    // In the bitmap case 0x80 has the first bit set and the second clear, giving 0 and then 255.
    // For 16-bit Lab, L is halved (65535 to 32767) and a and b lose an offset of 32768, so 32768
    // becomes 0, 32769 becomes 1 and 0 becomes 0x8000, the bit pattern of -32768 in an unsigned
    // format. The float rows are big-endian IEEE values: 3F 80 00 00 is 1.0 and BF 00 00 00 is
    // -0.5.
    const Case cases[] = {
        {"bitmap", 0, 1, 1, {{0x80}}, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {0, 255}},
        {"grey", 1, 8, 1, {{3, 250}}, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {3, 250}},
        {"indexed", 2, 8, 1, {{1, 2}}, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
         {10, 20, 30, 11, 21, 31}},
        {"RGB", 3, 8, 3, {{1, 2}, {3, 4}, {5, 6}}, 3, VIPS_FORMAT_UCHAR,
         VIPS_INTERPRETATION_RGB, {1, 3, 5, 2, 4, 6}},
        {"RGB with alpha", 3, 8, 4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 4, VIPS_FORMAT_UCHAR,
         VIPS_INTERPRETATION_RGB, {1, 3, 5, 7, 2, 4, 6, 8}},
        {"CMYK as stored", 4, 8, 4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 4, VIPS_FORMAT_UCHAR,
         VIPS_INTERPRETATION_CMYK, {1, 3, 5, 7, 2, 4, 6, 8}},
        {"multichannel", 7, 8, 2, {{1, 2}, {3, 4}}, 2, VIPS_FORMAT_UCHAR,
         VIPS_INTERPRETATION_MULTIBAND, {1, 3, 2, 4}},
        {"duotone", 8, 8, 1, {{9, 8}}, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND,
         {9, 8}},
        {"grey 16", 1, 16, 1, {big16({0x1234, 0xFFFE})}, 1, VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_GREY16, native<uint16_t>({0x1234, 0xFFFE})},
        {"RGB 16", 3, 16, 3, {big16({1, 2}), big16({3, 4}), big16({5, 6})}, 3,
         VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, native<uint16_t>({1, 3, 5, 2, 4, 6})},
        {"Lab 16", 9, 16, 3,
         {big16({65535, 0}), big16({32768, 0}), big16({32769, 65535})}, 3, VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_LABS, native<uint16_t>({32767, 0, 1, 0, 0x8000, 0x7FFF})},
        {"CMYK 16", 4, 16, 4, {big16({1, 2}), big16({3, 4}), big16({5, 6}), big16({7, 8})}, 4,
         VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK,
         native<uint16_t>({1, 3, 5, 7, 2, 4, 6, 8})},
        {"multichannel 16", 7, 16, 1, {big16({7, 9})}, 1, VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_MULTIBAND, native<uint16_t>({7, 9})},
        {"RGB float", 3, 32, 3,
         {{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}, {0, 0, 0, 0, 0xBF, 0, 0, 0},
          {0x3F, 0, 0, 0, 0x3E, 0x80, 0, 0}},
         3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB,
         native<float>({1.0f, 0.0f, 0.5f, 2.0f, -0.5f, 0.25f})},
        {"grey float", 1, 32, 1, {{0x3F, 0x80, 0, 0, 0x40, 0x40, 0, 0}}, 1, VIPS_FORMAT_FLOAT,
         VIPS_INTERPRETATION_B_W, native<float>({1.0f, 3.0f})},
    };
    // Compression 0 stores the rows raw and 1 stores them packed with PackBits. The pixels must
    // not depend on which one was used.
    for (int compression : {0, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", compression " << compression);
            PsdSpec s;
            s.mode = c.mode;
            s.depth = c.depth;
            s.channels = c.channels;
            s.columns = 2;
            s.compression = uint16_t(compression);
            s.planarRows = c.rows;
            // Indexed files carry their palette as 256 reds, then 256 greens, then 256 blues. The
            // loop fills entries 1 and 2 in the three planes, so index 1 becomes 10 20 30 and
            // index 2 becomes 11 21 31.
            if (c.mode == 2) {
                s.colorModeData.assign(768, 0);
                for (int i = 0; i < 3; ++i) {
                    s.colorModeData[size_t(256 * i + 1)] = uint8_t(10 * (i + 1));
                    s.colorModeData[size_t(256 * i + 2)] = uint8_t(10 * (i + 1) + 1);
                }
            }
            VipsImage* image = Load(Write(s));
            ASSERT_NE(image, nullptr) << vips_error_buffer();
            EXPECT_EQ(image->Bands, c.bands);
            EXPECT_EQ(image->BandFmt, c.format);
            EXPECT_EQ(image->Type, c.type);
            // Uncoded pixels are what make the band count and format above describe the memory
            // directly; 8-bit Lab, in the next test, arrives packed instead.
            EXPECT_EQ(image->Coding, VIPS_CODING_NONE);
            EXPECT_EQ(psdLoadPixels(image), c.expected);
            g_object_unref(image);
        }
}

// The fourth channel, 200 in both pixels, must not reach the result. The image still has four
// bands, because LabQ packs L, a and b into four bytes per pixel.
TEST_F(QorPsdLoad, LabWithAlphaBecomesLabQOfTheLabChannels)
{
    PsdSpec s;
    s.mode = 9;
    s.channels = 4;
    s.columns = 2;
    s.planarRows = {{255, 0}, {128, 0}, {128, 255}, {200, 200}};
    VipsImage* image = Load(Write(s));
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(image->Bands, 4);
    EXPECT_EQ(image->Coding, VIPS_CODING_LABQ);
    EXPECT_EQ(image->Type, VIPS_INTERPRETATION_LAB);
    // Unpacking to float Lab lets the test compare colours without knowing the bit layout. Sample
    // 255 of L is 100, 128 of a or b is 0, and 0 and 255 of a and b are -128 and 127.
    VipsImage* lab = nullptr;
    ASSERT_EQ(vips_LabQ2Lab(image, &lab, nullptr), 0);
    const Bytes b = psdLoadPixels(lab);
    // Two pixels of three floats. The size is checked first because the copy below reads exactly
    // that many bytes.
    ASSERT_EQ(b.size(), 6 * sizeof(float));
    float v[6];
    std::memcpy(v, b.data(), sizeof v);
    const float expected[6] = {100, 0, 0, 0, -128, 127};
    // LabQ holds fewer bits than a float, so the values are compared within half a unit and not
    // exactly.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(v[i], expected[i], 0.5) << i;
    g_object_unref(lab);
    g_object_unref(image);
}

TEST_F(QorPsdLoad, RefusedFiles)
{
    // An empty message is an expectation too: the loader must refuse such a file and leave the
    // error buffer untouched.
    struct Case { const char* what; uint16_t mode, depth, channels; const char* message; };
    const Case cases[] = {
        {"CMYK 32", 4, 32, 4, ""},
        {"grey 1", 1, 1, 1, ""},
        {"bitmap of two channels", 0, 1, 2, ""},
        {"Lab of two channels", 9, 8, 2, ""},
        {"HSL", 5, 8, 3, "unsupported image format 5"},
        {"mode 40", 40, 8, 1, "unsupported image format 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdSpec s;
        s.mode = c.mode;
        s.depth = c.depth;
        s.channels = c.channels;
        // One row per channel of the bytes one sample needs, rounded up: depth 1 and depth 8 take
        // one byte, depth 32 takes four. The refusal then comes from the mode, depth and channel
        // count and not from absent pixels.
        s.planarRows.assign(c.channels, Bytes(size_t((c.depth + 7) / 8)));
        EXPECT_EQ(Load(Write(s)), nullptr);
        const std::string message = vips_error_buffer();
        if (*c.message)
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        else
            EXPECT_EQ(message, "");
        // Without this the text of one case would still be there for the next, where it could
        // satisfy the search or break the check for an empty buffer.
        vips_error_clear();
    }

    // A correct signature followed by version 9 and nothing more, so the failure arises while the
    // header itself is being read.
    EXPECT_EQ(Load(folder.write("bad.psd", {'8', 'B', 'P', 'S', 0, 9})), nullptr);
    EXPECT_NE(std::string(vips_error_buffer()).find("PSD file header read error 1"),
              std::string::npos);
    vips_error_clear();
}

// Checks what travels with the pixels: the checksum that stands for the ICC profile, the raw
// resource section and the channel map.
TEST_F(QorPsdLoad, AttachesProfileResourcesAndChannelMap)
{
    const Bytes icc = psdLoadBuiltInProfile(2);
    ASSERT_FALSE(icc.empty());
    PsdSpec s;
    s.mode = 3;
    // Three colour channels and two more, so the channel map has something beyond RGB to describe.
    s.channels = 5;
    s.columns = 2;
    // Resource 1039 holds the ICC profile and 1006 the alpha channel names, here one name stored
    // as a length byte and the letter.
    s.resources = psdfixtures::resource(1039, icc);
    psdfixtures::append(s.resources, psdfixtures::resource(1006, {1, 'a'}));
    s.layers = psdfixtures::layerSection(false, -1, {-1, 0, 1, 2});
    s.planarRows.assign(5, Bytes(2, 1));
    VipsImage* image = Load(Write(s));
    ASSERT_NE(image, nullptr) << vips_error_buffer();

    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(image, "qor-icc-checksum", &checksum), 0);
    // The image carries just the checksum, so the profile has to be found in the module's cache
    // under it. The metadata field is a signed int, hence the cast back to the unsigned key.
    qorCMMProfile cached = qorCMM_GetProfileFromCache(uint32_t(checksum));
    ASSERT_NE(cached, nullptr);
    qorCMM_CloseProfile(&cached);
    // The standard libvips profile field must stay unset, as the profile is handed on by checksum.
    EXPECT_FALSE(vips_image_get_typeof(image, "icc-profile-data"));

    // The blob stays owned by the image: it is not freed here and must be read before the unref.
    // The section is expected back byte for byte, including the profile's own block.
    const void* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(vips_image_get_blob(image, "photoshop-resources-data", &blob, &size), 0);
    EXPECT_EQ(Bytes(static_cast<const unsigned char*>(blob),
                    static_cast<const unsigned char*>(blob) + size),
              s.resources);

    ASSERT_EQ(vips_image_get_blob(image, "photoshop-channel-map", &blob, &size), 0);
    // Sixteen 64-bit words, compared one by one below. The exact size matters to the fixed array
    // they are copied into.
    ASSERT_EQ(size, 128u);
    uint64_t words[16];
    std::memcpy(words, blob, sizeof words);
    const uint64_t expected[16] = {0, 7, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
    g_object_unref(image);

    // Without a resource section nothing but the channel map is attached.
    s.resources.clear();
    // The layer section set earlier is still in the spec; just the resources were emptied.
    image = Load(Write(s));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(vips_image_get_typeof(image, "photoshop-resources-data"));
    EXPECT_FALSE(vips_image_get_typeof(image, "qor-icc-checksum"));
    EXPECT_TRUE(vips_image_get_typeof(image, "photoshop-channel-map"));
    g_object_unref(image);
}

// Covers the large-document version of the format, the resolution block, and an image tall enough
// to be read in several strips.
TEST_F(QorPsdLoad, ResolutionAndManyStrips)
{
    PsdSpec s;
    s.version = 2;
    s.mode = 3;
    s.channels = 3;
    s.rows = 300;
    s.columns = 7;
    s.compression = 1;
    Bytes data;
    // Resolution is 16.16 fixed point, so 254 shifted left by 16 is 254 pixels per inch. The word
    // after it holds two 16-bit units of 1, and the vertical half follows in the same form.
    psdfixtures::put(data, 254u << 16, 4);
    psdfixtures::put(data, 0x00010001, 4);
    psdfixtures::put(data, 127u << 16, 4);
    psdfixtures::put(data, 0x00010001, 4);
    s.resources = psdfixtures::resource(1005, data);
    Bytes expected(300 * 7 * 3);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 300; ++y) {
            Bytes row(7);
            for (int x = 0; x < 7; ++x) {
                // The value depends on row, column and channel, so a misplaced row or swapped
                // channel shows. For y 1, x 2, c 1 it is 3 + 10 + 11 = 24, expected at index (7 +
                // 2) * 3 + 1 = 28.
                row[size_t(x)] = uint8_t(y * 3 + x * 5 + c * 11);
                expected[size_t((y * 7 + x) * 3 + c)] = row[size_t(x)];
            }
            s.planarRows.push_back(row);
        }
    VipsImage* image = Load(Write(s));
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    // libvips counts pixels per millimetre: 254 / 25.4 is 10 and 127 / 25.4 is 5. The expected
    // value is rounded through float, since the comparison is near exact.
    EXPECT_DOUBLE_EQ(image->Xres, double(float(254 / 25.4)));
    EXPECT_DOUBLE_EQ(image->Yres, double(float(127 / 25.4)));
    // Bottom strip first: the rows are found without reading those before them.
    VipsImage* bottom = nullptr;
    ASSERT_EQ(vips_extract_area(image, &bottom, 0, 290, 7, 10, nullptr), 0);
    EXPECT_EQ(psdLoadPixels(bottom), Bytes(expected.end() - 7 * 3 * 10, expected.end()));
    g_object_unref(bottom);
    // The whole read comes after the bottom one, so strips made out of order must fit in with the
    // rest.
    EXPECT_EQ(psdLoadPixels(image), expected);
    g_object_unref(image);
}

// More strips than the cache keeps for a reader going down the image: a second whole read and
// a late read of the first strip make their strips again, with the same pixels.
TEST_F(QorPsdLoad, StripsReadAgainGiveTheSamePixels)
{
    PsdSpec s;
    s.mode = 4;
    s.channels = 4;
    s.rows = 1300;
    s.columns = 50;
    s.compression = 1;
    const int rows = 1300, columns = 50;
    Bytes expected(size_t(rows) * columns * 4);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < rows; ++y) {
            Bytes row(static_cast<size_t>(columns), 0);
            for (int x = 0; x < columns; ++x) {
                // Runs and literals both, so that the rows unpack through either path.
                row[size_t(x)] =
                    uint8_t(x < 20 ? y * 7 + c : (x * 13 + y * 3 + c * 29) / (1 + x % 3));
                expected[(size_t(y) * columns + x) * 4 + c] = row[size_t(x)];
            }
            // Rows are appended channel by channel, so row y of channel c sits at index c * 1300 +
            // y.
            s.planarRows.push_back(row);
        }
    const std::string path = Write(s);
    // 1 byte: one tile of whole strips; 0: the default budget.
    for (unsigned long budget : {0UL, 1UL}) {
        SCOPED_TRACE(budget);
        QorVips::SetMaxMemory(budget);
        VipsImage* image = Load(path);
        ASSERT_NE(image, nullptr) << vips_error_buffer();
        // The same image object is read twice on purpose: the second pass meets a cache that has
        // already moved on to the bottom of the image.
        EXPECT_EQ(psdLoadPixels(image), expected);
        EXPECT_EQ(psdLoadPixels(image), expected);
        VipsImage* top = nullptr;
        ASSERT_EQ(vips_extract_area(image, &top, 10, 5, 30, 3, nullptr), 0);
        Bytes topExpected;
        // Columns 10 to 39 of rows 5 to 7. Row 5 starts at byte (250 + 10) * 4 = 1040 and ends
        // before 1160, which is 30 pixels of four bytes.
        for (int y = 5; y < 8; ++y)
            topExpected.insert(topExpected.end(), expected.begin() + (y * 50 + 10) * 4,
                               expected.begin() + (y * 50 + 40) * 4);
        EXPECT_EQ(psdLoadPixels(top), topExpected);
        g_object_unref(top);
        g_object_unref(image);
    }
    // Puts the default budget back, as the setting outlives this test and would otherwise govern
    // later loads.
    QorVips::SetMaxMemory(0);
}

TEST_F(QorPsdLoad, ShortFileFailsItsRegion)
{
    PsdSpec s;
    s.rows = 200;
    s.columns = 4;
    s.compression = 1;
    s.planarRows.assign(200, Bytes(4, 9));
    Bytes bytes = psdfixtures::psdBytes(s);
    // Cutting the tail leaves the header and the table of row lengths whole, so the load still
    // succeeds and the error appears when the last row is read.
    bytes.resize(bytes.size() - 3);
    VipsImage* image = Load(folder.write("short.psd", bytes));
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    // libvips' tile cache may turn a failed tile into a warning; the read error is reported.
    size_t size = 0;
    // The result is not checked, because either outcome is accepted; g_free takes null as well.
    g_free(vips_image_write_to_memory(image, &size));
    EXPECT_NE(std::string(vips_error_buffer()).find("read error 1 at row 199 of channel 0"),
              std::string::npos) << vips_error_buffer();
    vips_error_clear();
    g_object_unref(image);
}

// Record locks belong to a process and do not conflict within it, so a forked child has to hold
// the lock that the loader runs into.
TEST_F(QorPsdLoad, WriteLockedFileFailsWithTheLockError)
{
    PsdSpec s;
    s.planarRows = {Bytes(1)};
    const std::string path = Write(s);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        // Zeroed start and length make the lock cover the whole file, whatever its size.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // The child keeps its lock by staying alive and ends when the parent kills it.
        pause();
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has reported, so the load below cannot run before the lock is held.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    const int retries = qor_psd_lock_retries;
    // With no retries the load gives up at once. The old value is restored right after the call,
    // ahead of the checks.
    qor_psd_lock_retries = 0;
    VipsImage* image = Load(path);
    qor_psd_lock_retries = retries;
    kill(child, SIGKILL);
    // Waiting for the child guarantees that it is gone, and its lock with it, before the second
    // load.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(image, nullptr);
    const std::string message = vips_error_buffer();
    // POSIX lets a refused lock report either EAGAIN or EACCES, so both numbers are accepted in
    // the message.
    const std::string again = "PSD file header read error " + std::to_string(EAGAIN);
    const std::string denied = "PSD file header read error " + std::to_string(EACCES);
    EXPECT_TRUE(message.find(again) != std::string::npos ||
                message.find(denied) != std::string::npos) << message;
    vips_error_clear();

    // Once the lock is gone the same file loads.
    image = Load(path);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(psdLoadPixels(image), Bytes(1));
    g_object_unref(image);
}

// The same bytes under both suffixes must lead libvips to this loader.
TEST_F(QorPsdLoad, FoundByContentAndSuffix)
{
    PsdSpec s;
    s.planarRows = {Bytes(1)};
    const std::string path = Write(s);
    const std::string psb = folder.write("x.psb", psdfixtures::psdBytes(s));
    for (const std::string& name : {path, psb}) {
        const char* found = vips_foreign_find_load(name.c_str());
        ASSERT_NE(found, nullptr);
        // The search returns a class name; the nickname is what vips_call takes.
        EXPECT_STREQ(vips_nickname_find(g_type_from_name(found)), "psdload");
    }
    EXPECT_EQ(qor_ispsd(path.c_str()), 1);
    EXPECT_EQ(qorvips__ispsdonebit(path.c_str()), 0);
    // The same spec turned into a bitmap of depth 1 must flip the answer of the one-bit query.
    s.mode = 0;
    s.depth = 1;
    EXPECT_EQ(qorvips__ispsdonebit(Write(s).c_str()), 1);
}
