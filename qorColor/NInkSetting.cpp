// NInkSetting.cpp (qorColor)

#include "NInkSetting.h"

#include "qorColorDefaults.h"

// Keeps the ink settings of a coloration as a plain XML element; storage, copying and attribute
// access come from the base class, and this class adds the element name.
QOR_IMPLEMENT_CREATABLE_CLASS(NInkSetting, NColorBaseXML)

NInkSetting::NInkSetting()
{
    _init();
}

NInkSetting::NInkSetting(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NInkSetting::NInkSetting(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NInkSetting::NInkSetting(const NInkSetting& other) : NColorBaseXML(other)
{
}

NInkSetting& NInkSetting::operator=(const NInkSetting& other)
{
    NColorBaseXML::operator=(other);
    return *this;
}

NInkSetting::~NInkSetting() = default;

std::string NInkSetting::MainKey()
{
    return "InkSettings";
}

// No table of values is passed, so this class names no attribute defaults of its own.
void NInkSetting::_init()
{
    fillDefaults(mDefaults, MainKey());
}
