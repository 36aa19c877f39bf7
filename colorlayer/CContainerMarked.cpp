// CContainerMarked.cpp (qorOlderLayer)

#include "CContainerMarked.h"

// Answers queries over marked elements using nothing but BaseItem, CountItems and TestItemBit,
// which a derived view supplies. The first and last searches start one step outside the range and
// rely on the next and previous ones. Flavors and undo get defaults that do nothing, so a view
// overrides just what it supports.
CContainerMarked::~CContainerMarked() = default;

int CContainerMarked::CountItemsBit(int mask)
{
    int count = 0;
    for (int i = BaseItem(), end = BaseItem() + CountItems(); i < end; ++i)
        count += TestItemBit(i, mask) ? 1 : 0;
    return count;
}

int CContainerMarked::FirstItemBit(int mask)
{
    return NextItemBit(BaseItem() - 1, mask);
}

int CContainerMarked::LastItemBit(int mask)
{
    return PreviousItemBit(BaseItem() + CountItems(), mask);
}

// The search excludes index itself. With base 1 and three items, index 0 starts at 1, index 2 at
// 3, and index 4 gives -1.
int CContainerMarked::NextItemBit(int index, int mask)
{
    int end = BaseItem() + CountItems();
    if (index >= end)
        return -1;
    for (int i = index < BaseItem() ? BaseItem() : index + 1; i < end; ++i) {
        if (TestItemBit(i, mask))
            return i;
    }
    return -1;
}

int CContainerMarked::PreviousItemBit(int index, int mask)
{
    int end = BaseItem() + CountItems();
    if (index <= BaseItem())
        return -1;
    // An index beyond the end is pulled back to the last element.
    for (int i = index > end ? end - 1 : index - 1; i >= BaseItem(); --i) {
        if (TestItemBit(i, mask))
            return i;
    }
    return -1;
}

int CContainerMarked::AddFlavors(int, CDataContainer*, unsigned short, unsigned char*, int,
                                 void*, void*)
{
    return 0;
}

bool CContainerMarked::IsAvailableFlavor(int, CDataContainer*, unsigned short)
{
    return false;
}

int CContainerMarked::ReciveFlavors(int, CDataContainer*, unsigned short, unsigned char*)
{
    return 0;
}

short CContainerMarked::SaveState(unsigned char)
{
    return 0;
}

bool CContainerMarked::RemoveState()
{
    return false;
}

short CContainerMarked::DoUndo()
{
    return 1;
}

short CContainerMarked::DoRedo()
{
    return 1;
}

void CContainerMarked::EmptyRedo()
{
}
