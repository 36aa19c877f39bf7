// QorVTexture.h (qorVips)
// One panel record of a virtual-vision simulation: the job source Id of its texture, the
// prepared texture image (not owned) and the panel parameters handed to the operation.

#pragma once

#include "qorTypes.h"

#include <cstdint>
#include <cstring>

class QorVImage;

class QorVTexture
{
public:
    QorVTexture()
    {
        std::memset(&params, 0, sizeof params);
        params.id = -1;
        params.mode = 0;
        std::memset(params.color, 255, sizeof params.color);
        params.scale = 1.0;
        params.fractionHigh = 1;
        params.fractionLow = 1;
        params.repeat = 1;
    }
    QorVTexture(const QorVTexture&) = default;
    QorVTexture& operator=(const QorVTexture&) = default;
    virtual ~QorVTexture() = default;

    int32_t textureID = -1;
    QorVImage* image = nullptr;
    vvTxtrPrms params;
};
