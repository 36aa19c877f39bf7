// CDataContainerTest.cpp (qorOlderLayer tests)

#include "CDataContainer.h"

#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Streams store the tag low byte first, so it appears there as 43 75 44 49.
const unsigned int kContainerTag = 0x49447543; // 'IDuC'

std::string dataOf(CDataContainer& c, unsigned int tag, short id, int index)
{
    char buffer[64];
    // Goes in as the room in the buffer and comes back as the number of bytes copied.
    unsigned int m = sizeof buffer;
    if (c.GetItemIndexed(tag, id, index, buffer, &m) != 0)
        return "<none>";
    return std::string(buffer, m);
}

std::vector<char> containerStreamOf(CDataContainer& c)
{
    std::vector<char> stream(static_cast<size_t>(c.GetStreamSize()));
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(c.SaveToStream(stream.data()), 0);
    return stream;
}

} // namespace

class CDataContainerTest : public OlderLayerTest {};

// The stream is a big-endian length (0x12 = 18) followed by the elements. An element is a tag (4),
// an id (2), a length-prefixed name padded to an even size (1 + 2 + 1), a little-endian data
// length (4) and data padded to an even size (3 + 1), which makes 18, or 22 with the length word.
TEST_F(CDataContainerTest, ElementAndStreamHaveTheGivenBytes)
{
    CDataContainer container(&controller, "first");
    ASSERT_EQ(
        container.AddItem(kContainerTag, 1, "Ab", const_cast<char*>("\x01\x02\x03"), 3, nullptr),
        0);
    std::vector<char> stream = containerStreamOf(container);
    ASSERT_EQ(stream.size(), 22u);
    // Pad bytes (offsets 13 and 21) are not defined.
    const int golden[] = {0, 0, 0, 0x12, 0x43, 0x75, 0x44, 0x49, 1, 0, 2, 'A', 'b', -1,
                          3, 0, 0, 0, 1, 2, 3, -1};
    for (int i = 0; i < 22; ++i) {
        // An entry of -1 stands for a pad byte, whose value is not compared.
        if (golden[i] >= 0) {
            EXPECT_EQ(static_cast<unsigned char>(stream[i]), golden[i]) << "byte " << i;
        }
    }

    CDataContainer other(&controller, "second");
    ASSERT_EQ(other.LoadFromStream(stream.data(), 22L), 0);
    // The two containers have different names, so equality rests on the elements and leaves the
    // container's name out.
    EXPECT_TRUE(other == container);
    EXPECT_EQ(dataOf(other, kContainerTag, 1, 1), "\x01\x02\x03");

    CDataContainer empty(&controller);
    ASSERT_EQ(empty.AddItem(kContainerTag, 2, "", nullptr, 0, nullptr), 0);
    // With no name and no data an element is 4 + 2 + 2 + 4 = 12 bytes; the empty name still takes
    // its length byte and a pad.
    EXPECT_EQ(empty.GetStreamSize(), 4 + 12);
}

// Loading uses the smaller of the stated length and the bytes really present, then keeps just the
// elements that end within it. Dropping the rest is not an error.
TEST_F(CDataContainerTest, ElementsPastTheStatedLengthAreDropped)
{
    CDataContainer container(&controller);
    container.AddItem(kContainerTag, 1, "", const_cast<char*>("12345678"), 8, nullptr); // 20 bytes
    container.AddItem(kContainerTag, 1, "", const_cast<char*>("xy"), 2, nullptr);       // 14 bytes
    std::vector<char> stream = containerStreamOf(container);
    ASSERT_EQ(stream.size(), 38u);

    struct Case { const char* what; unsigned char stated; long length; int elements; };
    // The elements end at 20 and 34. A stated length of 30 cuts the second one. A stream of 30
    // bytes leaves 26 after the length word, so the second is lost there too, and 10 does not even
    // hold the first.
    const Case cases[] = {
        {"second ends at 34, stated 30", 30, 38, 1},
        {"stated 20", 20, 38, 1},
        {"word cut to the bytes present", 34, 30, 1},
        {"whole", 34, 38, 2},
        {"nothing whole", 10, 38, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length word is big-endian, so offset 3 is its low byte, and that is enough for
        // values below 256.
        stream[3] = static_cast<char>(c.stated);
        CDataContainer loaded(&controller);
        ASSERT_EQ(loaded.LoadFromStream(stream.data(), c.length), 0);
        EXPECT_EQ(loaded.CountItems(), c.elements);
        EXPECT_EQ(loaded.GetStreamSize(), 4 + (c.elements == 0 ? 0 : c.elements == 1 ? 20 : 34));
    }
    CDataContainer loaded(&controller);
    // Three bytes cannot hold the length word, and this is the one short input that is refused.
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 3L), -36);
}

