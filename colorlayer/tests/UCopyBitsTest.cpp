// UCopyBitsTest.cpp (qorOlderLayer tests)
// Pixel moves of both twins: the copy decision table, resampling, averages, fill tiling,
// invert, multiply and the intersection of rectangles.

#include "UCopyBits.h"
#include "UNCopyBits.h"

#include "BandFixture.h"
#include "CopyBitsShared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

using qorTypes::VRect;

namespace {

// Turns a rectangle into a std::array, which brings its own == and which GoogleTest can print, so
// EXPECT_EQ works on rectangles without operators for VRect.
std::array<int, 4> fields(const VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// One band shape for the tables: n channels, interleaved or in separate planes, and the plane map
// that make() writes into the band. The name only feeds SCOPED_TRACE, so that a failing row can be
// identified.
struct Layout
{
    const char* name;
    int n;
    bool planar;
    int16_t map[4];
};

const Layout kInterleaved1{"interleaved 1", 1, false, {0, 1, 2, 3}};
const Layout kInterleaved3{"interleaved 3", 3, false, {0, 1, 2, 3}};
const Layout kInterleaved4{"interleaved 4", 4, false, {0, 1, 2, 3}};
const Layout kPlanar3{"planar 3", 3, true, {0, 1, 2, 3}};
const Layout kPermuted3{"permuted 3", 3, false, {2, 1, 0, 3}};

TestBand make(const Layout& l, int w, int h)
{
    TestBand b(w, h, l.n, l.planar);
    for (int k = 0; k < 4; ++k)
        b.rect.planeMap[k] = l.map[k];
    return b;
}

} // namespace

// Each row of the copy decision table with both twins: the result and the copied channels.
TEST(UCopyBits, RangeCopyDecisionTable)
{
    struct Case
    {
        const Layout* src;
        const Layout* dst;
        int dstSize;            // 4: same size as the 4 x 4 source; 8: resampling
        // Channel ranges include both ends: sf to sl is read and df to dl is written. The first
        // row pairs 0..2 with 0..3, three channels against four, and both twins answer 30005.
        int16_t sf, sl, df, dl;
        int16_t expected;       // UCopyBits
        int16_t expectedNew;    // UNCopyBits
        // Set to false where the newer twin reports success for a permuted destination; the test
        // then checks its return value and skips its pixels.
        bool newerKeepsMap = true;  // the newer twin's map test ignores a permutation
    };
    const Case cases[] = {
        {&kInterleaved3, &kInterleaved4, 4, 0, 2, 0, 3, 30005, 30005},
        {&kInterleaved3, &kInterleaved3, 4, 0, 2, 0, 2, 0, 0},      // column steps
        {&kPlanar3, &kPlanar3, 4, 0, 2, 0, 2, 0, 0},                // planes, block rows
        {&kInterleaved3, &kPlanar3, 4, 0, 2, 0, 2, 0, 0},           // two plane steps
        {&kInterleaved3, &kPermuted3, 4, 0, 2, 0, 2, 0, -1},        // plane-map copy
        {&kInterleaved3, &kPermuted3, 8, 0, 2, 0, 2, -1, -1},       // plane-map cannot resample
        {&kInterleaved3, &kInterleaved3, 8, 0, 2, 0, 2, 0, 0},      // resampling
        {&kInterleaved3, &kPlanar3, 8, 0, 2, 0, 2, -1, -1},         // resampling across layouts
        {&kInterleaved4, &kPermuted3, 4, 0, 2, 0, 2, 0, 0, false},  // per channel
        {&kInterleaved4, &kPermuted3, 8, 0, 2, 0, 2, -1, 0, false},
        {&kInterleaved3, &kInterleaved3, 4, 1, 2, 0, 1, 0, 0},      // shifted ranges
        {&kInterleaved1, &kInterleaved3, 4, 0, 2, 0, 2, -1, -1},    // range past the source
        {&kInterleaved3, &kInterleaved1, 4, 0, 2, 0, 2, -1, -1},    // range past the destination
        {&kInterleaved1, &kInterleaved3, 8, 0, 2, 0, 2, -1, -1},
    };
    for (const Case& c : cases) {
        for (int twin = 0; twin < 2; ++twin) {
            SCOPED_TRACE(std::string(c.src->name) + " -> " + c.dst->name + " size "
                         + std::to_string(c.dstSize) + (twin ? " (newer)" : ""));
            TestBand src = make(*c.src, 4, 4);
            src.pattern(5);
            TestBand dst = make(*c.dst, c.dstSize, c.dstSize);
            const VRect sr{0, 0, 4, 4};
            const VRect dr{0, 0, c.dstSize, c.dstSize};
            const int16_t result =
                twin ? UNCopyBits::Copy(&src.rect, &dst.rect, &sr, &dr, c.sf, c.sl, c.df, c.dl)
                     : UCopyBits::Copy(&src.rect, &dst.rect, &sr, &dr, c.sf, c.sl, c.df, c.dl);
            const int16_t expected = twin ? c.expectedNew : c.expected;
            EXPECT_EQ(result, expected);
            // The destination was never filled, so this check takes a new band to be all zeros. A
            // refused copy has no pixels to compare, hence the continue.
            if (result != 0) {
                for (uint8_t v : dst.bytes)
                    ASSERT_EQ(v, 0) << "nothing is written on failure";
                continue;
            }
            if (twin && !c.newerKeepsMap)
                continue;
            // The scale is 1 or 2. At 2, destination pixel (5, 3) lies wholly inside source pixel
            // (2, 1), so averaging has one value to work on and the result must equal it exactly.
            const int scale = c.dstSize / 4;
            for (int y = 0; y < c.dstSize; ++y)
                for (int x = 0; x < c.dstSize; ++x)
                    for (int i = 0; i <= c.sl - c.sf; ++i)
                        ASSERT_EQ(dst.at(x, y, c.df + i), src.at(x / scale, y / scale, c.sf + i))
                            << "pixel " << x << ", " << y << " channel " << i;
        }
    }
}

TEST(UCopyBits, AllChannelCopyFollowsThePlaneMaps)
{
    TestBand src = make(kInterleaved3, 3, 2);
    src.pattern(1);
    for (const Layout* l : {&kInterleaved3, &kPlanar3, &kPermuted3}) {
        SCOPED_TRACE(l->name);
        TestBand dst = make(*l, 3, 2);
        // VRect lists top, left, bottom, right, so a band 3 wide and 2 high is {0, 0, 2, 3}; {0,
        // 0, 3, 2} would reach past the last row.
        const VRect r{0, 0, 2, 3};
        ASSERT_EQ(UCopyBits::Copy(&src.rect, &dst.rect, &r, &r), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(dst.at(x, y, k), src.at(x, y, k));
    }
    TestBand four = make(kInterleaved4, 3, 2);
    const VRect r{0, 0, 2, 3};
    EXPECT_EQ(UCopyBits::Copy(&src.rect, &four.rect, &r, &r), 30005);
    EXPECT_EQ(UNCopyBits::Copy(&src.rect, &four.rect, &r, &r), 30005);
}

TEST(UCopyBits, ResamplingAndAverages)
{
    // 10 x 10 into 20 x 20: pixel (0, 0) averages a quarter of source pixel (0, 0).
    TestBand src(10, 10, 1);
    src.pattern(3);
    TestBand dst(20, 20, 1);
    const VRect sr{0, 0, 10, 10}, dr{0, 0, 20, 20};
    ASSERT_EQ(UCopyBits::Copy(&src.rect, &dst.rect, &sr, &dr, 0, 0, 0, 0), 0);
    EXPECT_EQ(dst.at(0, 0, 0), src.at(0, 0, 0));
    EXPECT_EQ(dst.at(19, 19, 0), src.at(9, 9, 0));

    // [0, 1.5) x [0, 1) over 0 and 255: weights 1 and 0.5.
    uint8_t row[2] = {0, 255};
    uint8_t out = 0;
    // The four leading numbers are x0, y0, x1, y1. The result is (0 * 1 + 255 * 0.5) / 1.5 = 85:
    // the weighted sum over the total weight, not over the pixel count.
    UCopyBits::CalculateDitherColor(0, 0, 1.5, 1, row, 2, 1, &out, 1);
    EXPECT_EQ(out, 85);
    // The newer twin also returns the total weight of the pixels it used, here 1 + 0.5.
    EXPECT_DOUBLE_EQ(UNCopyBits::CalculateDitherColor(0, 0, 1.5, 1, row, 2, 1, 1, 1, &out, 1),
                     1.5);

    // A 30 x 30 area samples every third pixel: only those are 255.
    TestBand grid(30, 30, 1);
    // Marks 10 x 10 of the 900 pixels. A full average would be 255 * 100 / 900, about 28, so 255
    // together with a weight of 100 shows that just the marked pixels were read.
    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 30; x += 3)
            grid.at(x, y, 0) = 255;
    EXPECT_DOUBLE_EQ(
        UNCopyBits::CalculateDitherColor(0, 0, 30, 30, grid.bytes.data(), 30, 1, 1, 1, &out, 1),
        100.0);
    EXPECT_EQ(out, 255);

    // The table form averages the three looked-up values.
    unsigned char lut1[256], lut2[256], lut3[256];
    // One table keeps the index, one inverts it and one is constant. Indices 10 and 20 give (10 +
    // 20) / 2 = 15, (245 + 235) / 2 = 240 and 7, with weight 2 for the two whole pixels.
    for (int i = 0; i < 256; ++i) {
        lut1[i] = static_cast<unsigned char>(i);
        lut2[i] = static_cast<unsigned char>(255 - i);
        lut3[i] = 7;
    }
    uint8_t idx[2] = {10, 20};
    uint8_t rgb[3] = {};
    EXPECT_DOUBLE_EQ(
        UNCopyBits::CalculateDitherColorLUT(0, 0, 2, 1, idx, 2, 1, rgb, lut1, lut2, lut3), 2.0);
    EXPECT_EQ(rgb[0], 15);
    EXPECT_EQ(rgb[1], 240);
    EXPECT_EQ(rgb[2], 7);
}

TEST(UCopyBits, FillTilesFromTheBandOrigin)
{
    TestBand src(3, 3, 1);
    src.pattern(0);
    for (int twin = 0; twin < 2; ++twin) {
        TestBand dst(6, 6, 1);
        const VRect sr{0, 0, 3, 3}, dr{0, 0, 4, 4};
        ASSERT_EQ(twin ? UNCopyBits::Fill(&src.rect, &dst.rect, &sr, &dr)
                       : UCopyBits::Fill(&src.rect, &dst.rect, &sr, &dr),
                  0);
        // Tiles 3 x 3, 1 x 3, 3 x 1 and 1 x 1, each from the source's top-left corner.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                // The tile repeats every 3 pixels, so x = 3 takes source column 0 again. Columns
                // and rows 4 and 5 lie outside the rectangle and must keep the zeros of a new
                // band.
                const int expected = (x < 4 && y < 4) ? src.at(x % 3, y % 3, 0) : 0;
                EXPECT_EQ(dst.at(x, y, 0), expected) << x << ", " << y;
            }
    }
    // A single pixel fills the rectangle; different channel counts write the smaller count.
    TestBand pixel(1, 1, 3);
    pixel.at(0, 0, 0) = 1, pixel.at(0, 0, 1) = 2, pixel.at(0, 0, 2) = 3;
    TestBand four(2, 2, 4);
    const VRect one{0, 0, 1, 1}, all{0, 0, 2, 2};
    EXPECT_EQ(UCopyBits::Fill(&pixel.rect, &four.rect, &one, &all), 0);
    EXPECT_EQ(four.at(1, 1, 2), 3);
    EXPECT_EQ(four.at(1, 1, 3), 0);
    EXPECT_EQ(UCopyBits::Fill(&four.rect, &pixel.rect, &all, &one), -1);
}

