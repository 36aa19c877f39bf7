// CListTest.cpp (qorOlderLayer tests)

#include "CList.h"
#include "CLockedListIterator.h"
#include "CNewDataController.h"
#include "CSortableList.h"
#include "UMemoryComparator.h"

#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Items of one byte, written as the letters of a text.
void fill(CList& list, const std::string& items)
{
    // AddItems takes a count of items, not of bytes. The two agree only for one-byte items, so the
    // list must have item size 1.
    list.AddItems(const_cast<char*>(items.data()), static_cast<int>(items.size()));
}

// Copies one item into each character of the text. The list must have item size 1, because GetItem
// with larger items would write past the single character it is given.
std::string items(CList& list)
{
    std::string text(static_cast<size_t>(list.CountItems()), '\0');
    for (int i = 0; i < list.CountItems(); ++i)
        list.GetItem(i, &text[static_cast<size_t>(i)]);
    return text;
}

// Items of two bytes: a sort key and a tag.
class KeyList : public CSortableList
{
public:
    // The item size is fixed at 2, which the two-byte buffers in CompareItems rely on.
    explicit KeyList(CMemoryController* c) : CSortableList(c, 2u) {}
    // Only the first byte counts, so items with the same key compare as 0 whatever their tags. The
    // tags then show how the sort arranged equal items.
    int CompareItems(int i, int j) override
    {
        char a[2], b[2];
        GetItem(i, a);
        GetItem(j, b);
        return a[0] - b[0];
    }
};

} // namespace

class CListTest : public OlderLayerTest {};

