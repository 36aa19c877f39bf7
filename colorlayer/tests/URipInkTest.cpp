// URipInkTest.cpp (qorOlderLayer tests)

#include "URipInk.h"

#include "SchemesFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// This is the UTF-8 byte order mark. The string form puts it in front even when no ink follows;
// the buffer form leaves it out.
const std::string kInkMark = "\xEF\xBB\xBF";

// Builds heads from pairs of ink id and level. Unused ids are 255, which the text skips. The list
// length is not checked, so it must fit the arrays.
qorTypes::TRipInkLevels Levels(std::initializer_list<std::pair<int, int>> heads)
{
    qorTypes::TRipInkLevels levels;
    std::memset(levels.inkID, 0xFF, sizeof levels.inkID);
    std::memset(levels.level, 0, sizeof levels.level);
    int i = 0;
    for (const auto& head : heads) {
        levels.inkID[i] = static_cast<uint8_t>(head.first);
        levels.level[i++] = static_cast<uint8_t>(head.second);
    }
    levels.count = static_cast<int16_t>(i);
    return levels;
}

} // namespace

TEST(URipInk, LevelsTextNamesEachInkedHeadOnce)
{
    // Id 7 occurs twice and the first entry wins, so the text says M and never X. Entries follow
    // the order of the heads, not of the inks, and a head at level 0 is left out.
    const qorTypes::TRipInkColors inks = Schemes::Inks(2, {3, 7, 7}, {"C", "M", "X"});
    struct Case { qorTypes::TRipInkLevels levels; char separator; const char* text; };
    const Case cases[] = {
        {Levels({{7, 128}, {3, 0}}), '|', "M=128"},
        {Levels({{7, 128}, {3, 128}}), '|', "M=128|C=128"},
        // Unknown ids and 255 are skipped.
        {Levels({{3, 1}, {9, 50}, {255, 9}, {7, 255}}), ',', "C=1,M=255"},
        {Levels({{3, 10}, {3, 0}, {7, 20}}), ';', "C=10;M=20"},
        {Levels({}), '|', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        EXPECT_EQ(URipInk::Levels2String(&text, &c.levels, &inks, c.separator), 0);
        EXPECT_EQ(text, kInkMark + c.text);
    }
    // The old text must be replaced, not extended; without inks only the mark remains.
    std::string text = "old";
    const qorTypes::TRipInkLevels one = Levels({{3, 5}});
    URipInk::Levels2String(&text, &one, nullptr, '|');
    EXPECT_EQ(text, kInkMark);
}

TEST(URipInk, LevelsTextBoundsCountsAndNames)
{
    // Counts past 32 read 32 heads and 32 inks; a short name fills its 4 bytes without a zero.
    qorTypes::TRipInkColors inks = Schemes::Inks(0, {1}, {"C"});
    std::memcpy(inks.shortName[0], "ABCD", 4);
    inks.count = 40;
    qorTypes::TRipInkLevels levels = Levels({});
    // Index 31 is the last head read despite the count of 40. Its id finds the first ink, whose
    // name is cut to three characters.
    levels.inkID[31] = 1;
    levels.level[31] = 9;
    levels.count = 40;
    std::string text;
    URipInk::Levels2String(&text, &levels, &inks, '|');
    EXPECT_EQ(text, kInkMark + "ABC=9");
    // A negative count acts like zero.
    levels.count = -3;
    URipInk::Levels2String(&text, &levels, &inks, '|');
    EXPECT_EQ(text, kInkMark);
}

TEST(URipInk, LevelsIntoBufferNeedsRoomForTheZero)
{
    const qorTypes::TRipInkColors inks = Schemes::Inks(0, {3, 7}, {"C", "M"});
    const qorTypes::TRipInkLevels levels = Levels({{7, 128}, {3, 128}});
    const std::string text = "M=128|C=128";
    char buffer[32];
    // The filling leaves no zero in the buffer, so the end of the text must come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    // The text has 11 characters and needs 12 bytes. With 11 the result is empty rather than a
    // shortened list.
    URipInk::Levels2String(buffer, static_cast<unsigned>(text.size()), &levels, &inks, '|');
    EXPECT_STREQ(buffer, "");
    URipInk::Levels2String(buffer, static_cast<unsigned>(text.size() + 1), &levels, &inks, '|');
    EXPECT_EQ(std::string(buffer), text);
}

TEST(URipInk, EqualityLooksOnlyAtUsedEntriesAndBytes)
{
    const qorTypes::TRipInkColors base = [] {
        qorTypes::TRipInkColors inks = Schemes::Inks(0, {1, 2}, {"C", "M"});
        std::strcpy(inks.longName[0], "Cyan");
        inks.color[0][0] = 10;
        inks.enginePosition[1] = 4;
        return inks;
    }();
    using Inks = qorTypes::TRipInkColors;
    struct Case { const char* what; int16_t space; void (*change)(Inks&); bool equal; };
    // The space decides how many colour bytes count: three for 0, one for 4, four for 2 and none
    // for 9. The value 0x100 has the low byte 0, so it would pass as space 0 if only that byte
    // were compared.
    const Case cases[] = {
        {"entry past the count", 0, [](Inks& i) { i.id[5] = 9; i.color[2][0] = 1; }, true},
        {"fourth colour byte of RGB", 0, [](Inks& i) { i.color[0][3] = 7; }, true},
        {"first colour byte of RGB", 0, [](Inks& i) { i.color[0][0] = 11; }, false},
        {"second colour byte of Gray", 4, [](Inks& i) { i.color[1][1] = 7; }, true},
        {"fourth colour byte of CMYK", 2, [](Inks& i) { i.color[1][3] = 7; }, false},
        {"any colour in space 9", 9, [](Inks& i) { i.color[0][0] = 1; }, true},
        {"high byte of the space", 0, [](Inks& i) { i.colorSpace = 0x100; }, false},
        {"long name", 0, [](Inks& i) { std::strcpy(i.longName[0], "cyan"); }, false},
        {"bytes after a name's zero", 0, [](Inks& i) { i.longName[0][10] = 'z'; }, true},
        {"engine position", 0, [](Inks& i) { i.enginePosition[1] = 5; }, false},
        {"count", 0, [](Inks& i) { i.count = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qorTypes::TRipInkColors a = base, b = base;
        // The space is set before the change, or the case that alters the space itself would be
        // overwritten.
        a.colorSpace = b.colorSpace = c.space;
        c.change(b);
        EXPECT_EQ(URipInk::IsEqual(&a, &b), c.equal);
        EXPECT_EQ(URipInk::IsEqual(&b, &a), c.equal);
    }
}

TEST(URipInk, CutUTF8KeepsWholeCharacters)
{
    // The limit is in bytes, and a character that would be split is dropped whole: the three bytes
    // of the last example do not fit into 2, so nothing remains.
    EXPECT_EQ(URipInk::CutUTF8("Cyan", 3), "Cya");
    EXPECT_EQ(URipInk::CutUTF8("a\xC3\xA9z", 2), "a");        // é does not fit
    EXPECT_EQ(URipInk::CutUTF8("a\xC3\xA9z", 3), "a\xC3\xA9");
    EXPECT_EQ(URipInk::CutUTF8("\xE2\x82\xAC", 2), "");
}
