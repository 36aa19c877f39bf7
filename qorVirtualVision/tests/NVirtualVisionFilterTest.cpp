// NVirtualVisionFilterTest.cpp (qorVirtualVision tests)
// The filter over bands in memory: mapping, sampling, light, mask and squares.

#include "NVirtualVisionFilter.h"
#include "NVirtualVisionPanel.h"
#include "UNCopyBits.h"
#include "VirtualVisionFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// An interleaved band of w x h pixels of n channels over its own memory.
struct Band
{
    Band(int w, int h, int n, int value) : memory(size_t(w * h * n), uint8_t(value))
    {
        std::memset(&band, 0, sizeof(band));
        band.version = 2;
        band.bounds = {0, 0, h, w};
        band.firstChannel = 0;
        band.lastChannel = int16_t(n - 1);
        band.stepCols = n;
        band.stepRows = int64_t(w) * n;
        band.stepPlanes = 1;
        std::memcpy(band.planeMap, qorTypes::kNormalPlaneMap, sizeof(band.planeMap));
        band.data = memory.data();
    }
    uint8_t& at(int x, int y, int k)
    {
        return memory[size_t(y * band.bounds.right + x) * size_t(band.stepCols) + size_t(k)];
    }

    std::vector<uint8_t> memory;
    qorTypes::TImageRect band;
};

// A texture whose channel k at (x, y) is 10 x + y + 40 k.
Band gradient(int w, int h)
{
    Band t(w, h, 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                t.at(x, y, k) = uint8_t(10 * x + y + 40 * k);
    return t;
}

class FilterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        panel = vvtest::squarePanel(10, 0, 10);
        vvFilterData& d = filter.Data();
        d.panel = &panel;
        d.mode = 2;
        d.dither = 1;
        d.blendOverDestination = 1;
        d.textureKind = 3;
        d.textureScale = 1.0;
        d.modelScale = 1.0;
        d.imageChannels = 3;
        d.fillMode = 1;
        d.shadowIndex = -2;
        d.textureAlphaOffset = -1;
        for (int i = 0; i < 256; ++i)
            d.lightTable[i] = i;
    }

    void run(Band& source, Band& destination)
    {
        qorTypes::VRect zero{0, 0, 10, 10};
        ASSERT_EQ(filter.Filter(&source.band, &destination.band, &zero, &zero), 0);
    }

    NVirtualVisionPanel panel;
    NVirtualVisionFilter filter;
};

} // namespace

TEST_F(FilterTest, EqualCellsCopyTheTextureBitExact)
{
    Band texture = gradient(10, 10);
    Band photo(10, 10, 3, 0);
    Band out(10, 10, 3, 0);
    filter.Data().texture = &texture.band;
    run(photo, out);
    EXPECT_EQ(out.memory, texture.memory);

    // Point sampling gives the same, also through a texture grid 20 pixels to the right that
    // wraps back into the tile.
    Band wrapped(10, 10, 3, 0);
    filter.Data().dither = 0;
    filter.Data().rapport.tileRect = {0, 0, 10, 10};
    NVirtualTextureGrid moved;
    moved.SetGrid(vvtest::squareGrid(20, 0, 10));
    panel.SetTextureGrid(moved);
    run(photo, wrapped);
    EXPECT_EQ(wrapped.memory, texture.memory);
}

TEST_F(FilterTest, MaskLightAndShadows)
{
    Band texture(10, 10, 3, 200);
    Band photo(10, 10, 3, 0);
    Band out(10, 10, 3, 0);
    Band mask(10, 10, 1, 255);
    mask.at(1, 1, 0) = 0;
    mask.at(2, 2, 0) = 128;
    filter.Data().texture = &texture.band;
    filter.Data().mask = &mask.band;
    run(photo, out);
    EXPECT_EQ(out.at(1, 1, 0), 0) << "mask 0 leaves the pixel";
    EXPECT_EQ(out.at(2, 2, 0), 100) << "mask 128 blends about half-way";
    EXPECT_EQ(out.at(3, 3, 0), 200);

    // Light 100 doubles the table: with no shading the index is 255 and the result white.
    for (int i = 0; i < 256; ++i)
        filter.Data().lightTable[i] = 2 * i;
    filter.Data().mask = nullptr;
    Band white(10, 10, 3, 0);
    run(photo, white);
    EXPECT_EQ(white.memory, std::vector<uint8_t>(300, 255));

    // Shading from the photograph's own colour: a black photograph gives light 0, black.
    filter.Data().shadowIndex = -1;
    Band dark(10, 10, 3, 7);
    run(photo, dark);
    EXPECT_EQ(dark.at(5, 5, 1), 0);
}

