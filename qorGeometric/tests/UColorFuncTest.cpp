// UColorFuncTest.cpp (qorGeometric tests)

#include "UColorFunc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

namespace {

// A table with guard entries on both sides to catch writes outside it.
template <class T> struct ColorFuncGuarded
{
    // Allocates the table with 64 extra entries at each end. All entries first take the fill
    // value, then the loop overwrites both ends with the sentinel, working inwards from the first
    // and last entry.
    explicit ColorFuncGuarded(size_t size, T fill = 0) : data(size + 2 * kGuard, fill), size(size)
    {
        for (size_t i = 0; i < kGuard; ++i)
            data[i] = data[data.size() - 1 - i] = kSentinel;
    }
    // Code under test gets this pointer, so an index just below 0 or just past the end lands in a
    // guard instead of in foreign memory.
    T* t() { return data.data() + kGuard; }
    // Indices count from the start of the table, not of the padded storage.
    T operator[](size_t i) const { return data[kGuard + i]; }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (data[i] != kSentinel || data[data.size() - 1 - i] != kSentinel)
                return false;
        }
        return true;
    }
    static constexpr size_t kGuard = 64;
    // The cast cuts the pattern to the entry type, giving 0xA5 for bytes and 0xA5A5 for 16-bit
    // entries.
    static constexpr T kSentinel = static_cast<T>(0xA5A5);
    std::vector<T> data;
    size_t size;
};

// Takes int pairs so that tests can write plain literals; each value must fit in 16 bits, as the
// casts would wrap it.
std::list<NItemLUT> lutPoints(std::initializer_list<std::pair<int, int>> in)
{
    std::list<NItemLUT> out;
    for (const auto& p : in)
        out.emplace_back(static_cast<unsigned short>(p.first),
                         static_cast<unsigned short>(p.second));
    return out;
}

} // namespace

TEST(UColorFunc, Kernels)
{
    // Results are widened to double so that integer, byte and floating kernels share one table.
    // With the tolerance of 1e-9 the integer ones must still match exactly.
    struct Case { const char* name; double value; double expected; };
    // Rounding differs by kernel. The int linear one takes 12.5 to 13 and -12.5 to -13, while the
    // byte ones cut 12.5 and 12.9 to 12 and the CLRINT one cuts 32767.5 to 32767. A fraction of
    // 1.5 between 0 and 10 gives -5, not the 15 of plain extrapolation. The cubic does not keep
    // evenly spaced values on a straight line: a quarter of the way from 10 to 20 gives 13.4375,
    // not 12.5.
    const Case cases[] = {
        {"linear int rounds up", double(UColorFunc::Linear_Interpolate(10, 20, 0.25)), 13},
        {"linear int negative", double(UColorFunc::Linear_Interpolate(-10, -20, 0.25)), -13},
        {"linear double mirrored", UColorFunc::Linear_Interpolate(0.0, 10.0, 1.5), -5},
        {"linear double", UColorFunc::Linear_Interpolate(0.0, 10.0, 0.3), 3},
        {"linear steps", UColorFunc::Linear_Interpolate(0.0, 10.0, 2, 5), 5},
        {"byte steps", double(UColorFunc::Linear_Interpolate_BYTE(10, 20, 1, 4)), 12},
        {"byte truncates", double(UColorFunc::Linear_Interpolate_BYTE(10, 20, 0.29)), 12},
        {"clrint", double(UColorFunc::Linear_Interpolate_CLRINT(0, 65535, 0.5)), 32767},
        {"cubic int", double(UColorFunc::Cubic_Interpolate(0, 10, 20, 30, 0.5)), 15},
        {"cubic double", UColorFunc::Cubic_Interpolate(0.0, 10.0, 20.0, 30.0, 0.25), 13.4375},
        {"cosine middle", UColorFunc::Cosine_Interpolate(0.0, 10.0, 0.5), 5},
        {"cosine int", double(UColorFunc::Cosine_Interpolate(0, 100, 0.25)), 15},
        {"soft int truncates", double(UColorFunc::Soft_Interpolate(0, 100, 0.25)), 19},
        {"solidity", UColorFunc::CalcularSolitudTinta(80, 20, 10, 0, 100), 0.6},
        {"solidity tie", UColorFunc::CalcularSolitudTinta(80, 80, 10, 0, 100), 0},
        {"solidity NaN", UColorFunc::CalcularSolitudTinta(std::nan(""), 1, 1, 1, 100), 0},
        {"solidity zero", UColorFunc::CalcularSolitudTinta(0, 0, 0, 0, 100), 0},
        {"uipow", double(UColorFunc::uipow(3, 4)), 81},
        {"uipow zero", double(UColorFunc::uipow(7, 0)), 1},
        {"fLab cube root", UColorFunc::fLab(0.125), 0.5},
        {"fLab linear", UColorFunc::fLab(0.0), 16.0 / 116.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.value, c.expected, 1e-9);
    }
}

