// NVTextureCache.cpp (qorRipEngine)

#include "NVTextureCache.h"

#include "QorVImage.h"

NVTextureCache::NVTextureCache(int32_t textureID, QorVImage* image, double ratio)
    : textureID(textureID), image(image), ratio(ratio)
{
}

NVTextureCache::~NVTextureCache()
{
    delete image;
}
