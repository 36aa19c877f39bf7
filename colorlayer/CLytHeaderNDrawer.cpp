// CLytHeaderNDrawer.cpp (qorOlderLayer)

#include "CLytHeaderNDrawer.h"

#include "CLayout.h"
#include "CLayoutFillData.h"
#include "CLayoutHeader.h"
#include "NDrawer.h"

// Draws the single header of a sheet: the filler loads record 0 into the header's items, which
// then draw themselves. Without a filler, nothing is drawn and the result is 0.
CLytHeaderNDrawer::CLytHeaderNDrawer() = default;

CLytHeaderNDrawer::~CLytHeaderNDrawer() = default;

int CLytHeaderNDrawer::UpdateDraw(const NRect<long>& rect, NDrawer* drawer, void* data)
{
    auto* d = static_cast<TLytHeaderNDrawerData*>(data);
    CLayoutHeader* header = d && d->layout ? d->layout->GetHeader() : nullptr;
    if (!header || header->CountItems() == 0 || !drawer)
        return 0;
    NPoint<long> saved;
    drawer->GetOrigin(saved);
    // The negative origin turns page pixels into offscreen pixels: with rect.top 40, page row 40
    // lands on row 0.
    drawer->SetOrigin(NPoint<long>{-rect.top, -rect.left});
    int result = 0;
    if (d->filler && d->filler->FillData(0, header, 0)) {
        const int count = header->CountItems();
        for (int i = 0; i < count; ++i) {
            if (CLayoutElement* item = header->GetItem(i))
                item->DrawSelf(drawer, d->scale);
        }
    }
    else if (d->filler) {
        // A refused fill draws nothing and is the result.
        result = d->filler->FillRefusal();
    }
    drawer->SetOrigin(saved);
    return result;
}
