// CFillColorIF.cpp (qorOlderLayer)

#include "CFillColorIF.h"

#include <algorithm>
#include <cstring>

// Writes one colour into the part of a destination rectangle that lies inside the band, without
// reading any source pixels. Filter hands its arguments straight to FilterByte, which reads mColor
// during the call, so the colour must be in place before Filter runs. Until the caller writes one
// it is all zeros.
CFillColorIF::CFillColorIF()
{
    std::memset(mColor, 0, sizeof mColor);
}

CFillColorIF::~CFillColorIF() = default;

char* CFillColorIF::GetFilterDataAddr()
{
    return reinterpret_cast<char*>(mColor);
}

int CFillColorIF::CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap,
                                   int* srcMode, const qorTypes::VRect*,
                                   const qorTypes::TChannelMap*, int)
{
    *srcRect = {0, 0, 0, 0};
    // Nothing of the source is needed, so the request is an empty rectangle whatever destination
    // is asked for.
    srcMap->mode = -1;
    for (uint64_t& group : srcMap->groups)
        group = ~0ull;
    std::memset(srcMap->reserved1, 0, sizeof srcMap->reserved1);
    *srcMode = -1;
    return 0;
}

int16_t CFillColorIF::Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                             qorTypes::VRect* srcRect, qorTypes::VRect* dstRect)
{
    return FilterByte(src, dst, srcRect, dstRect);
}

int16_t CFillColorIF::FilterVec(qorTypes::TImageRect*, qorTypes::TImageRect*, qorTypes::VRect*,
                                qorTypes::VRect*)
{
    return 0;
}

int16_t CFillColorIF::FilterByte(qorTypes::TImageRect*, qorTypes::TImageRect* dst,
                                 qorTypes::VRect*, qorTypes::VRect* dstRect)
{
    // The channel range is inclusive: channels 0 to 2 make 3. The cap keeps k inside mColor below.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(dst->lastChannel)
                                            - dst->firstChannel + 1,
                                        sizeof mColor);
    // Only the part of the rectangle that the band holds is filled.
    const int64_t top = std::max<int64_t>(dstRect->top, 0);
    const int64_t left = std::max<int64_t>(dstRect->left, 0);
    // dstRect counts from the band's own corner, so the limit is the band's height, not its
    // bounds.bottom: bounds from 100 to 150 give 50.
    const int64_t bottom = std::min<int64_t>(
        dstRect->bottom, static_cast<int64_t>(dst->bounds.bottom) - dst->bounds.top);
    const int64_t right = std::min<int64_t>(
        dstRect->right, static_cast<int64_t>(dst->bounds.right) - dst->bounds.left);
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    if (n < 1 || width <= 0 || height <= 0)
        return 0;
    // This needs the clipped top and left; a negative one would put row in front of the band's
    // data.
    uint8_t* row = dst->data + top * dst->stepRows + left * dst->stepCols;
    // Packed single-channel rows go four pixels at a time: a width of 10 takes two words and two
    // single bytes. Copying with memcpy lets a row start at any alignment.
    if (n == 1 && dst->stepCols == 1) {
        uint32_t word;
        std::memset(&word, mColor[0], sizeof word);
        for (int64_t y = 0; y < height; ++y, row += dst->stepRows) {
            uint8_t* at = row;
            for (int64_t i = 0; i < width / 4; ++i, at += 4)
                std::memcpy(at, &word, sizeof word);
            for (int64_t i = 0; i < width % 4; ++i)
                *at++ = mColor[0];
        }
        return 0;
    }
    for (int64_t y = 0; y < height; ++y, row += dst->stepRows) {
        uint8_t* pixel = row;
        for (int64_t x = 0; x < width; ++x, pixel += dst->stepCols)
            for (int64_t k = 0; k < n; ++k)
                pixel[k * dst->stepPlanes] = mColor[k];
    }
    return 0;
}
