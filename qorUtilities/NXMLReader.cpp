// NXMLReader.cpp (qorUtilities)

#include "NXMLReader.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/DTDHandler.h>
#include <Poco/SAX/ErrorHandler.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/TextEncoding.h>
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>

using Poco::XML::XMLReader;
using Poco::XML::XMLString;

namespace {

// Larger inputs are parsed in pieces of this size (expat takes an int length).
const std::size_t kPiece = std::size_t(1) << 30;

// The features and the only state each may have.
struct Feature
{
    // A pointer to POCO's constant rather than a copy of it, so the table does not depend on that
    // string being constructed first; it is read only when feature() runs.
    const XMLString* id;
    // What getFeature returns and the one value setFeature accepts.
    bool state;
};

const Feature kFeatures[] = {
    {&XMLReader::FEATURE_NAMESPACES, true},
    {&XMLReader::FEATURE_NAMESPACE_PREFIXES, true},
    {&XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false},
    {&XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false},
    {&XMLReader::FEATURE_VALIDATION, false},
};

// Shared by setFeature and getFeature, so an id missing from the table throws
// SAXNotRecognizedException from both, while a listed id asked for in the wrong state throws
// SAXNotSupportedException in setFeature.
const Feature& feature(const XMLString& id)
{
    for (const Feature& f : kFeatures) {
        if (*f.id == id)
            return f;
    }
    throw Poco::XML::SAXNotRecognizedException(id);
}

// Expat's errors in the words POCO's parser reports them with.
struct ErrorText
{
    XML_Error code;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {XML_ERROR_SYNTAX, "Syntax error"},
    {XML_ERROR_NO_ELEMENTS, "No element found"},
    {XML_ERROR_INVALID_TOKEN, "Invalid token"},
    {XML_ERROR_UNCLOSED_TOKEN, "Unclosed token"},
    {XML_ERROR_PARTIAL_CHAR, "Partial character"},
    {XML_ERROR_TAG_MISMATCH, "Tag mismatch"},
    {XML_ERROR_DUPLICATE_ATTRIBUTE, "Duplicate attribute"},
    {XML_ERROR_JUNK_AFTER_DOC_ELEMENT, "Junk after document element"},
    {XML_ERROR_PARAM_ENTITY_REF, "Illegal parameter entity reference"},
    {XML_ERROR_UNDEFINED_ENTITY, "Undefined entity"},
    {XML_ERROR_RECURSIVE_ENTITY_REF, "Recursive entity reference"},
    {XML_ERROR_ASYNC_ENTITY, "Asynchronous entity"},
    {XML_ERROR_BAD_CHAR_REF, "Reference to invalid character number"},
    {XML_ERROR_BINARY_ENTITY_REF, "Reference to binary entity"},
    {XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF, "Reference to external entity in attribute"},
    {XML_ERROR_MISPLACED_XML_PI, "XML processing instruction not at start of external entity"},
    {XML_ERROR_UNKNOWN_ENCODING, "Unknown encoding"},
    {XML_ERROR_INCORRECT_ENCODING, "Encoding specified in XML declaration is incorrect"},
    {XML_ERROR_UNCLOSED_CDATA_SECTION, "Unclosed CDATA section"},
    {XML_ERROR_EXTERNAL_ENTITY_HANDLING, "Error in processing external entity reference"},
    {XML_ERROR_NOT_STANDALONE, "Document is not standalone"},
    {XML_ERROR_UNEXPECTED_STATE, "Unexpected parser state - please send a bug report"},
    {XML_ERROR_ENTITY_DECLARED_IN_PE, "Entity declared in parameter entity"},
    {XML_ERROR_FEATURE_REQUIRES_XML_DTD, "Requested feature requires XML_DTD support in Expat"},
    {XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING, "Cannot change setting once parsing has begun"},
    {XML_ERROR_UNBOUND_PREFIX, "Unbound prefix"},
    {XML_ERROR_UNDECLARING_PREFIX, "Must not undeclare prefix"},
    {XML_ERROR_INCOMPLETE_PE, "Incomplete markup in parameter entity"},
    {XML_ERROR_XML_DECL, "XML declaration not well-formed"},
    {XML_ERROR_TEXT_DECL, "Text declaration not well-formed"},
    {XML_ERROR_PUBLICID, "Illegal character(s) in public identifier"},
    {XML_ERROR_SUSPENDED, "Parser suspended"},
    {XML_ERROR_NOT_SUSPENDED, "Parser not suspended"},
    {XML_ERROR_ABORTED, "Parsing aborted"},
    {XML_ERROR_FINISHED, "Parsing finished"},
    {XML_ERROR_SUSPEND_PE, "Cannot suspend in external parameter entity"},
    {XML_ERROR_RESERVED_PREFIX_XML,
     "Reserved prefix 'xml' must not be undeclared or bound to another namespace name"},
    {XML_ERROR_RESERVED_PREFIX_XMLNS, "Reserved prefix 'xmlns' must not be declared or undeclared"},
    {XML_ERROR_RESERVED_NAMESPACE_URI,
     "Prefix must not be bound to one of the reserved namespace names"},
    {XML_ERROR_INVALID_ARGUMENT, "Invalid argument"},
    {XML_ERROR_NO_BUFFER,
     "Internal error: a successful prior call to function XML_GetBuffer is required"},
    {XML_ERROR_AMPLIFICATION_LIMIT_BREACH,
     "Limit on input amplification factor (from DTD and entities) breached"},
};

// A code the table lacks is reported in expat's own words.
std::string errorText(int code)
{
    // XML_ERROR_NO_MEMORY has no entry because _fail handles it before asking for a text.
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code)
            return e.text;
    }
    // XML_ErrorString gives null for a code it does not know; code 999 would then read "Expat
    // error 999".
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
    return text ? std::string(text) : "Expat error " + std::to_string(code);
}

