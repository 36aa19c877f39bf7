// Rectangle reads through the shared library at the edges of the integer range: rectangles
// without pixels give nothing, clamped ones give the same pixels as a crop of the whole page.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace rectedges
{

// kBands is also the number of bytes per pixel in every buffer below, since each band holds one
// byte: the whole page takes 40 * 30 * 3 = 3600 bytes.
constexpr int kW = 40, kH = 30, kBands = 3;

// Gives each test its own library session, temporary folder and open job over a one-page document
// that a generated image fills. The tests only read through the handle, so they share no state
// with each other.
class ProbeRectEdges : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
        // Pixels that differ everywhere, so a wrong crop shows.
        VipsImage *xy = nullptr, *sum = nullptr, *u = nullptr, *typed = nullptr;
        // Band 0 of this image holds each pixel's x and band 1 its y; both are split off below.
        ASSERT_EQ(vips_xyz(&xy, kW, kH, nullptr), 0);
        VipsImage* bands[] = {nullptr, nullptr};
        ASSERT_EQ(vips_extract_band(xy, &bands[0], 0, nullptr), 0);
        ASSERT_EQ(vips_extract_band(xy, &bands[1], 1, nullptr), 0);
        VipsImage* mixed = nullptr;
        // The first band becomes x + 7 * y, at most 39 + 7 * 29 = 242, so the cast to uchar clips
        // nothing. With x and y as the other two bands, pixel (5, 3) is 26, 5, 3 and no two pixels
        // are equal. A larger kW or kH must keep these values within 255.
        ASSERT_EQ(vips_linear1(bands[1], &mixed, 7.0, 0.0, nullptr), 0);
        ASSERT_EQ(vips_add(bands[0], mixed, &sum, nullptr), 0);
        ASSERT_EQ(vips_cast_uchar(sum, &u, nullptr), 0);
        VipsImage* three[] = {u, bands[0], bands[1]};
        VipsImage* rgb = nullptr;
        ASSERT_EQ(vips_bandjoin(three, &rgb, 3, nullptr), 0);
        VipsImage* rgb8 = nullptr;
        ASSERT_EQ(vips_cast_uchar(rgb, &rgb8, nullptr), 0);
        // libvips counts resolution in pixels per millimetre, so 72 / 25.4 is 72 dpi, the same as
        // the job's output resolution.
        ASSERT_EQ(vips_copy(rgb8, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            72 / 25.4, "yres", 72 / 25.4, nullptr),
                  0);
        source = folder.file("page.tif");
        ASSERT_EQ(vips_image_write_to_file(typed, source.c_str(), nullptr), 0);
        // libvips computes pixels on demand, during the write above, so the references are dropped
        // only after it.
        for (VipsImage* i : {xy, bands[0], bands[1], mixed, sum, u, rgb, rgb8, typed})
            g_object_unref(i);
        const std::string w = std::to_string(kW), h = std::to_string(kH);
        const std::string job =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
            "</Space></Output><Sources><Source Id=\"1\" URL=\"" + source + "\"/></Sources>"
            "<Layout><Page Id=\"1\" width=\"" + w + "\" height=\"" + h + "\"><Objects><Object "
            "Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" + w + "\" height=\"" + h +
            "\"/></Objects></Page></Layout></Job>";
        handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        // The job is closed before the library shuts down. This also runs when an assertion in
        // SetUp failed, and then the handle may still be null.
        qorRE_CloseJob(&handle);
        qorRE_DoneLibrary();
    }

    lifetest::TempFolder folder;
    std::string source;
    CRipEngineData* handle = nullptr;
};

// Tile callback that counts its calls in the int passed as the last argument of
// qorRE_GetRectAsync.
static int countTile(int, int, int, int, void*, int, int, int, void* user)
{
    ++*static_cast<int*>(user);
    return 0;
}

TEST_F(ProbeRectEdges, RectanglesWithoutPixelsGiveNothing)
{
    // Right and bottom are exclusive; -1 stands for 0 at the left or top and for the page edge at
    // the right or bottom. So {kW, 0, -1, -1} spans 40 to 40, and {-1, -1, 0, 0} spans 0 to 0. For
    // {INT_MAX, 0, INT_MIN, 10}, a width taken as right - left in 32 bits would wrap round to 1
    // and look valid. The last case starts further out than -1 but is empty, so it succeeds
    // instead of being refused.
    const re_RECT cases[] = {
        {10, 10, 10, 20},           {0, 0, INT_MIN, 10},       {0, 0, 10, INT_MIN},
        {20, 5, 10, 25},            {5, 20, 25, 10},           {INT_MAX, 0, INT_MIN, 10},
        {INT_MAX, INT_MAX, -1, -1}, {INT_MAX, 0, INT_MAX, 10}, {0, INT_MAX, 10, INT_MAX},
        {kW, 0, -1, -1},            {0, kH, -1, -1},           {5, 5, 5, -1},
        {-1, -1, 0, 0},             {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
    };
    for (const re_RECT& r : cases) {
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
        // The -7 values show that the call itself stored the zeros. A null buffer asks for the
        // sizes only.
        int width = -7, height = -7;
        long size = -7;
        EXPECT_EQ(qorRE_GetRect(handle, &r, nullptr, &size, &width, &height, 0), 0);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(size, 0);
        // With a buffer: nothing is written into it.
        std::vector<unsigned char> buffer(64, 0xEE);
        // size is the buffer's capacity on entry and the byte count on return, so it has to be set
        // again before each read.
        size = long(buffer.size());
        width = height = -7;
        EXPECT_EQ(qorRE_GetRect(handle, &r, buffer.data(), &size, &width, &height, 0), 0);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xEE));
        // The progressive read delivers no tile.
        int tiles = 0;
        qorRE_GetRectAsync(handle, &r, countTile, nullptr, 0, &tiles);
        EXPECT_EQ(tiles, 0);
    }
}

