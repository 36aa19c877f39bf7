// CSortableList.cpp (qorOlderLayer)

#include "CSortableList.h"

// Sorts the items of a CList in place, by position, with the order left to CompareItems. After
// each outer pass, position i holds an item that belongs before or level with those behind it: 3,
// 1, 2 becomes 1, 3, 2 and then 1, 2, 3.
CSortableList::CSortableList(CMemoryController* controller) : CList(controller) {}

CSortableList::CSortableList(CMemoryController* controller, unsigned int itemSize)
    : CList(controller, itemSize)
{
}

CSortableList::CSortableList(CMemoryController* controller, unsigned int itemSize, int n)
    : CList(controller, itemSize, n)
{
}

CSortableList::CSortableList(int blockSize, CMemoryController* controller)
    : CList(blockSize, controller)
{
}

CSortableList::CSortableList(int blockSize, CMemoryController* controller, unsigned int itemSize)
    : CList(blockSize, controller, itemSize)
{
}

CSortableList::CSortableList(int blockSize, CMemoryController* controller, unsigned int itemSize,
                             int n)
    : CList(blockSize, controller, itemSize, n)
{
}

CSortableList::CSortableList(CSortableList& other) : CList(other) {}

short CSortableList::Sort()
{
    if (CountItems() < 2)
        return 0;
    for (int i = 0; i + 1 < CountItems(); ++i) {
        for (int j = i + 1; j < CountItems(); ++j) {
            // A failed swap ends the sort at once with -108, and exchanges already made stay, so
            // the list may be partly ordered.
            if (CompareItems(i, j) > 0 && !SwapItems(i, j))
                return -108;
        }
    }
    return 0;
}
