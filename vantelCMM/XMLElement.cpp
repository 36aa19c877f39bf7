// XMLElement.cpp (vantelCMM)

#include "XMLElement.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/Text.h>

using Poco::XML::Node;

// Reads a DOM element through a plain pointer: names and values come back as copies, while child
// elements are new wrappers around the same document's nodes.
std::string XMLElement::GetElementName() const
{
    return element->nodeName();
}

int XMLElement::GetChildrenNum() const
{
    int n = 0;
    // Text and comments are siblings too, so they must be skipped.
    for (Node* child = element->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == Node::ELEMENT_NODE)
            ++n;
    return n;
}

std::vector<XMLElement> XMLElement::GetChildren() const
{
    std::vector<XMLElement> children;
    for (Node* child = element->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == Node::ELEMENT_NODE)
            children.emplace_back(static_cast<Poco::XML::Element*>(child));
    return children;
}

std::unique_ptr<XMLVariable> XMLElement::FindVariableZ(const char* name) const
{
    // getAttribute gives an empty string for a missing attribute as well, so this test tells
    // missing from empty.
    if (!element->hasAttribute(name))
        return nullptr;
    return std::make_unique<XMLVariable>(name, element->getAttribute(name));
}

std::unique_ptr<XMLContent> XMLElement::GetContent() const
{
    // Later pieces are not joined: x<b/>y gives x.
    for (Node* child = element->firstChild(); child; child = child->nextSibling())
        if (child->nodeType() == Node::TEXT_NODE || child->nodeType() == Node::CDATA_SECTION_NODE)
            return std::make_unique<XMLContent>(child->nodeValue());
    return nullptr;
}
