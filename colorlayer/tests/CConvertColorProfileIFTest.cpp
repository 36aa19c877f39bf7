// CConvertColorProfileIFTest.cpp (qorOlderLayer tests)
// The profile-conversion filter (record layout, source info, colour and extra channels, its
// failures) and the fill filter (word and byte fills, interleaved channels).

#include "CConvertColorProfileIF.h"
#include "CFillColorIF.h"

#include "BandFixture.h"
#include "CCMMConvertColor.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using CConvertColorProfileIFTest = OlderLayerTest;
using CFillColorIFTest = OlderLayerTest;

// Builds a record whose profile names and other bytes are all zero, so a test names only what it
// needs. Intent 1 without black point compensation matches the arguments that the direct
// ConvertColor call passes below.
TConvertColorProfileData settings(int16_t from, int16_t to)
{
    TConvertColorProfileData data;
    std::memset(&data, 0, sizeof data);
    data.srcSpace = from;
    data.dstSpace = to;
    data.intent = 1;
    data.blackPointCompensation = 0;
    return data;
}

} // namespace

// The mode is looked up from the source space, and only spaces 0 to 5 are accepted. For any other
// space the call returns -50 and hands the raw space number back as the mode, yet the rectangle
// and map are still filled in.
TEST_F(CConvertColorProfileIFTest, SourceInfoByColourSpace)
{
    CConvertColorProfileIF filter;
    EXPECT_EQ(filter.GetFilterDataAddr(), nullptr);
    qorTypes::TChannelMap dstMap{};
    dstMap.mode = 4;
    // Groups 0 and 3 come back widened to the low 32 bits whatever was asked for, group 1 passes
    // through as 0x30, and group 2 stays empty.
    dstMap.groups[0] = 0xF;
    dstMap.groups[1] = 0x30;
    dstMap.groups[3] = 0x1;
    const qorTypes::VRect dstRect = {1, 2, 3, 4};
    struct Case { int16_t space; int mode; int result; };
    const Case cases[] = {{0, 3, 0}, {1, 6, 0}, {2, 4, 0}, {3, 9, 0}, {4, 1, 0}, {5, 5, 0},
                          {6, 6, -50}, {-1, -1, -50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        TConvertColorProfileData data = settings(c.space, 2);
        filter.SetFilterData(reinterpret_cast<char*>(&data));
        qorTypes::VRect srcRect{};
        qorTypes::TChannelMap srcMap{};
        // No case expects 99, so the mode has to be written on the failing spaces too.
        int mode = 99;
        EXPECT_EQ(filter.CalculateSrcInfo(&srcRect, &srcMap, &mode, &dstRect, &dstMap, 4),
                  c.result);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(srcRect.right, 4);
        EXPECT_EQ(srcMap.groups[0], 0x00000000FFFFFFFFull);
        EXPECT_EQ(srcMap.groups[1], 0x30u);
        EXPECT_EQ(srcMap.groups[3], 0x00000000FFFFFFFFull);
        EXPECT_EQ(srcMap.groups[2], 0u);
    }
}

// The source holds three colours and two extra channels, while the destination holds four colours
// and one extra. Extra channels are matched by their position after the colours, so source channel
// 3 lands in destination channel 4 and source channel 4 has no place to go.
TEST_F(CConvertColorProfileIFTest, RGBIntoCMYKOverFiveChannelBands)
{
    CStPrefColorSettings::InitPrefColorSettings();
    CStProfileList lists(false);
    // The filter and the direct call below both need a converter alive; without one the filter
    // returns -108, as the Failures test shows.
    CCMMConvertColor converter;
    TestBand src(6, 4, 5), dst(6, 4, 5);
    src.pattern(3);
    dst.pattern(200);
    const std::vector<uint8_t> before = dst.bytes;
    TConvertColorProfileData data = settings(0, 2);
    std::strcpy(data.srcProfile, "Generic sRGB Profile");
    CConvertColorProfileIF filter;
    filter.SetFilterData(reinterpret_cast<char*>(&data));
    // Rectangles are top, left, bottom, right with the far edges excluded. Both cover 2 rows by 3
    // columns, so source pixel (1, 1) goes to destination pixel (3, 2).
    qorTypes::VRect srcRect = {1, 1, 3, 4}, dstRect = {2, 3, 4, 6};
    ASSERT_EQ(filter.Filter(&src.rect, &dst.rect, &srcRect, &dstRect), 0);

    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The reference colour is converted in place: three source channels go in, and all
            // four destination channels come out. The fourth entry is only room for the result.
            unsigned char expected[4] = {src.at(1 + x, 1 + y, 0), src.at(1 + x, 1 + y, 1),
                                         src.at(1 + x, 1 + y, 2), 0};
            ASSERT_TRUE(CStConvertColor::ConvertColor(
                expected, 0, 2, data.srcProfile, data.dstProfile, 1, 0, nullptr, -1, -1, false,
                -1, nullptr));
            // The band conversion may differ by one level from the conversion of a single colour.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(dst.at(3 + x, 2 + y, k), expected[k], 1) << k;
            EXPECT_EQ(dst.at(3 + x, 2 + y, 4), src.at(1 + x, 1 + y, 3));
        }
    // Outside the rectangle nothing moved.
    EXPECT_EQ(dst.at(0, 0, 0), before[0]);
    // Row 2, column 2, channel 4 is the byte just left of the rectangle's first column, so a write
    // that starts one pixel early would show here.
    EXPECT_EQ(dst.at(2, 2, 4), before[static_cast<size_t>(2 * dst.rect.stepRows + 2 * 5 + 4)]);
}

