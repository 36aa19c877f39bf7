// NImageRect.h (qorColor)
// A stage buffer of the coloration filter: an image-rectangle record whose pixels it owns.

#pragma once

#include "qorColor.h"

#include <cstddef>

class NImageRect
{
public:
    NImageRect();
    NImageRect(const NImageRect&) = delete;
    NImageRect& operator=(const NImageRect&) = delete;
    virtual ~NImageRect();

    // Version 1 with the given fields and packed steps; the buffer is kept when large enough,
    // else replaced (contents not cleared). 0, or -1 when it cannot be allocated.
    int Update(unsigned width, unsigned height, unsigned short depth, unsigned short channels);
    qorColor_IMAGERECT* Rect() { return &mRect; }
    size_t Capacity() const { return mCapacity; }

private:
    size_t mCapacity = 0;
    qorColor_IMAGERECT mRect;
};
