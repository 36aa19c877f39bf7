// XMLContent.h (vantelCMM)
// The text content of an XML element.

#pragma once

#include <string>

class XMLContent
{
public:
    explicit XMLContent(std::string text) : text(std::move(text)) {}
    const std::string& GetValue() const { return text; }

private:
    std::string text;
};
