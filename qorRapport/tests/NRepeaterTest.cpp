// NRepeaterTest.cpp (qorRapport tests)
// The lattice derived from a repeat record, and walks over repeaters built by hand.

#include "NRepeater.h"
#include "NRepeaterIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

using qorTypes::TVRapportInfo;

namespace {

// Checks the lattice steps that NRepeater derives from a repeat record, and the pieces that
// NRepeaterIterator cuts from an area. The record helper builds a zeroed record holding a tile and
// a repeat, which a repeater takes together with a gap, through its constructor or through
// SetRapport. The derived steps are read back through the getters, while a recording subclass
// catches the two cycle lengths on their way into InitRepeater. The walk helper keeps the order
// the iterator needs, one init call and then next calls until one returns false, and keeps the
// pieces in walk order.
TVRapportInfo record(int width, int height, int direction, int fh, int fl)
{
    TVRapportInfo r;
    // Fields not set below stay zero, areaRect among them, so a test that cares about the origin
    // has to set it itself.
    std::memset(&r, 0, sizeof r);
    r.direction = uint8_t(direction);
    r.fractionHigh = fh;
    r.fractionLow = fl;
    // The braces fill top, left, bottom, right, so the height comes before the width.
    r.tileRect = {0, 0, height, width};
    return r;
}

// The first three offsets lead from one column to the next, the other three from one row to the
// next. A Mod offset is the step that closes a cycle, and repeatsHMod or repeatsVMod is the number
// of steps in that cycle, 0 when there is none. The case table and fieldsOf both fill this by
// position, so the order of the members matters.
struct Fields
{
    int hOffsetH, hOffsetV, hOffsetVMod, vOffsetH, vOffsetV, vOffsetHMod;
    int repeatsHMod, repeatsVMod;
};

Fields fieldsOf(NRepeater& r)
{
    return {r.GetHOffsetH(), r.GetHOffsetV(), r.GetHOffsetVMod(), r.GetVOffsetH(),
            r.GetVOffsetV(), r.GetVOffsetHMod(), r.GetNRepeatsHMod(), r.GetNRepeatsVMod()};
}

// Records what SetRapport hands to InitRepeater, the cycle lengths included.
class RecordingRepeater : public NRepeater
{
public:
    using NRepeater::NRepeater;
    // The override is reached only through a call on a finished object: during the base
    // constructor a virtual call stays in NRepeater. A test must therefore construct without a
    // record and then call SetRapport.
    void InitRepeater(int sizeH, int sizeV, int originH, int originV, int hOffsetH, int hOffsetV,
                      int hOffsetVMod, int vOffsetH, int vOffsetV, int vOffsetHMod, int left,
                      int top, int right, int bot, int repeatsHMod, int tilesHMod,
                      int repeatsVMod, int tilesVMod, int direction) override
    {
        tilesH = tilesHMod;
        tilesV = tilesVMod;
        // Forwarding keeps the base state filled in, which the getters read afterwards.
        NRepeater::InitRepeater(sizeH, sizeV, originH, originV, hOffsetH, hOffsetV, hOffsetVMod,
                                vOffsetH, vOffsetV, vOffsetHMod, left, top, right, bot,
                                repeatsHMod, tilesHMod, repeatsVMod, tilesVMod, direction);
    }
    // A value that no case expects, so a SetRapport that bypassed InitRepeater would fail the
    // comparison.
    int tilesH = -99, tilesV = -99;
};

struct Piece
{
    NRect<int> source, destination;
};

// Runs a whole walk at scale 1. The result is empty when the init call finds no piece, which is
// how the tests recognise an unusable lattice.
std::vector<Piece> walk(NRepeater& repeater, NRect<int> area)
{
    std::vector<Piece> pieces;
    NRepeaterIterator it(&repeater);
    Piece p;
    bool more = it.InitVRectRepeatIterator(area, &p.source, &p.destination, 1.0);
    while (more) {
        // The piece is copied before the next call, since both calls write to the same p.
        pieces.push_back(p);
        more = it.NextVRectRepeatIterator(&p.source, &p.destination);
    }
    return pieces;
}

} // namespace

