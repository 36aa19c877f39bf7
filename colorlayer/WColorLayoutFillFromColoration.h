// WColorLayoutFillFromColoration.h (qorOlderLayer)
// The coloration side of a colour-layout operation: the coloration whose items the sheet
// shows, the marks that say which items take part, and the two layout fillers over it.

#pragma once

#include <cstdint>

class CColoration;
class CColorationMarked;
class CLayoutFillFromColoration;
class CLayoutFillMaskFromColoration;

class WColorLayoutFillFromColoration
{
public:
    // Item marks: 4 the item's method is Disable, 8 the item is left out of the sheet.
    static constexpr long kMarkDisabled = 4;
    static constexpr long kMarkLeftOut = 8;
    // The channel number of the background item.
    static constexpr short kBackgroundChannel = -2;

    WColorLayoutFillFromColoration();
    WColorLayoutFillFromColoration(const WColorLayoutFillFromColoration&) = delete;
    WColorLayoutFillFromColoration& operator=(const WColorLayoutFillFromColoration&) = delete;
    virtual ~WColorLayoutFillFromColoration();

    // Points the marks and both fillers at the coloration, marks its Disable items with 4 and
    // takes its colour space and profile name; 0.
    virtual int SetColoration(CColoration* coloration);
    // The item marks, or null before a coloration is set.
    virtual CColorationMarked* GetContainer();
    virtual CLayoutFillFromColoration* GetLayoutFiller();
    virtual CLayoutFillMaskFromColoration* GetMaskFiller();
    virtual short GetColorSpace();
    virtual char* GetColorProfileNameAddr();
    virtual unsigned char GetPreserveColors();
    virtual long GetColorRenderingIntent();
    virtual char GetColorBPC();
    // 1 when an item has the background's channel number.
    virtual int HaveBackground();
    virtual int CountItems(unsigned char skipMarked, unsigned char withBackground);
    virtual int GetRows(unsigned char rowOrder, unsigned char skipMarked,
                        unsigned char withBackground);
    virtual int GetColumns(unsigned char rowOrder, unsigned char skipMarked,
                           unsigned char withBackground);
    virtual bool TestItemBit(long item, long mark);
    virtual int MarkItemBit(long item, long mark);
    virtual int UnmarkItemBit(long item, long mark);
    // Clears mark 8 on every item whose ink is enabled.
    virtual void RestoreItemBits();
    // Sets mark 8 on the items the sheet leaves out: a mask shows the ink-enabled items, a
    // colour sheet the others; keepMarks leaves every item in (colour) or out (mask). 0.
    virtual int DoParameters(int keepMarks, int mask);
    virtual void InitLayoutFillFromColoration();
    virtual void DisposeLayoutFillFromColoration();

private:
    // Marks (mark) or unmarks every ink-enabled item, under the item-list lock.
    void _markInkEnabled(long mark, bool set);

    CColoration* mColoration = nullptr;
    short mColorSpace = 0;
    char mProfileName[64] = {};
    unsigned char mPreserveColors = 0;
    long mIntent = -1;
    char mBlackPoint = -1;
    CColorationMarked* mMarks = nullptr;
    CLayoutFillFromColoration* mFiller = nullptr;
    CLayoutFillMaskFromColoration* mMaskFiller = nullptr;
};
