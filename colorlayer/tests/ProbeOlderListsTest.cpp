// ProbeOlderListsTest.cpp (qorOlderLayer tests)
// Lists, FIFOs, the undo store and the controller from outside: edits, streams from hostile
// bytes, growth sizes and overflowing counts.

#include "CountingController.h"

#include "CFIFO.h"
#include "CList.h"
#include "CListIterator.h"
#include "CLockedListIterator.h"
#include "CSortableList.h"
#include "CStreamUndo.h"
#include "UMemoryComparator.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Records every requested size and refuses sizes above a limit (as a full heap would).
class SizeController : public CountingController
{
public:
    // The size is logged before the limit check, so refused requests show up in requests too. That
    // order lets the overflow tests see a negative size that was asked for and turned down. A
    // refusal leaves -108 in mLastError and returns null; other sizes go on to the counting base
    // class.
    char* Alloc(int size) override
    {
        requests.push_back(size);
        if (size < 0 || size > limit)
        {
            mLastError = -108;
            return nullptr;
        }
        return CountingController::Alloc(size);
    }
    // Sizes in the order asked, including refused ones. Tests clear it after set-up so that just
    // the call under test is judged.
    std::vector<long long> requests;
    // 64 << 20 is 67108864 bytes, far above what the ordinary lists here need, so a reservation of
    // gigabytes fails at once and takes no real memory.
    int limit = 64 << 20;
};

// Copies the items out one by one through GetItem, so it needs no lock on the list, and keeps the
// first byte of each. The buffer holds 8 bytes, so the list's item size must not exceed 8.
std::string Items(CList& list)
{
    std::string out;
    char item[8] = {0};
    for (int i = 0; i < list.CountItems(); ++i)
    {
        EXPECT_TRUE(list.GetItem(i, item));
        out += item[0];
    }
    return out;
}

// Appends the letters one at a time and expects an item size of 1, since AddItems is given the
// address of a single char. A failed ASSERT_GE returns from this helper alone; the calling test
// runs on with a shorter list.
void Fill(CList& list, const char* letters)
{
    for (const char* p = letters; *p; ++p)
    {
        char item = *p;
        ASSERT_GE(list.AddItems(&item, 1), 0);
    }
}

// Takes ints so that values such as 0xFF can stand in a braced list without a narrowing error.
std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
    std::vector<unsigned char> out;
    for (int v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

// Orders two-byte items by their first byte alone. The second byte takes no part in the order, so
// a test can use it to tell items with equal keys apart.
class ByFirstByte : public CSortableList
{
public:
    using CSortableList::CSortableList;
    // Gets indexes, not addresses, and copies both items into two-byte buffers, so the item size
    // must not exceed 2. The unsigned casts put bytes from 0x80 up after the ASCII letters, and
    // the difference stays within -255 to 255.
    int CompareItems(int i, int j) override
    {
        char a[2], b[2];
        GetItem(i, a);
        GetItem(j, b);
        return static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
    }
};

using ProbeList = OlderLayerTest;

} // namespace