// A fraction gives fl steps that add up to fh whole tiles. For 1/3 of a width of 100 the ordinary
// step is 100 / 3 = 33 and the closing one 100 - 2 * 33 = 34, so three rows shift by exactly one
// tile. For columns at 2/3 of 80 the steps are 53, 53 and 54, which make 160, or two tiles. With
// fl 0, fh is a pixel offset added to the tile length: 10 gives 110 and -10 gives 90, while a sum
// that comes to a whole tile stays at 100 instead of becoming 0.
TEST(NRepeater, SetRapportDerivesStepsAndCycles)
{
    struct Case
    {
        int direction, fh, fl;
        Fields expected;
        // Whole tiles covered by one full cycle: 3/2 takes two steps of 150, which is 300 or 3
        // tiles.
        int tilesH, tilesV;
    };
    // Tile 100 x 80, no gap.
    const Case cases[] = {
        {1, 1, 2, {100, 0, 0, 50, 80, 50, 0, 2}, 0, 1},
        {1, 1, 3, {100, 0, 0, 33, 80, 34, 0, 3}, 0, 1},
        {0, 2, 3, {100, 53, 54, 0, 80, 0, 3, 0}, 2, 0},
        {1, 3, 2, {100, 0, 0, 150, 80, 150, 0, 2}, 0, 3},     // above one: not reduced
        {1, 1, 1, {100, 0, 0, 0, 80, 0, 0, 0}, 0, 0},         // whole tile: plain
        {1, 2, 2, {100, 0, 0, 0, 80, 0, 0, 2}, 0, 2},
        {1, 10, 0, {100, 0, 0, 110, 80, 0, 0, 0}, 0, 0},      // pixel offsets
        {1, -10, 0, {100, 0, 0, 90, 80, 0, 0, 0}, 0, 0},
        {1, 0, 0, {100, 0, 0, 100, 80, 0, 0, 0}, 0, 0},
        {1, -100, 0, {100, 0, 0, 100, 80, 0, 0, 0}, 0, 0},
        {0, 30, 0, {100, 110, 0, 0, 80, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", " << c.fh << "/"
                                        << c.fl);
        TVRapportInfo r = record(100, 80, c.direction, c.fh, c.fl);
        // Top 7 and left 3 differ, so an origin with its axes exchanged would show.
        r.areaRect = {7, 3, 0, 0};
        qorTypes::Point gap{0, 0};
        RecordingRepeater repeater;
        repeater.SetRapport(&r, &gap);
        Fields f = fieldsOf(repeater);
        EXPECT_EQ(f.hOffsetH, c.expected.hOffsetH);
        EXPECT_EQ(f.hOffsetV, c.expected.hOffsetV);
        EXPECT_EQ(f.hOffsetVMod, c.expected.hOffsetVMod);
        EXPECT_EQ(f.vOffsetH, c.expected.vOffsetH);
        EXPECT_EQ(f.vOffsetV, c.expected.vOffsetV);
        EXPECT_EQ(f.vOffsetHMod, c.expected.vOffsetHMod);
        EXPECT_EQ(f.repeatsHMod, c.expected.repeatsHMod);
        EXPECT_EQ(f.repeatsVMod, c.expected.repeatsVMod);
        EXPECT_EQ(repeater.tilesH, c.tilesH);
        EXPECT_EQ(repeater.tilesV, c.tilesV);
        EXPECT_EQ(repeater.GetSizeH(), 100);
        EXPECT_EQ(repeater.GetSizeV(), 80);
        EXPECT_EQ(repeater.GetOriginH(), 3);
        EXPECT_EQ(repeater.GetOriginV(), 7);
        // The limits read -1 and not 0, because 0 would hold the lattice to the row or column of
        // its origin, as RepeatLimitsBoundTheLattice shows.
        EXPECT_EQ(repeater.GetNRepeatsLeft(), -1);
        EXPECT_EQ(repeater.GetNRepeatsBot(), -1);
        EXPECT_EQ(repeater.GetDirection(), 0);
    }
}

TEST(NRepeater, GapWidensTheStepsOnly)
{
    TVRapportInfo r = record(100, 80, 1, 1, 1);
    // The vertical gap comes first: 80 + 5 gives the row step 85, and 100 + 10 the column step
    // 110.
    qorTypes::Point gap{5, 10};
    NRepeater repeater(&r, &gap);
    EXPECT_EQ(repeater.GetHOffsetH(), 110);
    EXPECT_EQ(repeater.GetVOffsetV(), 85);
    EXPECT_EQ(repeater.GetSizeH(), 100);
    EXPECT_EQ(repeater.GetSizeV(), 80);
}

// A second argument of 1 scales the steps along that axis by new size over old size; 0 changes the
// size alone.
TEST(NRepeater, SetSizeRescalesStepsOnRequest)
{
    NRepeater repeater(100, 80);
    repeater.SetVOffsetH(33);
    repeater.SetSizeH(200, 1);
    EXPECT_EQ(repeater.GetSizeH(), 200);
    EXPECT_EQ(repeater.GetHOffsetH(), 200);
    // The row shift is horizontal, so it follows the width: 33 * 200 / 100 = 66.
    EXPECT_EQ(repeater.GetVOffsetH(), 66);

    repeater.SetSizeV(40, 0);
    EXPECT_EQ(repeater.GetSizeV(), 40);
    // The step keeps its 80 although the tile is now 40 high, which leaves 40 empty pixels between
    // rows.
    EXPECT_EQ(repeater.GetVOffsetV(), 80);

    NRepeater empty;                        // size 0: nothing to rescale by
    empty.SetHOffsetH(10);
    empty.SetSizeH(50, 1);
    EXPECT_EQ(empty.GetSizeH(), 50);
    EXPECT_EQ(empty.GetHOffsetH(), 10);
}

// Input the lattice cannot hold gives a repeater whose walk yields nothing, never a division
// by zero or an overflow.
TEST(NRepeater, UnusableRecordsGiveAnEmptyWalk)
{
    struct Case
    {
        int width, height, direction, fh, fl;
        qorTypes::Point gap;
    };
    const Case cases[] = {
        {0, 80, 1, 1, 2, {0, 0}},
        {100, 0, 0, 1, 3, {0, 0}},
        {100, 80, 1, 1, 2, {0, -100}},          // gap cancels the width
        {100, 80, 1, INT_MAX, 1, {0, 0}},        // step beyond 32 bits
        {100, 80, 0, INT_MAX, 0, {0, 0}},
        {-5, 80, 1, 1, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.fh << "/"
                                        << c.fl);
        TVRapportInfo r = record(c.width, c.height, c.direction, c.fh, c.fl);
        qorTypes::Point gap = c.gap;
        NRepeater repeater(&r, &gap);
        // The area covers several tiles of 100 x 80, so an empty result comes from the lattice and
        // not from the place of the area.
        EXPECT_TRUE(walk(repeater, {0, 0, 500, 500}).empty());
    }
}

// The walk clips to the tile and not to the lattice cell. A cell here is 130 x 100 while the tile
// fills only its first 100 x 80 pixels, so an area inside the remaining strip gives nothing at
// all.
TEST(NRepeaterIterator, GapsBetweenTilesGiveNoPiece)
{
    TVRapportInfo r = record(100, 80, 1, 1, 1);
    qorTypes::Point gap{20, 30};            // tiles every 130 x 100
    NRepeater repeater(&r, &gap);
    EXPECT_TRUE(walk(repeater, {85, 105, 95, 125}).empty());     // wholly in a gap

    // Four tiles meet this area, each in one corner of it.
    std::vector<std::vector<int>> expected = {
        {70, 90, 80, 100, 70, 90, 80, 100},     // destination top, left, bottom, right; source
        {100, 90, 110, 100, 0, 90, 10, 100},
        {70, 130, 80, 140, 70, 0, 80, 10},
        {100, 130, 110, 140, 0, 0, 10, 10},
    };
    std::vector<std::vector<int>> got;
    // Rows 70 to 110 cross the gap from 80 to 100, and columns 90 to 140 the gap from 100 to 130.
    // That leaves corners of 10 x 10 pixels, and the two tiles of the left column come first.
    for (const Piece& p : walk(repeater, {70, 90, 110, 140}))
        got.push_back({p.destination.top, p.destination.left, p.destination.bottom,
                       p.destination.right, p.source.top, p.source.left, p.source.bottom,
                       p.source.right});
    EXPECT_EQ(got, expected);
}

// Rows are the inner loop for each direction. Bit 0 of the direction turns the rows to run from
// the bottom up, and bit 1 turns the columns to run from right to left, so 3 starts at the bottom
// right.
TEST(NRepeaterIterator, DirectionChoosesTheStartingCorner)
{
    // Plain 10 x 10 repeat over 20 x 20: four tiles, listed by destination (left, top).
    struct Case
    {
        int direction;
        std::vector<std::pair<int, int>> order;
    };
    const Case cases[] = {
        {0, {{0, 0}, {0, 10}, {10, 0}, {10, 10}}},
        {1, {{0, 10}, {0, 0}, {10, 10}, {10, 0}}},
        {2, {{10, 0}, {10, 10}, {0, 0}, {0, 10}}},
        {3, {{10, 10}, {10, 0}, {0, 10}, {0, 0}}},
        {7, {{0, 0}, {0, 10}, {10, 0}, {10, 10}}},     // out of range: as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        NRepeater repeater(10, 10);
        repeater.SetDirection(c.direction);
        std::vector<std::pair<int, int>> order;
        for (const Piece& p : walk(repeater, {0, 0, 20, 20}))
            order.emplace_back(p.destination.left, p.destination.top);
        EXPECT_EQ(order, c.order);
    }
}

// A limit counts the repeats allowed beyond the origin tile on that side. With 1 to the right and
// 0 elsewhere, two tiles side by side remain, although the area reaches past them on each side.
TEST(NRepeaterIterator, RepeatLimitsBoundTheLattice)
{
    NRepeater repeater(10, 10);
    repeater.SetNRepeatsLeft(0);
    repeater.SetNRepeatsTop(0);
    repeater.SetNRepeatsRight(1);
    repeater.SetNRepeatsBot(0);
    std::vector<Piece> pieces = walk(repeater, {-10, -10, 50, 50});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].destination.left, 0);
    EXPECT_EQ(pieces[1].destination.left, 10);
    EXPECT_EQ(pieces[1].destination.top, 0);
}

