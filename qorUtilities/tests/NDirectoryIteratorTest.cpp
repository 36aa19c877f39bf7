// NDirectoryIteratorTest.cpp (qorUtilities tests)

#include "NDirectoryIterator.h"

#include "NFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace services_test;

namespace {

// Walks a small temporary folder tree with NDirectoryIterator and checks which files reach the
// callback, in what order, and what ends the walk. The iterator hands its data pointer to collect,
// which casts it back to Seen, records the file name and returns non-zero once that name equals
// stopAt. SetUp builds the same tree for each test, and some tests add files or links before they
// walk it.
struct Seen
{
    std::vector<std::string> names;
    std::string stopAt;
};

// The name is stored before the stop check, so the file that ends the walk is the last one in
// names.
int collect(const NFile& file, void* data)
{
    Seen* seen = static_cast<Seen*>(data);
    const std::string name = file.Path().GetFileName().Data(4);
    seen->names.push_back(name);
    return name == seen->stopAt ? 7 : 0;
}

// a, b and s/c; s/t/d one level deeper.
class NDirectoryIteratorTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // mkdir creates one level at a time, so s must exist before s/t, and both before the files
        // inside them. The empty folder must add nothing to the results.
        ASSERT_EQ(::mkdir((tmp / "s").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tmp / "s/t").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tmp / "empty").c_str(), 0755), 0);
        writeFile(tmp / "a", "a");
        writeFile(tmp / "b", "b");
        writeFile(tmp / "s/c", "c");
        writeFile(tmp / "s/t/d", "d");
    }

    int walk(bool recursive, int depth, Seen& seen)
    {
        NDirectoryIterator iterator(collect);
        return iterator.Iterate(NFile(tmp.path + "/"), recursive, &seen, depth);
    }
};

}   // namespace

TEST_F(NDirectoryIteratorTest, DepthDecidesTheDescent)
{
    // Depth counts the levels below the start: 0 stays at the top, 1 reaches s but not s/t, and -1
    // sets no limit. Without recursion the depth has no effect. Multisets ignore the order, which
    // is not fixed here, yet still catch duplicates.
    struct Case { bool recursive; int depth; std::multiset<std::string> names; };
    const Case cases[] = {
        {false, -1, {"a", "b"}},
        {true, 0, {"a", "b"}},
        {true, 1, {"a", "b", "c"}},
        {true, -1, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recursive << " depth " << c.depth);
        Seen seen;
        EXPECT_EQ(walk(c.recursive, c.depth, seen), 0);
        EXPECT_EQ(std::multiset<std::string>(seen.names.begin(), seen.names.end()), c.names);
    }
}

TEST_F(NDirectoryIteratorTest, ACallbackResultEndsTheWalk)
{
    // The three names lie at different levels; for d, the 7 has to travel back up through s/t and
    // s without another file being handed over.
    for (const char* stop : {"a", "c", "d"}) {
        SCOPED_TRACE(stop);
        Seen seen;
        seen.stopAt = stop;
        EXPECT_EQ(walk(true, -1, seen), 7);
        ASSERT_FALSE(seen.names.empty());
        EXPECT_EQ(seen.names.back(), stop);
        EXPECT_EQ(std::count(seen.names.begin(), seen.names.end(), stop), 1);
    }
}

TEST_F(NDirectoryIteratorTest, MissingFoldersAndNoCallback)
{
    // A folder that does not exist gives -1, while an empty NFile or an iterator without a
    // callback gives 0.
    Seen seen;
    NDirectoryIterator iterator(collect);
    EXPECT_EQ(iterator.Iterate(NFile(tmp / "missing/"), true, &seen, -1), -1);
    EXPECT_EQ(iterator.Iterate(NFile(), true, &seen, -1), 0);
    EXPECT_TRUE(seen.names.empty());
    NDirectoryIterator without;
    EXPECT_EQ(without.Iterate(NFile(tmp.path), true, &seen, -1), 0);
}

TEST_F(NDirectoryIteratorTest, LinksBackToAnAncestorEndTheDescent)
{
    // Both folder links lead back to a folder that is still being walked, so following them
    // blindly would repeat the same files.
    ASSERT_EQ(::symlink(tmp.path.c_str(), (tmp / "s/t/loop").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "s").c_str(), (tmp / "s/up").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "a").c_str(), (tmp / "s/alias-of-a").c_str()), 0);
    Seen seen;
    EXPECT_EQ(walk(true, -1, seen), 0);
    // Every file once; the alias hands over its target.
    EXPECT_EQ(std::multiset<std::string>(seen.names.begin(), seen.names.end()),
              (std::multiset<std::string>{"a", "a", "b", "c", "d"}));
}

// Sorted, each folder lists its entries by the bytes of their names, files and folders
// together: upper case before lower case, UTF-8 after ASCII.
TEST_F(NDirectoryIteratorTest, SortedEntriesComeInByteOrder)
{
    for (const char* name : {"Z", "\xC3\xA9t\xC3\xA9", "B2", "a1"})
        writeFile(tmp / (std::string("s/t/") + name), "x");
    // Sorting is off by default and must be switched on before the order can be compared.
    NDirectoryIterator iterator(collect);
    EXPECT_FALSE(iterator.SortedEntries());
    iterator.SetSortedEntries(true);
    Seen seen;
    EXPECT_EQ(iterator.Iterate(NFile(tmp.path + "/"), true, &seen, -1), 0);
    // In the top folder s sorts after a and b, and in s the file c comes before the folder t.
    // Within t, B2 and Z precede a1 because upper-case letters have lower byte values.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b", "c", "B2", "Z", "a1", "d",
                                                    "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(NDirectoryIteratorTest, FolderLinksCanBeLeftOut)
{
    ASSERT_EQ(::symlink((tmp / "s").c_str(), (tmp / "linked").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "a").c_str(), (tmp / "s/alias-of-a").c_str()), 0);
    NDirectoryIterator iterator(collect);
    EXPECT_TRUE(iterator.FollowFolderLinks());
    iterator.SetFollowFolderLinks(false);
    iterator.SetSortedEntries(true);
    Seen seen;
    EXPECT_EQ(iterator.Iterate(NFile(tmp.path + "/"), true, &seen, -1), 0);
    // The folder is walked once, in its own place; a link to a file still counts.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b", "a", "c", "d"}));
}
