// XMLElement.h (vantelCMM)
// An element of a parsed XML document: name, children, attributes and text content. It points
// into the document, which must outlive it.

#pragma once

#include "XMLContent.h"
#include "XMLVariable.h"

#include <memory>
#include <string>
#include <vector>

namespace Poco { namespace XML { class Element; } }

class XMLElement
{
public:
    explicit XMLElement(Poco::XML::Element* element) : element(element) {}

    std::string GetElementName() const;
    int GetChildrenNum() const;
    std::vector<XMLElement> GetChildren() const;
    // Null when the element has no such attribute.
    std::unique_ptr<XMLVariable> FindVariableZ(const char* name) const;
    // The first text content; null without one.
    std::unique_ptr<XMLContent> GetContent() const;

private:
    Poco::XML::Element* element;
};
