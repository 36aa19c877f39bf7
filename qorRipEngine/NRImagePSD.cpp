// NRImagePSD.cpp (qorRipEngine)

#include "NRImagePSD.h"

// Makes NRImagePSD creatable at run time; image handling is inherited from NRImage.
QOR_IMPLEMENT_CREATABLE_CLASS(NRImagePSD, NRImage)

NRImagePSD::NRImagePSD() = default;
NRImagePSD::~NRImagePSD() = default;
