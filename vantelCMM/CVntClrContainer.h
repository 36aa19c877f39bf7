// CVntClrContainer.h (vantelCMM)
// A block of pixels in a colour space, walked row by row; it never frees memory it was handed.

#pragma once

#include "CVntClrSpace.h"

// Bytes of a row of pixels, rounded up to the alignment when that is non-zero.
int vntLineSize(int pixels, int bitsPerPixel, int alignment);

class CVntClrContainer
{
public:
    CVntClrContainer(const CVntClrSpace& space, void* data, int width, int height,
                     int alignment);
    virtual ~CVntClrContainer();
    CVntClrContainer(const CVntClrContainer&) = delete;
    CVntClrContainer& operator=(const CVntClrContainer&) = delete;

    virtual int GetNChannels() const { return space.GetNChannels(); }
    virtual unsigned char* GetFirstPosition(int row) const { return data + long(row) * rowSize; }
    virtual unsigned char* GetNextPosition(unsigned char* position) const
    {
        return position + pixelSize;
    }

    void SetData(void* data, int width, int height, int alignment);
    long TotalSize() const { return totalSize; }
    int RowSize() const { return rowSize; }

private:
    CVntClrSpace space;
    unsigned char* data;
    bool ownsData;
    int width;
    int height;
    int alignment;
    long totalSize;
    int rowSize;
    int pixelSize;
    int channelSize;
};
