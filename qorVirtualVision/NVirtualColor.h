// NVirtualColor.h (qorVirtualVision)
// The fill colour of a panel: a colour space, a component count and up to 16 8-bit values.

#pragma once

#include "NVirtualBaseXML.h"

#include <cstdint>

class NVirtualColor : public NVirtualBaseXML
{
public:
    // Spaces of the colour: the codes of the colour converter.
    enum Space : uint32_t { kRGB = 0, kCMYK = 2, kLAB = 3 };
    static constexpr int kValues = 16;

    NVirtualColor() { _init(); }
    NVirtualColor(const NVirtualColor& other) : NVirtualBaseXML() { _init(); _copy(other); }
    ~NVirtualColor() { _dispose(); }
    NVirtualColor& operator=(const NVirtualColor& other);

    std::string MainKey() const override { return "Color"; }

    uint32_t GetSpace() const { return space; }
    void SetSpace(uint32_t code) { space = code; }
    int Components() const { return components; }
    unsigned char* ValueAddr() { return value; }
    const unsigned char* ValueAddr() const { return value; }

protected:
    void _init() override;
    virtual void _copy(const NVirtualColor& other);
    using NVirtualBaseXML::_copy;
    void _load(NXML& xml) override;
    void _save(NXML& out) override;

private:
    void _readComponents(const std::string& text, int depth);

    uint32_t space = kRGB;
    int32_t components = 3;
    unsigned char value[kValues] = {};
};
