// NRapportTest.cpp (qorRapport tests)
// The handle's walk against a brute-force per-pixel mapping, over random repeats.

#include "NRapport.h"

#include "RepeatMapping.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using repeatMapping::Repeat;

namespace {

// Runs the walk of NRapport over chosen and random areas and compares the pieces with a separate
// per-pixel mapping. checkWalk does the strict comparison: it tests the bounds of each piece, then
// its pixels, and counts how often every area pixel is covered. The random test and the
// negative-drop test both feed it Repeat and Area values. The remaining tests drive the walk
// directly, for empty areas and for agreement with the second mapping.
struct Area
{
    int x, y, width, height, offsetX, offsetY;
};

// Walks the area and checks every piece pixel by pixel; returns the number of pieces.
int checkWalk(const Repeat& r, const Area& a)
{
    NRapport rapport(1000, 1000, r.width, r.height, r.direction, r.fh, r.fl, 0, 0, a.offsetX,
                     a.offsetY);
    // One counter per area pixel: 0 at the end means a gap, 2 an overlap.
    std::vector<int> covered(size_t(a.width) * a.height, 0);
    int sx, sy, sw, sh, dx, dy, dw, dh;
    int pieces = 0;
    bool more = rapport.InitRepeater(a.x, a.y, a.width, a.height, &sx, &sy, &sw, &sh, &dx, &dy,
                                     &dw, &dh);
    for (; more; more = rapport.GetNextVRect(&sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh)) {
        ++pieces;
        EXPECT_EQ(sw, dw);
        EXPECT_EQ(sh, dh);
        EXPECT_GT(dw, 0);
        EXPECT_GT(dh, 0);
        EXPECT_TRUE(sx >= 0 && sy >= 0 && sx + sw <= r.width && sy + sh <= r.height)
            << "source " << sx << "," << sy << " " << sw << "x" << sh;
        // Destinations come back with the offset added, so it is taken off before comparing with
        // the area: x 10 with offset 5 arrives as 15.
        int left = dx - a.offsetX, top = dy - a.offsetY;
        EXPECT_TRUE(left >= a.x && top >= a.y && left + dw <= a.x + a.width
                    && top + dh <= a.y + a.height)
            << "destination " << dx << "," << dy << " " << dw << "x" << dh;
        // EXPECT does not stop the function. Returning here keeps a piece outside the area from
        // indexing beyond covered.
        if (::testing::Test::HasFailure())
            return pieces;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                int64_t tx, ty;
                // The mapping is asked at the output position, offset included, while the counters
                // are indexed without it.
                repeatMapping::walkPixel(r, dx + x, dy + y, &tx, &ty);
                if (tx != sx + x || ty != sy + y) {
                    ADD_FAILURE() << "pixel " << dx + x << "," << dy + y << " gets " << sx + x
                                  << "," << sy + y << ", expected " << tx << "," << ty;
                    return pieces;
                }
                ++covered[size_t(top - a.y + y) * a.width + (left - a.x + x)];
            }
        }
    }
    for (size_t k = 0; k < covered.size(); ++k) {
        if (covered[k] != 1) {
            ADD_FAILURE() << "pixel " << a.x + int(k % a.width) << "," << a.y + int(k / a.width)
                          << " covered " << covered[k] << " times";
            // One wrong pixel is enough to fail, so the rest are not reported.
            break;
        }
    }
    return pieces;
}

} // namespace

TEST(NRapport, WalkCoversEveryPixelOnceWithTheMappedTilePixel)
{
    // The fixed seed gives the same cases on each run with the same standard library.
    std::mt19937 random(15);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int fractionLows[] = {0, 1, 2, 3, 5, 7, -2, 11, 13, -5};
    for (int n = 0; n < 1500; ++n) {
        // Braced values are evaluated left to right, so the draws happen in a fixed order. The
        // index range 0 to 9 must match the ten entries of fractionLows.
        Repeat r{uniform(1, 60), uniform(1, 60), uniform(0, 1), 0, fractionLows[uniform(0, 9)]};
        int length = r.direction ? r.width : r.height;
        // With a zero low part the high part is a pixel shift, drawn up to two tile lengths either
        // way. Otherwise fractions such as 60/1 go far beyond one tile.
        r.fh = r.fl == 0 ? uniform(-2 * length, 2 * length) : uniform(-40, 60);
        Area a{uniform(-150, 150), uniform(-150, 150), uniform(1, 120), uniform(1, 120),
               uniform(-20, 20), uniform(-20, 20)};
        SCOPED_TRACE(testing::Message()
                     << "tile " << r.width << "x" << r.height << " direction " << r.direction
                     << " " << r.fh << "/" << r.fl << " area " << a.x << "," << a.y << " "
                     << a.width << "x" << a.height << " offset " << a.offsetX << ","
                     << a.offsetY);
        checkWalk(r, a);
        // Stopping at the first failing case leaves one trace to read.
        if (HasFailure())
            return;
    }
}

