// NInkHead.cpp (qorColor)

#include "NInkHead.h"

#include "qorColorDefaults.h"

QOR_IMPLEMENT_CREATABLE_CLASS(NInkHead, NColorBaseXML)

namespace {

const ColorDefault kHeadDefaults[] = {
    {"ID", "0"},
    {"Level", "0"},
};

const char* const kChecksummed[] = {"ID", "Level"};

}   // namespace

NInkHead::NInkHead()
{
    _init();
}

NInkHead::NInkHead(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NInkHead::NInkHead(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NInkHead::NInkHead(const NInkHead& other) : NColorBaseXML(other)
{
}

NInkHead& NInkHead::operator=(const NInkHead& other)
{
    NColorBaseXML::operator=(other);
    return *this;
}

NInkHead::~NInkHead() = default;

std::string NInkHead::MainKey()
{
    return "Head";
}

void NInkHead::UpdateChecksum(NChecksum* checksum)
{
    checksumAttributes(*this, checksum, kChecksummed);
}

void NInkHead::_init()
{
    fillDefaults(mDefaults, MainKey(), kHeadDefaults, &mData);
}
