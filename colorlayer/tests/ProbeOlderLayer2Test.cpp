// Pixel copies, repeat pieces, preferences, the base converter and gradient tables, checked from
// outside: hand-computed pixels, the formulas worked out independently, and hostile records.

#include "CDataContainer.h"
#include "CImageRapp.h"
#include "CNewDataController.h"
#include "CStConvertColor.h"
#include "CStPrefColorSettings.h"
#include "UColor32.h"
#include "UColorGradient.h"
#include "UCopyBits.h"
#include "UDRapport.h"
#include "UNCopyBits.h"
#include "UNCopyBitsRapp.h"
#include "URapport.h"
#include "UStr255.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using qorTypes::DRect;
using qorTypes::Rect;
using qorTypes::TImageRect;
using qorTypes::TRapportInfo;
using qorTypes::TVRapportInfo;
using qorTypes::VRect;

namespace {

// A band over its own heap block, sized exactly so that ASan sees any byte read past it.
struct Band
{
    // Owns the pixel memory that rect.data points into, so the Band has to outlive every use of
    // its rect.
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    TImageRect rect{};

    // Bounds whose bottom and right are both 0 count as not given and become {0, 0, height,
    // width}. For 5 x 4 pixels with 3 channels the steps for column, row and plane are 3, 15 and 1
    // interleaved, and 1, 5 and 20 planar. Both layouts take 60 bytes.
    Band(int width, int height, int channels, bool planar, VRect bounds = {0, 0, 0, 0})
    {
        size = static_cast<size_t>(width) * height * channels;
        bytes.reset(new uint8_t[size]);
        std::memset(bytes.get(), 0, size);
        rect.version = 2;
        rect.bounds = bounds.bottom == 0 && bounds.right == 0 ? VRect{0, 0, height, width} : bounds;
        rect.firstChannel = 0;
        rect.lastChannel = static_cast<int16_t>(channels - 1);
        rect.stepCols = planar ? 1 : channels;
        rect.stepRows = planar ? width : static_cast<int64_t>(width) * channels;
        rect.stepPlanes = planar ? static_cast<int64_t>(width) * height : 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.get();
        rect.mask = nullptr;
    }
    // Row and column count from the first byte of the block, not from rect.bounds. The channel
    // goes through the plane map, so a permuted map changes the byte that is addressed. With 5
    // columns and 3 channels, at(1, 2, 1) is byte 22 interleaved and byte 27 planar.
    uint8_t& at(int row, int col, int channel)
    {
        return rect.data[row * rect.stepRows + col * rect.stepCols
                         + rect.planeMap[channel] * rect.stepPlanes];
    }
    // The factor 37 is odd, so 256 consecutive bytes are all different and a pixel taken from a
    // wrong place shows. The seed shifts the sequence: seed 1 starts with 112 and 149.
    void pattern(unsigned seed)
    {
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 37 + seed * 101 + 11) & 0xFF);
    }
};

using CopyFn = int16_t (*)(const TImageRect*, const TImageRect*, const VRect*, const VRect*,
                           int16_t, int16_t, int16_t, int16_t);

// ---- Range copies ----------------------------------------------------------------------------

struct RangeCase
{
    const char* name;
    bool srcPlanar, dstPlanar;
    int srcChannels, dstChannels;
    // First and last channel in the source, then first and last channel in the destination. Both
    // ends are included.
    int sf, sl, df, dl;
    bool permuteDst;   // destination plane map reversed over its channels
    // Result codes of UCopyBits and of UNCopyBits. They differ in the permuted-map row, which the
    // first copies and the second refuses.
    int16_t expectOld, expectNew;
};

TEST(ProbeOlderLayer2Copy, RangeCopiesMoveTheAddressedChannelsOrRefuse)
{
    // In the first row the ranges hold 3 and 4 channels, which is refused with 30005. The others
    // have equal lengths and vary the layout, the channel offset and the plane map.
    const RangeCase cases[] = {
        {"different lengths", false, false, 3, 4, 0, 2, 0, 3, false, 30005, 30005},
        {"interleaved same", false, false, 3, 3, 0, 2, 0, 2, false, 0, 0},
        {"interleaved sub range", false, false, 4, 4, 1, 2, 2, 3, false, 0, 0},
        {"planar same", true, true, 3, 3, 0, 2, 0, 2, false, 0, 0},
        {"planar to interleaved", true, false, 3, 3, 0, 2, 0, 2, false, 0, 0},
        {"4 into 3 interleaved", false, false, 4, 3, 1, 3, 0, 2, false, 0, 0},
        {"permuted map", false, false, 3, 3, 0, 2, 0, 2, true, 0, -1},
    };
    for (const RangeCase& c : cases) {
        for (int twin = 0; twin < 2; ++twin) {
            SCOPED_TRACE(std::string(c.name) + (twin ? " (newer)" : " (older)"));
            Band src(5, 4, c.srcChannels, c.srcPlanar), dst(5, 4, c.dstChannels, c.dstPlanar);
            src.pattern(1);
            std::memset(dst.bytes.get(), 0xEE, dst.size);
            // For three channels the map becomes 2, 1, 0. The comparison below also goes through
            // the map in Band::at, so it still checks logical channels.
            if (c.permuteDst)
                for (int k = 0; k < c.dstChannels; ++k)
                    dst.rect.planeMap[k] = static_cast<int16_t>(c.dstChannels - 1 - k);
            // Both rectangles are 2 rows by 3 columns but lie in different places, so mixing up
            // source and destination offsets is noticed: pixel (2, 0) of the destination comes
            // from (1, 1) of the source.
            const VRect sr{1, 1, 3, 4}, dr{2, 0, 4, 3};
            // Converting to CopyFn picks the overload with channel ranges and gives both classes a
            // common type, so one loop body can test them in turn.
            const CopyFn fn = twin ? CopyFn(&UNCopyBits::Copy) : CopyFn(&UCopyBits::Copy);
            const int16_t got = fn(&src.rect, &dst.rect, &sr, &dr, c.sf, c.sl, c.df, c.dl);
            const int16_t want = twin ? c.expectNew : c.expectOld;
            EXPECT_EQ(want, got);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 5; ++col)
                    for (int k = 0; k < c.dstChannels; ++k) {
                        // When a refusal is expected, no pixel counts as inside, so the whole
                        // destination must still hold the 0xEE filler. A function that fails after
                        // copying a part would be caught here.
                        const bool inside = want == 0 && r >= dr.top && r < dr.bottom
                                            && col >= dr.left && col < dr.right && k >= c.df
                                            && k <= c.dl;
                        // Channels are matched by their place in the range. In the "interleaved
                        // sub range" row, destination channel 2 takes source channel 1 and channel
                        // 3 takes channel 2.
                        const int expect =
                            inside ? src.at(r - dr.top + sr.top, col - dr.left + sr.left,
                                            k - c.df + c.sf)
                                   : 0xEE;
                        ASSERT_EQ(expect, dst.at(r, col, k))
                            << "row " << r << " col " << col << " channel " << k;
                    }
        }
    }
}

// A range that names channels the source band does not hold must not read past the band.
TEST(ProbeOlderLayer2Copy, RangeBeyondTheSourceBandIsRefused)
{
    for (int twin = 0; twin < 2; ++twin) {
        SCOPED_TRACE(twin ? "newer" : "older");
        // The source block has 8 bytes. Reading channels 0 to 2 at the last pixel would touch
        // bytes 7 to 9, two of them past the end.
        Band src(4, 2, 1, false), dst(4, 2, 3, false);
        src.pattern(2);
        const VRect r{0, 0, 2, 4};
        const CopyFn fn = twin ? CopyFn(&UNCopyBits::Copy) : CopyFn(&UCopyBits::Copy);
        EXPECT_EQ(-1, fn(&src.rect, &dst.rect, &r, &r, 0, 2, 0, 2));
    }
}

TEST(ProbeOlderLayer2Copy, HostileChannelNumbersAreRefused)
{
    // Negative channels, channel numbers far above the three in the bands, once in the source and
    // once in the destination, and a range whose first channel lies behind its last. A non-zero
    // result of either kind counts as a refusal.
    const int16_t ranges[][4] = {{-1, 1, -1, 1}, {30, 32, 0, 2}, {0, 2, 31, 33}, {2, 0, 2, 0}};
    for (int twin = 0; twin < 2; ++twin)
        for (const auto& g : ranges) {
            Band src(3, 3, 3, false), dst(3, 3, 3, false);
            const VRect r{0, 0, 3, 3};
            const CopyFn fn = twin ? CopyFn(&UNCopyBits::Copy) : CopyFn(&UCopyBits::Copy);
            const CopyFn inv = twin ? CopyFn(&UNCopyBits::Invert) : CopyFn(&UCopyBits::Invert);
            EXPECT_NE(0, fn(&src.rect, &dst.rect, &r, &r, g[0], g[1], g[2], g[3]));
            EXPECT_NE(0, inv(&src.rect, &dst.rect, &r, &r, g[0], g[1], g[2], g[3]));
        }
}

TEST(ProbeOlderLayer2Copy, ResamplingAveragesTheSourceArea)
{
    for (int twin = 0; twin < 2; ++twin)
        for (bool planar : {false, true}) {
            SCOPED_TRACE(std::string(twin ? "newer" : "older") + (planar ? " planar" : ""));
            Band small(10, 10, 3, planar), big(20, 20, 3, planar), back(10, 10, 3, planar);
            small.pattern(3);
            const VRect s{0, 0, 10, 10}, b{0, 0, 20, 20};
            using AllFn = int16_t (*)(const TImageRect*, const TImageRect*, const VRect*,
                                      const VRect*);
            // The form without channel ranges scales when the two rectangles differ in size, here
            // 10 x 10 to 20 x 20 and back.
            const AllFn copyAll = twin ? AllFn(&UNCopyBits::Copy) : AllFn(&UCopyBits::Copy);
            ASSERT_EQ(0, copyAll(&small.rect, &big.rect, &s, &b));
            // At exactly twice the size, each source pixel fills a block of 2 x 2, so the source
            // position is the halved destination position.
            for (int r = 0; r < 20; ++r)
                for (int c = 0; c < 20; ++c)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(small.at(r / 2, c / 2, k), big.at(r, c, k));
            // Down again: 2 x 2 blocks averaged, half away from zero.
            big.pattern(4);
            ASSERT_EQ(0, copyAll(&big.rect, &back.rect, &b, &s));
            for (int r = 0; r < 10; ++r)
                for (int c = 0; c < 10; ++c)
                    for (int k = 0; k < 3; ++k) {
                        const int sum = big.at(2 * r, 2 * c, k) + big.at(2 * r + 1, 2 * c, k)
                                        + big.at(2 * r, 2 * c + 1, k)
                                        + big.at(2 * r + 1, 2 * c + 1, k);
                        // Adding 0.5 before the truncation rounds halves up: a sum of 10 gives 2.5
                        // and is stored as 3.
                        ASSERT_EQ(static_cast<int>(sum / 4.0 + 0.5), back.at(r, c, k));
                    }
        }
}

