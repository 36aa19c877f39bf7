// NTexture.cpp (qorColor)

#include "NTexture.h"

#include "qorColorDefaults.h"

// Gives the "Texture" element its defaults and its checksum. The constructors that start from
// nothing, an element or text call _init, which passes the table to fillDefaults; copying is left
// to the base class.
QOR_IMPLEMENT_CREATABLE_CLASS(NTexture, NColorBaseXML)

namespace {

const ColorDefault kTextureDefaults[] = {
    {"Path", ""},
    {"RepeatMode", "Infinite"},
    {"OriginH", "0.0 millimeter"},
    {"OriginV", "0.0 millimeter"},
    {"Scale", "100.0"},
};

const char* const kChecksummed[] = {"Path", "RepeatMode", "OriginH", "OriginV", "Scale"};

}   // namespace

NTexture::NTexture()
{
    // Called from the constructor body, because a virtual call made while the base is being built
    // would not reach this class's version.
    _init();
}

NTexture::NTexture(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NTexture::NTexture(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NTexture::NTexture(const NTexture& other) : NColorBaseXML(other)
{
}

NTexture& NTexture::operator=(const NTexture& other)
{
    NColorBaseXML::operator=(other);
    return *this;
}

NTexture::~NTexture() = default;

std::string NTexture::MainKey()
{
    return "Texture";
}

void NTexture::UpdateChecksum(NChecksum* checksum)
{
    checksumAttributes(*this, checksum, kChecksummed);
}

void NTexture::_init()
{
    fillDefaults(mDefaults, MainKey(), kTextureDefaults, &mData);
}