// A saved list is three big-endian 32-bit words (count, item size, allocation step) followed by
// the item bytes. Two 4-byte items give 12 + 8 = 20 bytes, and the third word is the default step
// of 100, 0x64.
TEST_F(ProbeList, StreamBytesAndLoadIntoOtherItemSize)
{
    CList list(&controller, 4);
    char items[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(list.AddItems(items, 2), 0);
    ASSERT_EQ(list.GetStreamSize(), 20);
    std::vector<char> stream(20);
    int bytes = 0;
    ASSERT_EQ(list.SaveToStreamOffset(stream.data(), &bytes), 0);
    EXPECT_EQ(bytes, 20);
    auto expected = Bytes({0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x64, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(0, std::memcmp(stream.data(), expected.data(), 20));

    // Built for 8-byte items on purpose: the item size in the stream has to replace it, or the 8
    // item bytes would be taken as one item instead of two.
    CList other(&controller, 8);
    bytes = 0;
    ASSERT_EQ(other.LoadFromStreamOffset(stream.data(), 20, &bytes), 0);
    EXPECT_EQ(bytes, 20);
    EXPECT_EQ(other.GetItemSize(), 4u);
    EXPECT_TRUE(other == list);
}

// Hostile headers: -36 before anything is allocated, and the list keeps its item.
TEST_F(ProbeList, BoundedLoadRefusesHostileHeaders)
{
    struct Case
    {
        // Row label, passed to SCOPED_TRACE so that a failure names the header at fault.
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Worked sizes: 3 items of 4 bytes need 12 bytes where 8 follow. The cut header has 8 of its
    // 12 bytes. 0x40000001 items of 4 bytes make 0x100000004, which cut to 32 bits is 4, exactly
    // the bytes present, so the check must multiply in a wider type or divide.
    const Case cases[] = {
        {"count past the bytes",
         Bytes({0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"negative count", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4, 0, 0, 0, 100})},
        {"block size 0", Bytes({0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4})},
        {"header cut", Bytes({0, 0, 0, 0, 0, 0, 0, 4})},
        {"count x size wraps 32 bits",
         Bytes({0x40, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 100, 1, 2, 3, 4})},
        {"item size near 4 GB",
         Bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 100, 1, 2, 3, 4})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Item size 1 differs from the 4 in most of the headers, so a load that stored header
        // fields before checking them would be seen in GetItemSize below.
        CList list(&controller, 1);
        Fill(list, "z");
        // Taken after the list has reserved its block and received its item, so the comparison
        // below covers the load alone.
        int allocs = controller.allocs;
        int bytes = -5;
        EXPECT_EQ(list.LoadFromStreamOffset(reinterpret_cast<char*>(const_cast<unsigned char*>(
                                                c.bytes.data())),
                                            static_cast<long>(c.bytes.size()), &bytes),
                  -36);
        EXPECT_EQ(controller.allocs, allocs);
        EXPECT_EQ(Items(list), "z");
        EXPECT_EQ(list.GetItemSize(), 1u);
    }
}

// A valid count and item size with an allocation step of 0x40000001: the block needed is
// 0x100000004 bytes, which must not be cut to 32 bits (a 4-byte block for 8 bytes of items).
TEST_F(ProbeList, HugeAllocationStepInStreamIsNotCutTo32Bits)
{
    SizeController sized;
    auto stream = Bytes({0, 0, 0, 2, 0, 0, 0, 4, 0x40, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8});
    CList list(&sized, 4);
    // Drops the constructor's own reservation, which says nothing about the step read from the
    // stream.
    sized.requests.clear();
    short result = list.LoadFromStream(reinterpret_cast<char*>(stream.data()),
                                       static_cast<long>(stream.size()));
    // A negative size passes because the controller refuses it. A positive one must hold at least
    // the two 4-byte items; a size cut to 4 would fail here.
    for (long long size : sized.requests)
        EXPECT_TRUE(size < 0 || size >= 8) << "block of " << size << " bytes for 8 item bytes";
    // Refusing the stream and loading it are both accepted. After a load the second item must
    // start with 5, which shows that the item bytes went in whole.
    if (result == 0)
    {
        ASSERT_EQ(list.CountItems(), 2);
        char item[4];
        ASSERT_TRUE(list.GetItem(1, item));
        EXPECT_EQ(item[0], 5);
    }
}

// Same cut in memory: room for one step of 0x40000001-byte items never asks for 4 bytes.
TEST_F(ProbeList, HugeItemStepIsNotCutTo32Bits)
{
    SizeController sized;
    {
        // Arguments in this form are step, controller, item size. One step is 4 x 0x40000001 =
        // 0x100000004 bytes, so the constructor cannot get a block, and the stream size of 12 is
        // the header of a list without items.
        CList list(4, &sized, 0x40000001u);
        EXPECT_NE(list.AllocateItems(1), 0);
        EXPECT_EQ(list.GetStreamSize(), 12);
    }
    // The loop passes as well when no request was made at all; what it rules out is a request with
    // a positive size.
    for (long long size : sized.requests)
        EXPECT_LT(size, 0) << "asked for " << size << " bytes for 4 items of 1 GB";
}

// Counts that overflow int must be refused, never wrap into a negative count.
TEST_F(ProbeList, CountsThatOverflowAreRefused)
{
    // With three items in the list, 3 + INT_MAX wraps to a negative int. The source array has 4
    // bytes, so each call has to refuse the count before it copies anything from it.
    SizeController sized;
    CList list(&sized, 1);
    Fill(list, "abc");
    char src[4] = {'x', 'y', 'z', 'w'};
    EXPECT_NE(list.AllocateItems(INT_MAX), 0);
    EXPECT_EQ(list.AddItems(src, INT_MAX), -1);
    EXPECT_EQ(list.AddItemsAt(1, src, INT_MAX), -1);
    EXPECT_EQ(Items(list), "abc");
}

// The unbounded FIFO (limit -1) and the undo store reserve one ordinary step, not 2^32 items.
TEST_F(ProbeList, NegativeRoomReservesOneStep)
{
    // The objects live in an inner block so that their destructors have run before Live is read,
    // while the logged sizes remain available.
    SizeController sized;
    {
        CFIFO fifo(&sized, 8, -1);
        CStreamUndo undo(&sized);
        CList list(&sized, 8, -1000);
    }
    // 800 bytes is one step of 100 items at 8 bytes each, the largest item size used here.
    for (long long size : sized.requests)
        EXPECT_LE(size, 800) << "asked for " << size << " bytes";
    EXPECT_EQ(sized.Live(), 0);
}

// One table of the edits on single-byte items.
TEST_F(ProbeList, EditTable)
{
    char xy[2] = {'x', 'y'};
    {
        // AddItemsAt returns the index where the first new item landed: index 1 puts xy between a
        // and b. With five items in the list, kLastItem appends, so the single x lands at index 5.
        CList l(&controller, 1);
        Fill(l, "abc");
        EXPECT_EQ(l.AddItemsAt(1, xy, 2), 1);
        EXPECT_EQ(Items(l), "axybc");
        EXPECT_EQ(l.AddItemsAt(CList::kLastItem, xy, 1), 5);
        EXPECT_EQ(Items(l), "axybcx");
    }
    {
        // An index beyond the end is pulled back to the count: 5 becomes 3, and the items are
        // appended rather than leaving a gap.
        CList l(&controller, 1);
        Fill(l, "abc");
        EXPECT_EQ(l.AddItemsAt(5, xy, 2), 3);
        EXPECT_EQ(Items(l), "abcxy");
    }
    // index and n go to RemoveItemsAt on a fresh "abcd", and left is what must remain.
    struct Remove
    {
        int index, n;
        const char* left;
    };
    // With kLastItem the n last items go, so 2 leaves "ab" and 9 empties the list. From index 2, a
    // count of 5 is cut to the two items there. Index -3 acts as 0 and removes a.
    for (const Remove& r : {Remove{CList::kLastItem, 2, "ab"}, Remove{2, 5, "ab"},
                            Remove{-3, 1, "bcd"}, Remove{CList::kLastItem, 9, ""},
                            Remove{3, 1, "abc"}})
    {
        SCOPED_TRACE(std::to_string(r.index) + "," + std::to_string(r.n));
        CList l(&controller, 1);
        Fill(l, "abcd");
        l.RemoveItemsAt(r.index, r.n);
        EXPECT_EQ(Items(l), r.left);
    }
    // from, to and n go to MoveItems, ok is its expected result, and after is the list read back.
    // Refused rows must leave the order as it was.
    struct Move
    {
        int from, to, n;
        bool ok;
        const char* after;
    };
    // The target is the index of the moved run in the finished list: a to 2 gives "bcad". Two
    // items moved to 3 can start no later than 2, so the result is "cdab". More items than the
    // list holds, or a negative start, is refused; moving a run onto itself or moving the whole
    // list succeeds without change.
    for (const Move& m : {Move{0, 2, 1, true, "bcad"}, Move{3, 0, 1, true, "dabc"},
                          Move{0, 3, 2, true, "cdab"}, Move{0, 0, 5, false, "abcd"},
                          Move{-1, 0, 1, false, "abcd"}, Move{2, 2, 1, true, "abcd"},
                          Move{1, 0, 3, true, "bcda"}, Move{0, 1, 4, true, "abcd"}})
    {
        SCOPED_TRACE(std::to_string(m.from) + "->" + std::to_string(m.to) + " n" +
                     std::to_string(m.n));
        // A fresh list per row keeps one move from shaping the next.
        CList l(&controller, 1);
        Fill(l, "abcd");
        EXPECT_EQ(l.MoveItems(m.from, m.to, m.n), m.ok);
        EXPECT_EQ(Items(l), m.after);
    }
    {
        // A second index past the end means the last item, so 0 and 9 swap a with c. A negative
        // index is refused, while swapping an item with itself succeeds and changes nothing.
        CList l(&controller, 1);
        Fill(l, "abc");
        EXPECT_TRUE(l.SwapItems(0, 9));
        EXPECT_EQ(Items(l), "cba");
        EXPECT_FALSE(l.SwapItems(-1, 0));
        EXPECT_TRUE(l.SwapItems(1, 1));
        EXPECT_EQ(Items(l), "cba");
    }
    {
        // Search and removal both take the first match. In "abab" b is found at 1, and removing b
        // once leaves "aab" with the later b in place. Removing a value that is absent does
        // nothing.
        CList l(&controller, 1);
        Fill(l, "abab");
        char b = 'b', q = 'q';
        EXPECT_EQ(l.FetchIndexOf(&b), 1);
        EXPECT_EQ(l.FetchIndexOf(&q), -1);
        l.Remove(&q);
        l.Remove(&b);
        EXPECT_EQ(Items(l), "aab");
    }
    // The lists above have left their scopes by now, so their blocks and the temporary ones made
    // by moves and swaps must be back with the controller.
    EXPECT_EQ(controller.Live(), 0);
}

// Contract breaches by a caller must not corrupt the list or touch memory outside it.
TEST_F(ProbeList, OutOfContractEditsLeaveTheList)
{
    char x = 'x';
    // Lambdas without captures convert to the plain function pointer, which lets the calls sit in
    // a table. The second argument points to one source byte, and edits that add nothing ignore
    // it.
    struct Edit
    {
        const char* what;
        void (*run)(CList&, char*);
    };
    const Edit edits[] = {
        {"RemoveItemsAt past the count", [](CList& l, char*) { l.RemoveItemsAt(9, 1); }},
        {"RemoveItemsAt n -2", [](CList& l, char*) { l.RemoveItemsAt(1, -2); }},
        {"RemoveItemsAt n 0", [](CList& l, char*) { l.RemoveItemsAt(1, 0); }},
        {"AddItemsAt n 0", [](CList& l, char* s) { l.AddItemsAt(1, s, 0); }},
        {"AddItemsAt n -1", [](CList& l, char* s) { l.AddItemsAt(1, s, -1); }},
        {"MoveItems n -1", [](CList& l, char*) { l.MoveItems(0, 2, -1); }},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.what);
        // Starting from "abcd" again for each edit means that a leftover from one call cannot hide
        // a change made by the next.
        CList l(&controller, 1);
        Fill(l, "abcd");
        e.run(l, &x);
        EXPECT_EQ(Items(l), "abcd");
    }
}

TEST_F(ProbeList, BlockGrowsByWholeStepsAndKeepsItems)
{
    SizeController sized;
    CList list(&sized, 8);
    // The constructor reserves one step at once: 100 items of 8 bytes.
    ASSERT_EQ(sized.requests, std::vector<long long>{800});
    char item[8];
    for (int i = 0; i < 100; ++i)
    {
        std::memset(item, i, 8);
        // The result is the index of the new item, which equals the count before the add.
        ASSERT_EQ(list.AddItems(item, 1), i);
    }
    // 100 items would just fit in 800 bytes, yet the list takes its second step when the count
    // reaches the room, not when it passes it. Other tests rely on this: they add 99 items so that
    // the next one needs a new block.
    ASSERT_EQ(sized.requests, (std::vector<long long>{800, 1600}));
    // One live block means that the first was released after its items had been copied to the
    // larger one.
    EXPECT_EQ(sized.Live(), 1);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(list.GetItem(i, item));
        // The last byte is checked because a copy that moved too few bytes per item would still
        // get the first one right.
        EXPECT_EQ(item[7], static_cast<char>(i));
    }
}

TEST_F(ProbeList, RefusalsAndFailedTemporaryBlocks)
{
    // A list made without an item size cannot tell how many bytes to copy, so adds return -1 until
    // SetItemSize has been called.
    CList sizeless(&controller);
    char a = 'a';
    EXPECT_EQ(sizeless.AddItems(&a, 1), -1);
    EXPECT_EQ(sizeless.AddItemsAt(0, &a, 1), -1);
    sizeless.SetItemSize(1);
    EXPECT_EQ(sizeless.AddItems(&a, 1), 0);
    // One item of size 1 is stored by now, and changing the size would reinterpret its bytes, so
    // the call has no effect.
    sizeless.SetItemSize(4);
    EXPECT_EQ(sizeless.GetItemSize(), 1u);

    CList list(&controller, 1);
    Fill(list, "abcd");
    // While locked, the list refuses edits that add, move or remove items, since the caller may
    // hold addresses into the block. SwapItems is allowed because it leaves count and block alone.
    // "dbca" is "abcd" with just that swap applied.
    list.Lock();
    EXPECT_EQ(list.AddItems(&a, 1), -1);
    EXPECT_EQ(list.AllocateItems(5), -108);
    EXPECT_FALSE(list.MoveItems(0, 2, 1));
    list.RemoveItemsAt(0, 1);
    EXPECT_TRUE(list.SwapItems(0, 3));
    list.Unlock();
    EXPECT_EQ(Items(list), "dbca");

    // failAfter = 0 makes the next allocation fail and -1 turns this off. Swapping and moving both
    // need a temporary block, and without it they return false before touching an item. The value
    // is set again before the move so that this call meets a failure of its own.
    controller.failAfter = 0;
    EXPECT_FALSE(list.SwapItems(0, 3));
    controller.failAfter = 0;
    EXPECT_FALSE(list.MoveItems(0, 2, 1));
    controller.failAfter = -1;
    EXPECT_EQ(Items(list), "dbca");

    // Growth failure keeps count and items.
    CList small(1, &controller, 1);
    // With a step of 1 and one item in place, two more bytes cannot go in without a larger block.
    Fill(small, "a");
    controller.failAfter = 0;
    char bc[2] = {'b', 'c'};
    EXPECT_EQ(small.AddItems(bc, 2), -1);
    controller.failAfter = -1;
    EXPECT_EQ(Items(small), "a");
}

TEST_F(ProbeList, LocksCopiesAndIterators)
{
    CList list(&controller, 1);
    Fill(list, "abc");
    // Item addresses are given out under a lock alone, as an unlocked block may be replaced.
    EXPECT_EQ(list.GetItemPtr(0), nullptr);
    char* at = list.Lock();
    ASSERT_NE(at, nullptr);
    // Locks nest: two Lock calls return the same address and need two Unlock calls, so the list is
    // still locked after the first.
    EXPECT_EQ(list.Lock(), at);
    list.Unlock();
    EXPECT_TRUE(list.IsLocked());
    EXPECT_EQ(list.GetItemPtr(0), at);
    // In the three-item list kLastItem addresses index 2, while index 3, equal to the count, gives
    // null.
    EXPECT_EQ(list.GetItemPtr(CList::kLastItem), at + 2);
    EXPECT_EQ(list.GetItemPtr(3), nullptr);
    list.Unlock();
    EXPECT_FALSE(list.IsLocked());

    // Self-assignment has to leave the items alone; emptying the target before copying from the
    // source would lose them.
    list = list;
    EXPECT_EQ(Items(list), "abc");
    CList copy(list);
    EXPECT_TRUE(copy == list);
    CList other(&controller, 1);
    Fill(other, "q");
    // A locked list ignores assignment, so "q" survives. The lock is released before reading so
    // that the check is about the items alone.
    other.Lock();
    other = list;
    other.Unlock();
    EXPECT_EQ(Items(other), "q");

    // Forward past the end, then back before the start.
    CListIterator it(&list, -1);
    // Starting at -1 puts the iterator before the first item. Running off the end parks it just
    // past c, so Previous returns c first and the walk reads "abccba". Running off the front parks
    // it before a, and Next yields a again.
    std::string walk;
    char c;
    while (it.Next(&c))
        walk += c;
    while (it.Previous(&c))
        walk += c;
    EXPECT_EQ(walk, "abccba");
    EXPECT_TRUE(it.Next(&c));
    EXPECT_EQ(c, 'a');
    // 5 is past the three items, so there is no next one. ResetTo(1) makes b the current item
    // without a call to Next.
    it.ResetTo(5);
    EXPECT_FALSE(it.Next(&c));
    it.ResetTo(1);
    EXPECT_TRUE(it.Current(&c));
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(it.PtrToNext(), nullptr); // the list is not locked

    {
        // This iterator holds a lock on the list for as long as it lives, which is why PtrToNext
        // gives an address here and null in the plain iterator above.
        CLockedListIterator locked(&list, -1);
        EXPECT_TRUE(list.IsLocked());
        EXPECT_NE(locked.PtrToNext(), nullptr);
        // Emptying happens under the iterator's lock. Once the iterator is gone the list must be
        // unlocked, and a new Lock must still find a block.
        list.Empty();
    }
    EXPECT_FALSE(list.IsLocked());
    EXPECT_NE(list.Lock(), nullptr);
    list.Unlock();
    EXPECT_FALSE(list.IsLocked());
}

TEST_F(ProbeList, SortComparatorsAndFifo)
{
    // b1 and b2 have equal keys and come out as b2, b1, so this sort does not keep the original
    // order of equals. The expected string pins that order; a stable sort would fail here.
    ByFirstByte sorted(&controller, 2);
    char items[6] = {'b', '1', 'b', '2', 'a', '0'};
    sorted.AddItems(items, 3);
    EXPECT_EQ(sorted.Sort(), 0);
    char got[2];
    std::string order;
    for (int i = 0; i < 3; ++i)
    {
        sorted.GetItem(i, got);
        order += std::string(got, 2);
    }
    EXPECT_EQ(order, "a0b2b1");

    // With a common prefix the shorter block comes first, giving -1. Differing bytes are compared
    // as unsigned and give their difference, 1 - 255 = -254. Zero bytes count as equal whatever
    // the blocks hold.
    EXPECT_EQ(UMemoryComparator::BlockCompare("ab", "abc", 2, 3), -1);
    EXPECT_EQ(UMemoryComparator::BlockCompare("\x01", "\xFF", 1), -254);
    EXPECT_TRUE(UMemoryComparator::BlocksAreEqual("a", "b", 0));

    // New items go in at the front and the bound is 3, so the fourth insert pushes out a, the
    // oldest, and hands it back through dropped. The contents then read newest first, "dcb".
    CFIFO fifo(&controller, 1, 3);
    char dropped = 0;
    for (char c : std::string("abcd"))
        EXPECT_EQ(fifo.InsertItem(&c, &dropped), 0);
    EXPECT_EQ(Items(fifo), "dcb");
    EXPECT_EQ(dropped, 'a');
    // The FIFO stream puts a 4-byte bound before the 12-byte list header, so the items start at
    // 16.
    EXPECT_EQ(fifo.GetStreamDataOffset(), 16);
    std::vector<char> stream(fifo.GetStreamSize());
    ASSERT_EQ(fifo.SaveToStream(stream.data()), 0);
    // The bound is stored low byte first (03 00 00 00), unlike the list count after it, which is
    // big-endian (00 00 00 03). Saved data depends on this mix.
    EXPECT_EQ(0, std::memcmp(stream.data(), "\x03\0\0\0\0\0\0\x03", 8));

    // Made without a bound, so the 3 found after loading must have come from the stream.
    CFIFO loaded(&controller, 1);
    ASSERT_EQ(loaded.LoadFromStream(stream.data(), static_cast<long>(stream.size())), 0);
    EXPECT_EQ(loaded.GetMaxItems(), 3);
    EXPECT_EQ(Items(loaded), "dcb");
    // A bad list part leaves both the bound and the items.
    stream[4 + 3] = 9;
    // Byte 7 is the low byte of the item count, which now claims 9 items where 3 bytes follow. The
    // list part has to be accepted before the bound is taken over, or a failed load would change
    // it.
    EXPECT_EQ(fifo.LoadFromStream(stream.data(), static_cast<long>(stream.size())), -36);
    EXPECT_EQ(fifo.GetMaxItems(), 3);
    EXPECT_EQ(Items(fifo), "dcb");
    // Three bytes are too few even for the word holding the bound.
    EXPECT_EQ(fifo.LoadFromStream(stream.data(), 3), -36);

    // Copy construction and assignment differ: the copy has the unbounded value -1, while
    // assignment carries the bound of 3 across.
    CFIFO copied(fifo);
    EXPECT_EQ(copied.GetMaxItems(), -1);
    CFIFO assigned(&controller, 1);
    assigned = fifo;
    EXPECT_EQ(assigned.GetMaxItems(), 3);
    EXPECT_EQ(Items(assigned), "dcb");

    char out = 0;
    // Extraction takes the item at the front, here d, the newest one.
    EXPECT_TRUE(fifo.ExtractItem(&out));
    EXPECT_EQ(out, 'd');
    // A bound of 0 still leaves room for one item, so each insert replaces the one before it. A
    // null second argument means that the caller does not want the dropped item.
    CFIFO single(&controller, 1, 0);
    for (char c : std::string("xyz"))
        single.InsertItem(&c, nullptr);
    EXPECT_EQ(Items(single), "z");
}

TEST_F(ProbeList, UndoStoreReleasesWhatItDrops)
{
    // Makes a 4-byte state block and writes a letter into it. The store gets the address, and the
    // checks below compare addresses, not letters.
    auto block = [&](char tag) {
        char* b = controller.Alloc(4);
        controller.Lock(b, 0)[0] = tag;
        return b;
    };
    {
        // With a bound of 2, adding c pushes out the oldest state a, and the store releases it.
        // The undo history is then b, c.
        CStreamUndo undo(&controller, 2);
        char* a = block('a');
        char* b = block('b');
        char* c = block('c');
        EXPECT_EQ(undo.AddUndo(a, 1), 0);
        EXPECT_EQ(undo.AddUndo(b, 1), 0);
        EXPECT_EQ(undo.AddUndo(c, 1), 0);
        EXPECT_FALSE(controller.IsLive(a));
        char* x = block('x');
        char* r = nullptr;
        // DoUndo swaps: it takes x into the redo history and hands out c, which from then on
        // belongs to the caller, hence the Release.
        EXPECT_EQ(undo.DoUndo(x, &r), 0);
        EXPECT_EQ(r, c);
        controller.Release(r);
        char* y = block('y');
        // Redo is the mirror image: y goes to the undo history and x comes back. The histories are
        // now undo b, y and redo empty.
        EXPECT_EQ(undo.DoRedo(y, &r), 0);
        EXPECT_EQ(r, x);
        controller.Release(r);

        // Redo overflow: the oldest redo state is released.
        char* x1 = block('1');
        undo.DoUndo(x1, &r); // takes y
        controller.Release(r);
        // The 0 keeps the redo history, which an ordinary new edit would clear. Redo grows from x1
        // to x1, x2 and then to a third state, and at a bound of 2 the oldest, x1, is released.
        undo.AddUndo(block('d'), 0);
        char* x2 = block('2');
        undo.DoUndo(x2, &r);
        controller.Release(r);
        undo.AddUndo(block('e'), 0);
        undo.DoUndo(block('3'), &r);
        controller.Release(r);
        EXPECT_FALSE(controller.IsLive(x1));
        EXPECT_TRUE(controller.IsLive(x2));
        EXPECT_TRUE(undo.CanRedo());
        // With 1 as second argument the redo history is dropped, and x2 is released along with it.
        undo.AddUndo(block('f'), 1);
        EXPECT_FALSE(undo.CanRedo());
        EXPECT_FALSE(controller.IsLive(x2));
        // One state is removed by hand; the destructor releases the rest, which the Live check
        // after the block confirms.
        EXPECT_TRUE(undo.RemoveUndo());
    }
    EXPECT_EQ(controller.Live(), 0);
    {
        CStreamUndo undo(&controller);
        // The odd start value shows that DoUndo writes null when there is nothing to undo, even
        // though it returns 0.
        char* r = reinterpret_cast<char*>(1);
        EXPECT_EQ(undo.DoUndo(nullptr, &r), 0);
        EXPECT_EQ(r, nullptr);
        EXPECT_FALSE(undo.RemoveRedo());
        // Without a bound the store keeps the 150 states, more than one allocation step of its
        // histories.
        for (int i = 0; i < 150; ++i)
            undo.AddUndo(block('u'), 0);
        EXPECT_GE(controller.Live(), 150); // the states and the histories' own blocks
    }
    EXPECT_EQ(controller.Live(), 0);
}

TEST_F(ProbeList, ControllersAndBlocklessLists)
{
    // The base controller provides no memory: allocation, locking and resizing fail, the size is
    // 0, and the free space is reported as -1.
    CMemoryController base;
    EXPECT_EQ(base.Alloc(8), nullptr);
    EXPECT_EQ(base.Lock(nullptr, 0), nullptr);
    EXPECT_EQ(base.GetSize(nullptr), 0);
    EXPECT_FALSE(base.SetSize(nullptr, 8));
    EXPECT_EQ(base.FreeSpace(), -1);
    EXPECT_EQ(base.GetMemoryController(), &base);

    CNewDataController heap;
    // A negative size gives null and leaves -108 behind. Reading the error clears it, so the
    // second call returns 0.
    EXPECT_EQ(heap.Alloc(-1), nullptr);
    EXPECT_EQ(heap.Error(), -108);
    EXPECT_EQ(heap.Error(), 0);
    char* block = heap.Alloc(5);
    EXPECT_EQ(heap.GetSize(block), 5);
    // This controller does not grow a block in place and reports -111, so more room means a new
    // block and a copy.
    EXPECT_FALSE(heap.SetSize(block, 10));
    EXPECT_EQ(heap.Error(), -111);
    // The data begins 4 bytes after the address Alloc returned. Data goes through Lock, not
    // directly through the block address, and GetSize counts the data alone, 5 here.
    EXPECT_EQ(heap.Lock(block, 0), block + 4);
    heap.Release(block);

    // A list whose first reservation failed has no block: it saves 12 bytes and grows later.
    controller.failAfter = 0;
    // The failure is armed just before construction and turned off right after, so it hits the
    // first reservation and nothing else.
    CList list(&controller, 1);
    controller.failAfter = -1;
    // A failed lock is not counted, so no Unlock must follow it.
    EXPECT_EQ(list.Lock(), nullptr);
    EXPECT_FALSE(list.IsLocked());
    std::vector<char> stream(12, 'z');
    int bytes = 0;
    EXPECT_EQ(list.SaveToStreamOffset(stream.data(), &bytes), 0);
    EXPECT_EQ(bytes, 12);
    Fill(list, "ab");
    EXPECT_EQ(Items(list), "ab");

    // An empty list walks nowhere in either direction.
    CList empty(&controller, 1);
    // The second Previous repeats the step from the position before the start, which must not move
    // any further.
    CListIterator it(&empty, -1);
    char c;
    EXPECT_FALSE(it.Next(&c));
    EXPECT_FALSE(it.Previous(&c));
    EXPECT_FALSE(it.Previous(&c));

    // Copying a locked list leaves it locked once.
    list.Lock();
    CList copy(list);
    EXPECT_EQ(Items(copy), "ab");
    EXPECT_TRUE(list == copy);
    list.Unlock();
    EXPECT_FALSE(list.IsLocked());

    // Sorting needs a temporary block and reports -108 if it cannot get one.
    ByFirstByte sorted(&controller, 2);
    char items[4] = {'b', 0, 'a', 0};
    sorted.AddItems(items, 2);
    controller.failAfter = 0;
    EXPECT_EQ(sorted.Sort(), -108);
    controller.failAfter = -1;
}

// Direct reservations past what a 32-bit block size can hold fail; none is cut short.
TEST_F(ProbeList, ReservationsPastTwoGigabytesFail)
{
    // INT_MAX one-byte items are already the largest int, so rounding up to a whole step of 100
    // would pass it.
    SizeController sized;
    CList list(&sized, 1);
    Fill(list, "a");
    sized.requests.clear();
    EXPECT_NE(list.AdjustAllocationList(INT_MAX), 0);
    for (long long size : sized.requests)
        EXPECT_LT(size, 0) << "asked for " << size;
    EXPECT_EQ(Items(list), "a");
}

// A history that cannot grow: AddUndo leaves the state with the caller (-108); DoUndo refuses
// the same way: no state handed out, both histories whole and current still the caller's.
TEST_F(ProbeList, UndoStoreWhenAHistoryCannotGrow)
{
    // Collects the blocks that the caller owns at the end. It outlives the store, so they are
    // released after the store's destructor, and a block owned twice would upset the final count.
    std::vector<char*> callerHeld;
    {
        CStreamUndo undo(&controller);
        // 99 states fill one allocation step; the 100th needs a larger block.
        for (int i = 0; i < 99; ++i)
            ASSERT_EQ(undo.AddUndo(controller.Alloc(4), 0), 0);
        // The redo history gets 99 states as well, so that one more state on either side needs a
        // larger block.
        for (int i = 0; i < 99; ++i)
            ASSERT_EQ(undo.AddRedo(controller.Alloc(4)), 0);

        char* refused = controller.Alloc(4);
        controller.failAfter = 0;
        EXPECT_EQ(undo.AddUndo(refused, 0), -108);
        controller.failAfter = -1;
        EXPECT_TRUE(controller.IsLive(refused));
        callerHeld.push_back(refused);

        // An undo has to push current onto the full redo history. The failure must show before a
        // state leaves the undo history, and restored is turned from 1 into null.
        char* current = controller.Alloc(4);
        char* restored = reinterpret_cast<char*>(1);
        controller.failAfter = 0;
        EXPECT_EQ(undo.DoUndo(current, &restored), -108);
        controller.failAfter = -1;
        EXPECT_EQ(restored, nullptr);
        EXPECT_TRUE(controller.IsLive(current));
        callerHeld.push_back(current);

        // Nothing moved: the 99 undo states are still there, newest first, and none was released.
        char* newest = controller.Alloc(4);
        // The undo history grows now that allocation works, and the 0 keeps the 99 redo states for
        // the redo that follows.
        ASSERT_EQ(undo.AddUndo(newest, 0), 0);
        char* redoCurrent = controller.Alloc(4);
        // redoCurrent goes on top of newest, making 101 undo states. The two undos below must
        // return it and then newest, which leaves the first 99.
        ASSERT_EQ(undo.DoRedo(redoCurrent, &restored), 0);
        ASSERT_NE(restored, nullptr);
        callerHeld.push_back(restored);
        ASSERT_EQ(undo.DoUndo(controller.Alloc(4), &restored), 0);
        EXPECT_EQ(restored, redoCurrent);
        callerHeld.push_back(restored);
        ASSERT_EQ(undo.DoUndo(controller.Alloc(4), &restored), 0);
        EXPECT_EQ(restored, newest);
        callerHeld.push_back(restored);
        int undoStates = 0;
        // RemoveUndo releases a state and returns false once none is left, so the loop counts the
        // states that survived.
        while (undo.RemoveUndo())
            ++undoStates;
        EXPECT_EQ(undoStates, 99);
    }
    for (char* block : callerHeld)
        controller.Release(block);
    EXPECT_EQ(controller.Live(), 0);
}

namespace
{

// Heap exhaustion as the heap controller reports it: Alloc throws once armed.
class ThrowingController : public CountingController
{
public:
    char* Alloc(int size) override
    {
        // The flag is cleared before throwing, so one armed failure hits one allocation and the
        // retry below can succeed.
        if (throwNext)
        {
            throwNext = false;
            throw std::bad_alloc();
        }
        return CountingController::Alloc(size);
    }
    bool throwNext = false;
};

} // namespace

// The allocation failure passes through; what was there before stays whole and owned.
TEST_F(ProbeList, HeapExhaustionLeavesObjectsWhole)
{
    ThrowingController heap;
    {
        // 99 items use up the first step, so the next add allocates and meets the exception.
        CList list(&heap, 1);
        for (int i = 0; i < 99; ++i)
            Fill(list, "a");
        char b = 'b';
        heap.throwNext = true;
        EXPECT_THROW(list.AddItems(&b, 1), std::bad_alloc);
        EXPECT_EQ(list.CountItems(), 99);
        // An exception that skipped the unlock would leave the list locked and make the retry
        // below fail.
        EXPECT_FALSE(list.IsLocked());
        // The same add works once memory is there again and returns index 99, right after the
        // items that were kept.
        EXPECT_EQ(list.AddItems(&b, 1), 99);
    }
    EXPECT_EQ(heap.Live(), 0);
    {
        // The redo history is one state short of growth and there is one state to undo, so DoUndo
        // throws while making room for current.
        CStreamUndo undo(&heap);
        for (int i = 0; i < 99; ++i)
            undo.AddRedo(heap.Alloc(4));
        char* earlier = heap.Alloc(4);
        undo.AddUndo(earlier, 0);
        char* current = heap.Alloc(4);
        char* restored = nullptr;
        heap.throwNext = true;
        EXPECT_THROW(undo.DoUndo(current, &restored), std::bad_alloc);
        // Either the earlier state is still in the store or it was handed out.
        if (restored == nullptr)
            EXPECT_TRUE(undo.CanUndo());
        else
            heap.Release(restored);
        // After the exception current still belongs to the caller. Had the store kept it too, the
        // final count would not come out at 0.
        heap.Release(current);
    }
    EXPECT_EQ(heap.Live(), 0);
}