TEST(ProbeOlderLayer2Copy, AreaAverages)
{
    // Row of 0, 255: [0, 1.5) x [0, 1) gives 85; three pixels 10, 100, 250 over [0.5, 2.5).
    uint8_t row[] = {0, 255, 0};
    uint8_t out[4] = {};
    // Pixel 0 counts in full and pixel 1 by half: (0 * 1 + 255 * 0.5) / 1.5 = 85.
    UCopyBits::CalculateDitherColor(0, 0, 1.5, 1, row, 3, 1, out, 1);
    EXPECT_EQ(85, out[0]);
    UNCopyBits::CalculateDitherColor(0, 0, 1.5, 1, row, 3, 1, out, 1);
    EXPECT_EQ(85, out[0]);
    // This form takes further layout arguments and returns the weight it has summed, here 1.5,
    // besides writing the average.
    EXPECT_DOUBLE_EQ(1.5, UNCopyBits::CalculateDitherColor(0, 0, 1.5, 1, row, 3, 1, 1, 1, out, 1));
    EXPECT_EQ(85, out[0]);
    uint8_t three[] = {10, 100, 250};
    // The outer pixels count by half: (5 + 100 + 125) / 2 = 115, with a total weight of 2.
    EXPECT_DOUBLE_EQ(2.0,
                     UNCopyBits::CalculateDitherColor(0.5, 0, 2.5, 1, three, 3, 1, 1, 1, out, 1));
    EXPECT_EQ(115, out[0]);

    // 30 x 30 area: only every third pixel is sampled (10 x 10 samples).
    std::vector<uint8_t> grid(30 * 30, 0);
    // Just the pixels at multiples of 3 are set. A plain average over the 900 pixels would be
    // about 22, so a result of 200 proves that the others were skipped. The returned weight is
    // then the number of samples, 100.
    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 30; x += 3)
            grid[y * 30 + x] = 200;
    UCopyBits::CalculateDitherColor(0, 0, 30, 30, grid.data(), 30, 1, out, 1);
    EXPECT_EQ(200, out[0]);
    EXPECT_DOUBLE_EQ(100.0, UNCopyBits::CalculateDitherColor(0, 0, 30, 30, grid.data(), 30, 1, 1,
                                                             1, out, 1));
    EXPECT_EQ(200, out[0]);
    // 25 x 3: columns 0, 2, ..., 24 and rows 0 to 2.
    std::vector<uint8_t> wide(25 * 3, 7);
    // Here 13 columns and 3 rows are sampled, 39 in all. The sampling step is chosen separately
    // for the two directions: the short side still uses all its rows.
    EXPECT_DOUBLE_EQ(39.0, UNCopyBits::CalculateDitherColor(0, 0, 25, 3, wide.data(), 25, 1, 1, 1,
                                                            out, 1));
    // Inside one pixel: weight 0.25.
    uint8_t one[] = {99};
    // The area is 0.5 x 0.5, so the weight is 0.25. The average is divided by that weight and
    // therefore gives the pixel's own value.
    EXPECT_DOUBLE_EQ(0.25,
                     UNCopyBits::CalculateDitherColor(0.2, 0.2, 0.7, 0.7, one, 1, 1, 1, 1, out, 1));
    EXPECT_EQ(99, out[0]);
    // Indexed form through three tables.
    uint8_t lut1[256], lut2[256], lut3[256];
    for (int i = 0; i < 256; ++i) {
        lut1[i] = static_cast<uint8_t>(i);
        lut2[i] = static_cast<uint8_t>(255 - i);
        lut3[i] = static_cast<uint8_t>(i / 2);
    }
    uint8_t idx[] = {0, 200};
    // Both indexes count equally: the tables give (0 + 200) / 2 = 100, (255 + 55) / 2 = 155 and (0
    // + 100) / 2 = 50, one output byte per table.
    EXPECT_DOUBLE_EQ(2.0, UNCopyBits::CalculateDitherColorLUT(0, 0, 2, 1, idx, 2, 1, out, lut1,
                                                             lut2, lut3));
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(155, out[1]);
    EXPECT_EQ(50, out[2]);
    // NaN and reversed rectangles deliver nothing.
    out[0] = 42;
    // The output byte was set to 42 beforehand. Besides returning weight 0, the calls must leave
    // it alone, so a caller has to look at the weight before using the colour.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(0.0, UNCopyBits::CalculateDitherColor(nan, 0, 1, 1, one, 1, 1, 1, 1, out, 1));
    EXPECT_EQ(0.0, UNCopyBits::CalculateDitherColor(1, 0, 0, 1, one, 1, 1, 1, 1, out, 1));
    EXPECT_EQ(42, out[0]);
}

TEST(ProbeOlderLayer2Copy, FillInvertMultiplyAndIntersection)
{
    for (int twin = 0; twin < 2; ++twin) {
        SCOPED_TRACE(twin ? "newer" : "older");
        const auto fill = twin ? &UNCopyBits::Fill : &UCopyBits::Fill;
        Band src(3, 3, 3, false), dst(4, 4, 3, false);
        src.pattern(5);
        const VRect s{0, 0, 3, 3}, d{0, 0, 4, 4};
        // The source is 3 x 3 and the destination 4 x 4, so the fill starts over: row 3 and column
        // 3 repeat row 0 and column 0.
        ASSERT_EQ(0, fill(&src.rect, &dst.rect, &s, &d));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(src.at(r % 3, c % 3, k), dst.at(r, c, k));

        // Single pixel into a band of more channels: only the smaller count is written.
        Band px(1, 1, 2, false), wide(3, 2, 4, false);
        // The source pixel has two channels and the target four. The target is preset to 1, so
        // channel 2 shows whether the fill went past the source's channels.
        px.at(0, 0, 0) = 9;
        px.at(0, 0, 1) = 8;
        std::memset(wide.bytes.get(), 1, wide.size);
        const VRect p{0, 0, 1, 1}, w{0, 0, 2, 3};
        ASSERT_EQ(0, fill(&px.rect, &wide.rect, &p, &w));
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(9, wide.at(1, c, 0));
            EXPECT_EQ(8, wide.at(1, c, 1));
            EXPECT_EQ(1, wide.at(1, c, 2));
        }

        const CopyFn inv = twin ? CopyFn(&UNCopyBits::Invert) : CopyFn(&UCopyBits::Invert);
        Band a(2, 2, 3, false), b(2, 2, 3, false);
        std::memset(a.bytes.get(), 10, a.size);
        const VRect r{0, 0, 2, 2};
        // Inverting takes the value from 255: 255 - 10 = 245.
        ASSERT_EQ(0, inv(&a.rect, &b.rect, &r, &r, 0, 2, 0, 2));
        for (size_t i = 0; i < b.size; ++i)
            EXPECT_EQ(245, b.bytes[i]);

        const auto mul = twin ? &UNCopyBits::Multyply : &UCopyBits::Multyply;
        std::memset(a.bytes.get(), 128, a.size);
        std::memset(b.bytes.get(), 200, b.size);
        // The product goes into the second band. 128 is about half of full scale, so 200 becomes
        // 100. Both bands are uniform, which makes every byte of the result the same.
        ASSERT_EQ(0, mul(&a.rect, &b.rect, &r, &r));
        for (size_t i = 0; i < b.size; ++i)
            EXPECT_EQ(100, b.bytes[i]) << "byte " << i;

        // The casts name the VRect signature explicitly, because the address of an overloaded
        // function has no type of its own.
        const auto g2l = twin ? static_cast<bool (*)(const VRect*, const VRect*, VRect*, VRect*)>(
                                    &UNCopyBits::GlobalToLocalCopyVRect)
                              : static_cast<bool (*)(const VRect*, const VRect*, VRect*, VRect*)>(
                                    &UCopyBits::GlobalToLocalCopyVRect);
        // The overlap has top 15, left 10, bottom 20 and right 12. Less the source origin (10, 10)
        // it is {5, 0, 10, 2}, and less the destination origin (15, 0) it is {0, 10, 5, 12}.
        const VRect sb{10, 10, 20, 20}, db{15, 0, 30, 12};
        VRect sl{}, dl{};
        ASSERT_TRUE(g2l(&sb, &db, &sl, &dl));
        EXPECT_EQ((std::vector<int>{5, 0, 10, 2}),
                  (std::vector<int>{sl.top, sl.left, sl.bottom, sl.right}));
        EXPECT_EQ((std::vector<int>{0, 10, 5, 12}),
                  (std::vector<int>{dl.top, dl.left, dl.bottom, dl.right}));
    }
}

// ---- Repeat pieces ---------------------------------------------------------------------------

TRapportInfo rapp(bool rows, int num, int den, int w, int h)
{
    // Builds a repeat record with the shift num/den and a tile that starts at (0, 0). Sizes and
    // fraction are narrowed to 16 bits, so the arguments must fit that range.
    TRapportInfo info{};
    info.direction = rows ? 1 : 0;
    info.fractionHigh = static_cast<int16_t>(num);
    info.fractionLow = static_cast<int16_t>(den);
    info.tileRect = Rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    return info;
}

// Rounds towards minus infinity, whereas integer division in C++ truncates: -10 over 100 gives -1
// here and not 0. Going through double is exact for the small numbers used in these tests. The
// divisor must not be 0.
int64_t floorDivRef(int64_t a, int64_t b)
{
    return static_cast<int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}

// Gives a result from 0 to b - 1 for a positive b, also when a is negative: -10 modulo 100 is 90.
int64_t modRef(int64_t a, int64_t b)
{
    return ((a % b) + b) % b;
}

// The tile position of a repeated point, by the data model's rule.
void positionRef(const TRapportInfo& info, int64_t x, int64_t y, int64_t* tx, int64_t* ty)
{
    const int64_t W = info.tileRect.right - info.tileRect.left;
    const int64_t H = info.tileRect.bottom - info.tileRect.top;
    const bool rows = info.direction != 0;
    const int64_t along = rows ? W : H;
    // The shift from one tile row or column to the next, in pixels. A fraction of 1/2 along 100
    // gives 50, and the integer division drops the rest. With denominator 0 the numerator is
    // itself the shift, reduced by the tile size: 130 along 100 gives 30.
    const int64_t D = info.fractionLow != 0 ? info.fractionHigh * along / info.fractionLow
                                            : info.fractionHigh % along;
    // With rows shifted, the tile row decides how far x moves and y just wraps. With columns
    // shifted the roles are swapped. The shift is subtracted before wrapping, so x = 10 in tile
    // row 1 with shift 50 becomes -40 and wraps to 60.
    if (rows) {
        *tx = modRef(x - floorDivRef(y, H) * D, W);
        *ty = modRef(y, H);
    } else {
        *tx = modRef(x, W);
        *ty = modRef(y - floorDivRef(x, W) * D, H);
    }
}

