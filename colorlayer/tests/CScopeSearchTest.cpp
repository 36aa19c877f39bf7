// CScopeSearchTest.cpp (qorOlderLayer tests)

#include "CScopeSearch.h"

#include <gtest/gtest.h>

#include <string>

// Runs the scope search over short texts and checks the offsets it reports and where it leaves its
// marker, first with one search per text, then in a loop that relies on the marker moving on.
TEST(CScopeSearch, FindsScopes)
{
    struct Case { std::string text; char open, close; bool found; int first, last, marker; };
    // Nesting counts: in x(a(b)c)y the close at 5 ends the inner pair, so last is 7 and the marker
    // 8. A failed search leaves last at -1 and the marker at the text's length.
    const Case cases[] = {
        {"x(a(b)c)y", '(', ')', true, 1, 7, 8},
        {"a)b(c)", '(', ')', false, 3, -1, 6},
        {"say \"hi\" now", '"', '"', true, 4, 7, 8},
        {"one \" only", '"', '"', false, 4, -1, 10},
        {"", '<', '>', false, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CScopeSearch search;
        std::string text = c.text;
        search.SetBuffer(&text[0], static_cast<int>(text.size()));
        search.SetScopeChars(c.open, c.close);
        search.SetMarker(0);
        int first = -1, last = -1;
        EXPECT_EQ(search.SearchFromMarker(&first, &last), c.found);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(search.GetMarker(), c.marker);
    }
}

TEST(CScopeSearch, WalksSuccessiveTags)
{
    std::string text = "<a><b x=\"1\">";
    CScopeSearch search;
    search.SetBuffer(&text[0], static_cast<int>(text.size()));
    search.SetScopeChars('<', '>');
    std::string tags;
    int first, last;
    while (search.SearchFromMarker(&first, &last))
        tags += text.substr(first, last - first + 1);
    EXPECT_EQ(tags, "<a><b x=\"1\">");
    EXPECT_FALSE(search.SearchFromMarker(&first, &last));
}
