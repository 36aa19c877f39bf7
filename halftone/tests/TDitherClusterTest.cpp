// TDitherClusterTest.cpp (halftone tests)

#include "TDitherCluster.h"

#include "DitherTestSupport.h"
#include "SpotFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <map>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Tests the clustered-dot ditherer from the fit of its frequency and angle to the ink its rows put
// down. A test fills a Screen, makeCluster turns it into a prepared ditherer, and the test then
// measures the coverage of flat tints or compares rows with a pixel-by-pixel loop over Tone and
// Threshold. The rule behind that loop is that a pixel is inked when its tone is not 0 and reaches
// its threshold, and that full tone without a gap inks regardless. Dither leaves white pixels as
// they were, so buffers need known contents before a row. The choice of row loop is static and
// shared by all ditherers, so tests that switch it set it back.
struct Screen
{
    // The defaults give a cell of 600 / 60 = 10 pixels a side. The gap is measured on the same
    // scale: 10 would take the whole default cell, which the constructor refuses.
    int shape = 3, mode = 0, gap = 0;
    double angle = 45, frequency = 60, xres = 600, yres = 600;
    bool normalize = false, hiRes = false;
    int width = 512, height = 512;
};

// Builds the ditherer and hands it out only after started has run Start, SetLut(nullptr) and
// Normalize, in that order. Tests of refused screens call the constructor directly instead.
std::unique_ptr<TDitherCluster> makeCluster(const Screen& s)
{
    return started(std::make_unique<TDitherCluster>(s.width, s.height, s.angle, s.frequency,
                                                    s.xres, s.yres, 0, 100, false, s.gap,
                                                    s.shape, s.mode, true, s.normalize,
                                                    s.hiRes));
}

// Share of inked pixels of a flat 16-bit sample over an area of the image.
double clusterCoverage(TDitherCluster& d, unsigned short sample, int x0 = 0, int y0 = 0,
                       int w = 256, int h = 256)
{
    // One row of the same sample serves the whole window. Both buffers are indexed from 0 while x0
    // and y only place the row on the page, so the window can lie anywhere.
    std::vector<unsigned short> row(static_cast<size_t>(w), sample);
    std::vector<unsigned char> out(static_cast<size_t>(w));
    long inked = 0;
    for (int y = y0; y < y0 + h; ++y) {
        // Needed before each row, because ink from the row above would otherwise stay in the white
        // pixels and be counted again. Ink is written as 1, so adding up the bytes counts pixels.
        std::fill(out.begin(), out.end(), 0);
        d.Dither(x0, y, row.data(), out.data(), w, 1);
        for (unsigned char v : out)
            inked += v;
    }
    return double(inked) / (double(w) * h);
}

// Measures distance around a circle of length 2: -0.99 and 0.99 differ by 1.98, which gives 2 -
// 1.98 = 0.02. Both arguments must lie in [-1, 1], or 2 - d could turn negative.
double cellDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 2 - d);
}

} // namespace

TEST(TDitherCluster, AdaptarTramaLeavesModeZeroAlone)
{
    // Modes of 0 and below ask for no fit, so the call returns false and leaves both in-out
    // arguments exactly as given.
    for (int mode : {0, -1}) {
        double f = 133, a = 15;
        EXPECT_FALSE(TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, mode, 3));
        EXPECT_EQ(f, 133);
        EXPECT_EQ(a, 15);
    }
}

TEST(TDitherCluster, SupercellFit)
{
    // angle 0: the frequency becomes minRes * mode / ix
    double f = 70, a = 0;
    // The lower resolution, 600, sets the fit: two cells at 70 lpi span 17.14 pixels, rounded to
    // 17, so the frequency becomes 1200 / 17 = 70.59.
    EXPECT_TRUE(TDitherCluster::AdaptarTrama(f, a, 600, 1200, 1000, 2, 3));
    EXPECT_EQ(a, 0);
    EXPECT_DOUBLE_EQ(f, 600.0 * 2 / 17);            // 2 * 600 / 70 = 17.1 -> 17

    // a frequency above half the lower resolution is capped first
    f = 500;
    a = 0;
    // The call changes both arguments in place, so each fit starts from fresh values. Here 500 is
    // capped at 600 / 2 = 300, whose cell of 2 pixels is already whole.
    TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, 1, 3);
    EXPECT_DOUBLE_EQ(f, 300);

    // 15 degrees at 600 dpi / 60 lpi: vector (10, 3) -> atan(0.3), |vector| = 600/f
    f = 60;
    a = 15;
    TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, 1, 3);
    // The 10-pixel cell vector at 15 degrees is (9.66, 2.59), which rounds to (10, 3). That turns
    // the angle to 16.70 degrees and the frequency to 600 / 10.44 = 57.47.
    EXPECT_NEAR(a, std::atan(0.3) * 57.29577951308, 1e-9);
    EXPECT_NEAR(f, 600 / std::hypot(10.0, 3.0), 1e-9);

    // 135 degrees: a negative arctangent turns by 180
    f = 60;
    a = 135;
    TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, 1, 3);
    // The vector (-7.07, 7.07) rounds to (-7, 7). Its arctangent of -1 is -45 degrees, and adding
    // 180 restores the right half of the turn.
    EXPECT_NEAR(a, 135, 1e-9);
    EXPECT_NEAR(f, 600 / std::hypot(7.0, 7.0), 1e-9);
}

TEST(TDitherCluster, SeamlessFitRepeatsOverTheHeight)
{
    struct Case { double angle, frequency; int height; };
    const Case cases[] = {{45, 60, 1000}, {15, 60, 1200}, {-30, 50, 900}, {75, 80, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        double f = c.frequency, a = c.angle;
        // Mode 5 fits the screen to the height, so the angle and frequency may move further than
        // in a supercell fit; the next checks allow 10 degrees and 10 %.
        ASSERT_TRUE(TDitherCluster::AdaptarTrama(f, a, 600, 600, c.height, 5, 3));
        EXPECT_NEAR(a, c.angle, 10);
        EXPECT_NEAR(f, c.frequency, c.frequency * 0.1);
        if (c.angle == 45) {
            EXPECT_EQ(a, 45);
        }
        // the screen at the adapted values maps row y and row y + height to the same place
        Screen s;
        s.angle = c.angle;
        s.frequency = c.frequency;
        s.mode = 5;
        s.height = c.height;
        auto d = makeCluster(s);
        // The constructor must apply the same fit as the direct call above, or the ditherer would
        // draw a screen other than the one reported.
        EXPECT_DOUBLE_EQ(d->Angle(), a);
        EXPECT_DOUBLE_EQ(d->Frequency(), f);
        for (int x : {0, 7, 123, 400})
            for (int y : {0, 13, 250}) {
                // CalcularPosicio turns page coordinates into cell coordinates in place, so each
                // of the two rows needs its own pair of variables.
                double u0 = x, v0 = y, u1 = x, v1 = y + c.height;
                d->CalcularPosicio(u0, v0);
                d->CalcularPosicio(u1, v1);
                // cell positions run over [-1, 1] and wrap: -1 and 1 are the same place
                EXPECT_LT(cellDistance(u0, u1), 0.01);
                EXPECT_LT(cellDistance(v0, v1), 0.01);
            }
    }
}

TEST(TDitherCluster, SeamlessFitOfHexagons)
{
    const double s = 600.0 / 50, sx = s * 12 / 7;
    double f = 50, a = 20;
    ASSERT_TRUE(TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, 5, 16));
    EXPECT_NEAR(a, 20, 2);
    EXPECT_NEAR(f, 50, 2);
    // (0, length) turned back by the new angle lies on a corner of the hexagonal cell grid
    const double r = -a / 57.29577951308, sc = 600 / f, scx = sc * 12 / 7;
    const double px = -std::sin(r) * 1000, py = std::cos(r) * 1000;
    // std::remainder gives the signed distance to the nearest multiple, so a point just short of a
    // corner reads as slightly negative, not as almost a full period. At 50 lpi the periods are 12
    // pixels one way and 12 * 12 / 7 = 20.57 the other.
    const double mx = std::remainder(px, scx), my = std::remainder(py, sc);
    EXPECT_NEAR(mx, 0, 1e-6);
    EXPECT_NEAR(my, 0, 1e-6);
    (void)sx;
}

