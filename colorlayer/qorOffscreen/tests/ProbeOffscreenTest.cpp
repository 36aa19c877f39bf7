// ProbeOffscreenTest.cpp (qorOffscreen tests)
// The bitmap and drawer from outside: pixels against plain cairo drawn the same way, hostile
// sizes, rectangles, texts and access windows.

#include "NDrawer.h"
#include "NOffscreen.h"
#include "NTextWrap.h"
#include "OffscreenTestSupport.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using offscreentest::Pixels;

namespace
{

// Channels are 16 bits wide here, while the pixels compared below have 8, so 0xFFFF is expected to
// read back as 0xFF.
constexpr NRGBColor kProbeRed{0xFFFF, 0, 0};
constexpr NRGBColor kProbeBlue{0, 0, 0xFFFF};

// A, R, G, B of a plain cairo ARGB32 surface, row 0 first.
Pixels cairoPixels(cairo_surface_t* s, NOffscreen& shape)
{
    // Built from the offscreen only to get the size and an array of the right length. The loop
    // then overwrites each entry, so shape must have the same dimensions as s.
    Pixels p(shape);
    // cairo asks for a flush before its image memory is read directly, since drawing may still be
    // pending.
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    for (long y = 0; y < p.height; ++y)
        for (long x = 0; x < p.width; ++x) {
            // cairo keeps an ARGB32 pixel as one 32-bit word in the machine's byte order, so the
            // channels are taken out by shifts and not by byte position. Its row 0 is already the
            // top, so there is no row flip as in the Pixels constructor.
            uint32_t v;
            std::memcpy(&v, data + y * stride + 4 * x, 4);
            p.argb[size_t(y * p.width + x)] = {uint8_t(v >> 24), uint8_t(v >> 16),
                                               uint8_t(v >> 8), uint8_t(v)};
        }
    return p;
}

// Runs draw on a plain cairo surface of the offscreen's size and returns its pixels.
Pixels plainCairo(NOffscreen& shape, const std::function<void(cairo_t*)>& draw)
{
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(shape.GetWidth()),
                                   int(shape.GetHeight()));
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    // The result owns its pixels, so the surface can be destroyed before returning.
    Pixels p = cairoPixels(s, shape);
    cairo_surface_destroy(s);
    return p;
}

long inkCount(const Pixels& p)
{
    // Ink means alpha other than zero. Opaque black therefore counts, which the text tests rely
    // on, and a cleared pixel does not.
    long n = 0;
    for (const auto& px : p.argb)
        n += px[0] != 0;
    return n;
}

// The rectangle is given as top, left, bottom, right, with bottom and right exclusive. The drawer
// is ended again at once, so when no other request is open the colour set here does not reach the
// next call.
void fillProbeRect(NOffscreen& off, NRect<long> r, NRGBColor c = kProbeRed)
{
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(c);
    d->FillRect(r);
    off.EndDrawer(d);
}

// Runs body in a child process so that a crash or a sanitizer stop fails only this case.
void expectSurvives(const std::function<void()>& body)
{
    // _Exit leaves the child without running static destructors or exit handlers, so code 0 means
    // only that body returned. A gtest expectation failing inside body would not reach the parent,
    // so the bodies just make calls. The empty pattern accepts whatever is printed to stderr.
    EXPECT_EXIT(
        {
            body();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

TEST(ProbeOffscreen, RedStripLandsAtMemoryRowsAndNowhereElse)
{
    NOffscreen off(40, 30, 0);
    EXPECT_EQ(off.GetByteWidth(), 160);
    EXPECT_EQ(off.GetBitsPerPixel(), 32);
    fillProbeRect(off, {2, 3, 7, 4});
    const auto* base = static_cast<const uint8_t*>(off.BeginBaseAddressAccess());
    ASSERT_NE(base, nullptr);
    for (long row = 0; row < 30; ++row)
        for (long col = 0; col < 40; ++col) {
            const uint8_t* p = base + row * 160 + 4 * col;
            // Memory runs from the bottom row up. The strip covers logical rows 2 to 6 in column
            // 3, and row y lies at memory row 29 - y, which gives 27 down to 23.
            const bool in = col == 3 && row >= 23 && row <= 27;
            const std::array<uint8_t, 4> want =
                in ? std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0} : std::array<uint8_t, 4>{0, 0, 0, 0};
            ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want)
                << "memory row " << row << " column " << col;
        }
    off.EndBaseAddressAccess();
}

TEST(ProbeOffscreen, DrawingInsideNestedAndUnbalancedWindowsLandsTheSame)
{
    // The reference is drawn with no window open. The same two rectangles then go into a second
    // bitmap while windows are nested, so any difference comes from the window handling.
    NOffscreen expected(12, 10, 0);
    fillProbeRect(expected, {1, 2, 5, 7});
    fillProbeRect(expected, {6, 0, 9, 3}, kProbeBlue);

    NOffscreen off(12, 10, 0);
    off.EndBaseAddressAccess();                 // unbalanced end: no effect
    auto* base = static_cast<uint8_t*>(off.BeginBaseAddressAccess());
    off.BeginBaseAddressAccess();
    fillProbeRect(off, {1, 2, 5, 7});
    // Inside the window the memory already shows A, R, G, B.
    const uint8_t* p = base + (10 - 1 - 1) * off.GetByteWidth() + 4 * 2;
    // Logical row 1 of ten lies in memory row 10 - 1 - 1 = 8, and column 2 starts 8 bytes in. This
    // is the top left corner of the first rectangle, read through the pointer obtained before the
    // drawing.
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
              (std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0}));
    // Closes the inner window only. The bitmap still has to serve the outer one while the blue
    // rectangle is drawn.
    off.EndBaseAddressAccess();
    fillProbeRect(off, {6, 0, 9, 3}, kProbeBlue); // still inside the outer window
    off.EndBaseAddressAccess();
    off.EndBaseAddressAccess();                 // one too many
    EXPECT_EQ(Pixels(off), Pixels(expected));
    EXPECT_EQ(Pixels(off), Pixels(expected)); // reading twice changes nothing
}

