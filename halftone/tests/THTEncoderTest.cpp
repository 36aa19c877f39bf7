// THTEncoderTest.cpp (halftone tests)

#include "libHT.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs a whole encoder life for one row: create, encode, check the guard byte, release. For 33
// samples of 1 bit the buffer is (33 + 31) / 32 = 2 words, 8 bytes, plus the guard.
std::vector<unsigned char> encode(int levels, int bits, const int* values,
                                  const std::vector<unsigned char>& src)
{
    THTEncoder* encoder = libHT_InitEncoder(levels, bits, values);
    EXPECT_NE(encoder, nullptr);
    // the encoder writes whole 32-bit words: room for them, plus a guard byte
    std::vector<unsigned char> dst((src.size() * bits + 31) / 32 * 4 + 1, 0xAA);
    EXPECT_EQ(libHT_EncodeLine(encoder, src.data(), dst.data(), int(src.size())), 0);
    EXPECT_EQ(dst.back(), 0xAA);
    dst.pop_back();
    EXPECT_EQ(libHT_DoneEncoder(encoder), 0);
    return dst;
}

} // namespace

TEST(THTEncoder, PacksBigEndianWords)
{
    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(encode(2, 1, nullptr, Bytes(33, 1)),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
    // The first sample takes the highest bits: 3, 0, 1 become 11 00 01, padded with zeros to 0xC4.
    // The unused rest of the 32-bit word is written as zeros.
    EXPECT_EQ(encode(4, 2, nullptr, Bytes{3, 0, 1}), (Bytes{0xC4, 0x00, 0x00, 0x00}));
    EXPECT_EQ(encode(16, 4, nullptr, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}),
              (Bytes{0x12, 0x34, 0x56, 0x78, 0x90, 0x00, 0x00, 0x00}));
    // Without a table, indices are spread over the full sample range: 1 of 0..2 gives 255 / 2 =
    // 127.5, cut to 127.
    EXPECT_EQ(encode(3, 8, nullptr, Bytes{0, 1, 2, 1, 0}),
              (Bytes{0, 127, 255, 127, 0, 0, 0, 0}));
    // any non-zero index sets the bit at 1 bit per sample
    EXPECT_EQ(encode(2, 1, nullptr, Bytes{200, 0, 1}), (Bytes{0xA0, 0, 0, 0}));
}

TEST(THTEncoder, UsesTheValueTable)
{
    using Bytes = std::vector<unsigned char>;
    const int two[] = {3, 1, 2, 0};
    // Indices 0 to 3 turn into 3, 1, 2, 0, which is 11 01 10 00 or 0xD8.
    EXPECT_EQ(encode(4, 2, two, Bytes{0, 1, 2, 3}), (Bytes{0xD8, 0, 0, 0}));
    const int eight[] = {0x1FF, 0x80};              // 8 bits keeps the low byte
    EXPECT_EQ(encode(2, 8, eight, Bytes{0, 1}), (Bytes{0xFF, 0x80, 0, 0}));
}

TEST(THTEncoder, RefusesWhatItCannotHold)
{
    struct Case { int levels, bits; const int* values; };
    const int tooLarge[] = {0, 4};
    const int negative[] = {0, -1};
    // Five levels do not fit 2 bits, 257 do not fit 8, and 3 or 16 bits per sample are not
    // offered. Table values are checked as well: 4 needs 3 bits and -1 is negative, though the
    // 8-bit case above accepts 0x1FF.
    const Case cases[] = {
        {5, 2, nullptr}, {4, 3, nullptr}, {2, 16, nullptr}, {0, 8, nullptr}, {-3, 8, nullptr},
        {257, 8, nullptr}, {2, 2, tooLarge}, {2, 4, negative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << ", bits " << c.bits);
        EXPECT_EQ(libHT_InitEncoder(c.levels, c.bits, c.values), nullptr);
    }
    // Encoding without an encoder reports -1, while releasing a null one counts as success.
    EXPECT_EQ(libHT_EncodeLine(nullptr, nullptr, nullptr, 4), -1);
    EXPECT_EQ(libHT_DoneEncoder(nullptr), 0);
}

TEST(THTEncoder, OneLevelAndEmptyRows)
{
    // With one level there are levels - 1 = 0 steps to spread the indices over, so index 0 must
    // give 0 without dividing by that.
    THTEncoder* encoder = libHT_InitEncoder(1, 2, nullptr);
    ASSERT_NE(encoder, nullptr);
    const unsigned char src[] = {0, 0};
    // Two samples of 2 bits still write a whole 32-bit word, so four bytes are needed.
    unsigned char dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(libHT_EncodeLine(encoder, src, dst, 0), 0);
    EXPECT_EQ(dst[0], 0xAA);                        // nothing written for an empty row
    EXPECT_EQ(libHT_EncodeLine(encoder, src, dst, 2), 0);
    EXPECT_EQ(dst[0], 0x00);
    libHT_DoneEncoder(encoder);
}

TEST(THTEncoder, RowSizes)
{
    struct Case { int pixels, bits, align, bytes; };
    // Bits are rounded up to bytes first, then to the alignment: 33 pixels of 1 bit take 5 bytes,
    // and 8 when aligned to 4. An alignment of 0 adds no padding.
    const Case cases[] = {
        {5, 4, 4, 4}, {9, 1, 0, 2}, {10, 8, 4, 12}, {3, 16, 0, 6}, {8, 1, 0, 1},
        {5, 2, 0, 2}, {4, 2, 0, 1}, {33, 1, 4, 8}, {0, 8, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " px, " << c.bits << " bits");
        EXPECT_EQ(TamanyLinia(c.pixels, c.bits, c.align), c.bytes);
    }
}