TEST(TDitherCluster, ShapesSelectSpotFunctionAndRamp)
{
    Screen s;
    s.shape = 99;
    auto unknown = makeCluster(s);
    // An unknown shape number falls back to shape 3 and must take its ramp along, as the
    // comparison of the two ramps below confirms.
    EXPECT_EQ(unknown->Shape(), 3);
    s.shape = 3;
    auto euclidean = makeCluster(s);
    EXPECT_STREQ(unknown->GetNormalizeRamp(), euclidean->GetNormalizeRamp());
    // rfind with position 0 can match only at the start of the string, so this tests for a prefix
    // without searching the rest.
    EXPECT_EQ(std::string(euclidean->GetNormalizeRamp()).rfind("M0,0;L4,5;", 0), 0u);
    s.shape = 2;
    EXPECT_NE(std::string(makeCluster(s)->GetNormalizeRamp()).find("L98,90,L99,95;"),
              std::string::npos);
    for (int shape : {1, 14, 16, 17, 18}) {
        s.shape = shape;
        EXPECT_EQ(std::string(makeCluster(s)->GetNormalizeRamp()).rfind("M0,0;L5,5;L10,10;", 0),
                  0u);
    }
    // the same screen thresholds differ between two shapes
    s.shape = 0;
    // Only the shape has changed since the euclidean screen was built, so a differing threshold
    // can come only from the spot function. One difference in 20 pixels is enough.
    auto round = makeCluster(s);
    int differ = 0;
    for (int x = 0; x < 20; ++x)
        differ += round->Threshold(x, 3) != euclidean->Threshold(x, 3);
    EXPECT_GT(differ, 0);
}

TEST(TDitherCluster, ToneZeroWritesNothingAndFullToneIsSolid)
{
    Screen s;
    auto d = makeCluster(s);
    std::vector<unsigned short> zero(300, 0), full(300, 65535);
    // Filled with 7, a value that is neither ink nor blank, so that any write at tone zero would
    // show, even a write of 0.
    std::vector<unsigned char> out(300, 7);
    EXPECT_EQ(d->Dither(0, 5, zero.data(), out.data(), 300, 1), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(300, 7));
    std::fill(out.begin(), out.end(), 0);
    // The return value is the number of pixels inked, here the whole row. Tone zero returned 0
    // above.
    EXPECT_EQ(d->Dither(0, 5, full.data(), out.data(), 300, 1), 300);
    EXPECT_EQ(out, std::vector<unsigned char>(300, 1));
}

TEST(TDitherCluster, GapKeepsTheCellEdgeWhite)
{
    Screen s;
    s.shape = 0;
    s.gap = 2;
    auto d = makeCluster(s);
    // With a gap, full tone loses its unconditional ink and must reach the threshold like any
    // other tone. The bounds only ask that some paper stays white and that a sizeable dot still
    // prints.
    const double full = clusterCoverage(*d, 65535);
    EXPECT_LT(full, 0.95);
    EXPECT_GT(full, 0.3);
}

TEST(TDitherCluster, NormalisedCoverageFollowsTheTone)
{
    for (int shape : {0, 3, 16}) {
        Screen s;
        s.shape = shape;
        s.normalize = true;
        s.angle = 15;
        auto d = makeCluster(s);
        for (int grey : {32, 96, 128, 160, 224}) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << ", grey " << grey);
            // Multiplying by 257 stretches 8 bits to 16 without changing the share: 128 * 257 =
            // 32896, and 32896 / 65535 equals 128 / 255.
            EXPECT_NEAR(clusterCoverage(*d, (unsigned short)(grey * 257)), grey / 255.0, 0.02);
        }
    }
}

// The screens the earlier thresholds misprinted, through the 8-bit rows over the pixels the
// thresholds were ranked on: 45-degree supercells, decimal rulings and near-axis angles at 0
// degrees, supercells at other angles.
TEST(TDitherCluster, FlatTintsThroughTheRows)
{
    struct Case { int shape, mode; double angle, dpi, lpi; bool normalize; int tint; };
    const Case cases[] = {
        {0, 1, 45, 600, 60, false, 128}, {0, 1, 45, 600, 60, true, 128},
        {0, 2, 45, 600, 60, false, 128}, {0, 2, 45, 600, 60, true, 128},
        {0, 2, 45, 600, 60, false, 191}, {0, 2, 45, 600, 60, true, 191},
        {4, 2, 45, 1200, 150, false, 64},
        {14, 0, 0, 1200, 133.3, false, 166}, {0, 0, 0, 1200, 133.33, true, 128},
        {0, 0, 0, 1200, 171.5, true, 64}, {14, 0, 0, 1200, 133.5, false, 128},
        {3, 0, 0.005, 600, 60, false, 128}, {3, 0, 0.01, 600, 60.01, true, 191},
        {0, 1, 15, 1200, 150, true, 153}, {0, 1, 22.5, 1200, 150, false, 153},
        {0, 1, 75, 1200, 150, true, 153}, {0, 1, 105, 1200, 150, false, 153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", mode " << c.mode << ", "
                                        << c.angle << " degrees, " << c.dpi << " dpi, " << c.lpi
                                        << " lpi, normalise " << c.normalize << ", tint "
                                        << c.tint);
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.lpi;
        s.xres = s.yres = c.dpi;
        s.normalize = c.normalize;
        s.width = s.height = 1024;
        auto d = makeCluster(s);
        // The ditherer itself tells which area it measured, and the buffers and the average below
        // take their size from it, not from the 1024 x 1024 image.
        const int w = d->MeasuredWidth(), h = d->MeasuredHeight();
        std::vector<unsigned char> row(static_cast<size_t>(w), (unsigned char)c.tint);
        std::vector<unsigned char> out(static_cast<size_t>(w));
        long inked = 0;
        for (int y = 0; y < h; ++y) {
            std::fill(out.begin(), out.end(), 0);
            // The byte row selects the 8-bit overload of Dither, so the tint goes in as it is,
            // without the factor 257.
            d->Dither(0, y, row.data(), out.data(), w, 1);
            for (unsigned char v : out)
                inked += v;
        }
        EXPECT_NEAR(double(inked) / (double(w) * h), c.tint / 255.0, 0.02);
    }
}