TEST(ProbeOlderLayer2Rapport, PiecesOfTheWorkedExamples)
{
    TRapportInfo flat = rapp(true, 0, 1, 100, 100);
    // Columns 90 to 110 cross the tile edge at 100. Piece 0 takes 90 to 100 and piece 1 takes 0 to
    // 10 of the next repeat, so bits 0 and 1 are set and the mask is 3.
    Rect area{0, 90, 20, 110}, pieces[4]{}, dsts[4]{};
    int mask = -1;
    URapport::CalculateSrc4Rects(&area, &flat, pieces, &mask);
    EXPECT_EQ(3, mask);
    EXPECT_EQ((std::vector<int>{0, 90, 20, 100, 0, 0, 20, 10}),
              (std::vector<int>{pieces[0].top, pieces[0].left, pieces[0].bottom, pieces[0].right,
                                pieces[1].top, pieces[1].left, pieces[1].bottom,
                                pieces[1].right}));
    // An area that crosses no tile edge needs one piece, so just bit 0 is set.
    Rect inside{10, 10, 20, 20};
    URapport::CalculateSrc4Rects(&inside, &flat, pieces, &mask);
    EXPECT_EQ(1, mask);

    // Half shift: (10, 130) in row 1 at (60, 30); (10, -10) in row -1 at (60, 90).
    TRapportInfo half = rapp(true, 1, 2, 100, 100);
    // Rect lists top before left, so p1 is the single pixel at x 10, y 130, and p2 is the one at x
    // 10, y -10.
    Rect p1{130, 10, 131, 11}, p2{-10, 10, -9, 11};
    URapport::CalculateSrcAndDst4Rects(&p1, &half, pieces, dsts, &mask);
    EXPECT_EQ(1, mask);
    EXPECT_EQ(30, pieces[0].top);
    EXPECT_EQ(60, pieces[0].left);
    URapport::CalculateSrc4Rects(&p2, &half, pieces, &mask);
    EXPECT_EQ(90, pieces[0].top);
    EXPECT_EQ(60, pieces[0].left);
    // Denominator 0: numerator 30 and 130 both shift by 30.
    for (int num : {30, 130}) {
        // The pixel lies in tile row 1, so x becomes 10 - 30 = -20, which wraps to 80. A numerator
        // of 130 must be reduced to 30 first to give the same.
        TRapportInfo fixed = rapp(true, num, 0, 100, 100);
        URapport::CalculateSrc4Rects(&p1, &fixed, pieces, &mask);
        EXPECT_EQ(80, pieces[0].left) << num;
    }
}

// For tiles and areas no larger than the tile, the pieces cover the area exactly once and each
// destination pixel takes the tile pixel the position rule gives, shifted or not.
TEST(ProbeOlderLayer2Rapport, PiecesCoverTheAreaOnceAndFollowThePositionRule)
{
    // A fixed seed, with plain remainders in place of library distributions, gives the same trials
    // on each run, so the trial number in a message is enough to find a failing case again.
    std::mt19937 rng(49);
    for (int shifted = 0; shifted < 2; ++shifted)
        for (int trial = 0; trial < 400; ++trial) {
            const int W = 1 + static_cast<int>(rng() % 40), H = 1 + static_cast<int>(rng() % 40);
            const bool rows = rng() % 2;
            // The shifted pass includes denominator 0 and negative numerators. The unshifted pass
            // uses 0/1.
            const int den = shifted ? static_cast<int>(rng() % 5) : 1;
            const int num = shifted ? static_cast<int>(rng() % 200) - 100 : 0;
            TRapportInfo info = rapp(rows, num, den, W, H);
            // The area is no larger than the tile, so it crosses at most one tile edge in each
            // direction. That is why four pieces are enough.
            const int w = 1 + static_cast<int>(rng() % W), h = 1 + static_cast<int>(rng() % H);
            // The origin runs from -200 to 199, so many areas lie in tiles with negative numbers,
            // where truncating instead of flooring would go wrong.
            const int T = static_cast<int>(rng() % 400) - 200, L = static_cast<int>(rng() % 400) - 200;
            Rect area{static_cast<int16_t>(T), static_cast<int16_t>(L), static_cast<int16_t>(T + h),
                      static_cast<int16_t>(L + w)};
            Rect src[4]{}, dst[4]{};
            int mask = 0;
            URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
            // One counter per pixel of the area. At the end a 0 means a gap between the pieces and
            // a 2 means an overlap.
            std::vector<int> hits(static_cast<size_t>(w * h), 0);
            for (int i = 0; i < 4; ++i) {
                // A piece whose mask bit is clear carries no area and is skipped. Its rectangles
                // must not be used.
                if (!(mask & (1 << i)))
                    continue;
                // A piece is copied without scaling, so its source and destination rectangles must
                // have the same height and width.
                ASSERT_EQ(src[i].bottom - src[i].top, dst[i].bottom - dst[i].top);
                ASSERT_EQ(src[i].right - src[i].left, dst[i].right - dst[i].left);
                for (int y = dst[i].top; y < dst[i].bottom; ++y)
                    for (int x = dst[i].left; x < dst[i].right; ++x) {
                        ASSERT_TRUE(y >= T && y < T + h && x >= L && x < L + w);
                        ++hits[static_cast<size_t>((y - T) * w + (x - L))];
                        int64_t tx, ty;
                        positionRef(info, x, y, &tx, &ty);
                        // Comparing at each pixel, and not just at the corners, also proves that
                        // no piece runs across the place where the tile wraps.
                        ASSERT_EQ(tx, src[i].left + (x - dst[i].left))
                            << "trial " << trial << " piece " << i << " shifted " << shifted;
                        ASSERT_EQ(ty, src[i].top + (y - dst[i].top));
                    }
            }
            for (int v : hits)
                ASSERT_EQ(1, v) << "trial " << trial << " shifted " << shifted << " W " << W
                                << " H " << H << " area " << T << "," << L << "," << h << ","
                                << w << " num " << num << " den " << den << " rows " << rows;
        }
}

// The repeat fill writes, at every whole-image pixel, the tile pixel of the position rule.
TEST(ProbeOlderLayer2Rapport, CopyRappEqualsThePerPixelMapping)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; ++trial) {
        const int W = 2 + static_cast<int>(rng() % 20), H = 2 + static_cast<int>(rng() % 20);
        const bool rows = rng() % 2;
        const int den = static_cast<int>(rng() % 4);
        const int num = static_cast<int>(rng() % 60) - 30;
        // Every third trial is forced to an unshifted repeat. The others take the random fraction,
        // whose denominator can be 0.
        TRapportInfo info = rapp(rows, trial % 3 ? num : 0, den, W, H);
        Band tile(W, H, 2, trial % 2 == 1); // planar tiles into an interleaved band too
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Each tile pixel stores its own column and row, so a destination pixel tells
                // directly where it was taken from. The tile sides are at most 21, which fits into
                // a byte.
                tile.at(y, x, 0) = static_cast<uint8_t>(x);
                tile.at(y, x, 1) = static_cast<uint8_t>(y);
            }
        const int top = static_cast<int>(rng() % 100) - 50, left = static_cast<int>(rng() % 100) - 50;
        const int bw = 1 + static_cast<int>(rng() % 50), bh = 1 + static_cast<int>(rng() % 50);
        // The bounds place the band within the whole image. Band::at counts from the band's own
        // corner, so left and top are added again when the expected position is worked out below.
        Band dst(bw, bh, 2, false, VRect{top, left, top + bh, left + bw});
        ASSERT_EQ(0, UNCopyBitsRapp::CopyRapp(&tile.rect, &dst.rect, &info));
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                int64_t tx, ty;
                positionRef(info, left + x, top + y, &tx, &ty);
                ASSERT_EQ(tx, dst.at(y, x, 0)) << "trial " << trial;
                ASSERT_EQ(ty, dst.at(y, x, 1)) << "trial " << trial;
            }
    }
}

TEST(ProbeOlderLayer2Rapport, HostileRecordsAndBandsDoNotReachOutsideTheBands)
{
    Band tile(10, 10, 3, false);
    tile.pattern(6);
    // Zero and negative tiles.
    for (auto r : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, 0}, Rect{0, 0, -5, 10}, Rect{5, 5, 0, 0}}) {
        // The tile rectangle is replaced after the record is built, and the same record goes to
        // the three functions. An empty or reversed tile has no size to take a remainder by, so
        // they must turn it down before dividing.
        TRapportInfo info = rapp(true, 1, 2, 10, 10);
        info.tileRect = r;
        Band dst(8, 8, 3, false);
        EXPECT_EQ(-50, UNCopyBitsRapp::CopyRapp(&tile.rect, &dst.rect, &info));
        uint8_t out[4] = {};
        EXPECT_EQ(0.0, UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, 0, 0, 2, 2, out, 3,
                                                                 &info));
        Rect area{0, 0, 3, 3}, pieces[4]{};
        // The mask starts with all bits set, so a 0 afterwards shows that the function wrote it
        // and did not merely return.
        int mask = -1;
        URapport::CalculateSrc4Rects(&area, &info, pieces, &mask);
        EXPECT_EQ(0, mask);
    }
    // A tile rectangle that does not start at (0, 0): pieces reach its right and bottom.
    {
        TRapportInfo info = rapp(true, 0, 1, 10, 10);
        // The rectangle has the tile's size but ends at 15 in a band of 10 x 10 pixels. The result
        // code is left open; the call is there for the exactly sized heap blocks, which reveal
        // access outside the band.
        info.tileRect = Rect{5, 5, 15, 15};
        Band dst(20, 20, 3, false);
        UNCopyBitsRapp::CopyRapp(&tile.rect, &dst.rect, &info);
    }
    // Destination bounds past the 16-bit range.
    {
        TRapportInfo info = rapp(true, 1, 2, 10, 10);
        // The right and bottom edges, both 32780, exceed 32767, the largest value of a 16-bit
        // coordinate.
        Band dst(30, 20, 3, false, VRect{32760, 32750, 32780, 32780});
        std::memset(dst.bytes.get(), 0xAB, dst.size);
        // Refusing such bounds is accepted. If the function reports success, though, the pixels
        // must follow the position rule, so coordinates that wrap around in 16 bits would be
        // noticed.
        const int16_t rc = UNCopyBitsRapp::CopyRapp(&tile.rect, &dst.rect, &info);
        if (rc == 0) {
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 30; ++x) {
                    int64_t tx, ty;
                    positionRef(info, 32750 + x, 32760 + y, &tx, &ty);
                    ASSERT_EQ(tile.at(static_cast<int>(ty), static_cast<int>(tx), 0),
                              dst.at(y, x, 0));
                }
        }
    }
    // Fractional areas: NaN and coordinates past the range of thousandths give nothing.
    {
        TRapportInfo info = rapp(true, 1, 2, 10, 10);
        const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e12, -1e12};
        // The bad value is used as the left edge in both calls. The average must come back with
        // weight 0 and the pieces with an empty mask.
        for (double v : bad) {
            uint8_t out[4] = {1, 2, 3, 4};
            EXPECT_EQ(0.0,
                      UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, v, 0, 3, 3, out, 3,
                                                                &info))
                << v;
            DRect area{0, v, 3, 3}, pieces[4]{};
            int mask = -1;
            UDRapport::CalculateSrc4Rects(&area, &info, pieces, &mask);
            EXPECT_EQ(0, mask) << v;
        }
    }
}

// The fill copies the destination's channel range out of the tile band: a tile band with fewer
// channels must be refused, not read past its end.
TEST(ProbeOlderLayer2Rapport, TileBandWithFewerChannelsIsRefused)
{
    TRapportInfo info = rapp(true, 0, 1, 10, 10);
    // The destination's range is channels 0 to 2 and the tile holds channel 0, so reading the same
    // range from the tile would run past its 100 bytes.
    Band narrow(10, 10, 1, false), dst(12, 12, 3, false);
    EXPECT_NE(0, UNCopyBitsRapp::CopyRapp(&narrow.rect, &dst.rect, &info));
}

