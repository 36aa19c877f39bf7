// UColorGradientTest.cpp (qorOlderLayer tests)
// Gradient kernels, the stop and two-stop forms under the engine's settings, white ends, equal
// stops, stretching and conversion, and concurrent use beside the colour preferences.

#include "UColorGradient.h"

#include "CStConvertColor.h"
#include "CStPrefColorSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The base formulas, counting the byte conversions that reach them.
class GradientCountingConverter : public CStConvertColor
{
public:
    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override
    {
        ++calls;
        return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, srcProfile,
                                                   dstProfile, intent, blackPoint, proofProfile,
                                                   whitePaper, blackInk, softProof, gamutMarks,
                                                   gamutColor);
    }
    using CStConvertColor::CustomConvertColor;
    // Atomic, so conversions made on several threads at once are counted without a data race.
    std::atomic<int> calls{0};
};

class UColorGradientTest : public testing::Test
{
protected:
    void SetUp() override { setSettings(4, 1, 1.0); }
    void TearDown() override { setSettings(1, 1, 1.0); }
    // The three settings are static members of UColorGradient, so they outlive a test and are seen
    // by every thread. That is why TearDown sets them again, and why a test that needs another
    // form calls this itself.
    static void setSettings(int16_t method, int16_t mode, double gamma)
    {
        UColorGradient::sMethod = method;
        UColorGradient::sMode = mode;
        UColorGradient::sGamma = gamma;
    }

    GradientCountingConverter converter;
    uint8_t table[256][4] = {};
    uint8_t stops[256] = {};
};

void set(uint8_t* entry, int a, int b, int c, int d)
{
    entry[0] = static_cast<uint8_t>(a);
    entry[1] = static_cast<uint8_t>(b);
    entry[2] = static_cast<uint8_t>(c);
    entry[3] = static_cast<uint8_t>(d);
}

} // namespace

TEST_F(UColorGradientTest, Kernels)
{
    // 10 to 13 over 5 entries: 1.5 rounds away from zero.
    const uint8_t a[4] = {10, 0, 0, 0}, b[4] = {13, 255, 0, 0};
    // The position counts down to the second colour: 4 gives a and 0 gives b. Entry 1 is 13 -
    // round(3 / 4 * 3) = 13 - 2 = 11, and entry 2 is 13 - round(1.5) = 11 as well.
    const int expected[5] = {10, 11, 11, 12, 13};
    for (int i = 0; i < 5; ++i) {
        uint8_t out[4];
        UColorGradient::ColorBetween2Colors(a, b, 4 - i, out, 5);
        EXPECT_EQ(out[0], expected[i]) << "entry " << i;
    }
    // Byte hues 250 to 10 pass through 0.
    const uint8_t h1[3] = {250, 0, 0}, h2[3] = {10, 0, 0};
    std::vector<int> hues;
    // Positions run downwards here too, so the collected hues go from the first colour to the
    // second.
    for (int p = 15; p >= 0; --p) {
        uint8_t out[4] = {};
        UColorGradient::ColorHSBBetween2Colors(h1, h2, static_cast<uint8_t>(p), out, 16);
        hues.push_back(out[0]);
    }
    EXPECT_EQ(hues.front(), 250);
    EXPECT_EQ(hues.back(), 10);
    // The long way round would pass through hues between 11 and 249, which this rejects.
    for (int h : hues)
        EXPECT_TRUE(h >= 250 || h <= 10) << h;
    // Float hues 0.8 to 0.2 wrap through 1.0.
    const float f1[3] = {0.8f, 0, 0}, f2[3] = {0.2f, 0, 0};
    float mid[3];
    UColorGradient::ColorHSBBetween2Colors(f1, f2, 1, mid, 5, 1.0);
    // The float form counts its position from the first colour, opposite to the byte forms. The
    // short way is 0.4 long, so position 1 of 5 entries gives 0.8 + 0.4 / 4 = 0.9, and position 3
    // gives 1.1, which wraps to 0.1.
    EXPECT_NEAR(mid[0], 0.9, 1e-6);
    UColorGradient::ColorHSBBetween2Colors(f1, f2, 3, mid, 5, 1.0);
    EXPECT_NEAR(mid[0], 0.1, 1e-6);
    // 16-bit hues take the short way round the 65536-step circle.
    const uint16_t w1[4] = {65000, 0, 0, 0}, w2[4] = {500, 0, 0, 0};
    uint16_t wout[4];
    UColorGradient::ColorHSBBetween2Colors(w1, w2, 1, wout, 3);
    // Position 1 of 3 entries is the midpoint from either end. The short way is 1036 steps, so the
    // hue lies near 65518; the check accepts both sides of the wrap.
    EXPECT_TRUE(wout[0] > 65000 || wout[0] < 500) << wout[0];
}

