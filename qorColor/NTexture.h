// NTexture.h (qorColor)
// The texture of an item (element "Texture"): the image file and how it is placed.

#pragma once

#include "NColorBaseXML.h"

class NTexture : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NTexture)
public:
    NTexture();
    explicit NTexture(NXML& element);
    NTexture(const char* text, unsigned length);
    NTexture(const NTexture& other);
    NTexture& operator=(const NTexture& other);
    ~NTexture() override;

    std::string MainKey() override;
    void UpdateChecksum(NChecksum* checksum) override;

protected:
    void _init() override;
};
