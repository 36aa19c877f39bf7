// NInkHead.h (qorColor)
// One ink of an item's ink levels (element "Head"): the ink's "ID" and its "Level" 0..255.

#pragma once

#include "NColorBaseXML.h"

class NInkHead : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInkHead)
public:
    NInkHead();
    explicit NInkHead(NXML& element);
    NInkHead(const char* text, unsigned length);
    NInkHead(const NInkHead& other);
    NInkHead& operator=(const NInkHead& other);
    ~NInkHead() override;

    std::string MainKey() override;
    void UpdateChecksum(NChecksum* checksum) override;
    // The "Level", bounded to 0..255: a level beyond the scale acts as 0 or 255.
    int Level();

protected:
    void _init() override;
};