TEST_F(UColorGradientTest, NativeStopFormAndSegmentEnds)
{
    setSettings(1, 1, 1.0);
    UColorGradient::DefaultGradientType(stops, 256);
    EXPECT_EQ(stops[0], 255);
    EXPECT_EQ(stops[255], 255);
    // The entries are unsigned bytes, so a zero sum means that both are unmarked.
    EXPECT_EQ(stops[1] + stops[254], 0);
    // A third mark splits the table into the segments 0 to 100 and 100 to 255, each filled from
    // its own two ends.
    stops[100] = 255;
    set(table[0], 0, 0, 0, 0);
    set(table[100], 100, 0, 0, 0);
    set(table[255], 255, 0, 0, 0);
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    // Entry 1: p = trunc(255 - 2.55) = 252 of 255 toward entry 100.
    EXPECT_EQ(table[1][0], 100 - static_cast<int>(std::floor(100.0 / 255 * 252 + 0.5)));
    // Here p = trunc(255 - 127.5) = 127, and 100 - round(100 / 255 * 127) = 100 - 50.
    EXPECT_EQ(table[50][0], 50);
    // Entry 200 is 100 steps into a segment of 155: p = trunc(255 - 164.5) = 90, and 255 -
    // round(155 / 255 * 90) = 255 - 55.
    EXPECT_EQ(table[200][0], 200);

    int next = -1;
    EXPECT_EQ(UColorGradient::GetSegmentLimits(stops, 256, 0, &next), 100);
    EXPECT_EQ(next, 100);
    // No segment starts at the last entry: the result is the count itself, while next is set to
    // the last index.
    EXPECT_EQ(UColorGradient::GetSegmentLimits(stops, 256, 255, &next), 256);
    EXPECT_EQ(next, 255);

    // Stops without a last mark: entry count - 1 ends the walk (ASan watches the table's end).
    std::vector<uint8_t> heapStops(8, 0);
    std::vector<uint8_t> heapTable(8 * 4, 0);
    heapStops[0] = 255;
    heapTable[7 * 4] = 70;
    auto* rows = reinterpret_cast<uint8_t(*)[4]>(heapTable.data());
    UColorGradient::UpdateGradient(rows, heapStops.data(), 8, 0);
    // p = 7 - 1 = 6, so the entry is 70 - 70 / 7 * 6 = 10.
    EXPECT_EQ(heapTable[1 * 4], 10);
    EXPECT_EQ(UColorGradient::GetSegmentLimits(heapStops.data(), 8, 0, &next), 7);
}

// The native forms entry by entry as first written: each channel divided per entry, rounded
// half away from zero with floor and ceil.
int referenceTowards(double a, double b, double p, int n)
{
    // p is the distance from b: 0 gives b and n - 1 gives a. n must be at least 2, or the division
    // is by zero.
    const double v = (b - a) / (n - 1) * p;
    // Falling channels need ceil to round halves outwards: -1.5 becomes -2, where floor(v + 0.5)
    // would give -1.
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    return static_cast<int>(static_cast<int64_t>(b) - static_cast<int64_t>(r));
}

