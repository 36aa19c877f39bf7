// NVirtualTexture.h (qorVirtualVision)
// The texture of a panel: its angle, path and resolution as attributes.

#pragma once

#include "NVirtualBaseXML.h"

class NVirtualTexture : public NVirtualBaseXML
{
public:
    NVirtualTexture() { _init(); }
    NVirtualTexture(const NVirtualTexture& other) : NVirtualBaseXML() { _init(); _copy(other); }
    ~NVirtualTexture() { _dispose(); }
    NVirtualTexture& operator=(const NVirtualTexture& other);

    std::string MainKey() const override { return "Texture"; }

protected:
    void _init() override;
    virtual void _copy(const NVirtualTexture& other) { NVirtualBaseXML::_copy(other); }
    using NVirtualBaseXML::_copy;
};
