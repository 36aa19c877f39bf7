// UScaleTest.cpp (qorOlderLayer tests)
// Rounding and range rules of the scaling functions, and the zoom ladder.

#include "UScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Comparison and printing for the test's expectations.
namespace qorTypes {

// It stands in the namespace of the type because the test macros find operators through their
// arguments; the same holds for the output operator below.
static bool operator==(const VRect& a, const VRect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

static std::ostream& operator<<(std::ostream& out, const VRect& r)
{
    return out << '(' << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << ')';
}

} // namespace qorTypes

using qorTypes::Rect;
using qorTypes::VPoint;
using qorTypes::VRect;

TEST(UScale, NumbersRoundToNearestWithHalvesTowardZero)
{
    struct Case { double scale; long value; bool divide; bool ok; long expected; };
    // 0.5 * 7 = 3.5 gives 3, which rules out rounding halves to even as well as away from zero.
    // The range reaches one further down than up: 1247483648 is refused, but negated it is
    // accepted. A refused value stays as it was, also for a scale that is not a number.
    const Case cases[] = {
        {0.5, 5, false, true, 2},       {0.5, -5, false, true, -2},
        {0.5, 7, false, true, 3},       {0.6, 7, false, true, 4},
        {1.1, -7, false, true, -8},     {2.0, 5, true, true, 2},
        {2.0, -7, true, true, -3},      {0.25, 3, true, true, 12},
        {1.0, 1247483647, false, true, 1247483647},
        {1.0, 1247483648, false, false, 1247483648},
        {-1.0, 1247483648, false, true, -1247483648},
        {2.0, -1247483648, false, false, -1247483648},
        {0.0, 5, true, false, 5},       {0.0, 0, true, false, 0},     // no division by zero
        {std::numeric_limits<double>::quiet_NaN(), 3, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << (c.divide ? " / " : " * ") << c.scale);
        long asLong = c.value;
        EXPECT_EQ(c.divide ? UScale::UnscaleLong(c.scale, &asLong)
                           : UScale::ScaleLong(c.scale, &asLong), c.ok);
        EXPECT_EQ(asLong, c.expected);
        // Every value in the table fits an int, so the cast loses nothing and both overloads must
        // agree.
        int asInt = static_cast<int>(c.value);
        EXPECT_EQ(c.divide ? UScale::UnscaleLong(c.scale, &asInt)
                           : UScale::ScaleLong(c.scale, &asInt), c.ok);
        EXPECT_EQ(asInt, static_cast<int>(c.expected));
    }

    int16_t small = 20000;
    EXPECT_FALSE(UScale::ScaleShort(2.0, &small));
    EXPECT_EQ(small, 20000);
    // The assignment yields the variable itself, so its address can be passed at once. 16383 / 0.5
    // = 32766 still fits 16 bits, while 20000 * 2 above does not.
    EXPECT_TRUE(UScale::UnscaleShort(0.5, &(small = 16383)));
    EXPECT_EQ(small, 32766);
    EXPECT_TRUE(UScale::ScaleShort(-1.0, &(small = -32767)));
    EXPECT_EQ(small, 32767);
}

TEST(UScale, RecordsChangeOnlyWhenEveryFieldFits)
{
    // right alone leaves the range when doubled: nothing changes.
    VRect r{10, 10, 20, 1247483647 / 2 + 1};
    const VRect before = r;
    EXPECT_FALSE(UScale::ScaleVRect(2.0, &r));
    EXPECT_EQ(r, before);
    EXPECT_FALSE(UScale::ScaleUpVRect(2.0, &r));
    EXPECT_EQ(r, before);

    // sx takes left and right, sy top and bottom.
    r = VRect{10, 10, 20, 20};
    EXPECT_TRUE(UScale::ScaleVRect(2.0, 0.5, &r));
    EXPECT_EQ(r, (VRect{5, 20, 10, 40}));
    EXPECT_TRUE(UScale::UnscaleVRect(2.0, 0.5, &r));
    EXPECT_EQ(r, (VRect{10, 10, 20, 20}));

    // At 100 times, right would become 40000, beyond 16 bits, though bottom at 30000 would fit.
    Rect s{100, 200, 300, 400};
    EXPECT_FALSE(UScale::ScaleRect(100.0, &s));
    EXPECT_EQ(s.right, 400);
    EXPECT_TRUE(UScale::ScaleRect(0.5, 2.0, &s));
    EXPECT_EQ((VRect{s.top, s.left, s.bottom, s.right}), (VRect{200, 100, 600, 200}));

    VPoint p{5, -5};
    EXPECT_TRUE(UScale::ScaleVPoint(0.5, &p));
    EXPECT_EQ(p.v, 2);
    EXPECT_EQ(p.h, -2);
    // The fields are v, then h. Doubling h gives 40000 and fails, so v must also keep its 3.
    qorTypes::Point q{3, 20000};
    EXPECT_FALSE(UScale::ScalePoint(2.0, &q));
    EXPECT_EQ(q.v, 3);
    EXPECT_TRUE(UScale::UnscalePoint(2.0, &q));
    EXPECT_EQ(q.h, 10000);
}

TEST(UScale, OutwardFormsCoverTheScaledRectangle)
{
    struct Case { VRect r; double scale; bool divide; VRect expected; };
    // Top and left round down, bottom and right round up, also below zero: -1.5 becomes -2 and
    // -0.5 becomes 0. Exact results such as 4 * 0.5 are not widened.
    const Case cases[] = {
        {{1, 1, 3, 3}, 0.5, false, {0, 0, 2, 2}},
        {{-3, -3, -1, -1}, 0.5, false, {-2, -2, 0, 0}},
        {{-4, -4, 4, 4}, 0.5, false, {-2, -2, 2, 2}},
        {{1, 1, 3, 3}, 2.0, true, {0, 0, 2, 2}},
        {{0, 0, 10, 10}, 3.0, true, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << (c.divide ? " / " : " * ") << c.scale);
        VRect r = c.r;
        EXPECT_TRUE(c.divide ? UScale::UnscaleUpVRect(c.scale, &r)
                             : UScale::ScaleUpVRect(c.scale, &r));
        EXPECT_EQ(r, c.expected);

        // The 16-bit form takes a scale for each axis; with both equal it has to match the wide
        // form.
        Rect s{static_cast<int16_t>(c.r.top), static_cast<int16_t>(c.r.left),
               static_cast<int16_t>(c.r.bottom), static_cast<int16_t>(c.r.right)};
        EXPECT_TRUE(c.divide ? UScale::UnscaleUpRect(c.scale, c.scale, &s)
                             : UScale::ScaleUpRect(c.scale, c.scale, &s));
        EXPECT_EQ((VRect{s.top, s.left, s.bottom, s.right}), c.expected);
    }
}

TEST(UScale, FloatingFormsNeverRound)
{
    // All these values are exact in binary, so plain equality is sufficient.
    double d = 3.0;
    EXPECT_TRUE(UScale::ScaleDouble(0.5, &d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(UScale::UnscaleDouble(4.0, &d));
    EXPECT_EQ(d, 0.375);
    float f = 3.0f;
    EXPECT_TRUE(UScale::ScaleFloat(0.5, &f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(UScale::UnscaleFloat(0.5, &f));
    EXPECT_EQ(f, 3.0f);
}

TEST(UScale, ZoomLadder)
{
    enum Op { In, Out, Round };
    struct Case { Op op; double zoom; bool ok; double expected; };
    // In and Out move to the next step strictly above or below, even from a zoom between steps:
    // 0.9 goes up to 1.0. At the last step they return false and change nothing. Round takes the
    // nearest step, 8 for 9.5 since 12 is further away, and holds values outside the ladder at
    // 0.002 or 16.
    const Case cases[] = {
        {In, 0.3, true, 0.3333},     {In, 1.0, true, 2.0},      {In, 0.001, true, 0.002},
        {In, 0.9, true, 1.0},        {In, 12.0, true, 16.0},    {In, 16.0, false, 16.0},
        {Out, 1.0, true, 0.6667},    {Out, 0.002, false, 0.002}, {Out, 0.0021, true, 0.002},
        {Out, 1.5, true, 1.0},       {Out, 16.0, true, 12.0},   {Out, 20.0, true, 16.0},
        {Round, 0.3, true, 0.3333},  {Round, 9.5, true, 8.0},   {Round, 0.5, true, 0.5},
        {Round, 1.0, true, 1.0},     {Round, 0.0001, true, 0.002}, {Round, 40.0, true, 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " of " << c.zoom);
        double zoom = c.zoom;
        const bool ok = c.op == In ? UScale::ZoomIn(&zoom)
                        : c.op == Out ? UScale::ZoomOut(&zoom) : UScale::ZoomRound(&zoom);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(zoom, c.expected);
    }

    struct Adjust { double zoom; double expected; };
    // This adjustment does not snap to steps: it limits the zoom to 0.002 through 16 and rounds to
    // four decimals, so 2.71828 becomes 2.7183.
    const Adjust adjusts[] = {{0.001, 0.002}, {0.002, 0.002}, {17.0, 16.0}, {0.33336, 0.3334},
                              {2.71828, 2.7183}};
    for (const Adjust& a : adjusts) {
        double zoom = a.zoom;
        UScale::ZoomAjust(&zoom);
        EXPECT_DOUBLE_EQ(zoom, a.expected) << a.zoom;
    }

    EXPECT_TRUE(UScale::IsZoomInMax(UScale::ZoomInMax()));
    EXPECT_TRUE(UScale::IsZoomOutMax(UScale::ZoomOutMax()));
    // A zoom of 1.0 counts as neither in nor out.
    EXPECT_FALSE(UScale::IsZoomIn(1.0));
    EXPECT_FALSE(UScale::IsZoomOut(1.0));
    EXPECT_TRUE(UScale::IsZoomOut(0.5));
}
