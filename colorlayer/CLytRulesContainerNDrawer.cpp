// CLytRulesContainerNDrawer.cpp (qorOlderLayer)

#include "CLytRulesContainerNDrawer.h"

#include "CLayout.h"
#include "CLayoutItem.h"
#include "CLayoutRules.h"
#include "NDrawer.h"

#include <algorithm>

namespace
{

// Repeats the rules band over the requested rectangle, one copy for each body column it touches.
// UpdateDraw derives the cell pitch from the band's size plus the gaps, then moves the origin from
// cell to cell and draws the same items again. No record is filled in, so the copies differ only
// in place.
const NRGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
const NRGBColor kBlack{0, 0, 0};

}

CLytRulesContainerNDrawer::CLytRulesContainerNDrawer(NRGBColor* line, NRGBColor* second,
                                                     NRGBColor* text)
    : mLineColor(line ? *line : kWhite),
      mSecondColor(second ? *second : kBlack),
      mTextColor(text ? *text : kBlack)
{
}

CLytRulesContainerNDrawer::~CLytRulesContainerNDrawer() = default;

int CLytRulesContainerNDrawer::UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data)
{
    auto* d = static_cast<TLytRulesNDrawerData*>(data);
    if (!d || !d->layout || !drawer)
        return 0;
    const double r = d->layout->GetResolution();
    const double s = d->scale;
    CLayoutRules* rules = d->layout->GetRules();
    if (!rules || rules->CountItems() == 0)
        return 0;
    // To line up with the body's columns, the width with its gap must equal the body's cell width.
    const long w = rules->GetWidthPix(r, s) + d->gapH;
    const long h = rules->GetHeightPix(r, s) + d->gapV;
    if (w <= 0 || h <= 0)
        return 0;
    // With w 100 and rect.left 250, drawing starts in column 2 with 50 pixels of it cut off.
    const long c0 = rect.left / w;
    const long ox = rect.left % w;
    const long oy = rect.top % h;
    const NRect<long> region{0, 0, oy + rect.Height(), ox + rect.Width()};
    if (region.IsEmpty())
        return 0;
    // The first cell is cut to the region when the region is smaller than one cell.
    NRect<long> cell{0, 0, std::min(h, region.bottom), std::min(w, region.right)};
    int column = 0;
    int row = 0;
    do {
        // In a do-while loop, continue still evaluates the condition, so IterateNext moves on to
        // the next cell. Columns past the limit are skipped without ending the walk, since a
        // further row may follow.
        if (c0 + column >= d->columns)
            continue;
        NPoint<long> savedOrigin;
        drawer->GetOrigin(savedOrigin);
        // Items draw relative to the cell's corner; subtracting ox and oy shifts a partly visible
        // cell beyond the top or left edge.
        drawer->SetOrigin(NPoint<long>{cell.top - oy, cell.left - ox});
        const int count = rules->CountItems();
        for (int i = 0; i < count; ++i) {
            CLayoutElement* item = rules->GetItem(i);
            if (!item)
                continue;
            const long top = item->GetTopPix(r, s);
            const long left = item->GetLeftPix(r, s);
            NRect<long> savedClip;
            drawer->GetClipRect(savedClip);
            // Clipping to the item's own rectangle keeps long content out of neighbouring items.
            drawer->SetClipRect(NRect<long>{top, left, top + item->GetHeightPix(r, s),
                                            left + item->GetWidthPix(r, s)});
            if (auto* box = dynamic_cast<CLayoutItem*>(item))
                box->SetForeColor(
                    qorTypes::RGBColor{mTextColor.red, mTextColor.green, mTextColor.blue});
            item->DrawSelf(drawer, s);
            drawer->SetClipRect(savedClip);
        }
        // The lines come after the items, with the clip restored, because they lie at the outer
        // edge of the pitch.
        if (d->gapH != 0 || d->gapV != 0)
            _drawCellEdges(drawer, mLineColor, w, h);
        drawer->SetOrigin(savedOrigin);
    } while (region.IterateNext(cell, w, h, 0, 0, true, &column, &row));
    return 0;
}