TEST(NRepeaterIterator, ScaleMultipliesTheGeometry)
{
    NRepeater repeater(10, 10);
    NRepeaterIterator it(&repeater);
    NRect<int> source, destination;
    // The area is already in scaled units, so a 10 pixel tile ends at 25 inside it.
    ASSERT_TRUE(it.InitVRectRepeatIterator({0, 0, 100, 100}, &source, &destination, 2.5));
    EXPECT_EQ(destination.right, 25);       // 10 x 2.5
    EXPECT_EQ(destination.bottom, 25);

    int h = 0, v = 0;
    // Column 2 and row 3 start at 2 * 25 and 3 * 25.
    it.CalculateRepeatPosition(&h, &v, 2, 3, 2.5);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(v, 75);
    int i = 0, j = 0;
    // The index is rounded down and not towards zero: -1 / 25 lies in column -1, left of the
    // origin, and 76 / 25 = 3.04 in row 3.
    it.CalculateRepeatIndex(-1, 76, &i, &j, 2.5);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(j, 3);
}

// The next call has to return false before a walk begins and also after its end, however often it
// is called, so a caller's loop cannot start up again by accident.
TEST(NRepeaterIterator, WalkStaysOverAfterItEnds)
{
    NRepeater repeater(10, 10);
    NRepeaterIterator it(&repeater);
    NRect<int> source, destination;
    EXPECT_FALSE(it.NextVRectRepeatIterator(&source, &destination));    // never started
    // An area of 5 x 5 lies inside the first tile, so the walk has one piece and the first next
    // call ends it.
    ASSERT_TRUE(it.InitVRectRepeatIterator({0, 0, 5, 5}, &source, &destination, 1.0));
    EXPECT_FALSE(it.NextVRectRepeatIterator(&source, &destination));
    EXPECT_FALSE(it.NextVRectRepeatIterator(&source, &destination));
    // Top and bottom are equal, so the area has no height and the walk does not start.
    EXPECT_FALSE(it.InitVRectRepeatIterator({0, 0, 0, 5}, &source, &destination, 1.0));
}

