// TDitherRandomFMTest.cpp (halftone tests)

#include "TDitherRandomFM.h"

#include "DitherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<TDitherRandomFM> makeRandomFM(int levels, int width = 200)
{
    return started(std::make_unique<TDitherRandomFM>(width, 600, 600, levels, 0, 1, true,
                                                     false, false));
}

// Rows are screened in order because the ditherer hands its error from one row to the next. It
// also keeps that error between calls, so a second tone on the same object starts from what the
// first one left. The row is cleared before each call, as tone 0 writes nothing.
double randomFMInk(TDitherRandomFM& d, unsigned short sample, int rows = 200)
{
    std::vector<unsigned short> row(200, sample);
    std::vector<unsigned char> out(200);
    double sum = 0;
    for (int y = 0; y < rows; ++y) {
        std::fill(out.begin(), out.end(), 0);
        d.Dither(0, y, row.data(), out.data(), 200, 1);
        for (unsigned char v : out)
            sum += d.LevelWeight(v);
    }
    return sum / (200.0 * rows);
}

} // namespace

TEST(TDitherRandomFM, WeightsArePermutationsOfOddNumbers)
{
    // Holds the weight sets in table order. With 4! = 24 orders of four numbers, 24 distinct
    // entries mean that no order is missing or repeated.
    std::set<std::vector<int>> seen;
    for (const auto& w : TDitherRandomFM::pesos) {
        std::vector<int> v(w, w + 4);
        EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 16);
        // Must come before the sort: once sorted, the sets are all {1, 3, 5, 7} and would collapse
        // into one entry.
        seen.insert(v);
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, (std::vector<int>{1, 3, 5, 7}));
    }
    EXPECT_EQ(seen.size(), 24u);
    // Pins the place of one set in the table, which the checks above cannot see.
    EXPECT_EQ(std::vector<int>(TDitherRandomFM::pesos[1], TDitherRandomFM::pesos[1] + 4),
              (std::vector<int>{1, 3, 7, 5}));
}

TEST(TDitherRandomFM, MeanInkFollowsTheTone)
{
    for (int levels : {2, 4}) {
        auto d = makeRandomFM(levels);
        for (int tone : {3000, 20000, 32768, 50000, 62000}) {
            SCOPED_TRACE(testing::Message() << levels << " levels, tone " << tone);
            EXPECT_NEAR(randomFMInk(*d, (unsigned short)tone), tone / 65535.0, 0.01);
        }
    }
}

TEST(TDitherRandomFM, ExtremeTonesClearTheErrorRow)
{
    auto d = makeRandomFM(2);
    std::vector<unsigned short> mid(200, 20000), zero(200, 0), full(200, 65535);
    std::vector<unsigned char> out(200, 9);
    d->Dither(0, 0, mid.data(), out.data(), 200, 1);
    // Proves that the mid tone left an error behind; otherwise the zero checks after the next row
    // would pass without anything having been cleared.
    bool carried = false;
    for (int x = 0; x < 200; ++x)
        carried = carried || d->ErrorAt(x) != 0;
    EXPECT_TRUE(carried);

    std::fill(out.begin(), out.end(), 9);
    EXPECT_EQ(d->Dither(0, 1, zero.data(), out.data(), 200, 1), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(200, 9));
    for (int x = 0; x < 200; ++x)
        ASSERT_EQ(d->ErrorAt(x), 0);

    // Puts an error back, so that the full row has something to clear as well. A full row reports
    // all 200 pixels as inked, a zero row reports 0.
    d->Dither(0, 2, mid.data(), out.data(), 200, 1);
    EXPECT_EQ(d->Dither(0, 3, full.data(), out.data(), 200, 1), 200);
    EXPECT_EQ(out, std::vector<unsigned char>(200, 1));
    for (int x = 0; x < 200; ++x)
        ASSERT_EQ(d->ErrorAt(x), 0);
}

TEST(TDitherRandomFM, TwoLevelsRoundAtHalfTone)
{
    // once the carried error is cleared, the tone alone decides
    auto d = makeRandomFM(2, 1);
    const unsigned short half = 32767;
    unsigned char out = 9;
    std::vector<unsigned short> zero(3, 0);
    std::vector<unsigned char> sink(3);
    // The zeros cover pixels 0 to 2 and not just the one under test, although the ditherer was
    // made 1 pixel wide.
    d->Dither(0, 0, zero.data(), sink.data(), 3, 1);    // clears the carried error
    d->Dither(0, 0, &half, &out, 1, 1);
    EXPECT_EQ(out, 1);
    const unsigned short below = 32766;
    // Inking tone 32767 leaves an error of 32767 - 65535 = -32768, so the row must be cleared
    // again before the next tone is judged alone.
    d->Dither(0, 0, zero.data(), sink.data(), 3, 1);
    d->Dither(0, 0, &below, &out, 1, 1);
    EXPECT_EQ(out, 0);
}

TEST(TDitherRandomFM, LongerRowsGrowTheErrorRow)
{
    auto d = makeRandomFM(2, 50);
    std::vector<unsigned short> row(120, 40000);
    std::vector<unsigned char> out(120, 9);
    const int written = d->Dither(0, 0, row.data(), out.data(), 120, 1);
    EXPECT_EQ(d->Capacity(), 120);
    // No 9 is left, so the pixels past the first 50 were written too. The return value counts
    // inked pixels, not visited ones.
    EXPECT_EQ(std::count(out.begin(), out.end(), 9), 0);
    EXPECT_EQ(written, std::count(out.begin(), out.end(), 1));
}

TEST(TDitherRandomFM, ConcurrentRowsAreSerialised)
{
    // The threads share one error row, and the order in which their rows arrive changes from run
    // to run, so exact output cannot be expected.
    auto d = makeRandomFM(3, 300);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&d, t] {
            std::vector<unsigned short> row(300, (unsigned short)(10000 * (t + 1)));
            std::vector<unsigned char> out(300);
            for (int y = 0; y < 50; ++y)
                d->Dither(0, y * 4 + t, row.data(), out.data(), 300, 1);
        });
    for (std::thread& w : workers)
        w.join();
    // The weights of a set add up to 16, so a stored error stays below 16 times full scale, 16 x
    // 65536 = 1048576. A larger value would point to updates that ran into each other.
    for (int x = 0; x < 300; ++x)
        EXPECT_LT(std::abs(d->ErrorAt(x)), 16 * 65536);
}