// The screens that printed the wrong tone away from the first 1024 x 1024 pixels, through the
// 8-bit rows in 256 x 256 windows of an A4 page at 1200 dpi: resolutions as PNG (pixels per
// metre) and libvips TIFF files (pixels per centimetre) store 1200 dpi, a decimal ruling, angles
// a hair off the axes, and tied spot values at 90 degrees.
TEST(TDitherCluster, FlatTintsAnywhereOnThePage)
{
    struct Case
    {
        int shape;
        double angle, dpi, lpi;
        bool normalize;
        int tint, x0, y0;
    };
    // 1200 dpi is 47244.09 pixels per metre; stored as 47244 it reads back as 47244 * 0.0254 =
    // 1199.9976. At 150 lpi the cell is then a hair under 8 pixels, so its edges slide against the
    // pixel grid and the effect grows with the distance from the origin.
    const double perCentimetre = 1200.0000092, perMetre = 1199.9976;
    const Case cases[] = {
        {14, 0, perCentimetre, 150, false, 204, 0, 0},
        {14, 0, perCentimetre, 150, false, 204, 9000, 9000},
        {14, 0, perMetre, 150, false, 51, 0, 0},
        {14, 0, perMetre, 150, false, 51, 4500, 7000},
        {14, 0, 1200, 133.3, false, 204, 9000, 9000},
        {14, 0, 1200, 133.3, false, 51, 9665, 13775},
        {14, 0.005, 1200, 150, false, 191, 9000, 9000},
        {14, 0.005, 1200, 150, false, 64, 9000, 9000},
        {14, 0.005, 1200, 150, false, 153, 9000, 9000},
        {14, -0.005, 1200, 150, false, 191, 9000, 9000},
        {14, 89.995, 1200, 150, false, 191, 9000, 9000},
        {14, 90.005, 1200, 150, false, 64, 9000, 9000},
        {14, 359.995, 1200, 150, false, 191, 9000, 9000},
        {14, 0.05, 1200, 150, false, 191, 9000, 9000},
        {9, 90, 1200, 150, true, 115, 0, 0},
        {2, 90, 1200, 150, true, 115, 0, 0},
        {7, 90, 1200, 150, true, 77, 0, 0},
        {11, 90, 1200, 150, true, 166, 0, 0},
        {0, 0.3, 1200, 150, false, 128, 9000, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shape " << c.shape << ", " << c.angle << " degrees, " << c.dpi << " dpi, "
                     << c.lpi << " lpi, normalise " << c.normalize << ", tint " << c.tint << " at "
                     << c.x0 << ", " << c.y0);
        Screen s;
        s.shape = c.shape;
        s.angle = c.angle;
        s.frequency = c.lpi;
        s.xres = s.yres = c.dpi;
        s.normalize = c.normalize;
        // The full page size matters: the window at (9665, 13775) ends exactly at column 9921 and
        // row 14031, the far corner.
        s.width = 9921;
        s.height = 14031;
        auto d = makeCluster(s);
        const std::vector<unsigned char> row(256, (unsigned char)c.tint);
        std::vector<unsigned char> out(256);
        long inked = 0;
        for (int y = c.y0; y < c.y0 + 256; ++y) {
            std::fill(out.begin(), out.end(), 0);
            d->Dither(c.x0, y, row.data(), out.data(), 256, 1);
            for (unsigned char v : out)
                inked += v;
        }
        EXPECT_NEAR(double(inked) / (256.0 * 256), c.tint / 255.0, 0.02);
    }
}

// The screen repeats every turn: an angle beyond one prints exactly as its remainder does.
TEST(TDitherCluster, AnglesBeyondATurnPrintAsTheirRemainder)
{
    struct Case
    {
        double angle, remainder;
        int shape, mode;
        double dpi, lpi;
        bool normalize;
    };
    // Remainders keep the sign of the angle, as -450 gives -90, and 1e6 is 2777 turns plus 280.
    // Those written as subtractions carry the same rounding as the long angle, which the exact
    // comparisons below depend on.
    const Case cases[] = {
        {360.0000001, 360.0000001 - 360, 14, 0, 1200, 150, false},
        {360.5, 0.5, 0, 1, 600, 60, true},
        {375, 15, 3, 0, 1200, 133, false},
        {400, 40, 9, 4, 2400, 175, true},
        {449.9, 449.9 - 360, 2, 3, 1200, 150, false},
        {450, 90, 18, 1, 1200, 150, false},
        {540, 180, 16, 5, 600, 60, false},
        {720, 0, 7, 1, 720, 85, true},
        {1e6, 280, 3, 0, 1200, 150, false},
        {1e6, 280, 3, 5, 1200, 150, false},
        {-360.0000001, -(360.0000001 - 360), 11, 0, 1200, 150, false},
        {-370, -10, 3, 4, 1200, 150, true},
        {-450, -90, 17, 0, 600, 60, false},
        {-450, -90, 3, 5, 600, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " degrees, shape " << c.shape << ", mode "
                                        << c.mode << ", " << c.dpi << " dpi, " << c.lpi
                                        << " lpi, normalise " << c.normalize);
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.frequency = c.lpi;
        s.xres = s.yres = c.dpi;
        s.normalize = c.normalize;
        s.width = s.height = 1000;
        s.angle = c.angle;
        auto beyond = makeCluster(s);
        s.angle = c.remainder;
        auto within = makeCluster(s);
        EXPECT_EQ(beyond->Angle(), within->Angle());
        EXPECT_EQ(beyond->Frequency(), within->Frequency());
        for (unsigned short sample : {16384, 32768, 49152}) {
            const std::vector<unsigned short> row(128, sample);
            std::vector<unsigned char> a(128), b(128);
            long inked = 0, differ = 0;
            for (int y = 300; y < 428; ++y) {
                std::fill(a.begin(), a.end(), 0);
                std::fill(b.begin(), b.end(), 0);
                beyond->Dither(300, y, row.data(), a.data(), 128, 1);
                within->Dither(300, y, row.data(), b.data(), 128, 1);
                for (size_t x = 0; x < a.size(); ++x) {
                    inked += a[x];
                    differ += a[x] != b[x];
                }
            }
            // Not one pixel may differ, since equal angles must lead to equal thresholds. The
            // coverage check after it guards against two screens that agree only because both are
            // blank or solid.
            EXPECT_EQ(differ, 0) << "sample " << sample;
            if (!c.normalize)
                EXPECT_NEAR(inked / (128.0 * 128), sample / 65535.0, 0.03) << "sample " << sample;
        }
    }
}

namespace {

// The frequency (kx, ky), in cycles per pixel, within `reach` of (kx0, ky0) on each axis, where
// the Fourier transform of a screened window (its mean taken off) is strongest, found on ever
// finer grids.
std::pair<double, double> spectrumPeak(const std::vector<double>& window, int side, double kx0,
                                       double ky0, double reach)
{
    // One term of the Fourier sum: a unit vector turned back by k cycles for each pixel, so a
    // pattern of frequency k adds up in step.
    const auto turn = [&](double k, int i) { return std::polar(1.0, -2 * M_PI * k * i); };
    // Each round tries 9 x 9 points spaced reach / 4 apart and moves to the best. The next reach,
    // a third of this one, still exceeds that spacing, so the neighbours of the best point stay
    // covered. After six rounds the spacing is the first reach / 972.
    for (int round = 0; round < 6; ++round, reach /= 3) {
        double best = -1, bestX = kx0, bestY = ky0;
        for (int i = -4; i <= 4; ++i) {
            const double kx = kx0 + reach * i / 4;
            // Declared inside the loop so that the row sums start from zero for each kx.
            std::vector<std::complex<double>> rows(static_cast<size_t>(side)), along(rows);
            for (int x = 0; x < side; ++x)
                along[size_t(x)] = turn(kx, x);
            // The transform splits by axis: each row is summed once for this kx, and the nine ky
            // values below reuse those sums. The full 65536-pixel window is thus read 9 times a
            // round and not 81 times.
            for (int y = 0; y < side; ++y) {
                const double* line = &window[size_t(y) * size_t(side)];
                for (int x = 0; x < side; ++x)
                    rows[size_t(y)] += line[x] * along[size_t(x)];
            }
            for (int j = -4; j <= 4; ++j) {
                const double ky = ky0 + reach * j / 4;
                std::complex<double> sum = 0;
                for (int y = 0; y < side; ++y)
                    sum += rows[size_t(y)] * turn(ky, y);
                // Starting from -1 lets the first point win even when its sum is 0, so best always
                // belongs to a point that was tried.
                if (std::abs(sum) > best) {
                    best = std::abs(sum);
                    bestX = kx;
                    bestY = ky;
                }
            }
        }
        kx0 = bestX;
        ky0 = bestY;
    }
    return {kx0, ky0};
}

} // namespace

