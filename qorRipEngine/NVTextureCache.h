// NVTextureCache.h (qorRipEngine)
// One prepared texture of a virtual-vision transform: the job source Id it was made from, the
// reduced and colour-converted image (owned) and the reduction applied to it.

#pragma once

#include <cstdint>

class QorVImage;

class NVTextureCache
{
public:
    // Takes ownership of `image`.
    NVTextureCache(int32_t textureID, QorVImage* image, double ratio);
    NVTextureCache(const NVTextureCache&) = delete;
    NVTextureCache& operator=(const NVTextureCache&) = delete;
    virtual ~NVTextureCache();

    int32_t textureID;
    QorVImage* image;
    // The reduction factor; 1.0 or more means the texture kept its size.
    double ratio;
};
