// CContainerMarked.h (qorOlderLayer)
// A container whose elements carry mark bits: queries over the marks, and the exchange of an
// element's settings through flavors with undo, for views that support them.

#pragma once

class CDataContainer;

// Elements run from BaseItem() to BaseItem() + CountItems() - 1; bit arguments are masks.
class CContainerMarked
{
public:
    virtual ~CContainerMarked();

    virtual void* GetContainer() = 0;
    virtual void SetContainer(void* container) = 0;
    virtual int BaseItem() = 0;
    virtual int CountItems() = 0;
    virtual char* Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool IsLocked() = 0;
    virtual bool MoveItems(int from, int to) = 0;
    virtual int InsertItems(int index) = 0;
    virtual int AddItems() = 0;
    virtual bool TestItemBit(int index, int mask) = 0;
    virtual int MarkItemBit(int index, int mask) = 0;
    virtual int UnmarkItemBit(int index, int mask) = 0;

    virtual int CountItemsBit(int mask);
    virtual int FirstItemBit(int mask);
    virtual int LastItemBit(int mask);
    virtual int NextItemBit(int index, int mask);
    virtual int PreviousItemBit(int index, int mask);
    virtual int AddFlavors(int index, CDataContainer* flavors, unsigned short flags,
                           unsigned char* name, int kind, void* data, void* extra);
    virtual bool IsAvailableFlavor(int index, CDataContainer* flavors, unsigned short flags);
    virtual int ReciveFlavors(int index, CDataContainer* flavors, unsigned short flags,
                              unsigned char* name);
    virtual short SaveState(unsigned char flag);
    virtual bool RemoveState();
    virtual short DoUndo();
    virtual short DoRedo();
    virtual void EmptyRedo();
};
