// WColorLayoutFillFromColoration.cpp (qorOlderLayer)

#include "WColorLayoutFillFromColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationMarked.h"
#include "CLayoutFillFromColoration.h"
#include "CLayoutFillMaskFromColoration.h"
#include "CListMarked.h"
#include "WBandSupport.h"

#include <cstring>

namespace {

// Holds a coloration's item list locked; items() is null when it could not be locked.
class ItemsLock
{
public:
    // Locks on construction and unlocks when the scope ends, which also covers early returns such
    // as the one in HaveBackground.
    explicit ItemsLock(CColoration* coloration)
        : mColoration(coloration), mItems(coloration ? coloration->Lock() : nullptr)
    {
    }
    ~ItemsLock()
    {
        if (mColoration)
            mColoration->Unlock();
    }
    // A copy would unlock the same coloration a second time.
    ItemsLock(const ItemsLock&) = delete;
    ItemsLock& operator=(const ItemsLock&) = delete;

    const char* items() const { return mItems; }
    // The index is not checked against the list; callers keep it below CountItems. The result may
    // be null and has to be tested.
    CColorationItem* item(int index) const
    {
        return mItems ? wband::itemAt(mItems, index) : nullptr;
    }

private:
    CColoration* mColoration;
    const char* mItems;
};

} // namespace

WColorLayoutFillFromColoration::WColorLayoutFillFromColoration()
{
    InitLayoutFillFromColoration();
}

WColorLayoutFillFromColoration::~WColorLayoutFillFromColoration()
{
    DisposeLayoutFillFromColoration();
}

// Attaches the marks and both fillers to the coloration, then caches its colour space and profile
// name. Null detaches them and leaves colour space 0 and an empty name. The coloration is not
// owned, so it must stay alive while it is set.
int WColorLayoutFillFromColoration::SetColoration(CColoration* coloration)
{
    mColoration = coloration;
    mMarks->SetContainer(coloration);
    mFiller->SetDataContainer(coloration);
    mMaskFiller->SetDataContainer(coloration);
    std::memset(mProfileName, 0, sizeof mProfileName);
    mColorSpace = 0;
    if (!coloration)
        return 0;
    const int count = coloration->CountItems();
    {
        // The inner block releases the lock before the colour space and profile name are queried.
        ItemsLock lock(coloration);
        for (int i = 0; i < count; ++i) {
            CColorationItem* item = lock.item(i);
            if (!item)
                continue;
            // Both branches write the bit, so it follows the channel method whatever it held
            // before.
            if (item->GetChannelMethod() == 1)
                mMarks->MarkItemBit(i, kMarkDisabled);
            else
                mMarks->UnmarkItemBit(i, kMarkDisabled);
        }
    }
    mColorSpace = coloration->GetColorSpace();
    coloration->GetColorProfileName(mProfileName, sizeof mProfileName);
    mProfileName[sizeof mProfileName - 1] = 0;
    return 0;
}

// The marks object exists even without a coloration, but is handed out only when one is set.
CColorationMarked* WColorLayoutFillFromColoration::GetContainer()
{
    return mColoration ? mMarks : nullptr;
}

CLayoutFillFromColoration* WColorLayoutFillFromColoration::GetLayoutFiller()
{
    return mFiller;
}

CLayoutFillMaskFromColoration* WColorLayoutFillFromColoration::GetMaskFiller()
{
    return mMaskFiller;
}

short WColorLayoutFillFromColoration::GetColorSpace()
{
    return mColorSpace;
}

char* WColorLayoutFillFromColoration::GetColorProfileNameAddr()
{
    return mProfileName;
}

unsigned char WColorLayoutFillFromColoration::GetPreserveColors()
{
    return mPreserveColors;
}

long WColorLayoutFillFromColoration::GetColorRenderingIntent()
{
    return mIntent;
}

char WColorLayoutFillFromColoration::GetColorBPC()
{
    return mBlackPoint;
}

int WColorLayoutFillFromColoration::HaveBackground()
{
    if (!mColoration)
        return 0;
    const int count = mColoration->CountItems();
    ItemsLock lock(mColoration);
    for (int i = 0; i < count; ++i) {
        CColorationItem* item = lock.item(i);
        if (item && item->GetChannelNo() == kBackgroundChannel)
            return 1;
    }
    return 0;
}