// The pointer must have become a void* as an NXMLReader*, as `this` does in _createParser. The
// class has two bases, so a Locator* passed through void* could come back pointing at the wrong
// address.
NXMLReader* reader(void* self)
{
    return static_cast<NXMLReader*>(self);
}

std::string readAll(std::istream& stream)
{
    std::string text;
    char buffer[65536];
    // A short read sets the fail state but still leaves bytes in the buffer, so gcount() decides
    // whether to go on. 100000 bytes arrive as 65536, then 34464 from the failed read, and the
    // next read counts 0 and ends the loop.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    return text;
}

// Expat calls this for a lead byte that the map marks as starting a longer sequence, and takes a
// negative result as a malformed one.
int convertWith(void* encoding, const char* bytes)
{
    return static_cast<Poco::TextEncoding*>(encoding)->convert(
        reinterpret_cast<const unsigned char*>(bytes));
}

// A declared encoding expat does not know itself, from POCO's registry of text encodings.
int unknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    Poco::TextEncoding* encoding = Poco::TextEncoding::find(name);
    // Expat then stops with XML_ERROR_UNKNOWN_ENCODING, which _fail reports as "Unknown encoding".
    if (!encoding)
        return XML_STATUS_ERROR;
    const Poco::TextEncoding::CharacterMap& map = encoding->characterMap();
    // Both maps hold 256 ints with the same meaning: a code point, -1 for an invalid byte, or -n
    // for the lead byte of an n-byte sequence. That is why a plain copy is enough.
    std::memcpy(info->map, map, sizeof info->map);
    info->data = encoding;
    info->convert = convertWith;
    // The encoding belongs to the registry, so expat has nothing to release.
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Lets unique_ptr free the parser on each way out of _parse, exceptions included.
struct ParserFree
{
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

} // namespace

NXMLReader::NXMLReader() = default;

NXMLReader::~NXMLReader() = default;

void NXMLReader::setEntityResolver(Poco::XML::EntityResolver* resolver)
{
    // Kept only for getEntityResolver; no callback consults it, since _externalEntity refuses what
    // a resolver would supply.
    mEntityResolver = resolver;
}

Poco::XML::EntityResolver* NXMLReader::getEntityResolver() const
{
    return mEntityResolver;
}

void NXMLReader::setDTDHandler(Poco::XML::DTDHandler* handler)
{
    mDTDHandler = handler;
}

Poco::XML::DTDHandler* NXMLReader::getDTDHandler() const
{
    return mDTDHandler;
}

// The reader does not own its handlers, so they must outlive the parse. The callbacks look the
// pointer up at each event: null drops the event, and a handler changed during a parse gets the
// events from then on.
void NXMLReader::setContentHandler(Poco::XML::ContentHandler* handler)
{
    mContentHandler = handler;
}

Poco::XML::ContentHandler* NXMLReader::getContentHandler() const
{
    return mContentHandler;
}

void NXMLReader::setErrorHandler(Poco::XML::ErrorHandler* handler)
{
    mErrorHandler = handler;
}

