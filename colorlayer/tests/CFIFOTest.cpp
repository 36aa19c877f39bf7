// CFIFOTest.cpp (qorOlderLayer tests)

#include "CFIFO.h"

#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class CFIFOTest : public OlderLayerTest {};

TEST_F(CFIFOTest, DropsTheOldestWhenFull)
{
    // Items of one byte, at most three of them.
    CFIFO fifo(&controller, 1u, 3);
    char dropped = 0;
    for (char c : {'a', 'b', 'c', 'd'})
        ASSERT_EQ(fifo.InsertItem(&c, &dropped), 0);
    // The fourth insert pushes out the oldest item and copies it to the caller; extraction then
    // starts with the newest, hence d, c, b.
    EXPECT_EQ(dropped, 'a');
    std::string order;
    char item;
    while (fifo.ExtractItem(&item))
        order += item;
    EXPECT_EQ(order, "dcb");
    EXPECT_FALSE(fifo.ExtractItem(&item));
}

// A bound of 0 still keeps the latest item, while leaving the bound out sets no limit.
TEST_F(CFIFOTest, BoundsZeroAndUnbounded)
{
    CFIFO zero(&controller, 1u, 0);
    CFIFO open(&controller, 1u);
    for (char c : {'a', 'b', 'c'}) {
        zero.InsertItem(&c, nullptr);
        open.InsertItem(&c, nullptr);
    }
    char item;
    EXPECT_EQ(zero.CountItems(), 1);
    EXPECT_TRUE(zero.GetItem(0, &item));
    EXPECT_EQ(item, 'c');
    EXPECT_EQ(open.CountItems(), 3);
}

TEST_F(CFIFOTest, StreamBeginsWithTheNativeBound)
{
    CFIFO fifo(&controller, 1u, 3);
    char c = 'x';
    fifo.InsertItem(&c, nullptr);
    ASSERT_EQ(fifo.GetStreamSize(), 17);
    EXPECT_EQ(fifo.GetStreamDataOffset(), 16);
    std::vector<char> stream(17);
    ASSERT_EQ(fifo.SaveToStream(stream.data()), 0);
    // The bound comes first, low byte first, and is followed by three big-endian words, which puts
    // the data at offset 16.
    const unsigned char head[] = {3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 100, 'x'};
    EXPECT_EQ(std::memcmp(stream.data(), head, sizeof head), 0);

    CFIFO loaded(&controller);
    ASSERT_EQ(loaded.LoadFromStream(stream.data(), 17L), 0);
    EXPECT_EQ(loaded.GetMaxItems(), 3);
    EXPECT_TRUE(loaded == fifo);
    // Sixteen bytes lack the item itself, and three do not even hold the bound.
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 16L), -36);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 3L), -36);
}

// The copy constructor leaves the bound at -1, meaning none, whereas assignment carries it over.
TEST_F(CFIFOTest, CopyIsUnboundedAssignmentTakesTheBound)
{
    CFIFO fifo(&controller, 1u, 2);
    CFIFO copy(fifo);
    EXPECT_EQ(copy.GetMaxItems(), -1);
    CFIFO assigned(&controller, 1u);
    assigned = fifo;
    EXPECT_EQ(assigned.GetMaxItems(), 2);
}

TEST_F(CFIFOTest, RefusedInsertGivesMinus108)
{
    // Built without an item size, so there is no element size to insert with.
    CFIFO fifo(&controller);
    char c = 'a';
    EXPECT_EQ(fifo.InsertItem(&c, nullptr), -108);
}
