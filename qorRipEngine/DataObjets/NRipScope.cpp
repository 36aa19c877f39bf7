// NRipScope.cpp (qorRipEngine)

#include "NRipScope.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSources.h"
#include "NRipVariables.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/SAX/InputSource.h>

#include <iterator>
#include <memory>
#include <sstream>

namespace
{

// Replaces variables in an element's working copy by passing its XML through text and back.
// ReplaceWorkingCopy saves the container, gathers the providers from the scope, has ReplacedText
// parse the text and offer the values to them, and loads the result with LoadText.
// NeedStringReplace is asked twice: for the whole text, to avoid a parse, and for a single value,
// to skip the providers. The helpers throw on failure, and ReplaceWorkingCopy turns that into -1.
void replaceValue(Poco::XML::Node* node, const std::vector<NRipScope::Provider>& providers)
{
    std::string value = node->getNodeValue();
    if (!NRipBaseObject::NeedStringReplace(&value))
        return;
    // The providers work on the same string in turn, so a later one sees what the earlier ones put
    // in; their order can change the result.
    for (const NRipScope::Provider& p : providers)
        p.object->ReplaceStringVariables(&value, -1, p.flags);
    node->setNodeValue(value);
}

// Each attribute value and text of the element tree is offered on its own, so that a value
// holding markup characters is stored as a value and cannot change the document's structure.
void replaceTree(Poco::XML::Node* node, const std::vector<NRipScope::Provider>& providers)
{
    for (; node; node = node->nextSibling()) {
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE) {
            // The DOM hands out a new attribute map that the caller must release, which the
            // AutoPtr does.
            Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
            for (unsigned long i = 0; i < attributes->length(); ++i)
                replaceValue(attributes->item(i), providers);
            replaceTree(node->firstChild(), providers);
        }
        else if (node->nodeType() == Poco::XML::Node::TEXT_NODE ||
                 node->nodeType() == Poco::XML::Node::CDATA_SECTION_NODE) {
            replaceValue(node, providers);
        }
    }
}

} // namespace

std::string NRipScope::ReplacedText(const std::string& text,
                                    const std::vector<Provider>& providers)
{
    Poco::XML::DOMParser parser;
    // Whitespace between elements is kept as text nodes, so the document comes back with its
    // layout.
    parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
    std::istringstream in(text);
    Poco::XML::InputSource source(in);
    Poco::AutoPtr<Poco::XML::Document> document = parser.parse(&source);
    replaceTree(document->firstChild(), providers);
    Poco::XML::DOMWriter writer;
    std::ostringstream out;
    writer.writeNode(out, document);
    return out.str();
}

std::string NRipScope::SaveText(NDataContainer& data)
{
    std::ostringstream stream;
    if (!data.SaveToStream(stream, 0xFFFFFFFF))
        throw QorRuntimeException("Exception saving XML document", 0);
    return stream.str();
}

void NRipScope::LoadText(NDataContainer& data, const std::string& text)
{
    // The parse goes into a new container of the same runtime class, and `data` is overwritten
    // after it has succeeded.
    std::unique_ptr<NBaseObject> made(data.GetRuntimeClass()->CreateObject());
    auto* parsed = dynamic_cast<NDataContainer*>(made.get());
    if (!parsed)
        throw QorBadCastException(data.GetRuntimeClass()->name);
    std::istringstream stream(text);
    parsed->LoadFromStream(stream);
    data.Clone(*parsed);
}

int NRipScope::ReplaceWorkingCopy(NRipBaseObject& element, NRipBasePtrArray* scope)
{
    if (!scope)
        return 0;
    NDataContainer* working = element._getById(1);
    if (!working)
        return -1;
    try {
        std::string text = SaveText(*working);
        if (!NRipBaseObject::NeedStringReplace(&text))
            return 0;
        std::vector<Provider> providers;
        for (auto holder = scope->begin(); holder != scope->end(); ++holder) {
            NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
            if (!object || !(object->IsKindOf(NRipVariables::GetThisClass()) ||
                             object->IsKindOf(NRipSources::GetThisClass())))
                continue;
            // The position counts every holder, not just providers: for variables, paths, sources
            // the flags are 0 and 2, but for variables, paths the variables get 0 and no provider
            // gets 2.
            const unsigned long flags = std::next(holder) == scope->end() ? 2 : 0;
            providers.push_back({static_cast<NRipBaseObject*>(object), flags});
        }
        LoadText(*working, ReplacedText(text, providers));
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
