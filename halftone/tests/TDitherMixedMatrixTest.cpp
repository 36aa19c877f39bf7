// TDitherMixedMatrixTest.cpp (halftone tests)
// TDitherMixedMatrix and TDitherAccuMatrix.

#include "TDitherAccuMatrix.h"
#include "DitherTestSupport.h"
#include "TDitherMatrix.h"
#include "TDitherMixedMatrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<TDitherMixedMatrix> mixed(int levels, int mix)
{
    return started(std::make_unique<TDitherMixedMatrix>(300, 600, 600, levels, 0, 1, true, mix,
                                                        false, false, 0, -1, -1));
}

// Takes what mixed() takes plus percentage, placed just before the closing pair of -1 arguments.
std::unique_ptr<TDitherAccuMatrix> accu(int levels, int mix, int percentage)
{
    return started(std::make_unique<TDitherAccuMatrix>(300, 600, 600, levels, 0, 1, true, mix,
                                                       false, false, 0, percentage, -1, -1));
}

// A pixel that Dither leaves alone keeps fill. With 2 or 4 levels, 9 is no level index, so a fill
// of 9 tells an untouched pixel from a written 0.
std::vector<unsigned char> mixedScreen(TDither& d, unsigned short sample, int y, unsigned char fill)
{
    std::vector<unsigned short> row(257, sample);
    std::vector<unsigned char> out(257, fill);
    d.Dither(0, y, row.data(), out.data(), 257, 1);
    return out;
}

// Averages over 257 x 257 pixels, one full period of the matrix, so the result does not depend on
// where the screen starts. The fill of 0 makes an untouched pixel count as level 0.
double mixedInk(TDither& d, unsigned short sample)
{
    double sum = 0;
    for (int y = 0; y < 257; ++y)
        for (unsigned char v : mixedScreen(d, sample, y, 0))
            sum += d.LevelWeight(v);
    return sum / (257.0 * 257.0);
}

} // namespace

TEST(TDitherMixedMatrix, KneeOfTheMixTable)
{
    // The knee sends 18022, about 27.5 % of 65535, to half scale. The last check lies halfway to
    // the knee: 9011 / 18022 x 32767 = 16383.5, which must round up to 16384.
    auto d = mixed(4, 3);
    EXPECT_EQ(d->InX(1), 18022);
    EXPECT_EQ(d->Mix(18022), 32767);
    EXPECT_EQ(d->Mix(0), 0);
    EXPECT_EQ(d->Mix(65535), 65535);
    EXPECT_EQ(d->Mix(9011), 16384);
    // a mix level outside 1..10 is kept to the table
    EXPECT_EQ(mixed(2, 0)->InX(1), 6553);
    EXPECT_EQ(mixed(2, 40)->InX(1), 43908);
}

TEST(TDitherMixedMatrix, LevelsStartAtHalvingTones)
{
    auto d = mixed(4, 3);
    // Counted from the top, 65535 halves to 32767 and then to 16383, but the lowest interval
    // starts at 0 and not at 8191.
    const int starts[] = {0, 16383, 32767, 65535};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(d->IntervalStart(k), starts[k]);
    auto many = mixed(40, 5);                    // starts halve down to 0 without harm
    // Halving 65535 reaches 0 after 16 steps, so with 40 levels the low intervals share the start
    // 0 and have no width to divide by. Tone 40000 lies above 32767, in the top interval.
    EXPECT_EQ(many->IntervalStart(1), 0);
    EXPECT_EQ(many->IntervalStart(38), 32767);
    EXPECT_GT(mixedInk(*many, 40000), 0.0);
}

TEST(TDitherMixedMatrix, InkGrowsWithTheTone)
{
    auto d = mixed(4, 5);
    double previous = 0;
    for (int tone : {2000, 10000, 25000, 40000, 55000, 65535}) {
        const double now = mixedInk(*d, (unsigned short)tone);
        EXPECT_GT(now, previous) << tone;
        previous = now;
    }
    // Tone 0 writes nothing, not even level 0, so the nines survive.
    EXPECT_EQ(mixedScreen(*d, 0, 3, 9), std::vector<unsigned char>(257, 9));
}

TEST(TDitherMixedMatrix, TwoLevelsWriteWhereTheTableReachesTheThreshold)
{
    auto d = mixed(2, 3);
    const std::vector<unsigned char> out = mixedScreen(*d, 30000, 5, 9);
    // A pixel below its threshold is written as 0 and does not keep the 9. At takes the row first,
    // then x, and equality counts as ink.
    for (int x = 0; x < 257; ++x)
        ASSERT_EQ(out[size_t(x)], d->Mix(30000) >= d->Matrix().At(5, x) ? 1 : 0);
}

TEST(TDitherAccuMatrix, RampsStartAtTheirOwnIntervalAtMixTen)
{
    auto d = accu(4, 10, 0);
    // Four levels make three ramps. The entry before start is read only when start is above 0,
    // since a tone of -1 has no entry.
    for (int k = 0; k < 3; ++k) {
        const int start = d->IntervalStart(k);
        if (start > 0) {
            EXPECT_EQ(d->Ramp(k, start - 1), 0);
        }
        EXPECT_EQ(d->Ramp(k, start), 0);
        EXPECT_GT(d->Ramp(k, start + 200), 0);
    }
    EXPECT_EQ(d->Ramp(2, 65535), 65535);
    EXPECT_EQ(d->Ramp(0, 30000), 65535);        // past its interval: the mix value
}

TEST(TDitherAccuMatrix, PercentageRamps)
{
    auto d = accu(4, 3, 1);
    // interval 0: from 0 up to 30 % of the ink at the start of level 1
    EXPECT_EQ(d->Ramp(0, 0), 0);
    // 0.3 x 65535 = 19660.5, cut to 19660. At tone 65535 the ramp still holds this end value
    // instead of climbing on to full ink.
    EXPECT_EQ(d->Ramp(0, 65535), 19660);
    EXPECT_NEAR(d->Ramp(0, d->IntervalStart(1)), 19660, 1);
    double previous = 0;
    for (int tone : {3000, 20000, 40000, 60000}) {
        const double now = mixedInk(*d, (unsigned short)tone);
        EXPECT_GT(now, previous);
        previous = now;
    }
    // two levels with the percentage flag: the table is the tone
    auto two = accu(2, 3, 1);
    EXPECT_EQ(two->Ramp(0, 1234), 1234);
}

TEST(TDitherAccuMatrix, TwoLevelsWriteWhereTheToneReachesTheThreshold)
{
    auto d = accu(2, 3, 0);
    auto reference = started(std::make_unique<TDitherMatrix>(300, 600, 600, 2, 0, 1, true,
                                                             false, false, 0, -1, -1));
    // Filling both rows with 9 makes the comparison cover which pixels are written as well as
    // their values.
    const std::vector<unsigned char> out = mixedScreen(*d, 30000, 5, 9);
    EXPECT_EQ(out, mixedScreen(*reference, 30000, 5, 9));
}
