// CLytBodyContainerNDrawer.cpp (qorOlderLayer)

#include "CLytBodyContainerNDrawer.h"

#include "CContainerMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutItem.h"
#include "NDrawer.h"
#include "NSaturating.h"

#include <algorithm>

namespace
{

// Paints the part of a page that a rectangle covers as a grid of equal cells. UpdateDraw works out
// the geometry once into a Walk, then visits the cells; _recordOf turns a cell's place into a
// record index and _drawCell fills the body with that record and draws it. One body object serves
// all cells, so each fill must come just before its drawing. The first nonzero result ends the
// walk.
const NRGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
const NRGBColor kBlack{0, 0, 0};
const NRGBColor kMiddleGrey{0x8000, 0x8000, 0x8000};

// The weights add up to 1 and the 0.5 rounds to nearest, so white stays 0xFFFF and the result fits
// 16 bits.
NRGBColor greyOf(const NRGBColor& c)
{
    const auto grey = static_cast<uint16_t>(0.299 * c.red + 0.587 * c.green + 0.114 * c.blue
                                            + 0.5);
    return NRGBColor{grey, grey, grey};
}

// Guards the static_cast to CLayoutFilterColorItem in _drawCell: an id added here must belong to a
// class derived from that one.
bool isSwatchItem(CLayoutElement* item)
{
    const uint32_t id = item->GetClassID();
    return id == kLayoutFilterColorItemID || id == kLayoutGradientItemID;
}

}

// Geometry shared by all cells of one UpdateDraw. w and h are the cell pitch with gaps included;
// c0 and r0 are the page column and row of the first visible cell, and ox and oy are the pixels of
// it cut off at the left and top. With w 100 and rect.left 250, c0 is 2 and ox is 50.
struct CLytBodyContainerNDrawer::Walk
{
    TLytBodyNDrawerData* data;
    CLayoutBody* body;
    double r;
    double s;
    long w;
    long h;
    long ox;
    long oy;
    long c0;
    long r0;
    long first;             // running number of the region's first cell
    long count;             // records
    long base;              // the records' first index
    NRGBColor selection;
    int packedSelection;
};

// The colours are copied, so the pointers need not outlive the call. mHasUnselected keeps whether
// a background was given, which the white default alone could not tell.
CLytBodyContainerNDrawer::CLytBodyContainerNDrawer(NRGBColor* line, NRGBColor* second,
                                                   NRGBColor* unselected, NRGBColor* selection,
                                                   NRGBColor* text)
    : mLineColor(line ? *line : kWhite),
      mSecondColor(second ? *second : kBlack),
      mUnselectedColor(unselected ? *unselected : kWhite),
      mHasUnselected(unselected != nullptr),
      mSelectionColor(selection ? *selection : kMiddleGrey),
      mTextColor(text ? *text : kBlack)
{
}

CLytBodyContainerNDrawer::~CLytBodyContainerNDrawer() = default;

