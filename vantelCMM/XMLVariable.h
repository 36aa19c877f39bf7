// XMLVariable.h (vantelCMM)
// One attribute of an XML element, read as text or as a number (always with '.').

#pragma once

#include <string>

class XMLVariable
{
public:
    XMLVariable(std::string name, std::string value);

    const std::string& GetName() const { return name; }
    const std::string& GetValue() const { return value; }
    float GetValueFloat() const;
    double GetValueDouble() const;
    int GetValueInt() const;

private:
    std::string name;
    std::string value;
};
