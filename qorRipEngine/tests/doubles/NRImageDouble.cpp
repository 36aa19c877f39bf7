// NRImageDouble.cpp (qorRipEngine tests)
// Stand-ins for the image sources: the tests' sources override GetImage, and a test may answer
// the pyramid questions through gTiffPyramidHook.

#include "NRImage.h"
#include "NRImageTIFF.h"

int (*gTiffPyramidHook)(NRImageTIFF* source, double sx, double sy) = nullptr;

QOR_IMPLEMENT_CREATABLE_CLASS(NRImage, NRObject)
QOR_IMPLEMENT_CREATABLE_CLASS(NRImageTIFF, NRImage)

NRImage::NRImage() = default;
NRImage::~NRImage() = default;

NRImageTIFF::NRImageTIFF() = default;
NRImageTIFF::~NRImageTIFF() = default;

int NRImageTIFF::IsPyramid()
{
    return gTiffPyramidHook ? 1 : 0;
}

int NRImageTIFF::GetPyramid(double sx, double sy)
{
    return gTiffPyramidHook ? gTiffPyramidHook(this, sx, sy) : -1;
}
