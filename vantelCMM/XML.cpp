// XML.cpp (vantelCMM)

#include "XML.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Text.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/Locator.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLFilterImpl.h>
#include <Poco/XML/NamePool.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Poco::XML;

// Workflows come from jobs: deeper nesting is refused while parsing, as the DOM recurses.
const int kMaxDepth = 1000;
// A status for failures that carry no code of their own.
const int kParseFailed = 1;

// Sits between the SAX parser and the DOM builder and counts the elements that are open. The root
// is depth 1, so 1000 levels pass and the next one ends the parse.
class DepthLimit : public XMLFilterImpl
{
public:
    explicit DepthLimit(XMLReader* parent) : XMLFilterImpl(parent) {}

    void startElement(const XMLString& uri, const XMLString& localName, const XMLString& qname,
                      const Attributes& attributes) override
    {
        // Thrown before the event is forwarded, so the builder gets no node for the element; the
        // XML constructor catches it and keeps a failure status.
        if (++depth > kMaxDepth)
            throw SAXParseException("Elements nested deeper than 1000", "", "", 0, 0);
        XMLFilterImpl::startElement(uri, localName, qname, attributes);
    }
    void endElement(const XMLString& uri, const XMLString& localName,
                    const XMLString& qname) override
    {
        --depth;
        XMLFilterImpl::endElement(uri, localName, qname);
    }

private:
    int depth = 0;
};

bool _blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

// A failed parse throws nothing to the caller: it leaves document null and status nonzero.
XML::XML(const char* data, size_t length) : document(nullptr), status(kParseFailed)
{
    try {
        SAXParser reader;
        // Set before the builder is made. Without namespaces, a prefix stays part of the name.
        reader.setFeature(XMLReader::FEATURE_NAMESPACES, false);
        reader.setFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        reader.setFeature(XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        DepthLimit limit(&reader);
        Poco::AutoPtr<NamePool> pool = new NamePool(509);
        DOMBuilder builder(limit, pool);
        std::istringstream stream(std::string(data ? data : "", data ? length : 0));
        InputSource source(stream);
        // The caller owns the returned document, which the destructor releases.
        document = builder.parse(&source);
        status = XML_PARSE_OK;
    }
    catch (const Poco::Exception& e) {
        // Many Poco exceptions carry code 0, which would read as XML_PARSE_OK.
        status = e.code() != 0 ? e.code() : kParseFailed;
    }
    catch (...) {
        status = kParseFailed;
    }
}

XML::~XML()
{
    if (document)
        document->release();
}

bool XML::IntegrityTest() const
{
    return document && document->documentElement();
}

void XML::Compact()
{
    if (!IntegrityTest())
        return;
    // An explicit stack takes the place of recursion through the tree.
    std::vector<Node*> pending{document->documentElement()};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (Node* child = node->firstChild(); child;) {
            // Read first, because a removed child loses its sibling link.
            Node* next = child->nextSibling();
            // Text with other characters keeps its blanks, and CDATA is left alone. A leaf holding
            // only blanks loses its text, so GetContent returns null for it.
            if (child->nodeType() == Node::TEXT_NODE && _blank(child->nodeValue()))
                node->removeChild(child);
            else if (child->nodeType() == Node::ELEMENT_NODE)
                pending.push_back(child);
            child = next;
        }
    }
}

std::unique_ptr<XMLElement> XML::GetRootElement() const
{
    if (!IntegrityTest())
        return nullptr;
    return std::make_unique<XMLElement>(document->documentElement());
}
