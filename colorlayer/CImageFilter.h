// CImageFilter.h (qorOlderLayer)
// Base of the older one-source image filters: one source band into one destination band.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Calling order: construct, SetFilterData (or write through GetFilterDataAddr), optionally
// CalculateSrcInfo/CalculateDstInfo, Prepare, then Filter once per band with band-local
// rectangles. Subclasses append their slots after Filter.
class CImageFilter
{
public:
    CImageFilter() = default;
    virtual ~CImageFilter();

    virtual void SetFilterData(char* data);
    virtual char* GetFilterDataAddr();
    // From the destination a caller wants, the source the filter needs (base: the same).
    virtual int CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap,
                                 int* srcMode, const qorTypes::VRect* dstRect,
                                 const qorTypes::TChannelMap* dstMap, int dstMode);
    virtual int CalculateDstInfo(qorTypes::VRect* dstRect, qorTypes::TChannelMap* dstMap,
                                 int* dstMode, const qorTypes::VRect* srcRect,
                                 const qorTypes::TChannelMap* srcMap, int srcMode);
    virtual int Prepare(char* data);
    // Base: copies the destination band's channel count of bytes per pixel between interleaved
    // bands; both sides advance by that count per pixel. Returns 0.
    virtual int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                           qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
};
