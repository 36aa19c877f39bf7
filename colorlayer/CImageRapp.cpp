// CImageRapp.cpp (qorOlderLayer)

#include "CImageRapp.h"

#include "RapportPieces.h"

#include <algorithm>
#include <cstring>

namespace {

// Finds the tile pixel that belongs to a position in a repeated image. The constructor copies the
// band description and the record, or builds a default record, and derives the tile size, repeat
// values and limits once, so later changes to the caller's structures have no effect. The pixels
// themselves are not copied and must outlive the object.
qorTypes::TVRapportInfo defaultRecord(const qorTypes::TImageRect& image)
{
    const int64_t w = static_cast<int64_t>(image.bounds.right) - image.bounds.left;
    const int64_t h = static_cast<int64_t>(image.bounds.bottom) - image.bounds.top;
    qorTypes::TVRapportInfo info;
    std::memset(&info, 0, sizeof info);
    info.direction = 1;
    info.fractionHigh = 1;
    info.fractionLow = 1;
    info.option1 = 128;
    info.tileRect = {0, 0, static_cast<int32_t>(h), static_cast<int32_t>(w)};
    // Three times the tile is computed in 64 bits before the cut: a width of 200 gives 600, one of
    // 12000 gives 36000 and is cut to 30000.
    const int64_t limit = CImageRapp::kDefaultLimit;
    info.areaRect.bottom = static_cast<int32_t>(std::min<int64_t>(3 * h, limit));
    info.areaRect.right = static_cast<int32_t>(std::min<int64_t>(3 * w, limit));
    return info;
}

} // namespace

CImageRapp::CImageRapp(qorTypes::TImageRect* image, qorTypes::TVRapportInfo* info)
    : mImage(*image), mInfo(info != nullptr ? *info : defaultRecord(*image))
{
    mRows = mInfo.direction != 0;
    mW = static_cast<int64_t>(mInfo.tileRect.right) - mInfo.tileRect.left;
    mH = static_cast<int64_t>(mInfo.tileRect.bottom) - mInfo.tileRect.top;
    mNumerator = mInfo.fractionHigh;
    mDenominator = mInfo.fractionLow;
    RapportPieces::Repeat repeat;
    // When make returns false, mD becomes 0 and repeat is not read.
    mD = RapportPieces::make(&repeat, mRows, mNumerator, mDenominator, mInfo.tileRect.top,
                             mInfo.tileRect.left, mInfo.tileRect.bottom, mInfo.tileRect.right)
             ? repeat.D
             : 0;
    // Only the area's extent is kept; its top and left play no part in GetPixel.
    mLimitWidth = static_cast<int64_t>(mInfo.areaRect.right) - mInfo.areaRect.left;
    mLimitHeight = static_cast<int64_t>(mInfo.areaRect.bottom) - mInfo.areaRect.top;
}

CImageRapp::~CImageRapp() = default;

long CImageRapp::GetPixel(long x, long y, uint8_t* out, long originX, long originY, long mode)
{
    if (mW <= 0 || mH <= 0)
        return 0;
    // Two's-complement differences: far origins wrap instead of overflowing.
    int64_t px = static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(originX));
    int64_t py = static_cast<int64_t>(static_cast<uint64_t>(y) - static_cast<uint64_t>(originY));
    RapportPieces::Repeat repeat{mRows, mInfo.tileRect.bottom, mInfo.tileRect.right, mW, mH, mD};
    switch (mode) {
    case 2:
        if (px < 0 || px >= mW || py < 0 || py >= mH)
            return 0;
        break;
    case 1:
        // The area is tested on the unwrapped position, so this must come before position
        // overwrites px and py. With a limit of 600, 599 passes and 600 delivers nothing.
        if (px < 0 || px >= mLimitWidth || py < 0 || py >= mLimitHeight)
            return 0;
        RapportPieces::position(repeat, px, py, &px, &py);
        break;
    case 0:
        RapportPieces::position(repeat, px, py, &px, &py);
        break;
    default:
        return 0;
    }
    // The record's tile may be larger than the band it describes.
    const int64_t bandW = static_cast<int64_t>(mImage.bounds.right) - mImage.bounds.left;
    const int64_t bandH = static_cast<int64_t>(mImage.bounds.bottom) - mImage.bounds.top;
    // A tile 100 wide over a band 80 wide has no pixel at px 90, so out stays untouched.
    if (px >= bandW || py >= bandH)
        return 0;
    const uint8_t* at = mImage.data + py * mImage.stepRows + px * mImage.stepCols;
    // out is filled from index 0 whatever the first channel is, and needs one byte for each
    // channel of the inclusive range.
    for (int k = mImage.firstChannel; k <= mImage.lastChannel; ++k)
        out[k - mImage.firstChannel] = at[k * mImage.stepPlanes];
    return 1;
}
