// URapportTest.cpp (qorOlderLayer tests)
// Repeat pieces, the repeat fill, repeat averages and single repeated pixels.

#include "CImageRapp.h"
#include "UDRapport.h"
#include "UNCopyBitsRapp.h"
#include "URapport.h"

#include "BandFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

using qorTypes::Rect;
using qorTypes::TRapportInfo;

namespace {

// An array brings its own comparison and readable output in a failed expectation, which the record
// would need extra operators for.
std::array<int, 4> rectFields(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// With a nonzero denominator the shift is that fraction of the tile; a denominator of 0 makes the
// numerator a shift in pixels. Rows selects whether tile rows move sideways or tile columns move
// downward.
TRapportInfo repeatOf(int w, int h, int numerator, int denominator, bool rows = true)
{
    TRapportInfo info;
    std::memset(&info, 0, sizeof info);
    info.direction = rows ? 1 : 0;
    info.fractionHigh = static_cast<int16_t>(numerator);
    info.fractionLow = static_cast<int16_t>(denominator);
    // The record's order is top, left, bottom, right, so the height comes before the width.
    info.tileRect = {0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    return info;
}

// Tile position of one repeated pixel, read from the first piece of a 1 x 1 area.
std::pair<int, int> tilePosition(TRapportInfo info, int x, int y)
{
    Rect area{static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y + 1),
              static_cast<int16_t>(x + 1)};
    Rect pieces[4];
    // A single pixel cannot straddle a tile edge, so exactly the first piece is expected and its
    // left and top are the position. Only pieces whose mask bit is set may be read.
    int mask = 0;
    URapport::CalculateSrc4Rects(&area, &info, pieces, &mask);
    EXPECT_EQ(mask, 1);
    return {pieces[0].left, pieces[0].top};
}

} // namespace

TEST(URapport, TilePositionsAndShifts)
{
    struct Case { int numerator, denominator; bool rows; int x, y, tx, ty; };
    // The expected position is the coordinate minus tile row times shift, wrapped into the tile:
    // 10 - 50 gives 60 in row 1, and 10 + 50 gives 60 in row -1. A shift of half a tile looks the
    // same in both directions, so the 30 pixel case settles it: 0 - 30 wraps to 70, meaning that
    // row 1 moves to the right.
    const Case cases[] = {
        {1, 2, true, 10, 130, 60, 30},      // D = 50, tile row 1
        {1, 2, true, 10, -10, 60, 90},      // tile row -1
        {30, 0, true, 0, 100, 70, 0},       // D = 30 in pixels
        {130, 0, true, 0, 100, 70, 0},      // 130 mod 100
        {1, 2, false, 130, 10, 30, 60},     // columns shifted downward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numerator << '/' << c.denominator << " at " << c.x
                                        << ", " << c.y);
        EXPECT_EQ(tilePosition(repeatOf(100, 100, c.numerator, c.denominator, c.rows), c.x, c.y),
                  std::make_pair(c.tx, c.ty));
    }
}

TEST(URapport, PiecesOfAnArea)
{
    TRapportInfo info = repeatOf(100, 100, 0, 1);
    // Columns 90 to 110 cross the tile edge at 100, which cuts the area into two pieces and sets
    // mask bits 0 and 1. The second source piece starts again at column 0, while its destination
    // keeps the coordinates of the area.
    Rect area{0, 90, 20, 110};
    Rect src[4], dst[4];
    int mask = 0;
    URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
    ASSERT_EQ(mask, 3);
    EXPECT_EQ(rectFields(src[0]), rectFields(Rect{0, 90, 20, 100}));
    EXPECT_EQ(rectFields(src[1]), rectFields(Rect{0, 0, 20, 10}));
    EXPECT_EQ(rectFields(dst[1]), rectFields(Rect{0, 100, 20, 110}));

    // Fractional: the same cut in thousandths.
    qorTypes::DRect d{0.5, 90.25, 20, 110}, pieces[4];
    UDRapport::CalculateSrc4Rects(&d, &info, pieces, &mask);
    ASSERT_EQ(mask, 3);
    EXPECT_DOUBLE_EQ(pieces[0].left, 90.25);
    EXPECT_DOUBLE_EQ(pieces[0].top, 0.5);
    EXPECT_DOUBLE_EQ(pieces[1].right, 10.0);

    // A tile without area gives no pieces.
    TRapportInfo empty = repeatOf(0, 100, 0, 1);
    URapport::CalculateSrc4Rects(&area, &empty, src, &mask);
    EXPECT_EQ(mask, 0);
}