// Negative drops larger than the fraction: the closing step lies many tiles away from the
// ordinary one, so the index estimate of a column left of the origin must floor its cycle.
TEST(NRapport, NegativeDropsCoverColumnsLeftOfTheOrigin)
{
    // -19/3 of a side of 59 is about -374 pixels per column or row, more than six tiles. The first
    // two repeats are the same case with the axes exchanged.
    const Repeat repeats[] = {{4, 59, 0, -19, 3}, {59, 4, 1, -19, 3}, {100, 80, 0, -7, 2}};
    for (const Repeat& r : repeats) {
        SCOPED_TRACE(testing::Message() << r.direction << " " << r.fh << "/" << r.fl);
        // Even with the offset, this area ends left of x = 0. A count above zero shows that the
        // walk did produce pieces.
        EXPECT_GT(checkWalk(r, {-92, -80, 83, 56, -6, 17}), 0);
        EXPECT_GT(checkWalk(r, {-300, -300, 120, 120, 0, 0}), 0);
    }
}

TEST(NRapport, EmptyAreaGivesNoPiece)
{
    // The zero area size given here is not what ends the walk: the exact-fraction test below
    // passes zeros too and gets pieces.
    NRapport rapport(0, 0, 100, 80, 1, 1, 3, 0, 0, 0, 0);
    int v[8];
    EXPECT_FALSE(rapport.InitRepeater(10, 10, 0, 50, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                      &v[6], &v[7]));
    EXPECT_FALSE(rapport.InitRepeater(10, 10, 50, -5, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                      &v[6], &v[7]));
    // Stepping after a refused start must also report the end.
    EXPECT_FALSE(rapport.GetNextVRect(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]));
}

// Where the fraction divides the tile exactly, the walk and the wrapped-destination mapping
// place the same tiles.
TEST(NRapport, WalkAgreesWithTheWrapMappingForExactFractions)
{
    // Each shift is a whole number of pixels, such as 50 for 1/2 of 100 and 60 for 2/3 of 90. The
    // shift of 130 exceeds the tile height of 80.
    const Repeat repeats[] = {
        {100, 80, 1, 1, 2}, {100, 80, 0, 1, 4}, {90, 60, 1, 2, 3}, {100, 80, 1, -30, 0},
        {100, 80, 0, 130, 0}, {100, 80, 1, 1, 1},
    };
    for (const Repeat& r : repeats) {
        SCOPED_TRACE(testing::Message() << r.direction << " " << r.fh << "/" << r.fl);
        NRapport rapport(0, 0, r.width, r.height, r.direction, r.fh, r.fl, 0, 0, 0, 0);
        int sx, sy, sw, sh, dx, dy, dw, dh;
        // The area runs from (-130, -170) to (270, 220), so it crosses the origin and several
        // tiles on both axes.
        bool more = rapport.InitRepeater(-130, -170, 400, 390, &sx, &sy, &sw, &sh, &dx, &dy,
                                         &dw, &dh);
        // Without this check an empty walk would skip the loop and pass.
        ASSERT_TRUE(more);
        for (; more; more = rapport.GetNextVRect(&sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh)) {
            // Only the four corners of a piece are compared; a side of one pixel compares the same
            // pixel twice.
            for (int y : {0, dh - 1}) {
                for (int x : {0, dw - 1}) {
                    int64_t tx, ty;
                    repeatMapping::wrapPixel(r, dx + x, dy + y, &tx, &ty);
                    ASSERT_EQ(tx, sx + x);
                    ASSERT_EQ(ty, sy + y);
                }
            }
        }
    }
}