TEST(UColorFunc, GammaAndDotGainTables)
{
    unsigned char g8[256], d8[256], gained[256];
    UColorFunc::GenerarTaulaGamma(g8, 1.0);
    UColorFunc::GenerarTaulaDotGain(d8, 1.0, 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(g8[i], i);
        // 1 - (255 - i) / 255 falls a rounding step short of i / 255 for some i.
        ASSERT_TRUE(d8[i] == i || d8[i] == i - 1) << i;
    }
    EXPECT_EQ(d8[0], 0);
    EXPECT_EQ(d8[255], 255);
    UColorFunc::GenerarTaulaGamma(g8, 2.0);
    // 255 * (128 / 255)^2 is about 64.25, stored as 64.
    EXPECT_EQ(g8[128], 64);
    // A gain of 10 scales each entry of the zero-gain table by 0.9 and drops the fraction, so 255
    // becomes 229.
    UColorFunc::GenerarTaulaDotGain(gained, 1.0, 10);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(gained[i], static_cast<int>(d8[i] * 0.9)) << i;
    UColorFunc::GenerarTaulaDotGain(gained, 1.0, -10);     // no gain below zero
    EXPECT_EQ(gained[255], 255);
    std::vector<unsigned short> g16(65536);
    UColorFunc::GenerarTaulaGamma(g16.data(), 0.5);
    // The root of 16384 / 65535 is just over a half and scales to about 32767.75, which is cut,
    // not rounded.
    EXPECT_EQ(g16[16384], 32767);
    EXPECT_EQ(g16[65535], 65535);
}

TEST(UColorFunc, LevelsTables)
{
    ColorFuncGuarded<unsigned char> t8(256);
    // The three levels are percentages, and a middle level halfway between the ends leaves the
    // table an identity.
    UColorFunc::CalcularTaulaNivells(0, 50, 100, t8.t());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t8[i], i) << i;

    ColorFuncGuarded<unsigned short> t16(65536);
    // 20, 40 and 80 percent of 65535 are 13107, 26214 and 52428. Inputs up to the first give 0,
    // the middle one gives half scale and those past the last saturate.
    UColorFunc::CalcularTaulaNivells(20, 40, 80, t16.t());
    EXPECT_EQ(t16[0], 0);
    EXPECT_EQ(t16[13107], 0);
    EXPECT_NEAR(t16[26214], 32767, 2);
    EXPECT_EQ(t16[65535], 65535);
    EXPECT_TRUE(t16.guardsIntact());

    // Out of order or out of range: untouched, or written only inside the table.
    ColorFuncGuarded<unsigned char> same(256, 7);
    // Low above middle, then low equal to middle: both calls must leave the fill value 7 in place.
    UColorFunc::CalcularTaulaNivells(60, 50, 100, same.t());
    UColorFunc::CalcularTaulaNivells(50, 50, 100, same.t());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(same[i], 7);
    ColorFuncGuarded<unsigned char> wide(256);
    // Levels of -50 and 200 percent would index well outside the table if used unclamped.
    UColorFunc::CalcularTaulaNivells(-50, 50, 200, wide.t());
    EXPECT_TRUE(wide.guardsIntact());
    ColorFuncGuarded<unsigned short> wide16(65536);
    UColorFunc::CalcularTaulaNivells(-50, 50, 200, wide16.t());
    EXPECT_TRUE(wide16.guardsIntact());
}

TEST(UColorFunc, InkTablesFromTwoPoints)
{
    std::list<NItemLUT> identity = lutPoints({{0, 0}, {65535, 65535}});
    // Mode 0 is linear and mode 1 smooth; with only two points both must give the same straight
    // line.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ColorFuncGuarded<unsigned char> t8(256);
        ColorFuncGuarded<unsigned short> t16(65536);
        EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&identity, t8.t(), mode, 1), 0);
        EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&identity, t16.t(), mode, 1), 0);
        // Both widths are indexed from the far end, but only the 16-bit table also complements its
        // output. Identity therefore reads t8[i] = 255 - i and t16[i] = i.
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(t8[255 - k], k);
        for (int k = 0; k < 65536; ++k)
            ASSERT_EQ(t16[k], k);
        EXPECT_TRUE(t8.guardsIntact());
        EXPECT_TRUE(t16.guardsIntact());
    }
    ColorFuncGuarded<unsigned short> half(65536);
    UColorFunc::CalcularTaulaTinta(&identity, half.t(), 0, 0.5);
    // Entry 0 holds the curve's top value: 65535 * 0.5 is cut to 32767, and its complement is
    // 32768.
    EXPECT_EQ(half[0], 32768);
    EXPECT_EQ(half[65535], 65535);

    // One point makes no segment, so the call returns 0 and leaves the table as it was.
    std::list<NItemLUT> one = lutPoints({{100, 200}});
    ColorFuncGuarded<unsigned char> untouched(256, 9);
    EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&one, untouched.t(), 1, 1), 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(untouched[i], 9);
}