// A single source pixel lands in every channel it shares with the destination, in the
// destination's own layout; nothing outside the rectangle or past the smaller count changes.
TEST(UCopyBits, SinglePixelFillFollowsTheDestinationLayout)
{
    struct Case
    {
        const char* name;
        int srcChannels;
        bool srcPlanar;
        int dstChannels;
        bool dstPlanar;
    };
    const Case cases[] = {
        {"interleaved", 3, false, 3, false},
        {"planar, equal plane steps", 3, true, 3, true},
        {"planar into more planes", 2, true, 3, true},
        {"interleaved into more channels", 2, false, 4, false},
        {"interleaved into planar", 3, false, 3, true},
    };
    for (const Case& c : cases)
        for (int twin = 0; twin < 2; ++twin) {
            SCOPED_TRACE(std::string(c.name) + (twin ? " (newer)" : ""));
            TestBand src(4, 3, c.srcChannels, c.srcPlanar), dst(4, 3, c.dstChannels, c.dstPlanar);
            src.pattern(9);
            // The filler 0xEE tells an untouched byte from one that was written as zero.
            std::fill(dst.bytes.begin(), dst.bytes.end(), 0xEE);
            // The source pixel is (1, 1), away from the corner, so a fill that ignored the source
            // rectangle would read the wrong pixel. The target covers columns 1 and 2 of rows 0
            // and 1.
            const VRect one{1, 1, 2, 2}, area{0, 1, 2, 3};
            ASSERT_EQ(twin ? UNCopyBits::Fill(&src.rect, &dst.rect, &one, &area)
                           : UCopyBits::Fill(&src.rect, &dst.rect, &one, &area),
                      0);
            const int shared = std::min(c.srcChannels, c.dstChannels);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int k = 0; k < c.dstChannels; ++k) {
                        const bool inside = y < 2 && x >= 1 && x < 3 && k < shared;
                        ASSERT_EQ(dst.at(x, y, k), inside ? src.at(1, 1, k) : 0xEE)
                            << "pixel " << x << ", " << y << " channel " << k;
                    }
        }
}

