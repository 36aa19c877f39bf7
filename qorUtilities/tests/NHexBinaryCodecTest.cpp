// NHexBinaryCodecTest.cpp (qorUtilities tests)

#include "NHexBinaryCodec.h"

#include <gtest/gtest.h>

#include <string>

// Checks the hexadecimal codec in both directions: encoding to upper-case digits broken into lines
// of 72, lenient decoding, and a round trip. An object holds its input, and encode or decode turns
// that into the result.
TEST(NHexBinaryCodec, EncodesUpperCaseWithALineFeedEvery72Digits)
{
    // The explicit length keeps the leading zero byte, which would otherwise end the string.
    EXPECT_EQ(NHexBinaryCodec(std::string("\x00\xFF\x10", 3)).encode(), "00FF10");
    std::string digits;
    for (int i = 0; i < 36; ++i)
        digits += "AB";
    // 36 bytes fill exactly 72 digits, and the line feed follows even with nothing after it.
    EXPECT_EQ(NHexBinaryCodec(std::string(36, '\xAB')).encode(), digits + "\n");
    std::string encoded = NHexBinaryCodec(std::string(37, '\x01')).encode();
    // 37 bytes give 74 digits and one line feed, 75 characters.
    ASSERT_EQ(encoded.size(), 75u);
    EXPECT_EQ(encoded[72], '\n');
    EXPECT_EQ(encoded.substr(73), "01");
    EXPECT_EQ(NHexBinaryCodec("", 0).encode(), "");
}

TEST(NHexBinaryCodec, DecodesDigitsOfEitherCase)
{
    struct Case { std::string text; std::string bytes; };
    const Case cases[] = {
        {"00ff10", std::string("\x00\xFF\x10", 3)},
        {"00FF10", std::string("\x00\xFF\x10", 3)},
        {"00FF1", std::string("\x00\xFF", 2)},          // a lone last digit is dropped
        {"0 0-F\nF", std::string("\x00\xFF", 2)},       // other characters are dropped
        {"xyz", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NHexBinaryCodec(c.text).decode(), c.bytes) << c.text;
}

TEST(NHexBinaryCodec, EncodeThenDecodeGivesTheBytesBack)
{
    std::string data;
    // 31 is odd, so i * 31 passes through all 256 byte values within the first 256 steps.
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i * 31);
    std::string encoded = NHexBinaryCodec(data).encode();
    EXPECT_EQ(NHexBinaryCodec(encoded).decode(), data);

    NHexBinaryCodec copy("", 0);
    NHexBinaryCodec source(encoded);
    // Assigning through the base reference must still copy the derived object's data.
    NBaseObject& base = copy;
    base = source;
    EXPECT_EQ(copy.decode(), data);
}
