// NRipSourceSize.h (qorRipEngine)
// The element "SourceSize" of a placed object: variables replaced and values checked at refactor.

#pragma once

#include "NRipCheckedElement.h"

class NRipSourceSize : public NRipCheckedElement
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSourceSize)
public:
    NRipSourceSize();
    NRipSourceSize(NDataContainer* data, NBaseObject* parent);
    NRipSourceSize(const NRipSourceSize& source, NBaseObject* parent);
    ~NRipSourceSize() override;
};
