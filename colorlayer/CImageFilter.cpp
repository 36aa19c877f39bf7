// CImageFilter.cpp (qorOlderLayer)

#include "CImageFilter.h"

#include <cstddef>
#include <cstring>

namespace {

// Gives one-source filters a default that changes nothing: the info methods pass rectangle,
// channel map and mode through, and Filter copies rows of bytes. The rectangles count from the
// start of each band's data, as the bounds are never applied. A channel range is inclusive, so
// channels 0 to 2 count as 3.
int64_t channelCount(const qorTypes::TImageRect& band)
{
    return static_cast<int64_t>(band.lastChannel) - band.firstChannel + 1;
}

} // namespace

CImageFilter::~CImageFilter() = default;

void CImageFilter::SetFilterData(char*)
{
}

char* CImageFilter::GetFilterDataAddr()
{
    // There is no data block here to write through; a subclass with one returns its address.
    return nullptr;
}

int CImageFilter::CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap,
                                   int* srcMode, const qorTypes::VRect* dstRect,
                                   const qorTypes::TChannelMap* dstMap, int dstMode)
{
    *srcRect = *dstRect;
    std::memcpy(srcMap, dstMap, sizeof(qorTypes::TChannelMap));
    *srcMode = dstMode;
    return 0;
}

int CImageFilter::CalculateDstInfo(qorTypes::VRect* dstRect, qorTypes::TChannelMap* dstMap,
                                   int* dstMode, const qorTypes::VRect* srcRect,
                                   const qorTypes::TChannelMap* srcMap, int srcMode)
{
    *dstRect = *srcRect;
    std::memcpy(dstMap, srcMap, sizeof(qorTypes::TChannelMap));
    *dstMode = srcMode;
    return 0;
}

int CImageFilter::Prepare(char*)
{
    return 0;
}

int16_t CImageFilter::Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                             qorTypes::VRect* srcRect, qorTypes::VRect* dstRect)
{
    const int64_t n = channelCount(*dst);
    // The size comes from dstRect alone; srcRect gives only the starting point.
    const int64_t width = static_cast<int64_t>(dstRect->right) - dstRect->left;
    const int64_t height = static_cast<int64_t>(dstRect->bottom) - dstRect->top;
    if (n <= 0 || width <= 0 || height <= 0)
        return 0;

    // The first pixels are addressed with the channel counts: the bands are interleaved.
    const uint8_t* from = src->data + srcRect->top * src->stepRows
                          + srcRect->left * channelCount(*src);
    uint8_t* to = dst->data + dstRect->top * dst->stepRows + dstRect->left * n;
    // With 3 channels and a width of 10, 30 bytes are copied per row.
    const size_t rowBytes = static_cast<size_t>(width * n);
    for (int64_t row = 0; row < height; ++row) {
        // memmove allows the two rows to overlap, as they can when both bands share one buffer.
        std::memmove(to, from, rowBytes);
        from += src->stepRows;
        to += dst->stepRows;
    }
    return 0;
}
