// CLayoutFillFromIData.h (qorOlderLayer)
// The image-data filler: hands a container, or one field, to the image-data field functions,
// which serve the fields named with the "__" prefixes.

#pragma once

#include "CLayoutFillData.h"

class CColoration;
class CDataContainer;
class CPSProperties;

class CLayoutFillFromIData : public CLayoutFillData
{
public:
    CLayoutFillFromIData();
    ~CLayoutFillFromIData() override;

    // The coloration whose fields and image-data container are used.
    void SetDataContainer(void* source) override;
    // True whatever the field functions report, except for a fill refused because the layout
    // would hold too many elements (FillRefusal then gives its code); the index is not used
    // and nothing is blanked.
    bool FillData(int index, CLayoutContainer* container, int direction) override;
    short FillRefusal() const override;
    bool FillElement(int index, CLayoutElement* element, int direction, int position) override;
    virtual void SetPSProperty(void* properties);
    virtual void SetDataUserDoc(void* data);
    virtual void SetDataUserSys(void* data);

protected:
    CDataContainer* _imageData();

    CPSProperties* mProperties = nullptr;
    CColoration* mData = nullptr;
    CDataContainer* mUserDoc = nullptr;
    CDataContainer* mUserSys = nullptr;
    short mRefusal = 0;
};