// A nonzero withBackground takes the background item out of the count. With six items, two of them
// disabled and an enabled background, skipping marked ones gives 6 - 2 - 1 = 3.
int WColorLayoutFillFromColoration::CountItems(unsigned char skipMarked,
                                               unsigned char withBackground)
{
    if (!mColoration)
        return 0;
    int n = mColoration->CountItems();
    const bool background = withBackground && HaveBackground();
    if (!skipMarked)
        return background ? n - 1 : n;
    n -= mMarks->CountItemsBit(static_cast<int>(kMarkDisabled));
    // A disabled background has already gone with the marked items, so it must not be subtracted
    // twice. The test takes the background to be item 0.
    if (background && !mMarks->TestItemBit(0, static_cast<int>(kMarkDisabled)))
        --n;
    return n;
}

// Together with GetColumns this lays the counted items out in one line: five items give 1 row by 5
// columns when rowOrder is nonzero, otherwise 5 by 1.
int WColorLayoutFillFromColoration::GetRows(unsigned char rowOrder, unsigned char skipMarked,
                                            unsigned char withBackground)
{
    return rowOrder ? 1 : CountItems(skipMarked, withBackground);
}

int WColorLayoutFillFromColoration::GetColumns(unsigned char rowOrder, unsigned char skipMarked,
                                               unsigned char withBackground)
{
    return rowOrder ? CountItems(skipMarked, withBackground) : 1;
}

bool WColorLayoutFillFromColoration::TestItemBit(long item, long mark)
{
    return mMarks->TestItemBit(static_cast<int>(item), static_cast<int>(mark));
}

int WColorLayoutFillFromColoration::MarkItemBit(long item, long mark)
{
    return mMarks->MarkItemBit(static_cast<int>(item), static_cast<int>(mark));
}

int WColorLayoutFillFromColoration::UnmarkItemBit(long item, long mark)
{
    return mMarks->UnmarkItemBit(static_cast<int>(item), static_cast<int>(mark));
}

void WColorLayoutFillFromColoration::RestoreItemBits()
{
    // Touches only items whose ink is enabled; a kMarkLeftOut bit on the others stays.
    _markInkEnabled(kMarkLeftOut, false);
}

// Sets kMarkLeftOut over the whole list, then inverts it for enabled inks unless keepMarks is
// nonzero. With inks 0 and 2 enabled out of four, a nonzero mask leaves 1 and 3 marked, and a zero
// mask leaves 0 and 2 marked.
int WColorLayoutFillFromColoration::DoParameters(int keepMarks, int mask)
{
    if (mask) {
        mMarks->MarkItemBit(CListMarked::kAllItems, static_cast<int>(kMarkLeftOut));
        if (!keepMarks)
            _markInkEnabled(kMarkLeftOut, false);
    } else {
        mMarks->UnmarkItemBit(CListMarked::kAllItems, static_cast<int>(kMarkLeftOut));
        if (!keepMarks)
            _markInkEnabled(kMarkLeftOut, true);
    }
    return 0;
}

// Overwrites the three pointers without deleting them, so a repeated call needs
// DisposeLayoutFillFromColoration first.
void WColorLayoutFillFromColoration::InitLayoutFillFromColoration()
{
    mMarks = new CColorationMarked(nullptr);
    mFiller = new CLayoutFillFromColoration();
    mMaskFiller = new CLayoutFillMaskFromColoration();
}

// The pointers are nulled so that an explicit call followed by the destructor deletes nothing
// twice. Afterwards the marks and fillers are gone until the init method runs again.
void WColorLayoutFillFromColoration::DisposeLayoutFillFromColoration()
{
    delete mMaskFiller;
    mMaskFiller = nullptr;
    delete mFiller;
    mFiller = nullptr;
    delete mMarks;
    mMarks = nullptr;
    mColoration = nullptr;
}

void WColorLayoutFillFromColoration::_markInkEnabled(long mark, bool set)
{
    if (!mColoration)
        return;
    const int count = mColoration->CountItems();
    ItemsLock lock(mColoration);
    for (int i = 0; i < count; ++i) {
        CColorationItem* item = lock.item(i);
        // Null items and items with disabled ink keep the bit they had, in either direction.
        if (!item || !item->IsInkEnable())
            continue;
        if (set)
            mMarks->MarkItemBit(i, static_cast<int>(mark));
        else
            mMarks->UnmarkItemBit(i, static_cast<int>(mark));
    }
}