TEST(ProbeOlderLayer2Rapport, RepeatAverageMatchesTheUnrolledImage)
{
    // A 3 x 3 repeat of a half-shifted tile, laid out; small areas over it averaged both ways.
    const int W = 8, H = 6;
    // The shift is half of 8, so each tile row is moved by 4 pixels against the one above.
    TRapportInfo info = rapp(true, 1, 2, W, H);
    Band tile(W, H, 2, false);
    tile.pattern(8);
    std::vector<uint8_t> big(static_cast<size_t>(3 * W * 3 * H * 2));
    // Lays the repeat out as a plain image of 24 x 18 pixels by the position rule. The ordinary
    // averaging function can then serve as the reference for the repeating one.
    for (int y = 0; y < 3 * H; ++y)
        for (int x = 0; x < 3 * W; ++x) {
            int64_t tx, ty;
            positionRef(info, x, y, &tx, &ty);
            for (int k = 0; k < 2; ++k)
                big[static_cast<size_t>((y * 3 * W + x) * 2 + k)] =
                    tile.at(static_cast<int>(ty), static_cast<int>(tx), k);
        }
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        // The left edge stays below 15 and the width below 4.25, so the right edge stays below
        // 19.25 of 24 columns. The bottom edge likewise stays below 15.25 of 18 rows. The
        // reference therefore does not leave the laid-out image.
        const double x0 = (rng() % 1000) / 1000.0 * (2 * W - 1);
        const double y0 = (rng() % 1000) / 1000.0 * (2 * H - 1);
        const double x1 = x0 + 0.25 + (rng() % 1000) / 1000.0 * 4;
        const double y1 = y0 + 0.25 + (rng() % 1000) / 1000.0 * 4;
        uint8_t a[2] = {}, b[2] = {};
        const double wa = UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, x0, y0, x1, y1, a,
                                                                   2, &info);
        const double wb = UNCopyBits::CalculateDitherColor(x0, y0, x1, y1, big.data(), 3 * W * 2,
                                                           2, 2, 1, b, 2);
        // The two ways sum their parts differently, so the weights may differ by 0.01 and the
        // averaged bytes by 1.
        ASSERT_NEAR(wb, wa, 1e-2) << x0 << "," << y0 << " " << x1 << "," << y1;
        for (int k = 0; k < 2; ++k)
            ASSERT_NEAR(b[k], a[k], 1) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(ProbeOlderLayer2Rapport, ImageRappReaderPositionsAndLimits)
{
    const int W = 10, H = 10;
    Band tile(W, H, 2, false);
    // As in the repeat fill test, a pixel holds its own column and row, so the bytes read back
    // name the position that was used.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            tile.at(y, x, 0) = static_cast<uint8_t>(x);
            tile.at(y, x, 1) = static_cast<uint8_t>(y);
        }
    TVRapportInfo flat{};
    flat.direction = 1;
    flat.fractionHigh = 0;
    flat.fractionLow = 1;
    flat.tileRect = VRect{0, 0, H, W};
    flat.areaRect = VRect{0, 0, 30, 30};
    CImageRapp reader(&tile.rect, &flat);
    uint8_t out[2] = {};
    // The last argument selects how positions outside the tile are handled. With 2, column 10 is
    // outside the 10-pixel tile and gives 0. With 0, position (-1, -1) wraps to the last column
    // and row. The unknown value 7 gives 0.
    EXPECT_EQ(0, reader.GetPixel(W, 0, out, 0, 0, 2));
    EXPECT_EQ(1, reader.GetPixel(-1, -1, out, 0, 0, 0));
    EXPECT_EQ(W - 1, out[0]);
    EXPECT_EQ(H - 1, out[1]);
    EXPECT_EQ(0, reader.GetPixel(0, 0, out, 0, 0, 7));

    // Without a record: half shift, limits min(3 x size, 30000) from a 20000 x 5000 band. All
    // pixels of the band alias one byte.
    uint8_t oneByte = 5;
    // The steps stay 0 from the initialisation, so each pixel has the address of the one byte, and
    // a band of 20000 x 5000 needs no memory of that size.
    TImageRect huge{};
    huge.version = 2;
    huge.bounds = VRect{0, 0, 5000, 20000};
    huge.firstChannel = 0;
    huge.lastChannel = 0;
    std::memcpy(huge.planeMap, qorTypes::kNormalPlaneMap, sizeof huge.planeMap);
    huge.data = &oneByte;
    CImageRapp def(&huge, nullptr);
    // In width, 3 x 20000 is cut to 30000, so 29999 is the last column. In height, 3 x 5000 =
    // 15000 stays below the limit, so 14999 is the last row.
    EXPECT_EQ(1, def.GetPixel(29999, 14999, out, 0, 0, 1));
    EXPECT_EQ(0, def.GetPixel(30000, 0, out, 0, 0, 1));
    EXPECT_EQ(0, def.GetPixel(0, 15000, out, 0, 0, 1));

    // A record whose tile is larger than the band, and hostile positions and origins.
    TVRapportInfo big = flat;
    big.tileRect = VRect{0, 0, 40, 40};
    CImageRapp outside(&tile.rect, &big);
    // Position 25 lies inside the 40-pixel tile of the record but outside the 10-pixel band, so
    // there is no pixel to read and the result is 0.
    EXPECT_EQ(0, outside.GetPixel(25, 25, out, 0, 0, 0));
    TVRapportInfo zero = flat;
    zero.tileRect = VRect{0, 0, 0, 0};
    CImageRapp empty(&tile.rect, &zero);
    EXPECT_EQ(0, empty.GetPixel(1, 1, out, 0, 0, 0));
    CImageRapp edge(&tile.rect, &flat);
    // Adding an origin of 1 or -1 to the extreme positions goes past the range of long. The return
    // value is left open.
    edge.GetPixel(LONG_MIN, LONG_MAX, out, 1, -1, 0);
}

// ---- Preferences -----------------------------------------------------------------------------

std::string profileName(void (*get)(char*, long), long size)
{
    char buf[128];
    // The filler takes the place of stale memory. A getter that delivers no name must still write
    // a terminator, or the string built below would begin with 'x'. The size passed must not
    // exceed the 128 bytes of the buffer.
    std::memset(buf, 'x', sizeof buf);
    get(buf, size);
    return std::string(buf);
}

TEST(ProbeOlderLayer2Prefs, NamesAndLimits)
{
    CStPrefColorSettings prefs;
    CStPrefColorSettings::InitPrefColorSettings();
    EXPECT_EQ("Generic sRGB Profile", profileName(&CStPrefColorSettings::GetRGBWorkingProfile, 64));
    // Names have 64 bytes including the terminator: 63 letters fit and 64 do not.
    const std::string n63(63, 'a'), n64(64, 'b');
    CStPrefColorSettings::SetCMYKWorkingProfile(const_cast<char*>(n63.c_str()));
    EXPECT_EQ(n63, profileName(&CStPrefColorSettings::GetCMYKWorkingProfile, 64));
    // A buffer that is one byte short gives an empty name, not a shortened one, since a cut name
    // could not be told from another profile's.
    EXPECT_EQ("", profileName(&CStPrefColorSettings::GetCMYKWorkingProfile, 63));
    // A name that is too long is not shortened either: the setting reads back empty, and the
    // previous 63-letter name is gone.
    CStPrefColorSettings::SetCMYKWorkingProfile(const_cast<char*>(n64.c_str()));
    EXPECT_EQ("", profileName(&CStPrefColorSettings::GetCMYKWorkingProfile, 64));
    // The name has 19 letters, so 20 bytes are the least that can hold it with its terminator.
    EXPECT_EQ("", profileName(&CStPrefColorSettings::GetLabWorkingProfile, 19));
    EXPECT_EQ("Generic Lab Profile", profileName(&CStPrefColorSettings::GetLabWorkingProfile, 20));

    char dst[64] = "keep";
    // An empty source name leaves the destination alone, while a null source name is replaced by
    // the working profile of the given colour space, here 3 for Lab.
    CStPrefColorSettings::ResolveProfileNames(const_cast<char*>(""), 1, dst, 64);
    EXPECT_STREQ("keep", dst);
    CStPrefColorSettings::ResolveProfileNames(nullptr, 3, dst, 64);
    EXPECT_STREQ("Generic Lab Profile", dst);
    // The lookup ignores upper and lower case. A name that is not in the table comes back
    // unchanged.
    EXPECT_STREQ("@EuroscaleCoated", CStPrefColorSettings::PS2CMMProfileNames(
                                         const_cast<char*>("generic cmyk PROFILE")));
    EXPECT_STREQ("Other", CStPrefColorSettings::PS2CMMProfileNames(const_cast<char*>("Other")));
    // A source profile that cannot be found leads to intent 2 here.
    EXPECT_EQ(2, CStPrefColorSettings::GetRenderingIntentForConversion(
                     const_cast<char*>("No Such Profile 49"), 0,
                     const_cast<char*>("Generic sRGB Profile"), 0));
    // The settings are static and outlive this test, so the defaults are put back for the tests
    // that follow.
    CStPrefColorSettings::InitPrefColorSettings();
}

