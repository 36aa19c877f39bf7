// NInkHead.cpp (qorColor)

#include "NInkHead.h"

#include "qorColorDefaults.h"

#include <algorithm>
#include <cmath>

// Holds one ink's id and level as an XML element, with both defaulting to 0 and both entering the
// checksum.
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

// Fractions are cut off, so 127.9 gives 127, while 300 gives 255 and -5 gives 0. NaN is tested
// first because clamp would let it through and its conversion to int is undefined.
int NInkHead::Level()
{
    double level = 0;
    AttributeForKey("Level", &level);
    return std::isnan(level) ? 0 : static_cast<int>(std::clamp(level, 0.0, 255.0));
}

void NInkHead::_init()
{
    fillDefaults(mDefaults, MainKey(), kHeadDefaults, &mData);
}
