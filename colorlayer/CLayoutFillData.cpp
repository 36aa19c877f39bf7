// CLayoutFillData.cpp (qorOlderLayer)

#include "CLayoutFillData.h"

#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"

CLayoutFillData::~CLayoutFillData() = default;

// Callers cast a matching element straight to CLayoutFieldItem, so an id added here must belong to
// a class derived from it. Null gives false, which lets callers pass GetItem results unchecked.
bool CLayoutFillData::IsDataFieldItem(CLayoutElement* element)
{
    if (!element)
        return false;
    const uint32_t id = element->GetClassID();
    return id == kLayoutFieldItemID || id == kLayoutFilterColorItemID
           || id == kLayoutGradientItemID;
}

void CLayoutFillData::FillBlank(CLayoutContainer* container)
{
    if (!container)
        return;
    const int count = container->CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* element = container->GetItem(i);
        if (IsDataFieldItem(element))
            static_cast<CLayoutFieldItem*>(element)->SetFieldBlank();
    }
}

bool CLayoutFillData::FillData(int index, CLayoutContainer* container, int direction)
{
    // A null container fails, while an empty one runs no iterations and succeeds.
    if (!container)
        return false;
    const int count = container->CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* element = container->GetItem(i);
        // A null element is skipped and does not end the walk.
        if (!element)
            continue;
        // In the fill direction a field no rule fills shows blank.
        if (direction == 0 && IsDataFieldItem(element))
            static_cast<CLayoutFieldItem*>(element)->SetFieldBlank();
        // Stopping here undoes nothing: elements already handled keep their new values, and in the
        // fill direction the failing data field has just been blanked.
        if (!FillElement(index, element, direction, i))
            return false;
    }
    return true;
}

short CLayoutFillData::FillPrepareData(CLayoutContainer*)
{
    return 0;
}

short CLayoutFillData::FillDisposeData()
{
    return 0;
}

short CLayoutFillData::FillRefusal() const
{
    return 0;
}
