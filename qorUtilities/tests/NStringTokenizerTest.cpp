// NStringTokenizerTest.cpp (qorUtilities tests)

#include "NStringTokenizer.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how NStringTokenizer cuts a text at any character of a separator set, how option bits
// change the tokens, and how the encodings of text and separators meet. The tests build a
// tokenizer and compare its whole token list, which tokensOf copies out through Begin and End, so
// a failure prints both lists.
std::vector<std::string> tokensOf(const NStringTokenizer& tokenizer)
{
    return std::vector<std::string>(tokenizer.Begin(), tokenizer.End());
}

} // namespace

TEST(NStringTokenizer, Splits)
{
    using V = std::vector<std::string>;
    struct Case { const char* text; const char* separators; int options; V tokens; };
    // Without options an empty token is kept before or between separators, but none follows the
    // last one: "," gives one empty token, not two. With 3 the blank piece in " a , , b" is
    // trimmed to nothing and then dropped.
    const Case cases[] = {
        {"a,b;c", ",;", 0, V{"a", "b", "c"}},
        {"a,,b", ",", 0, V{"a", "", "b"}},
        {"a,,b", ",", NStringTokenizer::TOK_IGNORE_EMPTY, V{"a", "b"}},
        {"a,b,", ",", 0, V{"a", "b"}},              // no empty last token
        {",a", ",", 0, V{"", "a"}},
        {"", ",", 0, V{}},
        {",", ",", 0, V{""}},
        {" a , b ", ",", NStringTokenizer::TOK_TRIM, V{"a", "b"}},
        {" a , , b", ",", 3, V{"a", "b"}},
        {"a|b", "", 0, V{"a|b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" options " << c.options);
        NStringTokenizer tokenizer(std::string(c.text), std::string(c.separators), c.options);
        EXPECT_EQ(tokenizer.Count(), c.tokens.size());
        EXPECT_EQ(tokensOf(tokenizer), c.tokens);
    }
}

TEST(NStringTokenizer, SeparatorsAreConvertedToTheTextsEncoding)
{
    // The separator is two UTF-8 bytes, the same letter in the text the single byte 0x8E. Without
    // conversion nothing would match and one token would remain.
    NStringTokenizer tokenizer(NString("x\x8Ey\x8Ez"), NString("\xC3\xA9", 4), 0);
    EXPECT_EQ(tokensOf(tokenizer), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(tokenizer.Encoding(), 0);

    // The byte order mark selects encoding 4 and must not stay in front of the first token.
    NStringTokenizer utf8(std::string("\xEF\xBB\xBF" "a b"), std::string(" "), 0);
    EXPECT_EQ(utf8.Encoding(), 4);
    EXPECT_EQ(tokensOf(utf8), (std::vector<std::string>{"a", "b"}));
}

TEST(NStringTokenizer, IndexCopyAndAssignment)
{
    NStringTokenizer tokenizer(std::string("a,b"), std::string(","), 0);
    EXPECT_EQ(tokenizer[1], "b");
    EXPECT_THROW(tokenizer[2], Poco::RangeException);

    NStringTokenizer copy(tokenizer);
    EXPECT_EQ(tokensOf(copy), tokensOf(tokenizer));
    NStringTokenizer assigned;
    EXPECT_EQ(assigned.Count(), 0u);
    assigned = tokenizer;
    EXPECT_EQ(tokensOf(assigned), (std::vector<std::string>{"a", "b"}));
    // Self-assignment must not clear the tokens before copying them.
    assigned = assigned;
    EXPECT_EQ(assigned.Count(), 2u);
}