// Indexes start at 1 and count only the elements that share a tag and an id. The two ids are added
// in turn, so an index here differs from the position in the block.
TEST_F(CDataContainerTest, IndexesPerTagAndId)
{
    CDataContainer container(&controller);
    int index = 0;
    for (const char* data : {"a", "b", "c"}) {
        container.AddItem(kContainerTag, 5, "n", const_cast<char*>(data), 1, &index);
        container.AddItem(kContainerTag, 6, "other", const_cast<char*>("-"), 1, nullptr);
    }
    EXPECT_EQ(index, 3);
    // Inserting at 2 pushes the present second element back: a, b, c becomes a, x, b, c.
    index = 2;
    ASSERT_EQ(container.AddItemAt(kContainerTag, 5, "n", const_cast<char*>("x"), 1, &index), 0);
    EXPECT_EQ(index, 2);
    std::string order;
    for (int i = 1; i <= 4; ++i)
        order += dataOf(container, kContainerTag, 5, i);
    EXPECT_EQ(order, "axbc");
    // Index 0 means append, and the index really used, 5, is written back.
    index = 0;
    container.AddItemAt(kContainerTag, 5, "n", const_cast<char*>("z"), 1, &index);
    EXPECT_EQ(index, 5);

    EXPECT_EQ(container.CountItems(kContainerTag, 5), 5);
    // A tag and id of 0 count everything, 5 + 3 = 8, but they are no wildcard when reading an
    // element, as the lookup below shows.
    EXPECT_EQ(container.CountItems(0, 0), 8);
    EXPECT_EQ(container.CountItems(), 8);
    EXPECT_EQ(dataOf(container, 0, 0, 1), "<none>");
    EXPECT_EQ(container.GetItemIndexByName(kContainerTag, 6, "other"), 1);
    // Names are compared with case, and 0 means not found, which cannot clash with a real index.
    EXPECT_EQ(container.GetItemIndexByName(kContainerTag, 6, "Other"), 0);
    // Starts at -1 so that the 3 has to come from the call, which fills in the count even though
    // it returns -1.
    int count = -1;
    EXPECT_EQ(container.FindLastElementOffset(kContainerTag, 6, &count), -1);
    EXPECT_EQ(count, 3);
}

TEST_F(CDataContainerTest, ReadsReplacesAndDeletes)
{
    CDataContainer container(&controller);
    container.AddItem(kContainerTag, 1, "one", const_cast<char*>("abc"), 3, nullptr);
    container.AddItem(kContainerTag, 1, "two", const_cast<char*>("de"), 2, nullptr);

    // A buffer that is too small receives the leading bytes and the call still succeeds, so a
    // caller cannot detect the cut from the result code.
    char room[2];
    unsigned int m = 2;
    ASSERT_EQ(container.GetItemIndexed(kContainerTag, 1, 1, room, &m), 0);
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(std::string(room, 2), "ab");

    // The new data is longer than the old, so the element behind it has to move; both are read
    // back to show that neither was damaged.
    ASSERT_EQ(
        container.ReplaceItem(kContainerTag, 1, "uno", const_cast<char*>("longer data"), 11, 1), 0);
    EXPECT_EQ(dataOf(container, kContainerTag, 1, 1), "longer data");
    EXPECT_EQ(dataOf(container, kContainerTag, 1, 2), "de");
    char named[16];
    m = sizeof named;
    ASSERT_EQ(container.GetItemNamed(kContainerTag, 1, "two", named, &m), 0);
    EXPECT_EQ(std::string(named, m), "de");
    unsigned char name[256];
    unsigned int offset = 0;
    ASSERT_EQ(container.GetItemInfo(kContainerTag, 1, 2, name, &m, &offset), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "two");
    // The first element now takes 4 + 2 + 4 + 4 + 11 = 25 bytes, padded to 26, and the second
    // starts there. Offsets count from the first element.
    EXPECT_EQ(offset, 26u);

    struct Missing { const char* what; short result; };
    // The calls run while the array is being built. They miss in four ways: index 3 past two
    // elements, an id that is absent, index 0 below the first, and an unknown name.
    const Missing missing[] = {
        {"replace", container.ReplaceItem(kContainerTag, 1, "x", nullptr, 0, 3)},
        {"delete", container.DeleteItem(kContainerTag, 2, 1)},
        {"info", container.GetItemInfo(kContainerTag, 1, 0, name, &m, nullptr)},
        {"named", container.GetItemNamed(kContainerTag, 1, "three", named, &m)},
    };
    for (const Missing& c : missing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, -192);
    }

    ASSERT_EQ(container.DeleteItem(kContainerTag, 1, 1), 0);
    // Index 1 again, because deleting the first element moved the second one down.
    ASSERT_EQ(container.DeleteItem(kContainerTag, 1, 1), 0);
    EXPECT_TRUE(container.IsEmpty());
    EXPECT_EQ(container.CountItems(), 0);
    // Emptying the container keeps its block, so a small element added afterwards needs no new
    // allocation.
    const int allocs = controller.allocs;
    container.AddItem(kContainerTag, 1, "", const_cast<char*>("k"), 1, nullptr);
    EXPECT_EQ(controller.allocs, allocs);
}

