// CVntClrSpaceTest.cpp (vantelCMM tests)

#include "CVntClrContainer.h"
#include "CVntClrSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how colour-space texts become channels and pixel layouts, and how stored pixels move to
// and from the 0..8191 working scale. The helper takes ownership of the pointer that parseClrSpace
// returns, so each space is freed with its test. Channel tokens are checked first, then whole
// spaces built from them, then the value conversions and the row layout of a pixel block that
// relies on those spaces.
std::unique_ptr<CVntClrSpace> parse(const char* text, const char* bits)
{
    return std::unique_ptr<CVntClrSpace>(CVntClrSpace::parseClrSpace(text, bits));
}

} // namespace

TEST(CVntChannel, TokensGiveIdsAndNames)
{
    struct Case
    {
        const char* token;
        int id;
        const char* longName;
        const char* shortName;
    };
    // Tokens are case-sensitive, so c is unknown while C is not. A single digit n gives id 29 + n,
    // so 3 is 32; two digits are refused. Reading stops at a comma: 9,K is just 9. Both hue tokens
    // share id 22, while plain K (0) and cmykK (21) are different channels.
    const Case cases[] = {
        {"K", 0, "Black", "K"},         {"Cyan", 1, "Cyan", "C"},
        {"I", 14, "Pink", "I"},         {"c", -1, "", ""},
        {"12", -1, "", ""},             {"3", 32, "Spot color 3", "3"},
        {"9,K", 38, "Spot color 9", "9"}, {"hslH", 22, "", ""},
        {"hsbH", 22, "", ""},           {"hslL", 26, "", ""},
        {"rgbB", 17, "Blue", "B"},      {"cmykK", 21, "Black", "K"},
        {"cmyk", -1, "", ""},           {"", -1, "", ""},
    };
    for (const Case& c : cases) {
        const CVntChannel channel = CVntChannel::parseChannelByChars(c.token);
        EXPECT_EQ(channel.id, c.id) << c.token;
        EXPECT_STREQ(channel.longName, c.longName) << c.token;
        EXPECT_STREQ(channel.shortName, c.shortName) << c.token;
        EXPECT_EQ(channel.key2, 0);
        EXPECT_EQ(channel.key3, 0u);
    }
}

TEST(CVntChannel, EqualityIgnoresNames)
{
    CVntChannel a = CVntChannel::parseChannelByChars("C");
    CVntChannel b(1);
    EXPECT_EQ(a, b);
    // A difference in key2 alone is enough to make channels unequal.
    b.key2 = 1;
    EXPECT_NE(a, b);
}

TEST(CVntClrSpace, ParsesKindsListsAndBits)
{
    struct Case
    {
        const char* text;
        const char* bits;
        vntColorspace kind;
        vntFormat format;
        std::vector<int> ids;
    };
    // Names of whole spaces ignore case, unlike the channel tokens. Missing bits and the
    // unsupported 12 both fall back to 8 bits. An unknown token in a list keeps its place with id
    // -1, so C,c,3 still has three channels.
    const Case cases[] = {
        {"rgb", nullptr, vntCsRGB, vntFmt8, {15, 16, 17}},
        {"CmYk", "16", vntCsCMYK, vntFmt16, {18, 19, 20, 21}},
        {"LAB", "32", vntCsLAB, vntFmt32, {27, 28, 29}},
        {"hsl", "12", vntCsHSL, vntFmt8, {22, 25, 26}},
        {"C,M,Y,K,O", "16", vntCsList, vntFmt16, {1, 2, 3, 0, 7}},
        {"C,c,3", "32", vntCsList, vntFmt32, {1, -1, 32}},
    };
    for (const Case& c : cases) {
        auto space = parse(c.text, c.bits);
        ASSERT_TRUE(space->IsValid()) << c.text;
        EXPECT_EQ(space->GetColorSpace(), c.kind) << c.text;
        EXPECT_EQ(space->GetFormat(), c.format) << c.text;
        ASSERT_EQ(space->GetNChannels(), int(c.ids.size())) << c.text;
        for (int i = 0; i < space->GetNChannels(); ++i)
            EXPECT_EQ(space->GetId(i), c.ids[i]) << c.text << " " << i;
        EXPECT_EQ(space->GetPixelSize(), space->GetNChannels() * space->GetChannelSize());
        // A parsed space refuses a new format and keeps its own; the default-built space in the
        // copy test accepts one.
        EXPECT_EQ(space->SetFormat(vntFmt8), -1);
        EXPECT_EQ(space->GetFormat(), c.format);
    }
    auto list = parse("C,M,Y,K,O", "16");
    // The argument is a channel id, the result a position in the list: K has id 0 and stands
    // fourth.
    EXPECT_EQ(list->FindColorPosition(0), 3);
    EXPECT_EQ(list->FindColorPosition(9), -1);
    EXPECT_STREQ(list->GetChannel(4).longName, "Orange");
}

