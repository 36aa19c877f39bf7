// NVantelCfg.cpp (qorColor)

#include "NVantelCfg.h"

#include "NChecksum.h"
#include "NString.h"

// Holds the "Vantel" element and feeds its engine texts to a checksum, where the presence of
// "Version" picks one of two attribute pairs.
QOR_IMPLEMENT_CREATABLE_CLASS(NVantelCfg, NColorBaseXML)

NVantelCfg::NVantelCfg()
{
    _init();
}

NVantelCfg::NVantelCfg(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NVantelCfg::NVantelCfg(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NVantelCfg::NVantelCfg(const NVantelCfg& other) : NColorBaseXML(other)
{
}

NVantelCfg& NVantelCfg::operator=(const NVantelCfg& other)
{
    NColorBaseXML::operator=(other);
    return *this;
}

NVantelCfg::~NVantelCfg() = default;

std::string NVantelCfg::MainKey()
{
    return "Vantel";
}

void NVantelCfg::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    NString text;
    const bool settings = AttributeForKey("Version", text);
    if (!settings)
        text.Assign("1");
    checksum->Update(text.Data());
    const char* const names[2][2] = {{"Configuration", "Variables"},
                                     {"BaseConfig", "ExtraParams"}};
    for (const char* name : names[settings ? 1 : 0]) {
        // Without "Version" the variable starts empty, so an absent "Configuration" adds "".
        if (!settings && name == names[0][0])
            text.Clear();
        // With "Version" set to "2" and both "BaseConfig" and "ExtraParams" absent, "2" is added
        // three times.
        AttributeForKey(name, text);
        checksum->Update(text.Data());
    }
}

void NVantelCfg::_init()
{
    // Creates an element without attributes; a default "Version" here could make every
    // configuration look like the settings-text kind.
    mDefaults.Init();
    mDefaults.Create(MainKey());
}