Poco::XML::ErrorHandler* NXMLReader::getErrorHandler() const
{
    return mErrorHandler;
}

void NXMLReader::setFeature(const XMLString& featureId, bool state)
{
    // Nothing is stored: asking for the state a feature already has passes quietly.
    // FEATURE_VALIDATION with false returns, with true it throws.
    if (feature(featureId).state != state)
        throw Poco::XML::SAXNotSupportedException(featureId);
}

bool NXMLReader::getFeature(const XMLString& featureId) const
{
    return feature(featureId).state;
}

void NXMLReader::setProperty(const XMLString& propertyId, const XMLString&)
{
    // No property takes a string value, so this overload refuses every id, the lexical handler's
    // included.
    throw Poco::XML::SAXNotSupportedException(propertyId);
}

void NXMLReader::setProperty(const XMLString& propertyId, void* value)
{
    if (propertyId != XMLReader::PROPERTY_LEXICAL_HANDLER)
        throw Poco::XML::SAXNotRecognizedException(propertyId);
    // The caller must convert to LexicalHandler* before the pointer becomes void*, or a class with
    // several bases may yield a wrong address. Null removes the handler.
    mLexicalHandler = static_cast<Poco::XML::LexicalHandler*>(value);
}

void* NXMLReader::getProperty(const XMLString& propertyId) const
{
    if (propertyId != XMLReader::PROPERTY_LEXICAL_HANDLER)
        throw Poco::XML::SAXNotRecognizedException(propertyId);
    return mLexicalHandler;
}

// The source must not be null. Its character stream is preferred, and the byte stream is used only
// when there is none.
void NXMLReader::parse(Poco::XML::InputSource* source)
{
    std::istream* stream = source->getCharacterStream();
    if (!stream)
        stream = source->getByteStream();
    if (!stream)
        throw Poco::XML::XMLException("Input source has no stream");
    const std::string text = readAll(*stream);
    // The ids are set before _parse because its exceptions take them from this object as Locator.
    mPublicId = source->getPublicId();
    mSystemId = source->getSystemId();
    _parse(text.data(), text.size());
}

void NXMLReader::parse(const XMLString& systemId)
{
    throw Poco::XML::SAXNotSupportedException("Reading by system id", systemId);
}

void NXMLReader::parseMemoryNP(const char* xml, std::size_t size)
{
    // Cleared so that errors do not carry the ids of an earlier source. The bytes are not copied
    // here and must stay valid until the call returns.
    mPublicId.clear();
    mSystemId.clear();
    _parse(xml, size);
}

XMLString NXMLReader::getPublicId() const
{
    return mPublicId;
}

XMLString NXMLReader::getSystemId() const
{
    return mSystemId;
}

int NXMLReader::getLineNumber() const
{
    // mParser is set only while _parse runs, which covers the handlers' events and the exception
    // built in _fail. Expat counts lines from 1 but columns from 0.
    return mParser ? static_cast<int>(XML_GetCurrentLineNumber(mParser)) : 0;
}

int NXMLReader::getColumnNumber() const
{
    return mParser ? static_cast<int>(XML_GetCurrentColumnNumber(mParser)) : 0;
}

XML_ParserStruct* NXMLReader::_createParser()
{
    // Names come as "uri TAB local TAB prefix", as the namespace strategy expects them.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\t');
    if (!parser)
        throw Poco::XML::XMLException("No memory");
    // Without triplets expat drops the prefix, and the qualified name could not be rebuilt. For
    // x:item bound to urn:a the callback gets "urn:a", "item" and "x", joined by tabs.
    XML_SetReturnNSTriplet(parser, 1);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, _startElement, _endElement);
    XML_SetCharacterDataHandler(parser, _characters);
    XML_SetProcessingInstructionHandler(parser, _processingInstruction);
    // The Expand variant keeps internal entities expanding into character data; plain
    // XML_SetDefaultHandler would switch that off.
    XML_SetDefaultHandlerExpand(parser, _ignored);
    XML_SetCommentHandler(parser, _comment);
    XML_SetCdataSectionHandler(parser, _startCDATA, _endCDATA);
    XML_SetNamespaceDeclHandler(parser, _startPrefixMapping, _endPrefixMapping);
    XML_SetDoctypeDeclHandler(parser, _startDTD, _endDTD);
    XML_SetEntityDeclHandler(parser, _entityDecl);
    XML_SetNotationDeclHandler(parser, _notationDecl);
    XML_SetSkippedEntityHandler(parser, _skippedEntity);
    XML_SetExternalEntityRefHandler(parser, _externalEntity);
    // Leaves the external DTD subset and external parameter entities unread, so some entity
    // references may have no known declaration; see _skippedEntity.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, unknownEncoding, this);
    return parser;
}

