// CVntClrContainer.cpp (vantelCMM)

#include "CVntClrContainer.h"

// Works out the row stride and total size of a pixel block supplied by the caller. The constructor
// starts from dimensions of -1 and goes through SetData, which recomputes the sizes only when the
// width, height or alignment differs; a new pointer of the same shape keeps them. Depths below 8
// bits round up to whole bytes before padding: 10 pixels at 1 bit take 2 bytes, or 4 with an
// alignment of 4.
int vntLineSize(int pixels, int bitsPerPixel, int alignment)
{
    long size;
    switch (bitsPerPixel) {
    case 4: size = (long(pixels) + 1) / 2; break;
    case 2: size = (long(pixels) + 3) / 4; break;
    case 1: size = (long(pixels) + 7) / 8; break;
    default: size = long(pixels) * (bitsPerPixel / 8); break;
    }
    if (alignment > 0 && size % alignment != 0)
        size += alignment - size % alignment;
    return int(size);
}

CVntClrContainer::CVntClrContainer(const CVntClrSpace& space_, void* data_, int width_,
                                   int height_, int alignment_)
    : space(space_), data(nullptr), ownsData(false), width(-1), height(-1), alignment(-1),
      totalSize(0), rowSize(0), pixelSize(space_.GetPixelSize()),
      channelSize(space_.GetChannelSize())
{
    SetData(data_, width_, height_, alignment_);
}

CVntClrContainer::~CVntClrContainer()
{
    if (ownsData)
        delete[] data;
}

void CVntClrContainer::SetData(void* data_, int width_, int height_, int alignment_)
{
    if (ownsData)
        delete[] data;
    data = static_cast<unsigned char*>(data_);
    ownsData = false;
    if (width_ != width || height_ != height || alignment_ != alignment) {
        width = width_;
        height = height_;
        alignment = alignment_;
        // The row size must be set first, since the total is derived from it, padding included.
        rowSize = vntLineSize(width, space.GetNChannels() * space.GetNChannelBits(), alignment);
        totalSize = long(rowSize) * height;
    }
}
