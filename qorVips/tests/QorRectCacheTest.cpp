// QorRectCacheTest.cpp (qorVips tests)
// The rectangle cache: window sizes, serving requests, copying rectangles out.

#include "QorRectCache.h"

#include "LayerTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Describes a half-open rectangle over interleaved samples. For columns 4 to 6 with two bands,
// lastChannel is 1, columnStep 2 and rowStep 4. Requests that just position the window need no
// pixels; those that copy out pass a buffer.
QorCacheRect _request(int64_t left, int64_t top, int64_t right, int64_t bottom, int bands,
                      void* pixels = nullptr)
{
    QorCacheRect r{};
    r.top = top;
    r.left = left;
    r.bottom = bottom;
    r.right = right;
    r.lastChannel = int16_t(bands - 1);
    r.columnStep = bands;
    r.rowStep = bands * (right - left);
    r.planeStep = 1;
    r.pixels = pixels;
    return r;
}

} // namespace

TEST(QorRectCache, WindowGrowsOnlyWhenARequestNeedsIt)
{
    // The image is wider than the first window and lower than it could be, so both growth and
    // clipping show.
    OwnedImage image(imageOf(std::vector<uint8_t>(5000 * 100, 0), 5000, 100, 1));
    QorRectCache* cache = qor_initcache(image);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->window.kind, 2);
    EXPECT_EQ(cache->window.lastChannel, 0);

    // Ten columns are asked for, but the window takes 2048 from the request's left edge, 100 to
    // 2148, and the full 100 rows of the image.
    QorCacheRect narrow = _request(100, 0, 110, 10, 1);
    QorCacheRect* window = qor_preparecache(cache, &narrow);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(cache->width, 2048);
    EXPECT_EQ(cache->height, 100);
    EXPECT_EQ(window->left, 100);
    EXPECT_EQ(window->right, 2148);
    EXPECT_EQ(window->rowStep, 2048);

    // 3000 columns exceed the 2048 held, so the buffer grows to exactly the request.
    QorCacheRect wide = _request(0, 0, 3000, 10, 1);
    ASSERT_NE(qor_preparecache(cache, &wide), nullptr);
    EXPECT_EQ(cache->width, 3000);
    EXPECT_EQ(cache->height, 100);
    // A narrower request keeps the larger buffer; the window is clipped to the image.
    QorCacheRect late = _request(4000, 50, 4010, 60, 1);
    ASSERT_NE(qor_preparecache(cache, &late), nullptr);
    EXPECT_EQ(cache->width, 3000);
    // 4000 + 3000 would pass the edge of the image, so the window ends at 5000 while the buffer
    // width stays 3000.
    EXPECT_EQ(cache->window.right, 5000);
    EXPECT_EQ(cache->window.bottom, 100);

    // Three bands do not match the one-band image, so no window is returned.
    QorCacheRect otherBands = _request(0, 0, 10, 10, 3);
    EXPECT_EQ(qor_preparecache(cache, &otherBands), nullptr);
    qor_disposecache(cache);
    qor_disposecache(nullptr);
}

TEST(QorRectCache, FillCopiesOnlyWhatTheWindowHolds)
{
    OwnedImage image(imageOf(std::vector<uint8_t>(20 * 10 * 2, 0), 20, 10, 2));
    QorRectCache* cache = qor_initcache(image);
    QorCacheRect first = _request(4, 2, 6, 4, 2);
    QorCacheRect* window = qor_preparecache(cache, &first);
    ASSERT_NE(window, nullptr);
    // The caller fills the window: byte = row × 100 + column × 2 + channel.
    auto* pixels = static_cast<uint8_t*>(window->pixels);
    for (int64_t y = window->top; y < window->bottom; ++y)
        for (int64_t x = window->left; x < window->right; ++x)
            for (int c = 0; c < 2; ++c)
                pixels[(y - window->top) * window->rowStep + (x - window->left) * 2 + c] =
                    uint8_t((y - 2) * 100 / 10 + (x - 4) * 2 + c);

    uint8_t out[2 * 2 * 2] = {};
    QorCacheRect inside = _request(5, 3, 7, 5, 2, out);
    EXPECT_EQ(qor_invalidrectcache(cache, &inside), 0);
    ASSERT_EQ(qor_fillrectcache(cache, &inside), 0);
    // At column 5, row 3 the filling gives 10 + 2 + 0 = 12; one row down it gives 22.
    const uint8_t expected[] = {12, 13, 14, 15, 22, 23, 24, 25};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(expected, expected + 8));

    uint8_t untouched[4] = {9, 9, 9, 9};
    // The window starts at column 4, so column 3 is missing. The request is refused as a whole
    // although column 4 is held, and the first output byte stays as it was.
    QorCacheRect outside = _request(3, 3, 5, 4, 2, untouched);
    EXPECT_EQ(qor_invalidrectcache(cache, &outside), 1);
    EXPECT_EQ(qor_fillrectcache(cache, &outside), -1);
    EXPECT_EQ(untouched[0], 9);
    qor_disposecache(cache);
}
