// CLayoutFillFromIData.cpp (qorOlderLayer)

#include "CLayoutFillFromIData.h"

#include "CColoration.h"
#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "ULayoutFillerIData.h"

// Passes fills between a layout and its data sources on to ULayoutFillerIData. The setters only
// keep pointers to the coloration, the properties and the two user containers; nothing is deleted
// here, so the caller has to keep them alive while filling. FillData handles a whole container and
// FillElement a single field. Direction 0 fills the layout, another value fills the data.
CLayoutFillFromIData::CLayoutFillFromIData() = default;

CLayoutFillFromIData::~CLayoutFillFromIData() = default;

void CLayoutFillFromIData::SetDataContainer(void* source)
{
    mData = static_cast<CColoration*>(source);
}

void CLayoutFillFromIData::SetPSProperty(void* properties)
{
    mProperties = static_cast<CPSProperties*>(properties);
}

void CLayoutFillFromIData::SetDataUserDoc(void* data)
{
    mUserDoc = static_cast<CDataContainer*>(data);
}

void CLayoutFillFromIData::SetDataUserSys(void* data)
{
    mUserSys = static_cast<CDataContainer*>(data);
}

CDataContainer* CLayoutFillFromIData::_imageData()
{
    return mData ? mData->GetIDataContainer() : nullptr;
}

bool CLayoutFillFromIData::FillData(int, CLayoutContainer* container, int direction)
{
    // Cleared before the first return, so FillRefusal speaks for the latest FillData call and not
    // for an earlier refusal.
    mRefusal = 0;
    if (!container)
        return false;
    char* coloration = reinterpret_cast<char*>(mData);
    if (direction != 0) {
        ULayoutFillerIData::FillData(container, coloration, mUserDoc, _imageData(), mUserSys);
        return true;
    }
    const short result = ULayoutFillerIData::FillLayout(
        container, reinterpret_cast<char*>(mProperties), coloration, mUserDoc, _imageData(),
        mUserSys);
    // A refused fill changed nothing: its fields hold no data of this source.
    if (result == ULayoutFillerIData::kFillRefused) {
        mRefusal = result;
        return false;
    }
    return true;
}

short CLayoutFillFromIData::FillRefusal() const
{
    return mRefusal;
}

bool CLayoutFillFromIData::FillElement(int, CLayoutElement* element, int direction, int)
{
    // Unlike FillData, which hands a null coloration on, a single field is refused without one.
    // Elements that are no data fields count as done and stay untouched.
    if (!element || !mData)
        return false;
    if (!IsDataFieldItem(element))
        return true;
    auto* field = static_cast<CLayoutFieldItem*>(element);
    char* coloration = reinterpret_cast<char*>(mData);
    if (direction != 0)
        ULayoutFillerIData::FillDataItem(field, coloration, mUserDoc, _imageData(), mUserSys);
    else
        ULayoutFillerIData::FillLayoutItem(field, reinterpret_cast<char*>(mProperties),
                                           coloration, mUserDoc, _imageData(), mUserSys);
    return true;
}
