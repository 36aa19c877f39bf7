// TDitherClusterTableTest.cpp (halftone tests)
// The full tone table of AM screens: twelve thousand screens, some of millions of pixels. It is
// built optimised and without the sanitizers (halftone_tests runs the same code under them).

#include "TDitherCluster.h"

#include "DitherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Coverage of each 8-bit tint over the pixels a screen's thresholds were ranked on (one repeat
// or the patch): every pixel of a repeat of at most 256 x 256, else 65536 pixels of it drawn at
// random. A pixel inks as the rows screen it: tone 0 never, the full tone without a gap always,
// otherwise from its threshold on.
std::vector<double> measuredTintCoverage(const TDitherCluster& d)
{
    const int64_t w = d.MeasuredWidth(), h = d.MeasuredHeight();
    std::vector<int64_t> atThreshold(65538, 0);
    int64_t pixels = 0;
    if (w * h <= 65536) {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x, ++pixels)
                ++atThreshold[size_t(d.Threshold(x, y))];
    }
    else {
        std::mt19937 random(uint32_t(w * 31 + h));
        for (; pixels < 65536; ++pixels)
            ++atThreshold[size_t(d.Threshold(int64_t(random() % uint64_t(w)),
                                             int64_t(random() % uint64_t(h))))];
    }
    for (size_t t = 1; t < atThreshold.size(); ++t)
        atThreshold[t] += atThreshold[t - 1];
    std::vector<double> coverage(256);
    for (int a = 0; a < 256; ++a) {
        const int32_t tone = d.Tone((unsigned short)(a * 257));
        const int64_t inked = tone == 0 ? 0 : tone == 65535 ? pixels : atThreshold[size_t(tone)];
        coverage[size_t(a)] = double(inked) / double(pixels);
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

// Every shape, mode, normalisation, angle and usual ruling: each 8-bit tint prints its tone,
// within 0.02 and a pixel of the repeat, over the pixels the thresholds were ranked on (one
// repeat of the screen up to 1024 pixels a side, else a 1024 x 1024 patch), and no tint prints
// lighter than a lighter one. Each screen is built once and measured with normalisation off,
// then on. The cases run on two threads.
TEST(TDitherCluster, EveryScreenPrintsItsTone)
{
    struct Setting { double dpi, lpi; };
    const Setting settings[] = {{600, 60}, {720, 85}, {1200, 133}, {1200, 133.3},
                                {1200, 133.33}, {1200, 150}, {1200, 171.5}, {2400, 175}};
    const double angles[] = {0, 0.005, 15, 22.5, 45, 75, 90, 105};
    struct Case { Setting setting; double angle; int mode, shape; };
    std::vector<Case> cases;
    for (const Setting& setting : settings)
        for (double angle : angles)
            for (int mode = 0; mode <= 4; ++mode)
                for (int shape = 0; shape <= 18; ++shape)
                    cases.push_back({setting, angle, mode, shape});
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            auto d = started(std::make_unique<SwitchedCluster>(
                1024, 1024, c.angle, c.setting.lpi, c.setting.dpi, c.setting.dpi, 0, 100, false,
                0, c.shape, c.mode, true, false, false));
            const int64_t w = d->MeasuredWidth(), h = d->MeasuredHeight();
            for (bool normalize : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.setting.dpi << " dpi, " << c.setting.lpi << " lpi, " << c.angle
                             << " degrees, mode " << c.mode << ", shape " << c.shape
                             << ", normalise " << normalize);
                if (normalize)
                    d->SetNormalize(true);
                if (d->UsesSupercell() && d->SuperX() <= 1024 && d->SuperY() <= 1024)
                    EXPECT_TRUE(w == d->SuperX() && h == d->SuperY()) << w << " x " << h;
                else
                    EXPECT_TRUE((w == 1024 && h == 1024) || (w <= 1024 && h <= 1024 && w * h > 0))
                        << w << " x " << h;
                const std::vector<double> coverage = measuredTintCoverage(*d);
                double worst = 0, drop = 0;
                int worstTint = 0;
                for (int a = 0; a < 256; ++a) {
                    const double error = std::fabs(coverage[size_t(a)] - a / 255.0);
                    if (error > worst) {
                        worst = error;
                        worstTint = a;
                    }
                    if (a > 0)
                        drop = std::max(drop, coverage[size_t(a - 1)] - coverage[size_t(a)]);
                }
                // a small repeat prints its tints in steps of one of its pixels
                EXPECT_LE(worst, 0.02 + 1.0 / double(w * h))
                    << "tint " << worstTint << " prints " << coverage[size_t(worstTint)];
                EXPECT_EQ(drop, 0);
            }
        }
    };
    std::thread other(run);
    run();
    other.join();
}