int CLytBodyContainerNDrawer::UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data)
{
    auto* d = static_cast<TLytBodyNDrawerData*>(data);
    if (!d || !d->layout || !d->records || !drawer)
        return 0;
    Walk walk{};
    walk.data = d;
    walk.r = d->layout->GetResolution();
    walk.s = d->scale;
    walk.body = d->layout->GetBody();
    if (!walk.body || walk.body->CountItems() == 0)
        return 0;
    walk.selection = d->colourSelection ? mSelectionColor : greyOf(mSelectionColor);
    // Packs the high byte of each 16-bit channel as red, green, blue from the top, with the low
    // byte 0: middle grey becomes 0x80808000. The unsigned casts keep the shift by 24 out of the
    // sign bit.
    walk.packedSelection = static_cast<int>((static_cast<uint32_t>(walk.selection.red >> 8) << 24)
                                            | (static_cast<uint32_t>(walk.selection.green >> 8)
                                               << 16)
                                            | (static_cast<uint32_t>(walk.selection.blue >> 8)
                                               << 8));
    walk.w = SaturatingAdd(walk.body->GetWidthPix(walk.r, walk.s), d->gapH);
    walk.h = SaturatingAdd(walk.body->GetHeightPix(walk.r, walk.s), d->gapV);
    // A cell without width or height draws nothing.
    if (walk.w <= 0 || walk.h <= 0)
        return 0;
    walk.ox = rect.left % walk.w;
    walk.oy = rect.top % walk.h;
    walk.c0 = rect.left / walk.w;
    walk.r0 = rect.top / walk.h;
    // A negative count means no limit. Only with both limits are there pages to skip: 4 rows by 3
    // columns on page 3 give a pageBase of 24.
    const bool rowsLimited = d->rows >= 0;
    const bool columnsLimited = d->columns >= 0;
    // Layout values may be as large as a long holds: a page beyond every record shows nothing
    // instead of wrapping round to the first.
    const long pageBase = rowsLimited && columnsLimited
                              ? SaturatingMultiply(SaturatingMultiply(d->rows, d->columns), SaturatingAdd(d->page, -1))
                              : 0;
    walk.count = d->records->CountItems();
    // Unlimited rows force counting along the rows, whatever across says. With pageBase 12, 3
    // columns, 4 rows, c0 1 and r0 2, counting across starts at 12 + 1 + 3 * 2 = 19 and counting
    // down at 12 + 2 + 4 * 1 = 18.
    if (!rowsLimited || (columnsLimited && d->across))
        walk.first = SaturatingAdd(SaturatingAdd(pageBase, walk.c0), SaturatingMultiply(d->columns, walk.r0));
    else
        walk.first = SaturatingAdd(SaturatingAdd(pageBase, walk.r0), SaturatingMultiply(d->rows, walk.c0));
    walk.base = d->records->BaseItem();
    // The lock and the filler's preparation must both be undone after the walk, so no return may
    // be placed between here and the Unlock.
    d->records->Lock();
    if (d->filler)
        d->filler->FillPrepareData(walk.body);
    // The region starts at the corner of the first visible cell, not of rect, and is therefore
    // larger by oy and ox. _drawCell subtracts them again.
    const NRect<long> region{0, 0, walk.oy + rect.Height(), walk.ox + rect.Width()};
    int result = 0;
    if (!region.IsEmpty()) {
        NRect<long> cell{0, 0, std::min(walk.h, region.bottom), std::min(walk.w, region.right)};
        int column = 0;
        int row = 0;
        do {
            const long record = _recordOf(walk, column, row);
            if (record >= 0)
                result = _drawCell(walk, drawer, cell, record);
        } while (result == 0
                 && region.IterateNext(cell, walk.w, walk.h, 0, 0, d->across != 0, &column,
                                       &row));
    }
    if (d->filler)
        d->filler->FillDisposeData();
    d->records->Unlock();
    return result;
}

// Finds the running number of the cell, moves it past skipped records and adds the container's
// base index. j and i count from the first visible cell, so c0 and r0 are added before they are
// compared with the page limits.
long CLytBodyContainerNDrawer::_recordOf(const Walk& walk, long j, long i)
{
    TLytBodyNDrawerData* d = walk.data;
    const bool rowsLimited = d->rows >= 0;
    const bool columnsLimited = d->columns >= 0;
    long number = 0;
    if (!rowsLimited) {
        // Without this test a cell right of the last column would repeat records of the next row:
        // with 3 columns and c0 1, j 2 is column 3 and stays empty.
        if (SaturatingAdd(walk.c0, j) >= d->columns)
            return -1;
        number = SaturatingAdd(SaturatingAdd(walk.first, j), SaturatingMultiply(d->columns, i));
    } else if (!columnsLimited) {
        if (SaturatingAdd(walk.r0, i) >= d->rows)
            return -1;
        number = SaturatingAdd(SaturatingAdd(walk.first, i), SaturatingMultiply(d->rows, j));
    } else {
        if (SaturatingAdd(walk.c0, j) >= d->columns || SaturatingAdd(walk.r0, i) >= d->rows)
            return -1;
        number = d->across ? SaturatingAdd(SaturatingAdd(walk.first, j), SaturatingMultiply(d->columns, i))
                           : SaturatingAdd(SaturatingAdd(walk.first, i), SaturatingMultiply(d->rows, j));
    }
    // A page number below 1 can make the page base negative; such cells stay empty.
    if (number < 0)
        return -1;
    CContainerMarked* records = d->records;
    // Takes a position counted from 0 and reads the bit at the index that GetIndexOrder gives for
    // it, not at the position itself.
    auto disabled = [&](long position) {
        return records->TestItemBit(walk.body->GetIndexOrder(static_cast<int>(walk.base + position)),
                                    kMarkDisabled);
    };
    if (number < walk.count && d->skipDisabled) {
        // Looks for the enabled record with this running number. With record 1 of 5 disabled,
        // number 1 gives position 2, or 3 when skipFirst is set. A disabled first record already
        // takes no cell, so skipFirst then adds nothing. If the records run out, position ends at
        // count and the cell is empty.
        long wanted = number + (d->skipFirst && !disabled(0) ? 1 : 0);
        long position = 0;
        for (; position < walk.count; ++position) {
            if (!disabled(position) && wanted-- == 0)
                break;
        }
        number = position;
    } else if (number < walk.count && d->skipFirst) {
        // The last record's number moves to count here and is rejected by the test below.
        ++number;
    }
    if (number >= walk.count)
        return -1;
    return number + walk.base;
}