// The printed screen, measured by the spectrum of a flat 50 % tint in a 256 x 256 window away
// from the origin: its strongest line near the screen's lies within 0.5 % of its ruling and 0.1
// degrees of its angle, for plain screens, supercells, decimal rulings and angles near an axis.
TEST(TDitherCluster, SpectrumKeepsTheRulingAndAngle)
{
    struct Case { int shape, mode; double angle, dpi, lpi; };
    const Case cases[] = {
        {14, 0, 0, 1200.0000092, 150}, {14, 0, 0, 1199.9976, 150}, {14, 0, 0, 1200, 133.3},
        {14, 0, 0.005, 1200, 150},     {0, 0, 0.3, 1200, 150},     {0, 0, 15, 600, 60},
        {0, 0, 45, 1200, 133},         {14, 0, 22.5, 2400, 175},   {0, 2, 75, 1200, 133},
        {0, 1, 45, 600, 60},
    };
    const int side = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", mode " << c.mode << ", "
                                        << c.angle << " degrees, " << c.dpi << " dpi, " << c.lpi
                                        << " lpi");
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.lpi;
        s.xres = s.yres = c.dpi;
        s.width = 9921;
        s.height = 14031;
        auto d = makeCluster(s);
        std::vector<double> window(size_t(side) * side);
        const std::vector<unsigned char> row(side, 128);
        std::vector<unsigned char> out(side);
        for (int y = 0; y < side; ++y) {
            std::fill(out.begin(), out.end(), 0);
            // Moving the window over the page changes only the phase of the spectrum, and the peak
            // search looks at magnitude alone.
            d->Dither(5000, 7000 + y, row.data(), out.data(), side, 1);
            // Tint 128 inks about half the pixels, so taking off 0.5 brings the mean near zero and
            // keeps the constant part from leaking into the peak.
            for (int x = 0; x < side; ++x)
                window[size_t(y) * side + size_t(x)] = out[size_t(x)] - 0.5;
        }
        // the strongest line within 2 % of the screen's frequency on each axis
        const double k = d->Frequency() / c.dpi, a = d->Angle() / 57.29577951308;
        // The search starts at the screen's own frequency in cycles per pixel: 150 lpi at 1200 dpi
        // is 0.125, searched 0.0025 to either side. Frequency() and Angle() hold the adapted
        // values, so supercells are judged by the screen they were fitted to. The final spacing is
        // about 0.00002 of k, far below the tolerance.
        const auto [kx, ky] =
            spectrumPeak(window, side, k * std::cos(a), k * std::sin(a), 0.02 * k);
        const double bestRuling = std::hypot(kx, ky) / k;
        // Taking the remainder over a full turn keeps directions on either side of the half turn
        // close together; the factor converts radians to degrees.
        const double bestTurn = std::remainder(std::atan2(ky, kx) - a, 2 * M_PI) * 57.29577951308;
        EXPECT_NEAR(bestRuling, 1, 0.005);
        EXPECT_NEAR(bestTurn, 0, 0.1);
    }
}

// A screen narrower than its repeat (1200 pixels at 1200 dpi, 133 lpi, 0 degrees) is measured
// over the columns it has, and prints its tone over them.
TEST(TDitherCluster, NarrowNormalisedScreensPrintTheirToneOverTheirWidth)
{
    for (int width : {50, 300}) {
        Screen s;
        s.shape = 14;
        s.angle = 0;
        s.frequency = 133;
        s.xres = s.yres = 1200;
        s.normalize = true;
        s.width = width;
        auto d = makeCluster(s);
        for (int percent : {15, 50, 90}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << percent << " %");
            // The tint is rounded to 8 bits, 15 % becoming 38, and the coverage is compared with
            // 38 / 255, so this rounding does not use up the tolerance.
            const int grey = int(std::lround(percent * 2.55));
            // Covers all the columns the screen has and 1200 rows, one full repeat of 133 cells
            // down the page.
            EXPECT_NEAR(clusterCoverage(*d, (unsigned short)(grey * 257), 0, 0, width, 1200),
                        grey / 255.0, 0.02);
        }
    }
}

// Screens at oblique angles, plain and supercells (45 degrees too), normalised or not: their
// geometry (angle and ruling as adapted) stays, they are drawn as tiles, and their rows and
// tone tables are recorded with the thresholds ranked within each cell.
TEST(TDitherCluster, ObliqueScreensKeepTheirRowsAndTones)
{
    struct Case
    {
        int shape, mode;
        double angle, dpi, lpi;
        bool normalize;
        uint64_t expected;
        double adaptedAngle, adaptedLpi;     // the geometry, unchanged
    };
    // Mode 0 rows keep the angle and ruling they were given. In the others the fit moves them: two
    // 10-pixel cells at 45 degrees give (14.14, 14.14), rounded to (14, 14), and 1200 / 19.80 =
    // 60.61 lpi. Mode 1 rounds to (7, 7), half of that, and so reaches the same ruling.
    const Case cases[] = {
        {3, 0, 15, 600, 60, true, 15461962228822678162ull, 15, 60},
        {0, 0, 45, 1200, 133, true, 3495541774712301939ull, 45, 133},
        {14, 0, 75, 2400, 175, true, 11993244547248215036ull, 75, 175},
        {16, 0, 45, 720, 85, true, 16762835954169683704ull, 45, 85},
        {2, 0, 15, 1200, 133, false, 8279641444504969040ull, 15, 133},
        {14, 0, 75, 600, 60, false, 10280165356480501648ull, 75, 60},
        {3, 1, 15, 600, 60, true, 4940229247872784395ull, 16.699244233992946, 57.469577113269089},
        {0, 2, 75, 1200, 133, true, 17204275615576550117ull,
         73.610459665962239, 135.43983551594405},
        {14, 3, 15, 2400, 175, false, 16969738724805339473ull, 15.376251248825566,
         173.55697070468227},
        {3, 4, 75, 720, 85, false, 8144446346756753776ull, 74.744881296939198, 84.197569853474803},
        {0, 2, 45, 600, 60, false, 2118155466501835249ull, 45, 60.609152673132648},
        {0, 1, 45, 600, 60, true, 5156155210840634607ull, 45, 60.609152673132648},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", mode " << c.mode << ", "
                                        << c.angle << " degrees, " << c.dpi << " dpi, " << c.lpi
                                        << " lpi, normalise " << c.normalize);
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.lpi;
        s.xres = s.yres = c.dpi;
        s.normalize = c.normalize;
        auto d = makeCluster(s);
        EXPECT_DOUBLE_EQ(d->Angle(), c.adaptedAngle);
        EXPECT_DOUBLE_EQ(d->Frequency(), c.adaptedLpi);
        EXPECT_TRUE(d->UsesTile());
        // FNV-1a over the tone table and the rows of a few tints
        uint64_t hash = 1469598103934665603ull;
        // Feeds the value in as eight bytes, lowest first, by shifting, so the hash does not
        // depend on the byte order of the machine.
        const auto add = [&](uint64_t v) {
            for (int b = 0; b < 8; ++b, v >>= 8)
                hash = (hash ^ (v & 0xFF)) * 1099511628211ull;
        };
        // A step of 7 samples the tone table at 9363 places. Going through uint32_t first keeps a
        // negative tone from spreading its sign into the upper bytes.
        for (int sample = 0; sample < 65536; sample += 7)
            add(uint64_t(uint32_t(d->Tone((unsigned short)sample))));
        std::vector<unsigned char> out(300);
        for (int grey : {13, 64, 128, 191, 242}) {
            const std::vector<unsigned short> row(300, (unsigned short)(grey * 257));
            for (int y = 0; y < 300; y += 3) {
                std::fill(out.begin(), out.end(), 0);
                d->Dither(0, y, row.data(), out.data(), 300, 1);
                for (unsigned char v : out)
                    add(v);
            }
        }
        // The hash says only that something differs, not where. An intended change to thresholds,
        // tones or rows needs new expected values.
        EXPECT_EQ(hash, c.expected);
    }
}

