// NRapport.cpp (qorRapport)

#include "NRapport.h"

#include "UVRapport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The area in the shifted space, held to the int range.
int shifted(int position, int length, int offset)
{
    // Summed in 64 bits, since three ints can overflow an int before the clamp is reached.
    int64_t value = int64_t(position) + length + offset;
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

} // namespace

NRapport::NRapport(int areaWidth, int areaHeight, int tileWidth, int tileHeight, int direction,
                   int fractionHigh, int fractionLow, int extra1, int extra2, int offsetX,
                   int offsetY)
    : mIterator(nullptr), areaWidth(areaWidth), areaHeight(areaHeight), direction(direction),
      fractionHigh(fractionHigh), fractionLow(fractionLow), offsetX(offsetX), offsetY(offsetY),
      extra1(extra1), extra2(extra2), tileWidth(tileWidth), tileHeight(tileHeight)
{
    std::memset(&mRecord, 0, sizeof mRecord);
    // InitRapport reads the fields set above and deletes mIterator, so the pointer must already be
    // null here.
    InitRapport();
}

NRapport::~NRapport()
{
    delete mIterator;
}

bool NRapport::InitRepeater(int x, int y, int width, int height, int* srcX, int* srcY,
                            int* srcWidth, int* srcHeight, int* dstX, int* dstY, int* dstWidth,
                            int* dstHeight)
{
    if (!mIterator)
        return false;
    // NRect takes top, left, bottom, right, so y comes before x. With zero offsets, x 10, y 20,
    // width 30, height 40 gives {20, 10, 60, 40}.
    NRect<int> area{shifted(y, 0, offsetY), shifted(x, 0, offsetX), shifted(y, height, offsetY),
                    shifted(x, width, offsetX)};
    NRect<int> source, destination;
    // This already fetches the first piece, so the caller must use it before asking GetNextVRect
    // for the second. On failure the outputs stay unwritten.
    if (!mIterator->InitVRectRepeatIterator(area, &source, &destination, 1.0))
        return false;
    _writePiece(source, destination, srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth,
               dstHeight);
    return true;
}

int NRapport::CalculateSrc4VRects(qorTypes::VRect* destination, qorTypes::VRect* sources)
{
    int mask = 0;
    // Works from the record and not from the iterator, so a walk in progress keeps its place.
    UVRapport::CalculateSrc4Rects(destination, &mRecord, sources, &mask);
    return mask;
}

void NRapport::Done()
{
}

void NRapport::InitRapport()
{
    // Clearing the record also leaves areaRect at zero, which SetRapport reads as the lattice
    // origin.
    std::memset(&mRecord, 0, sizeof mRecord);
    mRecord.direction = direction != 0 ? 1 : 0;
    mRecord.fractionHigh = fractionHigh;
    mRecord.fractionLow = fractionLow;
    mRecord.offsetX = offsetX;
    mRecord.offsetY = offsetY;
    mRecord.tileRect = {0, 0, tileHeight, tileWidth};

    mRepeater.SetSizeH(tileWidth, 0);
    mRepeater.SetSizeV(tileHeight, 0);
    qorTypes::Point gap{0, 0};
    // SetRapport overwrites every lattice field, so a value that must differ from the record's has
    // to be set after it.
    mRepeater.SetRapport(&mRecord, &gap);
    // The lattice origin stays at zero; offsetX and offsetY are added to the area in InitRepeater
    // instead.
    mRepeater.SetOriginH(0);
    mRepeater.SetOriginV(0);
    mRepeater.SetDirection(0);

    delete mIterator;
    // Cleared first so that a throwing new leaves no dangling pointer for the destructor. The new
    // iterator has no walk, so GetNextVRect returns false until InitRepeater succeeds.
    mIterator = nullptr;
    mIterator = new NRepeaterIterator(&mRepeater);
}
