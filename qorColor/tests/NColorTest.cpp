// NColorTest.cpp (qorColor tests)

#include "NColor.h"
#include "NColorIndexed.h"

#include "NChecksum.h"
#include "NPath.h"

#include "qorCMM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns one profile handle and closes it at the end of the scope. Copying is deleted because two
// owners would close the same handle twice.
struct Profile
{
    void* h = nullptr;
    explicit Profile(void* handle) : h(handle) {}
    ~Profile() { qorCMM_CloseProfile(&h); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

std::string text8(const NColor& color)
{
    char buffer[128] = {};
    // Room for sixteen 8-bit values with their commas: 16 * 4 = 64 bytes.
    EXPECT_EQ(color.ValueString8(buffer, sizeof buffer), 0);
    return buffer;
}

void expectNear(const NColor& color, const std::vector<double>& expected, double tolerance)
{
    // A wrong count ends only this helper, not the test that called it, and keeps the loop from
    // comparing components that are not there.
    ASSERT_EQ(color.Components(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(color[i], expected[i], tolerance) << "component " << i;
}

}   // namespace

// The code tables over every code, unknown ones included.
TEST(NColor, CodeTables)
{
    // The position is the native space code, and 0 stands for a space without a pixel format at
    // that depth. Code 7, for one, has a format at 32 bits but none at 8 or 16.
    const int format8[] = {0, 8, 2, 26, 11, 34, 31, 0, 37, 0, 14, 17, 20, 23, 0};
    const int format16[] = {0, 9, 3, 27, 12, 35, 32, 0, 0, 0, 15, 18, 21, 24, 0};
    const int format32[] = {0, 7, 1, 25, 10, 33, 30, 38, 36, 0, 13, 16, 19, 22, 0};
    const unsigned cmm[] = {0xffff, 0, 1, 2, 4, 10, 9, 11, 12, 0xffff, 5, 6, 7, 8, 0xffff};
    const unsigned components[] = {0, 3, 1, 3, 4, 3, 3, 3, 3, 0, 5, 6, 7, 8, 0};
    for (unsigned space = 0; space <= 14; ++space) {
        SCOPED_TRACE(space);
        EXPECT_EQ(NColor::FormatColorFromSpace(space, 8), format8[space]);
        EXPECT_EQ(NColor::FormatColorFromSpace(space, 16), format16[space]);
        EXPECT_EQ(NColor::FormatColorFromSpace(space, 32), format32[space]);
        // A depth other than 8, 16 or 32 has no format in any space.
        EXPECT_EQ(NColor::FormatColorFromSpace(space, 24), 0);
        EXPECT_EQ(NColor::SpaceNative2CMM(space), cmm[space]);
        EXPECT_EQ(NColor::ComponentsBySpace(space), components[space]);
    }
    EXPECT_EQ(NColor::FormatColorFromSpace(0xffff, 8), 0);
    EXPECT_EQ(NColor::SpaceNative2CMM(0xffff), 0xffffu);

    // The way back is not one to one: module codes 0 and 3 both give native 1, while native 1
    // gives module code 0.
    const unsigned native[] = {1, 2, 3, 1, 4, 10, 11, 12, 13, 6, 5, 7, 8};
    for (int code = -1; code <= 14; ++code)
        EXPECT_EQ(NColor::SpaceCMM2Native(code), code >= 0 && code <= 12 ? native[code] : 0xffffu)
            << code;

    const unsigned N = 0xffff;
    // The position is the pixel format, 0 to 38. Formats 0, 4 to 6, 28 and 29 belong to no space
    // here and have depth 0 in the table below.
    const unsigned formatSpace[] = {N, 2, 2, 2, N, N, N, 1, 1, 1, 4, 4, 4, 10, 10, 10, 11, 11, 11,
                                    12, 12, 12, 13, 13, 13, 3, 3, 3, N, N, 6, 6, 6, 5, 5, 5, 8, 8,
                                    7};
    const unsigned formatDepth[] = {0, 32, 8, 16, 0, 0, 0, 32, 8, 16, 32, 8, 16, 32, 8, 16, 32, 8,
                                    16, 32, 8, 16, 32, 8, 16, 32, 8, 16, 0, 0, 32, 8, 16, 32, 8,
                                    16, 32, 8, 32};
    // The loop runs past both ends, so -1, 39 and 40 have to answer like unknown formats rather
    // than read outside a table.
    for (int format = -1; format <= 40; ++format) {
        SCOPED_TRACE(format);
        const bool known = format >= 0 && format <= 38;
        EXPECT_EQ(NColor::SpaceFromFormatColor(format), known ? formatSpace[format] : N);
        EXPECT_EQ(NColor::DepthFromFormatColor(format), known ? formatDepth[format] : 0u);
    }
}

TEST(NColor, Forms)
{
    struct Case
    {
        const char* name;
        NColor color;
        std::vector<double> expected;
    };
    const double third = 128.0 / 255.0;
    // 32896 is 128 * 257, the 16-bit code of a neutral a or b, so these samples read as L 100 with
    // a and b at 0.
    const unsigned short lab16[] = {65535, 32896, 32896};
    // The fourth sample lies beyond the three of the space and is scaled plainly: 51 / 255 = 0.2.
    const unsigned char lch8[] = {255, 255, 255, 51};
    // Text at 8 bits keeps the low eight bits, so 256, -1 and 511 read as 0, 255 and 255. A word
    // or an empty place counts as 0, a depth of 12 zeroes every value, and the list stops at 16
    // components. In LCH the samples are stretched to 100, 100 and 360. White fills components
    // beyond the space's own with 0, except in multichannel, where each of the requested ones is
    // 1.
    const Case cases[] = {
        {"8-bit text", NColor(1, 8, "255,128,0"), {1.0, third, 0.0}},
        {"12-bit text", NColor(1, 12, "1,2,3"), {0, 0, 0}},
        {"16-bit LCH text", NColor(8, 16, "65535,32768,65535"), {100, 32768 / 655.35, 360}},
        {"32-bit text", NColor(4, 32, "0.25,x,,1e-3"), {0.25, 0, 0, 0.001}},
        {"8-bit low bits", NColor(1, 8, "256,-1,511"), {0, 1, 1}},
        {"empty text", NColor(1, 8, ""), {}},
        {"17 values keep 16", NColor(9, 8, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"),
         {1 / 255.0, 2 / 255.0, 3 / 255.0, 4 / 255.0, 5 / 255.0, 6 / 255.0, 7 / 255.0, 8 / 255.0,
          9 / 255.0, 10 / 255.0, 11 / 255.0, 12 / 255.0, 13 / 255.0, 14 / 255.0, 15 / 255.0,
          16 / 255.0}},
        {"Lab 16-bit white", NColor(3, 3, lab16), {100, 0, 0}},
        {"LCH 8-bit, a fourth component", NColor(8, 4, lch8), {100, 100, 360, 0.2}},
        {"White RGB 5", NColor::White(1, 5), {1, 1, 1, 0, 0}},
        {"White multichannel 4", NColor::White(9, 4), {1, 1, 1, 1}},
        {"White gray", NColor::White(2), {1}},
        {"White HSB", NColor::White(6), {0, 0, 1}},
        {"White Lab", NColor::White(3), {100, 0, 0}},
        {"White 6 channels", NColor::White(11), {0, 0, 0, 0, 0, 0}},
        {"White unknown 2", NColor::White(77, 2), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(c.color, c.expected, 1e-9);
    }
    // The same colour as in the table, checked against a written number: 32768 / 65535 * 100.
    EXPECT_NEAR(NColor(8, 16, "65535,32768,65535")[1], 50.0008, 1e-4);
    EXPECT_EQ(text8(NColor(1, 8, "255,128,0")), "255,128,0");
}

TEST(NColor, IntegerReadsRoundAndClampOrKeepLowBits)
{
    const double rgb[] = {1.2, -0.1, 0.5};
    unsigned char bytes[3] = {};
    // Reading into bytes clamps and rounds: 1.2 becomes 255, -0.1 becomes 0, and 0.5 * 255 = 127.5
    // goes up to 128.
    NColor(1, 3, rgb).Value(3, bytes);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 3), (std::vector<int>{255, 0, 128}));

    const double half[] = {0.5, 0, 1};
    unsigned short words[3] = {};
    NColor(1, 3, half).Value(3, words);
    EXPECT_EQ(std::vector<int>(words, words + 3), (std::vector<int>{32768, 0, 65535}));

    // The 16-bit forms and Component8 keep the low bits of what is out of range.
    const NColor wide(1, 3, rgb);
    // 1.2 * 65535 = 78642 keeps its low 16 bits, 13106, and -0.1 gives -6554, which wraps to
    // 58982. Component8 turns 1.2 * 255 = 306 into 50 the same way.
    wide.Value(3, words);
    EXPECT_EQ(words[0], static_cast<unsigned short>(78642));
    EXPECT_EQ(words[1], static_cast<unsigned short>(-6554));
    EXPECT_EQ(wide.Component8(0), static_cast<unsigned char>(306));
    EXPECT_EQ(wide.Component16(2), 32768);

    // Lab goes out with L stretched from 100 to full scale and a and b shifted, so 0 lands on 128
    // at 8 bits and 32896 at 16.
    const double lab[] = {100, 0, 0};
    const NColor white(3, 3, lab);
    white.Value(3, words);
    EXPECT_EQ(std::vector<int>(words, words + 3), (std::vector<int>{65535, 32896, 32896}));
    EXPECT_EQ(white.Component8(1), 128);
    const double lch[] = {100, 50, 180};
    // Hue is scaled by 360: 180 is half of 65535, 32767.5, rounded up.
    EXPECT_EQ(NColor(8, 3, lch).Component16(2), 32768);
}

TEST(NColor, TextFormsNeedRoomForTheTerminator)
{
    const NColor color(1, 8, "255,128,0");
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // "255,128,0" has nine characters, so nine bytes lack room for the terminator. The call
    // answers -1 and leaves the buffer alone; ten bytes are just enough.
    EXPECT_EQ(color.ValueString8(buffer, 9), -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(color.ValueString8(buffer, 10), 0);
    EXPECT_STREQ(buffer, "255,128,0");
    EXPECT_EQ(color.ValueString16(buffer, sizeof buffer), 0);
    // 128 / 255 of 65535 is 32896, so an 8-bit value widens to 257 times itself.
    EXPECT_STREQ(buffer, "65535,32896,0");
    char wide[64];
    const double values[] = {0.1, 1.0 / 3, 65535};
    // The 32-bit text neither scales nor clamps: 65535 is printed as it stands, and the third with
    // 16 digits.
    EXPECT_EQ(NColor(1, 3, values).ValueString32(wide, sizeof wide), 0);
    EXPECT_STREQ(wide, "0.1,0.3333333333333333,65535");
}

TEST(NColor, WritesAndArithmetic)
{
    // A colour made from a space alone already has that space's three components, so the appended
    // one is the fourth.
    NColor color(1);
    color.AppendComponent(0.5);
    EXPECT_EQ(color.Components(), 4u);
    // Of these twenty calls only twelve find room, as 16 components is the limit; the rest are
    // dropped without an error.
    for (int i = 0; i < 20; ++i)
        color.AppendComponent(1.0);
    EXPECT_EQ(color.Components(), 16u);
    // Writing past the limit does nothing, and reading there gives 0.
    color.SetComponent(20u, 3.0);
    EXPECT_EQ(color[20], 0.0);

    const double a[] = {0.8, 0.2};
    const double b[] = {0.7, 0.3, 0.9};
    NColor sum(1, 2, a);
    // The expected values follow a + b - 1, held at 0: 0.8 + 0.7 - 1 = 0.5, while 0.2 + 0.3 - 1 is
    // below 0. The component the left side lacks counts as 0, and the result takes the longer
    // length.
    sum += NColor(1, 3, b);
    expectNear(sum, {0.5, 0, 0}, 1e-12);
    NColor product(1, 2, a);
    // Component by component, 0.8 * 0.7 = 0.56 and 0.2 * 0.3 = 0.06; the missing third is 0 times
    // 0.9.
    product *= NColor(1, 3, b);
    expectNear(product, {0.56, 0.06, 0}, 1e-12);
    // Distance is a sum of squares without a root, 0.01 + 0.01, over the components both colours
    // have. Counting the third would add 0.81.
    EXPECT_NEAR(NColor(1, 2, a).Distance(NColor(1, 3, b)), 0.02, 1e-7);

    NColor lab(3);
    // The type of the value picks its scale: an unsigned short of 65535 is L 100, and an unsigned
    // char of 128 is a neutral a.
    lab.SetComponent(0u, static_cast<unsigned short>(65535));
    lab.SetComponent(1u, static_cast<unsigned char>(128));
    expectNear(lab, {100, 0, 0}, 1e-4);
}

TEST(NColor, EqualityAndChecksum)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    const double v[] = {0.1, 0.2, 0.3};
    NColor plain(1, 3, v);
    NColor withProfile(srgb.h, 3, v);
    // The space is taken from the profile when a handle stands in place of a space code.
    EXPECT_EQ(withProfile.Space(), 1u);
    EXPECT_TRUE(plain == NColor(plain));
    EXPECT_TRUE(withProfile == NColor(withProfile));
    // Space and values are equal here, so the profile alone makes the two colours differ.
    EXPECT_FALSE(plain == withProfile);
    EXPECT_TRUE(plain != withProfile);
    const double nan[] = {std::nan(""), 0, 0};
    NColor notANumber(1, 3, nan);
    // NaN is unequal to itself, so a colour holding one differs even from its own copy.
    EXPECT_FALSE(notANumber == NColor(notANumber));

    NChecksum first, second;
    plain.UpdateChecksum(&first);
    withProfile.UpdateChecksum(&second);
    // The profile has to enter the checksum too, or two colours that compare unequal would share
    // one.
    EXPECT_NE(first.Checksum(), second.Checksum());

    NColorIndexed stop(withProfile, 7);
    NColorIndexed copy;
    // Assignment carries the index along, while comparing with a plain colour looks at the colour
    // only.
    copy = stop;
    EXPECT_EQ(copy.Index(), 7);
    EXPECT_TRUE(copy == withProfile);
    EXPECT_STREQ(copy.GetRuntimeClass()->name.c_str(), "NColorIndexed");
}

TEST(NColor, DirectConversion)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    const double v[] = {0.2, 0.4, 0.6};
    NColor own(srgb.h, 3, v);
    // Converting to the space the colour is already in leaves it alone, and its profile with it.
    EXPECT_EQ(own.Convert(1u, nullptr), 0);
    EXPECT_EQ(own.ProfileAddr(false), srgb.h) << "own space: profile kept";

    // Round trips on a grid.
    struct Trip { unsigned from; unsigned via; double scale[3]; double offset[3]; };
    // Each axis starts at its offset and runs over its scale. For Lab that means L from 0 to 100
    // and a and b from -80 to 80.
    const Trip trips[] = {
        {1, 6, {1, 1, 1}, {0, 0, 0}},
        {1, 5, {1, 1, 1}, {0, 0, 0}},
        {3, 8, {100, 160, 160}, {0, -80, -80}},
    };
    for (const Trip& t : trips) {
        SCOPED_TRACE(testing::Message() << t.from << " via " << t.via);
        // Five values for each axis make 125 colours, including both ends and the greys, where hue
        // is undefined.
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
                for (int k = 0; k <= 4; ++k) {
                    const double start[] = {t.offset[0] + t.scale[0] * i / 4.0,
                                            t.offset[1] + t.scale[1] * j / 4.0,
                                            t.offset[2] + t.scale[2] * k / 4.0};
                    NColor color(t.from, 3, start);
                    ASSERT_EQ(color.Convert(t.via, nullptr), 0);
                    EXPECT_EQ(color.Space(), t.via);
                    ASSERT_EQ(color.Convert(t.from, nullptr), 0);
                    // 1e-5 for components up to 1, and 1e-3 for Lab, whose first scale is 100.
                    const double tolerance = 1e-5 * std::max(1.0, t.scale[0]);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(color[c], start[c], tolerance);
                }
    }

    NColor converted(srgb.h, 3, v);
    ASSERT_EQ(converted.Convert(6u, nullptr), 0);
    EXPECT_EQ(converted.ProfileAddr(false), nullptr) << "a direct conversion drops the profile";

    const double inks[] = {0.1, 0.2, 0.3, 0.4};
    NColor multichannel(9, 4, inks);
    // Multichannel has no pixel format: the module's own answer comes back.
    void* direct = qorCMM_CreateDirectColorTrans(nullptr);
    float in[16] = {}, out[16] = {};
    // The input format 0 is what FormatColorFromSpace gives for space 9, so this call fails in the
    // same way as the one inside Convert.
    const int moduleCode = qorCMM_ConvertColors(direct, in, 0, out, qorCMM_RGB32, 1, nullptr);
    qorCMM_CloseTransform(&direct, nullptr);
    // A module that accepted format 0 would make the comparison below meaningless.
    ASSERT_NE(moduleCode, 0);
    EXPECT_EQ(multichannel.Convert(1u, nullptr), moduleCode);
    // A failed conversion leaves both space and values as they were.
    EXPECT_EQ(multichannel.Space(), 9u);
    expectNear(multichannel, {0.1, 0.2, 0.3, 0.4}, 0);
}

TEST(NColor, ConversionThroughProfiles)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    const double white[] = {1, 1, 1};
    int intent = 1;

    NColor color(srgb.h, 3, white);
    // A chain is an array of profile handles with an array of intents beside it; the count after
    // them is its length.
    const void* toLab[] = {lab.h};
    ASSERT_EQ(color.Convert(toLab, &intent, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(color.Space(), 3u);
    // The colour takes over the last profile of the chain, the very same handle.
    EXPECT_EQ(color.ProfileAddr(false), lab.h);
    expectNear(color, {100, 0, 0}, 0.01);

    // Without a profile the working profile of the space starts the chain.
    NColor plain(1, 3, white);
    ASSERT_EQ(plain.Convert(toLab, &intent, 1, 0, 0, nullptr), 0);
    expectNear(plain, {100, 0, 0}, 0.01);

    const double v[] = {0.2, 0.4, 0.6};
    NColor same(srgb.h, 3, v);
    const void* itself[] = {srgb.h, srgb.h};
    int intents[] = {0, 0};
    // With every link equal to the colour's own profile nothing is computed, which the zero
    // tolerance below insists on.
    EXPECT_EQ(same.Convert(itself, intents, 2, 0, 0, nullptr), 0);
    expectNear(same, {0.2, 0.4, 0.6}, 0);
    EXPECT_EQ(same.ProfileAddr(false), srgb.h);

    // A chain that is not there is refused, the colour left as it was.
    EXPECT_EQ(same.Convert(static_cast<const void**>(nullptr), nullptr, 3, 0, 0, nullptr), -1);
    expectNear(same, {0.2, 0.4, 0.6}, 0);
}

TEST(NColor, ProfileConstructors)
{
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    NColor fromProfile(srgb.h);
    EXPECT_EQ(fromProfile.Space(), 1u);
    EXPECT_EQ(fromProfile.Components(), 3u);
    // Asked with true, ProfileAddr hands out a reference that the caller has to close, as done
    // below. With false the handle is only lent.
    void* retained = fromProfile.ProfileAddr(true);
    EXPECT_EQ(retained, srgb.h);
    qorCMM_CloseProfile(&retained);

    NPath alias("@CIELAB");
    // These values have exact float forms, so they must survive the widening to double without any
    // tolerance.
    const float values[] = {50, 10, -10};
    NColor fromPath(alias, 0, 3, values);
    EXPECT_EQ(fromPath.Space(), 3u);
    expectNear(fromPath, {50, 10, -10}, 0);
    EXPECT_NE(fromPath.ProfileAddr(false), nullptr);

    NColor assigned(1, 8, "1,2,3");
    // Assign changes the space to that of the new profile, here from RGB to Lab.
    EXPECT_EQ(assigned.Assign(fromPath.ProfileAddr(false)), 0);
    EXPECT_EQ(assigned.Space(), 3u);
    // SetSpace resizes the colour to the new space and drops the profile, which would no longer
    // fit it.
    assigned.SetSpace(4);
    EXPECT_EQ(assigned.Components(), 4u);
    EXPECT_EQ(assigned.ProfileAddr(false), nullptr);
    // No profile means no space, reported with the same 0xffff as an unknown code.
    EXPECT_EQ(NColor::SpaceFromProfile(nullptr), 0xffffu);
}