// One channel of a wider interleaved band (a mask plane handed on by itself): only that
// channel's bytes change.
TEST(UCopyBits, SinglePixelFillIntoOneChannelOfAWiderPixel)
{
    for (int twin = 0; twin < 2; ++twin) {
        SCOPED_TRACE(twin ? "newer" : "older");
        TestBand src(2, 2, 1), wide(4, 3, 3);
        src.pattern(40);
        std::fill(wide.bytes.begin(), wide.bytes.end(), 0xEE);
        // The copied descriptor shares the pixel memory of wide and keeps its steps from pixel to
        // pixel. Moving data one byte on and ending the range at channel 0 makes it describe
        // channel 1 alone.
        qorTypes::TImageRect one = wide.rect;
        one.lastChannel = 0;
        one.data = wide.bytes.data() + 1;
        const VRect pixel{1, 1, 2, 2}, area{0, 1, 2, 3};
        ASSERT_EQ(twin ? UNCopyBits::Fill(&src.rect, &one, &pixel, &area)
                       : UCopyBits::Fill(&src.rect, &one, &pixel, &area),
                  0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < 3; ++k) {
                    const bool inside = y < 2 && x >= 1 && x < 3 && k == 1;
                    ASSERT_EQ(wide.at(x, y, k), inside ? src.at(1, 1, 0) : 0xEE)
                        << "pixel " << x << ", " << y << " channel " << k;
                }
    }
}

