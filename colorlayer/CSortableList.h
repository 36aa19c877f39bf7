// CSortableList.h (qorOlderLayer)
// A CList sorted by an exchange sort over a comparison that subclasses supply.

#pragma once

#include "CList.h"

class CSortableList : public CList
{
public:
    explicit CSortableList(CMemoryController* controller);
    CSortableList(CMemoryController* controller, unsigned int itemSize);
    CSortableList(CMemoryController* controller, unsigned int itemSize, int n);
    CSortableList(int blockSize, CMemoryController* controller);
    CSortableList(int blockSize, CMemoryController* controller, unsigned int itemSize);
    CSortableList(int blockSize, CMemoryController* controller, unsigned int itemSize, int n);
    CSortableList(CSortableList& other);

    // Not stable: equal items may change their order through exchanges with others.
    virtual short Sort();
    // Greater than 0 when item i belongs after item j.
    virtual int CompareItems(int i, int j) = 0;
};
