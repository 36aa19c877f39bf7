// CImageFilterTest.cpp (qorOlderLayer tests)
// The base one-source filter: channel-map pass-through and the interleaved pixel copy.

#include "CImageFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using qorTypes::TChannelMap;
using qorTypes::TImageRect;
using qorTypes::VRect;

// An interleaved band of n channels over caller memory, rows padded to rowBytes.
TImageRect interleaved(std::vector<uint8_t>& pixels, int n, int width, int height, int rowBytes)
{
    TImageRect band{};
    band.version = 2;
    band.bounds = VRect{0, 0, height, width};
    band.firstChannel = 0;
    band.lastChannel = static_cast<int16_t>(n - 1);
    band.stepCols = n;
    band.stepRows = rowBytes;
    band.stepPlanes = 1;
    std::memcpy(band.planeMap, qorTypes::kNormalPlaneMap, sizeof(band.planeMap));
    // Has to come before the data pointer is taken, as assigning can move the storage.
    pixels.assign(static_cast<size_t>(rowBytes) * height, 0);
    band.data = pixels.data();
    return band;
}

} // namespace

TEST(CImageFilter, BaseFilterCopiesInterleavedPixels)
{
    // Source 3 channels, 4 x 3, rows of 12 bytes; destination 3 channels, 5 x 4, rows padded
    // to 20 bytes. Copy source (1, 1, 3, 3) to destination (2, 0, 4, 2).
    std::vector<uint8_t> srcPixels;
    std::vector<uint8_t> dstPixels;
    TImageRect src = interleaved(srcPixels, 3, 4, 3, 12);
    TImageRect dst = interleaved(dstPixels, 3, 5, 4, 20);
    // The source bytes run from 1 to 36 without repeats and never equal 0xEE, so a byte from the
    // wrong place or outside the rectangle shows up.
    std::iota(srcPixels.begin(), srcPixels.end(), uint8_t{1});
    std::fill(dstPixels.begin(), dstPixels.end(), uint8_t{0xEE});
    VRect srcRect{1, 1, 3, 3};
    VRect dstRect{2, 0, 4, 2};

    CImageFilter filter;
    EXPECT_EQ(filter.Filter(&src, &dst, &srcRect, &dstRect), 0);

    for (int row = 0; row < 4; ++row) {
        for (int byte = 0; byte < 20; ++byte) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", byte " << byte);
            // Two pixels of three channels make six bytes a row, starting at column 0 of row 2.
            // Destination row 2, byte 0 takes source index (2 - 1) * 12 + 3 = 15, the first
            // channel of source pixel (1, 1).
            const bool inside = row >= 2 && byte < 6;
            const uint8_t expected =
                inside ? srcPixels[static_cast<size_t>((row - 1) * 12 + 3 + byte)] : 0xEE;
            EXPECT_EQ(dstPixels[static_cast<size_t>(row * 20 + byte)], expected);
        }
    }
}

TEST(CImageFilter, EmptyDestinationRectangleCopiesNothing)
{
    std::vector<uint8_t> srcPixels;
    std::vector<uint8_t> dstPixels;
    TImageRect src = interleaved(srcPixels, 4, 3, 3, 12);
    TImageRect dst = interleaved(dstPixels, 4, 3, 3, 12);
    std::fill(srcPixels.begin(), srcPixels.end(), uint8_t{7});

    // One rectangle has no height, one has no width and one has its bottom above its top. Each
    // must count as empty even though the source rectangle covers the full band, and a negative
    // height must not become a huge row count.
    const VRect rects[] = {{1, 0, 1, 3}, {0, 2, 3, 2}, {2, 0, 1, 3}};
    CImageFilter filter;
    for (VRect dstRect : rects) {
        VRect srcRect{0, 0, 3, 3};
        EXPECT_EQ(filter.Filter(&src, &dst, &srcRect, &dstRect), 0);
    }
    EXPECT_EQ(dstPixels, std::vector<uint8_t>(36, 0));
}

TEST(CImageFilter, BaseInfoPassesRectangleMapAndModeThrough)
{
    TChannelMap given;
    // Clears any padding as well, since the maps are compared with memcmp below.
    std::memset(&given, 0, sizeof(given));
    given.mode = 4;
    given.groups[TChannelMap::kColor] = 0xF;
    given.groups[TChannelMap::kAlpha] = 0x30;
    given.reserved0[1] = 0x5A;
    given.reserved1[63] = 0xA5;
    const VRect rect{3, 4, 30, 40};

    CImageFilter filter;
    VRect outRect{};
    TChannelMap outMap;
    // Filled with 0xFF so that a byte the call fails to copy, the reserved areas included, breaks
    // the comparison.
    std::memset(&outMap, 0xFF, sizeof(outMap));
    int outMode = 0;
    EXPECT_EQ(filter.CalculateSrcInfo(&outRect, &outMap, &outMode, &rect, &given, 4), 0);
    EXPECT_EQ(std::memcmp(&outRect, &rect, sizeof(rect)), 0);
    EXPECT_EQ(std::memcmp(&outMap, &given, sizeof(given)), 0);
    EXPECT_EQ(outMode, 4);

    std::memset(&outMap, 0xFF, sizeof(outMap));
    outRect = VRect{};
    // The mode passed is 9 while the map says 4, so the 9 that comes back has to be the argument
    // and not the map's own mode.
    EXPECT_EQ(filter.CalculateDstInfo(&outRect, &outMap, &outMode, &rect, &given, 9), 0);
    EXPECT_EQ(std::memcmp(&outRect, &rect, sizeof(rect)), 0);
    EXPECT_EQ(std::memcmp(&outMap, &given, sizeof(given)), 0);
    EXPECT_EQ(outMode, 9);

    char data[4] = {};
    filter.SetFilterData(data);
    // The base filter keeps no data pointer, so a subclass that needs its data has to store it and
    // return it itself.
    EXPECT_EQ(filter.GetFilterDataAddr(), nullptr);
    EXPECT_EQ(filter.Prepare(data), 0);
}
