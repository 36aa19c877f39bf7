// CStConvertColorTest.cpp (qorOlderLayer tests)
// The base colour formulas, the float and 16-bit forms, and when the entry points call the
// installed converter.

#include "CStConvertColor.h"
#include "UColor32.h"
#include "UColor8HSB.h"
#include "UColor8HSL.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Color = std::array<unsigned char, 4>;

// Counts the calls that reach the installed converter.
class CountingConverter : public CStConvertColor
{
public:
    // Overrides the 8-bit form, counts the call and passes every argument on unchanged, so the
    // results stay those of the base formulas.
    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override
    {
        ++calls;
        return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, srcProfile,
                                                   dstProfile, intent, blackPoint, proofProfile,
                                                   whitePaper, blackInk, softProof, gamutMarks,
                                                   gamutColor);
    }
    using CStConvertColor::CustomConvertColor;
    int calls = 0;
};

// Shortens the calls below: the two spaces, the profile names and soft proofing vary, while the
// remaining options stay at -1 or null.
bool convert(unsigned char* c, short from, short to, char* srcProfile = nullptr,
             char* dstProfile = nullptr, bool softProof = false)
{
    return CStConvertColor::ConvertColor(c, from, to, srcProfile, dstProfile, -1, -1, nullptr, -1,
                                         -1, softProof, -1, nullptr);
}

} // namespace

