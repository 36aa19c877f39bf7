// TDitherMatrixTest.cpp (halftone tests)
// TDitherMatrix, TDitherMatrix2, TDitherMatrix3, TDitherMatrix4 and their shared matrix.

#include "DitherMatrices.h"
#include "DitherTestSupport.h"
#include "TDitherMatrix.h"
#include "TDitherMatrix2.h"
#include "TDitherMatrix3.h"
#include "TDitherMatrix4.h"
#include "TThresholdMatrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Offsets of -1 leave the choice to the class, which then derives them from channel and channels.
// Any other pair is used as given.
std::unique_ptr<TDitherMatrix> plain(int levels, int channel = 0, int channels = 1,
                                     int step = 0, int offsetX = -1, int offsetY = -1)
{
    return started(std::make_unique<TDitherMatrix>(300, 600, 600, levels, channel, channels,
                                                   true, false, false, step, offsetX,
                                                   offsetY));
}

// Dithers n pixels of one flat tone in row y, starting at column x. The output is filled with fill
// beforehand, so a value that is no valid level, such as 9, shows which pixels the ditherer left
// unwritten.
std::vector<unsigned char> screen(TDither& d, unsigned short sample, int x, int y, int n,
                                  unsigned char fill = 0)
{
    std::vector<unsigned short> row(static_cast<size_t>(n), sample);
    std::vector<unsigned char> out(static_cast<size_t>(n), fill);
    d.Dither(x, y, row.data(), out.data(), n, 1);
    return out;
}

// Mean level weight of a flat sample over one whole 257 x 257 matrix.
double ink(TDither& d, unsigned short sample)
{
    double sum = 0;
    // Rows and columns 0 to 256 cover one full period of the 600 x 600 matrix, so each threshold
    // counts exactly once and the mean has no edge bias.
    for (int y = 0; y < 257; ++y)
        for (unsigned char v : screen(d, sample, 0, y, 257))
            sum += d.LevelWeight(v);
    return sum / (257.0 * 257.0);
}

} // namespace

TEST(TThresholdMatrix, ShapeFollowsTheResolutionAspect)
{
    struct Case { double xres, yres; int width, height; };
    // Only the ratio of the resolutions matters: 720 x 360 gets the same shape as 1200 x 600. The
    // ratio is not rounded to the nearest shape either, since 390 / 100 = 3.9 still gives the 2:1
    // matrix, while 2400 / 600 = 4 gives 509 x 131.
    const Case cases[] = {
        {2400, 600, 509, 131}, {1200, 600, 367, 179}, {600, 600, 257, 257},
        {300, 600, 179, 367},  {150, 600, 131, 509},  {390, 100, 367, 179},
        {26, 100, 179, 367},   {720, 360, 367, 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " x " << c.yres);
        const TThresholdMatrix m(c.xres, c.yres, 0);
        EXPECT_EQ(m.Width(), c.width);
        EXPECT_EQ(m.Height(), c.height);
    }
    // transposed: entry (r, c) is the stored (c, r)
    const TThresholdMatrix tall(300, 600, 0);
    // The table is stored row by row, so this index is stored row 100, column 5.
    EXPECT_EQ(tall.At(5, 100), DitherMatrix_2x1[size_t(100) * kDitherMatrix2x1Width + 5]);
}

TEST(TThresholdMatrix, InterleaveMovesOnlyEvenRowsAndColumns)
{
    const TThresholdMatrix flat(600, 600, 0), woven(600, 600, 2);
    // Row 0 is not rotated by the row pass, nor column 0 by the column pass, so the corner keeps
    // its value.
    EXPECT_EQ(woven.At(0, 0), flat.At(0, 0));
    int moved = 0;
    for (int r = 0; r < 257; ++r)
        for (int c = 0; c < 257; ++c) {
            if (r % 2 || c % 2) {
                ASSERT_EQ(woven.At(r, c), flat.At(r, c)) << r << ", " << c;
            }
            moved += woven.At(r, c) != flat.At(r, c);
        }
    // Without this check, a matrix that ignored the interleave step would pass the loop above.
    EXPECT_GT(moved, 0);
    // row 2 rotates towards column 0 (then column 0 is untouched by the column pass)
    EXPECT_EQ(woven.At(2, 0), flat.At(2, 2));
    // column 2 then rotates towards row 0: row 0 gets what row 2 held after the row pass
    EXPECT_EQ(woven.At(0, 2), flat.At(2, 4));
    // The rotation wraps: the value leaving row 0 lands in row 256, the last even row. It is still
    // flat.At(0, 2) because the row pass left row 0 alone.
    EXPECT_EQ(woven.At(256, 2), flat.At(0, 2));
}

