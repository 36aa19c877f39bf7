// NVantelCfg.h (qorColor)
// The separation-engine configuration of an ink scheme: element "Vantel", holding the texts
// that configure the settings-text engine or the workflow engine.

#pragma once

#include "NColorBaseXML.h"

class NVantelCfg : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NVantelCfg)
public:
    NVantelCfg();
    explicit NVantelCfg(NXML& element);
    NVantelCfg(const char* text, unsigned length);
    NVantelCfg(const NVantelCfg& other);
    NVantelCfg& operator=(const NVantelCfg& other);
    ~NVantelCfg() override;

    std::string MainKey() override;
    // With "Version": Version, BaseConfig, ExtraParams; without: "1", Configuration, Variables.
    // An absent attribute repeats the text added before it.
    void UpdateChecksum(NChecksum* checksum) override;

protected:
    void _init() override;
};
