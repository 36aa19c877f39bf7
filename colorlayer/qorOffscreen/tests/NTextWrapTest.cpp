// NTextWrapTest.cpp (qorOffscreen tests)

#include "NTextWrap.h"

#include <gtest/gtest.h>

namespace
{

// Every character 10 pixels wide.
double ten(unsigned char)
{
    return 10.0;
}

std::vector<std::string> texts(const std::vector<NWrappedLine>& lines)
{
    std::vector<std::string> out;
    for (const NWrappedLine& line : lines)
        out.push_back(line.text);
    return out;
}

} // namespace

// With 10-pixel characters a width of 30 holds three. "ab cd" breaks after its space, which stays
// on the first line, and an empty line yields no entry. A tab counts as four spaces, so "a\tb" is
// six characters: it fits in 60 and breaks before the b at 50.
TEST(NTextWrap, LinesOfATable)
{
    struct Case { const char* text; double width; std::vector<std::string> lines; };
    const Case cases[] = {
        {"ab cd", 30, {"ab ", "cd"}},
        {"ab cd", 50, {"ab cd"}},
        {"a\n\nb", 100, {"a", "b"}},
        {"\n\na", 100, {"a"}},
        {"abcdefg", 30, {"abc", "def", "g"}},
        {"xy abcdefg", 30, {"xy ", "abc", "def", "g"}},
        {"a\tb", 60, {"a    b"}},
        {"a\tb", 50, {"a    ", "b"}},
        {"ab\xCA" "cd", 30, {"ab\xCA", "cd"}},
        {"", 30, {}},
        // A character wider than the width alone: nothing drawn before it, then one a line.
        {"abc", 5, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.width);
        EXPECT_EQ(texts(NWrapText(c.text, c.width, ten)), c.lines);
    }
}

TEST(NTextWrap, WidthsFollowTheAdvances)
{
    // The advance differs by character, so the line width has to be a sum of advances: 7 for a,
    // four spaces of 3 for the tab, and two b of 5, which is 29.
    const auto lines = NWrapText("a\tbb", 1000, [](unsigned char c) {
        return c == ' ' ? 3.0 : c == 'a' ? 7.0 : 5.0;
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].width, 7 + 4 * 3 + 5 + 5);

    const auto broken = NWrapText("abcdefg", 30, ten);
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_DOUBLE_EQ(broken[0].width, 30);
    EXPECT_DOUBLE_EQ(broken[2].width, 10);
}

TEST(NTextWrap, LineLeftByJustification)
{
    struct Case { int justification; double left; };
    // The arguments 10, 100 and 30 are left edge, right edge and line width. -1 gives 100 - 30 =
    // 70, and 1 gives 10 + (90 - 30) / 2 = 40. The 7 shows that an unlisted value centres too.
    const Case cases[] = {{0, 10}, {-2, 10}, {-1, 70}, {1, 40}, {7, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.justification);
        EXPECT_DOUBLE_EQ(NWrapLineLeft(c.justification, 10, 100, 30), c.left);
    }
}