void NXMLReader::_parse(const char* data, std::size_t size)
{
    // Each parse gets a fresh parser, declared outside the try so that mParser is already null
    // when it is freed. mParser is shared by the whole reader, so a handler must not start another
    // parse on the same reader.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(_createParser());
    mParser = parser.get();
    try {
        if (mContentHandler) {
            // The locator comes before startDocument, so the handler can ask for positions from
            // its first event on.
            mContentHandler->setDocumentLocator(this);
            mContentHandler->startDocument();
        }
        std::size_t done = 0;
        // The body runs once even for empty input, so expat gets its final call and reports "No
        // element found" instead of the parse passing silently.
        do {
            const std::size_t piece = std::min(size - done, kPiece);
            // Expat must be told which piece ends the document. 2.5 GiB goes in as 1, 1 and 0.5
            // GiB, with `last` true for the third only; exactly 1 GiB is a single piece that is
            // also the last.
            const bool last = done + piece == size;
            if (XML_Parse(mParser, data + done, static_cast<int>(piece), last) != XML_STATUS_OK)
                _fail(XML_GetErrorCode(mParser));
            done += piece;
        } while (done < size);
        // Reached only after a successful parse: a failed one gets startDocument but no
        // endDocument.
        if (mContentHandler)
            mContentHandler->endDocument();
    }
    catch (...) {
        // Also covers exceptions thrown by the SAX handlers. Without the reset, getLineNumber
        // would later use a freed parser.
        mParser = nullptr;
        throw;
    }
    mParser = nullptr;
}

// Throws and catches its own exception to pick the handler method: a SAXParseException goes to
// error(), the plain XMLException for lack of memory to fatalError(). A handler that returns
// cannot keep the parse going, as the original is thrown again. Exceptions raised inside the
// callbacks do not come through here, so the error handler is not told of them.
void NXMLReader::_fail(int errorCode)
{
    try {
        if (errorCode == XML_ERROR_NO_MEMORY)
            throw Poco::XML::XMLException("No memory");
        // Takes ids, line and column from this object, so mParser must still be set.
        throw Poco::XML::SAXParseException(errorText(errorCode), *this);
    }
    catch (const Poco::XML::SAXException& e) {
        if (mErrorHandler)
            mErrorHandler->error(e);
        throw;
    }
    catch (const Poco::Exception& e) {
        // Only the handler sees this wrapped form, which adds the position; the caller of parse
        // gets the original "No memory".
        if (mErrorHandler)
            mErrorHandler->fatalError(Poco::XML::SAXParseException("Fatal error", *this, e));
        throw;
    }
}

// ---- expat's callbacks, passed on as SAX events ----

void NXMLReader::_startElement(void* self, const char* name, const char** attributes)
{
    NXMLReader* r = reader(self);
    if (!r->mContentHandler)
        return;
    try {
        // Expat counts names and values separately and leaves out attributes defaulted by the DTD.
        // Two written attributes and one defaulted give 4, halved to 2, which lets the strategy
        // mark the third as not specified.
        r->mNamespaces.startElement(name, attributes,
                                    XML_GetSpecifiedAttributeCount(r->mParser) / 2,
                                    r->mContentHandler);
    }
    catch (const Poco::XML::SAXParseException&) {
        throw;   // already names its place
    }
    catch (const Poco::XML::XMLException& e) {
        // Gives an exception from the strategy or the handler the current line and column.
        throw Poco::XML::SAXParseException(e.message(), *r);
    }
}

void NXMLReader::_endElement(void* self, const char* name)
{
    NXMLReader* r = reader(self);
    if (!r->mContentHandler)
        return;
    try {
        // The name has the same tab-separated form as in _startElement, so the strategy splits it
        // the same way.
        r->mNamespaces.endElement(name, r->mContentHandler);
    }
    catch (const Poco::XML::SAXParseException&) {
        throw;   // already names its place
    }
    catch (const Poco::XML::XMLException& e) {
        throw Poco::XML::SAXParseException(e.message(), *r);
    }
}