TEST(ProbeOlderLayer2Prefs, IntentFromAGeneratedProfileHeader)
{
    char folder[] = "/tmp/probe-old3-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    // The lookup goes by this description text. The file itself is called intent3.icc, so a match
    // by file name would not find it.
    cmsMLUsetASCII(mlu, "en", "US", "Probe Intent Three 49");
    cmsWriteTag(lab, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    // Intent 3 differs from the 2 that other calls in these tests get without a usable profile, so
    // the expected 3 must come from this header.
    cmsSetHeaderRenderingIntent(lab, 3);
    const std::string path = std::string(folder) + "/intent3.icc";
    ASSERT_TRUE(cmsSaveProfileToFile(lab, path.c_str()));
    cmsCloseProfile(lab);
    const char* old = getenv("QOR_CMM_PROFILE_FOLDERS");
    // The text is copied before setenv runs, because setenv may invalidate the pointer from
    // getenv. Afterwards the pointer serves merely to tell a variable that was unset from one that
    // was empty.
    const std::string saved = old ? old : "";
    setenv("QOR_CMM_PROFILE_FOLDERS", folder, 1);
    CStPrefColorSettings prefs;
    EXPECT_EQ(3, CStPrefColorSettings::GetRenderingIntentForConversion(
                     const_cast<char*>("Generic sRGB Profile"), 0,
                     const_cast<char*>("Probe Intent Three 49"), 3));
    if (old)
        setenv("QOR_CMM_PROFILE_FOLDERS", saved.c_str(), 1);
    else
        unsetenv("QOR_CMM_PROFILE_FOLDERS");
    // rmdir removes empty directories only, so the profile file has to go first.
    std::remove(path.c_str());
    rmdir(folder);
}

uint32_t fourCC(const char* s)
{
    // Packs four characters with the first in the highest byte: "rgPR" becomes 0x72675052. The
    // step through uint8_t prevents sign extension for characters above 127. The text must have at
    // least four characters.
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16)
           | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

std::string itemText(CDataContainer& c, const char* id)
{
    char buf[300] = {};
    // Goes in as the room in buf and comes back as the item's length. The string is built with
    // that length, so zero bytes stored in an item stay visible in the comparison.
    unsigned int m = sizeof buf;
    if (c.GetItemIndexed(fourCC(id), 0, 1, buf, &m) != 0)
        return "<missing>";
    return std::string(buf, m);
}

TEST(ProbeOlderLayer2Prefs, ContainerFormSavesLoadsAndSurvivesHostileItems)
{
    CStPrefColorSettings prefs;
    CStPrefColorSettings::InitPrefColorSettings();
    CStPrefColorSettings::SetSoftproofRenderingIntent(0); // initialisation leaves it
    CNewDataController mc;
    {
        CDataContainer saved(&mc);
        CStPrefColorSettings::GetSettingsAsContainer(&saved);
        // Four values as two hex digits each: "03030203" stands for 3, 3, 2, 3.
        EXPECT_EQ("03030203", itemText(saved, "rgPR"));
        EXPECT_EQ("03030203", itemText(saved, "rgMR"));
        EXPECT_EQ("03030203", itemText(saved, "cmyR"));
        EXPECT_EQ("02020202", itemText(saved, "labR"));
        // The gamut colour uses the same hex form. Loaded again below, it gives 255, 0, 0, 0.
        EXPECT_EQ("FF000000", itemText(saved, "gClr"));
        // The flag is stored as text together with its terminator, hence two bytes and a string
        // built with an explicit length.
        EXPECT_EQ(std::string("Y\0", 2), itemText(saved, "bPtC"));

        // Change everything, load the saved defaults back.
        CStPrefColorSettings::SetBlackPtCompensation(false);
        CStPrefColorSettings::SetRGBWorkingProfile(const_cast<char*>("Changed"));
        unsigned char green[4] = {0, 255, 0, 9};
        CStPrefColorSettings::SetRGBColorGamut(green);
        // These values differ from the saved ones, so the checks after loading can pass only if
        // the container's items were really applied.
        CStPrefColorSettings::SetSoftproofRenderingIntent(-3);
        CStPrefColorSettings::SetSettingsFromContainer(&saved);
        EXPECT_TRUE(CStPrefColorSettings::GetBlackPtCompensation());
        EXPECT_EQ("Generic sRGB Profile",
                  profileName(&CStPrefColorSettings::GetRGBWorkingProfile, 64));
        unsigned char g[4] = {};
        CStPrefColorSettings::GetRGBColorGamut(g);
        EXPECT_EQ((std::vector<int>{255, 0, 0, 0}), (std::vector<int>{g[0], g[1], g[2], g[3]}));
        EXPECT_EQ(0, CStPrefColorSettings::GetSoftproofRenderingIntent());
    }
    {
        // Missing 'bPtC' keeps the value; 'pCNm' "yes" reads true.
        CDataContainer part(&mc);
        char yes[] = "yes";
        // The length 4 includes the terminator of "yes".
        part.AddItem(fourCC("pCNm"), 0, "PreserveColorNumbers", yes, 4, nullptr);
        CStPrefColorSettings::SetBlackPtCompensation(false);
        CStPrefColorSettings::SetSettingsFromContainer(&part);
        EXPECT_FALSE(CStPrefColorSettings::GetBlackPtCompensation());
        EXPECT_TRUE(CStPrefColorSettings::GetPreserveColorNumbers());
    }
    {
        // A 64-byte name without a terminator, a 300-byte name, and short or empty items.
        CDataContainer hostile(&mc);
        // The strings are handed over by pointer and length, so no terminator reaches the
        // container. Neither name fits into 64 bytes with its terminator, and both settings must
        // read back empty.
        std::string full(64, 'Q'), longer(300, 'R');
        hostile.AddItem(fourCC("rgbP"), 0, "RGBProfile", &full[0], 64, nullptr);
        hostile.AddItem(fourCC("labP"), 0, "LabProfile", &longer[0], 300, nullptr);
        char two[] = "0A";
        // Two hex digits where eight are normal. The intent row and the gamut colour must cope
        // with missing digits, and the two items after them have no data at all.
        hostile.AddItem(fourCC("rgPR"), 0, "LabRenderingIntents", two, 2, nullptr);
        hostile.AddItem(fourCC("gClr"), 0, "GamutFilterColor", two, 2, nullptr);
        hostile.AddItem(fourCC("prfR"), 0, "ProofRenderingIntent", two, 0, nullptr);
        hostile.AddItem(fourCC("bPtC"), 0, "BlackPtCompensation", two, 0, nullptr);
        CStPrefColorSettings::SetSettingsFromContainer(&hostile);
        EXPECT_EQ("", profileName(&CStPrefColorSettings::GetRGBWorkingProfile, 128));
        EXPECT_EQ("", profileName(&CStPrefColorSettings::GetLabWorkingProfile, 128));
        // Loading the same items twice gives the same state.
        unsigned char row1[4], row2[4], g1[4], g2[4];
        CStPrefColorSettings::GetRenderingIntents(0, row1);
        CStPrefColorSettings::GetRGBColorGamut(g1);
        // The second load starts from a state left by the first. Equal results show that missing
        // digits are not filled from memory that happens to differ between calls.
        CStPrefColorSettings::SetSettingsFromContainer(&hostile);
        CStPrefColorSettings::GetRenderingIntents(0, row2);
        CStPrefColorSettings::GetRGBColorGamut(g2);
        EXPECT_EQ(0, std::memcmp(row1, row2, 4));
        EXPECT_EQ(0, std::memcmp(g1, g2, 4));
        // The two digits that are present are still used: "0A" gives 10 in the first place.
        EXPECT_EQ(0x0A, row1[0]);
    }
    CStPrefColorSettings::InitPrefColorSettings();
}

// Writes the length byte and then the characters, and returns buf so that it can be used inside a
// call. The text may have at most 255 characters, and buf needs one byte more than that.
unsigned char* pascal(const std::string& s, unsigned char* buf)
{
    buf[0] = static_cast<unsigned char>(s.size());
    std::memcpy(buf + 1, s.data(), s.size());
    return buf;
}

TEST(ProbeOlderLayer2Prefs, HexAndDecimalTexts)
{
    unsigned char buf[300];
    // The second argument counts bytes, with two digits per byte: 42 in one byte is "2A", -1 in
    // two bytes is "FFFF", and zero bytes give an empty string.
    UStr255::NumToStringHex(42, 1, buf);
    EXPECT_EQ("2A", std::string(reinterpret_cast<char*>(buf + 1), buf[0]));
    UStr255::NumToStringHex(-1, 2, buf);
    EXPECT_EQ("FFFF", std::string(reinterpret_cast<char*>(buf + 1), buf[0]));
    UStr255::NumToStringHex(5, 0, buf);
    EXPECT_EQ(0, buf[0]);
    struct HexCase { const char* text; long value; };
    // Small letters are accepted and a text with a wrong digit gives 0. Eight digits are read as a
    // signed 32-bit number, so "FFFFFFFF" is -1 even where long has 64 bits.
    const HexCase hex[] = {{"0G", 0}, {"1f", 31}, {"", 0}, {"FFFFFFFF", -1}, {"7fffffff", 0x7fffffff}};
    for (const HexCase& c : hex) {
        // The start value 12345 proves that an empty text writes a 0 and does not just leave the
        // variable.
        long v = 12345;
        UStr255::StringHexToNum(pascal(c.text, buf), &v);
        EXPECT_EQ(c.value, v) << c.text;
    }
    struct DecCase { std::string text; double value; };
    // Point and comma both separate the fraction, and letters around the number are ignored. A
    // minus in the middle negates when digits follow it, so "5-.5" is -5.5, while the trailing one
    // in "5-" is dropped.
    const DecCase dec[] = {{"12.5", 12.5},  {"12,5", 12.5}, {"a12.5b", 12.5}, {"-3.25", -3.25},
                           {"1.2.3", 1.002}, {"", 0.0},     {"abc", 0.0},     {"7", 7.0},
                           {"5-", 5.0},     {"5-.5", -5.5}, {"1.05", 1.05}, {".5", 0.5}};
    for (const DecCase& c : dec) {
        double v = 99;
        UStr255::StringToDouble(pascal(c.text, buf), &v);
        EXPECT_NEAR(c.value, v, 1e-12) << c.text;
    }
    // 255 digits on either side of the separator stay finite and defined.
    for (const std::string& t : {std::string(255, '9'), "1." + std::string(253, '9'),
                                 std::string(200, '9') + "." + std::string(54, '9')}) {
        // Each text has 255 characters, the most a length byte can state. The value itself is not
        // compared, just that it is a number.
        double v = 0;
        UStr255::StringToDouble(pascal(t, buf), &v);
        EXPECT_FALSE(std::isnan(v)) << t.size();
    }
}

// ---- Base converter --------------------------------------------------------------------------

struct ProbeCountingConverter : CStConvertColor
{
    int calls = 0;
    // Counts the call and passes it on to the base conversion. QOR_CONVERT_ARGS declares the
    // parameters used in the body. The using declaration below keeps the base class's other
    // overloads visible, which this override would otherwise hide.
    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override
    {
        ++calls;
        return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, srcProfile,
                                                   dstProfile, intent, blackPoint, proofProfile,
                                                   whitePaper, blackInk, softProof, gamutMarks,
                                                   gamutColor);
    }
    using CStConvertColor::CustomConvertColor;
};

// Calls the static entry point with the remaining options switched to -1, false or null. The
// colour is converted in place. A converter object has to be alive, because it is what the static
// function works through; without one the result is false.
bool convert8(uint8_t* c, short from, short to, char* srcName = nullptr, char* dstName = nullptr)
{
    return CStConvertColor::ConvertColor(c, from, to, srcName, dstName, -1, -1, nullptr, -1, -1,
                                         false, -1, nullptr);
}

// The Part's formulas, written out independently.
void refRGBtoHSB(int R, int G, int B, int* o)
{
    // The hue is first worked out on a circle of 1530 steps, six sections of 255, and then divided
    // by 6. For pure green the step is 255 + 255 = 510, which gives 85. All divisions truncate.
    const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
    if (mx == 0) { o[0] = o[1] = 0; o[2] = 0; return; }
    const int d = mx - mn, s = d * 255 / mx;
    int h = 0;
    // The saturation is 0 only when d is 0, so this test also keeps the divisions by d below away
    // from zero.
    if (s != 0) {
        // Red is tested first, so it wins when two components share the maximum. Pure red gives
        // 1275 + 255 = 1530 and therefore hue 255, the end of the circle and not 0.
        if (R == mx) h = G == mn ? 1275 + (mx - B) * 255 / d : 255 - (mx - G) * 255 / d;
        else if (G == mx) h = B == mn ? 255 + (mx - R) * 255 / d : 765 - (mx - B) * 255 / d;
        else h = R == mn ? 765 + (mx - G) * 255 / d : 1275 - (mx - R) * 255 / d;
    }
    o[0] = h / 6; o[1] = s; o[2] = mx;
}

void refRGBtoHSL(int R, int G, int B, int* o)
{
    const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
    o[2] = (mx + mn) / 2;
    if (mx == mn) { o[0] = o[1] = 0; return; }
    const int d = mx - mn;
    // The divisor is the sum for dark colours and its distance to 510 for bright ones. Neither can
    // be 0, because equal components have already returned above.
    o[1] = mx + mn < 256 ? d * 255 / (mx + mn) : d * 255 / (510 - mx - mn);
    int h = 0;
    // These are three separate tests, so with a shared maximum the last one that applies decides.
    // Yellow gets 255 from the first and 255 again from the second. A negative hue is then moved
    // up by one full circle of 1530.
    if (R == mx) h = (G - B) * 255 / d;
    if (G == mx) h = (B - R) * 255 / d + 510;
    if (B == mx) h = (R - G) * 255 / d + 1020;
    if (h < 0) h += 1530;
    o[0] = h / 6;
}