// An element's address is handed out only while the container is locked, since an unlocked block
// may move.
TEST_F(CDataContainerTest, PointersNeedTheCallersLock)
{
    CDataContainer container(&controller);
    container.AddItem(kContainerTag, 3, "ptr", const_cast<char*>("data"), 4, nullptr);
    // The container's own address serves as a marker. The unlocked call finds the element and
    // returns 0, yet leaves this pointer unchanged, so 0 alone does not mean that the pointer is
    // usable.
    char* at = reinterpret_cast<char*>(&container);
    unsigned int m = 0;
    EXPECT_EQ(container.GetItemPtrNamed(kContainerTag, 3, "ptr", &at, &m), 0);
    EXPECT_EQ(at, reinterpret_cast<char*>(&container));
    EXPECT_EQ(container.GetItemPtrNamed(kContainerTag, 3, "none", &at, &m), -192);

    char* block = container.Lock();
    ASSERT_EQ(container.GetItemPtrNamed(kContainerTag, 3, "ptr", &at, &m), 0);
    // The pointer is to the start of the element, here the start of the block, and GetElementData
    // steps over the tag, id, name and length to reach the data.
    EXPECT_EQ(at, block);
    EXPECT_EQ(std::string(container.GetElementData(at), m), "data");

    unsigned int tag;
    short id;
    unsigned char name[256];
    char* data;
    // The step is the size of the whole element, 4 + 2 + (1 + 3) + 4 + 4 = 18, so adding it
    // reaches the next one. A step of 0 ends the walk, both past the last element and once the
    // lock is gone.
    const unsigned int step = container.GetNextItemPtr(block, &tag, &id, name, &m, &data);
    EXPECT_EQ(step, 18u);
    EXPECT_EQ(tag, kContainerTag);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(container.GetNextItemPtr(block + step, &tag, &id, name, &m, &data), 0u);
    container.Unlock();
    EXPECT_EQ(container.GetNextItemPtr(block, &tag, &id, name, &m, &data), 0u);
}

TEST_F(CDataContainerTest, GrowsInStepsAndKeepsElements)
{
    CDataContainer container(&controller);
    std::vector<char> big(10000, 'b');
    container.AddItem(kContainerTag, 1, "", big.data(), 10000, nullptr);
    char* block = container.Lock();
    // The allocation begins four bytes before the address that Lock returns. It needs 4 + 12 +
    // 10000 = 10016 bytes and is rounded up to a step of 10240.
    EXPECT_EQ(controller.GetSize(block - 4), 10240);
    container.Unlock();
    std::vector<char> tail(240, 't');
    container.AddItem(kContainerTag, 1, "", tail.data(), 240, nullptr);
    block = container.Lock();
    // The second element takes 12 + 240 = 252 bytes, and 10016 + 252 = 10268 no longer fits, so
    // the block grows by a second step.
    EXPECT_EQ(controller.GetSize(block - 4), 20480);
    container.Unlock();
    // The old block was released after the move.
    EXPECT_EQ(controller.Live(), 1);
    EXPECT_EQ(dataOf(container, kContainerTag, 1, 1), std::string(64, 'b'));

    // A locked container that grows is re-locked on its new block.
    char* locked = container.Lock();
    std::vector<char> more(20000, 'm');
    ASSERT_EQ(container.AddItem(kContainerTag, 2, "", more.data(), 20000, nullptr), 0);
    // The address from before the growth is stale and must not be used. This second Lock nests in
    // the first, so two Unlock calls follow.
    EXPECT_NE(container.Lock(), locked);
    container.Unlock();
    container.Unlock();

    std::string longName(200, 'q');
    ASSERT_EQ(
        container.AddItem(kContainerTag, 9, longName.c_str(), const_cast<char*>("v"), 1, nullptr),
        0);
    EXPECT_EQ(container.GetItemIndexByName(kContainerTag, 9, longName.c_str()), 1);
    unsigned char name[256];
    unsigned int m;
    ASSERT_EQ(container.GetItemInfo(kContainerTag, 9, 1, name, &m, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), longName);
}

TEST_F(CDataContainerTest, FailedGrowthKeepsTheContainer)
{
    CDataContainer container(&controller);
    container.AddItem(kContainerTag, 1, "", const_cast<char*>("keep"), 4, nullptr);
    // Makes the next allocation fail; 20000 bytes cannot fit the present block, so the add has to
    // ask for one. Setting -1 switches the failure off again.
    controller.failAfter = 0;
    std::vector<char> big(20000, 'b');
    EXPECT_EQ(container.AddItem(kContainerTag, 1, "", big.data(), 20000, nullptr), -108);
    controller.failAfter = -1;
    EXPECT_EQ(container.CountItems(), 1);
    EXPECT_EQ(dataOf(container, kContainerTag, 1, 1), "keep");
}

TEST_F(CDataContainerTest, CopiesCompareEqual)
{
    CDataContainer container(&controller, "name");
    container.AddItem(kContainerTag, 1, "a", const_cast<char*>("xyz"), 3, nullptr);
    CDataContainer copy(&container);
    EXPECT_TRUE(copy == container);
    unsigned char name[256];
    copy.GetName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "name");
    // The new data has the same length, so the comparison must look at the bytes and not just at
    // the sizes.
    copy.ReplaceItem(kContainerTag, 1, "a", const_cast<char*>("xyw"), 3, 1);
    EXPECT_FALSE(copy == container);
}