// Every starting corner walks the same pieces; only their order differs.
TEST(NRepeaterIterator, AllCornersGiveTheSamePieces)
{
    // The fixed seed lets a failing case number from the trace be reached again with the same
    // toolchain.
    std::mt19937 random(102);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Destination edges come first and then the source corner, so sorting puts the same pieces in
    // the same places whatever corner the walk started from.
    auto key = [](const Piece& p) {
        return std::vector<int>{p.destination.top, p.destination.left, p.destination.bottom,
                                p.destination.right, p.source.top, p.source.left};
    };
    for (int n = 0; n < 300; ++n) {
        int fl = uniform(0, 6);
        // With fl 0, fh is drawn as a pixel offset that may exceed the tile; otherwise the
        // fraction may be negative or above one.
        TVRapportInfo r = record(uniform(1, 50), uniform(1, 50), uniform(0, 1),
                                 fl == 0 ? uniform(-60, 60) : uniform(-12, 15), fl);
        qorTypes::Point gap{int16_t(uniform(0, 3)), int16_t(uniform(0, 3))};
        NRect<int> area{uniform(-100, 100), uniform(-100, 100), 0, 0};
        // Adding at least 1 keeps the area from being empty.
        area.bottom = area.top + uniform(1, 150);
        area.right = area.left + uniform(1, 150);
        SCOPED_TRACE(testing::Message() << "case " << n);

        std::vector<std::vector<int>> reference;
        for (int direction = 0; direction < 4; ++direction) {
            NRepeater repeater(&r, &gap);
            repeater.SetDirection(direction);
            std::vector<std::vector<int>> pieces;
            for (const Piece& p : walk(repeater, area))
                pieces.push_back(key(p));
            if (direction == 0) {
                // Direction 0 has to run first, since the other three are compared with its sorted
                // pieces.
                reference = pieces;
                std::sort(reference.begin(), reference.end());
                continue;
            }
            std::sort(pieces.begin(), pieces.end());
            ASSERT_EQ(pieces, reference) << "direction " << direction;
        }
    }
}
