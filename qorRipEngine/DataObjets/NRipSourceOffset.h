// NRipSourceOffset.h (qorRipEngine)
// The element "SourceOffset" of a placed object: variables replaced and values checked at refactor.

#pragma once

#include "NRipCheckedElement.h"

class NRipSourceOffset : public NRipCheckedElement
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSourceOffset)
public:
    NRipSourceOffset();
    NRipSourceOffset(NDataContainer* data, NBaseObject* parent);
    NRipSourceOffset(const NRipSourceOffset& source, NBaseObject* parent);
    ~NRipSourceOffset() override;
};