// Moves the origin to the cell, fills the body, then paints background, items and edges in that
// order, so that later parts lie on top. The origin is restored on each return, as the next cell
// starts from it.
int CLytBodyContainerNDrawer::_drawCell(const Walk& walk, NDrawer* drawer,
                                        const NRect<long>& cell, long record)
{
    TLytBodyNDrawerData* d = walk.data;
    CLayoutBody* body = walk.body;
    const int index = static_cast<int>(record);
    const int n = body->CountItems();
    NPoint<long> savedOrigin;
    drawer->GetOrigin(savedOrigin);
    // Cells cut off at the top or left get a negative origin, so their visible part lands at pixel
    // 0.
    drawer->SetOrigin(NPoint<long>{cell.top - walk.oy, cell.left - walk.ox});
    // This has to precede the drawing loop, where the swatch items paint themselves.
    if (d->records->TestItemBit(index, kMarkNoTemporal)) {
        for (int k = 0; k < n; ++k) {
            CLayoutElement* item = body->GetItem(k);
            if (item && isSwatchItem(item))
                static_cast<CLayoutFilterColorItem*>(item)->DisableTemporalDraw();
        }
    }
    // A record the filler cannot fill leaves its cell empty; a refused fill ends the walk with
    // its code.
    if (!d->filler || !d->filler->FillData(index, body, 0)) {
        drawer->SetOrigin(savedOrigin);
        return d->filler ? d->filler->FillRefusal() : 0;
    }
    const bool selected = d->markSelected && d->records->TestItemBit(index, kMarkSelected);
    // Unselected records get a background only when the constructor was given a colour for it;
    // with markSelected off neither kind is painted.
    if (selected || (d->markSelected && mHasUnselected)) {
        // The gap is left out of the background, so the strip between cells keeps what was there.
        NRect<long> area{0, 0, walk.h - d->gapV, walk.w - d->gapH};
        NRect<long> savedClip;
        drawer->GetClipRect(savedClip);
        drawer->SetClipRect(area);
        drawer->SetRGBColor(selected ? walk.selection : mUnselectedColor);
        drawer->FillRect(area);
        drawer->SetClipRect(savedClip);
    }
    const qorTypes::RGBColor text{mTextColor.red, mTextColor.green, mTextColor.blue};
    for (int k = 0; k < n; ++k) {
        CLayoutElement* item = body->GetItem(k);
        if (!item)
            continue;
        const long top = item->GetTopPix(walk.r, walk.s);
        const long left = item->GetLeftPix(walk.r, walk.s);
        NRect<long> savedClip;
        drawer->GetClipRect(savedClip);
        // Each item is clipped to its own rectangle, so that it cannot paint over its neighbours;
        // the old clip comes back before the next item.
        drawer->SetClipRect(NRect<long>{top, left, top + item->GetHeightPix(walk.r, walk.s),
                                        left + item->GetWidthPix(walk.r, walk.s)});
        // Only elements that are CLayoutItem take the text colour; others keep their own.
        if (auto* box = dynamic_cast<CLayoutItem*>(item))
            box->SetForeColor(text);
        if (selected)
            item->DrawSelfSelected(drawer, walk.packedSelection, walk.s);
        else
            item->DrawSelf(drawer, walk.s);
        drawer->SetClipRect(savedClip);
    }
    // A gap in either direction brings both edges. They fall on the last pixel column and row of
    // the pitch, so they are drawn after the item clips are undone.
    if (d->gapH != 0 || d->gapV != 0)
        _drawCellEdges(drawer, mLineColor, walk.w, walk.h);
    drawer->SetOrigin(savedOrigin);
    return 0;
}