TEST(ProbeOffscreen, BytesWrittenInAWindowSurviveLaterDrawingAndCopies)
{
    NOffscreen off(4, 3, 0);
    // With three rows, logical row 0 is memory row 2, hence the offset of two row lengths below.
    auto* base = static_cast<uint8_t*>(off.BeginBaseAddressAccess());
    // Logical (0, 0): opaque blue written by hand as A, R, G, B.
    uint8_t* p = base + 2 * off.GetByteWidth();
    p[0] = 0xFF;
    p[1] = 0;
    p[2] = 0;
    p[3] = 0xFF;
    off.EndBaseAddressAccess();
    fillProbeRect(off, {2, 3, 3, 4});
    // The copy has to carry both the bytes written by hand and the pixel drawn after the window
    // closed. Pixels::at takes the column first, so the rectangle {2, 3, 3, 4} is found at (3, 2).
    NOffscreen copy(&off);
    Pixels px(copy);
    EXPECT_EQ(px.at(0, 0), (std::array<uint8_t, 4>{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(px.at(3, 2), (std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0}));
    // Exactly two inked pixels show that neither the drawing nor the copy touched anything else.
    EXPECT_EQ(inkCount(px), 2);
}

TEST(ProbeOffscreen, ModesAndSizes)
{
    struct Case
    {
        long w, h, mode;
        bool throws;
    };
    // Modes other than 0 and 2 are refused here, and so are negative sides and a side of 32768,
    // one above the largest accepted. The LONG_MAX rows need the range check to come before any
    // multiplication, because four bytes times that width does not fit a long.
    const Case cases[] = {
        {4, 4, 1, true},       {4, 4, 3, true},     {4, 4, 5, true},  {4, 4, -1, true},
        {-1, 4, 0, true},      {4, -1, 0, true},    {32768, 1, 0, true},
        {LONG_MAX, 1, 0, true}, {1, LONG_MAX, 0, true},
    };
    for (const Case& c : cases) {
        bool threw = false;
        try {
            NOffscreen off(c.w, c.h, c.mode);
        } catch (int code) {
            // The constructor reports failure by throwing the int -1. Anything of another type
            // would pass this handler and fail the test.
            threw = true;
            EXPECT_EQ(code, -1);
        }
        EXPECT_EQ(threw, c.throws) << c.w << "x" << c.h << " mode " << c.mode;
    }

    // Mode 2 has three bytes per pixel, so a row is 40 * 3 = 120 bytes. It gives no base address,
    // yet ending the access and drawing must still be accepted calls.
    NOffscreen rgb(40, 30, 2);
    EXPECT_EQ(rgb.GetByteWidth(), 120);
    EXPECT_EQ(rgb.GetBitsPerPixel(), 24);
    EXPECT_EQ(rgb.BeginBaseAddressAccess(), nullptr);
    rgb.EndBaseAddressAccess();
    fillProbeRect(rgb, {0, 0, 30, 40});

    // A bitmap with a zero side has no pixels to hand out, but each call on it must still work,
    // including text and copies. The row length depends on the width alone: 10 by 0 still reports
    // 40 bytes.
    for (auto wh : {std::pair<long, long>{0, 10}, {10, 0}, {0, 0}}) {
        NOffscreen empty(wh.first, wh.second, 0);
        EXPECT_EQ(empty.GetByteWidth(), wh.first * 4);
        EXPECT_EQ(empty.BeginBaseAddressAccess(), nullptr);
        empty.EndBaseAddressAccess();
        NDrawer* d = empty.BeginDrawer();
        d->SetRGBColor(kProbeRed);
        NRect<long> r{0, 0, 10, 10};
        d->FillRect(r);
        d->SetTextFont("Arial", 0);
        d->DrawText("Hello", NRect<long>{0, 0, 10, 10}, 0, 0);
        empty.EndDrawer(d);
        NOffscreen copy(&empty);
        EXPECT_EQ(copy.GetWidth(), wh.first);
        // Scaling from a source without pixels has nothing to stretch, so the 5 by 5 result must
        // be fully transparent.
        NOffscreen scaled(&empty, 5, 5);
        EXPECT_EQ(inkCount(Pixels(scaled)), 0);
    }
}

TEST(ProbeOffscreen, DrawerRequestsNestAndOnlyTheLastEndDeletes)
{
    NOffscreen off(10, 10, 0);
    off.EndDrawer(nullptr);                     // stray ends are ignored
    NDrawer* d = off.BeginDrawer();
    // A second request returns the same drawer and has to be matched by its own end. The origin
    // set through it must therefore survive the first EndDrawer.
    EXPECT_EQ(off.BeginDrawer(), d);
    d->SetOrigin({3, 4});
    off.EndDrawer(d);
    NPoint<long> o{};
    d->GetOrigin(o);                            // still alive
    EXPECT_EQ(o, (NPoint<long>{3, 4}));
    // A drawer made directly on the bitmap is not the one BeginDrawer handed out. If ending it
    // were counted, d would be deleted here and the GetOrigin below would read freed memory.
    NDrawer foreign(&off);
    off.EndDrawer(&foreign);                    // not this bitmap's drawer
    d->GetOrigin(o);
    EXPECT_EQ(o, (NPoint<long>{3, 4}));
    off.EndDrawer(d);
    // d has had both its ends by now, so this pointer may be compared but must not be read
    // through.
    off.EndDrawer(d);                           // one too many

    // Compared by state and not by address, because the allocator may hand out the same address
    // again. A new drawer starts with origin (0, 0) and a clip equal to the bitmap's bounds.
    NDrawer* fresh = off.BeginDrawer();
    fresh->GetOrigin(o);
    EXPECT_EQ(o, (NPoint<long>{0, 0}));
    NRect<long> clip{};
    fresh->GetClipRect(clip);
    EXPECT_EQ(clip, (NRect<long>{0, 0, 10, 10}));
    off.EndDrawer(fresh);
}

TEST(ProbeOffscreen, ClipAndOriginAgainstPlainCairo)
{
    NOffscreen off(20, 16, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kProbeRed);
    // Rows 2 to 8 and columns 3 to 10 stay open. The fill is larger than the bitmap on each side,
    // so the red area is exactly the clip, which is the 8 by 7 rectangle at (3, 2) in the cairo
    // picture.
    d->SetClipRect({2, 3, 9, 11});
    NRect<long> all{-5, -5, 50, 50};
    d->FillRect(all);
    d->SetClipRect({0, 0, 16, 20});             // the bounds remove the clip
    d->SetRGBColor(kProbeBlue);
    // The origin is added to the coordinates: 112 - 100 = 12 and 210 - 200 = 10. The page
    // rectangle is 2 high and 5 wide. It lies outside the earlier clip in part, so that clip has
    // to be gone by now.
    d->SetOrigin({-100, -200});
    NRect<long> page{112, 210, 114, 215};       // page coordinates → bitmap (12, 10)
    d->FillRect(page);
    off.EndDrawer(d);

    // cairo takes x, y, width, height, while the bitmap's rectangles are top, left, bottom, right,
    // so each pair is swapped and the edges become sizes.
    Pixels want = plainCairo(off, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 3, 2, 8, 7);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, 10, 12, 5, 2);
        cairo_fill(cr);
    });
    EXPECT_EQ(Pixels(off), want);
}

