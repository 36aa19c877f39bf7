// CImageComposition.h (qorOlderLayer)
// Base of the older two-source image compositions: two source bands into one destination band.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Keeps a borrowed pointer to the caller's filter data; the object never frees it.
class CImageComposition
{
public:
    CImageComposition();
    explicit CImageComposition(char* data);
    virtual ~CImageComposition();

    virtual void SetFilterData(char* data);
    virtual char* GetFilterDataAddr() = 0;
    // Calls FilterVec when the vector unit is present, else FilterByte. The second band may
    // be null.
    virtual int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* second,
                           qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                           qorTypes::VRect* secondRect, qorTypes::VRect* dstRect);
    virtual void InitImageFilter(char* data);
    virtual void DisposeImageFilter();
    // Base: -50.
    virtual int16_t FilterVec(qorTypes::TImageRect* src, qorTypes::TImageRect* second,
                              qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                              qorTypes::VRect* secondRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterByte(qorTypes::TImageRect* src, qorTypes::TImageRect* second,
                               qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                               qorTypes::VRect* secondRect, qorTypes::VRect* dstRect);

protected:
    char* mData = nullptr;
};