// Random unshifted tiles and areas no larger than the tile: the pieces cover the area once,
// each pixel from its wrapped tile position, and the repeat fill matches a per-pixel mapping.
TEST(URapport, PiecesCoverTheAreaOnceAndTheFillMatchesPerPixel)
{
    // The fixed seed, used with plain remainders rather than library distributions, gives the same
    // sequence with every standard library, so a failing round can be repeated.
    std::mt19937 random(49);
    for (int round = 0; round < 200; ++round) {
        const int W = 1 + static_cast<int>(random() % 20), H = 1 + static_cast<int>(random() % 20);
        TRapportInfo info = repeatOf(W, H, 0, 1, random() % 2 == 0);
        // The area is never larger than the tile, so it crosses at most one tile edge in each
        // direction and four pieces are enough.
        const int w = 1 + static_cast<int>(random() % W), h = 1 + static_cast<int>(random() % H);
        // Offsets run from -50 to 49, so that areas left of and above the origin are covered too.
        const int L = static_cast<int>(random() % 100) - 50;
        const int T = static_cast<int>(random() % 100) - 50;
        Rect area{static_cast<int16_t>(T), static_cast<int16_t>(L), static_cast<int16_t>(T + h),
                  static_cast<int16_t>(L + w)};
        Rect src[4], dst[4];
        int mask = 0;
        URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
        // One counter for each pixel of the area: a gap between pieces would leave a 0, an overlap
        // a 2.
        std::vector<int> hits(static_cast<size_t>(w * h));
        for (int i = 0; i < 4; ++i) {
            if (!(mask & (1 << i)))
                continue;
            ASSERT_EQ(src[i].right - src[i].left, dst[i].right - dst[i].left);
            ASSERT_EQ(src[i].bottom - src[i].top, dst[i].bottom - dst[i].top);
            for (int y = dst[i].top; y < dst[i].bottom; ++y)
                for (int x = dst[i].left; x < dst[i].right; ++x) {
                    ++hits[static_cast<size_t>((y - T) * w + (x - L))];
                    // The remainder in C++ takes the sign of the dividend, hence the second step:
                    // for W = 5, x = -3 gives -3, then 2.
                    ASSERT_EQ(src[i].left + (x - dst[i].left), ((x % W) + W) % W);
                    ASSERT_EQ(src[i].top + (y - dst[i].top), ((y % H) + H) % H);
                }
        }
        for (int count : hits)
            ASSERT_EQ(count, 1) << "round " << round;

        TestBand tile(W, H, 2);
        tile.pattern(round);
        // This band may be larger than the tile, so the fill has to repeat it several times. T and
        // L place the band in the repeat, while at() counts from its own corner; the expected tile
        // position therefore adds them.
        TestBand band(23, 17, 2, false, T, L);
        ASSERT_EQ(UNCopyBitsRapp::CopyRapp(&tile.rect, &band.rect, &info), 0);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                for (int k = 0; k < 2; ++k)
                    ASSERT_EQ(band.at(x, y, k),
                              tile.at((((x + L) % W) + W) % W, (((y + T) % H) + H) % H, k));
    }
}

TEST(URapport, RepeatAveragesAndDegenerateTiles)
{
    TestBand tile(2, 1, 1);
    tile.at(0, 0, 0) = 0;
    tile.at(1, 0, 0) = 255;
    TRapportInfo info = repeatOf(2, 1, 0, 1);
    uint8_t out = 0;
    // [1.5, 2.5) wraps: half a pixel of 255 and half a pixel of 0.
    EXPECT_DOUBLE_EQ(UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, 1.5, 0, 2.5, 1, &out, 1,
                                                              &info),
                     1.0);
    // Half of 255 is 127.5, which is rounded up.
    EXPECT_EQ(out, 128);
    unsigned char lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<unsigned char>(255 - i);
    // Columns 1 to 2 hold only the pixel of 255, which the inverting table turns into 0.
    uint8_t rgb[3] = {};
    EXPECT_DOUBLE_EQ(UNCopyBitsRapp::CalculateDitherColorLUTRapp(&tile.rect, 1, 0, 2, 1, rgb, 3,
                                                                 &info, lut, lut, lut),
                     1.0);
    EXPECT_EQ(rgb[0], 0);

    // A tile without area, or larger than its band.
    for (TRapportInfo bad : {repeatOf(0, 1, 0, 1), repeatOf(2, -1, 0, 1), repeatOf(3, 1, 0, 1)}) {
        TestBand dst(4, 4, 1);
        // The 77 is a marker: a refused average returns 0.0 and must leave the output byte as it
        // was.
        out = 77;
        EXPECT_EQ(UNCopyBitsRapp::CopyRapp(&tile.rect, &dst.rect, &bad), -50);
        EXPECT_EQ(UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, 0, 0, 1, 1, &out, 1, &bad),
                  0.0);
        EXPECT_EQ(out, 77);
    }

    // A tile band with fewer channels than the destination is refused; nothing is written.
    TestBand grey(4, 4, 1);
    TestBand colour(6, 6, 3);
    std::fill(colour.bytes.begin(), colour.bytes.end(), 0xEE);
    // The repeat has exactly the size of the grey band, so the channel count is the only reason to
    // refuse, and it has its own code, -1 instead of -50.
    TRapportInfo whole = repeatOf(4, 4, 1, 2);
    EXPECT_EQ(UNCopyBitsRapp::CopyRapp(&grey.rect, &colour.rect, &whole), -1);
    for (uint8_t v : colour.bytes)
        ASSERT_EQ(v, 0xEE);
}