// Each refused conversion has to leave the destination bytes as they were.
TEST_F(CConvertColorProfileIFTest, Failures)
{
    TestBand src(3, 2, 3), dst(3, 2, 4);
    src.pattern();
    dst.pattern(50);
    const std::vector<uint8_t> before = dst.bytes;
    qorTypes::VRect rect = {0, 0, 2, 3};
    CConvertColorProfileIF filter;

    // Space 6 has no conversion. Filter reports that as -108, while CalculateSrcInfo answers -50
    // for the same space.
    TConvertColorProfileData xyz = settings(6, 2);
    filter.SetFilterData(reinterpret_cast<char*>(&xyz));
    EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &rect, &rect), -108);
    EXPECT_EQ(dst.bytes, before);

    // No converter installed: the conversion fails.
    ASSERT_EQ(CStConvertColor::sStConvertColor.load(), nullptr);
    TConvertColorProfileData rgb = settings(0, 2);
    filter.SetFilterData(reinterpret_cast<char*>(&rgb));
    EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &rect, &rect), -108);
    EXPECT_EQ(dst.bytes, before);

    // Equal spaces and names: a channel copy. A destination without the colour channels: the
    // copy's own code (-1, the range lies outside its channels).
    TConvertColorProfileData same = settings(0, 0);
    filter.SetFilterData(reinterpret_cast<char*>(&same));
    // Three channels are enough here because equal spaces need no fourth colour channel. The
    // rectangle covers the whole band, so the two buffers must match completely.
    TestBand narrow(3, 2, 3);
    EXPECT_EQ(filter.Filter(&src.rect, &narrow.rect, &rect, &rect), 0);
    EXPECT_EQ(narrow.bytes, src.bytes);
    TestBand grey(3, 2, 1);
    EXPECT_EQ(filter.Filter(&src.rect, &grey.rect, &rect, &rect), -1);
}

// The fill repeats its colour bytes over the channels of each pixel and reads no source, which is
// why the source band and source rectangle can be null.
TEST_F(CFillColorIFTest, FillsWordsThenBytesAndInterleavedChannels)
{
    CFillColorIF fill;
    // The fill filter owns its colour bytes and hands out their address, so the colour is set by
    // writing through the pointer, with no SetFilterData call.
    unsigned char* colour = reinterpret_cast<unsigned char*>(fill.GetFilterDataAddr());
    colour[0] = 0xA1;
    colour[1] = 0xB2;
    colour[2] = 0xC3;
    colour[3] = 0xD4;

    TestBand one(9, 3, 1);
    qorTypes::VRect rect = {1, 1, 3, 8};      // width 7: one word and three bytes a row
    EXPECT_EQ(fill.Filter(nullptr, &one.rect, nullptr, &rect), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
            // With a single channel only the first colour byte is used. Columns 1 to 7 and rows 1
            // to 2 are filled, and the surrounding zeros show that the word writes do not run over
            // the edges.
            const bool inside = y >= 1 && x >= 1 && x < 8;
            EXPECT_EQ(one.at(x, y, 0), inside ? 0xA1 : 0) << x << "," << y;
        }

    // Three channels do not divide a four-byte word, so every pixel has to start again at
    // colour[0], and colour[3] is never written.
    TestBand three(4, 2, 3);
    qorTypes::VRect all = {0, 0, 2, 4};
    EXPECT_EQ(fill.Filter(nullptr, &three.rect, nullptr, &all), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(three.at(x, y, k), colour[k]);

    qorTypes::VRect srcRect = {5, 5, 5, 5};
    qorTypes::TChannelMap srcMap{};
    // The same map serves as input and output. The two markers tell its reserved areas apart: the
    // first keeps its 7, the second is cleared to 0.
    srcMap.reserved0[0] = 7;
    srcMap.reserved1[0] = 9;
    int mode = 0;
    EXPECT_EQ(fill.CalculateSrcInfo(&srcRect, &srcMap, &mode, &all, &srcMap, 3), 0);
    EXPECT_EQ(srcRect.bottom, 0);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(srcMap.mode, -1);
    EXPECT_EQ(srcMap.groups[6], ~0ull);
    EXPECT_EQ(srcMap.reserved0[0], 7);
    EXPECT_EQ(srcMap.reserved1[0], 0);
    EXPECT_EQ(fill.FilterVec(nullptr, &three.rect, nullptr, &all), 0);
}

// The record is read straight from raw bytes, so its offsets are part of the data format. The two
// last fields take four bytes each: 132 + 4 = 136, and 136 + 4 = 140.
TEST(TConvertColorProfileData, RecordLayout)
{
    static_assert(sizeof(TConvertColorProfileData) == 140, "140 bytes");
    static_assert(offsetof(TConvertColorProfileData, intent) == 132, "intent at 132");
    static_assert(offsetof(TConvertColorProfileData, blackPointCompensation) == 136,
                  "black point at 136");
    CConvertColorProfileIF filter;
    unsigned char bytes[140];
    std::memset(bytes, 0, sizeof bytes);
    bytes[0] = 6;       // little-endian int16 source space
    filter.SetFilterData(reinterpret_cast<char*>(bytes));
    qorTypes::VRect rect{}, srcRect{};
    qorTypes::TChannelMap map{}, srcMap{};
    int mode = 0;
    // The bytes 6, 0 read as space 6, which gives the same -50 and mode 6 as in the table of
    // spaces above.
    EXPECT_EQ(filter.CalculateSrcInfo(&srcRect, &srcMap, &mode, &rect, &map, 0), -50);
    EXPECT_EQ(mode, 6);
}