// A factor far outside 0..1 saturates before the complement; entries whose curve value is 0
// stay the complement of 0 whatever the factor.
TEST(UColorFunc, InkTablesWithAFactorFarOutsideItsRange)
{
    std::list<NItemLUT> identity = lutPoints({{0, 0}, {65535, 65535}});
    const double factors[] = {-1e12, -3e9, 1e12, -INFINITY, INFINITY, NAN};
    for (double factor : factors) {
        SCOPED_TRACE(factor);
        for (int mode : {0, 1}) {
            ColorFuncGuarded<unsigned short> t16(65536);
            EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&identity, t16.t(), mode, factor), 0);
            // The last entry belongs to curve input 0, whose output is 0. The 16-bit table stores
            // its complement 65535, the 8-bit table below stores 0 itself.
            EXPECT_EQ(t16[65535], 65535);
            EXPECT_TRUE(t16.guardsIntact());
            ColorFuncGuarded<unsigned char> t8(256);
            EXPECT_EQ(UColorFunc::CalcularTaulaTinta(&identity, t8.t(), mode, factor), 0);
            EXPECT_EQ(t8[255], 0);
            EXPECT_TRUE(t8.guardsIntact());
        }
    }
}

TEST(UColorFunc, InkTablesOutsideThePointsTakeTheEndOutputs)
{
    // First point at input 16384 (8-bit 64) with output 8224 (8-bit 32).
    std::list<NItemLUT> late = lutPoints({{16384, 8224}, {40000, 30000}, {65535, 60000}});
    // Two points are tried in smooth mode as well, because the flat part before the first point
    // must come out the same with and without inner points.
    std::list<NItemLUT> lateTwo = lutPoints({{16384, 8224}, {65535, 60000}});
    struct Case { const char* name; std::list<NItemLUT>* pts; int mode; };
    const Case cases[] = {{"linear", &late, 0}, {"smooth", &late, 1}, {"two points", &lateTwo, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorFuncGuarded<unsigned char> t8(256);
        UColorFunc::CalcularTaulaTinta(c.pts, t8.t(), c.mode, 1);
        // Entry 191 is 255 - 64, the first point's input, so from there to the end the inputs lie
        // at or before that point.
        for (int i = 191; i < 256; ++i)
            ASSERT_EQ(t8[i], 32) << i;
        // 60000 / 257 is about 233.5, cut to 233.
        EXPECT_EQ(t8[0], 233);
        EXPECT_TRUE(t8.guardsIntact());

        ColorFuncGuarded<unsigned short> t16(65536);
        UColorFunc::CalcularTaulaTinta(c.pts, t16.t(), c.mode, 1);
        for (int k = 0; k <= 16384; ++k)
            ASSERT_EQ(t16[65535 - k], 65535 - 8224) << k;
        EXPECT_EQ(t16[0], 65535 - 60000);
        EXPECT_TRUE(t16.guardsIntact());
    }
}

TEST(UColorFunc, SmoothInkTableFollowsThePoints)
{
    std::list<NItemLUT> pts = lutPoints({{0, 0}, {16384, 30000}, {40000, 50000}, {65535, 65535}});
    ColorFuncGuarded<unsigned short> t16(65536);
    UColorFunc::CalcularTaulaTinta(&pts, t16.t(), 1, 1);
    const std::pair<int, int> at[] = {{0, 0}, {16384, 30000}, {40000, 50000}, {65535, 65535}};
    // Reversing the index and complementing the entry again recovers the curve's output at each
    // given point.
    for (const auto& p : at)
        EXPECT_NEAR(65535 - t16[65535 - p.first], p.second, 2) << p.first;
    // Between the points the curve rises monotonically here.
    for (int k = 1; k < 65536; ++k)
        ASSERT_GE(65535 - t16[65535 - k], 65535 - t16[65536 - k] - 1) << k;

    // Two points at the same place: no bisector, and the table is still filled in bounds.
    std::list<NItemLUT> twin = lutPoints({{0, 0}, {30000, 20000}, {30000, 20000}, {65535, 65535}});
    ColorFuncGuarded<unsigned short> t(65536);
    UColorFunc::CalcularTaulaTinta(&twin, t.t(), 1, 1);
    EXPECT_TRUE(t.guardsIntact());
    EXPECT_EQ(t[65535 - 30000], 65535 - 20000);

    // Points out of input order still write only inside the tables.
    std::list<NItemLUT> unsorted = lutPoints({{65535, 65535}, {0, 0}, {30000, 20000}});
    ColorFuncGuarded<unsigned short> u16(65536);
    ColorFuncGuarded<unsigned char> u8(256);
    UColorFunc::CalcularTaulaTinta(&unsorted, u16.t(), 1, 1);
    UColorFunc::CalcularTaulaTinta(&unsorted, u8.t(), 1, 1);
    EXPECT_TRUE(u16.guardsIntact());
    EXPECT_TRUE(u8.guardsIntact());
}
