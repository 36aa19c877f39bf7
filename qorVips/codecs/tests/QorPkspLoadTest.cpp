// QorPkspLoadTest.cpp (qorVips codecs tests)

#include "QorPksp.h"

#include "PkspFixtures.h"
#include "TiffFixtures.h"

#include <vips/vips.h>
#include <vips/format.h>

#include <thread>

namespace
{

// A file of width x height with channels planes of distinct patterns; expected holds the
// loaded pixels (inverted, interleaved) as TurboJPEG decodes the whole streams.
struct Fixture
{
    PkspSpec spec;
    std::vector<uint8_t> expected;
};

// Builds a spec with one grey JPEG per channel and the pixels a load must give. top and left only
// shift the stored rectangle; the planes stay the same. The rectangle is held in int16_t, so top +
// height and left + width must not exceed 32767.
Fixture fixture(int width, int height, int channels, int top = 0, int left = 0)
{
    Fixture f;
    f.spec.top = int16_t(top), f.spec.left = int16_t(left);
    f.spec.bottom = int16_t(top + height), f.spec.right = int16_t(left + width);
    f.spec.channels = int16_t(channels);
    f.expected.resize(size_t(width) * size_t(height) * size_t(channels));
    for (int c = 0; c < channels; ++c) {
        std::vector<uint8_t> plane(size_t(width) * size_t(height));
        // Channel 0 is flat 0. The others mix a slope that differs by channel with 8-pixel blocks,
        // wrapping at 256, so swapped channels or rows show up: for c = 1, x = 8, y = 0 the value
        // is 16 + 0 + 32 = 48.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane[size_t(y) * size_t(width) + size_t(x)] =
                    uint8_t(c == 0 ? 0 : (x * (c + 1) + y * 3 + ((x ^ y) & 8) * 4));
        f.spec.streams.push_back(greyJpeg(plane, width, height));
        // JPEG is lossy, so the expected pixels come from decoding the stream just made, not from
        // the plane.
        const std::vector<uint8_t> decoded = decodeGrey(f.spec.streams.back(), width, height);
        // Pixel i of channel c goes to i * channels + c: with 3 channels, pixel 2 of channel 1
        // lands at index 7.
        for (size_t i = 0; i < decoded.size(); ++i)
            f.expected[i * size_t(channels) + size_t(c)] = uint8_t(255 - decoded[i]);
    }
    return f;
}

// Loads through the operation's nickname. Returns nullptr on failure and leaves the message in the
// error buffer; otherwise the caller owns the image and must unref it.
VipsImage* loadPksp(const std::string& path)
{
    VipsImage* out = nullptr;
    if (vips_call("qorpkspload", path.c_str(), &out, nullptr))
        return nullptr;
    return out;
}

class QorPkspLoad : public testing::Test
{
protected:
    // An error message still pending at the end fails the test, so a test that provokes errors
    // must use them up or clear them.
    void TearDown() override { EXPECT_EQ(lastError(), ""); }

    // The name is fixed, so each call replaces the file of the call before; a returned path stands
    // for the latest spec only.
    std::string write(const PkspSpec& spec)
    {
        const std::string path = folder.path("file.pksp");
        writePksp(path, spec);
        return path;
    }

