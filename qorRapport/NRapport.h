// NRapport.h (qorRapport)
// A repeat built from eleven integers: its record, its repeater and the iterator that walks it.

#pragma once

#include "NRepeater.h"
#include "NRepeaterIterator.h"
#include "qorTypes.h"

class NRapport
{
public:
    NRapport(int areaWidth, int areaHeight, int tileWidth, int tileHeight, int direction,
             int fractionHigh, int fractionLow, int extra1, int extra2, int offsetX, int offsetY);
    NRapport(const NRapport&) = delete;
    NRapport& operator=(const NRapport&) = delete;
    virtual ~NRapport();

    // Starts a walk over x, y, width, height; pieces as source x, y, width, height, then
    // destination x, y, width, height.
    virtual bool InitRepeater(int x, int y, int width, int height, int* srcX, int* srcY,
                              int* srcWidth, int* srcHeight, int* dstX, int* dstY,
                              int* dstWidth, int* dstHeight);
    virtual bool GetNextVRect(int* srcX, int* srcY, int* srcWidth, int* srcHeight, int* dstX,
                              int* dstY, int* dstWidth, int* dstHeight);
    virtual int CalculateSrc4VRects(qorTypes::VRect* destination, qorTypes::VRect* sources);
    virtual void Done();
    virtual void InitRapport();

private:
    static void _writePiece(const NRect<int>& source, const NRect<int>& destination, int* srcX,
                            int* srcY, int* srcWidth, int* srcHeight, int* dstX, int* dstY,
                            int* dstWidth, int* dstHeight);

    NRepeater mRepeater;
    NRepeaterIterator* mIterator;
    qorTypes::TVRapportInfo mRecord;
    int areaWidth;
    int areaHeight;
    int direction;
    int fractionHigh;
    int fractionLow;
    int offsetX;
    int offsetY;
    int extra1;
    int extra2;
    int tileWidth;
    int tileHeight;
};

// Inline, as the walk's step: called once per piece.
inline bool NRapport::GetNextVRect(int* srcX, int* srcY, int* srcWidth, int* srcHeight, int* dstX,
                                   int* dstY, int* dstWidth, int* dstHeight)
{
    if (!mIterator)
        return false;
    NRect<int> source, destination;
    // The handle made its iterator itself: the call needs no virtual dispatch.
    if (!mIterator->NRepeaterIterator::NextVRectRepeatIterator(&source, &destination))
        return false;
    _writePiece(source, destination, srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth,
                dstHeight);
    return true;
}

inline void NRapport::_writePiece(const NRect<int>& source, const NRect<int>& destination,
                                  int* srcX, int* srcY, int* srcWidth, int* srcHeight, int* dstX,
                                  int* dstY, int* dstWidth, int* dstHeight)
{
    *srcX = source.left;
    *srcY = source.top;
    *srcWidth = source.Width();
    *srcHeight = source.Height();
    *dstX = destination.left;
    *dstY = destination.top;
    *dstWidth = destination.Width();
    *dstHeight = destination.Height();
}
