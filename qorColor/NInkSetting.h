// NInkSetting.h (qorColor)
// The ink settings of a coloration (element "InkSettings"): "Name" names the ink scheme it is
// printed with; other attributes are kept as they came.

#pragma once

#include "NColorBaseXML.h"

class NInkSetting : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInkSetting)
public:
    NInkSetting();
    NInkSetting(const char* text, unsigned length);
    explicit NInkSetting(NXML& element);
    NInkSetting(const NInkSetting& other);
    NInkSetting& operator=(const NInkSetting& other);
    ~NInkSetting() override;

    std::string MainKey() override;

protected:
    void _init() override;
};
