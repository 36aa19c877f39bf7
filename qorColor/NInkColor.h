// NInkColor.h (qorColor)
// One ink of an ink scheme: element "Ink" with its id, names, display colour and position
// among the separation engine's output channels.

#pragma once

#include "NColorBaseXML.h"

class NInkColor : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInkColor)
public:
    NInkColor();
    NInkColor(const char* text, unsigned length);
    explicit NInkColor(NXML& element);
    NInkColor(const NInkColor& other);
    NInkColor& operator=(const NInkColor& other);
    ~NInkColor() override;

    std::string MainKey() override;
    // "ID", "ShortName", "LongName" and "RGB", defaults included.
    void UpdateChecksum(NChecksum* checksum) override;

protected:
    void _init() override;
};
