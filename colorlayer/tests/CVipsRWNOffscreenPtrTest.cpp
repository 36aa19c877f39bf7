// CVipsRWNOffscreenPtrTest.cpp (qorOlderLayer tests)
// Image files made with libvips, read into offscreens through the reader slot.

#include "CStRWGWorldPtr.h"
#include "CVipsRWNOffscreenPtr.h"
#include "NOffscreen.h"
#include "QorVImage.h"
#include "X2Fix.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Pixel = std::array<uint8_t, 4>;   // A, R, G, B

// An image over a copy of the values (row-major, interleaved).
template <class T>
VipsImage* memoryImage(const std::vector<T>& values, int width, int height, int bands,
                       VipsBandFormat format, VipsInterpretation interpretation)
{
    // The values are copied, so the vector may be a temporary of the caller.
    VipsImage* raw = vips_image_new_from_memory_copy(values.data(), values.size() * sizeof(T),
                                                     width, height, bands, format);
    VipsImage* out = nullptr;
    // Raw memory carries no colour meaning of the test's choosing, so a copy sets the tag. The
    // copy holds its own reference to raw, which can be dropped right away; the caller owns the
    // result.
    EXPECT_EQ(vips_copy(raw, &out, "interpretation", interpretation, nullptr), 0);
    g_object_unref(raw);
    return out;
}

class CVipsRWNOffscreenPtrTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorOffscreenReader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Must be saved before the reader is made, because constructing a reader puts it into the
        // slot.
        previous = CStRWGWorldPtr::sStRWGWorldPtr;
        reader = std::make_unique<CVipsRWNOffscreenPtr>();
    }
    void TearDown() override
    {
        // The fixture's reader is destroyed only after TearDown, so the slot is given back first
        // and does not keep pointing at it.
        CStRWGWorldPtr::sStRWGWorldPtr = previous;
        std::filesystem::remove_all(folder);
    }

    // Takes over the image's reference and drops it after writing, so a new image can be passed
    // straight in but not used afterwards. The suffix of the name picks the file format; option
    // and value are one optional integer setting for that saver.
    std::string save(VipsImage* image, const std::string& name, const char* option = nullptr,
                     int value = 0)
    {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(option ? vips_image_write_to_file(image, path.c_str(), option, value, nullptr)
                         : vips_image_write_to_file(image, path.c_str(), nullptr),
                  0)
            << vips_error_buffer();
        g_object_unref(image);
        return path;
    }

    // Reads through the slot; on success the pixels by logical row, the file's first row 0.
    int read(const std::string& path, std::vector<Pixel>* pixels = nullptr, int* width = nullptr,
             int* hRes = nullptr)
    {
        void* images[32] = {};
        // Values no test expects as a resolution, so a failed read can be seen to have left both
        // outputs alone.
        int h = -7, v = -7;
        const int result = CStRWGWorldPtr::ReadAsGW(path, images, &h, &v);
        // The caller owns the offscreen that was read; the pointer frees it on every way out of
        // this function.
        std::unique_ptr<NOffscreen> off(static_cast<NOffscreen*>(images[0]));
        if (result != 0) {
            EXPECT_EQ(off, nullptr);
            EXPECT_EQ(h, -7);
            EXPECT_EQ(v, -7);
            return result;
        }
        EXPECT_NE(off, nullptr);
        EXPECT_EQ(off->GetMode(), 0);
        if (hRes)
            *hRes = h;
        if (width)
            *width = int(off->GetWidth());
        if (pixels) {
            const long W = off->GetWidth(), H = off->GetHeight();
            const auto* base = static_cast<const uint8_t*>(off->BeginBaseAddressAccess());
            pixels->clear();
            for (long y = 0; y < H; ++y)
                for (long x = 0; x < W; ++x) {
                    // Memory holds the picture bottom row first: with 129 rows, logical row 0 is
                    // at memory row 128. Rows are stepped by GetByteWidth, since a row may be
                    // longer than 4 x W bytes.
                    const uint8_t* p = base + (H - 1 - y) * off->GetByteWidth() + 4 * x;
                    pixels->push_back({p[0], p[1], p[2], p[3]});
                }
            off->EndBaseAddressAccess();
        }
        return 0;
    }

    std::string folder;
    CStRWGWorldPtr* previous = nullptr;
    std::unique_ptr<CVipsRWNOffscreenPtr> reader;
};

