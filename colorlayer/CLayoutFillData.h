// CLayoutFillData.h (qorOlderLayer)
// The bridge between a data source and the data fields of a layout container: walks the
// container for one record and fills every field from it, or stores every field back into it.

#pragma once

class CLayoutContainer;
class CLayoutElement;

// Direction 0 fills the fields from the record; any other value stores them into it.
class CLayoutFillData
{
public:
    CLayoutFillData() = default;
    CLayoutFillData(const CLayoutFillData&) = delete;
    CLayoutFillData& operator=(const CLayoutFillData&) = delete;
    virtual ~CLayoutFillData();

    virtual void SetDataContainer(void* source) = 0;
    // Blanks every data field item of the container.
    virtual void FillBlank(CLayoutContainer* container);
    // Fills (blanking each data field first) or stores every element for record index; false
    // for a null container or at the first element that fails.
    virtual bool FillData(int index, CLayoutContainer* container, int direction);
    // One element for record index; position is the element's place in its container.
    virtual bool FillElement(int index, CLayoutElement* element, int direction,
                             int position) = 0;
    virtual short FillPrepareData(CLayoutContainer* container);
    virtual short FillDisposeData();
    // The code of a fill refused by the last FillData (its layout would hold too many
    // elements), 0 otherwise. Callers report it rather than use the unfilled fields.
    virtual short FillRefusal() const;

    // True for the data field items: plain fields, swatches and gradients.
    static bool IsDataFieldItem(CLayoutElement* element);
};