TEST_F(CListTest, EditOperations)
{
    // The edits are lambdas without captures, which convert to plain function pointers. They can
    // check a return value themselves but can reach nothing except the list passed in.
    struct Case { const char* what; const char* before; void (*edit)(CList&); const char* after; };
    // The destination of MoveItems is the index the run has in the result: moving item 0 of abcd
    // to 2 gives bcad. A destination that leaves no room for the run is lowered, so two items sent
    // to 3 in a list of four land at 2 and give cdab. An insert past the end appends and returns
    // the real index, 3 for abc, while a negative index is refused with -1. A negative index in
    // RemoveItemsAt counts as 0.
    const Case cases[] = {
        {"remove last two", "abcd", [](CList& l) { l.RemoveItemsAt(CList::kLastItem, 2); }, "ab"},
        {"remove past end", "abcd", [](CList& l) { l.RemoveItemsAt(2, 5); }, "ab"},
        {"remove negative", "abcd", [](CList& l) { l.RemoveItemsAt(-3, 1); }, "bcd"},
        {"remove past count", "abcd", [](CList& l) { l.RemoveItemsAt(4, 1); }, "abcd"},
        {"swap clamps", "abc", [](CList& l) { EXPECT_TRUE(l.SwapItems(0, 9)); }, "cba"},
        {"swap negative", "abc", [](CList& l) { EXPECT_FALSE(l.SwapItems(-1, 0)); }, "abc"},
        {"move forward", "abcd", [](CList& l) { EXPECT_TRUE(l.MoveItems(0, 2, 1)); }, "bcad"},
        {"move back", "abcd", [](CList& l) { EXPECT_TRUE(l.MoveItems(3, 0, 1)); }, "dabc"},
        {"move lowered", "abcd", [](CList& l) { EXPECT_TRUE(l.MoveItems(0, 3, 2)); }, "cdab"},
        {"move too many", "abcd", [](CList& l) { EXPECT_FALSE(l.MoveItems(0, 0, 5)); }, "abcd"},
        {"move run back", "abcdef", [](CList& l) { EXPECT_TRUE(l.MoveItems(3, 1, 2)); }, "adebcf"},
        {"insert inside", "abc",
         [](CList& l) { EXPECT_EQ(l.AddItemsAt(1, const_cast<char*>("xy"), 2), 1); }, "axybc"},
        {"insert past end", "abc",
         [](CList& l) { EXPECT_EQ(l.AddItemsAt(5, const_cast<char*>("xy"), 2), 3); }, "abcxy"},
        {"insert negative", "abc",
         [](CList& l) { EXPECT_EQ(l.AddItemsAt(-1, const_cast<char*>("x"), 1), -1); }, "abc"},
        {"remove missing", "abc", [](CList& l) { l.Remove(const_cast<char*>("z")); }, "abc"},
        {"remove first of equal", "abab", [](CList& l) { l.Remove(const_cast<char*>("b")); },
         "aab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each row, so that no edit sees the result of the one before.
        CList list(&controller, 1u);
        fill(list, c.before);
        c.edit(list);
        EXPECT_EQ(items(list), c.after);
    }
}

TEST_F(CListTest, RefusesAddsWithoutItemSizeOrWhileLocked)
{
    // Without an item size the list cannot tell how many bytes an item has, so both ways of adding
    // return -1 until SetItemSize is called.
    CList list(&controller);
    char item = 'a';
    EXPECT_EQ(list.AddItems(&item, 1), -1);
    EXPECT_EQ(list.AddItemsAt(0, &item, 1), -1);
    list.SetItemSize(1);
    EXPECT_EQ(list.AddItems(&item, 1), 0);
    // Once the list holds an item the size stays at 1, since a new size would change how the
    // stored bytes are divided.
    list.SetItemSize(4);
    EXPECT_EQ(list.GetItemSize(), 1u);

    char* address = list.Lock();
    ASSERT_NE(address, nullptr);
    // Locks nest. The second Lock returns the same address, and the list stays locked until Unlock
    // has been called twice.
    EXPECT_EQ(list.Lock(), address);
    list.Unlock();
    EXPECT_TRUE(list.IsLocked());
    EXPECT_EQ(list.GetItemPtr(0), address);
    // While the list is locked its bytes must not move under the holder of the address, so adding,
    // moving, allocating and removing all leave it as it was.
    EXPECT_EQ(list.AddItems(&item, 1), -1);
    EXPECT_FALSE(list.MoveItems(0, 0, 1));
    EXPECT_EQ(list.AllocateItems(10), -108);
    list.RemoveItemsAt(0, 1);
    EXPECT_EQ(list.CountItems(), 1);
    list.Unlock();
    // GetItemPtr gives an address only while the list is locked. After the last Unlock it returns
    // null.
    EXPECT_EQ(list.GetItemPtr(0), nullptr);
}

TEST_F(CListTest, GrowsByWholeStepsAndKeepsItems)
{
    CList list(&controller, 8u);
    // The constructor already takes the first block, before any item is added.
    EXPECT_EQ(controller.allocs, 1);
    for (long long i = 0; i < 100; ++i)
        ASSERT_EQ(list.AddItems(reinterpret_cast<char*>(&i), 1), i);
    // One reallocation at the 100th item: 800 bytes, then 1600.
    EXPECT_EQ(controller.allocs, 2);
    // Growing releases the old block, so just one remains.
    EXPECT_EQ(controller.Live(), 1);
    char* block = list.Lock();
    // Lock returns the bytes of the block, which start 4 past the block pointer that GetSize
    // expects.
    EXPECT_EQ(controller.GetSize(block - 4), 1600);
    for (long long i = 0; i < 100; ++i) {
        long long value;
        std::memcpy(&value, block + i * 8, 8);
        EXPECT_EQ(value, i);
    }
    list.Unlock();
    long long last;
    EXPECT_TRUE(list.GetItem(CList::kLastItem, reinterpret_cast<char*>(&last)));
    EXPECT_EQ(last, 99);
}

TEST_F(CListTest, FailedGrowthKeepsTheList)
{
    // The leading 4 keeps the block small, so that three more items on top of two need an
    // allocation. With the step of 100 used elsewhere they would fit and nothing would fail.
    CList list(4, &controller, 1u);
    fill(list, "ab");
    // From here the controller refuses every allocation, until failAfter is set back to -1.
    controller.failAfter = 0;
    EXPECT_EQ(list.AddItems(const_cast<char*>("cde"), 3), -1);
    EXPECT_EQ(list.AllocateItems(5), -108);
    EXPECT_EQ(list.AddItemsAt(0, const_cast<char*>("cde"), 3), -1);
    // Swapping and moving fail as well, since they need working memory from the controller even
    // though the list does not grow.
    EXPECT_FALSE(list.SwapItems(0, 1));
    EXPECT_FALSE(list.MoveItems(0, 1, 1));
    EXPECT_EQ(items(list), "ab");
    controller.failAfter = -1;
}

TEST_F(CListTest, StreamHasTheGivenBytesAndLoadsAnywhere)
{
    // Three big-endian 32-bit numbers come first: 2 items, 4 bytes each, block size 0x64, which is
    // 100. The item bytes follow, so the stream takes 12 + 2 x 4 = 20 bytes.
    const unsigned char golden[] = {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x64,
                                    1, 2, 3, 4, 5, 6, 7, 8};
    CList list(&controller, 4u);
    list.AddItems(reinterpret_cast<char*>(const_cast<unsigned char*>(golden + 12)), 2);
    ASSERT_EQ(list.GetStreamSize(), 20);
    std::vector<char> stream(20);
    int bytes = 0;
    ASSERT_EQ(list.SaveToStreamOffset(stream.data(), &bytes), 0);
    EXPECT_EQ(bytes, 20);
    EXPECT_EQ(std::memcmp(stream.data(), golden, 20), 0);

    // The item size differs on purpose: loading has to replace 16 by the 4 from the stream.
    CList other(&controller, 16u);
    ASSERT_EQ(other.LoadFromStreamOffset(stream.data(), 20L, &bytes), 0);
    // The variable still held 20 from saving, so a load that added to it would give 40.
    EXPECT_EQ(bytes, 20);
    EXPECT_EQ(other.GetItemSize(), 4u);
    EXPECT_TRUE(other == list);
}

TEST_F(CListTest, BadStreamsFailBeforeAllocating)
{
    struct Case { const char* what; std::vector<unsigned char> bytes; };
    // Each header breaks one rule. Three items of 4 bytes need 12 where 8 follow, and 0xfffffffe
    // read as signed is -2. Two items of 0x80000000 bytes make 2^32, which wraps to 0 in 32 bits
    // and would pass a careless length check. Items of size 0 need no bytes at all, so the length
    // alone could not limit their count.
    const Case cases[] = {
        {"count past the bytes", {0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"negative count", {0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 4, 0, 0, 0, 1}},
        {"block size 0", {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}},
        {"short header", {0, 0, 0, 0, 0, 0, 0, 4}},
        {"huge items", {0, 0, 0, 2, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2}},
        {"items of no size", {0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    CList list(&controller, 1u);
    // The list holds something beforehand, so that a load which clears it before checking the
    // header would be noticed.
    fill(list, "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int allocs = controller.allocs;
        char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(c.bytes.data()));
        EXPECT_EQ(list.LoadFromStream(src, static_cast<long>(c.bytes.size())), -36);
        // The header has to be rejected before memory is requested, so the count of allocations
        // may not change.
        EXPECT_EQ(controller.allocs, allocs);
        EXPECT_EQ(items(list), "keep");
    }
}

TEST_F(CListTest, OutsideStreamsReserveOnlyWhatTheyHold)
{
    // Block size 1000 of 1 MiB items would reserve a gigabyte for one step.
    const unsigned char bytes[] = {0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0x03, 0xe8};
    std::vector<char> stream(bytes, bytes + sizeof bytes);
    // The stream is exactly the 12-byte header and one item of 0x100000 bytes.
    stream.resize(12 + (1u << 20), 'i');
    CList list(&controller);
    ASSERT_EQ(list.LoadFromStream(stream.data(), static_cast<long>(stream.size())), 0);
    char* block = list.Lock();
    // Room for the one item present, not for the 1000 that the header names as block size.
    EXPECT_EQ(controller.GetSize(block - 4), 1 << 20);
    list.Unlock();
    EXPECT_EQ(list.CountItems(), 1);
}

TEST_F(CListTest, SortIsAnExchangeSort)
{
    KeyList list(&controller);
    list.AddItems(const_cast<char*>("b1b2a0"), 3);
    // Position 0 is compared with each later one: b1 and b2 are equal and stay, then b1 and a0
    // change places, giving a0 b2 b1. A stable sort would give a0 b1 b2.
    ASSERT_EQ(list.Sort(), 0);
    // The third byte stays 0 and ends the string when the item is appended to the text.
    char item[3] = {0};
    std::string order;
    for (int i = 0; i < 3; ++i) {
        list.GetItem(i, item);
        order += item;
        order += ' ';
    }
    EXPECT_EQ(order, "a0 b2 b1 ");
}

TEST_F(CListTest, IteratorsWalkBothWays)
{
    CList list(&controller, 1u);
    fill(list, "abc");
    // Index -1 stands before the first item, so the first Next delivers item 0.
    CListIterator walk(&list, -1);
    std::string forward, backward;
    char item;
    while (walk.Next(&item))
        forward += item;
    // The failed Next left the position past the end, so Previous begins with the last item.
    while (walk.Previous(&item))
        backward += item;
    EXPECT_EQ(forward, "abc");
    EXPECT_EQ(backward, "cba");

    CListIterator late(&list, 5);
    EXPECT_FALSE(late.Next(&item));
    {
        // The iterator holds a lock on the list for as long as it lives, hence the inner scope.
        CLockedListIterator locked(&list, -1);
        EXPECT_TRUE(list.IsLocked());
        ASSERT_NE(locked.PtrToNext(), nullptr);
        EXPECT_EQ(*locked.PtrToCurrent(), 'a');
        // Unlike RemoveItemsAt, Empty takes effect on a locked list. The iterator must still be
        // able to unlock it afterwards.
        list.Empty();
    }
    EXPECT_FALSE(list.IsLocked());
    EXPECT_EQ(list.CountItems(), 0);
}

TEST_F(CListTest, CopiesKeepTheirOwnController)
{
    // Declared before the lists, so that it is destroyed after the one whose block it supplied.
    CountingController second;
    CList list(&controller, 1u);
    fill(list, "abc");
    CList copy(list);
    EXPECT_EQ(copy.GetMemoryController(), &controller);
    CList assigned(&second, 2u);
    // Assignment takes over the items and the item size, 1 instead of 2, but not the controller.
    // The copy constructor above takes the controller too.
    assigned = list;
    EXPECT_EQ(assigned.GetMemoryController(), &second);
    EXPECT_EQ(items(assigned), "abc");
    EXPECT_TRUE(assigned == list);
    // Changing the source must not reach the assigned list, which has its own bytes.
    list.SetItem(0, const_cast<char*>("z"));
    EXPECT_FALSE(assigned == list);
}

TEST(UMemoryComparator, Compares)
{
    const unsigned char one[] = {0x01}, ff[] = {0xff};
    // The two common bytes are equal, so the shorter block comes first.
    EXPECT_EQ(UMemoryComparator::BlockCompare("ab", "abc", 2u, 3u), -1);
    // Bytes are compared unsigned: 1 - 255 = -254. As signed values they would give 1 - (-1) = 2.
    EXPECT_EQ(UMemoryComparator::BlockCompare(one, ff, 1u), -254);
    EXPECT_TRUE(UMemoryComparator::BlocksAreEqual(one, ff, 0u));
    EXPECT_FALSE(UMemoryComparator::BlocksAreEqual(one, ff, 1u));
}

TEST(CNewDataController, BlocksAndErrors)
{
    CNewDataController controller;
    EXPECT_EQ(controller.Alloc(-1), nullptr);
    EXPECT_EQ(controller.Error(), -108);
    // Reading the error also clears it, so a second call returns 0.
    EXPECT_EQ(controller.Error(), 0);
    char* block = controller.Alloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(controller.Lock(block, 0), block + 4);
    // The size counts the requested bytes only, without the 4 in front of them.
    EXPECT_EQ(controller.GetSize(block), 10);
    // A block cannot be resized in place, so a list that grows needs a new block and a copy.
    EXPECT_FALSE(controller.SetSize(block, 20));
    EXPECT_EQ(controller.Error(), -111);
    EXPECT_EQ(controller.GetMemoryController(), &controller);
    controller.Release(block);
}

// Lists of pointers keep them in the block's bytes: those bytes start where the heap would align
// them, so that every pointer item is an aligned word that a leak checker finds.
TEST(CNewDataController, BytesAreAlignedForPointers)
{
    CNewDataController controller;
    // Size 0 is included because even an empty request has to give a real block with an aligned
    // address.
    for (int size : {0, 1, 4, 10, 64, 4096}) {
        char* block = controller.Alloc(size);
        ASSERT_NE(block, nullptr);
        const auto bytes = reinterpret_cast<std::uintptr_t>(controller.Lock(block, 0));
        EXPECT_EQ(bytes % alignof(std::max_align_t), 0u) << "size " << size;
        EXPECT_EQ(controller.GetSize(block), size);
        controller.Release(block);
    }
    // Releasing null has to be harmless.
    controller.Release(nullptr);

    CList list(&controller, sizeof(void*));
    int values[3] = {};
    for (int& value : values) {
        int* item = &value;
        // The address of the pointer variable is passed, so what the list stores is the pointer
        // itself and not the int it points to.
        ASSERT_GE(list.AddItems(reinterpret_cast<char*>(&item), 1), 0);
    }
    char* first = list.Lock();
    for (int i = 0; i < list.CountItems(); ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first + i * sizeof(void*)) % alignof(void*), 0u);
        int* item = nullptr;
        list.GetItem(i, reinterpret_cast<char*>(&item));
        EXPECT_EQ(item, &values[i]);
    }
    list.Unlock();
}