TEST_F(FilterTest, SquaresAlternateAtTheirSize)
{
    Band photo(10, 10, 3, 0);
    Band out(10, 10, 3, 0);
    vvFilterData& d = filter.Data();
    d.mode = 1;
    d.squareSize = 4;
    const uint8_t a[4] = {0, 255, 255, 255};
    const uint8_t b[4] = {255, 255, 255, 255};
    std::memcpy(d.squareColors[0], a, 4);
    std::memcpy(d.squareColors[1], b, 4);
    run(photo, out);
    // Footprints left of 4 have index 1 on both axes (same parity: colour A), then B.
    EXPECT_EQ(out.at(1, 1, 0), 0);
    EXPECT_EQ(out.at(5, 1, 0), 255);
    EXPECT_EQ(out.at(5, 5, 0), 0);
}

TEST_F(FilterTest, NothingIsDrawnWithoutSectorsOrTexture)
{
    Band texture = gradient(10, 10);
    Band photo(10, 10, 3, 0);
    Band out(10, 10, 3, 9);
    NVirtualModelGrid single;
    NFGridSelection one;
    one.SetNumOfPoints(1, 1);
    one.SetPoint(0, 0, {0, 0});
    single.SetGrid(one);
    NVirtualVisionPanel lonely = panel;
    lonely.SetModelGrid(single);
    filter.Data().panel = &lonely;
    filter.Data().texture = &texture.band;
    run(photo, out);
    EXPECT_EQ(out.memory, std::vector<uint8_t>(300, 9));

    // An image fill without a texture band selects no render step: nothing is blended.
    filter.Data().panel = &panel;
    filter.Data().texture = nullptr;
    run(photo, out);
    EXPECT_EQ(out.memory, std::vector<uint8_t>(300, 9));
}

TEST_F(FilterTest, TrapezoidKeepsTextureColumnsOnLinesThroughTheVanishingPoint)
{
    // Top edge from x 30 to 70, bottom edge from 0 to 100: the sides meet at (50, -66.7).
    NFGridSelection model;
    model.SetNumOfPoints(2, 2);
    model.SetPoint(0, 0, {0, 30});
    model.SetPoint(0, 1, {0, 70});
    model.SetPoint(1, 1, {100, 100});
    model.SetPoint(1, 0, {100, 0});
    NVirtualModelGrid grid;
    grid.SetGrid(model);
    panel.SetModelGrid(grid);
    NVirtualTextureGrid texture;
    texture.SetGrid(vvtest::squareGrid(0, 0, 100));
    panel.SetTextureGrid(texture);

    // A grey texture whose value is its column.
    Band design(100, 100, 1, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            design.at(x, y, 0) = uint8_t(x);
    Band photo(100, 100, 1, 0);
    Band out(100, 100, 1, 0);
    vvFilterData& d = filter.Data();
    d.texture = &design.band;
    d.textureKind = 1;
    d.imageChannels = 1;
    d.dither = 0;
    d.rapport.tileRect = {0, 0, 100, 100};
    qorTypes::VRect zero{0, 0, 100, 100};
    ASSERT_EQ(filter.Filter(&photo.band, &out.band, &zero, &zero), 0);

    for (int y : {5, 30, 60, 95}) {
        const double yc = y + 0.5;
        for (int column : {25, 50, 75}) {
            // Where texture column `column` should cross this row.
            const double bottomX = column;
            const double expected = 50 + (bottomX - 50) * (yc + 200.0 / 3) / (100 + 200.0 / 3);
            int found = -1;
            for (int x = 0; x < 100 && found < 0; ++x)
                if (out.at(x, y, 0) >= column)
                    found = x;
            EXPECT_NEAR(found, expected, 1.0) << "row " << y << ", column " << column;
        }
    }
}

TEST(SmallAreaAverage, GivesTheOlderLayersBytesAndWeight)
{
    // Footprints inside one pixel, over two to ten columns and rows, with integer, half and
    // nearly whole edges, thinner than the layer's 0.0001, and at random; interleaved and
    // planar pixels; 1, 3 and 4 channels. Where the inline path takes a footprint it writes
    // the layer's very bytes and weight; the footprints it leaves (wider than 10) are the
    // layer's sampling grid.
    const int w = 24, h = 20;
    std::vector<uint8_t> pixels(size_t(w * h * 4));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 2654435761u) >> 23);
    struct Rect { double x0, y0, x1, y1; };
    std::vector<Rect> rects = {
        {0.2, 0.2, 0.7, 0.7},   {0.5, 0, 2.5, 1},       {0, 0, 1, 1},
        {3, 4, 13, 14},         {3, 4, 13.001, 5},      {1.99999, 2.5, 3.00001, 3.5},
        {5, 5, 5.00005, 6},     {5, 5, 6, 5.00009},     {0.9999, 0.9999, 1.0001, 1.0001},
        {7.25, 3.5, 8.75, 4.5}, {12.5, 8.5, 22.5, 18.5}, {2.3, 1.1, 3.2, 2.05},
    };
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 400; ++k) {
        const double x0 = 12 * next(), y0 = 8 * next();
        const double side = k % 3 == 0 ? 3 * next() : 1 + 0.3 * (next() - 0.5);
        rects.push_back({x0, y0, x0 + side, y0 + side * (0.7 + 0.6 * next())});
    }
    struct Layout { int64_t rowStep, colStep, planeStep; };
    for (const int n : {1, 3, 4})
        for (const Layout& l : {Layout{w * 4, 4, 1}, Layout{w, 1, w * h}}) {
            for (const Rect& r : rects) {
                uint8_t mine[4] = {1, 2, 3, 4}, theirs[4] = {1, 2, 3, 4};
                double weight = -1;
                bool taken = false;
                switch (n) {
                case 1:
                    taken = NVirtualVisionFilter::SmallAreaAverage<1>(
                        r.x0, r.y0, r.x1, r.y1, pixels.data(), l.rowStep, l.colStep,
                        l.planeStep, mine, &weight);
                    break;
                case 3:
                    taken = NVirtualVisionFilter::SmallAreaAverage<3>(
                        r.x0, r.y0, r.x1, r.y1, pixels.data(), l.rowStep, l.colStep,
                        l.planeStep, mine, &weight);
                    break;
                default:
                    taken = NVirtualVisionFilter::SmallAreaAverage<4>(
                        r.x0, r.y0, r.x1, r.y1, pixels.data(), l.rowStep, l.colStep,
                        l.planeStep, mine, &weight);
                    break;
                }
                const double expected = UNCopyBits::CalculateDitherColor(
                    r.x0, r.y0, r.x1, r.y1, pixels.data(), int(l.rowStep), n, int(l.colStep),
                    int(l.planeStep), theirs, n);
                EXPECT_EQ(taken, r.x1 - r.x0 <= 10 && r.y1 - r.y0 <= 10)
                    << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
                if (!taken)
                    continue;
                ASSERT_EQ(std::memcmp(&weight, &expected, sizeof(double)), 0)
                    << n << " channels at " << r.x0 << "," << r.y0 << " " << r.x1 << ","
                    << r.y1 << ": " << weight << " against " << expected;
                ASSERT_EQ(std::memcmp(mine, theirs, 4), 0)
                    << n << " channels at " << r.x0 << "," << r.y0 << " " << r.x1 << ","
                    << r.y1;
            }
        }
}