TEST(TDitherMatrix, TwoLevelsInkWhereTheToneReachesTheThreshold)
{
    auto d = plain(2);
    const TThresholdMatrix& m = d->Matrix();
    for (int y : {0, 1, 100}) {
        // 300 pixels run past the matrix width, so the repeat is covered too: x = 299 reads column
        // 42.
        const std::vector<unsigned char> out = screen(*d, 30000, 0, y, 300);
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(out[size_t(x)], m.At(y, x % 257) <= 30000 ? 1 : 0) << x << ", " << y;
    }
    // over one whole matrix the ink equals the tone
    EXPECT_NEAR(ink(*d, 20000), 20000 / 65535.0, 0.001);
}

TEST(TDitherMatrix, ChannelsReadDifferentPartsOfTheMatrix)
{
    struct Case { int step; int expectedRow; };
    for (const Case& c : {Case{0, 0}, Case{2, 64}}) {
        auto d = plain(2, 1, 4, c.step);
        // A quarter of the 257 columns, rounded down, is 64, the shift for channel 1 of 4.
        EXPECT_EQ(d->OffsetX(), 64);
        EXPECT_EQ(d->OffsetY(), c.expectedRow);
        // The offset is added before wrapping, so x = 192 reads column 256 and x = 193 reads
        // column 0.
        const std::vector<unsigned char> out = screen(*d, 40000, 0, 0, 257);
        for (int x = 0; x < 257; ++x)
            ASSERT_EQ(out[size_t(x)],
                      d->Matrix().At(c.expectedRow, (x + 64) % 257) <= 40000 ? 1 : 0);
    }
    // Matrix3 and Matrix4 keep row 0 with step 2
    TDitherMatrix3 three(300, 600, 600, 2, 1, 4, true, false, false, 2, -1, -1);
    EXPECT_EQ(three.OffsetX(), 64);
    EXPECT_EQ(three.OffsetY(), 0);
    // given offsets win
    auto given = plain(2, 1, 4, 0, 10, 20);
    // Channel 1 of 4 would otherwise start at column 64, so 10 can only come from the argument.
    EXPECT_EQ(given->OffsetX(), 10);
    EXPECT_EQ(given->OffsetY(), 20);
}

TEST(TDitherMatrix, LevelsFollowTheIntervals)
{
    // Four levels split the range into three intervals of 65535 / 3 = 21845.
    auto d = plain(4);
    // tone inside interval 1 (21845..43690): levels 1 or 2 only, more 2 as the tone grows
    const std::vector<unsigned char> low = screen(*d, 25000, 0, 3, 257);
    const std::vector<unsigned char> high = screen(*d, 40000, 0, 3, 257);
    // 25000 lies about 14% into interval 1 and 40000 about 83%, so the second row must hold more
    // twos.
    int twosLow = 0, twosHigh = 0;
    for (int x = 0; x < 257; ++x) {
        ASSERT_TRUE(low[size_t(x)] == 1 || low[size_t(x)] == 2);
        ASSERT_TRUE(high[size_t(x)] == 1 || high[size_t(x)] == 2);
        twosLow += low[size_t(x)] == 2;
        twosHigh += high[size_t(x)] == 2;
    }
    EXPECT_LT(twosLow, twosHigh);
    EXPECT_NEAR(ink(*d, 32768), 32768 / 65535.0, 0.002);
    // tone 0 writes nothing; other tones write every pixel, level 0 included
    EXPECT_EQ(screen(*d, 0, 0, 0, 50, 9), std::vector<unsigned char>(50, 9));
    // Tone 5 lies in interval 0, so only levels 0 and 1 are possible. A pixel left unwritten would
    // still hold 9 and fail.
    for (unsigned char v : screen(*d, 5, 0, 0, 50, 9))
        EXPECT_LE(v, 1);
}

TEST(TDitherMatrix2, LeavesPixelsBelowTheThreshold)
{
    auto d = started(std::make_unique<TDitherMatrix2>(300, 600, 600, 3, 0, 1, true, false,
                                                      false, 0, -1, -1));
    const TThresholdMatrix& m = d->Matrix();
    // Three levels give outputs 0 to 2, so 9 marks an untouched pixel.
    const std::vector<unsigned char> out = screen(*d, 20000, 0, 7, 257, 9);
    for (int x = 0; x < 257; ++x) {
        if (m.At(7, x) > 20000) {
            ASSERT_EQ(out[size_t(x)], 9);
        }
        else {
            // 20000 is in the lower of the two intervals, so a written pixel cannot reach level 2.
            ASSERT_LE(out[size_t(x)], 1);
        }
    }
}

