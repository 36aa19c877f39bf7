// NInkColor.cpp (qorColor)

#include "NInkColor.h"

#include "NChecksum.h"
#include "NString.h"

// Holds one ink as an XML element whose missing attributes are answered from a default black ink;
// one table supplies both those defaults and the attributes that enter the checksum.
QOR_IMPLEMENT_CREATABLE_CLASS(NInkColor, NColorBaseXML)

namespace {

struct InkDefault
{
    const char* name;
    const char* value;
};

// The row order is the order in which UpdateChecksum() feeds the values, so moving, adding or
// removing a row changes the checksums of inks.
const InkDefault kInkDefaults[] = {
    {"ID", "0"}, {"ShortName", "K"}, {"LongName", "Black"}, {"RGB", "0,0,0"},
};

}   // namespace

NInkColor::NInkColor()
{
    _init();
}

NInkColor::NInkColor(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NInkColor::NInkColor(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NInkColor::NInkColor(const NInkColor& other) : NColorBaseXML(other)
{
}

NInkColor& NInkColor::operator=(const NInkColor& other)
{
    NColorBaseXML::operator=(other);
    return *this;
}

NInkColor::~NInkColor() = default;

std::string NInkColor::MainKey()
{
    return "Ink";
}

void NInkColor::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    for (const InkDefault& row : kInkDefaults) {
        NString text;
        AttributeForKey(row.name, text);
        checksum->Update(text.Data());
    }
}

// Each loading constructor calls this itself, because a virtual call made in the base constructor
// would not reach this class.
void NInkColor::_init()
{
    mDefaults.Init();
    mDefaults.Create(MainKey());
    for (const InkDefault& row : kInkDefaults)
        mDefaults.SetAttributeForKey(MainKey(), row.name, row.value);
}