    TempFolder folder;
};

TEST_F(QorPkspLoad, HeaderGivesSizeBandsAndResolution)
{
    // The rectangle starts away from the origin, so the size must come from differences: 220 - 20
    // = 200 wide, 110 - 10 = 100 high.
    Fixture f = fixture(200, 100, 3, 10, 20);
    // Resolutions are stored per inch, scaled by 65536; libvips wants pixels per millimetre, so
    // 300 becomes 300 / 25.4, about 11.81.
    f.spec.xres = 300 * 65536;
    f.spec.yres = 150 * 65536;
    VipsImage* image = vips_image_new();
    ASSERT_EQ(qor_pksp2vips_header(write(f.spec).c_str(), image), 0) << lastError();
    EXPECT_EQ(image->Xsize, 200);
    EXPECT_EQ(image->Ysize, 100);
    EXPECT_EQ(image->Bands, 3);
    EXPECT_EQ(image->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(image->Type, VIPS_INTERPRETATION_MULTIBAND);
    // The exact comparison holds only if the expected value is rounded through float as the loaded
    // one is.
    EXPECT_EQ(image->Xres, double(float(300 / 25.4)));
    EXPECT_EQ(image->Yres, double(float(150 / 25.4)));
    g_object_unref(image);
}

TEST_F(QorPkspLoad, StripsDecodeInvertedAndInterleaved)
{
    // 300 rows: the last strip holds 44; channel 0 decodes to 0 and loads as 255.
    const struct { int width, height, channels; } cases[] = {{37, 300, 3}, {130, 128, 1}, {9, 5, 16}};
    // The cases cover a short last strip, an image of exactly one 128-row strip, and one smaller
    // than a strip with 16 channels, the highest count accepted: 17 is refused below.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.channels);
        const Fixture f = fixture(c.width, c.height, c.channels);
        VipsImage* image = loadPksp(write(f.spec));
        ASSERT_NE(image, nullptr) << lastError();
        const std::vector<uint8_t> bytes = bytesOf(image);
        EXPECT_EQ(bytes, f.expected);
        // The size check must stop the test here, since the lines below index into the bytes.
        ASSERT_EQ(bytes.size(), f.expected.size());
        EXPECT_EQ(bytes[0], 255);
        // Channel 0 of the last pixel: for 37 x 300 x 3 that is index 33300 - 3 = 33297.
        EXPECT_EQ(bytes[bytes.size() - size_t(c.channels)], 255);
        g_object_unref(image);
    }
}

TEST_F(QorPkspLoad, StripsInAnyOrder)
{
    // The bottom strip first, then one above it: the decoder starts its stream again.
    const Fixture f = fixture(37, 300, 2);
    VipsImage* image = loadPksp(write(f.spec));
    ASSERT_NE(image, nullptr);
    VipsRegion* region = vips_region_new(image);
    // Going from 256 to 0 moves backwards in the stream. The final 130 is not on a strip boundary:
    // its 128 rows end at 257 and so touch two strips.
    for (int top : {256, 0, 128, 256, 130}) {
        SCOPED_TRACE(testing::Message() << "strip at " << top);
        const int rows = std::min(128, 300 - top);
        VipsRect r = {0, top, 37, rows};
        ASSERT_EQ(vips_region_prepare(region, &r), 0) << lastError();
        bool equal = true;
        // Compared row by row, because the rows of a region need not lie next to each other in
        // memory.
        for (int y = 0; y < rows; ++y)
            equal = equal && !std::memcmp(VIPS_REGION_ADDR(region, 0, top + y),
                                          &f.expected[size_t(top + y) * 37 * 2], 37 * 2);
        EXPECT_TRUE(equal);
    }
    g_object_unref(region);
    g_object_unref(image);
}

TEST_F(QorPkspLoad, ThreadsOnDifferentChannelsMatchOneThread)
{
    // 520 rows make four full strips and a last one of 8 rows.
    const Fixture f = fixture(64, 520, 4);
    const std::string path = write(f.spec);
    VipsImage* image = loadPksp(path);
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> bands[4];
    std::vector<std::thread> threads;
    // The threads share the image, but each writes only its own element of bands, so no lock is
    // needed. A failed extraction leaves that element empty, which the size check after the join
    // catches.
    for (int b = 0; b < 4; ++b)
        threads.emplace_back([&, b] {
            VipsImage* band = nullptr;
            if (!vips_extract_band(image, &band, b, nullptr)) {
                bands[b] = bytesOf(band);
                g_object_unref(band);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(bands[b].size(), size_t(64 * 520));
        bool equal = true;
        for (size_t i = 0; i < bands[b].size(); ++i)
            equal = equal && bands[b][i] == f.expected[i * 4 + size_t(b)];
        EXPECT_TRUE(equal) << "band " << b;
    }
    g_object_unref(image);
}

TEST_F(QorPkspLoad, BadHeadersAreRefused)
{
    const Fixture good = fixture(16, 16, 2);
    // Edits a copy of the good spec, so each case differs from a loadable file only in what its
    // lambda sets.
    const auto change = [&](auto edit) {
        PkspSpec s = good.spec;
        edit(s);
        return s;
    };
    // Code 2 stands for a bad channel count, 3 for an empty or inverted rectangle, 4 for a stream
    // that lies outside the file.
    const struct { const char* name; PkspSpec spec; int code; } cases[] = {
        {"17 channels", change([](PkspSpec& s) { s.channels = 17; }), 2},
        {"no channel", change([](PkspSpec& s) { s.channels = 0; }), 2},
        {"negative channels", change([](PkspSpec& s) { s.channels = -3; }), 2},
        {"empty rectangle", change([](PkspSpec& s) { s.right = s.left; }), 3},
        {"upside down", change([](PkspSpec& s) { s.bottom = -5; }), 3},
        {"stream past the end", change([](PkspSpec& s) {
             s.badStream = 1, s.badOffset = 1280, s.badLength = 1 << 30; }), 4},
        {"offset past the end", change([](PkspSpec& s) {
             // The sum of these two is 0xFFFFFFE0, which wraps to -32 in 32 signed bits; a bounds
             // check done in that width would let it through.
             s.badStream = 0, s.badOffset = 0x7FFFFFF0, s.badLength = 0x7FFFFFF0; }), 4},
        {"negative offset", change([](PkspSpec& s) {
             // Offset plus length is 9, which lies inside the file, so the offset's sign has to be
             // checked by itself.
             s.badStream = 0, s.badOffset = -1, s.badLength = 10; }), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.spec);
        VipsImage* image = vips_image_new();
        EXPECT_EQ(qor_pksp2vips_header(path.c_str(), image), c.code);
        // The whole text is compared, so it must be read before loadPksp adds messages of its own.
        EXPECT_EQ(lastError(),
                  "qor_pksp2vips: PKSP file header read error " + std::to_string(c.code) + "\n");
        g_object_unref(image);
        EXPECT_EQ(loadPksp(path), nullptr);
        vips_error_clear();
    }
    const std::string shortFile = folder.path("short.pksp");
    // The temporary stream closes at the end of the statement, so the 22 bytes are on disk before
    // the read. The signature is right; the file is refused for its length.
    std::ofstream(shortFile, std::ios::binary) << "PkSp and not much more";
    VipsImage* image = vips_image_new();
    EXPECT_EQ(qor_pksp2vips_header(shortFile.c_str(), image), 1);
    EXPECT_EQ(lastError(), "qor_pksp2vips: PKSP file header read error 1\n");
    // A file that cannot be opened shares code 1 with a short one; only the message tells them
    // apart.
    EXPECT_EQ(qor_pksp2vips_header(folder.path("missing.pksp").c_str(), image), 1);
    EXPECT_NE(lastError().find("unable to open"), std::string::npos);
    g_object_unref(image);
}

// A progressive grey JPEG of the plane whose last scan asks for coefficients past the 64th:
// its header reads, libjpeg refuses it when it reaches that scan.
std::vector<uint8_t> badLastScan(int width, int height)
{
    std::vector<uint8_t> plane(size_t(width) * size_t(height));
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 31);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> bytes;
    // With a null buffer TurboJPEG allocates one, which tjFree must release. If compression fails,
    // bytes stays empty and the caller's assertion reports it.
    if (!tjCompress2(handle, plane.data(), width, 0, height, TJPF_GRAY, &jpeg, &size,
                     TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE))
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    // Zero can mean "none found", as a JPEG begins with FF D8. The last FF DA is a real scan
    // marker, since compressed data stuffs a 00 after each FF. From the marker, Ss is at offset 7
    // and Se at 8; Se may be 63 at most, so 70 is invalid.
    size_t last = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            last = i;
    // FF DA, length, one component (id, tables), then Ss and Se.
    if (last)
        bytes[last + 8] = 70;
    return bytes;
}

// A stream that cannot give its strips fails the read as the header is read, once, before
// libvips' workers ask for any strip: failing regions can abort libvips 8.14's thread pool.
TEST_F(QorPkspLoad, StreamsThatDoNotDecodeFailTheRead)
{
    Fixture f = fixture(40, 30, 2);
    const struct { const char* name; std::vector<uint8_t> stream; const char* message; }
    cases[] = {
        {"plane of another size", fixture(40, 31, 1).spec.streams[0], "differs from the image"},
        {"not a JPEG", std::vector<uint8_t>(200, 0x55), "channel 1: "},
        {"scan libjpeg refuses", badLastScan(40, 30), "channel 1: "},
    };
    // An empty stream would also be refused, but for another reason, and the case would prove
    // nothing.
    ASSERT_FALSE(cases[2].stream.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PkspSpec s = f.spec;
        // Stream 0 stays good, so the error has to name channel 1.
        s.streams[1] = c.stream;
        const std::string path = write(s);
        EXPECT_EQ(loadPksp(path), nullptr);
        std::string error = lastError();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find("PKSP file header read error 5"), std::string::npos) << error;
        VipsImage* image = vips_image_new();
        EXPECT_EQ(qor_pksp2vips_header(path.c_str(), image), 5);
        g_object_unref(image);
        // The vips-7 reader reports plain -1 where the header reader gives the code 5.
        VipsImage* memory = vips_image_new_memory();
        EXPECT_EQ(qor_pksp2vips(path.c_str(), memory), -1);
        g_object_unref(memory);
        vips_error_clear();
    }
}

// Files found by fuzzing whose strips fail to decode: read with several workers, again and
// again, each fails cleanly.
TEST_F(QorPkspLoad, DamagedFilesFailWithManyWorkers)
{
    // Has to be a named variable: a temporary would be destroyed before the first read.
    const Workers many(8);
    for (const char* name : {"stream-is-the-header.pksp"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(QOR_CODECS_DATA "/pksp/") + name;
        // The signature is accepted, so the failures below come from later in the read.
        ASSERT_TRUE(qor_ispksp(path.c_str()));
        for (int i = 0; i < 200; ++i) {
            // Through the loader class, as image sources open files, then the vips-7 reader.
            VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
            EXPECT_EQ(image, nullptr);
            if (image) {
                bytesOf(image);
                g_object_unref(image);
            }
            VipsImage* memory = vips_image_new_memory();
            EXPECT_EQ(qor_pksp2vips(path.c_str(), memory), -1);
            g_object_unref(memory);
        }
        EXPECT_NE(lastError().find("PKSP file header read error 5"), std::string::npos);
    }
}

TEST_F(QorPkspLoad, RecognitionByFirstBytes)
{
    const struct { const char* start; bool pksp; } cases[] = {
        {"PkSp", true}, {"IBms", true}, {"PKSP", false}, {"IBm", false}, {"\x89PNG", false},
    };
    // Four bytes are enough to decide, and case matters: "PKSP" is refused, as is the three-byte
    // "IBm".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const std::string path = folder.path("start.pksp");
        std::ofstream(path, std::ios::binary) << c.start;
        EXPECT_EQ(qor_ispksp(path.c_str()), c.pksp);
    }
    Fixture f = fixture(8, 8, 1);
    std::memcpy(f.spec.signature, "IBms", 4);
    const std::string path = write(f.spec);
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(vips_foreign_find_load(path.c_str()))),
                 "qorpkspload");
    // The vips-7 format table is separate from the loader classes, so each registration is
    // checked.
    VipsFormatClass* format = vips_format_for_file(path.c_str());
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(G_OBJECT_CLASS_NAME(format), "VipsFormatPksp");
    // The vips-7 entry ignores the option part of the name.
    VipsImage* out = vips_image_new();
    EXPECT_EQ(qor_pksp2vips((path + ":whatever").c_str(), out), 0) << lastError();
    EXPECT_EQ(bytesOf(out), f.expected);
    g_object_unref(out);
}

TEST_F(QorPkspLoad, CacheHoldsWhatTheBudgetAllows)
{
    // 10000 x 10000 x 8 is 800000000 bytes, over the budget, so the budget is divided by one strip
    // of 10000 x 128 x 8 = 10240000 bytes. That gives 71.68, rounded to 72, plus 1, halved to 36.
    // An image that fits counts its strips instead: 1000 / 128 = 7.8125.
    const int64_t budget = 734003200;
    const struct { int width, height, bands; int64_t budget; int tiles; } cases[] = {
        {1000, 1000, 4, budget, 9},                 // whole image fits: round(7.8125) + 1
        {10000, 10000, 8, budget, 36},              // (round(71.68) + 1) / 2
        {100, 10, 1, budget, 4},                    // never fewer than 4
        {10000, 10000, 8, int64_t(0), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bands);
        EXPECT_EQ(qor_pksp_cache_tiles(c.width, c.height, c.bands, c.budget), c.tiles);
    }
}

} // namespace
