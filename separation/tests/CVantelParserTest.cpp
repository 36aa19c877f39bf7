// CVantelParserTest.cpp (separation tests)
// Key search, the asterisk test, value splitting, the strict number readers and variables.

#include "CVantelParser.h"
#include "CVantelVarContainer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

TEST(CVantelParser, SplitsValuesIntoCommaPieces)
{
    struct Case { std::string value; std::vector<std::string> pieces; };
    const Case cases[] = {
        {"25,10,20,30,N", {"25", "10", "20", "30", "N"}},
        {",5", {"", "5"}},                  // empty pieces count
        {"1,,2", {"1", "", "2"}},
        {"  7,8", {"7", "8"}},              // leading blanks skipped
        {"", {}},                           // nothing but the closing return
        {"6,50,66", {"6", "50", "66"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CVantelParser::SplitValue(c.value), c.pieces);
    }
}

TEST(CVantelParser, ParseBufferKeepsNoTextAfterTheLastSeparator)
{
    char text[] = "a;b;tail";
    PARAMETRESv2 table;
    ASSERT_EQ(CVantelParser::ParseBuffer(text, &table, 8, ';'), 2);
    EXPECT_STREQ(table.token[0], "a");
    EXPECT_STREQ(table.token[1], "b");
    EXPECT_EQ(CVantelParser::ParseBuffer(text, nullptr, 8, ';'), 0);
    EXPECT_EQ(CVantelParser::ParseBuffer(text, &table, 0, ';'), 0);
}

TEST(CVantelParser, LongListsStayInsideTheirBuffers)
{
    // 300 characters of pieces: the split buffer keeps 254 of them, the token table 256.
    std::string list;
    while (list.size() < 300)
        list += "1,";
    const std::vector<std::string> pieces = CVantelParser::SplitValue(list);
    EXPECT_EQ(pieces.size(), 128u);      // 127 ones and the empty last piece
    std::string commas(1000, ',');
    char* buffer = &commas[0];
    PARAMETRESv2 table;
    EXPECT_EQ(CVantelParser::ParseBuffer(buffer, &table, 1000, ','), 256);
}

TEST(CVantelParser, KeySearchIsUnanchoredAndStopsAtSemicolon)
{
    struct Case { const char* text; const char* key; bool found; const char* value; };
    const Case cases[] = {
        {"CHANNELS=4;X=1;", "CHANNELS=", true, "4"},
        {"CHANNELS=4\rCOLORWITHBLACK=Y;", "CHANNELS=", true, "4\rCOLORWITHBLACK=Y"},
        {"XMAXINK=250", "MAXINK=", true, "250"},          // inside another key
        {"A=1;", "B=", false, ""},
        {"ROUND", "ROUND", true, "D"},                     // no "=": from the key's last byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value;
        EXPECT_EQ(SearchTextFieldStr(c.text, c.key, value), c.found);
        if (c.found)
            EXPECT_EQ(value, c.value);
    }
    EXPECT_FALSE(IsParamActive("CHANNEL_CONTACT01=0,4;*CHANNEL_CONTACT01=0,2;",
                               "CHANNEL_CONTACT01="));
    EXPECT_TRUE(IsParamActive("CHANNEL_CONTACT01=0,4;", "CHANNEL_CONTACT01="));
}

TEST(CVantelParser, StrictNumbers)
{
    struct Case { const char* text; long value; long digits; };
    const Case cases[] = {
        {"300", 300, 300},      {" 12", 12, 0},        {"-3", -3, 0},
        {"300.00", 0, 300},     {"12\r", 0, 12},       {"", 0, 0},
        {"+", 0, 0},            {"1,000", 0, 1},       {"99999999999", 0, INT_MAX},
        {"60x", 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VantelIntValue(c.text), c.value);
        EXPECT_EQ(VantelLeadingDigits(c.text), c.digits);
    }
}

TEST(CVantelVarContainer, NumbersReadWithTwoDecimalsAndTextsWhenTheyFit)
{
    CVantelVarContainer vars;
    EXPECT_EQ(vars.AddVar(CVar("_MAXIMUMINK", 'n', "300")), 0);
    EXPECT_EQ(vars.AddVar(CVar("_A", 'a', "Y")), 0);
    EXPECT_EQ(vars.AddVar(CVar("_LONG", 'a', "ABCDEFGHIJKLMNOP")), 0);
    EXPECT_EQ(vars.AddVar(CVar("_Z", 'z', "1")), 'z');
    EXPECT_EQ(vars.Resolve("_MAXIMUMINK", 10), "300.00");
    EXPECT_EQ(vars.Resolve("_A", 10), "Y");
    EXPECT_EQ(vars.Resolve("_LONG", 10), "");          // longer than the buffer: not copied
    EXPECT_EQ(vars.Resolve("_UNKNOWN", 10), "");
    EXPECT_EQ(vars.Resolve("_Z", 10), "");

    // The last numeric variable of a name wins; the copy never passes the buffer.
    vars.AddVar(CVar("_MAXIMUMINK", 'n', "2000000000"));
    EXPECT_EQ(vars.Resolve("_MAXIMUMINK", 20), "2000000000.00");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    long size = 4;
    EXPECT_TRUE(vars.GetVar("_MAXIMUMINK", buffer, size));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::string(buffer, 4), "2000");

    // Records keep at most 49 characters of a name and 100 of a value.
    const CVar record(std::string(60, 'n'), 'a', std::string(150, 'v'));
    EXPECT_EQ(record.name.size(), 49u);
    EXPECT_EQ(record.value.size(), 100u);
}