void referenceNative(uint8_t (*table)[4], const uint8_t* stops, int count)
{
    int e = 0;
    while (e < count - 1) {
        // Starting from the last entry lets a table without a last mark still end its final
        // segment there.
        int d = count - 1;
        for (int j = e + 1; j < count - 1; ++j)
            if (stops[j] != 0) {
                d = j;
                break;
            }
        uint8_t a[4], b[4];
        std::memcpy(a, table[e], 4);
        std::memcpy(b, table[d], 4);
        for (int i = 1; i < d - e; ++i) {
            // The place within the segment is scaled to the whole table and then cut to a whole
            // number. With count 5 and a segment from 0 to 2, entry 1 gets trunc(4 - 4 / 2) = 2 of
            // 4, which is halfway.
            const double p = std::trunc((count - 1) - static_cast<double>(i) * (count - 1)
                                                          / (d - e));
            for (int k = 0; k < 4; ++k)
                table[e + i][k] = static_cast<uint8_t>(referenceTowards(a[k], b[k], p, count));
        }
        // The end of one segment is the start of the next. As d is always greater than e, the walk
        // ends.
        e = d;
    }
}

TEST_F(UColorGradientTest, NativeFormsMatchThePerEntryFormulaBitForBit)
{
    setSettings(1, 1, 1.0);
    // A fixed seed gives the same tables in every run, so the round number in a failure message is
    // enough to repeat it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps at 32 bits repeat after short periods, so the
        // lowest eight are dropped and 24 remain.
        return seed >> 8;
    };
    // Count 2 has no entries between its ends and must come back unchanged. Each count gets 50 of
    // the 400 rounds.
    const int counts[] = {2, 3, 5, 16, 17, 100, 255, 256};
    for (int round = 0; round < 400; ++round) {
        const int count = counts[round % 8];
        std::vector<uint8_t> rows(static_cast<size_t>(count) * 4);
        std::vector<uint8_t> marks(static_cast<size_t>(count), 0);
        for (auto& byte : rows)
            byte = static_cast<uint8_t>(next());
        // Density 1 marks every entry, which leaves nothing to fill; density 40 marks about one in
        // forty, which gives long segments.
        const int density = 1 + static_cast<int>(next() % 40);
        for (int i = 0; i < count; ++i)
            marks[i] = next() % density == 0 ? 255 : 0;
        marks[0] = marks[count - 1] = 255;
        std::vector<uint8_t> expected = rows;
        // Copied before UpdateGradient overwrites rows, so the two-stop form starts from the same
        // random colours.
        std::vector<uint8_t> twoStops = rows;
        referenceNative(reinterpret_cast<uint8_t(*)[4]>(expected.data()), marks.data(), count);
        UColorGradient::UpdateGradient(reinterpret_cast<uint8_t(*)[4]>(rows.data()),
                                       marks.data(), count, 0);
        ASSERT_EQ(rows, expected) << "stops, round " << round << ", count " << count;

        // The two-stop form: entry i at p = count - 1 - i from the last entry.
        expected = twoStops;
        for (int i = 1; i <= count - 2; ++i)
            for (int k = 0; k < 4; ++k)
                expected[i * 4 + k] = static_cast<uint8_t>(referenceTowards(
                    twoStops[k], twoStops[(count - 1) * 4 + k], count - 1 - i, count));
        UColorGradient::UpdateGradient(reinterpret_cast<uint8_t(*)[4]>(twoStops.data()), count,
                                       0);
        // The whole table is compared, so the two end entries must also stay as they were.
        ASSERT_EQ(twoStops, expected) << "two stops, round " << round << ", count " << count;
    }
    // The 16-bit kernel rounds the same way over the whole range.
    for (int round = 0; round < 2000; ++round) {
        const uint16_t a[4] = {uint16_t(next()), uint16_t(next()), 0, 65535};
        const uint16_t b[4] = {uint16_t(next()), 0, uint16_t(next()), 0};
        // n runs from 2 to 65536 and p from 0 to n - 1, so both ends can occur. The fixed 0 and
        // 65535 in the colours force the steepest falling channel.
        const int n = 2 + static_cast<int>(next() % 65535);
        const int p = static_cast<int>(next() % n);
        uint16_t out[4];
        UColorGradient::ColorBetween2Colors(a, b, p, out, n);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(out[k], static_cast<uint16_t>(referenceTowards(a[k], b[k], p, n)))
                << a[k] << " to " << b[k] << " at " << p << " of " << n;
    }
}

