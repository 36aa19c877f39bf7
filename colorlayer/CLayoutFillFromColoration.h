// CLayoutFillFromColoration.h (qorOlderLayer)
// The coloration filler: one record is one channel of a coloration; fixed field names exchange
// the channel's properties, other fields take its colour-library fields or the image data.

#pragma once

#include "CLayoutFillData.h"

#include <cstdint>

class CColoration;
class CColorationItem;
class CLayoutFieldItem;
class CLayoutFilterColorItem;

// The channel a coloration filler works on for one element: the record index mapped through
// the element's container, the coloration's item list pinned while the object lives.
class CLayoutFillRecord
{
public:
    CLayoutFillRecord(CColoration* coloration, int index, CLayoutElement* element);
    CLayoutFillRecord(const CLayoutFillRecord&) = delete;
    CLayoutFillRecord& operator=(const CLayoutFillRecord&) = delete;
    ~CLayoutFillRecord();

    // False for a null element, a missing coloration or no item at the mapped index.
    bool Found() const { return mItem != nullptr; }
    CColorationItem* Item() const { return mItem; }
    // The element as a data field item, or null for any other element.
    CLayoutFieldItem* Field() const { return mField; }
    int Unmapped() const { return mIndex; }
    short Method() const { return mMethod; }
    uint8_t Type() const { return mType; }
    const unsigned char* Name() const { return mName; }
    bool IsNamed(const char* name) const;

private:
    CColoration* mColoration = nullptr;
    bool mPinned = false;
    CColorationItem* mItem = nullptr;
    CLayoutFieldItem* mField = nullptr;
    int mIndex = 0;
    short mMethod = 0;
    uint8_t mType = 0;
    unsigned char mName[256] = {};
};

class CLayoutFillFromColoration : public CLayoutFillData
{
public:
    CLayoutFillFromColoration();
    explicit CLayoutFillFromColoration(CColoration* coloration);
    ~CLayoutFillFromColoration() override;

    void SetDataContainer(void* source) override;
    bool FillElement(int index, CLayoutElement* element, int direction, int position) override;
    // Exchanges the ink settings of a swatch or gradient item with those of a channel.
    virtual void FillInkSet(CLayoutFilterColorItem* element, CColorationItem* item,
                            int direction);

    CColoration* GetColoration() const { return mColoration; }

protected:
    // The row of the name table that handles the field, in the given direction.
    bool _fillNamed(CLayoutFillRecord& record, int direction);
    void _exchangeColor(CLayoutFillRecord& record, bool opacityPart);
    void _storeColor(CLayoutFillRecord& record, bool opacityPart);
    void _fillOrder(CLayoutFieldItem* field, int index);
    // The channel's colour-library field of the field's name; false when there is none.
    bool _fillColorLib(CLayoutFillRecord& record);
    void _fillImageData(CLayoutFieldItem* field);

    CColoration* mColoration = nullptr;
};
