// NDictionaryTest.cpp (qorUtilities tests)

#include "NDictionary.h"

#include <gtest/gtest.h>

#include <string>

// Checks that NDictionary finds keys without regard to case, keeps them in insertion order and
// copies its contents on assignment. Lookups report success by their return value and deliver
// through output arguments.
TEST(NDictionary, KeysIgnoreCaseAndKeepTheirFirstPlace)
{
    NDictionary<NString> options;
    EXPECT_TRUE(options.SetObjectForKey("CompressionType", NString("lzw")));
    EXPECT_TRUE(options.SetObjectForKey("TileWidth", NString("256")));
    // Matches the first key despite the case, so the value is replaced, the size stays 2 and index
    // 0 still reports the original spelling.
    EXPECT_TRUE(options.SetObjectForKey("COMPRESSIONTYPE", NString("zip")));
    ASSERT_EQ(options.Size(), 2);

    NString value;
    EXPECT_TRUE(options.ObjectForKey("compressiontype", value));
    EXPECT_EQ(value.Data(), "zip");
    // A failed lookup leaves the output argument as it was.
    EXPECT_FALSE(options.ObjectForKey("ByteOrder", value));
    EXPECT_EQ(value.Data(), "zip");

    std::string key;
    EXPECT_TRUE(options.ObjectForIndex(0, key, value));
    EXPECT_EQ(key, "CompressionType");
    EXPECT_EQ(value.Data(), "zip");
    EXPECT_TRUE(options.ObjectForIndex(1, key, value));
    EXPECT_EQ(key, "TileWidth");
    EXPECT_FALSE(options.ObjectForIndex(2, key, value));
    EXPECT_FALSE(options.ObjectForIndex(-1, key, value));
}

TEST(NDictionary, AssignmentCopiesBothLists)
{
    NDictionary<NString> source;
    source.SetObjectForKey("a", NString("1"));
    source.SetObjectForKey("b", NString("2"));
    NDictionary<NString> target;
    target.SetObjectForKey("old", NString("x"));
    target = source;
    // Changing and clearing the source must not reach the target, which needs its own copies.
    source.SetObjectForKey("a", NString("changed"));
    source.Clear();

    ASSERT_EQ(target.Size(), 2);
    NString value;
    EXPECT_TRUE(target.ObjectForKey("A", value));
    EXPECT_EQ(value.Data(), "1");
    EXPECT_FALSE(target.ObjectForKey("old", value));
    EXPECT_EQ(source.Size(), 0);

    NDictionary<NString> copy(target);
    EXPECT_EQ(copy.Size(), 2);
    // Self-assignment must not empty the lists before copying them.
    target = target;
    EXPECT_EQ(target.Size(), 2);
}