// Cells of 2, 3 and 4 pixels a side (1200 dpi at 600, 400 and 300 lpi), plain and normalised,
// at 0 and 90 degrees and in between: a ramp steps up without going back and every tint prints
// within the half step its cell allows plus a little; and the first tints of a euclidean dot at
// 90 degrees print their own tone.
TEST(TDitherCluster, SmallCellsStepMonotonically)
{
    for (double lpi : {600.0, 400.0, 300.0})
        for (double angle : {0.0, 90.0, 15.0})
            for (bool normalize : {false, true}) {
                SCOPED_TRACE(testing::Message() << lpi << " lpi, " << angle << " degrees, "
                                                << "normalise " << normalize);
                Screen s;
                s.shape = 3;
                s.angle = angle;
                s.frequency = lpi;
                s.xres = s.yres = 1200;
                s.normalize = normalize;
                s.width = s.height = 1024;
                auto d = makeCluster(s);
                ASSERT_TRUE(d->UsesTile());
                // Pixels in one cell, and so the number of tone steps it can show alone. At 600
                // lpi there are 4, so the steps are 0.25 and a tint may miss by 0.125 plus the
                // margin of 0.03.
                const double pixels = std::pow(1200 / lpi, 2);
                double previous = 0;
                for (int grey = 0; grey < 256; ++grey) {
                    const double c =
                        clusterCoverage(*d, (unsigned short)(grey * 257), 512, 256, 64, 64);
                    EXPECT_GE(c, previous) << "grey " << grey;
                    EXPECT_NEAR(c, grey / 255.0, 0.5 / pixels + 0.03) << "grey " << grey;
                    previous = c;
                }
            }
    // a euclidean dot at 90 degrees printed 1.5 % for any tint above 0
    Screen s;
    // The cell is now 8 x 8, and one pixel in each would already print 1 / 64 = 1.56 %. Tint 1
    // asks for 0.39 %, about one pixel in four cells, so the dots must start in some cells before
    // others.
    s.angle = 90;
    s.frequency = 150;
    s.xres = s.yres = 1200;
    auto d = makeCluster(s);
    for (int grey : {1, 2, 3})
        EXPECT_NEAR(clusterCoverage(*d, (unsigned short)(grey * 257)), grey / 255.0, 0.004);
}

TEST(TDitherCluster, SupercellRealisesTheScreen)
{
    Screen s;
    s.mode = 2;
    s.angle = 15;
    auto super = makeCluster(s);
    ASSERT_TRUE(super->UsesTile());
    // the adapted screen, drawn on its own pixels
    EXPECT_NEAR(super->TileAngle(), super->Angle(), 1e-9);
    EXPECT_NEAR(super->TileFrequency(), super->Frequency(), 1e-9);
    for (int grey : {32, 128, 224})
        EXPECT_NEAR(clusterCoverage(*super, (unsigned short)(grey * 257)), grey / 255.0, 0.02);

    // the same screen built from one cell puts its dots in the same places
    Screen cellOnly = s;
    // Mode 0 applies no fit, so the plain screen is given the angle and frequency the supercell
    // arrived at; otherwise the dots would drift apart across the row.
    cellOnly.mode = 0;
    cellOnly.angle = super->Angle();
    cellOnly.frequency = super->Frequency();
    auto plain = makeCluster(cellOnly);
    std::vector<unsigned short> row(200, 32768);
    std::vector<unsigned char> a(200), b(200);
    long same = 0;
    for (int y = 0; y < 200; ++y) {
        std::fill(a.begin(), a.end(), 0);
        std::fill(b.begin(), b.end(), 0);
        super->Dither(0, y, row.data(), a.data(), 200, 1);
        plain->Dither(0, y, row.data(), b.data(), 200, 1);
        for (int x = 0; x < 200; ++x)
            same += a[size_t(x)] == b[size_t(x)];
    }
    // The two may rank pixels at a dot's rim differently, so 36000 of the 40000 pixels have to
    // agree, not all of them.
    EXPECT_GT(same, 200 * 200 * 9 / 10);
}

TEST(TDitherCluster, SeamlessAndHexagonsNeverUseASupercell)
{
    Screen s;
    s.mode = 5;
    s.angle = 15;
    // Mode 5 is tried with an ordinary shape. The hexagons below are tried in mode 1, which does
    // fit supercells, so there it is the shape that rules one out.
    EXPECT_FALSE(makeCluster(s)->UsesSupercell());
    s.mode = 1;
    s.shape = 16;
    EXPECT_FALSE(makeCluster(s)->UsesSupercell());
    s.shape = 17;
    EXPECT_FALSE(makeCluster(s)->UsesSupercell());
}

TEST(TDitherCluster, RowsJoinAtAnyStart)
{
    // a row screened in two pieces equals the row screened at once
    Screen s;
    s.angle = 30;
    auto d = makeCluster(s);
    std::vector<unsigned short> row(300);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (unsigned short)(i * 200);
    std::vector<unsigned char> whole(300, 0), parts(300, 0);
    d->Dither(0, 77, row.data(), whole.data(), 300, 1);
    d->Dither(0, 77, row.data(), parts.data(), 100, 1);
    // The page position and both pointers must move on by the same 100 pixels. The second piece
    // starts in the middle of a cell, so its start has to be worked out from x alone, not carried
    // over from the first call.
    d->Dither(100, 77, row.data() + 100, parts.data() + 100, 200, 1);
    EXPECT_EQ(whole, parts);
}

TEST(TDitherCluster, RefusesUnusableScreens)
{
    // Only constructs the object, without Start, so the exceptions have to come from the
    // constructor itself.
    const auto build = [](double frequency, double res, int gap) {
        TDitherCluster d(100, 100, 45, frequency, res, res, 0, 100, false, gap, 3, 0, true,
                         false, false);
    };
    EXPECT_THROW(build(0, 600, 0), std::invalid_argument);
    EXPECT_THROW(build(-5, 600, 0), std::invalid_argument);
    EXPECT_THROW(build(60, 0, 0), std::invalid_argument);
    EXPECT_THROW(build(60, 600, 10), std::invalid_argument);    // gap of a whole cell
    // One pixel of the 10-pixel cell is left for the dot, which is enough.
    EXPECT_NO_THROW(build(60, 600, 9));
}

TEST(TDitherCluster, RowsFollowThePixelMapping)
{
    // the row path steps the cell position along the row; it must ink the pixels that the
    // exact mapping of each pixel inks, whatever the resolutions
    struct Case { double xres, yres, angle, frequency; bool hiRes; int x0; };
    const Case cases[] = {
        {600, 600, 15, 60, false, 0},   {1200, 600, 30, 85, false, 77},
        {600, 1200, 75, 50, false, -300}, {300, 300, 45, 150, true, 1000},
    };
    for (const Case& c : cases)
        for (int mode : {0, 5}) {
            SCOPED_TRACE(testing::Message()
                         << c.xres << " x " << c.yres << ", " << c.angle << ", mode " << mode);
            Screen s;
            s.xres = c.xres;
            s.yres = c.yres;
            s.angle = c.angle;
            s.frequency = c.frequency;
            s.hiRes = c.hiRes;
            s.width = 1200;
            s.mode = mode;
            auto d = makeCluster(s);
            // seamless screens step along the cell; the others read their tile
            ASSERT_TRUE(mode == 5 ? d->HasCell() : d->UsesTile());
            std::vector<unsigned short> row(1200);
            // The factor 977 is odd, so the 1200 samples are all different and neighbours lie far
            // apart. A row read one pixel out of place would therefore show.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = (unsigned short)(i * 977 % 65536);
            long differ = 0;
            for (int y = 0; y < 40; ++y) {
                std::vector<unsigned char> out(1200, 0);
                d->Dither(c.x0, y, row.data(), out.data(), 1200, 1);
                for (int i = 0; i < 1200; ++i) {
                    const int tone = d->Tone(row[size_t(i)]);
                    const bool ink = tone != 0 && tone >= d->Threshold(c.x0 + i, y);
                    differ += ink != (out[size_t(i)] == 1);
                }
            }
            EXPECT_EQ(differ, 0);
        }
}

