// CLayoutFillMaskFromColoration.h (qorOlderLayer)
// The mask filler: every colour field of a channel gets black and every gradient field a
// black-to-white grey ramp, so the sheet can be drawn as the mask of its swatches.

#pragma once

#include "CLayoutFillData.h"

#include "qorTypes.h"

#include <cstdint>

class CColoration;

class CLayoutFillMaskFromColoration : public CLayoutFillData
{
public:
    CLayoutFillMaskFromColoration();
    explicit CLayoutFillMaskFromColoration(CColoration* coloration);
    ~CLayoutFillMaskFromColoration() override;

    void SetDataContainer(void* source) override;
    bool FillElement(int index, CLayoutElement* element, int direction, int position) override;
    // Sets the mask colour and gradient (grey, colour space 4).
    virtual void InitFiller();

    CColoration* GetColoration() const { return mColoration; }

protected:
    CColoration* mColoration = nullptr;
    uint8_t mMaskColor[4] = {};
    qorTypes::TGradient mMaskGradient{};
};
