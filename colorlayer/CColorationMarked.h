// CColorationMarked.h (qorOlderLayer)
// The marked view of a coloration's items, with the exchange of an item's settings through
// flavors (tagged elements of a CDataContainer) and undo through the coloration.

#pragma once

#include "CListMarked.h"

class CColoration;
class CColorationItem;

class CColorationMarked : public CListMarked
{
public:
    // Flag of ReciveFlavors/SetFlavors: opacity from gPrL instead of cOpt.
    static const unsigned short kOpacityFromLevel = 0x80;

    explicit CColorationMarked(CColoration* coloration);

    bool TestItemBit(int index, int mask) override;
    int MarkItemBit(int index, int mask) override;
    int UnmarkItemBit(int index, int mask) override;
    int AddFlavors(int index, CDataContainer* flavors, unsigned short flags, unsigned char* name,
                   int kind, void* data, void* extra) override;
    bool IsAvailableFlavor(int index, CDataContainer* flavors, unsigned short flags) override;
    int ReciveFlavors(int index, CDataContainer* flavors, unsigned short flags,
                      unsigned char* name) override;
    short SaveState(unsigned char flag) override;
    bool RemoveState() override;
    short DoUndo() override;
    short DoRedo() override;
    void EmptyRedo() override;
    virtual void AddTextureRef();
    virtual void RemoveFileRef();

    // Writes the item's flavors; the first failure of the container, else 0.
    static short GetFlavors(CColorationItem* item, CDataContainer* flavors, unsigned short flags);
    // Applies the flavors to the item; always 0.
    static short SetFlavors(CColorationItem* item, CDataContainer* flavors, unsigned short flags);

private:
    CColoration* _coloration();
    CColorationItem* _item(int index);
};