TEST(TDitherCluster, RowsReadTheThresholdOfEveryPixel)
{
    // every pixel of whole cells, screened at its own threshold and one below it: the row path
    // must ink exactly where Threshold() says, including pixels that land on the cell period
    struct Case { int shape, mode; double angle, frequency, res; bool hiRes; int x0, y0; };
    const Case cases[] = {
        {16, 0, 0, 30, 300, false, 0, 0},           {17, 0, 0, 30, 300, false, 0, 0},
        {3, 0, 0, 60, 600, false, 0, 0},            {0, 0, 45, 60, 600, false, -300, -50},
        {2, 0, 90, 50, 600, false, 0, 0},           {1, 0, 30, 85, 1200, false, 77, 3},
        {14, 0, 0, 75, 300, false, 0, 0},           {16, 0, 15, 40, 600, false, 0, 0},
        {3, 0, 15, 60, 600, true, 0, 0},            {18, 5, 15, 60, 600, false, 0, 0},
        {0, 0, 22.5, 133, 2400, false, 1000000, 500000},
        {3, 2, 15, 60, 600, false, -1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", mode " << c.mode << ", "
                                        << c.angle << " degrees, " << c.frequency << " lpi, "
                                        << c.res << " dpi, from " << c.x0 << ", " << c.y0);
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.frequency;
        s.xres = s.yres = c.res;
        s.hiRes = c.hiRes;
        s.width = 640;
        auto d = makeCluster(s);
        // Three cells down the page: 600 dpi at 60 lpi gives 30 rows. With hiRes the cell is 16
        // times as large each way, which gives 480.
        const int rows = 3 * int(std::ceil(c.res / c.frequency * (c.hiRes ? 16 : 1)));
        long differ = 0;
        std::vector<unsigned short> at(640), below(640);
        for (int y = c.y0; y < c.y0 + rows; ++y) {
            for (int i = 0; i < 640; ++i) {
                const int32_t t = d->Threshold(int64_t(c.x0) + i, y);
                // A threshold of 65536 does not fit 16 bits and would wrap to 0. Clamped to 65535
                // it still has to ink, as full tone without a gap does so anywhere. The screens
                // are not normalised, so a sample can stand for its tone.
                at[size_t(i)] = (unsigned short)std::min(t, 65535);
                // The limit is 65534 because 65535 is full tone, which inks without regard to the
                // threshold and would break the expectation of a white pixel.
                below[size_t(i)] = (unsigned short)std::min(t - 1, 65534);
            }
            std::vector<unsigned char> inkAt(640, 0), inkBelow(640, 0);
            d->Dither(c.x0, y, at.data(), inkAt.data(), 640, 1);
            d->Dither(c.x0, y, below.data(), inkBelow.data(), 640, 1);
            // without a gap the full tone inks even where the threshold is 65536
            for (int i = 0; i < 640; ++i)
                differ += (inkAt[size_t(i)] != 1) + (inkBelow[size_t(i)] != 0);
        }
        EXPECT_EQ(differ, 0);
    }
    // the reported pixel: 0 degrees, 30 lpi at 300 dpi, shape 16, lands on the row period
    Screen s;
    s.shape = 16;
    s.angle = 0;
    s.frequency = 30;
    s.xres = s.yres = 300;
    auto d = makeCluster(s);
    // a tone just reaching that pixel's threshold
    const auto tone = (unsigned short)std::min(d->Threshold(416, 10), 65535);
    const std::vector<unsigned short> row(512, tone);
    std::vector<unsigned char> out(512, 0);
    d->Dither(0, 10, row.data(), out.data(), 512, 1);
    // Makes sure the clamped tone really reaches the threshold. Otherwise ink at 416 could come
    // from the full-tone rule and prove nothing about the threshold read there.
    ASSERT_GE(d->Tone(tone), d->Threshold(416, 10));
    EXPECT_EQ(out[416], 1);
}

TEST(TDitherCluster, TilesRepeatOnThePixelGrid)
{
    // a long supercell (75 degrees, 50 lpi at 600 dpi, three cells), a plain screen at an angle
    // and one near the axis: a pixel a brick further, or a brick row down and shifted, reads
    // the same threshold
    struct Case
    {
        int mode;
        double angle, frequency;
    };
    const Case cases[] = {{3, 75, 50}, {0, 15, 85}, {0, 0.3, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.angle << " degrees");
        Screen s;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.frequency;
        s.width = 1200;
        auto d = makeCluster(s);
        ASSERT_TRUE(d->UsesTile());
        // The tile repeats like brickwork: w pixels along a row, and h rows down with a sideways
        // shift. Going down by h alone would land in a different part of the tile.
        const int64_t w = d->TileWidth(), h = d->TileHeight(), shift = d->TileShift();
        EXPECT_LE(w * h, TDitherCluster::kMaxTileEntries);
        for (int grey : {64, 128, 192})
            EXPECT_NEAR(clusterCoverage(*d, (unsigned short)(grey * 257), 0, 0, 256, 256),
                        grey / 255.0, 0.02);
        // Takes in the last column of a brick and a row more than one brick above the origin,
        // where wrapping matters.
        for (int64_t x : {int64_t(0), int64_t(17), w - 1})
            for (int64_t y : {int64_t(0), int64_t(5), -h - 3}) {
                EXPECT_EQ(d->Threshold(x, y), d->Threshold(x + w, y));
                EXPECT_EQ(d->Threshold(x, y), d->Threshold(x + shift, y + h));
            }
        // within 0.09 % and 0.045 degrees of the screen asked for
        EXPECT_NEAR(d->TileFrequency() / d->Frequency(), 1, 0.0009);
        // The remainder over 360 lets an angle just under a full turn compare as close to 0.
        EXPECT_NEAR(std::remainder(d->TileAngle() - d->Angle(), 360), 0, 0.045);
    }
}

// Cells a whole number of pixels at 0 and 90 degrees (1200 dpi, 150 lpi: 8 x 8 pixels): in each
// cell every pixel has a threshold of its own, even where spot values are equal (the double
// dot at 90 degrees switched four pixels at one tint), and for every shape and mode.
TEST(TDitherCluster, EqualSpotValuesNeverSwitchTogether)
{
    for (double angle : {0.0, 90.0})
        for (int shape = 0; shape <= 18; ++shape)
            for (int mode : {0, 2}) {
                if (shape == 16 || shape == 17)
                    continue; // hexagonal cells are not 8 x 8
                SCOPED_TRACE(testing::Message()
                             << angle << " degrees, shape " << shape << ", mode " << mode);
                Screen s;
                s.shape = shape;
                s.mode = mode;
                s.angle = angle;
                s.frequency = 150;
                s.xres = s.yres = 1200;
                auto d = makeCluster(s);
                int tied = 0;
                // The cells start at the origin and are exactly 8 pixels wide, so these steps
                // visit 64 whole cells. Thresholds are compared within a cell only; two cells may
                // share a value.
                for (int cy = 0; cy < 64; cy += 8)
                    for (int cx = 0; cx < 64; cx += 8) {
                        std::vector<int32_t> t;
                        for (int y = cy; y < cy + 8; ++y)
                            for (int x = cx; x < cx + 8; ++x)
                                t.push_back(d->Threshold(x, y));
                        std::sort(t.begin(), t.end());
                        // unique keeps one of each run of equal values, which is why the sort
                        // comes first, and the distance from its result to the end counts the
                        // extras: 3, 3, 5, 7 gives 1.
                        tied += int(t.end() - std::unique(t.begin(), t.end()));
                    }
                EXPECT_EQ(tied, 0);
            }
}

