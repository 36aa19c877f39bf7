// UPathConversionTest.cpp (qorOlderLayer tests)
// Paths and word search.

#include "UPathConversion.h"
#include "UWordSearch.h"

#include <gtest/gtest.h>

#include <string>

// Each table row is target, base and expected text, and the one out buffer serves the rows in
// turn, so no result may depend on what an earlier row left there. The casts pass string literals
// as char*, so the conversions must not write to their inputs.
TEST(UPathConversion, RelativeAndAbsolutePaths)
{
    struct Case { char (*convert)(void); const char* a; const char* b; const char* expected; };
    struct Pair { const char* target; const char* base; const char* expected; };
    // The base counts as a folder, and each of its levels not shared with the target becomes one
    // "..": /a/c.txt and /a/b/d share /a, which leaves b and d and gives ../../c.txt. Doubled,
    // trailing and absent leading slashes make no difference, so a//b/ equals /a/b and gives an
    // empty text.
    const Pair abs2rel[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},       {"/a/x/c.txt", "/a/b", "../x/c.txt"},
        {"/a/c.txt", "/a/b/d", "../../c.txt"}, {"/a/b", "/a/b/c/d", "../.."},
        {"/x/c/f", "/y/c", "../../x/c/f"},     {"/a/b", "/a/b", ""},
        {"a//b/", "/a/b", ""},
    };
    char out[512];
    for (const Pair& c : abs2rel) {
        SCOPED_TRACE(std::string(c.target) + " from " + c.base);
        EXPECT_STREQ(UPathConversion::Abs2Rel(const_cast<char*>(c.target), out,
                                              const_cast<char*>(c.base)),
                     c.expected);
    }
    // Leading ".." parts take levels off the base and stop at the root: ../../../x on /a gives /x.
    // A "." is kept as it stands, and a base without a leading slash gets one.
    const Pair rel2abs[] = {
        {"../d/e", "/a/b/c", "/a/b/d/e"}, {"x", "a/b", "/a/b/x"}, {"./y", "/a", "/a/./y"},
        {"../../../x", "/a", "/x"},       {"..", "/a", ""},
    };
    for (const Pair& c : rel2abs) {
        SCOPED_TRACE(std::string(c.target) + " on " + c.base);
        EXPECT_STREQ(UPathConversion::Rel2Abs(const_cast<char*>(c.target), out,
                                              const_cast<char*>(c.base)),
                     c.expected);
    }
    // The base is unused here. Removing the only level leaves an empty text, not "/".
    const Pair levels[] = {{"/a/b/c", "", "/a/b"}, {"/a", "", ""}, {"a/b", "", "/a"}};
    for (const Pair& c : levels)
        EXPECT_STREQ(UPathConversion::RemoveLevel(const_cast<char*>(c.target), out), c.expected);
}

TEST(UPathConversion, OverlongResultsComeOutEmpty)
{
    // Joined, the path would need 301 + 1 + 300 = 602 characters, more than the 512 bytes of out.
    std::string base = "/" + std::string(300, 'a');
    std::string relative = std::string(300, 'b');
    char out[512] = "unchanged";
    EXPECT_STREQ(UPathConversion::Rel2Abs(&relative[0], out, &base[0]), "");
    // The input is just as long here, but the result has only 301 characters and comes out whole:
    // the limit applies to the result.
    std::string deep = base + "/" + relative;
    EXPECT_STREQ(UPathConversion::RemoveLevel(&deep[0], out), base.c_str());
}

TEST(UPathConversion, FileNameAddress)
{
    // Named arrays give addresses to compare with. A path ending in a slash yields the address of
    // its closing zero, not null.
    char path[] = "/a/b.tif", name[] = "name", folder[] = "/a/";
    EXPECT_EQ(UPathConversion::FileNameAddr(path), path + 3);
    EXPECT_EQ(UPathConversion::FileNameAddr(name), name);
    EXPECT_EQ(*UPathConversion::FileNameAddr(folder), '\0');
}

TEST(UWordSearch, FindsWords)
{
    struct Case { const char* word; const char* data; int n; bool found; int position; };
    // A match must lie wholly within the first n bytes: Body fills bytes 1 to 4 of xBodyy, so n =
    // 4 is too short. Bytes above 0x7F have to match like others.
    const Case cases[] = {
        {"Body", "xBodyy", 6, true, 1},
        {"Body", "xBodyy", 4, false, -1},   // the match would end past n
        {"\xe9t\xe9", "caf\xe9t\xe9", 6, true, 3},
        {"yy", "xBodyy", 6, true, 4},
        {"z", "", 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        int position = -1;
        EXPECT_EQ(UWordSearch::SearchWord(const_cast<char*>(c.word), const_cast<char*>(c.data),
                                          c.n, &position),
                  c.found);
        EXPECT_EQ(position, c.position);
    }
}

TEST(UWordSearch, CutsWords)
{
    char space[] = " ";
    struct Case { const char* data; bool found; int first; int last; };
    // Both ends are inclusive, so ab in "  ab cd" is 2 to 3. Without a word, both come back as n.
    const Case cases[] = {
        {"  ab cd", true, 2, 3}, {"   ", false, 3, 3}, {"abc", true, 0, 2}, {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        int first = -1, last = -1;
        const int n = static_cast<int>(std::string(c.data).size());
        EXPECT_EQ(UWordSearch::GetWord(const_cast<char*>(c.data), n, &first, &last, space, 1),
                  c.found);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    int first, last;
    char text[] = "  ab";
    EXPECT_TRUE(UWordSearch::GetWord(text, 4, &first, &last, space, 0));
    EXPECT_EQ(last, 3);

    // This overload reports a length instead of an end. The scanned count includes the separator
    // after the word, 3 for "ab cd", but equals the length when the data ends with the word.
    int length, scanned;
    char spaced[] = "ab cd", plain[] = "abc";
    EXPECT_TRUE(UWordSearch::GetWord(spaced, 5, &first, &length, &scanned, space, 1));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(scanned, 3);
    EXPECT_TRUE(UWordSearch::GetWord(plain, 3, &first, &length, &scanned, space, 1));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(scanned, 3);
    EXPECT_FALSE(UWordSearch::GetWord(plain, 0, &first, &length, &scanned, space, 1));
}
