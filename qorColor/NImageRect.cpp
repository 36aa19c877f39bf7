// NImageRect.cpp (qorColor)

#include "NImageRect.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// Keeps an image record and its pixel block in step: a new object has no pixels, Update sizes the
// block, and the destructor frees it.
NImageRect::NImageRect()
{
    std::memset(&mRect, 0, sizeof mRect);
    mRect.version = 1;
}

NImageRect::~NImageRect()
{
    std::free(mRect.data);
}

int NImageRect::Update(unsigned width, unsigned height, unsigned short depth,
                       unsigned short channels)
{
    const uint64_t column = static_cast<uint64_t>(channels) * (depth / 8);
    const uint64_t row = column * width;
    // This product can wrap even in 64 bits, so the check divides it back by the height, which
    // must not be zero there.
    const uint64_t bytes = row * height;
    // The record's steps are 32-bit; a larger band cannot be described.
    if (column > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
        || row > std::numeric_limits<uint32_t>::max()
        || (height != 0 && bytes / height != row)
        || bytes > std::numeric_limits<size_t>::max() / 2)
        return -1;
    mRect.version = 1;
    mRect.width = width;
    mRect.height = height;
    mRect.depth = depth;
    mRect.channels = channels;
    mRect.colStep = static_cast<int32_t>(column);
    mRect.rowStep = static_cast<uint32_t>(row);
    mRect.sampleStep = depth / 8;
    // The old block goes first, with pointer and capacity cleared, so a failed allocation leaves
    // nothing dangling. Asking for at least one byte makes null mean failure even for an empty
    // image.
    if (mCapacity < bytes || mRect.data == nullptr) {
        std::free(mRect.data);
        mRect.data = nullptr;
        mCapacity = 0;
        mRect.data = std::malloc(bytes > 0 ? bytes : 1);
        if (mRect.data == nullptr)
            return -1;
        mCapacity = bytes;
    }
    return 0;
}
