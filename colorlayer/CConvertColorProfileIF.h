// CConvertColorProfileIF.h (qorOlderLayer)
// A filter that converts a band from one colour space and profile into another through the
// process-wide colour converter; channels after the colour channels pass unchanged.

#pragma once

#include "CImageFilter.h"

#include <cstddef>
#include <cstdint>

// The filter's settings, 140 bytes as callers hand them to SetFilterData.
struct TConvertColorProfileData
{
    int16_t srcSpace;                   // 0 RGB, 1 HSB, 2 CMYK, 3 Lab, 4 grey, 5 HSL, 6 XYZ
    int16_t dstSpace;
    char srcProfile[64];                // empty: the space's working profile
    char dstProfile[64];
    int16_t intent;                     // -1: the preference
    int16_t reserved1;
    int8_t blackPointCompensation;      // -1: the preference
    uint8_t reserved2[3];
};

static_assert(sizeof(TConvertColorProfileData) == 140, "TConvertColorProfileData is 140 bytes");
static_assert(offsetof(TConvertColorProfileData, srcProfile) == 4
                  && offsetof(TConvertColorProfileData, dstProfile) == 68
                  && offsetof(TConvertColorProfileData, intent) == 132
                  && offsetof(TConvertColorProfileData, reserved1) == 134
                  && offsetof(TConvertColorProfileData, blackPointCompensation) == 136,
              "TConvertColorProfileData layout");

// Results: 0; -50 (CalculateSrcInfo) or -108 (Filter) for a space code the filter cannot use;
// -108 when the conversion fails (no converter, profiles that cannot be used); -50 (Filter) for a
// rectangle outside its band, nothing written; a failing copy's own code; -1 for any other
// failure. The destination may hold partly written channels then.
class CConvertColorProfileIF : public CImageFilter
{
public:
    CConvertColorProfileIF();
    ~CConvertColorProfileIF() override;

    // Copies 140 bytes from data.
    void SetFilterData(char* data) override;
    int CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap, int* srcMode,
                         const qorTypes::VRect* dstRect, const qorTypes::TChannelMap* dstMap,
                         int dstMode) override;
    int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                   qorTypes::VRect* dstRect) override;

private:
    int16_t _filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                    qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);

    TConvertColorProfileData mData;
};
