// NXMLReader.h (qorUtilities)
// A SAX reader that gives expat a whole document at once; NXML builds its DOM through it.

#pragma once

#include <Poco/SAX/Locator.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/NamespaceStrategy.h>

#include <cstddef>
#include <string>

namespace Poco { namespace XML {
class DeclHandler;
class LexicalHandler;
} }

struct XML_ParserStruct;

// POCO's SAXParser hands expat 4 KiB at a time, and expat scans a token that spans pieces
// again from its start for every new piece, so one attribute value or comment of n bytes costs
// time in n². This reader reads its whole input first and parses it in one call (pieces of
// 1 GiB beyond that), so that a load costs time in proportion to its size.
//
// It reports what POCO's SAXParser reports with namespaces and namespace prefixes on, with the
// same exceptions and messages. External entities are never read: those features stay off,
// namespaces stay on, and asking otherwise throws SAXNotSupportedException.
class NXMLReader : public Poco::XML::XMLReader, public Poco::XML::Locator
{
public:
    NXMLReader();
    ~NXMLReader() override;

    void setEntityResolver(Poco::XML::EntityResolver* resolver) override;
    Poco::XML::EntityResolver* getEntityResolver() const override;
    void setDTDHandler(Poco::XML::DTDHandler* handler) override;
    Poco::XML::DTDHandler* getDTDHandler() const override;
    void setContentHandler(Poco::XML::ContentHandler* handler) override;
    Poco::XML::ContentHandler* getContentHandler() const override;
    void setErrorHandler(Poco::XML::ErrorHandler* handler) override;
    Poco::XML::ErrorHandler* getErrorHandler() const override;
    void setFeature(const Poco::XML::XMLString& featureId, bool state) override;
    bool getFeature(const Poco::XML::XMLString& featureId) const override;
    void setProperty(const Poco::XML::XMLString& propertyId,
                     const Poco::XML::XMLString& value) override;
    void setProperty(const Poco::XML::XMLString& propertyId, void* value) override;
    void* getProperty(const Poco::XML::XMLString& propertyId) const override;

    // Reads the source's byte (or character) stream to its end, then parses it.
    void parse(Poco::XML::InputSource* source) override;
    // Reading by system id would fetch a file or URL: not supported.
    void parse(const Poco::XML::XMLString& systemId) override;
    void parseMemoryNP(const char* xml, std::size_t size) override;

    // Where the parser is; line and column 0 outside a parse.
    Poco::XML::XMLString getPublicId() const override;
    Poco::XML::XMLString getSystemId() const override;
    int getLineNumber() const override;
    int getColumnNumber() const override;

private:
    NXMLReader(const NXMLReader&) = delete;
    NXMLReader& operator=(const NXMLReader&) = delete;

    void _parse(const char* data, std::size_t size);
    XML_ParserStruct* _createParser();
    [[noreturn]] void _fail(int errorCode);

    static void _startElement(void* self, const char* name, const char** attributes);
    static void _endElement(void* self, const char* name);
    static void _characters(void* self, const char* text, int length);
    static void _processingInstruction(void* self, const char* target, const char* data);
    static void _comment(void* self, const char* data);
    static void _startCDATA(void* self);
    static void _endCDATA(void* self);
    static void _startPrefixMapping(void* self, const char* prefix, const char* uri);
    static void _endPrefixMapping(void* self, const char* prefix);
    static void _startDTD(void* self, const char* name, const char* systemId,
                          const char* publicId, int hasInternalSubset);
    static void _endDTD(void* self);
    static void _entityDecl(void* self, const char* name, int isParameterEntity,
                            const char* value, int valueLength, const char* base,
                            const char* systemId, const char* publicId,
                            const char* notationName);
    static void _notationDecl(void* self, const char* name, const char* base,
                              const char* systemId, const char* publicId);
    static void _skippedEntity(void* self, const char* name, int isParameterEntity);
    static void _ignored(void* self, const char* data, int length);
    static int _externalEntity(XML_ParserStruct* parser, const char* context, const char* base,
                               const char* systemId, const char* publicId);

    Poco::XML::EntityResolver* mEntityResolver = nullptr;
    Poco::XML::DTDHandler* mDTDHandler = nullptr;
    Poco::XML::ContentHandler* mContentHandler = nullptr;
    Poco::XML::ErrorHandler* mErrorHandler = nullptr;
    Poco::XML::LexicalHandler* mLexicalHandler = nullptr;
    Poco::XML::NamespacePrefixesStrategy mNamespaces;
    Poco::XML::XMLString mPublicId;
    Poco::XML::XMLString mSystemId;
    XML_ParserStruct* mParser = nullptr;
};