void NXMLReader::_characters(void* self, const char* text, int length)
{
    // The text is not zero-terminated, so only `length` bounds it. Expat may deliver one run of
    // text in several calls, and CDATA content comes this way too.
    if (Poco::XML::ContentHandler* handler = reader(self)->mContentHandler)
        handler->characters(text, 0, length);
}

void NXMLReader::_processingInstruction(void* self, const char* target, const char* data)
{
    if (Poco::XML::ContentHandler* handler = reader(self)->mContentHandler)
        handler->processingInstruction(target, data);
}

void NXMLReader::_comment(void* self, const char* data)
{
    // Expat passes no length for a comment, but the text is zero-terminated.
    if (Poco::XML::LexicalHandler* handler = reader(self)->mLexicalHandler)
        handler->comment(data, 0, static_cast<int>(std::strlen(data)));
}

void NXMLReader::_startCDATA(void* self)
{
    if (Poco::XML::LexicalHandler* handler = reader(self)->mLexicalHandler)
        handler->startCDATA();
}

void NXMLReader::_endCDATA(void* self)
{
    if (Poco::XML::LexicalHandler* handler = reader(self)->mLexicalHandler)
        handler->endCDATA();
}

void NXMLReader::_startPrefixMapping(void* self, const char* prefix, const char* uri)
{
    // A null prefix means the default namespace, and a null uri means that xmlns="" undeclares it;
    // SAX uses empty strings for both.
    if (Poco::XML::ContentHandler* handler = reader(self)->mContentHandler)
        handler->startPrefixMapping(prefix ? prefix : "", uri ? uri : "");
}

void NXMLReader::_endPrefixMapping(void* self, const char* prefix)
{
    if (Poco::XML::ContentHandler* handler = reader(self)->mContentHandler)
        handler->endPrefixMapping(prefix ? prefix : "");
}

void NXMLReader::_startDTD(void* self, const char* name, const char* systemId,
                           const char* publicId, int)
{
    // Expat gives the system id first, SAX wants the public id first.
    if (Poco::XML::LexicalHandler* handler = reader(self)->mLexicalHandler)
        handler->startDTD(name, publicId ? publicId : "", systemId ? systemId : "");
}

void NXMLReader::_endDTD(void* self)
{
    if (Poco::XML::LexicalHandler* handler = reader(self)->mLexicalHandler)
        handler->endDTD();
}

// Only unparsed entities reach a handler: there is no declaration handler.
void NXMLReader::_entityDecl(void* self, const char* name, int, const char* value, int,
                             const char*, const char* systemId, const char* publicId,
                             const char* notationName)
{
    Poco::XML::DTDHandler* handler = reader(self)->mDTDHandler;
    // A value marks an internal entity, and only an unparsed entity names a notation.
    if (!handler || value || !notationName)
        return;
    // A named string, so that the pointer passed below stays valid during the call. A null pointer
    // tells the handler that there was no public id, as opposed to an empty one.
    const XMLString publicText = publicId ? publicId : "";
    handler->unparsedEntityDecl(name, publicId ? &publicText : nullptr,
                                systemId ? systemId : "", notationName);
}

void NXMLReader::_notationDecl(void* self, const char* name, const char*,
                               const char* systemId, const char* publicId)
{
    Poco::XML::DTDHandler* handler = reader(self)->mDTDHandler;
    if (!handler)
        return;
    // A notation may lack either id, so both go by pointer, null when absent.
    const XMLString publicText = publicId ? publicId : "";
    const XMLString systemText = systemId ? systemId : "";
    handler->notationDecl(name, publicId ? &publicText : nullptr,
                          systemId ? &systemText : nullptr);
}

void NXMLReader::_skippedEntity(void* self, const char* name, int)
{
    // Called when an undeclared entity might have been declared in DTD parts that were not read.
    // Where that is ruled out, expat reports "Undefined entity" instead.
    if (Poco::XML::ContentHandler* handler = reader(self)->mContentHandler)
        handler->skippedEntity(name);
}

// Receives what has no handler of its own, such as the XML declaration, and drops it.
void NXMLReader::_ignored(void*, const char*, int)
{
}

// External entities are never read.
int NXMLReader::_externalEntity(XML_ParserStruct*, const char*, const char*, const char*,
                                const char*)
{
    // Makes expat stop with XML_ERROR_EXTERNAL_ENTITY_HANDLING, so a document whose content refers
    // to an external entity fails to load rather than loading with a gap.
    return XML_STATUS_ERROR;
}