void refRGBtoCMYK(int R, int G, int B, int* o)
{
    const double C = (255 - R) / 255.0, M = (255 - G) / 255.0, Y = (255 - B) / 255.0;
    // The stored bytes are inverted: 255 means no ink. Pure red has C = 0, M = 1, Y = 1, K = 0 and
    // is stored as 255, 0, 0, 255. Black returns early because 1 - K would be a zero divisor.
    const double K = std::min({C, M, Y, 1.0});
    if (K == 1) { o[0] = o[1] = o[2] = 255; o[3] = 0; return; }
    o[3] = static_cast<int>((1 - K) * 255);
    o[0] = static_cast<int>((1 - (C - K) / (1 - K)) * 255);
    o[1] = static_cast<int>((1 - (M - K) / (1 - K)) * 255);
    o[2] = static_cast<int>((1 - (Y - K) / (1 - K)) * 255);
}

void refHSBtoRGB(int H, int S, int Bv, int* o)
{
    const double s = S / 255.0, v = Bv / 255.0;
    if (s == 0) { o[0] = o[1] = o[2] = static_cast<int>(v * 255); return; }
    // Hue 255 is taken as 0, which matches the red of refRGBtoHSB. Otherwise x runs from 0 to just
    // under 6, and its whole part selects the sector. Hue 85 gives x = 2 and f = 0, so just the
    // green component is non-zero.
    const double x = H / 255.0 == 1 ? 0 : 6.0 * H / 255.0;
    const int i = static_cast<int>(std::floor(x));
    const double f = x - i, p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - (1 - f) * s) * v;
    double r, g, b;
    switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    o[0] = static_cast<int>(r * 255); o[1] = static_cast<int>(g * 255); o[2] = static_cast<int>(b * 255);
}

void refCMYKtoRGB(int c0, int c1, int c2, int c3, int* o)
{
    // The share of black grows as c3 falls. With c3 = 0 it is 1, and the result is 0 for each
    // component whatever the other inks are.
    const double k = (255 - c3) / 255.0;
    const int c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i)
        o[i] = static_cast<int>(255 - ((255 - c[i]) / 255.0 * (1 - k) + k) * 255);
}

TEST(ProbeOlderLayer2Convert, FormulasOverAGridOfColours)
{
    // Building the object installs it as the converter for the static calls. It is not used by
    // name, but without it convert8 would fail.
    CStConvertColor base;
    struct Pair { short from, to; void (*ref)(int, int, int, int*); int n; const char* name; };
    const Pair pairs[] = {{0, 1, refRGBtoHSB, 3, "RGB>HSB"},
                          {0, 5, refRGBtoHSL, 3, "RGB>HSL"},
                          {0, 2, refRGBtoCMYK, 4, "RGB>CMYK"},
                          {1, 0, refHSBtoRGB, 3, "HSB>RGB"}};
    for (const Pair& p : pairs)
        for (int a = 0; a < 256; a += 15)
            for (int b = 0; b < 256; b += 17)
                for (int c = 0; c < 256; c += 51) {
                    // The steps 15, 17 and 51 divide 255, so both ends of the scale are in the
                    // grid, with 18 x 16 x 6 = 1728 colours for a pair. The fourth byte is
                    // compared just for CMYK, where the reference sets it.
                    uint8_t col[4] = {uint8_t(a), uint8_t(b), uint8_t(c), 77};
                    int want[4] = {0, 0, 0, 77};
                    p.ref(a, b, c, want);
                    ASSERT_TRUE(convert8(col, p.from, p.to));
                    for (int k = 0; k < p.n; ++k)
                        ASSERT_EQ(want[k], col[k]) << p.name << " " << a << "," << b << "," << c
                                                   << " component " << k;
                }
    // CMYK has four inputs and gets its own loop: cyan and magenta run in opposite directions,
    // yellow stays at 128 and black takes 16 values.
    for (int c0 = 0; c0 < 256; c0 += 51)
        for (int c3 = 0; c3 < 256; c3 += 17) {
            uint8_t col[4] = {uint8_t(c0), uint8_t(255 - c0), 128, uint8_t(c3)};
            int want[3];
            refCMYKtoRGB(c0, 255 - c0, 128, c3, want);
            ASSERT_TRUE(convert8(col, 2, 0));
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(want[k], col[k]) << "CMYK>RGB " << c0 << "," << c3;
        }
    // The worked examples.
    struct Ex { short from, to; uint8_t in[4]; uint8_t out[4]; int n; };
    // The rows include the edge cases of the formulas: red with hue 255, a grey without
    // saturation, black in CMYK, and black in Lab, where the neutral a and b are stored as 128.
    const Ex ex[] = {{0, 1, {255, 0, 0, 0}, {255, 255, 255}, 3}, {0, 1, {0, 255, 0, 0}, {85, 255, 255}, 3},
                     {0, 1, {255, 255, 0, 0}, {42, 255, 255}, 3}, {0, 1, {128, 128, 128, 0}, {0, 0, 128}, 3},
                     {0, 5, {255, 0, 0, 0}, {0, 255, 127}, 3},   {0, 2, {0, 0, 0, 0}, {255, 255, 255, 0}, 4},
                     {2, 0, {255, 255, 255, 255}, {255, 255, 255}, 3}, {2, 0, {255, 255, 255, 0}, {0, 0, 0}, 3},
                     {0, 3, {0, 0, 0, 0}, {0, 128, 128}, 3}};
    for (const Ex& e : ex) {
        uint8_t c[4];
        std::memcpy(c, e.in, 4);
        ASSERT_TRUE(convert8(c, e.from, e.to));
        for (int k = 0; k < e.n; ++k)
            EXPECT_EQ(e.out[k], c[k]) << e.from << ">" << e.to << " component " << k;
    }
    // Lab to CMYK and grey to RGB fail untouched.
    uint8_t lab[4] = {100, 120, 140, 7};
    // A refused conversion must not leave a half-converted colour, so the input bytes are compared
    // as well.
    EXPECT_FALSE(convert8(lab, 3, 2));
    EXPECT_EQ(100, lab[0]);
    EXPECT_EQ(120, lab[1]);
    uint8_t grey[4] = {50, 1, 2, 3};
    EXPECT_FALSE(convert8(grey, 4, 0));
    EXPECT_EQ(50, grey[0]);
}

// sRGB to Lab bytes against lcms2: lcms gives D50 XYZ, taken back to D65 by Bradford and then
// to Lab on the D65 white, which is what the formulas compute directly.
TEST(ProbeOlderLayer2Convert, RGBToLabAgreesWithLcms)
{
    CStConvertColor base;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // The transform delivers XYZ as doubles, so the reference is not rounded before the Lab values
    // are calculated.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, xyz, TYPE_XYZ_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(nullptr, t);
    const cmsCIEXYZ d65{0.95047, 1.0, 1.08883};
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51) {
                uint8_t in[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
                cmsCIEXYZ x50, x65;
                cmsDoTransform(t, in, &x50, 1);
                cmsAdaptToIlluminant(&x65, cmsD50_XYZ(), &d65, &x50);
                cmsCIELab ref;
                cmsXYZ2Lab(&d65, &ref, &x65);
                uint8_t c[4] = {uint8_t(r), uint8_t(g), uint8_t(b), 0};
                ASSERT_TRUE(convert8(c, 0, 3));
                // The L range of 0 to 100 is spread over 0 to 255, while a and b are moved up by
                // 128. The tolerance of 2 covers rounding to bytes and small differences between
                // the constants used.
                EXPECT_NEAR(ref.L * 255 / 100, c[0], 2) << r << "," << g << "," << b;
                EXPECT_NEAR(ref.a + 128, c[1], 2) << r << "," << g << "," << b;
                EXPECT_NEAR(ref.b + 128, c[2], 2) << r << "," << g << "," << b;
            }
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(srgb);
}

TEST(ProbeOlderLayer2Convert, EntryPointsAndInstallation)
{
    {
        ProbeCountingConverter conv;
        uint8_t c[4] = {255, 0, 0, 0};
        // With equal spaces and no differing profile names there is nothing to convert, so the
        // call succeeds without reaching the converter. An empty name counts like a null one.
        EXPECT_TRUE(convert8(c, 0, 0));
        EXPECT_TRUE(convert8(c, 0, 0, const_cast<char*>(""), nullptr));
        EXPECT_EQ(0, conv.calls);
        // A given profile name makes it a real conversion even though the spaces are equal, and
        // the converter is called once.
        EXPECT_TRUE(convert8(c, 0, 0, const_cast<char*>("A"), nullptr));
        EXPECT_EQ(1, conv.calls);
        unsigned short wide[4] = {0x1234, 0x5678, 0x9ABC, 0};
        EXPECT_TRUE(CStConvertColor::ConvertColor(wide, 0, 1, nullptr, nullptr, -1, -1, nullptr, -1,
                                                  -1, false, -1, nullptr));
        int hsb[3];
        // The 16-bit colour is reduced to its high bytes, converted with 8 bits and widened by
        // 257, which turns 255 into 65535.
        refRGBtoHSB(0x12, 0x56, 0x9A, hsb);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(hsb[k] * 257, wide[k]);
        // A newer converter replaces it; destroying the newer one leaves none installed.
        auto second = std::make_unique<ProbeCountingConverter>();
        second.reset();
        EXPECT_FALSE(convert8(c, 0, 1));
        // The count is still 1: the 16-bit call did not pass through the counted override, and the
        // older converter was not put back when the newer one went away.
        EXPECT_EQ(1, conv.calls);
    }
    uint8_t c[4] = {1, 2, 3, 4};
    EXPECT_FALSE(convert8(c, 0, 1));
    float f[4] = {1.2f, 0, 0, 0};
    uint8_t bytes[4] = {};
    UColor32::Color32ToColor(f, bytes, 0);
    // 1.2 * 255 is 306, of which a byte keeps 306 - 256 = 50. The value is not limited to 255.
    EXPECT_EQ(50, bytes[0]);
}

// ---- Gradients -------------------------------------------------------------------------------

struct GradientSettings
{
    // The three settings are copied from the statics when the object is built and written back by
    // the destructor, also when an ASSERT ends the test early. Declare the object before changing
    // a setting.
    int16_t method = UColorGradient::sMethod, mode = UColorGradient::sMode;
    double gamma = UColorGradient::sGamma;
    ~GradientSettings()
    {
        UColorGradient::sMethod = method;
        UColorGradient::sMode = mode;
        UColorGradient::sGamma = gamma;
    }
};

