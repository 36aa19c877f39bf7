// TDitherTest.cpp (halftone tests)

#include "DitherMatrices.h"
#include "TDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Inks where the squared tone reaches the 257 x 257 matrix: a coverage of tone^2, far from
// linear, so the measured normalisation has something to correct.
class SquareDither : public TDither
{
public:
    // The 300 is the width in pixels, enough for the 257 pixel rows of coverage(). A null weights
    // pointer selects the default weights, level / (levels - 1).
    SquareDither(int levels, bool minIsWhite, bool normalize, bool logLevels,
                 const double* weights = nullptr)
        : TDither(300, 0, levels, minIsWhite, normalize, logLevels, weights)
    {
    }

    using TDither::Dither;
    // Declaring this overload hides the other Dither overloads of the base class; the using line
    // above brings back the 8-bit one. Pixels that get no ink are not written, so callers must
    // clear dst first.
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override
    {
        const int n = _pixelCount(count);
        for (int i = 0; i < n; ++i) {
            const double t = Tone(src[i * stride]) / 65535.0;
            const int m = DitherMatrix_1x1[((y % 257) * 257) + (x + i) % 257];
            // The test t > 0 keeps tone 0 free of ink: a threshold of 0 would otherwise be met,
            // since 0 >= 0.
            if (t * t * 65535 >= m && t > 0)
                dst[i * stride] = fullLevel;
        }
        return n;
    }

    // Reads a plain public member, so a test can swap the ramp before the tables are built.
    const char* GetNormalizeRamp() const override { return ramp; }
    const char* ramp = "M0,0;L50,25;L100,100;";
};

// Screens one full matrix period, so each of the 257 x 257 thresholds counts once. The row is
// cleared for each y because Dither leaves uninked pixels as they were.
double coverage(TDither& d, unsigned short sample)
{
    std::vector<unsigned short> row(257, sample);
    std::vector<unsigned char> out(257);
    double inked = 0;
    for (int y = 0; y < 257; ++y) {
        std::fill(out.begin(), out.end(), 0);
        d.Dither(0, y, row.data(), out.data(), 257, 1);
        for (unsigned char v : out)
            inked += d.LevelWeight(v);
    }
    return inked / (257.0 * 257.0);
}

} // namespace

