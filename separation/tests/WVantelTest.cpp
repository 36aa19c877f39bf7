// WVantelTest.cpp (separation tests)
// The plain functions over the manager.

#include "WVantel.h"

#include <gtest/gtest.h>

#include <vector>

// Takes one engine handle through its whole life: a null handle, an engine without settings,
// loaded settings, refused arguments, a conversion, a failed load and the end. The order matters,
// as each check depends on what the calls before it left in the engine.
TEST(WVantel, NullHandlesAndArguments)
{
    EXPECT_EQ(qor_GetChannels(nullptr), 0);
    EXPECT_EQ(qor_SetFlags(nullptr, 1), 0);
    EXPECT_EQ(qor_SetPreferences(nullptr, "VNT_PARAM_CMYK", ""), 0);
    qor_EndVantel(nullptr);
    const unsigned short in[3] = {65535, 0, 0};
    unsigned short out[4] = {};
    EXPECT_EQ(qor_RGB2Multichannel(nullptr, in, out, 1), -1);

    void* engine = qor_InitVantel();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(qor_RGB2Multichannel(engine, in, out, 1), -1);        // no settings yet
    // Zero comes back for the null handle above as well, so this result can't tell success from
    // failure.
    EXPECT_EQ(qor_SetFlags(engine, 0), 0);
    EXPECT_EQ(qor_SetPreferences(engine, "VNT_PARAM_CMYK", ""), 0);
    EXPECT_EQ(qor_GetChannels(engine), 4);
    EXPECT_EQ(qor_RGB2Multichannel(engine, in, out, 0), -1);
    EXPECT_EQ(qor_RGB2Multichannel(engine, nullptr, out, 1), -1);
    EXPECT_EQ(qor_RGB2Multichannel(engine, in, nullptr, 1), -1);
    // One red pixel: 65535 stands for no ink, so magenta and yellow print fully.
    ASSERT_EQ(qor_RGB2Multichannel(engine, in, out, 1), 0);
    EXPECT_EQ(std::vector<unsigned short>(out, out + 4),
              (std::vector<unsigned short>{65535, 0, 0, 65535}));

    // A failed load still answers 0 and leaves no channels.
    EXPECT_EQ(qor_SetPreferences(engine, "no such setting", ""), 0);
    EXPECT_EQ(qor_GetChannels(engine), 0);
    EXPECT_EQ(qor_RGB2Multichannel(engine, in, out, 1), -1);
    qor_EndVantel(engine);
}