TEST(ProbeOffscreen, EmptyAndInvertedClipsAndRectangles)
{
    struct Case
    {
        const char* name;
        NRect<long> clip;
        NRect<long> rect;
    };
    // An empty clip must block everything and not count as no clip. The inverted rectangle is not
    // empty: it starts at (6, 7) with sides of -5, and cairo fills the area such a path encloses,
    // columns 1 to 5 and rows 2 to 6.
    const Case cases[] = {
        {"empty clip", {5, 5, 5, 5}, {0, 0, 10, 10}},
        {"clip outside", {20, 20, 30, 30}, {0, 0, 10, 10}},
        {"inverted rect", {0, 0, 10, 10}, {7, 6, 2, 1}},
        {"rect outside", {0, 0, 10, 10}, {-8, -8, -2, -2}},
        {"rect far outside", {0, 0, 10, 10}, {100000, 100000, 100010, 100010}},
    };
    for (const Case& c : cases) {
        NOffscreen off(10, 10, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(kProbeRed);
        d->SetClipRect(c.clip);
        NRect<long> r = c.rect;
        d->FillRect(r);
        off.EndDrawer(d);
        // Clipped to (left, top, right − left, bottom − top) and filled likewise.
        Pixels want = plainCairo(off, [&](cairo_t* cr) {
            // A clip equal to the bounds removes clipping in the drawer, so the reference sets
            // none for it.
            if (!(c.clip == NRect<long>{0, 0, 10, 10})) {
                cairo_rectangle(cr, double(c.clip.left), double(c.clip.top),
                                double(c.clip.right - c.clip.left),
                                double(c.clip.bottom - c.clip.top));
                cairo_clip(cr);
            }
            cairo_set_source_rgb(cr, 1, 0, 0);
            cairo_rectangle(cr, double(r.left), double(r.top), double(r.right - r.left),
                            double(r.bottom - r.top));
            cairo_fill(cr);
        });
        EXPECT_EQ(Pixels(off), want) << c.name;
    }
}

TEST(ProbeOffscreen, HugeRectangleCoveringTheBitmapFillsIt)
{
    // cairo keeps coordinates in fixed point with 24 integer bits, so the two larger values cannot
    // be passed on as they are and have to be limited first. LONG_MAX / 4 is chosen so that right
    // minus left, twice that value, still fits a long.
    for (long big : {1000000L, 1000000000L, LONG_MAX / 4}) {
        NOffscreen off(10, 10, 0);
        fillProbeRect(off, {-big, -big, big, big});
        EXPECT_EQ(inkCount(Pixels(off)), 100) << big;
    }
}

TEST(ProbeOffscreen, ExtremeOriginAndClipDoNotOverflow)
{
    // Adding 1 to an origin of LONG_MAX overflows a signed long, which is undefined and stops a
    // build with the overflow sanitizer. No pixels are checked; the body only has to return.
    expectSurvives([] {
        NOffscreen off(10, 10, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(kProbeRed);
        d->SetOrigin({LONG_MAX, LONG_MAX});
        d->SetClipRect({1, 1, 5, 5});
        NRect<long> r{1, 1, 5, 5};
        d->FillRect(r);
        d->DrawLine({0, 0}, {3, 3}, 1, 0);
        d->SetOrigin({LONG_MIN, LONG_MIN});
        // Here the extent itself is also out of range: LONG_MAX minus LONG_MIN does not fit a
        // long, even before the origin is added.
        d->SetClipRect({LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX});
        d->FillRect(r);
        off.EndDrawer(d);
    });
}

// A clip is fixed in bitmap pixels with the origin of the moment it is set, and the getter
// gives the rectangle as it was given. A saved clip put back while the origin is still moved
// lands moved; put back after the origin it lands where it was.
TEST(ProbeOffscreen, NonBoundsClipIsFixedUnderTheOriginWhenRestored)
{
    struct Case
    {
        const char* order;
        bool clipFirst;
        NRect<long> ink;
    };
    // The saved clip is {4, 4, 12, 12}. Set while the origin is (5, 5), it lands at {9, 9, 17, 17}
    // and stays there when the origin goes back to zero. Set after the origin is restored, it
    // lands at {4, 4, 12, 12}.
    const Case cases[] = {{"clip, then origin", true, {9, 9, 17, 17}},
                          {"origin, then clip", false, {4, 4, 12, 12}}};
    for (const Case& c : cases) {
        NOffscreen expected(20, 20, 0);
        fillProbeRect(expected, c.ink);

        NOffscreen off(20, 20, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetClipRect({4, 4, 12, 12});
        NPoint<long> savedOrigin{};
        NRect<long> savedClip{};
        d->GetOrigin(savedOrigin);
        d->GetClipRect(savedClip);
        d->SetOrigin({5, 5});
        // Replaces the first clip with another, so the later call has something to restore.
        d->SetClipRect({0, 0, 3, 3});
        if (c.clipFirst) {
            d->SetClipRect(savedClip);
            d->SetOrigin(savedOrigin);
        } else {
            d->SetOrigin(savedOrigin);
            d->SetClipRect(savedClip);
        }
        NRect<long> clip{};
        d->GetClipRect(clip);
        // The getter answers the same in both orders, so it cannot tell where the clip lies on the
        // bitmap. Only the fill below can show that.
        EXPECT_EQ(clip, (NRect<long>{4, 4, 12, 12})) << c.order;
        d->SetRGBColor(kProbeRed);
        // The origin is back at zero and the rectangle covers the whole bitmap, so the ink is
        // exactly the clip.
        NRect<long> all{0, 0, 20, 20};
        d->FillRect(all);
        off.EndDrawer(d);
        EXPECT_EQ(Pixels(off), Pixels(expected)) << c.order;
    }
}

TEST(ProbeOffscreen, StrokesWithoutAntiAliasing)
{
    NOffscreen off(12, 12, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kProbeRed);
    // A one-pixel frame stays inside the rectangle. Bottom 9 and right 8 are exclusive, so the
    // last inked row is 8 and the last column 7.
    NRect<long> r{2, 2, 9, 8};
    d->DrawRect(r, 1, 0);
    off.EndDrawer(d);
    Pixels px(off);
    for (long y = 0; y < 12; ++y)
        for (long x = 0; x < 12; ++x) {
            const bool frame = (y == 2 || y == 8) && x >= 2 && x <= 7;
            const bool side = (x == 2 || x == 7) && y >= 2 && y <= 8;
            EXPECT_EQ(px.inked(x, y), frame || side) << x << "," << y;
            if (frame || side)
                EXPECT_EQ(px.at(x, y), (std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0}));
        }

    NOffscreen line(12, 12, 0);
    d = line.BeginDrawer();
    d->SetRGBColor(kProbeRed);
    // Both end points are inked: columns 0 to 9 of row 0 make ten pixels. The box shows 10 as its
    // right edge because that edge is exclusive.
    d->DrawLine({0, 0}, {0, 9}, 1, 0);
    line.EndDrawer(d);
    Pixels lp(line);
    EXPECT_EQ(lp.inkBox(), (std::array<long, 4>{0, 0, 1, 10}));
    EXPECT_EQ(inkCount(lp), 10);
}

TEST(ProbeOffscreen, StrokeWidthsStayInsideTheirGeometry)
{
    struct Case
    {
        float width;
        unsigned long flags;
    };
    // Zero, negative, huge, infinite and NaN widths, with and without anti-aliasing. The loop does
    // not ask how much of the frame is drawn, only where ink may appear.
    const Case cases[] = {{0, 0}, {-3, 0}, {100, 0}, {2, 1}, {1, 1}, {1e9f, 1},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 1}};
    for (const Case& c : cases) {
        NOffscreen off(20, 20, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor(kProbeRed);
        NRect<long> r{5, 5, 12, 12};
        d->DrawRect(r, c.width, c.flags);
        // Nothing the stroke did may stop the next operation of the same drawer.
        NRect<long> dot{0, 0, 1, 1};
        // A cairo context that has entered an error state ignores all later drawing. The dot at
        // (0, 0) therefore shows that no stroke width put the drawer's context into one.
        d->FillRect(dot);
        off.EndDrawer(d);
        Pixels px(off);
        EXPECT_TRUE(px.inked(0, 0)) << "width " << c.width;
        long outside = 0;
        // Rows and columns 4 to 12 are allowed: the rectangle's own 5 to 11 and one pixel around
        // it. A width of 100 on a rectangle of 7 by 7 must not spread further.
        for (long y = 0; y < 20; ++y)
            for (long x = 0; x < 20; ++x)
                outside += px.inked(x, y) && !(x == 0 && y == 0) &&
                           !(x >= 4 && x <= 12 && y >= 4 && y <= 12);
        EXPECT_EQ(outside, 0) << "width " << c.width << " flags " << c.flags;
    }
}

TEST(ProbeOffscreen, PolygonsAgainstPlainCairoAndDegenerateOnes)
{
    NOffscreen off(20, 20, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(kProbeBlue);
    // Points are vertical first, so {2, 15} is x = 15, y = 2 in the cairo path below.
    const NPoint<long> tri[] = {{2, 2}, {2, 15}, {17, 8}};
    d->FillPolygon(tri, 3);
    // Counts of zero, one and less than zero, and a null array with count zero, must add nothing.
    // Comparing the whole picture with a single triangle checks this along with the shape.
    d->FillPolygon(tri, 0);
    d->FillPolygon(tri, 1);
    d->FillPolygon(tri, -4);
    d->FillPolygon(nullptr, 0);
    off.EndDrawer(d);
    Pixels want = plainCairo(off, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_move_to(cr, 2, 2);
        cairo_line_to(cr, 15, 2);
        cairo_line_to(cr, 8, 17);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    EXPECT_EQ(Pixels(off), want);
}

TEST(ProbeOffscreen, ClearInsideAnAccessWindow)
{
    NOffscreen off(6, 6, 0);
    fillProbeRect(off, {0, 0, 6, 6});
    // The window is open while Clear runs, so clearing has to work on the memory in the layout it
    // has during access, and the result has to last after the window closes.
    off.BeginBaseAddressAccess();
    NDrawer* d = off.BeginDrawer();
    d->Clear();
    off.EndDrawer(d);
    off.EndBaseAddressAccess();
    EXPECT_EQ(inkCount(Pixels(off)), 0);
}

TEST(ProbeOffscreen, CopiesAgainstPlainCairo)
{
    NOffscreen src(8, 6, 0);
    // Red fills columns 0 to 3 and blue columns 4 to 7. The green line over them adds partly
    // transparent blends, which a copy has to keep exactly.
    fillProbeRect(src, {0, 0, 6, 4});
    fillProbeRect(src, {0, 4, 6, 8}, kProbeBlue);
    NDrawer* d = src.BeginDrawer();
    d->SetRGBColor({0, 0xFFFF, 0});
    d->DrawLine({1, 1}, {4, 6}, 1.5f, 1);     // anti-aliased: partial alpha
    src.EndDrawer(d);

    src.BeginBaseAddressAccess();               // copies made inside a window
    NOffscreen same(&src);
    NOffscreen doubled(&src, 16, 12);
    src.EndBaseAddressAccess();
    EXPECT_EQ(Pixels(same), Pixels(src));

    Pixels s(src);
    cairo_surface_t* plain = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 6);
    {
        cairo_surface_flush(plain);
        uint8_t* data = cairo_image_surface_get_data(plain);
        const int stride = cairo_image_surface_get_stride(plain);
        for (long y = 0; y < 6; ++y)
            for (long x = 0; x < 8; ++x) {
                const auto& a = s.at(x, y);
                // Puts the four bytes back into cairo's native word without converting them, so
                // blended pixels reach the reference unchanged.
                const uint32_t v = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 |
                                   uint32_t(a[2]) << 8 | a[3];
                std::memcpy(data + y * stride + 4 * x, &v, 4);
            }
        // cairo has to be told that its memory was written directly, or it may go on using what it
        // knew of the surface before.
        cairo_surface_mark_dirty(plain);
    }
    // The scaled copy is expected to match cairo's own doubling bit for bit. Filter and extend
    // belong to the source pattern, so they are set after the surface becomes the source. With the
    // pad extend, samples beyond the border repeat the edge pixel and do not fade into
    // transparency.
    Pixels want = plainCairo(doubled, [&](cairo_t* cr) {
        cairo_scale(cr, 2, 2);
        cairo_set_source_surface(cr, plain, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    });
    Pixels got(doubled);
    EXPECT_EQ(got, want);
    // Away from the colour edge the pattern is simply doubled.
    EXPECT_EQ(got.at(15, 11), (std::array<uint8_t, 4>{0xFF, 0, 0, 0xFF}));
    // Pixel (0, 11) comes from source pixel (0, 5), which is red, and (15, 11) from (7, 5), which
    // is blue. Both are far from the colour change, where smoothing mixes neighbours.
    EXPECT_EQ(got.at(0, 11), (std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0}));

    // DrawImage under a clip and an origin, over a background.
    NOffscreen dst(12, 10, 0);
    fillProbeRect(dst, {0, 0, 10, 12}, {0x8000, 0x8000, 0x8000});
    d = dst.BeginDrawer();
    // The order matters: the clip is set while the origin is still zero, so it stays at rows 2 to
    // 6 and columns 3 to 8. Only the image position moves with the origin, from (0, 1) to v = 1
    // and h = 2.
    d->SetClipRect({2, 3, 7, 9});
    d->SetOrigin({1, 1});
    // The source is drawn while its own access window is open, so DrawImage has to cope with
    // pixels in the access layout.
    src.BeginBaseAddressAccess();
    d->DrawImage(&src, {0, 1});
    src.EndBaseAddressAccess();
    dst.EndDrawer(d);
    Pixels wantDst = plainCairo(dst, [&](cairo_t* cr) {
        // The same 16-bit grey as above, divided by 65535 as the full value, so that both pictures
        // start from the same colour.
        cairo_set_source_rgb(cr, 0x8000 / 65535.0, 0x8000 / 65535.0, 0x8000 / 65535.0);
        cairo_paint(cr);
        cairo_rectangle(cr, 3, 2, 6, 5);
        cairo_clip(cr);
        cairo_set_source_surface(cr, plain, 2, 1);
        cairo_paint(cr);
    });
    EXPECT_EQ(Pixels(dst), wantDst);
    // Released only here, because both reference pictures use it as their source.
    cairo_surface_destroy(plain);
}

TEST(ProbeOffscreen, HostileCopiesAndImages)
{
    NOffscreen src(4, 4, 0);
    fillProbeRect(src, {0, 0, 4, 4});
    // The scaling constructor must keep to the same limits as the plain one: negative sides and
    // 40000, which is above 32767, throw -1, while a width of zero is a valid empty bitmap.
    for (auto wh : {std::pair<long, long>{0, 5}, {-1, 5}, {5, -1}, {40000, 1}}) {
        bool threw = false;
        try {
            NOffscreen s(&src, wh.first, wh.second);
            EXPECT_EQ(s.GetWidth(), wh.first);
        } catch (int code) {
            threw = true;
            EXPECT_EQ(code, -1);
        }
        if (wh.first < 0 || wh.second < 0 || wh.first > 32767)
            EXPECT_TRUE(threw) << wh.first << "x" << wh.second;
    }
    NOffscreen rgb(4, 4, 2);
    // Mode 2 gives no pixels to copy, so its copy is a mode 0 bitmap of the same size with nothing
    // inked.
    NOffscreen fromRgb(&rgb);
    EXPECT_EQ(fromRgb.GetMode(), 0);
    EXPECT_EQ(inkCount(Pixels(fromRgb)), 0);

    NOffscreen dst(4, 4, 0);
    // A null image, one without pixels and the bitmap itself must all be accepted. dst is
    // transparent from the start, so even the copy onto itself can leave no ink.
    NDrawer* d = dst.BeginDrawer();
    d->DrawImage(nullptr, {0, 0});
    d->DrawImage(&rgb, {0, 0});
    d->DrawImage(&dst, {1, 1});                 // onto itself
    dst.EndDrawer(d);
    EXPECT_EQ(inkCount(Pixels(dst)), 0);
}

// ---- fonts and text ----

namespace
{

struct TextRun
{
    const char* font;
    int style;
    int size;
    const char* text;
};

// Draws one line on a transparent bitmap, with its position given as v = 10, h = 5. Black text
// leaves the colour bytes at zero, so the shape of the glyphs is held in alpha.
Pixels drawText(const TextRun& t, long w = 200, long h = 60)
{
    NOffscreen off(w, h, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor({0, 0, 0});
    d->SetTextFont(t.font, t.style);
    d->SetTextSize(t.size);
    d->DrawText(t.text, NPoint<long>{10, 5}, 0);
    off.EndDrawer(d);
    return Pixels(off);
}

long width(const char* font, int style, int size, const char* text)
{
    // The text is measured and not drawn, so one pixel is enough however wide the result is.
    NOffscreen off(1, 1, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetTextFont(font, style);
    d->SetTextSize(size);
    const long w = d->GetTextWidth(text);
    off.EndDrawer(d);
    return w;
}

} // namespace

TEST(ProbeOffscreenText, FallbacksSelectTheSameFaceAsArial)
{
    const Pixels arial = drawText({"Arial", 0, 12, "Hag"});
    // Without this check two blank pictures would count as equal and the comparisons below would
    // prove nothing.
    ASSERT_GT(inkCount(arial), 0);
    // These rows hold where Arial itself ends up as DejaVu Sans, as with a font list of only the
    // DejaVu folder. Unknown and empty names, other letter case and style combinations without a
    // face must all give the plain face.
    const TextRun same[] = {
        {"Geneva", 3, 12, "Hag"},       {"NoSuchFontAnywhere", 0, 12, "Hag"},
        {"", 0, 12, "Hag"},             {"DejaVu Sans", 0, 12, "Hag"},
        {"dejavu sans", 4, 12, "Hag"},  {"Arial", 3, 12, "Hag"},
        {"Arial", 255, 12, "Hag"},
    };
    for (const TextRun& t : same)
        EXPECT_EQ(drawText(t), arial) << t.font << " style " << t.style;
    // The style is 1 here, yet the plain face is expected: a name that is not found drops its
    // style too. With Arial, style 1 does change the face, as the width comparison below shows.
    const std::string longName(5000, 'x');
    EXPECT_EQ(drawText({longName.c_str(), 1, 12, "Hag"}), arial);
    EXPECT_GT(width("Arial", 1, 12, "HHHHHHHHHH"), width("Arial", 0, 12, "HHHHHHHHHH"));
    // DejaVu Sans at 12: H advances 1540 of 2048 units.
    EXPECT_EQ(width("Arial", 0, 12, "HH"), std::lround(2 * 1540 * 12 / 2048.0));
}

TEST(ProbeOffscreenText, TextAgainstPlainCairoGlyphs)
{
    const Pixels got = drawText({"DejaVu Sans", 0, 12, "H"});
    const auto box = got.inkBox();
    // The cap line touches row v + 1 = 11; H starts at h = 5 plus its side bearing.
    EXPECT_NEAR(double(box[0]), 11.0, 1.0);
    // The left edge is 5 + 201 * 12 / 2048 = 6.18 and the bottom edge 11 + 1493 * 12 / 2048 =
    // 19.75. The box holds whole pixels, so one pixel of tolerance covers the rounding.
    EXPECT_NEAR(double(box[1]), 5.0 + 201 * 12 / 2048.0, 1.0);
    EXPECT_NEAR(double(box[2]), 11.0 + 1493 * 12 / 2048.0, 1.0);
}

TEST(ProbeOffscreenText, HostileTextsSizesAndFonts)
{
    std::string longText(200000, 'W');
    std::string mixed;
    // Starts at 1 because a zero byte would end the C string. The counter is an int so that it can
    // reach 256 and stop.
    for (int i = 1; i < 256; ++i)
        mixed += char(i);
    const std::string invalidUtf8 = "\xC3\x28\xFF\xFE\xED\xA0\x80";
    struct Case
    {
        const char* name;
        std::string text;
        int size;
    };
    const Case cases[] = {
        {"long", longText, 12},           {"every byte", mixed, 12},
        {"invalid utf-8", invalidUtf8, 12}, {"only newlines", "\n\n\n\n", 12},
        {"tabs", "\t\ta\tb\t", 12},       {"size 0", "Hag", 0},
        {"size 1000", "Hag", 1000},       {"negative size", "Hag", -20},
        {"empty", "", 12},
    };
    for (const Case& c : cases) {
        NOffscreen off(60, 40, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetRGBColor({0, 0, 0});
        d->SetTextFont("Arial", 0);
        d->SetTextSize(c.size);
        // The width is not checked: for these inputs the call only has to return.
        d->GetTextWidth(c.text.c_str());
        NDrawerFontInfo info{};
        d->GetFontInfo(&info);
        // A size of zero or below must not lead to infinity or NaN, which would carry over into
        // the line positions.
        EXPECT_TRUE(std::isfinite(info.lineHeight)) << c.name;
        d->DrawText(c.text.c_str(), NPoint<long>{2, 2}, 0);
        d->DrawText(c.text.c_str(), NRect<long>{5, 5, 30, 50}, 1, 0);
        d->DrawText(c.text.c_str(), NRect<long>{5, 5, 30, 5}, -1, 0);   // zero width
        d->DrawText(c.text.c_str(), NRect<long>{30, 50, 5, 5}, 0, 0);   // inverted
        // Whatever the text did, the drawer still fills.
        d->SetTextSize(12);
        // The last pixel of the bitmap, row 39 and column 59. It turns red only if the drawer
        // still works after the texts and nothing has narrowed its clip.
        NRect<long> dot{39, 59, 40, 60};
        d->SetRGBColor(kProbeRed);
        d->FillRect(dot);
        off.EndDrawer(d);
        // The row check below runs from 31 to 38, between the rectangle's bottom edge at 30 and
        // the dot in row 39. It is limited to size 12 and leaves out the two large texts, whose
        // free line at (2, 2) is not held by any rectangle.
        Pixels px(off);
        EXPECT_EQ(px.at(59, 39), (std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0})) << c.name;
        // Nothing outside the rectangles and the line at (2, 2).
        if (c.size == 12 && c.name != std::string("long") &&
            c.name != std::string("every byte"))
            for (long y = 31; y < 39; ++y)
                for (long x = 0; x < 60; ++x)
                    EXPECT_FALSE(px.inked(x, y)) << c.name << " " << x << "," << y;
    }
}

TEST(ProbeOffscreenText, WrappedLinesStayInsideTheRectangle)
{
    NOffscreen off(120, 120, 0);
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor({0, 0, 0});
    d->SetTextFont("Arial", 0);
    d->SetTextSize(12);
    NDrawerFontInfo info{};
    d->GetFontInfo(&info);
    // Forty pixels wide, from column 20 to 59. The run of W has no separator and is far wider than
    // that, so it has to be broken inside the word.
    const NRect<long> r{10, 20, 70, 60};
    d->DrawText("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW Hello there", r, 1, 0);
    off.EndDrawer(d);
    Pixels px(off);
    const auto box = px.inkBox();
    // The box is -1 when nothing is drawn, which would make the upper limits below pass on an
    // empty picture.
    ASSERT_GE(box[0], 0);
    EXPECT_GE(box[0], r.top);
    EXPECT_GE(box[1], r.left);
    // The bottom and right edges of the box are exclusive, like those of the rectangle, so equal
    // values mean that the last inked pixel is still inside.
    EXPECT_LE(box[2], r.bottom);
    EXPECT_LE(box[3], r.right);
}

TEST(ProbeOffscreenText, NullTextsAndNamesDoNotCrash)
{
    // Font name, measured text and both ways of drawing are each given null. A crash ends only the
    // child process and shows up as a wrong exit code.
    expectSurvives([] {
        NOffscreen off(10, 10, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetTextFont(nullptr, 0);
        d->GetTextWidth(nullptr);
        d->DrawText(nullptr, NPoint<long>{0, 0}, 0);
        d->DrawText(nullptr, NRect<long>{0, 0, 10, 10}, 0, 0);
        off.EndDrawer(d);
    });
}

// ---- wrapping with 10-pixel characters ----

namespace
{

// Each character is 10 wide, so a width of w holds w / 10 characters, and the tables can be
// checked by counting letters.
std::vector<std::string> wrap(const std::string& text, double w)
{
    std::vector<std::string> lines;
    for (const NWrappedLine& l : NWrapText(text, w, [](unsigned char) { return 10.0; }))
        lines.push_back(l.text);
    return lines;
}

} // namespace

TEST(ProbeTextWrap, Lines)
{
    using V = std::vector<std::string>;
    struct Case
    {
        std::string text;
        double width;
        V lines;
    };
    // In "abcdefg h" the rest of the broken word shares its line with what follows: "g h" is
    // exactly 30. Widths of 0 and -5 hold no character at all, yet each line must take one, or the
    // loop would not advance.
    const Case cases[] = {
        {"ab cd", 30, {"ab ", "cd"}},
        {"a\n\nb", 30, {"a", "b"}},
        {"abcdefg", 30, {"abc", "def", "g"}},
        {"abcdefg h", 30, {"abc", "def", "g h"}},
        {"\n\n\n", 30, {}},
        {"", 30, {}},
        {"\nab\n", 30, {"ab"}},
        {"a\tb", 60, {"a    b"}},
        {"a\xCA" "b", 20, {"a\xCA", "b"}},      // Mac OS Roman non-breaking space
        {"\x85\x85\x85\x85", 20, {"\x85\x85", "\x85\x85"}},   // Ö is no separator
        {"abc", 0, {"a", "b", "c"}},
        {"abc", -5, {"a", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrap(c.text, c.width), c.lines) << "'" << c.text << "' in " << c.width;

    // A lone tab is four spaces, 40 wide. It still makes a line, unlike a lone newline.
    const auto tab = NWrapText("\t", 100, [](unsigned char) { return 10.0; });
    ASSERT_EQ(tab.size(), 1u);
    EXPECT_DOUBLE_EQ(tab[0].width, 40.0);
}

TEST(ProbeTextWrap, LongTextsFinish)
{
    // One line per character gives 100000 lines. Work that scanned the rest of the text for each
    // line would take about five billion steps, so finishing quickly depends on looking only at
    // the current line.
    const std::string word(100000, 'a');
    EXPECT_EQ(wrap(word, 10).size(), 100000u);
    std::string words;
    for (int i = 0; i < 20000; ++i)
        words += "ab ";
    // Each "ab " is exactly 30 with its space, so each of the 20000 words fills one line and no
    // space begins the next.
    EXPECT_EQ(wrap(words, 30).size(), 20000u);
    EXPECT_EQ(wrap(std::string(100000, '\n'), 30).size(), 0u);
}

TEST(ProbeTextWrap, Placement)
{
    struct Case
    {
        int j;
        double left;
    };
    // 0 and -2 keep the left edge at 10, and -1 ends the line at the right edge: 100 - 30 = 70.
    // The others, negative ones such as -3 included, are centred at 10 + (90 - 30) / 2 = 40.
    const Case cases[] = {{0, 10}, {-2, 10}, {-1, 70}, {1, 40}, {2, 40}, {-3, 40}, {99, 40}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NWrapLineLeft(c.j, 10, 100, 30), c.left) << c.j;
}

// ---- metrics and glyphs against FreeType and plain cairo ----

TEST(ProbeOffscreenText, MetricsAndGlyphsAgainstFreeTypeAndCairo)
{
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    // Opens the font file directly, so the expected values come from FreeType and not from the
    // drawer's own font lookup.
    ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
    const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    ASSERT_TRUE(hhea && head);
    const double upem = face->units_per_EM;
    const FT_UInt hGlyph = FT_Get_Char_Index(face, 'H');
    // Loaded without scaling, so the glyph's metrics are in font units like the tables above.
    ASSERT_EQ(FT_Load_Glyph(face, hGlyph, FT_LOAD_NO_SCALE), 0);
    // The cap height field exists only from version 2 of the OS/2 table, and the table itself may
    // be absent. In those cases, or when the field is zero, the top of the H is taken.
    double cap = os2 && os2->version >= 2 ? os2->sCapHeight : 0;
    if (cap == 0)
        cap = double(face->glyph->metrics.horiBearingY);

    for (int size : {12, 1, 100}) {
        NOffscreen off(1, 1, 0);
        NDrawer* d = off.BeginDrawer();
        d->SetTextFont("Arial", 0);
        d->SetTextSize(size);
        NDrawerFontInfo info{};
        d->GetFontInfo(&info);
        off.EndDrawer(d);
        // Converts font units to pixels. With 2048 units per em and size 12, an advance of 1540
        // becomes 9.02.
        const double k = size / upem;
        EXPECT_NEAR(info.ascent, hhea->Ascender * k, 1e-9) << size;
        // The descender is negative in the font table, so the sign is turned to get a positive
        // depth, and the line height subtracts it for the same reason. The tolerance of 1e-9
        // requires values that were not rounded to pixels.
        EXPECT_NEAR(info.descent, -hhea->Descender * k, 1e-9) << size;
        EXPECT_NEAR(info.leading, hhea->Line_Gap * k, 1e-9) << size;
        EXPECT_NEAR(info.lineHeight, (hhea->Ascender - hhea->Descender + hhea->Line_Gap) * k,
                    1e-9)
            << size;
        EXPECT_NEAR(info.maxRight, head->xMax * k, 1e-9) << size;
        EXPECT_NEAR(info.capHeight, cap * k, 1e-9) << size;
    }

    // "H" drawn at (v 10, h 5) against plain cairo showing the same glyph.
    const Pixels got = drawText({"Arial", 0, 12, "H"});
    // Must have the default size of drawText, 200 by 60, because the two pixel arrays are compared
    // index by index below.
    NOffscreen shape(200, 60, 0);
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    Pixels want = plainCairo(shape, [&](cairo_t* cr) {
        cairo_set_font_face(cr, cf);
        cairo_set_font_size(cr, 12);
        // Hinting is off for outlines and metrics, so the glyph keeps its unrounded shape, and
        // grey anti-aliasing gives plain coverage without subpixel colours. cairo copies the
        // options, so they can be destroyed right after being set.
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
        cairo_set_source_rgb(cr, 0, 0, 0);
        // cairo places a glyph by its baseline. The text's v is 10, the cap line lies one pixel
        // lower, and the baseline is a cap height below that: 10 + 1 + 8.75 = 19.75 for 1493 units
        // at size 12.
        cairo_glyph_t g{hGlyph, 5.0, 10.0 + 1.0 + cap * 12 / upem};
        cairo_show_glyphs(cr, &g, 1);
    });
    cairo_font_face_destroy(cf);
    EXPECT_EQ(got.inkBox(), want.inkBox());
    long diff = 0;
    // Black ink has no colour in either picture, so alpha alone is compared. A difference of up to
    // 2 of 255 is allowed for rounding in the glyph position.
    for (size_t i = 0; i < got.argb.size(); ++i)
        diff = std::max(diff, long(std::abs(int(got.argb[i][0]) - int(want.argb[i][0]))));
    EXPECT_LE(diff, 2) << "largest alpha difference";
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(ProbeOffscreenText, StyleValuesPickFacesOrThePlainOne)
{
    const char* text = "HHHHHHHHHH";
    const long plain = width("DejaVu Sans", 0, 12, text);
    const Pixels plainInk = drawText({"DejaVu Sans", 0, 12, "Hag"});
    struct Case
    {
        int style;
        int widthSign;      // against the plain face
        bool samePixels;
    };
    // DejaVu Sans has an oblique and a condensed face but no italic or expanded one.
    const Case cases[] = {{1, 1, false},   {2, 0, true},   {3, 0, true},    {4, 0, true},
                          {8, 0, true},    {16, 0, true},  {32, -1, false}, {64, 0, true},
                          {128, 0, false}, {-1, 0, true},  {1 | 32, 0, true}};
    for (const Case& c : cases) {
        const long w = width("DejaVu Sans", c.style, 12, text);
        // Gives 1, 0 or -1 for wider, equal or narrower, so the table needs no exact widths.
        EXPECT_EQ((w > plain) - (w < plain), c.widthSign) << "style " << c.style;
        EXPECT_EQ(drawText({"DejaVu Sans", c.style, 12, "Hag"}) == plainInk, c.samePixels)
            << "style " << c.style;
    }

    // A fresh drawer's "Arial Narrow" has no face here and falls back to "Arial".
    NOffscreen off(1, 1, 0);
    NDrawer* d = off.BeginDrawer();
    // Neither font nor size has been set on this drawer, so the result of 18 also shows that it
    // starts at size 12.
    EXPECT_EQ(d->GetTextWidth("HH"), std::lround(2 * 1540 * 12 / 2048.0));
    off.EndDrawer(d);
}

TEST(ProbeOffscreen, BitmapDeletedWithItsDrawerOpen)
{
    auto* off = new NOffscreen(8, 8, 0);
    // Neither the drawer nor the access window is ended, so the bitmap's destructor has to release
    // what both hold. d points to nothing valid after the delete and is not used again.
    NDrawer* d = off->BeginDrawer();
    d->SetTextFont("Arial", 1);
    off->BeginBaseAddressAccess();
    delete off;                                 // the leak check at exit tells
}

TEST(ProbeOffscreenText, TextAndPolygonsInsideAnAccessWindowLandTheSame)
{
    auto draw = [](NOffscreen& off) {
        NDrawer* d = off.BeginDrawer();
        // Three different channel values, so red, green or blue landing in the wrong byte while
        // the window is open would show in the comparison.
        d->SetRGBColor({0x1234, 0x8000, 0xFFFF});
        d->SetTextFont("Arial", 1);
        d->DrawText("Wrap me please", NRect<long>{2, 3, 40, 50}, 1, 0);
        const NPoint<long> pts[] = {{30, 30}, {39, 55}, {20, 59}};
        d->FillPolygon(pts, 3);
        off.EndDrawer(d);
    };
    NOffscreen outside(60, 40, 0);
    draw(outside);
    NOffscreen inside(60, 40, 0);
    inside.BeginBaseAddressAccess();
    draw(inside);
    inside.EndBaseAddressAccess();
    EXPECT_EQ(Pixels(inside), Pixels(outside));
    // Makes sure that the equal pictures are not simply blank.
    EXPECT_GT(inkCount(Pixels(inside)), 50);
}
