// CFillColorIF.h (qorOlderLayer)
// A filter that needs no source: it fills the destination rectangle with one colour, one byte
// per channel, written by the caller through GetFilterDataAddr.

#pragma once

#include "CImageFilter.h"

#include <cstdint>

class CFillColorIF : public CImageFilter
{
public:
    CFillColorIF();
    ~CFillColorIF() override;

    // The 56-byte fill colour, first channel first.
    char* GetFilterDataAddr() override;
    int CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap, int* srcMode,
                         const qorTypes::VRect* dstRect, const qorTypes::TChannelMap* dstMap,
                         int dstMode) override;
    int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                   qorTypes::VRect* dstRect) override;
    virtual int16_t FilterVec(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                              qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    // Walks the rectangle with the band's full steps; one channel is written in 32-bit words.
    // Channels past the 56th, and the part of the rectangle outside the band, are left as they
    // are.
    virtual int16_t FilterByte(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                               qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);

private:
    unsigned char mColor[56];
};
