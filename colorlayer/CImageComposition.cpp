// CImageComposition.cpp (qorOlderLayer)

#include "CImageComposition.h"

#include "UEnvironmemt.h"

// Holds the data pointer for a two-source composition and chooses between its vector and byte
// versions on each Filter call. Both versions here return -50 and touch no pixels, so a subclass
// has to supply the one that the machine will select.
CImageComposition::CImageComposition() = default;

CImageComposition::CImageComposition(char* data)
    : mData(data)
{
}

CImageComposition::~CImageComposition()
{
    mData = nullptr;
}

void CImageComposition::SetFilterData(char* data)
{
    // Goes through the virtual InitImageFilter, so a subclass that overrides it also handles data
    // set here. The constructor with data stores the pointer directly and does not make this call.
    InitImageFilter(data);
}

int16_t CImageComposition::Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* second,
                                  qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                                  qorTypes::VRect* secondRect, qorTypes::VRect* dstRect)
{
    if (UEnvironmemt::IsAltiVecPresent())
        return FilterVec(src, second, dst, srcRect, secondRect, dstRect);
    return FilterByte(src, second, dst, srcRect, secondRect, dstRect);
}

void CImageComposition::InitImageFilter(char* data)
{
    mData = data;
}

void CImageComposition::DisposeImageFilter()
{
    mData = nullptr;
}

int16_t CImageComposition::FilterVec(qorTypes::TImageRect*, qorTypes::TImageRect*,
                                     qorTypes::TImageRect*, qorTypes::VRect*, qorTypes::VRect*,
                                     qorTypes::VRect*)
{
    return -50;
}

int16_t CImageComposition::FilterByte(qorTypes::TImageRect*, qorTypes::TImageRect*,
                                      qorTypes::TImageRect*, qorTypes::VRect*, qorTypes::VRect*,
                                      qorTypes::VRect*)
{
    return -50;
}