// Values of pixel (x, y), band b of a test pattern.
uint8_t pattern(int x, int y, int b)
{
    // Different factors for column, row and band make shifted rows or swapped channels show up as
    // wrong values. For example (2, 1) in band 1 is 74 + 11 + 83 = 168.
    return uint8_t((x * 37 + y * 11 + b * 83) % 256);
}

} // namespace

TEST_F(CVipsRWNOffscreenPtrTest, MissingReadersFilesAndFoldersLeaveTheOutputs)
{
    // A good file, so that the failures further down can only come from the reader in the slot.
    const std::string file = save(
        memoryImage<uint8_t>(std::vector<uint8_t>(12, 9), 2, 2, 3, VIPS_FORMAT_UCHAR,
                             VIPS_INTERPRETATION_sRGB),
        "small.png");
    const std::string notAnImage = folder + "/text.png";
    FILE* f = fopen(notAnImage.c_str(), "w");
    fputs("not an image", f);
    fclose(f);

    // Paths that lead to no file give -43, whereas a file that exists but cannot be decoded gives
    // -1.
    struct Case { const char* what; std::string path; int result; };
    const Case cases[] = {
        {"missing", folder + "/missing.png", -43},
        {"folder", folder, -43},
        {"empty", "", -43},
        {"not an image", notAnImage, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.path), c.result);
    }

    // An empty slot gives -43 even for a good file. The plain base object then enters the slot on
    // construction and answers -19.
    CStRWGWorldPtr::sStRWGWorldPtr = nullptr;
    EXPECT_EQ(read(file), -43);
    CStRWGWorldPtr base;
    EXPECT_EQ(CStRWGWorldPtr::sStRWGWorldPtr, &base);
    EXPECT_EQ(read(file), -19);
    // The base object is a local of this test, so the real reader has to be put back by hand
    // before it is used again.
    CStRWGWorldPtr::sStRWGWorldPtr = reader.get();
    EXPECT_EQ(read(file), 0);
    // Called directly and without anywhere to put the result, the reader returns -50.
    EXPECT_EQ(reader->CustomReadAsGW(file, nullptr, nullptr, nullptr), -50);
}

// 129 rows take two tiles; the file's first row is the picture's top (memory row H - 1).
TEST_F(CVipsRWNOffscreenPtrTest, RgbFileReadsRowForRowOpaque)
{
    const int W = 5, H = 129;
    std::vector<uint8_t> rgb, rgba;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int b = 0; b < 4; ++b) {
                if (b < 3)
                    rgb.push_back(pattern(x, y, b));
                // The fourth band runs from 0 to 240 and never reaches 255, yet both files must
                // give the same pixels: alpha is ignored and the colours are not multiplied by it.
                rgba.push_back(b < 3 ? pattern(x, y, b) : uint8_t(x * 60));
            }
    struct Case { const char* name; VipsImage* image; };
    const Case cases[] = {
        {"rgb.png", memoryImage(rgb, W, H, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB)},
        {"rgba.png", memoryImage(rgba, W, H, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pixel> pixels;
        ASSERT_EQ(read(save(c.image, c.name), &pixels), 0);
        ASSERT_EQ(pixels.size(), size_t(W * H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(pixels[size_t(y * W + x)],
                          (Pixel{255, pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2)}))
                    << x << "," << y;
    }
}

TEST_F(CVipsRWNOffscreenPtrTest, SixteenBitSamplesAreRoundedToEightBits)
{
    // Pairs around the rounding points: 128 / 257 is just under a half and gives 0, 129 gives 1;
    // 385 gives 1 and 386 gives 2. Taking only the high byte would turn 129 into 0 and 386 into 1.
    const std::vector<uint16_t> values = {0, 128, 129, 385, 386, 65535, 257, 1000, 30000};
    std::vector<Pixel> pixels;
    ASSERT_EQ(read(save(memoryImage(values, 3, 1, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16),
                        "deep.png"),
                   &pixels),
              0);
    ASSERT_EQ(pixels.size(), 3u);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        // Three samples make one pixel, and the 1 steps over alpha, which comes first.
        EXPECT_EQ(pixels[i / 3][1 + i % 3], uint8_t(std::lround(values[i] / 257.0)));
    }
}

TEST_F(CVipsRWNOffscreenPtrTest, CmykFileEqualsItsSRGBConversion)
{
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 6 * 4 * 4; ++i)
        cmyk.push_back(uint8_t(i * 53 % 256));
    const std::string path =
        save(memoryImage(cmyk, 6, 4, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK), "c.tif");

    // The expected pixels are computed by converting the same file, not written down as numbers,
    // so they do not tie the test to one set of conversion results.
    QorVImage source(path.c_str(), "r");
    char sRGB[] = "@sRGB";
    char* profiles[1] = {sRGB};
    int intents[1] = {2}, spaces[1] = {-1};
    const QorVImage expected = source.qorProfileCMM(profiles, intents, spaces, 1, 1, 0).write();
    // The data is read below as three bytes per pixel, so band count and format must be confirmed
    // first.
    ASSERT_EQ(expected.Bands(), 3);
    ASSERT_EQ(expected.BandFmt(), vips::VImage::FMTUCHAR);
    const auto* e = static_cast<const uint8_t*>(expected.data());

    std::vector<Pixel> pixels;
    ASSERT_EQ(read(path, &pixels), 0);
    ASSERT_EQ(pixels.size(), 24u);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(pixels[i], (Pixel{255, e[3 * i], e[3 * i + 1], e[3 * i + 2]})) << i;
}