TEST(TDitherCluster, RefusesOutOfRangeScreens)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double res, frequency, angle; };
    // The finite cases are out of scale: 20000 lpi at 600 dpi would need a cell of 0.03 pixels,
    // and 0.05 lpi one of 12000.
    const Case cases[] = {
        {1e300, 60, 45}, {0.5, 60, 45}, {600, 1e-300, 45}, {600, 0.05, 45}, {600, 20000, 45},
        {600, 60, -inf}, {600, 60, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.res << " dpi, " << c.frequency << " lpi, "
                                        << c.angle << " degrees");
        // Runs the plain, supercell and seamless modes, since a fit done before the range check
        // must not let a bad value through.
        for (int mode : {0, 1, 5})
            EXPECT_THROW(TDitherCluster(100, 100, c.angle, c.frequency, c.res, c.res, 0, 100,
                                        false, 0, 3, mode, true, false, false),
                         std::invalid_argument);
    }
}

TEST(TDitherCluster, TileWrapsNegativeCoordinates)
{
    Screen s;
    s.mode = 1;
    s.angle = 15;
    auto d = makeCluster(s);
    ASSERT_TRUE(d->UsesTile());
    std::vector<unsigned short> row(200, 30000);
    std::vector<unsigned char> a(200, 0), b(200, 0);
    // Going down one brick row adds the shift and the height, which takes this start to (-w, 0),
    // and one more width leads to (0, 0). The % operator of C++ keeps a negative sign, so the wrap
    // has to deal with it explicitly.
    d->Dither(-d->TileWidth() - int(d->TileShift()), -d->TileHeight(), row.data(), a.data(), 200,
              1);
    d->Dither(0, 0, row.data(), b.data(), 200, 1);
    EXPECT_EQ(a, b);
}

TEST(TDitherCluster, RowsMatchAPlainThresholdLoop)
{
    // thousands of rows through the row path against the pixel-by-pixel rule: ink where the
    // tone is not 0 and reaches the pixel's threshold (the full tone always, without a gap);
    // a pixel left white keeps the byte it had
    struct Case { double angle, frequency, xres, yres; int shape, gap; bool normalize, hiRes;
                  int x0, y0, stride, width; };
    const Case cases[] = {
        {45, 60, 600, 600, 3, 0, false, false, 0, 0, 1, 2000},
        {15, 85, 1200, 600, 0, 0, true, false, -777, 40, 1, 1500},
        {75, 50, 600, 1200, 16, 2, false, false, 123, -90, 3, 900},
        {30, 150, 300, 300, 1, 0, false, true, 1000001, 70001, 1, 1200},
        {22.5, 133, 2400, 2400, 2, 0, true, false, 5, 3, 2, 1000},
        {0, 40, 600, 600, 17, 1, false, false, -2, 0, 1, 1300},
    };
    for (const Case& c : cases)
        for (int mode : {0, 5}) {
            SCOPED_TRACE(testing::Message()
                         << c.angle << " degrees, " << c.frequency << " lpi, " << c.xres << " x "
                         << c.yres << " dpi, shape " << c.shape << ", gap " << c.gap << ", stride "
                         << c.stride << ", mode " << mode);
            Screen s;
            s.mode = mode;
            s.angle = c.angle;
            s.frequency = c.frequency;
            s.xres = c.xres;
            s.yres = c.yres;
            s.shape = c.shape;
            s.gap = c.gap;
            s.normalize = c.normalize;
            s.hiRes = c.hiRes;
            s.width = c.width;
            auto d = makeCluster(s);
            ASSERT_TRUE(mode == 5 ? d->HasCell() && !d->UsesSupercell() : d->UsesTile());
            // The last pixel sits at (width - 1) * stride, and nothing is needed after it: 900
            // pixels at stride 3 take 2698 elements, not 2700.
            const size_t span = size_t(c.width - 1) * size_t(c.stride) + 1;
            std::vector<unsigned short> src(span);
            std::vector<unsigned char> src8(span), got(span), want(span);
            long differ = 0, countsDiffer = 0;
            for (int row = 0; row < 500; ++row) {
                const int y = c.y0 + row;
                for (size_t i = 0; i < span; ++i) {
                    // ramps, flat runs, and the extremes
                    const size_t k = i + size_t(row) * 131;
                    // Samples come in runs of 97. Every fifth run is flat, taking 65535 and 0 in
                    // turn, and the rest are scattered over the 16-bit range. The row offset of
                    // 131 moves the pattern so that rows differ.
                    src[i] = (k / 97) % 5 == 0 ? (unsigned short)((k / 97) % 2 ? 0 : 65535)
                                               : (unsigned short)(k * 40503 % 65536);
                    src8[i] = (unsigned char)(src[i] >> 8);
                    // The old bytes are 2 or 0, never the ink value 1. A row loop that clears a
                    // white pixel, or writes between the strides, therefore shows up in the
                    // comparison.
                    want[i] = (unsigned char)(k % 3 == 0 ? 2 : 0);
                }
                const bool wide = row % 2 == 0;
                // Odd rows go through the 8-bit overload. The 16-bit copy is rebuilt from those
                // bytes, 0x12 becoming 0x1212, so that the plain loop below looks up the tone for
                // the same sample.
                if (!wide)
                    for (size_t i = 0; i < span; ++i)
                        src[i] = (unsigned short)(src8[i] * 257);
                got = want;
                const int written =
                    wide ? d->Dither(c.x0, y, src.data(), got.data(), c.width, c.stride)
                         : d->Dither(c.x0, y, src8.data(), got.data(), c.width, c.stride);
                int expected = 0;
                for (int i = 0; i < c.width; ++i) {
                    const size_t at = size_t(i) * size_t(c.stride);
                    const int32_t tone = d->Tone(src[at]);
                    if (tone != 0 && ((tone >= 65535 && c.gap == 0) ||
                                      tone >= d->Threshold(int64_t(c.x0) + i, y))) {
                        want[at] = 1;
                        ++expected;
                    }
                }
                // Compares the whole span, including the elements the stride skips.
                for (size_t i = 0; i < span; ++i)
                    differ += got[i] != want[i];
                countsDiffer += written != expected;
            }
            EXPECT_EQ(differ, 0);
            EXPECT_EQ(countsDiffer, 0);
        }
}