TEST_F(UColorGradientTest, WhiteEndsKeepTheStartHue)
{
    // RGB red to white: the hue stays red while the saturation falls.
    UColorGradient::DefaultGradientType(stops, 256);
    set(table[0], 255, 0, 0, 0);
    set(table[255], 255, 255, 255, 0);
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    // With red at 255 and green equal to blue, the hue stays red whatever the saturation is.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i][0], 255) << i;
        EXPECT_EQ(table[i][1], table[i][2]) << i;
    }
    // Half the saturation gives about 127; the bounds leave room around it without accepting
    // either end.
    EXPECT_GT(table[128][1], 100);
    EXPECT_LT(table[128][1], 160);

    // The two-stop form (HSB8 with the curve) keeps the hue as well.
    uint8_t two[16][4] = {};
    set(two[0], 255, 0, 0, 0);
    set(two[15], 255, 255, 255, 0);
    UColorGradient::UpdateGradient(two, 16, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(two[i][1], two[i][2]) << i;

    // A Lab gradient to white keeps the start's LCH hue (a : b stays 30 : 40).
    set(table[0], 128, 128 + 60, 128 + 80, 0);
    set(table[255], 255, 128, 128, 0);
    UColorGradient::UpdateGradient(table, stops, 256, 3);
    // Close to white, a and b approach 128 and rounding to bytes shifts the angle too much to
    // compare, so the loop stops before 240.
    for (int i = 0; i < 240; i += 10) {
        const double angle = std::atan2(table[i][2] - 128.0, table[i][1] - 128.0);
        EXPECT_NEAR(angle, std::atan2(80.0, 60.0), 0.05) << i;
    }
    // The two-stop form works in LCH bytes; its chroma follows the 256-entry scale.
    set(table[0], 128, 128 + 60, 128 + 80, 0);
    set(table[255], 255, 128, 128, 0);
    UColorGradient::UpdateGradient(table, 256, 3);
    for (int i = 0; i < 160; i += 10)
        EXPECT_NEAR(std::atan2(table[i][2] - 128.0, table[i][1] - 128.0), std::atan2(80.0, 60.0),
                    0.05)
            << i;
}

TEST_F(UColorGradientTest, EqualStopsCopyWithoutConversion)
{
    setSettings(2, 1, 1.0);
    UColorGradient::DefaultGradientType(stops, 256);
    set(table[0], 12, 200, 30, 7);
    set(table[255], 12, 200, 30, 9);
    // The stops differ only in their fourth byte, 7 against 9, and must still count as equal.
    converter.calls = 0;
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    EXPECT_EQ(converter.calls, 2);     // the two stops only
    for (int i = 1; i < 255; ++i)
        ASSERT_EQ(std::memcmp(table[i], table[0], 4), 0) << i;

    // Settings outside their ranges leave the table alone.
    setSettings(2, 9, 1.0);
    set(table[255], 0, 0, 0, 0);
    UColorGradient::UpdateGradient(table, stops, 256, 0);
    // The stops now differ in green, 200 against 0, so a fill would have brought this entry down
    // to about 100.
    EXPECT_EQ(table[128][1], 200);
}

