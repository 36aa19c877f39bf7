// CListMarked.h (qorOlderLayer)
// The marked view of a CList of CMarker pointers; the list is not owned.

#pragma once

#include "CContainerMarked.h"

class CList;
class CMarker;

class CListMarked : public CContainerMarked
{
public:
    // Index that marks or unmarks every item.
    static const int kAllItems = 2147483647;

    explicit CListMarked(CList* list);

    void* GetContainer() override;
    void SetContainer(void* list) override;
    int BaseItem() override;
    int CountItems() override;
    char* Lock() override;
    void Unlock() override;
    bool IsLocked() override;
    bool MoveItems(int from, int to) override;
    int InsertItems(int index) override;
    int AddItems() override;
    bool TestItemBit(int index, int mask) override;
    int MarkItemBit(int index, int mask) override;
    int UnmarkItemBit(int index, int mask) override;

protected:
    // The object at index, or null when the index names no item.
    CMarker* _marker(int index);
    int _changeBits(int index, int mask, bool mark);

    CList* mList = nullptr;
};