TEST(CVntClrSpace, ListBeyondTheWorkingPixelIsInvalid)
{
    std::string list = "K";
    // One K plus 38 more makes 39 channels, the largest list accepted; the next K makes it
    // invalid.
    for (int i = 1; i < 39; ++i)
        list += ",K";
    EXPECT_TRUE(parse(list.c_str(), "8")->IsValid());
    list += ",K";
    EXPECT_FALSE(parse(list.c_str(), "8")->IsValid());
}

TEST(CVntClrSpace, CopyKeepsListChannels)
{
    auto list = parse("O,V", "8");
    // The copy must carry the list's channel ids as well as its kind: O and V give ids 7 and 8.
    CVntClrSpace copy(*list);
    EXPECT_EQ(copy.GetNChannels(), 2);
    EXPECT_EQ(copy.GetId(1), 8);
    CVntClrSpace base;
    EXPECT_FALSE(base.IsValid());
    EXPECT_EQ(base.SetFormat(vntFmt16), 0);
    EXPECT_EQ(base.GetFormat(), vntFmt16);
}

TEST(CVntClrSpace, ConvertsAndRevertsEveryFormat)
{
    auto s8 = parse("K", "8");
    auto s16 = parse("K", "16");
    auto s32 = parse("K", "32");
    int v = 0;
    const uint8_t byte = 255;
    s8->ConvertPixel(&byte, &v);
    EXPECT_EQ(v, 8191);
    const uint8_t mid = 128;
    s8->ConvertPixel(&mid, &v);
    // Integer division, as in the table: 4111, not the rounded 4112.
    EXPECT_EQ(v, 128 * 8191 / 255);
    const uint16_t word = 65535;
    s16->ConvertPixel(&word, &v);
    EXPECT_EQ(v, 8191);

    uint8_t outByte = 0;
    s8->RevertChannelPixel(8191, &outByte);
    EXPECT_EQ(outByte, 255);
    uint16_t outWord = 0;
    s16->RevertChannelPixel(8191, &outWord);
    EXPECT_EQ(outWord, 65535);
    s16->RevertChannelPixel(4096, &outWord);
    // 32771.5004 plus 0.5 gives 32772, so the expected word is rounded, not cut.
    EXPECT_EQ(outWord, uint16_t(4096 * 65535.0 / 8191 + 0.5));

    // 32-bit values outside the scale are clamped both ways.
    for (int32_t in : {-5, 9000, 4000}) {
        // 32-bit values already use the working scale, so they are only clamped: 9000 becomes 8191
        // and 4000 stays.
        s32->ConvertPixel(&in, &v);
        EXPECT_EQ(v, in < 0 ? 0 : (in > 8191 ? 8191 : in));
        int32_t out = 0;
        s32->RevertChannelPixel(in, &out);
        // v was clamped on the way in, so this shows that the way back clamps to the same limits.
        EXPECT_EQ(out, v);
    }
    // A working value beyond the scale must end at the full byte, not wrap.
    s8->RevertChannelPixel(20000, &outByte);
    EXPECT_EQ(outByte, 255);
}

TEST(CVntClrContainer, LineSizesAndRows)
{
    struct Case
    {
        int pixels, bits, alignment, size;
    };
    // Bits are rounded up to whole bytes, then to a multiple of the alignment: 9 pixels of 2 bits
    // are 18 bits, so 3 bytes; 30 bytes aligned to 4 become 32. Alignment 0 adds no padding, and
    // an alignment need not be a power of two, as 45 shows.
    const Case cases[] = {
        {10, 24, 0, 30}, {10, 24, 4, 32}, {9, 1, 0, 2}, {9, 2, 0, 3},
        {9, 4, 0, 5},    {10, 24, 30, 30}, {10, 24, 45, 45}, {0, 24, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vntLineSize(c.pixels, c.bits, c.alignment), c.size)
            << c.pixels << " " << c.bits << " " << c.alignment;

    auto rgb = parse("RGB", "16");
    std::vector<unsigned char> pixels(2 * 32);
    // Five pixels of 6 bytes fill 30 bytes of each 32-byte row, so the second row starts at byte
    // 32.
    CVntClrContainer block(*rgb, pixels.data(), 5, 2, 32);
    EXPECT_EQ(block.RowSize(), 32);
    EXPECT_EQ(block.TotalSize(), 64);
    EXPECT_EQ(block.GetFirstPosition(1), pixels.data() + 32);
    EXPECT_EQ(block.GetNextPosition(block.GetFirstPosition(0)), pixels.data() + 6);
}