namespace {

// Opens the protected limits and record for reading, so the test can check what the constructor
// derives when it is given no record.
class RappProbe : public CImageRapp
{
public:
    using CImageRapp::CImageRapp;
    int64_t limitWidth() const { return mLimitWidth; }
    int64_t limitHeight() const { return mLimitHeight; }
    const qorTypes::TVRapportInfo& record() const { return mInfo; }
};

} // namespace

TEST(CImageRapp, GetPixelModesAndDefaultRecord)
{
    // The band is 4 wide and 3 high. In mode 2 pixels come from the band alone without repeating,
    // so x = 4 is already outside and (3, 2) is the last one delivered.
    TestBand tile(4, 3, 2);
    tile.pattern(9);
    CImageRapp reader(&tile.rect, nullptr);
    uint8_t out[2] = {};
    EXPECT_EQ(reader.GetPixel(4, 0, out, 0, 0, 2), 0);
    EXPECT_EQ(reader.GetPixel(3, 2, out, 0, 0, 2), 1);
    EXPECT_EQ(out[1], tile.at(3, 2, 1));
    EXPECT_EQ(reader.GetPixel(5, 5, out, 0, 0, 7), 0);

    qorTypes::TVRapportInfo flat;
    std::memset(&flat, 0, sizeof flat);
    flat.direction = 1;
    flat.tileRect = {0, 0, 3, 4};
    // The area holds two tiles in each direction. Mode 0 repeats without regard to it, so (-1, -1)
    // wraps to (3, 2); mode 1 ends at it, so x = 8 delivers nothing. The two numbers after the
    // buffer are an origin subtracted first.
    flat.areaRect = {0, 0, 6, 8};
    CImageRapp unshifted(&tile.rect, &flat);
    ASSERT_EQ(unshifted.GetPixel(-1, -1, out, 0, 0, 0), 1);
    EXPECT_EQ(out[0], tile.at(3, 2, 0));
    EXPECT_EQ(unshifted.GetPixel(8, 0, out, 0, 0, 1), 0);
    ASSERT_EQ(unshifted.GetPixel(17, 13, out, 10, 10, 1), 1);  // (7, 3) wraps to (3, 0)
    EXPECT_EQ(out[0], tile.at(3, 0, 0));

    // The default record: half-shifted rows over three tiles, at most 30 000.
    TestBand wide(1, 1, 1);
    // Only the bounds are enlarged, the memory remains that of one pixel, so no pixel may be read
    // through this band. Three widths would be 60000 and are held at 30000; three heights are
    // 15000.
    wide.rect.bounds = {0, 0, 5000, 20000};
    RappProbe big(&wide.rect, nullptr);
    EXPECT_EQ(big.limitWidth(), 30000);
    EXPECT_EQ(big.limitHeight(), 15000);
    EXPECT_EQ(big.record().option1, 128);
    EXPECT_EQ(big.record().fractionLow, 1);

    // A record whose tile is larger than the band delivers nothing outside the band.
    flat.tileRect = {0, 0, 30, 40};
    CImageRapp oversized(&tile.rect, &flat);
    EXPECT_EQ(oversized.GetPixel(20, 20, out, 0, 0, 0), 0);
    // A height of 0 cannot be used for wrapping, so the call has to return 0 before any remainder
    // is taken.
    flat.tileRect = {0, 0, 0, 4};
    CImageRapp empty(&tile.rect, &flat);
    EXPECT_EQ(empty.GetPixel(0, 0, out, 0, 0, 0), 0);
}
