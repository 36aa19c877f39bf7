// TDitherClusterTableTest.cpp (halftone tests)
// The full tone table of AM screens: eighteen thousand screens, each measured in five windows of
// an A4 page. It is built optimised and without the sanitizers (halftone_tests runs the same
// code under them).

#include "TDitherCluster.h"

#include "DitherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// An A4 page at 1200 dpi, and the 256 x 256 windows the table measures on it: the four corners
// and the middle.
const int kPageWidth = 9921, kPageHeight = 14031, kWindow = 256;
const int kWindows[5][2] = {{0, 0},
                            {kPageWidth - kWindow, 0},
                            {0, kPageHeight - kWindow},
                            {kPageWidth - kWindow, kPageHeight - kWindow},
                            {(kPageWidth - kWindow) / 2, (kPageHeight - kWindow) / 2}};

// A resolution as files store it: pixels per inch, per metre as whole numbers (PNG), or per
// centimetre as a 32-bit float (TIFF as libvips writes it).
enum Stored { kPerInch, kPerMetre, kPerCentimetre };

double storedResolution(double dpi, Stored stored)
{
    switch (stored) {
    case kPerMetre:
        return std::round(dpi / 0.0254) * 0.0254;
    case kPerCentimetre:
        return double(float(dpi / 2.54)) * 2.54;
    default:
        return dpi;
    }
}

// How many window pixels each threshold has, cumulated: atThreshold[t] pixels of threshold <= t.
std::vector<int64_t> windowThresholds(const TDitherCluster& d, int x0, int y0)
{
    std::vector<int64_t> atThreshold(65538, 0);
    for (int64_t y = y0; y < y0 + kWindow; ++y)
        for (int64_t x = x0; x < x0 + kWindow; ++x)
            ++atThreshold[size_t(d.Threshold(x, y))];
    for (size_t t = 1; t < atThreshold.size(); ++t)
        atThreshold[t] += atThreshold[t - 1];
    return atThreshold;
}

// Coverage of each 8-bit tint over the window, as the rows screen it: tone 0 never, the full
// tone without a gap always, otherwise from its threshold on.
std::vector<double> tintCoverage(const TDitherCluster& d, const std::vector<int64_t>& atThreshold)
{
    const double pixels = double(kWindow) * kWindow;
    std::vector<double> coverage(256);
    for (int a = 0; a < 256; ++a) {
        const int32_t tone = d.Tone((unsigned short)(a * 257));
        const int64_t inked = tone == 0       ? 0
                              : tone == 65535 ? int64_t(pixels)
                                              : atThreshold[size_t(tone)];
        coverage[size_t(a)] = double(inked) / pixels;
    }
    return coverage;
}

} // namespace

// A screen whose normalisation can be switched after it is built: the thresholds do not depend
// on it, so one build serves both.
class SwitchedCluster : public TDitherCluster
{
public:
    using TDitherCluster::TDitherCluster;

    void SetNormalize(bool on)
    {
        normalize = on;
        SetLut(nullptr);
        Normalize();
    }
};

// Every shape, mode, normalisation, angle and usual ruling, at the resolution as given and as
// PNG and libvips TIFF files store it: in each 256 x 256 window at the corners and the middle of
// an A4 page, each 8-bit tint prints its tone within 0.02, no tint prints lighter than a lighter
// one, and a ramp never prints flat over more than a few tints; each screen is drawn as a tile
// within 0.09 % and 0.045 degrees of its ruling and angle (the smallest cells here, 7
// pixels, have 49 pixels: a count every 5.2 tints). Each screen is built once and measured with
// normalisation off, then on. The cases run on two threads.
TEST(TDitherCluster, EveryScreenPrintsItsToneEverywhereOnThePage)
{
    struct Setting { double dpi, lpi; };
    const Setting settings[] = {{600, 60}, {720, 85}, {1200, 133}, {1200, 133.3},
                                {1200, 133.33}, {1200, 150}, {1200, 171.5}, {2400, 175}};
    const double angles[] = {0, 0.005, 15, 22.5, 45, 75, 90, 105};
    struct Case
    {
        Setting setting;
        double angle;
        int mode, shape;
        Stored stored;
    };
    std::vector<Case> cases;
    for (Stored stored : {kPerInch, kPerMetre, kPerCentimetre})
        for (const Setting& setting : settings)
            for (double angle : angles)
                for (int mode = 0; mode <= 4; ++mode)
                    for (int shape = 0; shape <= 18; ++shape)
                        cases.push_back({setting, angle, mode, shape, stored});
    // the issue's own screens among them
    ASSERT_EQ(storedResolution(1200, kPerMetre), 1199.9976);
    ASSERT_NEAR(storedResolution(1200, kPerCentimetre), 1200.0000092, 1e-7);
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            const double dpi = storedResolution(c.setting.dpi, c.stored);
            auto d = started(std::make_unique<SwitchedCluster>(
                kPageWidth, kPageHeight, c.angle, c.setting.lpi, dpi, dpi, 0, 100, false, 0,
                c.shape, c.mode, true, false, false));
            // drawn as a tile within 0.09 % and 0.045 degrees of the screen asked for
            ASSERT_TRUE(d->UsesTile()) << dpi << " dpi, " << c.setting.lpi << " lpi, " << c.angle
                                       << " degrees, mode " << c.mode << ", shape " << c.shape;
            EXPECT_NEAR(d->TileFrequency() / d->Frequency(), 1, 0.0009 + 1e-12);
            EXPECT_NEAR(std::remainder(d->TileAngle() - d->Angle(), 360), 0, 0.045 + 1e-9);
            std::vector<std::vector<int64_t>> windows;
            for (const auto& w : kWindows)
                windows.push_back(windowThresholds(*d, w[0], w[1]));
            for (bool normalize : {false, true}) {
                if (normalize)
                    d->SetNormalize(true);
                for (size_t w = 0; w < windows.size(); ++w) {
                    SCOPED_TRACE(testing::Message()
                                 << dpi << " dpi, " << c.setting.lpi << " lpi, " << c.angle
                                 << " degrees, mode " << c.mode << ", shape " << c.shape
                                 << ", normalise " << normalize << ", window at " << kWindows[w][0]
                                 << ", " << kWindows[w][1]);
                    const std::vector<double> coverage = tintCoverage(*d, windows[w]);
                    double worst = 0, drop = 0;
                    int worstTint = 0, run = 0, longestRun = 0;
                    for (int a = 0; a < 256; ++a) {
                        const double error = std::fabs(coverage[size_t(a)] - a / 255.0);
                        if (error > worst) {
                            worst = error;
                            worstTint = a;
                        }
                        if (a > 0) {
                            drop = std::max(drop, coverage[size_t(a - 1)] - coverage[size_t(a)]);
                            run = coverage[size_t(a)] == coverage[size_t(a - 1)] ? run + 1 : 0;
                            longestRun = std::max(longestRun, run + 1);
                        }
                    }
                    ASSERT_LE(worst, 0.02)
                        << "tint " << worstTint << " prints " << coverage[size_t(worstTint)];
                    ASSERT_EQ(drop, 0);
                    ASSERT_LE(longestRun, 8);
                }
            }
        }
    };
    std::thread other(run);
    run();
    other.join();
}