namespace {

// Rows of seeded random samples, starts, lengths (below 1024, the screen's width) and strides
// through the row loop in use,
// against the pixel-by-pixel rule; the number of pixels that differ.
long rowsAgainstThresholds(TDitherCluster& d, unsigned seed, int rows, int gap)
{
    // The standard fixes the output of mt19937 for a given seed, so a failing row comes back on
    // the next run.
    std::mt19937 random(seed);
    long differ = 0;
    for (int row = 0; row < rows; ++row) {
        const int x0 = int(random() % 2000001) - 1000000;
        const int y = int(random() % 2000001) - 1000000;
        // Lengths from 1 to 700 include rows shorter than one vector and rows that leave a
        // remainder after the last full one.
        const int n = 1 + int(random() % 700);
        const int stride = 1 + int(random() % 3);
        const size_t span = size_t(n - 1) * size_t(stride) + 1;
        std::vector<unsigned short> src(span);
        std::vector<unsigned char> got(span), want(span);
        for (size_t i = 0; i < span; ++i) {
            const unsigned k = random();
            // One sample in seven is an extreme, because random values would seldom hit 0 or
            // 65535, the two tones with rules of their own. The others take bits 8 to 23 of k.
            src[i] = k % 7 == 0 ? (unsigned short)(k % 2 ? 0 : 65535) : (unsigned short)(k >> 8);
            want[i] = (unsigned char)(k % 5 == 0 ? 2 : 0);
        }
        got = want;
        d.Dither(x0, y, src.data(), got.data(), n, stride);
        for (int i = 0; i < n; ++i) {
            const size_t at = size_t(i) * size_t(stride);
            const int32_t tone = d.Tone(src[at]);
            // The gap must be the one the ditherer was built with, since it decides whether full
            // tone may skip the threshold.
            if (tone != 0 &&
                ((tone >= 65535 && gap == 0) || tone >= d.Threshold(int64_t(x0) + i, y)))
                want[at] = 1;
        }
        for (size_t i = 0; i < span; ++i)
            differ += got[i] != want[i];
    }
    return differ;
}

bool processorHasAvx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    // Sets up the processor data that __builtin_cpu_supports reads. The builtins exist only in
    // GCC-compatible compilers, hence the condition; elsewhere the answer is no.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

TEST(TDitherCluster, EveryRowLoopMatchesAPlainThresholdLoop)
{
    // The choice of loop is shared by all ditherers, so it is kept here and put back at the end
    // for the tests that follow.
    const TDitherCluster::RowLoop used = TDitherCluster::UsedRowLoop();
    struct Case { double angle, frequency, res; int shape, gap; bool hiRes; };
    const Case cases[] = {
        {45, 60, 600, 3, 0, false}, {15, 85, 1200, 0, 0, false}, {75, 50, 600, 16, 2, false},
        {30, 150, 300, 1, 0, true}, {22.5, 133, 2400, 2, 1, false}, {0, 40, 600, 17, 0, false},
    };
    int loopsRun = 0;
    for (TDitherCluster::RowLoop loop :
         {TDitherCluster::kPlainRowLoop, TDitherCluster::kAvx2RowLoop}) {
        // UseRowLoop refuses a loop this processor cannot run. Skipping it is fine, because the
        // count after the loops checks that none was skipped without cause.
        if (!TDitherCluster::UseRowLoop(loop))
            continue;
        ++loopsRun;
        ASSERT_EQ(TDitherCluster::UsedRowLoop(), loop);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "loop " << loop << ", " << c.angle << " degrees, "
                                            << c.frequency << " lpi, " << c.res << " dpi");
            Screen s;
            s.angle = c.angle;
            s.frequency = c.frequency;
            s.xres = s.yres = c.res;
            s.shape = c.shape;
            s.gap = c.gap;
            s.hiRes = c.hiRes;
            s.width = 1024;
            s.mode = 5; // the cell, stepped along the row
            auto d = makeCluster(s);
            ASSERT_TRUE(d->HasCell());
            ASSERT_FALSE(d->UsesSupercell());
            // The reference c points into the array, so &c - cases is the index of the case. The
            // seed thus changes with each case of a loop and stays the same from run to run.
            const unsigned seed = 7919u * unsigned(loopsRun + (&c - cases));
            EXPECT_EQ(rowsAgainstThresholds(*d, seed, 400, c.gap), 0);
        }
    }
    EXPECT_EQ(loopsRun, processorHasAvx2() ? 2 : 1);
    ASSERT_TRUE(TDitherCluster::UseRowLoop(used));
}

TEST(TDitherCluster, RowLoopFollowsTheProcessor)
{
    // without AVX2 the plain loop, and a process never runs the AVX2 loop it lacks
    EXPECT_EQ(TDitherCluster::RowLoopFor(false), TDitherCluster::kPlainRowLoop);
#if defined(__x86_64__) && defined(__GNUC__)
    EXPECT_EQ(TDitherCluster::RowLoopFor(true), TDitherCluster::kAvx2RowLoop);
#endif
    // The call must succeed exactly when the processor has AVX2. A refusal is a plain false, not
    // an exception.
    EXPECT_EQ(TDitherCluster::UseRowLoop(TDitherCluster::kAvx2RowLoop), processorHasAvx2());
    // Leaves the processor's own loop selected, whatever the call above did.
    EXPECT_TRUE(TDitherCluster::UseRowLoop(TDitherCluster::RowLoopFor(processorHasAvx2())));
    EXPECT_EQ(TDitherCluster::UsedRowLoop(), TDitherCluster::RowLoopFor(processorHasAvx2()));
}

TEST(TDitherCluster, FirstRowsFromManyThreadsAtOnce)
{
    // a fresh process whose first rows come from 8 threads together: each screens correctly
    // and the process settles on the processor's loop
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style googletest starts the test binary afresh for the child, so no
    // earlier test has chosen a row loop there. The child exits with 0 only if no pixel differed
    // and the loop in use is the one for this processor.
    EXPECT_EXIT(
        {
            Screen s;
            s.angle = 15;
            s.frequency = 85;
            s.width = 1024;
            s.mode = 5;
            auto d = makeCluster(s);
            std::atomic<int> waiting{8};
            std::atomic<long> differ{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    // A simple barrier: each thread counts itself in and spins until all 8 have
                    // arrived, so their first rows start as close together as possible.
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) {
                    }
                    // The threads share one ditherer but draw different rows, with seeds 101 to
                    // 108. The total is atomic, as they all add to it.
                    differ += rowsAgainstThresholds(*d, unsigned(101 + t), 50, 0);
                });
            for (std::thread& thread : threads)
                thread.join();
            const bool settled =
                TDitherCluster::UsedRowLoop() == TDitherCluster::RowLoopFor(processorHasAvx2());
            std::exit(differ == 0 && settled ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Cells of two to two and a half pixels in supercell modes: every pixel of a repeat of the tile
// switches at its own tone, and flat tints print their tone.
TEST(TDitherCluster, SmallSupercellCellsSwitchOnePixelAtATime)
{
    struct Case
    {
        int shape, mode;
        double angle, lpi;
    };
    const Case cases[] = {
        {18, 4, 52.5, 600}, {18, 2, 52.5, 600}, {18, 3, 52.5, 600}, {3, 4, 52.5, 600},
        {0, 3, 15, 500},    {14, 2, 75, 480},   {9, 4, 22.5, 540},  {5, 2, 45, 560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", mode " << c.mode << ", "
                                        << c.angle << " degrees, " << c.lpi << " lpi");
        Screen s;
        s.shape = c.shape;
        s.mode = c.mode;
        s.angle = c.angle;
        s.frequency = c.lpi;
        s.xres = s.yres = 1200;
        s.width = s.height = 1024;
        auto d = makeCluster(s);
        ASSERT_TRUE(d->UsesTile());
        const int64_t pixels = int64_t(d->TileWidth()) * d->TileHeight();
        // A tile of more than 65535 pixels has to use some threshold twice, so the check for
        // distinct values makes sense only up to that size. Larger tiles are covered by the tints
        // below.
        if (pixels <= 65535) {
            std::map<int32_t, int> counts;
            for (int y = 0; y < d->TileHeight(); ++y)
                for (int x = 0; x < d->TileWidth(); ++x)
                    ++counts[d->Threshold(x, y)];
            int most = 0;
            for (const auto& kv : counts)
                most = std::max(most, kv.second);
            EXPECT_EQ(most, 1) << "tile of " << pixels << " pixels";
        }
        // Takes every third tint from 1 to 253. With cells of about 4 to 6 pixels, a tolerance of
        // 0.02 can hold only if the steps are spread over many cells.
        for (int tint = 1; tint < 255; tint += 3)
            EXPECT_NEAR(clusterCoverage(*d, (unsigned short)(tint * 257), 500, 700, 128, 128),
                        tint / 255.0, 0.02)
                << "tint " << tint;
    }
}