TEST(ProbeOlderLayer2Gradient, KernelsAndNativeSegments)
{
    const uint8_t a[4] = {10, 10, 10, 10}, b[4] = {13, 13, 13, 13};
    // The third argument is the weight of the first colour out of 4. For i = 1 it is 3: 3 * 3 / 4
    // = 2.25, rounded to 2, and 13 - 2 = 11. For i = 2 the 1.5 rounds to 2 and gives 11 again.
    const int want[] = {10, 11, 11, 12, 13};
    for (int i = 0; i < 5; ++i) {
        uint8_t out[4];
        UColorGradient::ColorBetween2Colors(a, b, 4 - i, out, 5);
        EXPECT_EQ(want[i], out[0]) << i;
    }
    // Hue is a circle, and from 250 to 10 the short way leads across its end. Results between 10
    // and 250 would mean that the blend went the long way round.
    const uint8_t h1[3] = {250, 255, 255}, h2[3] = {10, 255, 255};
    for (int p = 0; p <= 16; ++p) {
        uint8_t out[4] = {};
        UColorGradient::ColorHSBBetween2Colors(h1, h2, static_cast<uint8_t>(p), out, 17);
        EXPECT_TRUE(out[0] >= 250 || out[0] <= 10) << p << " hue " << int(out[0]);
    }
    const float f1[3] = {0.8f, 1, 1}, f2[3] = {0.2f, 1, 1};
    float fo[3];
    // From 0.8 to 0.2 the short way leads through 1.0 and has a length of 0.4. Step 1 of 4 gives
    // 0.9 and step 3 gives 1.1, wrapped to 0.1. The position counts from the first colour here,
    // unlike the weight in ColorBetween2Colors.
    UColorGradient::ColorHSBBetween2Colors(f1, f2, 3, fo, 5, 1.0);
    EXPECT_NEAR(0.1, fo[0], 1e-5);
    UColorGradient::ColorHSBBetween2Colors(f1, f2, 1, fo, 5, 1.0);
    EXPECT_NEAR(0.9, fo[0], 1e-5);

    // Native stop form: stops 0, 100, 255; every entry by the kernel with the Part's p.
    GradientSettings keep;
    UColorGradient::sMethod = 1;
    uint8_t table[256][4] = {}, stops[256] = {};
    // The value 255 marks an entry as a stop. The entries between the stops hold zeros and are to
    // be filled in.
    stops[0] = stops[100] = stops[255] = 255;
    const int ends[3] = {0, 200, 40};
    for (int k = 0; k < 4; ++k) {
        table[0][k] = 0;
        table[100][k] = 200;
        table[255][k] = 40;
    }
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    for (int seg = 0; seg < 2; ++seg) {
        const int e = seg ? 100 : 0, d = seg ? 255 : 100;
        for (int i = 1; i < d - e; ++i) {
            // Entry 1 of the first segment has p = 255 - 2.55, truncated to 252. The difference is
            // then 200 / 255 * 252 = 197.6, rounded to 198, and the entry becomes 200 - 198 = 2.
            const int p = static_cast<int>(std::trunc(255 - i * 255.0 / (d - e)));
            const double x = (ends[seg + 1] - ends[seg]) / 255.0 * p;
            // Rounds halves away from zero in both directions. The second segment falls from 200
            // to 40, so x is negative there and plain floor(x + 0.5) would treat halves
            // differently.
            const int v = ends[seg + 1] - static_cast<int>(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5));
            ASSERT_EQ(v, table[e + i][0]) << "entry " << e + i;
        }
    }
    EXPECT_EQ(252, static_cast<int>(std::trunc(255 - 2.55)));
}

TEST(ProbeOlderLayer2Gradient, MethodFourEndsAndShortcuts)
{
    GradientSettings keep;
    // Method 4 blends in another colour space, so a converter has to be installed. This one also
    // counts, which the shortcuts further down rely on.
    ProbeCountingConverter conv;
    UColorGradient::sMethod = 4;
    UColorGradient::sMode = 1;
    UColorGradient::sGamma = 1.0;
    uint8_t table[256][4] = {}, stops[256] = {};
    UColorGradient::DefaultGradientType(stops, 256);
    // RGB red to white keeps the hue: R stays 255, G and B equal.
    const uint8_t red[4] = {255, 0, 0, 0}, white[4] = {255, 255, 255, 0};
    std::memcpy(table[0], red, 4);
    std::memcpy(table[255], white, 4);
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(255, table[i][0]) << i;
        ASSERT_EQ(table[i][1], table[i][2]) << i;
    }
    // The loop above would also pass for a table that stays red, so this line makes sure that the
    // blend really moves towards white.
    EXPECT_LT(table[64][1], table[192][1]);
    // Lab (L 128, b + 50) to Lab white keeps the start's hue: a stays 128.
    const uint8_t labStart[4] = {128, 128, 178, 0}, labWhite[4] = {255, 128, 128, 0};
    std::memcpy(table[0], labStart, 4);
    std::memcpy(table[255], labWhite, 4);
    UColorGradient::UpdateGradient(table, stops, 256, 3);
    for (int i = 0; i < 256; ++i) {
        ASSERT_NEAR(128, table[i][1], 1) << i;
        // The lower limit of 127 allows one step of rounding below the neutral 128. A larger dip
        // would mean that the colour crossed to the opposite hue.
        ASSERT_GE(table[i][2], 127) << i;
    }
    // Equal stops under HSB8: byte copies, no conversion.
    UColorGradient::sMethod = 2;
    // The fourth byte, 77, is not part of an RGB colour. Finding it in each entry shows that whole
    // entries were copied.
    const uint8_t flat[4] = {10, 20, 30, 77};
    std::memcpy(table[0], flat, 4);
    std::memcpy(table[255], flat, 4);
    conv.calls = 0;
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    EXPECT_LE(conv.calls, 2); // the two ends are prepared; no entry is converted
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(0, std::memcmp(flat, table[i], 4)) << i;
    // RGB white to CMYK: 255 x 4 without the converter.
    UColorGradient::sMethod = 4;
    std::memcpy(table[0], white, 4);
    std::memcpy(table[255], white, 4);
    conv.calls = 0;
    // White in the inverted CMYK bytes is 255 in all four places, which can be written without
    // asking the converter, so the count must stay 0.
    UColorGradient::ConvertGradient(table, stops, 256, 0, 2, nullptr, nullptr, -1, -1);
    EXPECT_EQ(0, conv.calls);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(255, table[0][k]);
        EXPECT_EQ(255, table[255][k]);
    }
    // Opacity 0: every destination entry holds source entry 255.
    for (int16_t method : {1, 4}) {
        UColorGradient::sMethod = method;
        uint8_t src[256][4], dst[256][4] = {}, dstStops[256] = {};
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 4; ++k)
                src[i][k] = static_cast<uint8_t>(i + k);
        // Starting at the last source entry leaves a single colour to be spread over the 256
        // destination entries. The first byte of a source entry is its index, so a neighbouring
        // entry cannot pass for it.
        UColorGradient::StretchGradient(src, stops, 255, dst, dstStops, 256, 0);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(0, std::memcmp(src[255], dst[i], 4)) << "method " << method << " entry " << i;
    }
}

// Exactly sized heap arrays: nothing is read or written outside them.
TEST(ProbeOlderLayer2Gradient, HostileCountsStopsSpacesAndFirstEntries)
{
    GradientSettings keep;
    ProbeCountingConverter conv;
    const int n = 7;
    auto table = std::make_unique<uint8_t[][4]>(n);
    auto stops = std::make_unique<uint8_t[]>(n);
    auto other = std::make_unique<uint8_t[][4]>(n);
    auto otherStops = std::make_unique<uint8_t[]>(n);
    for (int16_t method : {1, 2, 3, 4})
        for (int16_t mode : {1, 2, 3})
            for (int16_t space : {int16_t(-1), int16_t(0), int16_t(2), int16_t(3), int16_t(4),
                                  int16_t(7), int16_t(-32768)}) {
                UColorGradient::sMethod = method;
                UColorGradient::sMode = mode;
                // The functions work in place, so the table and the stops are filled again for
                // each combination. Otherwise a failure would depend on the combinations that ran
                // before it.
                for (int i = 0; i < n; ++i) {
                    stops[i] = 0;
                    for (int k = 0; k < 4; ++k)
                        table[i][k] = static_cast<uint8_t>(i * 30 + k);
                }
                stops[0] = 255; // no mark on the last entry
                UColorGradient::UpdateGradient(table.get(), stops.get(), n, space);
                // The overload without a stop array has to get by with the count alone.
                UColorGradient::UpdateGradient(table.get(), n, space);
                stops[n - 1] = 255;
                UColorGradient::ConvertGradient(table.get(), stops.get(), n, space, 0, nullptr,
                                                nullptr, -1, -1);
                UColorGradient::ConvertFullGradient(table.get(), stops.get(), n, 0, space,
                                                    nullptr, nullptr, -1, -1);
                // The start runs from well before the table to well past it. The stretched results
                // are not compared; the exactly sized arrays are what reveals access outside.
                for (int first : {-5, -1, 0, n - 2, n - 1, n, n + 5})
                    UColorGradient::StretchGradient(table.get(), stops.get(), first, other.get(),
                                                    otherStops.get(), n, space);
            }
    // Counts outside 2 to 256 do nothing.
    uint8_t before[n][4];
    std::memcpy(before, table.get(), sizeof before);
    // A count of 300 is more than the 256 entries allowed and far more than the 7 that exist here,
    // so it must be turned down before the first access.
    for (int count : {-3, 0, 1, 300}) {
        UColorGradient::sMethod = 1;
        UColorGradient::UpdateGradient(table.get(), stops.get(), count, 0);
        EXPECT_EQ(0, std::memcmp(before, table.get(), sizeof before)) << count;
    }
    int next = -1;
    // Start entries behind the end and before the beginning must not be used as an index into the
    // seven stops. The limits returned are left open.
    UColorGradient::GetSegmentLimits(stops.get(), n, n + 3, &next);
    UColorGradient::GetSegmentLimits(stops.get(), n, -4, &next);
}

TEST(ProbeOlderLayer2Copy, InvertAndMultiplyCoverExactlyTheirRectangle)
{
    for (int twin = 0; twin < 2; ++twin)
        for (bool planar : {false, true}) {
            SCOPED_TRACE(std::string(twin ? "newer" : "older") + (planar ? " planar" : ""));
            Band src(5, 4, 3, planar), dst(5, 4, 3, planar);
            src.pattern(9);
            std::memset(dst.bytes.get(), 0xEE, dst.size);
            const VRect r{1, 1, 3, 4};
            int bad = 0, badMul = 0;
            const CopyFn inv = twin ? CopyFn(&UNCopyBits::Invert) : CopyFn(&UCopyBits::Invert);
            // Channels 1 and 2 are inverted and channel 0 is not in the range, so it must keep the
            // 0xEE filler even inside the rectangle.
            ASSERT_EQ(0, inv(&src.rect, &dst.rect, &r, &r, 1, 2, 1, 2));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const bool in = y >= 1 && y < 3 && x >= 1 && x < 4 && k >= 1;
                        // The comparison adds 1 for each wrong byte. Counting instead of stopping
                        // lets the multiply part run too, and gives one message per layout.
                        bad += (in ? 255 - src.at(y, x, k) : 0xEE) != dst.at(y, x, k);
                    }
            const auto mul = twin ? &UNCopyBits::Multyply : &UCopyBits::Multyply;
            std::memset(src.bytes.get(), 128, src.size);
            std::memset(dst.bytes.get(), 200, dst.size);
            EXPECT_EQ(0, bad) << "invert: bytes wrong";
            if (mul(&src.rect, &dst.rect, &r, &r) != 0)
                continue; // refusing a layout is fine; corrupting the band is not
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int k = 0; k < 3; ++k) {
                        // Multiplying has no channel range, so here the three channels change
                        // inside the rectangle and none outside it.
                        const bool in = y >= 1 && y < 3 && x >= 1 && x < 4;
                        badMul += (in ? 100 : 200) != dst.at(y, x, k);
                    }
            EXPECT_EQ(0, badMul) << "multiply: bytes wrong";
        }
}

