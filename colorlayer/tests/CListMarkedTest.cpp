// CListMarkedTest.cpp (qorOlderLayer tests)
// Mark queries and bulk marking over a list of CMarker pointers.

#include "CListMarked.h"

#include "CList.h"
#include "CMarker.h"
#include "CNewDataController.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Markers with the given marks, and a list of pointers to them.
struct MarkedList
{
    CNewDataController controller;
    // The list's items are pointers, not markers, so a mark set through the list shows in the
    // vector below.
    CList list{&controller, sizeof(CMarker*)};
    // Sized once in the constructor and not grown afterwards; growing would move the markers and
    // leave the list with stale pointers.
    std::vector<CMarker> markers;

    explicit MarkedList(const std::vector<int>& marks) : markers(marks.size())
    {
        for (size_t k = 0; k < marks.size(); ++k) {
            markers[k].SetMark(marks[k]);
            CMarker* p = &markers[k];
            // The list is given the address of the pointer, as the pointer is the item.
            EXPECT_GE(list.AddItems(reinterpret_cast<char*>(&p), 1), 0);
        }
    }
};

}

TEST(CListMarked, MarkQueries)
{
    // Marks are sets of bits: 3 holds bits 1 and 2. Bit 1 is thus in items 1, 2 and 3, and bit 2
    // in item 2 alone.
    MarkedList items({0, 1, 3, 1});
    CListMarked view(&items.list);
    EXPECT_EQ(view.CountItems(), 4);
    EXPECT_EQ(view.FirstItemBit(1), 1);
    EXPECT_EQ(view.LastItemBit(1), 3);
    EXPECT_EQ(view.CountItemsBit(1), 3);
    // The search starts beside the given index and leaves that item out, so going on from the last
    // match gives -1.
    EXPECT_EQ(view.NextItemBit(1, 1), 2);
    EXPECT_EQ(view.NextItemBit(3, 1), -1);
    EXPECT_EQ(view.PreviousItemBit(1, 1), -1);
    EXPECT_EQ(view.PreviousItemBit(3, 1), 2);
    EXPECT_EQ(view.FirstItemBit(2), 2);
    EXPECT_EQ(view.CountItemsBit(4), 0);
    EXPECT_EQ(view.FirstItemBit(4), -1);
    EXPECT_EQ(view.LastItemBit(4), -1);
    EXPECT_FALSE(view.TestItemBit(-1, 1));
    EXPECT_FALSE(view.TestItemBit(4, 1));
}

TEST(CListMarked, MarkAndUnmark)
{
    MarkedList items({2, 0, 2});
    CListMarked view(&items.list);
    // Over the whole list only items that change are counted: one of the three lacked bit 2. All
    // three have it afterwards, so unmarking counts 3.
    EXPECT_EQ(view.MarkItemBit(CListMarked::kAllItems, 2), 1);
    for (CMarker& m : items.markers)
        EXPECT_EQ(m.GetMark(), 2);
    EXPECT_EQ(view.UnmarkItemBit(CListMarked::kAllItems, 2), 3);
    EXPECT_EQ(view.CountItemsBit(2), 0);

    EXPECT_EQ(view.MarkItemBit(1, 8), 1);
    EXPECT_EQ(items.markers[1].GetMark(), 8);
    EXPECT_EQ(view.MarkItemBit(1, 8), 1);           // one item: counted even when already set
    EXPECT_EQ(view.UnmarkItemBit(1, 8), 1);
    EXPECT_EQ(items.markers[1].GetMark(), 0);
    // An index outside the list changes nothing and counts 0.
    EXPECT_EQ(view.MarkItemBit(3, 8), 0);
    EXPECT_EQ(view.UnmarkItemBit(-5, 8), 0);
}

TEST(CListMarked, WithoutListAndUnsupported)
{
    // Without a list, queries and marking must answer with their empty values and not touch the
    // null pointer.
    CListMarked view(nullptr);
    EXPECT_EQ(view.CountItems(), 0);
    EXPECT_EQ(view.Lock(), nullptr);
    EXPECT_FALSE(view.IsLocked());
    EXPECT_FALSE(view.MoveItems(0, 1));
    EXPECT_EQ(view.MarkItemBit(CListMarked::kAllItems, 1), 0);
    EXPECT_EQ(view.FirstItemBit(1), -1);
    EXPECT_EQ(view.InsertItems(0), -1);
    EXPECT_EQ(view.AddItems(), -1);
    EXPECT_EQ(view.AddFlavors(0, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_FALSE(view.IsAvailableFlavor(0, nullptr, 0));
    EXPECT_EQ(view.SaveState(1), 0);
    EXPECT_EQ(view.DoUndo(), 1);
    EXPECT_EQ(view.DoRedo(), 1);

    MarkedList items({1, 0});
    view.SetContainer(&items.list);
    EXPECT_EQ(view.GetContainer(), &items.list);
    EXPECT_TRUE(view.MoveItems(0, 1));
    // The marked item moved from 0 to 1, so the view works directly on the list it was given.
    EXPECT_EQ(view.FirstItemBit(1), 1);
    EXPECT_NE(view.Lock(), nullptr);
    EXPECT_TRUE(view.IsLocked());
    view.Unlock();
    EXPECT_FALSE(view.IsLocked());
}
