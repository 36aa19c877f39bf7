// XML.h (vantelCMM)
// A small XML document parsed from memory, for workflow and variables texts.

#pragma once

#include "XMLElement.h"

#include <cstddef>
#include <memory>

namespace Poco { namespace XML { class Document; } }

constexpr int XML_PARSE_OK = 0;

class XML
{
public:
    XML(const char* data, size_t length);
    ~XML();
    XML(const XML&) = delete;
    XML& operator=(const XML&) = delete;

    bool IntegrityTest() const;
    // 0 on success, otherwise the parser's error code (never 0).
    int ParseStatus() const { return status; }
    // Drops whitespace-only text between elements.
    void Compact();
    std::unique_ptr<XMLElement> GetRootElement() const;

private:
    Poco::XML::Document* document;
    int status;
};