// Two planar bands with the same plane step, all channels, same size; and a single-pixel fill.
TEST(ProbeOlderLayer2Copy, PlanarBandsCopyAndFillPerPlane)
{
    for (int twin = 0; twin < 2; ++twin) {
        SCOPED_TRACE(twin ? "newer" : "older");
        using AllFn = int16_t (*)(const TImageRect*, const TImageRect*, const VRect*,
                                  const VRect*);
        const AllFn copyAll = twin ? AllFn(&UNCopyBits::Copy) : AllFn(&UCopyBits::Copy);
        const AllFn fill = twin ? AllFn(&UNCopyBits::Fill) : AllFn(&UCopyBits::Fill);
        Band src(5, 4, 3, true), dst(5, 4, 3, true);
        src.pattern(10);
        std::memset(dst.bytes.get(), 0xEE, dst.size);
        const VRect r{1, 1, 3, 4};
        int badCopy = 0, badFill = 0;
        // A refusal is accepted: the loop is then skipped and the count stays 0. Once the function
        // reports success, each byte inside and outside the rectangle has to be right.
        const int16_t rc = copyAll(&src.rect, &dst.rect, &r, &r);
        for (int y = 0; y < 4 && rc == 0; ++y)
            for (int x = 0; x < 5; ++x)
                for (int k = 0; k < 3; ++k) {
                    const bool in = y >= 1 && y < 3 && x >= 1 && x < 4;
                    badCopy += (in ? src.at(y, x, k) : 0xEE) != dst.at(y, x, k);
                }
        EXPECT_EQ(0, badCopy) << "copy: bytes wrong";
        std::memset(dst.bytes.get(), 0xEE, dst.size);
        // The source is the single pixel (2, 2) of a larger band. In a planar layout its three
        // channels lie 20 bytes apart, so the fill must follow the plane step and not read
        // neighbouring bytes.
        const VRect one{2, 2, 3, 3};
        const int16_t rf = fill(&src.rect, &dst.rect, &one, &r);
        for (int y = 0; y < 4 && rf == 0; ++y)
            for (int x = 0; x < 5; ++x)
                for (int k = 0; k < 3; ++k) {
                    const bool in = y >= 1 && y < 3 && x >= 1 && x < 4;
                    badFill += (in ? src.at(2, 2, k) : 0xEE) != dst.at(y, x, k);
                }
        EXPECT_EQ(0, badFill) << "fill: bytes wrong";
    }
}

TEST(ProbeOlderLayer2Rapport, FractionalPieces)
{
    TRapportInfo flat = rapp(true, 0, 1, 100, 100);
    // The same edge crossing as in the worked examples, moved by half a pixel: 90.5 to 100 in the
    // first piece and 0 to 10.5 in the second. The fraction must be kept and not rounded to whole
    // pixels.
    DRect area{0, 90.5, 20, 110.5}, pieces[4]{};
    int mask = 0;
    UDRapport::CalculateSrc4Rects(&area, &flat, pieces, &mask);
    EXPECT_EQ(3, mask);
    EXPECT_DOUBLE_EQ(90.5, pieces[0].left);
    EXPECT_DOUBLE_EQ(100, pieces[0].right);
    EXPECT_DOUBLE_EQ(0, pieces[1].left);
    EXPECT_DOUBLE_EQ(10.5, pieces[1].right);
    EXPECT_DOUBLE_EQ(20, pieces[1].bottom);
}

TEST(ProbeOlderLayer2Prefs, EveryPreferenceRoundTripsThroughTheContainer)
{
    CStPrefColorSettings prefs;
    CStPrefColorSettings::InitPrefColorSettings();
    CStPrefColorSettings::SetRGBWorkingProfile(const_cast<char*>("R one"));
    CStPrefColorSettings::SetCMYKWorkingProfile(const_cast<char*>("C two"));
    CStPrefColorSettings::SetLabWorkingProfile(const_cast<char*>("L three"));
    CStPrefColorSettings::SetGrayWorkingProfile(const_cast<char*>("G four"));
    CStPrefColorSettings::SetSoftproofProfile(const_cast<char*>("P five"));
    CStPrefColorSettings::SetPreserveColorNumbers(true);
    CStPrefColorSettings::SetBlackPtCompensation(false);
    // A negative intent has to survive the conversion to text and back with its sign.
    CStPrefColorSettings::SetSoftproofRenderingIntent(-3);
    CStPrefColorSettings::SetSoftproofWhitePaper(false);
    CStPrefColorSettings::SetSoftproofBlackInk(false);
    CStPrefColorSettings::SetShowGamutFromMonitorProfile(true);
    CStPrefColorSettings::SetShowGamutFromPrinterProfile(true);
    unsigned char gamut[4] = {1, 0xAB, 0xCD, 0xEF};
    CStPrefColorSettings::SetRGBColorGamut(gamut);
    CNewDataController mc;
    CDataContainer saved(&mc);
    CStPrefColorSettings::GetSettingsAsContainer(&saved);
    // The defaults are restored before loading, so the values checked below can come from nowhere
    // but the container. The soft proof intent is set by hand because the initialisation does not
    // touch it.
    CStPrefColorSettings::InitPrefColorSettings();
    CStPrefColorSettings::SetSoftproofRenderingIntent(0);
    CStPrefColorSettings::SetSettingsFromContainer(&saved);
    EXPECT_EQ("R one", profileName(&CStPrefColorSettings::GetRGBWorkingProfile, 64));
    EXPECT_EQ("C two", profileName(&CStPrefColorSettings::GetCMYKWorkingProfile, 64));
    EXPECT_EQ("L three", profileName(&CStPrefColorSettings::GetLabWorkingProfile, 64));
    EXPECT_EQ("G four", profileName(&CStPrefColorSettings::GetGrayWorkingProfile, 64));
    EXPECT_EQ("P five", profileName(&CStPrefColorSettings::GetSoftproofProfile, 64));
    EXPECT_TRUE(CStPrefColorSettings::GetPreserveColorNumbers());
    EXPECT_FALSE(CStPrefColorSettings::GetBlackPtCompensation());
    EXPECT_EQ(-3, CStPrefColorSettings::GetSoftproofRenderingIntent());
    EXPECT_FALSE(CStPrefColorSettings::GetSoftproofWhitePaper());
    EXPECT_FALSE(CStPrefColorSettings::GetSoftproofBlackInk());
    EXPECT_TRUE(CStPrefColorSettings::GetShowGamutFromMonitorProfile());
    EXPECT_TRUE(CStPrefColorSettings::GetShowGamutFromPrinterProfile());
    unsigned char g[4] = {};
    CStPrefColorSettings::GetRGBColorGamut(g);
    EXPECT_EQ(0, std::memcmp(gamut, g, 4));
    // Without profile names the answer is again 2, although the intent passed in the last argument
    // is 3.
    EXPECT_EQ(2, CStPrefColorSettings::GetRenderingIntentForConversion(nullptr, 0, nullptr, 3));
    CStPrefColorSettings::InitPrefColorSettings();
}

TEST(ProbeOlderLayer2Gradient, StretchPlacesTheStopsAndSegmentLimitsEndAtTheLastEntry)
{
    GradientSettings keep;
    UColorGradient::sMethod = 1;
    uint8_t src[256][4] = {}, srcStops[256] = {}, dst[256][4] = {}, dstStops[256];
    // The filler 7 is neither a mark nor an empty stop, so a stop entry that the function leaves
    // out is noticed.
    std::memset(dstStops, 7, sizeof dstStops);
    srcStops[0] = srcStops[200] = srcStops[255] = 255;
    // The entries hold their own index, so the colours in the result say which source entry they
    // were taken from.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            src[i][k] = static_cast<uint8_t>(i);
    UColorGradient::StretchGradient(src, srcStops, 100, dst, dstStops, 256, 0);
    // From entry 100 on there are 156 source entries, stretched to 256. The stop at 200 lies 100
    // entries further: 256 / 156 * 100 = 164.1, so it moves to 164. The ends stay at 0 and 255.
    const int c = static_cast<int>(std::floor(256.0 / 156 * 100 + 0.5));
    EXPECT_EQ(164, c);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(i == 0 || i == c || i == 255 ? 255 : 0, dstStops[i]) << i;
    EXPECT_EQ(100, dst[0][0]);
    EXPECT_EQ(200, dst[c][0]);
    EXPECT_EQ(255, dst[255][0]);

    uint8_t stops[7] = {255, 0, 0, 0, 0, 0, 0};
    int next = -1;
    // There is no second mark in the seven stops, so the segment reaches to the last entry, 6.
    UColorGradient::GetSegmentLimits(stops, 7, 0, &next);
    EXPECT_EQ(6, next);
}

TEST(ProbeOlderLayer2Rapport, ExtremeRecordsStayDefined)
{
    Band tile(10, 10, 2, false);
    tile.pattern(11);
    uint8_t out[2] = {};
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    // The first two numbers are the fraction, and the lowest bit of the last is the direction. The
    // smallest 32-bit number divided by -1 does not fit into 32 bits, and a denominator of 0 takes
    // the path with a fixed shift.
    const int32_t fields[][4] = {{small, -1, small, big}, {big, 0, big, big}, {-7, 0, 3, -2}};
    for (const auto& f : fields) {
        TVRapportInfo info{};
        info.direction = static_cast<uint8_t>(f[3] & 1);
        info.fractionHigh = f[0];
        info.fractionLow = f[1];
        // The width of this rectangle is 2^32 - 1, so it cannot be calculated with 32-bit
        // integers. The area rectangle below is reversed in its rows as well.
        info.tileRect = VRect{0, small, 10, big};
        info.areaRect = VRect{big, small, small, big};
        CImageRapp reader(&tile.rect, &info);
        for (long mode : {0L, 1L, 2L})
            for (long x : {0L, -1L, 5L, LONG_MAX, LONG_MIN})
                EXPECT_GE(reader.GetPixel(x, x, out, 0, 0, mode), 0);
        // The same again with the extreme size in the height, which takes the other direction
        // through the calculation.
        info.tileRect = VRect{small, 0, big, 10};
        CImageRapp tall(&tile.rect, &info);
        EXPECT_GE(tall.GetPixel(3, 3, out, 0, 0, 0), 0);
    }
    const int16_t s16 = std::numeric_limits<int16_t>::min(), b16 = std::numeric_limits<int16_t>::max();
    for (int rows = 0; rows < 2; ++rows) {
        TRapportInfo info = rapp(rows, s16, -1, b16, b16);
        // The area is 65535 pixels wide and high, larger than the 32767 of the tile and than a
        // signed 16-bit number can state.
        Rect area{s16, s16, b16, b16}, src[4]{}, dst[4]{};
        int mask = 0;
        URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
        // Runs the same area again with the numerator as a fixed shift. Setting the denominator to
        // 0 also applies to the fractional calls below.
        info.fractionLow = 0;
        URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
        // The fractional area is 4 million units wide, far more than the four pieces can cover. No
        // result is compared; these calls check that the arithmetic stays defined.
        DRect darea{-2e6, -2e6, 2e6, 2e6}, dsrc[4]{}, ddst[4]{};
        UDRapport::CalculateSrcAndDst4Rects(&darea, &info, dsrc, ddst, &mask);
        uint8_t avg[2];
        UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, -2e6, -2e6, 2e6, 2e6, avg, 2, &info);
    }
}

} // namespace