TEST_F(ProbeRectEdges, ClampedRectanglesEqualACropOfThePage)
{
    const re_RECT whole = {-1, -1, -1, -1};
    int width = 0, height = 0;
    long size = 0;
    // The first call gives the size that the page buffer needs; the second passes the same value
    // back as the capacity.
    ASSERT_EQ(qorRE_GetRect(handle, &whole, nullptr, &size, &width, &height, 0), 0);
    ASSERT_EQ(width, kW);
    ASSERT_EQ(height, kH);
    ASSERT_EQ(size, long(kW) * kH * kBands);
    std::vector<unsigned char> page(static_cast<size_t>(size));
    ASSERT_EQ(qorRE_GetRect(handle, &whole, page.data(), &size, &width, &height, 0), 0);

    struct Case
    {
        re_RECT rect;
        int left, top, right, bottom;     // the clamped rectangle
    };
    // INT_MAX at the right or bottom is cut to the page edge. The fourth case leaves just the last
    // pixel of the page, the fifth a single column of full height.
    const Case cases[] = {
        {{0, 0, INT_MAX, INT_MAX}, 0, 0, kW, kH},
        {{5, 3, INT_MAX, 7}, 5, 3, kW, 7},
        {{-1, 2, 10, -1}, 0, 2, 10, kH},
        {{kW - 1, kH - 1, INT_MAX, INT_MAX}, kW - 1, kH - 1, kW, kH},
        {{7, -1, 8, INT_MAX}, 7, 0, 8, kH},
    };
    for (const Case& c : cases) {
        const re_RECT& r = c.rect;
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
        const int w = c.right - c.left, h = c.bottom - c.top;
        std::vector<unsigned char> expected;
        // Rows lie in the page buffer without padding. For {5, 3, INT_MAX, 7}, row 3 is copied
        // from byte (3 * 40 + 5) * 3 = 375 up to 480, and four such rows make 420 bytes.
        for (int y = c.top; y < c.bottom; ++y)
            expected.insert(expected.end(), page.begin() + (long(y) * kW + c.left) * kBands,
                            page.begin() + (long(y) * kW + c.right) * kBands);
        // The 16 spare bytes are counted in the capacity, so cap must come back as the exact block
        // size, not as what was passed in.
        std::vector<unsigned char> got(expected.size() + 16, 0xEE);
        long cap = long(got.size());
        ASSERT_EQ(qorRE_GetRect(handle, &r, got.data(), &cap, &width, &height, 0), 0);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_EQ(cap, long(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        EXPECT_EQ(got.back(), 0xEE) << "written past the block";
    }
}

}  // namespace rectedges

namespace rectedges
{

// A rectangle with pixels that starts further out than -1 is refused: the call fails and
// gives no size, no width and no height, whatever the caller held in them, and writes no
// pixel.
TEST_F(ProbeRectEdges, RefusedRectanglesGiveNoSize)
{
    // Each of these holds pixels once its right and bottom are resolved, which sets them apart
    // from the empty rectangles that return 0: {-2, -2, -1, -1} runs to the page's far corner, and
    // {-5, 3, 1, 4} covers part of row 3.
    const re_RECT cases[] = {
        {-2, 0, 10, 10},       {0, -2, 10, 10},         {-2, -2, -1, -1},
        {INT_MIN, 0, -1, -1},  {0, INT_MIN, 5, INT_MAX}, {-100, -100, INT_MAX, INT_MAX},
        {-5, 3, 1, 4},
    };
    for (const re_RECT& r : cases) {
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
        int width = -7, height = -7;
        long size = -7;
        EXPECT_EQ(qorRE_GetRect(handle, &r, nullptr, &size, &width, &height, 0), -1);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(size, 0);

        // Room for the whole page, so the failure can't come from a buffer that is too small.
        std::vector<unsigned char> buffer(kW * kH * kBands, 0xEE);
        size = long(buffer.size());
        // Positive this time, so that leftover values which could pass for a real size are caught
        // too.
        width = height = 99;
        EXPECT_EQ(qorRE_GetRect(handle, &r, buffer.data(), &size, &width, &height, 0), -1);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0xEE));
    }
    // The handle still reads after the refusals.
    const re_RECT whole = {-1, -1, -1, -1};
    int width = 0, height = 0;
    long size = 0;
    EXPECT_EQ(qorRE_GetRect(handle, &whole, nullptr, &size, &width, &height, 0), 0);
    EXPECT_EQ(width, kW);
    EXPECT_EQ(height, kH);
}

} // namespace rectedges