TEST(CStConvertColor, BaseFormulas)
{
    CStConvertColor base;
    // The rows show the space codes: 0 is RGB, 1 HSB, 2 CMYK, 3 Lab, 4 grey and 5 HSL. Hue covers
    // a full turn in 255 steps, so green, a third of the way, is 85, and yellow, a sixth, is 42.5
    // cut to 42.
    struct Case { Color in; short from, to; Color expected; bool ok; };
    const Case cases[] = {
        {{255, 0, 0, 0}, 0, 1, {255, 255, 255, 0}, true},     // red takes hue 255
        {{0, 255, 0, 0}, 0, 1, {85, 255, 255, 0}, true},
        {{255, 255, 0, 0}, 0, 1, {42, 255, 255, 0}, true},
        {{128, 128, 128, 0}, 0, 1, {0, 0, 128, 0}, true},
        {{255, 0, 0, 0}, 0, 5, {0, 255, 127, 0}, true},
        {{0, 0, 0, 0}, 0, 2, {255, 255, 255, 0}, true},
        {{255, 255, 255, 255}, 2, 0, {255, 255, 255, 255}, true},
        {{255, 255, 255, 0}, 2, 0, {0, 0, 0, 0}, true},
        {{0, 0, 0, 0}, 0, 3, {0, 128, 128, 0}, true},
        {{255, 255, 255, 0}, 0, 3, {255, 128, 127, 0}, true},   // float rounding in b
        {{255, 128, 128, 0}, 3, 0, {255, 255, 255, 0}, true},
        {{255, 255, 255, 0}, 0, 4, {255, 255, 255, 0}, true},
        {{200, 10, 20, 30}, 3, 2, {200, 10, 20, 30}, false},  // Lab to CMYK fails
        {{90, 1, 2, 3}, 4, 0, {90, 1, 2, 3}, false},          // grey to RGB fails
        {{7, 8, 9, 10}, 0, 9, {7, 8, 9, 10}, true},           // unknown space: untouched
        {{255, 255, 255, 0}, 0, 6, {95, 100, 109, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " of " << int(c.in[0])
                                        << ", " << int(c.in[1]) << ", " << int(c.in[2]));
        // The conversion works in place, so each row converts a copy and keeps its input for the
        // trace message.
        Color color = c.in;
        char profile[] = "forces a conversion";
        EXPECT_EQ(base.CustomConvertColor(color.data(), c.from, c.to, profile, nullptr, -1, -1,
                                          nullptr, -1, -1, false, -1, nullptr),
                  c.ok);
        // This is checked for the failing rows too: a refused conversion must leave the four bytes
        // as they were.
        EXPECT_EQ(color, c.expected);
    }
}

TEST(CStConvertColor, WideFormsAndInverseFormulas)
{
    CStConvertColor base;
    // 16 bits convert through the high bytes and come back as b x 257.
    unsigned short wide[4] = {0xFF34, 0x0012, 0x0034, 0};
    // The high bytes of the first three values are 255, 0 and 0, which is red, and red gives 255
    // for hue, saturation and brightness. The low bytes, such as 0x34, have no influence.
    EXPECT_TRUE(base.CustomConvertColor(wide, 0, 1, nullptr, nullptr, -1, -1, nullptr, -1, -1,
                                        false, -1, nullptr));
    EXPECT_EQ(wide[0], 255 * 257);
    EXPECT_EQ(wide[2], 255 * 257);

    // No clamping: 1.2 x 255 = 306 keeps its low 8 bits.
    const float over[4] = {1.2f, 0, 0, 0};
    unsigned char bytes[4] = {};
    UColor32::Color32ToColor(over, bytes, 0);
    EXPECT_EQ(bytes[0], 50);
    const float lab[4] = {50.0f, -20.0f, 30.0f, 0};
    // Lightness 50 of 100 becomes 127.5 and rounds to 128. The other two channels are shifted by
    // 128, so -20 gives 108 and 30 gives 158.
    UColor32::Color32ToColor(lab, bytes, 3);
    EXPECT_EQ(bytes[0], 128);
    EXPECT_EQ(bytes[1], 108);
    EXPECT_EQ(bytes[2], 158);
    float back[4];
    UColor32::ColorToColor32(bytes, back, 3);
    // The way back is not exact: 128 x 100 / 255 is about 50.196, not the 50 that went in.
    EXPECT_NEAR(back[0], 50.2, 0.01);

    unsigned char r, g, b;
    UColor8HSB::CalculateRGB(0, 255, 255, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    unsigned int R, G, B;
    // This form takes hue, saturation and brightness as fractions of 1, so a third of a turn is
    // green; the results still run from 0 to 255.
    UColor8HSB::CalculateRGB(1.0f / 3, 1.0f, 1.0f, &R, &G, &B);
    EXPECT_EQ(R, 0u);
    EXPECT_EQ(G, 255u);
    // With saturation 0 the hue has no effect, and half lightness gives 127.5, rounded up to 128.
    UColor8HSL::CalculateRGB(0.0f, 0.0f, 0.5f, &R, &G, &B);
    EXPECT_EQ(R, 128u);

    unsigned char c8[4] = {1, 2, 255, 0};
    unsigned short c16[4];
    CStConvertColor::ConvertColor8to16(c8, c16);
    // 255 x 257 is 65535, so full scale in 8 bits becomes full scale in 16.
    EXPECT_EQ(c16[2], 65535);
    float c32[4] = {0.5f, 1.0f, 0.0f, 0.0f};
    CStConvertColor::ConvertColor32to8(c32, c8);
    EXPECT_EQ(c8[0], 128);
}

TEST(CStConvertColor, EntryPointsAndTheInstalledConverter)
{
    char named[] = "Some Profile";
    char empty[] = "";
    {
        // Constructing the converter installs it, and the end of this block destroys it again; the
        // checks after the block depend on both.
        CountingConverter counting;
        Color c{1, 2, 3, 4};
        // With equal spaces these three calls succeed without reaching the converter: no names, an
        // empty name against a null one, and the same name twice.
        EXPECT_TRUE(convert(c.data(), 0, 0));
        EXPECT_TRUE(convert(c.data(), 0, 0, empty, nullptr));
        EXPECT_TRUE(convert(c.data(), 0, 0, named, named));
        EXPECT_EQ(counting.calls, 0);
        // A name on one side and an empty one on the other count as different profiles, so the
        // converter is called although the spaces are equal.
        EXPECT_TRUE(convert(c.data(), 0, 0, named, empty));
        EXPECT_EQ(counting.calls, 1);
        // Soft proofing alone is enough to need the converter, even with equal spaces and no
        // profiles.
        EXPECT_TRUE(convert(c.data(), 0, 0, nullptr, nullptr, true));
        EXPECT_EQ(counting.calls, 2);
        // Lab to CMYK fails inside the converter, not before it, which is why the count still
        // rises.
        EXPECT_FALSE(convert(c.data(), 3, 2));
        EXPECT_EQ(counting.calls, 3);
    }
    // The destroyed converter uninstalled itself: nothing is called and every form fails.
    EXPECT_EQ(CStConvertColor::sStConvertColor.load(), nullptr);
    Color c{1, 2, 3, 4};
    EXPECT_FALSE(convert(c.data(), 0, 1));
    unsigned short wide[4] = {};
    float f[4] = {};
    EXPECT_FALSE(CStConvertColor::ConvertColor(wide, 0, 1, nullptr, nullptr, -1, -1, nullptr, -1,
                                               -1, false, -1, nullptr));
    EXPECT_FALSE(CStConvertColor::ConvertColor(f, 0, 1, nullptr, nullptr, -1, -1, nullptr, -1, -1,
                                               false, -1, nullptr));
    EXPECT_EQ(c, (Color{1, 2, 3, 4}));

    // Destroying a converter that is no longer installed leaves the newer one.
    auto* first = new CountingConverter;
    CountingConverter second;
    delete first;
    EXPECT_EQ(CStConvertColor::sStConvertColor.load(), &second);
}