TEST_F(UColorGradientTest, StretchConvertAndMultiply)
{
    uint8_t src[256][4], srcStops[256] = {};
    for (int i = 0; i < 256; ++i)
        set(src[i], i, 255 - i, 3, 0);
    UColorGradient::DefaultGradientType(srcStops, 256);
    // Starting at entry 255 leaves a single source colour, which must fill the whole destination.
    UColorGradient::StretchGradient(src, srcStops, 255, table, stops, 256, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(std::memcmp(table[i], src[255], 4), 0) << i;

    // A stop of the source's tail lands at its stretched place with its mark.
    setSettings(1, 1, 1.0);
    srcStops[200] = 255;
    UColorGradient::StretchGradient(src, srcStops, 128, table, stops, 256, 0);
    // The tail from 128 holds 128 entries, each stretched to two. Stop 200 lies 72 into it and
    // lands at 2 * 72 = 144. The red of a source entry equals its index, so the colour shows where
    // it came from.
    const int c = static_cast<int>(std::floor(256.0 / 128 * 72 + 0.5));
    EXPECT_EQ(stops[c], 255);
    EXPECT_EQ(table[c][0], 200);
    EXPECT_EQ(table[0][0], 128);

    // Settings that select no form leave the destination and its marks untouched.
    for (int16_t m : {int16_t{0}, int16_t{5}}) {
        setSettings(m, 1, 1.0);
        // The value 9 is neither an empty mark nor a set one, so any write to the marks would
        // show.
        std::memset(stops, 9, sizeof stops);
        UColorGradient::StretchGradient(src, srcStops, 10, table, stops, 256, 0);
        EXPECT_EQ(stops[0], 9);
    }
    setSettings(2, 7, 1.0);
    UColorGradient::StretchGradientHSB(src, srcStops, 10, table, stops, 256, 0);
    EXPECT_EQ(stops[0], 9);

    // RGB white turns into CMYK white without a conversion.
    setSettings(4, 1, 1.0);
    UColorGradient::DefaultGradientType(stops, 256);
    set(table[0], 255, 255, 255, 0);
    set(table[255], 254, 255, 253, 0);
    // The last stop, 254, 255, 253, is not quite white but must be treated as white: the counter
    // stays at 0 and the middle entry is 255 in all four channels.
    converter.calls = 0;
    UColorGradient::ConvertGradient(table, stops, 256, 0, 2, nullptr, nullptr, -1, -1);
    EXPECT_EQ(converter.calls, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(table[0][k], 255);
        EXPECT_EQ(table[128][k], 255);
    }
    set(table[0], 0, 255, 0, 0);
    UColorGradient::ConvertFullGradient(table, stops, 1, 0, 1, nullptr, nullptr, -1, -1);
    EXPECT_EQ(table[0][0], 0);  // count 1 is refused
    UColorGradient::ConvertFullGradient(table, stops, 2, 0, 1, nullptr, nullptr, -1, -1);
    // Green alone gives 255 / 3 = 85.
    EXPECT_EQ(table[0][0], 85);
    // The counter runs on from the reset above, so 1 also shows that the refused call converted
    // nothing.
    EXPECT_EQ(converter.calls, 1);

    uint8_t one[1][4] = {{255, 128, 0, 10}};
    uint8_t colour[4] = {128, 255, 255, 0};
    UColorGradient::MultyplyGradient(one, 1, colour);
    // Adding 255 before the shift makes 255 the neutral factor: 32895 >> 8 = 128, where 32640 >> 8
    // would give 127. The fourth channel is multiplied too, and 10 times 0 gives 255 >> 8 = 0.
    EXPECT_EQ(one[0][0], (128 * 255 + 255) >> 8);
    EXPECT_EQ(one[0][1], (255 * 128 + 255) >> 8);
    EXPECT_EQ(one[0][3], 0);
}

// Eight threads fill gradients while another rewrites the settings and the preferences.
TEST_F(UColorGradientTest, ConcurrentUseBesideThePreferences)
{
    CStPrefColorSettings preferences;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t] {
            // Each worker fills its own table and marks, so the threads share only the static
            // settings and preferences.
            uint8_t own[256][4] = {};
            uint8_t marks[256] = {};
            UColorGradient::DefaultGradientType(marks, 256);
            for (int round = 0; round < 20; ++round) {
                set(own[0], t * 30, 0, 0, 0);
                set(own[255], 0, 255, round, 0);
                // The colour space cycles through 0 to 3. No pixel is checked, because the gamma
                // in force depends on timing.
                UColorGradient::UpdateGradient(own, marks, 256, static_cast<int16_t>(round % 4));
            }
        });
    }
    std::thread writer([] {
        char name[] = "Concurrent Profile";
        for (int round = 0; round < 200; ++round) {
            UColorGradient::sGamma = 1.0 + (round % 3) * 0.5;
            CStPrefColorSettings::SetRGBWorkingProfile(name);
            CStPrefColorSettings::SetBlackPtCompensation(round % 2 == 0);
            unsigned char gamut[4] = {static_cast<unsigned char>(round), 0, 0, 0};
            CStPrefColorSettings::SetRGBColorGamut(gamut);
        }
    });
    for (std::thread& w : workers)
        w.join();
    // Every thread must be joined before its object is destroyed, or the program terminates.
    writer.join();
    // Called after the joins, when no thread is still using or changing the preferences.
    CStPrefColorSettings::InitPrefColorSettings();
}