TEST(TDither, LevelIntervals)
{
    struct Case { int levels; bool log; std::vector<int> starts; };
    // Linear starts are even steps, 65535 / 3 = 21845 for 4 levels. Logarithmic intervals each
    // take half of what is left: 32767, then 49151, then the end. With 3 levels both rules agree.
    const Case cases[] = {
        {2, false, {0, 65535}},
        {3, true, {0, 32767, 65535}},
        {3, false, {0, 32767, 65535}},
        {4, true, {0, 32767, 49151, 65535}},
        {4, false, {0, 21845, 43690, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << " levels, log " << c.log);
        SquareDither d(c.levels, true, false, c.log);
        d.Start();
        for (int k = 0; k < c.levels; ++k)
            EXPECT_EQ(d.IntervalStart(k), c.starts[size_t(k)]);
        // a tone on a level's start is full in the interval below
        for (int k = 1; k + 1 < c.levels; ++k) {
            EXPECT_EQ(d.IntervalOf(c.starts[size_t(k)]), k - 1);
            EXPECT_EQ(d.PositionIn(c.starts[size_t(k)]), 65535);
            EXPECT_EQ(d.IntervalOf(c.starts[size_t(k)] + 1), k);
            const int width = c.starts[size_t(k) + 1] - c.starts[size_t(k)];
            EXPECT_EQ(d.PositionIn(c.starts[size_t(k)] + 1), int(1.0 / width * 65535));
        }
        EXPECT_EQ(d.IntervalOf(0), 0);
        // There is one interval fewer than levels, so the last one is levels - 2.
        EXPECT_EQ(d.IntervalOf(65535), c.levels - 2);
        EXPECT_EQ(d.PositionIn(65535), 65535);
    }
}

TEST(TDither, TwoLevelsPositionIsTheTone)
{
    SquareDither d(2, true, false, false);
    d.Start();
    // The single interval spans the whole scale, so a tone must come back unchanged, with no step
    // lost to truncation.
    for (int v : {0, 1, 1000, 32767, 65534, 65535}) {
        EXPECT_EQ(d.IntervalOf(v), 0);
        EXPECT_EQ(d.PositionIn(v), v);
    }
}

TEST(TDither, ToneTables)
{
    // white first: the raw sample is the tone; white last: it is inverted
    SquareDither first(4, true, false, true), last(4, false, false, true);
    // Start, SetLut and Normalize run in this order; with normalisation off, the last one must
    // leave the tables as they are.
    for (SquareDither* d : {&first, &last}) {
        d->Start();
        d->SetLut(nullptr);
        d->Normalize();
    }
    EXPECT_EQ(first.Combined(0), 0u);
    EXPECT_EQ(first.Combined(1234), 1234u);
    EXPECT_EQ(last.Combined(0), 65535u);
    EXPECT_EQ(last.Combined(65535), 0u);
    EXPECT_EQ(last.Combined(1000), 64535u);
    // normalisation off: identity, and SetLut uses the table without a ramp
    for (int v : {0, 1, 30000, 65535})
        EXPECT_EQ(first.Normalization(v), uint32_t(v));

    std::vector<unsigned short> lut(65536);
    for (int i = 0; i < 65536; ++i)
        lut[size_t(i)] = (unsigned short)(65535 - i / 2);
    first.SetLut(lut.data());
    last.SetLut(lut.data());
    // Inversion comes before the table. For sample 100 the first object reads entry 100, giving
    // 65485, while the last one reads entry 65435, giving 65535 - 32717 = 32818. Inverting after
    // the lookup would give 50.
    EXPECT_EQ(first.Combined(100), 65535u - 50);
    EXPECT_EQ(last.Combined(100), 65535u - (65535 - 100) / 2);
    first.SetLut(nullptr);
    EXPECT_EQ(first.Combined(100), 100u);
}

TEST(TDither, NormalizeRampEntersTheCombinedTable)
{
    SquareDither d(2, true, true, false);
    d.Start();
    // SetLut alone brings the ramp in; Normalize is not called here.
    d.SetLut(nullptr);
    // "M0,0;L50,25;L100,100;": half the input gives a quarter
    EXPECT_EQ(d.Combined(0), 0u);
    EXPECT_NEAR(double(d.Combined(32767)), 16384, 2);
    EXPECT_EQ(d.Combined(65535), 65535u);
}

TEST(TDither, NormalizeLinearisesTheMeasuredResponse)
{
    SquareDither d(2, true, true, false);
    // A straight ramp must be in place before Start and SetLut, or the bend of the default one
    // would mix with the measured correction.
    d.ramp = "M0,0;L100,100;";
    d.Start();
    d.SetLut(nullptr);
    // unnormalised, the response is the square of the tone
    EXPECT_NEAR(coverage(d, 32768), 0.25, 0.01);
    d.Normalize();
    // grey * 257 spreads 0..255 over 0..65535. Grey 128 should ink 128 / 255 = 0.502 of the area;
    // as the coverage is the square of the tone, the normalisation has to raise it to about 0.709
    // of full scale.
    for (int grey : {16, 64, 128, 192, 240}) {
        SCOPED_TRACE(testing::Message() << "grey " << grey);
        EXPECT_NEAR(coverage(d, (unsigned short)(grey * 257)), grey / 255.0, 0.02);
    }
    EXPECT_EQ(d.Normalization(0), 0u);
    EXPECT_EQ(d.Normalization(65535), 65535u);
}

TEST(TDither, WeightsAreScaledByTheLastOne)
{
    const double weights[] = {0, 2, 4, 8};
    SquareDither d(4, true, false, false, weights);
    // The last weight is 8, so level 1 becomes 2 / 8 and the last level is always 1.
    EXPECT_DOUBLE_EQ(d.LevelWeight(1), 0.25);
    EXPECT_DOUBLE_EQ(d.LevelWeight(3), 1.0);
    // a last weight of 0 cannot scale the others: the default weights are kept
    const double broken[] = {0, 1, 2, 0};
    SquareDither e(4, true, false, false, broken);
    EXPECT_DOUBLE_EQ(e.LevelWeight(1), 1.0 / 3);
    EXPECT_DOUBLE_EQ(e.LevelWeight(3), 1.0);
}

TEST(TDither, EightBitRowsWidenEverySample)
{
    SquareDither d(2, true, false, false);
    d.Start();
    d.SetLut(nullptr);
    // The nines sit between the pixels of a stride of 2, and the matching places in dst must stay
    // 0.
    const unsigned char src[] = {255, 9, 0, 9, 255, 9};
    unsigned char dst[6] = {};
    // stride 2: pixels 0, 2, 4 only
    d.Dither(0, 0, src, dst, 3, 2);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[4], 1);
    EXPECT_EQ(dst[1] + dst[3] + dst[5], 0);
}

TEST(TDither, RefusesLevelCountsOutsideTheRange)
{
    // One level leaves no interval to screen in, and with 257 the highest index, 256, would not
    // fit the unsigned char output.
    EXPECT_THROW(SquareDither(1, true, false, false), std::invalid_argument);
    EXPECT_THROW(SquareDither(257, true, false, false), std::invalid_argument);
}
