// NDrawerTest.cpp (qorOffscreen tests)

#include "NDrawer.h"
#include "NOffscreen.h"

#include "OffscreenTestSupport.h"

#include <set>

using offscreentest::Pixels;

namespace
{

// Checks the drawer's shared state and the pixels it paints, using black shapes on small mode-0
// bitmaps. Each test takes a drawer from BeginDrawer, draws, and reads the ink back through
// Pixels, either as a bounding box or as a set of pixels. Boxes read top, left, bottom, right with
// the last two exclusive, like the rectangles drawn. Where exact pixels matter, inkedPixels gives
// what was painted and frame what is expected.
const NRGBColor kBlack{0, 0, 0};

std::set<std::pair<long, long>> inkedPixels(const Pixels& p)
{
    // Pairs are row first, to match frame, while Pixels::inked takes the column first.
    std::set<std::pair<long, long>> inked;
    for (long y = 0; y < p.height; ++y)
        for (long x = 0; x < p.width; ++x)
            if (p.inked(x, y))
                inked.insert({y, x});
    return inked;
}

std::set<std::pair<long, long>> frame(long top, long left, long bottom, long right)
{
    // Being a set, it absorbs the corners, which both loops insert.
    std::set<std::pair<long, long>> pixels;
    for (long x = left; x < right; ++x) {
        pixels.insert({top, x});
        pixels.insert({bottom - 1, x});
    }
    for (long y = top; y < bottom; ++y) {
        pixels.insert({y, left});
        pixels.insert({y, right - 1});
    }
    return pixels;
}

} // namespace

TEST(NDrawer, NestedRequestsShareOneDrawerUntilTheLastEnd)
{
    NOffscreen off(20, 10, 0);
    NDrawer* first = off.BeginDrawer();
    NDrawer* second = off.BeginDrawer();
    EXPECT_EQ(first, second);
    // The origin serves as a mark: it must survive the inner end and be gone from the next drawer.
    first->SetOrigin(NPoint<long>{3, 4});
    off.EndDrawer(second);

    NPoint<long> origin{0, 0};
    first->GetOrigin(origin);       // still alive after the inner end
    EXPECT_EQ(origin, (NPoint<long>{3, 4}));
    off.EndDrawer(first);
    // The drawer is already deleted here, so EndDrawer may compare this pointer but not follow it.
    off.EndDrawer(first);           // unmatched: ignored

    NDrawer* fresh = off.BeginDrawer();
    fresh->GetOrigin(origin);
    EXPECT_EQ(origin, (NPoint<long>{0, 0}));
    NRect<long> clip{};
    fresh->GetClipRect(clip);
    // A new drawer's clip is the whole bitmap, 10 rows by 20 columns.
    EXPECT_EQ(clip, (NRect<long>{0, 0, 10, 20}));
    off.EndDrawer(fresh);
}

TEST(NDrawer, ClipLimitsAndTheBoundsRemoveIt)
{
    NOffscreen off(20, 10, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kBlack);
    NRect<long> all{0, 0, 10, 20};
    d->SetClipRect(NRect<long>{2, 3, 5, 9});
    d->FillRect(all);
    EXPECT_EQ(Pixels(off).inkBox(), (std::array<long, 4>{2, 3, 5, 9}));

    // A new clip replaces the old one; were the two intersected, the second fill would still end
    // at row 5.
    d->SetClipRect(all);
    NRect<long> clip{};
    d->GetClipRect(clip);
    EXPECT_EQ(clip, all);
    d->FillRect(all);
    EXPECT_EQ(Pixels(off).inkBox(), (std::array<long, 4>{0, 0, 10, 20}));
    off.EndDrawer(d);
}