TEST_F(CVipsRWNOffscreenPtrTest, ResolutionIsFixedPointPixelsPerInch)
{
    VipsImage* image = memoryImage<uint8_t>(std::vector<uint8_t>(12, 0), 2, 2, 3,
                                            VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    VipsImage* at300 = nullptr;
    // 300 pixels per inch, in the pixels per millimetre that libvips expects.
    ASSERT_EQ(vips_copy(image, &at300, "xres", 300 / 25.4, "yres", 300 / 25.4, nullptr), 0);
    g_object_unref(image);
    int hRes = 0;
    ASSERT_EQ(read(save(at300, "r.tif", "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH), nullptr,
                   nullptr, &hRes),
              0);
    // 16.16 fixed point: 300 x 65536.
    EXPECT_EQ(hRes, 19660800);
}

// A two-band image that says sRGB reaches the copy step and is refused there.
TEST_F(CVipsRWNOffscreenPtrTest, TwoBandSRGBIsRefused)
{
    // The .v format is libvips' own and keeps the two bands together with the sRGB tag, so the
    // file comes back just as contradictory as it was made.
    const std::string path =
        save(memoryImage<uint8_t>(std::vector<uint8_t>(8, 50), 2, 2, 2, VIPS_FORMAT_UCHAR,
                                  VIPS_INTERPRETATION_sRGB),
             "two.v");
    EXPECT_EQ(read(path), -1);
}

TEST(X2Fix, RoundsHalvesAwayAndSaturates)
{
    // One unit is 1 / 65536. Half a unit rounds away from zero to 1 or -1, and 0.49 drops to 0.
    // 40000 is beyond the 32767 a signed 16.16 number can hold, so it stops at the limit, and NaN
    // becomes 0.
    struct Case { double x; int32_t fixed; };
    const Case cases[] = {
        {1.0, 65536},        {-1.0, -65536},         {0.5 / 65536, 1},
        {-0.5 / 65536, -1},  {0.49 / 65536, 0},      {300.0, 19660800},
        {40000.0, INT32_MAX}, {-40000.0, INT32_MIN}, {NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(X2Fix(c.x), c.fixed);
    }
    // 25.4f is slightly less than 25.4, so the product falls about 0.3 units short of 19660800.
    // Rounding recovers the exact value where cutting off would give 19660799.
    EXPECT_EQ(X2Fix(300 / 25.4 * double(25.4f)), 19660800);
}
