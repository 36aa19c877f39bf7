// CListMarked.cpp (qorOlderLayer)

#include "CListMarked.h"

#include "CList.h"
#include "CLockedListIterator.h"
#include "CMarker.h"

// Presents a CList of CMarker pointers through the marked-container interface. Calls on the
// container are passed on to the list, while the bit calls fetch the CMarker behind an index and
// change that object, not the list. Without a list, each query answers as for an empty, unlocked
// container.
CListMarked::CListMarked(CList* list) : mList(list)
{
}

void* CListMarked::GetContainer()
{
    return mList;
}

void CListMarked::SetContainer(void* list)
{
    // The cast is unchecked, so the argument must be null or point to a CList.
    mList = static_cast<CList*>(list);
}

int CListMarked::BaseItem()
{
    return 0;
}

int CListMarked::CountItems()
{
    return mList ? mList->CountItems() : 0;
}

char* CListMarked::Lock()
{
    return mList ? mList->Lock() : nullptr;
}

void CListMarked::Unlock()
{
    if (mList)
        mList->Unlock();
}

bool CListMarked::IsLocked()
{
    return mList && mList->IsLocked();
}

bool CListMarked::MoveItems(int from, int to)
{
    return mList && mList->MoveItems(from, to, 1);
}

int CListMarked::InsertItems(int)
{
    // The view adds no items: this and AddItems return -1 and leave the list as it is.
    return -1;
}

int CListMarked::AddItems()
{
    return -1;
}

CMarker* CListMarked::_marker(int index)
{
    CMarker* marker = nullptr;
    // GetItem writes the item's bytes into a local pointer, so a list with items of another size
    // is refused before the copy.
    if (!mList || index < 0 || index >= mList->CountItems()
        || mList->GetItemSize() != sizeof(marker))
        return nullptr;
    if (!mList->GetItem(index, reinterpret_cast<char*>(&marker)))
        return nullptr;
    return marker;
}

bool CListMarked::TestItemBit(int index, int mask)
{
    CMarker* marker = _marker(index);
    return marker && marker->TestBit(mask);
}

// Marks or unmarks one item, or with kAllItems every item whose bit changes; the count of items
// changed.
int CListMarked::_changeBits(int index, int mask, bool mark)
{
    if (!mList)
        return 0;
    if (index != kAllItems) {
        CMarker* marker = _marker(index);
        if (!marker)
            return 0;
        mark ? marker->MarkBit(mask) : marker->UnmarkBit(mask);
        // A valid single item counts as 1 even when its bit already had the wanted state.
        return 1;
    }
    if (mList->GetItemSize() != sizeof(CMarker*))
        return 0;
    int count = 0;
    // The iterator holds the list's lock until the function returns.
    CLockedListIterator items(mList, -1);
    CMarker* marker = nullptr;
    while (items.Next(reinterpret_cast<char*>(&marker))) {
        // Null entries and items already in the wanted state are passed over and not counted.
        if (!marker || marker->TestBit(mask) == mark)
            continue;
        mark ? marker->MarkBit(mask) : marker->UnmarkBit(mask);
        ++count;
    }
    return count;
}

int CListMarked::MarkItemBit(int index, int mask)
{
    return _changeBits(index, mask, true);
}

int CListMarked::UnmarkItemBit(int index, int mask)
{
    return _changeBits(index, mask, false);
}
