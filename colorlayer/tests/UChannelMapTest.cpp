// UChannelMapTest.cpp (qorOlderLayer tests)
// Channel counts of modes and channel maps, and the plane-map addressing of a band.

#include "UChannelMap.h"

#include "BandFixture.h"
#include "UCopyBits.h"

#include <gtest/gtest.h>

TEST(UChannelMap, CompositeChannelsOfModes)
{
    const int expected[] = {0, 1, 1, 3, 4, 3, 3, 0, 0, 3, 1, 3, 0};
    for (int mode = 0; mode <= 12; ++mode)
        EXPECT_EQ(UChannelMap::CompositeChannels(mode), expected[mode]) << "mode " << mode;
    EXPECT_EQ(UChannelMap::CompositeChannels(-1), 0);
}

TEST(UChannelMap, ChannelsAreTheLowBitsOfEveryGroup)
{
    struct Case { uint64_t groups[7]; int channels; };
    const Case cases[] = {
        {{7, 1, 0, 0, 0, 0, 0}, 4},                         // RGB with transparency
        {{15, 0, 0, 0, 0, 0b110, 0}, 6},                    // CMYK and two alpha channels
        {{0, 0, 0, 0, 0, 0, 0}, 0},
        {{0xFFFFFFFFull, 0, 0, 0, 0, 0, 1}, 33},
        {{0xFFFFFFFF00000000ull, 0, 0, 0, 0, 0, 0}, 0},     // bits 32 to 63 are no channels
    };
    for (const Case& c : cases) {
        qorTypes::TChannelMap map{};
        map.mode = 3;
        std::copy(c.groups, c.groups + 7, map.groups);
        EXPECT_EQ(UChannelMap::CountChannels(map), c.channels) << "group 0 " << c.groups[0];
    }
}

TEST(UChannelMap, PermutedPlaneMapAddressesChannelZeroAtByteTwo)
{
    // A blue-green-red pixel memory keeps channel numbers and permutes the plane map.
    TestBand bgr(2, 1, 4);
    const int16_t permuted[4] = {2, 1, 0, 3};
    std::copy(permuted, permuted + 4, bgr.rect.planeMap);
    const uint8_t memory[8] = {10, 20, 30, 40, 11, 21, 31, 41};
    std::copy(memory, memory + 8, bgr.bytes.begin());

    TestBand rgb(2, 1, 4);
    const qorTypes::VRect r{0, 0, 1, 2};
    ASSERT_EQ(UCopyBits::Copy(&bgr.rect, &rgb.rect, &r, &r), 0);
    EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{30, 20, 10, 40, 31, 21, 11, 41}));
}