TEST(SmallAreaAverage, AveragesOnAndNearHalvesGiveTheOlderLayersBytes)
{
    // Neighbouring pixels one level apart under equal weights either side of their boundary
    // average to a half, exactly or within rounding, and moving the footprint by 1e-15 to
    // 1e-8 brings the average that close to one: where the rounding is decided, the layer's
    // bytes every time.
    const int w = 8, h = 3;
    std::vector<uint8_t> pixels(size_t(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                pixels[size_t((y * w + x) * 3 + k)] = uint8_t(10 * k + 100 + x + y * 7);
    const double offsets[] = {0,     1e-15, -1e-15, 3e-14, -3e-14, 1e-12, -1e-12,
                              1e-10, -1e-10, 2e-9,  -2e-9, 1e-8,   -1e-8};
    for (int x = 1; x + 1 < w; ++x)
        for (const double side : {0.5, 0.75, 0.3, 0.6, 0.9, 0.375})
            for (const double height : {1.0, 0.75, 0.3, 0.6})
                for (const double d : offsets) {
                    const double x0 = x - side + d, x1 = x + side + d;
                    const double y0 = 1 + (1 - height) / 2, y1 = y0 + height;
                    uint8_t mine[3] = {1, 2, 3}, theirs[3] = {1, 2, 3};
                    double weight = -1;
                    ASSERT_TRUE(NVirtualVisionFilter::SmallAreaAverage<3>(
                        x0, y0, x1, y1, pixels.data(), w * 3, 3, 1, mine, &weight));
                    UNCopyBits::CalculateDitherColor(x0, y0, x1, y1, pixels.data(), w * 3, 3, 3,
                                                     1, theirs, 3);
                    ASSERT_EQ(std::memcmp(mine, theirs, 3), 0)
                        << "at " << x0 << "," << y0 << " " << x1 << "," << y1 << ": "
                        << int(mine[0]) << " against " << int(theirs[0]);
                }
}
