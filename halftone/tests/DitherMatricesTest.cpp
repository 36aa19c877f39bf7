// DitherMatricesTest.cpp (halftone tests)
// Properties of the generated threshold matrices: every threshold present, the first at (0, 0),
// and a dispersed (blue-noise) pattern at every tone: little energy at low frequencies.

#include "DitherMatrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Matrix
{
    const char* name;
    const int32_t* data;
    int width, height;
    double aspect;          // vertical pixel pitch / horizontal pitch
};

const Matrix kMatrices[] = {
    {"1x1", DitherMatrix_1x1, kDitherMatrix1x1Width, kDitherMatrix1x1Height, 1},
    {"2x1", DitherMatrix_2x1, kDitherMatrix2x1Width, kDitherMatrix2x1Height, 2},
    {"4x1", DitherMatrix_4x1, kDitherMatrix4x1Width, kDitherMatrix4x1Height, 4},
};

// Variance of the local ink density over a window about `side` device units across, divided
// by the variance white noise of the same density would give. A low-pass measure: blue noise
// keeps its energy at high frequencies, so the ratio is far below 1.
double lowFrequencyRatio(const Matrix& m, int threshold, int side)
{
    const int w = side, h = std::max(1, int(std::lround(side / m.aspect)));
    const int W = m.width, H = m.height;
    // summed-area table of the inked pixels, on the torus
    std::vector<int> sum(size_t(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            sum[size_t(y + 1) * (W + 1) + x + 1] = (m.data[size_t(y) * W + x] < threshold) +
                                                   sum[size_t(y) * (W + 1) + x + 1] +
                                                   sum[size_t(y + 1) * (W + 1) + x] -
                                                   sum[size_t(y) * (W + 1) + x];
    const auto box = [&](int x0, int y0, int x1, int y1) {     // [x0, x1) x [y0, y1)
        return sum[size_t(y1) * (W + 1) + x1] - sum[size_t(y0) * (W + 1) + x1] -
               sum[size_t(y1) * (W + 1) + x0] + sum[size_t(y0) * (W + 1) + x0];
    };
    const auto window = [&](int x, int y) {
        int total = 0;
        for (int yy = y; yy < y + h;) {
            const int y0 = yy % H, y1 = std::min(H, y0 + (y + h - yy));
            for (int xx = x; xx < x + w;) {
                const int x0 = xx % W, x1 = std::min(W, x0 + (x + w - xx));
                total += box(x0, y0, x1, y1);
                xx += x1 - x0;
            }
            yy += y1 - y0;
        }
        return total;
    };
    const double g = double(threshold) / 65536, area = double(w) * h;
    double variance = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double d = window(x, y) / area - g;
            variance += d * d;
        }
    variance /= double(W) * H;
    return variance / (g * (1 - g) / area);
}

} // namespace

TEST(DitherMatrices, EveryThresholdOccursAndTheFirstIsAtTheOrigin)
{
    for (const Matrix& m : kMatrices) {
        SCOPED_TRACE(m.name);
        EXPECT_GE(m.width * m.height, 65536);
        EXPECT_EQ(m.data[0], 0);
        std::vector<int> seen(65536, 0);
        for (int i = 0; i < m.width * m.height; ++i) {
            ASSERT_GE(m.data[i], 0);
            ASSERT_LE(m.data[i], 65535);
            ++seen[size_t(m.data[i])];
        }
        for (int v = 0; v < 65536; ++v)
            ASSERT_GE(seen[size_t(v)], 1) << "threshold " << v;
    }
}

TEST(DitherMatrices, LowFrequencyEnergyIsSmall)
{
    for (const Matrix& m : kMatrices)
        for (int threshold : {2048, 8192, 32768, 57344}) {
            SCOPED_TRACE(testing::Message() << m.name << ", threshold " << threshold);
            // white noise gives about 1; these patterns stay below 0.28
            EXPECT_LT(lowFrequencyRatio(m, threshold, 16), 0.3);
        }
}
