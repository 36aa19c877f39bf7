// CConvertColorProfileIF.cpp (qorOlderLayer)

#include "CConvertColorProfileIF.h"

#include "CDummyBuffer.h"
#include "CStConvertColor.h"
#include "UCopyBits.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Channels and Photoshop mode of the space codes 0 to 5.
struct SpaceRow
{
    int channels;
    int mode;
};

// The space code is the index, so the order of rows is fixed: code 2 gives four channels and mode
// 4, code 4 one channel and mode 1. Code 6 has no row.
const SpaceRow kSpaces[] = {{3, 3}, {3, 6}, {4, 4}, {3, 9}, {1, 1}, {3, 5}};

const SpaceRow* spaceRow(int space)
{
    return space >= 0 && space <= 5 ? &kSpaces[space] : nullptr;
}

const uint64_t kLow32 = 0x00000000FFFFFFFFull;

// Both channel numbers are inclusive: 0 to 3 makes 4. The 64-bit type keeps the subtraction from
// overflowing.
int64_t channelCount(const qorTypes::TImageRect& band)
{
    return static_cast<int64_t>(band.lastChannel) - band.firstChannel + 1;
}

// Whether a band-local rectangle lies inside the band (empty rectangles included).
bool insideBand(const qorTypes::TImageRect& band, const qorTypes::VRect& rect)
{
    // The rectangle counts from the band's corner, so it is held against width and height, not
    // against the bounds themselves.
    const int64_t width = static_cast<int64_t>(band.bounds.right) - band.bounds.left;
    const int64_t height = static_cast<int64_t>(band.bounds.bottom) - band.bounds.top;
    return rect.top >= 0 && rect.left >= 0 && rect.top <= rect.bottom && rect.left <= rect.right
           && rect.bottom <= height && rect.right <= width;
}

// Turns a failing code into an exception that Filter catches and returns. The type must stay
// int16_t, as another type would end up as -1.
void check(int16_t code)
{
    if (code != 0)
        throw code;
}

} // namespace

CConvertColorProfileIF::CConvertColorProfileIF()
{
    std::memset(&mData, 0, sizeof mData);
    mData.intent = -1;
    mData.reserved1 = -1;
    mData.blackPointCompensation = -1;
}

CConvertColorProfileIF::~CConvertColorProfileIF() = default;

void CConvertColorProfileIF::SetFilterData(char* data)
{
    // The settings are copied whole, so the caller may release its buffer afterwards.
    std::memcpy(&mData, data, sizeof mData);
}

// Conversion works pixel by pixel, so the source area equals the destination area. The outputs are
// filled in even when the result is -50; srcMode then holds the raw space code.
int CConvertColorProfileIF::CalculateSrcInfo(qorTypes::VRect* srcRect,
                                             qorTypes::TChannelMap* srcMap, int* srcMode,
                                             const qorTypes::VRect* dstRect,
                                             const qorTypes::TChannelMap* dstMap, int)
{
    *srcRect = *dstRect;
    std::memcpy(srcMap, dstMap, sizeof *srcMap);
    for (int group : {0, 3})
        if (srcMap->groups[group] != 0)
            srcMap->groups[group] = kLow32;
    const SpaceRow* row = spaceRow(mData.srcSpace);
    if (row == nullptr) {
        *srcMode = mData.srcSpace;
        return -50;
    }
    *srcMode = row->mode;
    return 0;
}

int16_t CConvertColorProfileIF::Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                       qorTypes::VRect* srcRect, qorTypes::VRect* dstRect)
{
    try {
        return _filter(src, dst, srcRect, dstRect);
    } catch (int16_t code) {
        return code;
    } catch (...) {
        return -1;
    }
}

// Copies the colour channels into a work band, converts them there in place, and copies the result
// out before the extra channels follow directly from source to destination.
int16_t CConvertColorProfileIF::_filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                        qorTypes::VRect* srcRect, qorTypes::VRect* dstRect)
{
    const SpaceRow* from = spaceRow(mData.srcSpace);
    if (from == nullptr)
        return -108;
    const int n = from->channels;
    // The work band is sized from the source band: rectangles must lie inside their bands.
    if (!insideBand(*src, *srcRect) || !insideBand(*dst, *dstRect))
        return -50;

    // A four-byte-a-pixel copy of the source band, whatever n is.
    const int64_t width = static_cast<int64_t>(src->bounds.right) - src->bounds.left;
    const int64_t height = static_cast<int64_t>(src->bounds.bottom) - src->bounds.top;
    // The byte count must fit an unsigned int after the multiplication by 4: 32768 by 32768 pixels
    // is one pixel too many and gives -108.
    if (width < 0 || height < 0 || width * height > std::numeric_limits<unsigned int>::max() / 4)
        return -108;
    CDummyBuffer buffer;
    check(buffer.SetSize(static_cast<unsigned int>(width * height * 4)));
    qorTypes::TImageRect work{};
    work.version = 2;
    work.bounds = src->bounds;
    work.firstChannel = 0;
    // Four channels hold the largest space on either side: RGB fills three, and its conversion to
    // CMYK needs the fourth.
    work.lastChannel = 3;
    // Channels are interleaved: at width 100, channel 3 of the pixel at column 2, row 1 lies at
    // 400 + 8 + 3 = 411.
    work.stepCols = 4;
    work.stepRows = 4 * width;
    work.stepPlanes = 1;
    std::memcpy(work.planeMap, qorTypes::kNormalPlaneMap, sizeof work.planeMap);
    work.data = reinterpret_cast<uint8_t*>(buffer.GetPtr());
    // The area moves to the corner of the work band: top 10, left 20, bottom 60, right 120 become
    // 0, 0, 50, 100.
    const qorTypes::VRect origin = {0, 0, srcRect->bottom - srcRect->top,
                                    srcRect->right - srcRect->left};

    const int16_t sf = src->firstChannel;
    check(UCopyBits::Copy(src, &work, srcRect, &origin, sf, static_cast<int16_t>(sf + n - 1), 0,
                          static_cast<int16_t>(n - 1)));
    if (!CStConvertColor::ConvertImage(&work, mData.srcSpace, mData.dstSpace, mData.srcProfile,
                                       mData.dstProfile, mData.intent,
                                       mData.blackPointCompensation, nullptr, -1, -1, false, -1,
                                       nullptr))
        return -108;
    // Looked up before the first copy to the destination, so an unusable code leaves it untouched.
    const SpaceRow* to = spaceRow(mData.dstSpace);
    if (to == nullptr)
        return -108;
    const int m = to->channels;
    const int16_t df = dst->firstChannel;
    check(UCopyBits::Copy(&work, dst, &origin, dstRect, 0, static_cast<int16_t>(m - 1), df,
                          static_cast<int16_t>(df + m - 1)));

    // Alpha and other channels after the colour channels pass unchanged.
    const int64_t srcExtra = channelCount(*src) - n, dstExtra = channelCount(*dst) - m;
    if (srcExtra >= 1 && dstExtra >= 1) {
        // The smaller count decides: surplus source channels are dropped, and surplus destination
        // channels keep their content.
        const int64_t extra = std::min(srcExtra, dstExtra);
        check(UCopyBits::Copy(src, dst, srcRect, dstRect, static_cast<int16_t>(sf + n),
                              static_cast<int16_t>(sf + n + extra - 1),
                              static_cast<int16_t>(df + m),
                              static_cast<int16_t>(df + m + extra - 1)));
    }
    return 0;
}