TEST(UCopyBits, InvertMultiplyAndIntersection)
{
    TestBand src(2, 2, 3), dst(2, 2, 3);
    src.at(1, 1, 1) = 10;
    const VRect r{0, 0, 2, 2};
    // Only channel 1 is named: 10 becomes 255 - 10 = 245. Channel 0 held 0 in the source and would
    // turn into 255 if it were inverted too, so a remaining 0 shows that it was left alone.
    EXPECT_EQ(UCopyBits::Invert(&src.rect, &dst.rect, &r, &r, 1, 1, 1, 1), 0);
    EXPECT_EQ(dst.at(1, 1, 1), 245);
    EXPECT_EQ(dst.at(1, 1, 0), 0);
    EXPECT_EQ(UNCopyBits::Invert(&src.rect, &dst.rect, &r, &r, 0, 2, 0, 1), 30005);

    // A range the source band does not hold is refused before anything is read or written.
    for (int twin = 0; twin < 2; ++twin) {
        TestBand grey(2, 2, 1), rgb(2, 2, 3);
        EXPECT_EQ(twin ? UNCopyBits::Invert(&grey.rect, &rgb.rect, &r, &r, 0, 2, 0, 2)
                       : UCopyBits::Invert(&grey.rect, &rgb.rect, &r, &r, 0, 2, 0, 2),
                  -1);
        for (uint8_t v : rgb.bytes)
            ASSERT_EQ(v, 0);
    }

    // Every byte of a 3-channel band is multiplied.
    for (int twin = 0; twin < 2; ++twin) {
        TestBand a(2, 2, 3), b(2, 2, 3);
        std::fill(a.bytes.begin(), a.bytes.end(), 128);
        std::fill(b.bytes.begin(), b.bytes.end(), 200);
        // The product goes into the second band, which is input and output at once: 200 * 128 =
        // 25600, and the integer division by 255 gives 100.
        ASSERT_EQ(twin ? UNCopyBits::Multyply(&a.rect, &b.rect, &r, &r)
                       : UCopyBits::Multyply(&a.rect, &b.rect, &r, &r),
                  0);
        for (uint8_t v : b.bytes)
            EXPECT_EQ(v, 200 * 128 / 255);
    }

    // The overlap is rows 15 to 20 and columns 10 to 12. Subtracting each band's own top left
    // corner gives {5, 0, 10, 2} in the source and {0, 10, 5, 12} in the destination.
    const VRect srcBounds{10, 10, 20, 20}, dstBounds{15, 0, 30, 12};
    VRect srcLocal{}, dstLocal{};
    EXPECT_TRUE(UCopyBits::GlobalToLocalCopyVRect(&srcBounds, &dstBounds, &srcLocal, &dstLocal));
    EXPECT_EQ(fields(srcLocal), fields(VRect{5, 0, 10, 2}));
    EXPECT_EQ(fields(dstLocal), fields(VRect{0, 10, 5, 12}));
    const VRect far{100, 100, 110, 110};
    EXPECT_FALSE(UNCopyBits::GlobalToLocalCopyVRect(&srcBounds, &far, &srcLocal, &dstLocal));
    // Scaled: the destination lives at half size.
    const VRect full{0, 0, 100, 100}, half{0, 0, 20, 20};
    // With a factor of 2 the 20 destination rows cover 10 source rows, so the source part ends at
    // 10 while the destination part keeps its full 20.
    EXPECT_TRUE(UCopyBits::GlobalToLocalCopyVRect(&full, &half, &srcLocal, &dstLocal, 2.0));
    EXPECT_EQ(srcLocal.bottom, 10);
    EXPECT_EQ(dstLocal.bottom, 20);
}

