// UVRapportTest.cpp (qorRapport tests)
// Source pieces of a wrapped destination: the worked cases and a brute-force mapping.

#include "UVRapport.h"

#include "RepeatMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using qorTypes::TVRapportInfo;
using qorTypes::VRect;
using repeatMapping::Repeat;

namespace {

// Checks how UVRapport splits a destination no larger than the tile into as many as four source
// pieces. Each test turns a Repeat into a record and calls the form that returns sources and
// destinations, then the form that returns sources alone, and compares the pieces with each other.
// Both report a mask in which bit k stands for piece k, but the source-only form may also mark
// empty pieces. Worked cases fix the order of the pieces, and a random test checks them pixel by
// pixel against repeatMapping::wrapPixel.
TVRapportInfo record(const Repeat& r)
{
    TVRapportInfo v;
    std::memset(&v, 0, sizeof v);
    v.direction = uint8_t(r.direction);
    v.fractionHigh = r.fh;
    v.fractionLow = r.fl;
    v.tileRect = {0, 0, r.height, r.width};
    return v;
}

// x, y, width, height, as the cases are written.
VRect xywh(int x, int y, int w, int h)
{
    // VRect stores top, left, bottom, right, so y goes before x and the sizes become far edges.
    return VRect{y, x, y + h, x + w};
}

std::vector<int> asXYWH(const VRect& r)
{
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

} // namespace

// In the first case the destination covers x 70 to 140 and y 60 to 100, so it crosses the tile
// edges at x 100 and y 80. The upper row splits into widths 30 and 40. The row below is shifted by
// 1/2 of 100, so x 70 reads from 70 - 50 = 20 and the width of 70 ends at 90, inside the tile:
// three pieces and mask 7. The third case shifts by 33, so x 90 reads from 57. The second does the
// same with columns: 30 pixels down makes y 50 read from 20.
TEST(UVRapport, WorkedCases)
{
    struct Case
    {
        Repeat repeat;
        VRect destination;
        int mask;
        std::vector<std::vector<int>> pieces;   // source, then destination, as x, y, w, h
    };
    const Case cases[] = {
        {{100, 80, 1, 1, 2}, xywh(70, 60, 70, 40), 7,
         {{70, 60, 30, 20, 70, 60, 30, 20}, {0, 60, 40, 20, 100, 60, 40, 20},
          {20, 0, 70, 20, 70, 80, 70, 20}}},
        {{100, 80, 0, 30, 0}, xywh(80, 50, 50, 40), 7,
         {{80, 50, 20, 30, 80, 50, 20, 30}, {80, 0, 20, 10, 80, 80, 20, 10},
          {0, 20, 30, 40, 100, 50, 30, 40}}},
        {{100, 80, 1, 1, 3}, xywh(90, 70, 30, 30), 7,
         {{90, 70, 10, 10, 90, 70, 10, 10}, {0, 70, 20, 10, 100, 70, 20, 10},
          {57, 0, 30, 20, 90, 80, 30, 20}}},
        {{100, 80, 1, 1, 1}, xywh(10, 10, 50, 40), 1, {{10, 10, 50, 40, 10, 10, 50, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.repeat.direction << " " << c.repeat.fh << "/"
                                        << c.repeat.fl);
        TVRapportInfo r = record(c.repeat);
        VRect destination = c.destination;
        VRect sources[4], destinations[4];
        // No case expects -1, so the call has to write the mask.
        int mask = -1;
        UVRapport::CalculateSrcAndDst4Rects(&destination, &r, sources, destinations, &mask);
        EXPECT_EQ(mask, c.mask);
        // Just the listed pieces are compared; the mask above settles which entries are in use.
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            std::vector<int> got = asXYWH(sources[k]);
            std::vector<int> place = asXYWH(destinations[k]);
            got.insert(got.end(), place.begin(), place.end());
            EXPECT_EQ(got, c.pieces[k]) << "piece " << k + 1;
        }

        VRect only[4];
        int onlyMask = -1;
        UVRapport::CalculateSrc4Rects(&destination, &r, only, &onlyMask);
        EXPECT_EQ(onlyMask, c.mask);
        // Both forms must place a source piece in the same slot, since a caller uses the slot
        // number to pair it with its destination.
        for (size_t k = 0; k < c.pieces.size(); ++k)
            EXPECT_EQ(asXYWH(only[k]), asXYWH(sources[k])) << "piece " << k + 1;
    }
}

// A destination spanning the tile's width crosses one row boundary: the second piece is empty.
// The source-only form marks it and leaves the untouched fourth entry as it was.
TEST(UVRapport, EmptyPiecesAreMarkedOnlyBySourceOnlyForm)
{
    TVRapportInfo r = record({100, 80, 1, 1, 1});
    VRect destination = xywh(10, 60, 50, 40);
    VRect sources[4], destinations[4];
    int mask = 0;
    UVRapport::CalculateSrcAndDst4Rects(&destination, &r, sources, destinations, &mask);
    // Bits 0 and 2: the upper row from y 60 to 80 and the lower one from 80 to 100. Columns 10 to
    // 60 do not reach the tile edge at 100, so the piece in between has no width.
    EXPECT_EQ(mask, 5);
    EXPECT_EQ(asXYWH(destinations[1]), (std::vector<int>{0, 0, 0, 0}));
    // A shift of 1/1 is a whole tile, so the lower row still reads from x 10.
    EXPECT_EQ(asXYWH(sources[2]), (std::vector<int>{10, 0, 50, 20}));

    VRect only[4];
    // Four different values, so an entry that was written to would show.
    only[3] = VRect{1, 2, 3, 4};
    UVRapport::CalculateSrc4Rects(&destination, &r, only, &mask);
    EXPECT_EQ(mask, 7);
    EXPECT_EQ(only[1].right - only[1].left, 0);
    EXPECT_EQ(only[3].top, 1);
    EXPECT_EQ(only[3].right, 4);
}

// The split allows for one tile edge on each axis, so a destination larger than the tile is turned
// down, as is an empty one or a tile without width. Refusal means mask 0 and four zeroed sources.
TEST(UVRapport, RefusesDestinationsItCannotCover)
{
    struct Case
    {
        Repeat repeat;
        VRect destination;
    };
    const Case cases[] = {
        {{100, 80, 1, 1, 2}, xywh(0, 0, 101, 10)},   // wider than the tile
        {{100, 80, 0, 1, 2}, xywh(0, 0, 10, 81)},
        {{0, 80, 1, 1, 2}, xywh(0, 0, 0, 10)},       // tile without width
        {{100, 80, 1, 1, 2}, xywh(5, 5, 0, 10)},     // empty destination
        {{100, 80, 1, 1, 2}, xywh(5, 5, 10, -3)},
    };
    for (const Case& c : cases) {
        TVRapportInfo r = record(c.repeat);
        VRect destination = c.destination;
        VRect sources[4], destinations[4];
        // The pattern makes sure that the zeros expected below were written and not just found in
        // memory.
        std::memset(sources, 0x55, sizeof sources);
        int mask = -1;
        UVRapport::CalculateSrcAndDst4Rects(&destination, &r, sources, destinations, &mask);
        EXPECT_EQ(mask, 0);
        UVRapport::CalculateSrc4Rects(&destination, &r, sources, &mask);
        EXPECT_EQ(mask, 0);
        for (const VRect& s : sources)
            EXPECT_EQ(asXYWH(s), (std::vector<int>{0, 0, 0, 0}));
    }
}

// Every destination no larger than the tile: the non-empty pieces cover it once, and each
// pixel receives the tile pixel of the mapping.
TEST(UVRapport, PiecesMatchTheMappingPixelByPixel)
{
    std::mt19937 random(104);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int fractionLows[] = {0, 1, 2, 3, 4, 7};
    for (int n = 0; n < 3000; ++n) {
        Repeat rep{uniform(1, 40), uniform(1, 40), uniform(0, 1), 0, fractionLows[uniform(0, 5)]};
        // Pixel offsets reach beyond the largest tile of 40, and fractions may be negative or
        // above one, so the shift has to be wrapped in both directions.
        rep.fh = rep.fl == 0 ? uniform(-100, 100) : uniform(-30, 40);
        VRect destination = xywh(uniform(-120, 120), uniform(-120, 120), uniform(1, rep.width),
                                 uniform(1, rep.height));
        SCOPED_TRACE(testing::Message()
                     << "tile " << rep.width << "x" << rep.height << " direction "
                     << rep.direction << " " << rep.fh << "/" << rep.fl << " destination "
                     << asXYWH(destination)[0] << "," << asXYWH(destination)[1] << " "
                     << asXYWH(destination)[2] << "x" << asXYWH(destination)[3]);
        TVRapportInfo r = record(rep);
        VRect sources[4], destinations[4];
        int mask = 0;
        UVRapport::CalculateSrcAndDst4Rects(&destination, &r, sources, destinations, &mask);
        VRect only[4];
        int onlyMask = 0;
        UVRapport::CalculateSrc4Rects(&destination, &r, only, &onlyMask);
        // Each piece marked by the first form must be marked by the second, which may add empty
        // ones: 5 & 7 is 5.
        ASSERT_EQ(onlyMask & mask, mask);

        int dw = destination.right - destination.left;
        // One counter for each destination pixel, stored row by row.
        std::vector<int> covered(size_t(dw) * (destination.bottom - destination.top), 0);
        for (int k = 0; k < 4; ++k) {
            if (!(mask & (1 << k)))
                continue;
            const VRect& s = sources[k];
            const VRect& d = destinations[k];
            ASSERT_EQ(asXYWH(only[k]), asXYWH(s));
            // A source piece may touch the tile's edges but not run over them, since wrapping is
            // what the split is for.
            ASSERT_TRUE(s.left >= 0 && s.top >= 0 && s.right <= rep.width
                        && s.bottom <= rep.height);
            // These bounds also protect the counters, because the assertion leaves the test before
            // an outside pixel could be counted.
            ASSERT_TRUE(d.left >= destination.left && d.top >= destination.top
                        && d.right <= destination.right && d.bottom <= destination.bottom);
            ASSERT_EQ(s.right - s.left, d.right - d.left);
            ASSERT_EQ(s.bottom - s.top, d.bottom - d.top);
            for (int y = d.top; y < d.bottom; ++y) {
                for (int x = d.left; x < d.right; ++x) {
                    int64_t tx, ty;
                    // This mapping has no closing step, unlike walkPixel. At 1/3 of a width of
                    // 100, row 3 is shifted by 3 * 33 = 99 here and by 100 in the walk, so the two
                    // references cannot be exchanged.
                    repeatMapping::wrapPixel(rep, x, y, &tx, &ty);
                    // Pieces are not scaled, so moving one pixel in the destination moves one
                    // pixel in the source.
                    ASSERT_EQ(tx, s.left + (x - d.left)) << "pixel " << x << "," << y;
                    ASSERT_EQ(ty, s.top + (y - d.top)) << "pixel " << x << "," << y;
                    ++covered[size_t(y - destination.top) * dw + (x - destination.left)];
                }
            }
        }
        for (int c : covered)
            ASSERT_EQ(c, 1);
    }
}