// A page rectangle drawn with the origin at minus its corner lands at the bitmap's corner;
// origin and clip changed and restored in reverse order leave a drawer like a fresh one.
TEST(NDrawer, OriginAndRestoredStateMatchAFreshDrawer)
{
    NOffscreen moved(30, 20, 0);
    NDrawer* d = moved.BeginDrawer();
    d->SetRGBColor(kBlack);
    NPoint<long> savedOrigin{};
    NRect<long> savedClip{};
    d->GetOrigin(savedOrigin);
    d->GetClipRect(savedClip);
    // With this origin, page point (100, 200) falls on pixel (0, 0). The clip is given in page
    // coordinates too, so its 5 rows and 10 columns bound the ink below.
    d->SetOrigin(NPoint<long>{-100, -200});
    d->SetClipRect(NRect<long>{100, 200, 105, 210});
    NRect<long> page{100, 200, 120, 230};
    d->FillRect(page);
    EXPECT_EQ(Pixels(moved).inkBox(), (std::array<long, 4>{0, 0, 5, 10}));

    // This clip was read at origin (0, 0) but is set while the origin is still moved; it must
    // nevertheless end up limiting nothing, or the shapes below would be cut.
    d->SetClipRect(savedClip);
    d->SetOrigin(savedOrigin);
    NRect<long> shape{3, 4, 9, 17};
    // Removes the ink of the page fill, so that only shapes drawn after the restore are compared.
    d->Clear();
    d->FillRect(shape);
    NPoint<long> tri[3] = {{10, 2}, {18, 2}, {18, 12}};
    d->FillPolygon(tri, 3);
    moved.EndDrawer(d);

    NOffscreen fresh(30, 20, 0);
    NDrawer* f = fresh.BeginDrawer();
    f->SetRGBColor(kBlack);
    f->FillRect(shape);
    f->FillPolygon(tri, 3);
    fresh.EndDrawer(f);
    EXPECT_TRUE(Pixels(moved) == Pixels(fresh));
}

TEST(NDrawer, StrokesWithoutAntiAliasingPaintExactPixels)
{
    NOffscreen off(12, 12, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kBlack);
    NRect<long> rect{2, 2, 9, 8};
    // The stroke lies inside the rectangle: rows 2 to 8 and columns 2 to 7.
    d->DrawRect(rect, 1.0f, 0);
    EXPECT_EQ(inkedPixels(Pixels(off)), frame(2, 2, 9, 8));

    d->Clear();
    d->DrawRect(rect, 2.0f, 0);
    std::set<std::pair<long, long>> thick = frame(2, 2, 9, 8);
    // A stroke of 2 grows inwards, so the expected ink is the outer frame plus the one a pixel
    // further in.
    const auto inner = frame(3, 3, 8, 7);
    thick.insert(inner.begin(), inner.end());
    EXPECT_EQ(inkedPixels(Pixels(off)), thick);

    d->Clear();
    d->DrawLine(NPoint<long>{0, 0}, NPoint<long>{0, 9}, 1.0f, 0);
    // Both end points are painted: ten pixels, columns 0 to 9 of row 0.
    std::set<std::pair<long, long>> line;
    for (long x = 0; x <= 9; ++x)
        line.insert({0, x});
    EXPECT_EQ(inkedPixels(Pixels(off)), line);
    off.EndDrawer(d);
}

TEST(NDrawer, AntiAliasedStrokesStayNearTheirGeometry)
{
    NOffscreen off(20, 20, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kBlack);
    NRect<long> rect{4, 4, 15, 13};
    d->DrawRect(rect, 1.0f, 1);
    const auto box = Pixels(off).inkBox();
    // Anti-aliasing may put partial ink on a neighbouring pixel, hence the tolerance of one.
    EXPECT_NEAR(box[0], 4, 1);
    EXPECT_NEAR(box[1], 4, 1);
    EXPECT_NEAR(box[2], 15, 1);
    EXPECT_NEAR(box[3], 13, 1);

    d->Clear();
    d->DrawLine(NPoint<long>{10, 2}, NPoint<long>{10, 17}, 1.0f, 1);
    const auto lineBox = Pixels(off).inkBox();
    EXPECT_NEAR(lineBox[0], 10, 1);
    // The line runs along row 10, and the exclusive bottom of its box is 11.
    EXPECT_NEAR(lineBox[2], 11, 1);
    EXPECT_NEAR(lineBox[1], 2, 1);
    EXPECT_NEAR(lineBox[3], 17, 1);
    off.EndDrawer(d);
}