// The area sampler against the plain area average it stands for: the same bytes and the same
// weight to the bit, for footprints from tiny to past the sample-grid limit, on interleaved
// and planar layouts of 1 to 5 channels.
TEST(UNCopyBitsAverage, SameBitsAsThePlainAverage)
{
    // The one buffer has room for the largest case, 40 x 40 pixels of 5 channels or 8000 bytes,
    // and is read in each layout by changing the steps alone.
    const int side = 40;
    std::vector<uint8_t> pixels(size_t(side) * side * 5);
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The fixed seed makes every run draw the same numbers, so a failure can be repeated. The
        // product wraps at 32 bits, which is defined for unsigned types; the shift drops the low
        // bits, which repeat soonest in such a generator.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint8_t& p : pixels)
        p = uint8_t(next());
    auto unit = [&] { return double(next() % 1000000) / 1000000.0; };
    // Each row is x0, y0, x1, y1. Among them are one exact pixel, a strip 0.0000001 wide and areas
    // that reach barely past a pixel edge, where a small rounding difference would change the
    // weights.
    const double corners[][4] = {
        {0, 0, 1, 1}, {2, 3, 12, 13}, {0.5, 0.5, 10.5, 10.5}, {1.25, 4, 1.2500001, 4.5},
        {7.9999, 0, 8.0001, 9.99995}, {3, 3, 13.01, 4}, {0.0001, 0.9999, 2.0001, 1.0001},
    };
    for (int n = 1; n <= 5; ++n)
        for (bool planar : {false, true}) {
            // For 3 channels the interleaved steps are 3, 120 and 1 (column, row, plane) and the
            // planar ones 1, 40 and 1600.
            const int64_t colStep = planar ? 1 : n;
            const int64_t rowStep = planar ? side : int64_t(side) * n;
            const int64_t planeStep = planar ? int64_t(side) * side : 1;
            auto check = [&](double x0, double y0, double x1, double y1) {
                // Both outputs start with the same values and all eight bytes are compared, so a
                // write past channel n by one sampler alone is noticed.
                uint8_t ours[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                const double w = UNCopyBits::CalculateDitherColor(
                    x0, y0, x1, y1, pixels.data(), int(rowStep), n, int(colStep),
                    int(planeStep), ours, n);
                const double v = CopyBitsShared::averageArea(x0, y0, x1, y1, pixels.data(),
                                                             rowStep, colStep, planeStep, plain,
                                                             n, CopyBitsShared::byteValue);
                // memcmp compares the bits of the weights; == would accept 0.0 for -0.0.
                return std::memcmp(&w, &v, sizeof w) == 0
                       && std::memcmp(ours, plain, sizeof ours) == 0;
            };
            for (const auto& c : corners)
                EXPECT_TRUE(check(c[0], c[1], c[2], c[3]))
                    << n << (planar ? " planar " : " ") << c[0] << "," << c[1];
            for (int i = 0; i < 400; ++i) {
                const double x0 = unit() * 20, y0 = unit() * 20;
                // One footprint in four is up to 11 wide and high, one up to 3, and the rest up to
                // 1.2. Corners start below 20, so the far edge stays below 31 and inside the 40 x
                // 40 image.
                const double scale = i % 4 == 0 ? 11 : i % 4 == 1 ? 3 : 1.2;
                const double x1 = x0 + unit() * scale, y1 = y0 + unit() * scale;
                ASSERT_TRUE(check(x0, y0, x1, y1))
                    << n << (planar ? " planar " : " ") << x0 << "," << y0 << " " << x1 << ","
                    << y1;
            }
        }
}