TEST(TDitherMatrix3, BandsPerLevel)
{
    // With two levels there is a single band, and the result must match the plain matrix pixel for
    // pixel.
    auto two = started(std::make_unique<TDitherMatrix3>(300, 600, 600, 2, 0, 1, true, false,
                                                        false, 0, -1, -1));
    auto reference = plain(2);
    for (int y : {0, 9})
        EXPECT_EQ(screen(*two, 33000, 0, y, 257), screen(*reference, 33000, 0, y, 257));

    auto three = started(std::make_unique<TDitherMatrix3>(300, 600, 600, 3, 0, 1, true, false,
                                                          false, 0, -1, -1));
    EXPECT_EQ(screen(*three, 65535, 0, 4, 257), std::vector<unsigned char>(257, 2));
    double previous = 0;
    // previous starts at 0, so the lightest tone must already leave some ink, and each darker tone
    // must add more.
    for (int tone : {5000, 20000, 35000, 50000, 65535}) {
        const double now = ink(*three, (unsigned short)tone);
        EXPECT_GT(now, previous);
        previous = now;
    }
    // the band copies keep only their own thresholds
    const TThresholdMatrix& band0 = three->Matrix(0);
    // Band 0 of three levels ends at 65535 / 2 = 32767. Entries of other bands hold 65536, one
    // above the largest 16-bit sample, so no tone can reach them.
    for (int c = 0; c < 257; ++c)
        EXPECT_TRUE(band0.At(1, c) <= 32767 || band0.At(1, c) == 65536);
}

TEST(TDitherMatrix4, HolesAndShiftedMatrices)
{
    const double positions[] = {0, 0.5, 1}, values[] = {0, 0.5, 1}, weights[] = {0, 1, 2};
    auto d = started(std::make_unique<TDitherMatrix4>(300, 600, 600, 3, 0, 1, true, false, 0,
                                                      -1, -1, positions, values, weights, 0.5));
    // up to the start of the last interval, thresholds above 32767 are holes
    EXPECT_EQ(d->Hole(0), 32767);
    // The last interval starts at 32767, and the limit has not yet begun to rise there.
    EXPECT_EQ(d->Hole(32767), 32767);
    EXPECT_GT(d->Hole(50000), 32767);
    // At full tone the limit reaches the top of the sample range, which closes the holes.
    EXPECT_EQ(d->Hole(65535), 65535);
    const TThresholdMatrix& m0 = d->Matrix(0);
    // The fill value 9 survives wherever the threshold is a hole.
    const std::vector<unsigned char> out = screen(*d, 30000, 0, 2, 257, 9);
    for (int x = 0; x < 257; ++x) {
        if (m0.At(2, x) > 32767) {
            ASSERT_EQ(out[size_t(x)], 9);
        }
    }
    // interval 1 reads the matrix shifted by levelValueInt[1] + 1 = 32768
    const TThresholdMatrix& m1 = d->Matrix(1);
    // The sum wraps to stay within 16 bits: an entry of 40000 becomes 72768 % 65536 = 7232.
    EXPECT_EQ(m1.At(0, 0), (m0.At(0, 0) + 32767 + 1) % 65536);
    EXPECT_DOUBLE_EQ(d->LevelWeight(1), 0.5);

    // without a hole factor nothing is a hole
    auto open = started(std::make_unique<TDitherMatrix4>(300, 600, 600, 2, 0, 1, true, false,
                                                         0, -1, -1, nullptr, nullptr, nullptr,
                                                         0));
    // With factor 0 the limit is at its maximum even for a light tone such as 100.
    EXPECT_EQ(open->Hole(100), 65535);
    EXPECT_EQ(screen(*open, 65535, 0, 0, 257), std::vector<unsigned char>(257, 1));
}

TEST(TDitherMatrix, NegativeCoordinatesWrapLikePositiveOnes)
{
    auto d = plain(3);
    // -257 is exactly one period before 0 in both directions. The % operator in C++ keeps the sign
    // of a negative operand, so a plain remainder would not give a valid index for every negative
    // coordinate.
    EXPECT_EQ(screen(*d, 30000, -257, -257, 300), screen(*d, 30000, 0, 0, 300));
    // Starting at x = -1, the second pixel is column 0, the first pixel of the other run.
    EXPECT_EQ(screen(*d, 30000, -1, 5, 300)[1], screen(*d, 30000, 0, 5, 300)[0]);
}
