// CImageRapp.h (qorOlderLayer)
// Reads single pixels of a repeated image from its tile band.

#pragma once

#include "qorTypes.h"

#include <cstdint>

class CImageRapp
{
public:
    // Without a record: rows shifted by one half, the tile the whole band, the repeat area three
    // tiles each way but at most kDefaultLimit.
    CImageRapp(qorTypes::TImageRect* image, qorTypes::TVRapportInfo* info);
    virtual ~CImageRapp();

    // Mode 0 wraps every position, mode 1 only inside the repeat area's extent, mode 2 reads the
    // tile alone. Returns 1 with the band's channels in out, 0 when no pixel was delivered (also
    // for a tile without area, or a position outside the band).
    virtual long GetPixel(long x, long y, uint8_t* out, long originX, long originY, long mode);

    static constexpr int32_t kDefaultLimit = 30000;

protected:
    qorTypes::TImageRect mImage;
    qorTypes::TVRapportInfo mInfo;
    bool mRows;
    int64_t mW;
    int64_t mH;
    int32_t mNumerator;
    int32_t mDenominator;
    int64_t mD;
    int64_t mLimitWidth;
    int64_t mLimitHeight;
};
