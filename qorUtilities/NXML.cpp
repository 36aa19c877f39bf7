// NXML.cpp (qorUtilities)

#include "NXML.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NPath.h"
#include "NXMLReader.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/AbstractNode.h>
#include <Poco/DOM/Attr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/DOMSerializer.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeAppender.h>
#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/Locator.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/XMLFilterImpl.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/NamePool.h>
#include <Poco/XML/XMLWriter.h>
#include <expat.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;
using Poco::XML::Node;

QOR_IMPLEMENT_CREATABLE_CLASS(NXML, NDataContainer)

namespace {

const unsigned long kNamePoolSize = 1021;

// ---- key paths ----

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view piece)
{
    while (!piece.empty() && isBlank(piece.front()))
        piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back()))
        piece.remove_suffix(1);
    return piece;
}

// The trimmed pieces of a key, empty ones included; a "." at the very end gives no piece.
std::vector<std::string_view> keyPieces(const std::string& key)
{
    std::vector<std::string_view> pieces;
    std::string_view rest(key);
    while (!rest.empty()) {
        size_t dot = rest.find('.');
        pieces.push_back(trimmed(rest.substr(0, dot)));
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return pieces;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool sameName(const std::string& name, std::string_view piece)
{
    if (name.size() != piece.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != piece[i] && asciiLower(name[i]) != asciiLower(piece[i]))
            return false;
    }
    return true;
}

bool isElement(const Node* node)
{
    return node && node->nodeType() == Node::ELEMENT_NODE;
}

// The first element child of `parent` whose name matches `name`. Only direct children can
// match, so deeper elements of the same name are never visited.
Node* findNode(std::string_view name, Node* parent)
{
    if (!parent)
        return nullptr;
    for (Node* child = parent->firstChild(); child; child = child->nextSibling()) {
        if (isElement(child) && sameName(child->nodeName(), name))
            return child;
    }
    return nullptr;
}

// Resolves the pieces [0, count): a piece that finds nothing sends the next one back to the
// document, where only the root's name matches.
Node* resolve(Document* document, const std::vector<std::string_view>& pieces, size_t count)
{
    Node* current = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (pieces[i].empty())
            continue;
        if (!current)
            current = document;
        current = findNode(pieces[i], current);
    }
    return current;
}

// The element child at `index`: the first for index 0 or below -1; null past the children.
Node* elementChild(Node* node, int index)
{
    int wanted = index < 0 ? 0 : index;
    for (Node* child = node->firstChild(); child; child = child->nextSibling()) {
        if (isElement(child) && wanted-- == 0)
            return child;
    }
    return nullptr;
}

bool hasElementChild(Node* node)
{
    return elementChild(node, 0) != nullptr;
}

// Calls `visit` with each attribute of `node` in order until it answers true. The map finds an
// item by walking from the first attribute, so the walk follows the attributes' sibling links
// (a null link ends them), falling back to the index where a link leads elsewhere.
template <class Visit>
void visitAttributes(Node* node, Visit visit)
{
    AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
    Node* attribute = attributes->item(0);
    for (unsigned long i = 0; attribute; ++i) {
        if (visit(attribute))
            return;
        Node* next = attribute->nextSibling();
        attribute = !next || next->nodeType() == Node::ATTRIBUTE_NODE ? next
                                                                     : attributes->item(i + 1);
    }
}

bool getNodeAttributes(Node* node, std::list<NDataContainerAttributes>& list)
{
    if (!node || !node->hasAttributes())
        return false;
    visitAttributes(node, [&list](Node* attribute) {
        list.push_back({attribute->nodeName(), attribute->nodeValue()});
        return false;
    });
    return true;
}

// True when one of the bindings names an attribute of `node` with the binding's value.
bool matchesBindings(Node* node, const std::list<NDataContainerAttributes>& bindings)
{
    std::list<NDataContainerAttributes> attributes;
    getNodeAttributes(node, attributes);
    for (const NDataContainerAttributes& binding : bindings) {
        for (const NDataContainerAttributes& attribute : attributes) {
            if (sameName(attribute.name, binding.name) && attribute.value == binding.value)
                return true;
        }
    }
    return false;
}

// ---- documents ----

// The DOM copies, writes and releases a tree by recursion, so elements nested without bound
// would exhaust the stack. Documents nested deeper than this are refused while parsing, and
// the setters never build one.
const int kMaxDepth = 1000;

class DepthLimit : public Poco::XML::XMLFilterImpl
{
public:
    explicit DepthLimit(Poco::XML::XMLReader* parent) : XMLFilterImpl(parent) {}

    void setDocumentLocator(const Poco::XML::Locator* locator) override
    {
        mLocator = locator;
        XMLFilterImpl::setDocumentLocator(locator);
    }
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname,
                      const Poco::XML::Attributes& attributes) override
    {
        if (++mDepth > kMaxDepth) {
            const std::string message = "Elements nested deeper than " +
                                        std::to_string(kMaxDepth);
            if (mLocator)
                throw Poco::XML::SAXParseException(message, *mLocator);
            throw Poco::XML::SAXParseException(message, "", "", 0, 0);
        }
        XMLFilterImpl::startElement(uri, localName, qname, attributes);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override
    {
        --mDepth;
        XMLFilterImpl::endElement(uri, localName, qname);
    }

private:
    const Poco::XML::Locator* mLocator = nullptr;
    int mDepth = 0;
};

// Elements from the root down to `node`, both counted; 0 for the document itself.
int depthOf(Node* node)
{
    int depth = 0;
    for (; isElement(node); node = node->parentNode())
        ++depth;
    return depth;
}

// Levels of elements in `subtree`, its own included, found without recursion.
int heightOf(Node* subtree)
{
    int height = 0;
    int depth = 0;
    Node* node = subtree;
    while (node) {
        if (isElement(node))
            height = std::max(height, depth + 1);
        if (Node* child = node->firstChild()) {
            node = child;
            ++depth;
            continue;
        }
        while (node != subtree && !node->nextSibling()) {
            node = node->parentNode();
            --depth;
        }
        node = node == subtree ? nullptr : node->nextSibling();
    }
    return height;
}

// ---- what the loader reads back ----
// A document is saved as UTF-8 and loaded with namespaces on. A text with a character XML does
// not allow, or with bytes that are no UTF-8, and a name that is not an XML name without a
// colon (a prefix this container never declares) would be saved, and the whole file would then
// fail to load. The setters refuse them instead.

// The character of UTF-8 text at `i`, moving `i` past it; -1 for bytes that are no UTF-8
// (overlong forms and surrogates included).
long nextCharacter(const std::string& text, size_t& i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    struct Form { unsigned char mask, bits; int trail; long low; };
    static const Form kForms[] = {
        {0x80, 0x00, 0, 0}, {0xE0, 0xC0, 1, 0x80}, {0xF0, 0xE0, 2, 0x800},
        {0xF8, 0xF0, 3, 0x10000},
    };
    for (const Form& form : kForms) {
        if ((lead & form.mask) != form.bits)
            continue;
        if (text.size() - i <= static_cast<size_t>(form.trail))
            return -1;
        long character = lead & static_cast<unsigned char>(~form.mask);
        for (int k = 1; k <= form.trail; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return -1;
            character = (character << 6) | (next & 0x3F);
        }
        if (character < form.low || character > 0x10FFFF ||
            (character >= 0xD800 && character <= 0xDFFF))
            return -1;
        i += static_cast<size_t>(form.trail) + 1;
        return character;
    }
    return -1;
}

bool isXMLCharacter(long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isDocumentText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        if (!isXMLCharacter(nextCharacter(text, i)))
            return false;
    }
    return true;
}

bool isASCIINameCharacter(char c, bool first)
{
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

// Names beyond ASCII are rare: expat, which loads them, judges them.
bool expatReadsName(const std::string& name)
{
    if (!isDocumentText(name))
        return false;
    const std::string element = "<" + name + "/>";
    if (element.size() > static_cast<size_t>(INT_MAX))
        return false;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return false;
    const bool read =
        XML_Parse(parser, element.data(), static_cast<int>(element.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return read;
}

bool isDocumentName(const std::string& name)
{
    if (name.empty())
        return false;
    bool ascii = true;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (!isASCIINameCharacter(c, i == 0))
            return false;
    }
    return ascii || expatReadsName(name);
}

// A default namespace the loader's parser takes: expat refuses the reserved namespace names
// and a tab, which splits its names. Prefixed declarations hold a colon and are refused anyway.
bool expatReadsNamespace(const std::string& value)
{
    std::string element = "<a xmlns=\"";
    for (char c : value) {
        switch (c) {
        case '&': element += "&amp;"; break;
        case '<': element += "&lt;"; break;
        case '"': element += "&quot;"; break;
        case '\t': element += "&#9;"; break;
        case '\n': element += "&#10;"; break;
        case '\r': element += "&#13;"; break;
        default: element += c;
        }
    }
    element += "\"/>";
    if (element.size() > static_cast<size_t>(INT_MAX))
        return false;
    // The loader's parser: namespaces on, names split at tabs.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\t');
    if (!parser)
        return false;
    const bool read =
        XML_Parse(parser, element.data(), static_cast<int>(element.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return read;
}

bool isDocumentAttribute(const NDataContainerAttributes& a)
{
    if (!isDocumentName(a.name) || !isDocumentText(a.value))
        return false;
    return a.name != "xmlns" || expatReadsNamespace(a.value);
}

bool areDocumentAttributes(const std::list<NDataContainerAttributes>& attributes)
{
    return std::all_of(attributes.begin(), attributes.end(), isDocumentAttribute);
}

// Enters every element and attribute name of `subtree` into `pool`. The DOM leaks a partly
// copied element when the pool overflows in the middle of an import, so a copy into another
// pool makes room for its names first and fails before anything is copied.
void reserveNames(Poco::XML::NamePool& pool, Node* subtree)
{
    Node* node = subtree;
    while (node) {
        if (isElement(node)) {
            pool.insert(node->nodeName(), node->namespaceURI(), node->localName());
            AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
            for (unsigned long i = 0; i < attributes->length(); ++i) {
                Node* a = attributes->item(i);
                pool.insert(a->nodeName(), a->namespaceURI(), a->localName());
            }
        }
        if (Node* child = node->firstChild()) {
            node = child;
            continue;
        }
        while (node && node != subtree && !node->nextSibling())
            node = node->parentNode();
        node = (node && node != subtree) ? node->nextSibling() : nullptr;
    }
}

// Copies share their source's name pool, and a copy may live on another thread than its source.
// POCO counts a pool's references and fills its table without synchronisation, so whatever
// counts references to a pool or enters names into it holds that pool's lock: one of a fixed set
// of mutexes, chosen by the pool's address. Reading names needs none (an entry is written once,
// before any node refers to it). No pool lock is taken while another is held.
std::mutex& poolMutex(const Poco::XML::NamePool* pool)
{
    static std::mutex mutexes[61];
    return mutexes[reinterpret_cast<std::uintptr_t>(pool) / 16 % 61];
}

using PoolLock = std::lock_guard<std::mutex>;

std::mutex& poolMutex(Document* document)
{
    return poolMutex(&document->namePool());
}

// A deep copy of `source` owned by `document`. The DOM's own deep copy appends each child by
// walking to the last one, which costs the square of the children's number; the appender keeps
// the last child instead. Nesting is bounded as the DOM's own recursion is (see kMaxDepth).
AutoPtr<Node> deepCopy(Document* document, Node* source)
{
    if (!isElement(source))
        return AutoPtr<Node>(document->importNode(source, true));
    AutoPtr<Node> copy(document->importNode(source, false));
    if (source->firstChild()) {
        Poco::XML::NodeAppender appender(static_cast<Element*>(copy.get()));
        for (Node* child = source->firstChild(); child; child = child->nextSibling()) {
            AutoPtr<Node> part = deepCopy(document, child);
            appender.appendChild(part);
        }
    }
    return copy;
}

// A deep copy of `source` owned by `document`, not yet in its tree.
AutoPtr<Node> importCopy(Document* document, Node* source)
{
    if (&source->ownerDocument()->namePool() != &document->namePool())
        reserveNames(document->namePool(), source);
    return deepCopy(document, source);
}

// Sets the owner document of one node, which the DOM offers to its own classes only.
class OwnerChange : public Poco::XML::AbstractNode
{
public:
    static void apply(Node* node, Document* document)
    {
        auto set = &OwnerChange::setOwnerDocument;
        (static_cast<Poco::XML::AbstractNode*>(node)->*set)(document);
    }
};

// Moves `subtree`, out of any tree, from its document into `document`, which shares its name
// pool (the names stay where they are): every node and attribute in it gets the new owner, as
// a copy would, without one. The DOM keeps the owner in each node and nowhere else.
void moveInto(Document* document, Node* subtree)
{
    Node* node = subtree;
    while (node) {
        OwnerChange::apply(node, document);
        if (isElement(node) && node->hasAttributes()) {
            visitAttributes(node, [document](Node* attribute) {
                OwnerChange::apply(attribute, document);
                return false;
            });
        }
        if (Node* child = node->firstChild()) {
            node = child;
            continue;
        }
        while (node != subtree && !node->nextSibling())
            node = node->parentNode();
        node = node == subtree ? nullptr : node->nextSibling();
    }
}

// Detaches every child of `parent` in one pass from the front (the DOM finds a child's
// predecessor by walking from the first, so removing them one by one costs the square of
// their number), each held once in `children`, in order. The caller puts back those it keeps.
void detachChildren(Document* document, Node* parent, std::vector<AutoPtr<Node>>& children)
{
    size_t count = 0;
    for (Node* child = parent->firstChild(); child; child = child->nextSibling())
        ++count;
    children.reserve(children.size() + count);
    while (Node* child = parent->firstChild()) {
        AutoPtr<Node> held(child, true);
        parent->removeChild(child);
        children.push_back(held);
    }
    document->collectGarbage();
}

// Nothing listens to the DOM's mutation events (the document never leaves this class), and
// firing them costs an event object per node on every copy, insert and removal.
void quietDocument(Document* document)
{
    if (document && !document->eventsSuspended())
        document->suspendEvents();
}

AutoPtr<Poco::XML::NamePool> newPool()
{
    return AutoPtr<Poco::XML::NamePool>(new Poco::XML::NamePool(kNamePoolSize));
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The library's failures while parsing, as our exceptions.
[[noreturn]] void rethrowParseFailure()
{
    try {
        throw;
    }
    catch (const NException&) {
        throw;
    }
    catch (const Poco::XML::SAXParseException& e) {
        throw QorSAXParseException(e.message(), 0);
    }
    catch (const Poco::FileNotFoundException& e) {
        throw QorFileNotFoundException(e.message(), 0);
    }
    catch (const Poco::InvalidArgumentException& e) {
        throw QorInvalidArgumentException(e.message(), 0);
    }
    catch (const Poco::Exception& e) {
        throw QorLogicException(e.message(), 0);
    }
    catch (const std::exception& e) {
        throw QorRuntimeException(e.what(), 0);
    }
    catch (...) {
        throw QorRuntimeException("Unkwnown exception", 0);
    }
}

// The writer options of the flags bits: 1 indents, 2 writes the declaration. The bits are
// never passed through, since the writer's own bit 1 means canonical XML.
int writerOptions(unsigned long flags)
{
    int options = Poco::XML::XMLWriter::CANONICAL;
    if (flags & 2)
        options |= Poco::XML::XMLWriter::WRITE_XML_DECLARATION;
    if (flags & 1)
        options |= Poco::XML::XMLWriter::PRETTY_PRINT;
    return options;
}

// Hands the events of a document to the indenting writer, without the white-space-only text of
// an element that has child elements or comments: the writer lays out those lines itself, and
// such text beside its indents would grow by a line with each load and save. The text of an
// element without children, and text that is not only white space, is written as it is.
class IndentFilter : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler
{
public:
    explicit IndentFilter(Poco::XML::XMLWriter& writer) : out(writer) {}

    void setDocumentLocator(const Poco::XML::Locator* locator) override
    {
        out.setDocumentLocator(locator);
    }
    void startDocument() override { out.startDocument(); }
    void endDocument() override { out.endDocument(); }
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname,
                      const Poco::XML::Attributes& attributes) override
    {
        child();
        open.emplace_back();
        out.startElement(uri, localName, qname, attributes);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override
    {
        if (!open.empty() && !open.back().hasChild)
            flush();
        if (!open.empty())
            open.pop_back();
        out.endElement(uri, localName, qname);
    }
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override
    {
        const Poco::XML::XMLString text(ch + start, static_cast<size_t>(length));
        if (inCDATA || open.empty() || text.find_first_not_of(" \t\r\n") != text.npos) {
            flush();
            out.characters(ch, start, length);
        }
        else if (!open.back().hasChild) {
            open.back().pending += text;
        }
    }
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override
    {
        out.ignorableWhitespace(ch, start, length);
    }
    void processingInstruction(const Poco::XML::XMLString& target,
                               const Poco::XML::XMLString& data) override
    {
        child();
        out.processingInstruction(target, data);
    }
    void startPrefixMapping(const Poco::XML::XMLString& prefix,
                            const Poco::XML::XMLString& uri) override
    {
        out.startPrefixMapping(prefix, uri);
    }
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override
    {
        out.endPrefixMapping(prefix);
    }
    void skippedEntity(const Poco::XML::XMLString& name) override
    {
        flush();
        out.skippedEntity(name);
    }
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override
    {
        out.startDTD(name, publicId, systemId);
    }
    void endDTD() override { out.endDTD(); }
    void startEntity(const Poco::XML::XMLString& name) override { out.startEntity(name); }
    void endEntity(const Poco::XML::XMLString& name) override { out.endEntity(name); }
    void startCDATA() override
    {
        flush();
        inCDATA = true;
        out.startCDATA();
    }
    void endCDATA() override
    {
        inCDATA = false;
        out.endCDATA();
    }
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override
    {
        child();
        out.comment(ch, start, length);
    }

private:
    struct Level
    {
        bool hasChild = false;
        Poco::XML::XMLString pending;   // white space not yet known to lie between children
    };

    // A child starts in the open element: the white space before it is layout.
    void child()
    {
        if (open.empty())
            return;
        open.back().hasChild = true;
        open.back().pending.clear();
    }
    void flush()
    {
        if (open.empty() || open.back().pending.empty())
            return;
        Poco::XML::XMLString text;
        text.swap(open.back().pending);
        out.characters(text.data(), 0, static_cast<int>(text.size()));
    }

    Poco::XML::XMLWriter& out;
    std::vector<Level> open;
    bool inCDATA = false;
};

void writeDocument(std::ostream& stream, const Document* document, int options)
{
    if (!(options & Poco::XML::XMLWriter::PRETTY_PRINT)) {
        Poco::XML::DOMWriter writer;
        writer.setNewLine("\n");
        writer.setOptions(options);
        writer.writeNode(stream, document);
        return;
    }
    // What the DOM writer does, with the filter between the serializer and the writer.
    Poco::XML::XMLWriter writer(stream, options, std::string(), nullptr);
    writer.setNewLine("\n");
    writer.setIndent("\t");
    IndentFilter filter(writer);
    Poco::XML::DOMSerializer serializer;
    serializer.setContentHandler(&filter);
    serializer.setDTDHandler(&writer);
    serializer.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&filter));
    serializer.serialize(document);
}

// Each change of any document takes a new number, so that a number names one state of one
// container for the life of the process.
std::atomic<uint64_t> gGenerations{0};

uint64_t nextGeneration()
{
    return gGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::atomic<uint64_t> gChanges{0};

} // namespace

NXML::NXML() : mGeneration(nextGeneration()) {}

NXML::NXML(const NXML& source) : NDataContainer()
{
    Clone(const_cast<NXML&>(source));
}

NXML::~NXML()
{
    _setDocument(nullptr);
    mRootAttributes.clear();
}

void NXML::Init()
{
    _changed();
    _setDocument(nullptr);
}

void NXML::_setDocument(Document* document)
{
    _changed();
    if (mDocument) {
        PoolLock lock(poolMutex(mDocument));
        mDocument->release();
    }
    mDocument = document;
    quietDocument(mDocument);
}

Element* NXML::_root() const
{
    return mDocument ? mDocument->documentElement() : nullptr;
}

Node* NXML::_getNodeFromKey(const std::string& key) const
{
    if (!mDocument)
        return nullptr;
    // A key of one piece names an element of the document itself.
    if (key.find('.') == std::string::npos) {
        std::string_view piece = trimmed(key);
        return piece.empty() ? nullptr : findNode(piece, mDocument);
    }
    std::vector<std::string_view> pieces = keyPieces(key);
    return resolve(mDocument, pieces, pieces.size());
}

Document* NXML::_documentFrom(Node* element)
{
    PoolLock lock(poolMutex(Pool()));
    AutoPtr<Document> document(new Document(Pool()));
    quietDocument(document);
    AutoPtr<Node> copy = importCopy(document, element);
    document->appendChild(copy);
    return document.duplicate();
}

Element* NXML::_addItemElement(const std::string& name,
                               std::list<NDataContainerAttributes>* attributes, Node* parent)
{
    if (!parent)
        parent = _root();
    if (!parent)
        return nullptr;
    try {
        if (!isDocumentName(name) || (attributes && !areDocumentAttributes(*attributes)) ||
            depthOf(parent) >= kMaxDepth)
            throw std::invalid_argument(name);
        AutoPtr<Element> element = mDocument->createElement(name);
        parent->appendChild(element);
        if (attributes) {
            for (const NDataContainerAttributes& attribute : *attributes)
                element->setAttribute(attribute.name, attribute.value);
        }
        return element;
    }
    catch (...) {
        throw QorXMLElementException("Exception adding element item into XML document", 0);
    }
}

bool NXML::_addItemText(const std::string& text, Node* element)
{
    if (!element)
        element = _root();
    if (!element)
        return false;
    try {
        if (!isDocumentText(text))
            throw std::invalid_argument("text");
        AutoPtr<Poco::XML::Text> node = mDocument->createTextNode(text);
        element->appendChild(node);
        return true;
    }
    catch (...) {
        throw QorXMLElementException("Exception adding text item to XML document", 0);
    }
}

// ---- load, save and text ----

bool NXML::LoadFromFile(const std::string& path, bool quiet)
{
    _changed();
    try {
        if (!NPath(path, 4).IsFile())
            throw QorInvalidArgumentException(path + " is not a file", 0);
        if (!isRegularFile(path))
            throw QorFileNotFoundException("File " + path + " not found", 0);
        std::ifstream stream(path, std::ios::in);
        return LoadFromStream(stream);
    }
    catch (const NException& e) {
        if (!quiet)
            NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return false;
}

bool NXML::LoadFromStream(std::istream& stream)
{
    _changed();
    _setDocument(nullptr);
    try {
        // What the DOM parser does, with the depth limit between reader and builder, and a
        // reader that parses the whole text in one call.
        using Poco::XML::XMLReader;
        AutoPtr<Poco::XML::NamePool> pool = newPool();
        NXMLReader reader;
        reader.setFeature(XMLReader::FEATURE_NAMESPACES, true);
        reader.setFeature(XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        // Job files come from outside: never fetch what they refer to.
        reader.setFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        reader.setFeature(XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        DepthLimit limit(&reader);
        Poco::XML::DOMBuilder builder(limit, pool);
        Poco::XML::InputSource source(stream);
        _setDocument(builder.parse(&source));
        return true;
    }
    catch (...) {
        rethrowParseFailure();
    }
}

long NXML::Create(const std::string& rootName)
{
    _changed();
    return Create(rootName, nullptr);
}

long NXML::Create(const std::string& rootName, Poco::XML::NamePool* shared)
{
    _changed();
    // A root that could not be read back: the document stays as it was.
    if (!isDocumentName(rootName))
        return -1;
    // The new document is made before the old one goes, which keeps a pool they share.
    Document* made = nullptr;
    try {
        AutoPtr<Poco::XML::NamePool> own = shared ? AutoPtr<Poco::XML::NamePool>() : newPool();
        Poco::XML::NamePool* pool = shared ? shared : own.get();
        PoolLock lock(poolMutex(pool));
        AutoPtr<Document> document(new Document(pool));
        AutoPtr<Element> root = document->createElement(rootName);
        document->appendChild(root);
        made = document.duplicate();
    }
    catch (...) {
    }
    _setDocument(made);
    return made ? 0 : -1;
}

bool NXML::SaveToFile(const std::string& path)
{
    if (!mDocument)
        return false;
    try {
        std::ofstream stream(path, std::ios::out);
        if (!stream)
            throw Poco::PathNotFoundException(path);
        // A failed write names the system's reason (a full volume, a file size limit).
        const auto failed = [&path](int error) {
            return QorWriteFileException(error ? path + ": " + std::strerror(error) : path, 0);
        };
        errno = 0;
        writeDocument(stream, mDocument, writerOptions(3));
        // A full disk shows only when the buffered bytes reach the file.
        stream.flush();
        if (!stream)
            throw failed(errno);
        errno = 0;
        stream.close();
        if (!stream)
            throw failed(errno);
        return true;
    }
    catch (const NException&) {
        throw;
    }
    catch (const Poco::PathNotFoundException& e) {
        throw QorPathNotFoundException(e.message(), 0);
    }
    catch (const Poco::FileException& e) {
        throw QorFileException(e.message(), 0);
    }
    catch (...) {
        throw QorRuntimeException("Exception saving XML document", 0);
    }
}

bool NXML::SaveToStream(std::ostream& stream, unsigned long flags)
{
    if (!mDocument)
        return false;
    try {
        writeDocument(stream, mDocument, writerOptions(flags));
        stream.flush();
    }
    catch (...) {
        throw QorRuntimeException("Exception saving XML document", 0);
    }
    if (!stream)
        throw QorRuntimeException("Exception saving XML document", 0);
    return true;
}

// ---- reading by key ----

bool NXML::GetObjectForKey(const std::string& key, NDataContainer& target, int index)
{
    try {
        auto* xml = dynamic_cast<NXML*>(&target);
        Node* node = _getNodeFromKey(key);
        if (!xml || !node)
            return false;
        Node* chosen = index == -1 ? node : elementChild(node, index);
        if (!chosen)
            return false;
        xml->_setDocument(_documentFrom(chosen));
        return true;
    }
    catch (...) {
    }
    return false;
}

bool NXML::AttributeAtKey(const std::string& key, const std::string& name, std::string& value,
                          bool& found)
{
    value.clear();
    found = false;
    Node* node = _getNodeFromKey(key);
    if (!node)
        return false;
    if (!node->hasAttributes())
        return true;
    visitAttributes(node, [&](Node* attribute) {
        if (!sameName(attribute->nodeName(), name))
            return false;
        value = attribute->nodeValue();
        found = true;
        return true;
    });
    return true;
}

bool NXML::AttributesAtKey(const std::string& key,
                           std::vector<NDataContainerAttributes>& attributes)
{
    attributes.clear();
    Node* node = _getNodeFromKey(key);
    if (!node)
        return false;
    if (node->hasAttributes())
        visitAttributes(node, [&attributes](Node* attribute) {
            attributes.push_back({attribute->nodeName(), attribute->nodeValue()});
            return false;
        });
    return true;
}

bool NXML::ValueAtKey(const std::string& key, std::string& text)
{
    text.clear();
    Node* node = _getNodeFromKey(key);
    if (!node)
        return false;
    Node* first = node->firstChild();
    if (first && first->nodeType() == Node::TEXT_NODE)
        text = first->nodeValue();
    return true;
}

bool NXML::GetObjectsForKey(const std::string& key, NDataContainerArray& target)
{
    try {
        std::list<NDataContainerAttributes> none;
        return GetObjectsForKeyWithBindings(key, target, none);
    }
    catch (...) {
    }
    return false;
}

bool NXML::GetObjectsForKeyWithBindings(const std::string& key, NDataContainerArray& target,
                                        std::list<NDataContainerAttributes>& bindings)
{
    Node* node = _getNodeFromKey(key);
    if (!node || !hasElementChild(node))
        return false;
    for (Node* child = node->firstChild(); child; child = child->nextSibling()) {
        if (!isElement(child) || (!bindings.empty() && !matchesBindings(child, bindings)))
            continue;
        auto copy = std::make_unique<NXML>();
        copy->_setDocument(_documentFrom(child));
        target.push_back(copy.get());
        copy.release();
    }
    return true;
}

bool NXML::TakeObjectsForKey(const std::string& key, const std::list<std::string>& names,
                             NDataContainerArray& target)
{
    _changed();
    Node* node = _getNodeFromKey(key);
    if (!node || !hasElementChild(node))
        return false;
    auto wanted = [&names](Node* child) {
        if (!isElement(child))
            return false;
        if (names.empty())
            return true;
        return std::any_of(names.begin(), names.end(), [child](const std::string& name) {
            return sameName(child->nodeName(), name);
        });
    };
    size_t count = 0;
    for (Node* child = node->firstChild(); child; child = child->nextSibling())
        count += wanted(child) ? 1 : 0;
    if (count == 0)
        return true;
    // Everything that can fail is made before the first child moves.
    std::vector<std::unique_ptr<NXML>> made;
    std::vector<AutoPtr<Node>> children;
    try {
        for (size_t i = 0; i < count; ++i)
            made.push_back(std::make_unique<NXML>());
    }
    catch (...) {
        return false;
    }
    {
        PoolLock lock(poolMutex(mDocument));
        std::vector<AutoPtr<Document>> documents;
        try {
            for (size_t i = 0; i < count; ++i) {
                documents.emplace_back(new Document(Pool()));
                quietDocument(documents.back());
            }
            detachChildren(mDocument, node, children);
        }
        catch (...) {
            return false;
        }
        Poco::XML::NodeAppender appender(static_cast<Element*>(node));
        size_t next = 0;
        for (AutoPtr<Node>& child : children) {
            if (!wanted(child)) {
                appender.appendChild(child);
                continue;
            }
            AutoPtr<Document>& document = documents[next];
            moveInto(document, child);
            document->appendChild(child);
            made[next]->mDocument = document.duplicate();
            made[next]->_changed();
            ++next;
        }
    }
    for (std::unique_ptr<NXML>& xml : made) {
        target.push_back(xml.get());
        xml.release();
    }
    return true;
}

bool NXML::TakeObjectForKey(const std::string& key, NDataContainer& target, int index)
{
    _changed();
    try {
        auto* xml = dynamic_cast<NXML*>(&target);
        Node* node = _getNodeFromKey(key);
        if (!xml || xml == this || !node)
            return false;
        Node* chosen = index == -1 ? node : elementChild(node, index);
        if (!chosen || chosen == _root())
            return false;
        Document* made = nullptr;
        {
            PoolLock lock(poolMutex(mDocument));
            AutoPtr<Document> document(new Document(Pool()));
            quietDocument(document);
            AutoPtr<Node> held(chosen, true);
            chosen->parentNode()->removeChild(chosen);
            mDocument->collectGarbage();
            moveInto(document, chosen);
            document->appendChild(chosen);
            made = document.duplicate();
        }
        xml->_setDocument(made);
        return true;
    }
    catch (...) {
    }
    return false;
}

Node* NXML::_releaseRoot(Document* target)
{
    _changed();
    Element* root = _root();
    // A document belongs to one container alone: no other sees the root go.
    if (!root || mDocument == target || &mDocument->namePool() != &target->namePool())
        return nullptr;
    AutoPtr<Node> held(root, true);
    mDocument->removeChild(root);
    mDocument->collectGarbage();
    moveInto(target, root);
    return held.duplicate();
}

bool NXML::EnumKeys(const std::string& key,
                    int (*callback)(const std::string& name, void* userData), void* userData)
{
    Element* root = _root();
    if (!callback || !root)
        return false;
    Node* node = _getNodeFromKey(key.empty() ? root->nodeName() : key);
    if (!node || !hasElementChild(node))
        return false;
    // The names are gathered first, so that a callback may change the document.
    std::vector<std::string> names;
    for (Node* child = node->firstChild(); child; child = child->nextSibling()) {
        if (isElement(child))
            names.push_back(child->nodeName());
    }
    for (const std::string& name : names)
        callback(name, userData);
    return true;
}

// ---- writing by key ----

bool NXML::SetValueForKey(const std::string& key, const std::string& value)
{
    _changed();
    std::vector<std::string_view> pieces = keyPieces(key);
    if (!mDocument || pieces.empty())
        return false;
    // An element or text that could not be read back is refused.
    const std::string name(pieces.back());
    if (!isDocumentName(name) || !isDocumentText(value))
        return false;
    PoolLock lock(poolMutex(mDocument));
    Node* old = resolve(mDocument, pieces, pieces.size());
    if (old) {
        Node* parent = old->parentNode();
        if (!parent)
            return false;
        AutoPtr<Element> element;
        try {
            element = mDocument->createElement(name);
        }
        catch (...) {
            throw QorXMLElementException("Exception adding element item into XML document", 0);
        }
        _addItemText(value, element);
        parent->replaceChild(element, old);
        mDocument->collectGarbage();
        return true;
    }
    Node* parent = resolve(mDocument, pieces, pieces.size() - 1);
    if (!parent || depthOf(parent) >= kMaxDepth)
        return false;
    Element* element = _addItemElement(name, nullptr, parent);
    return _addItemText(value, element);
}

bool NXML::SetObjectForKey(const std::string& key, NDataContainer& object)
{
    _changed();
    auto* xml = dynamic_cast<NXML*>(&object);
    Element* source = xml ? xml->_root() : nullptr;
    std::vector<std::string_view> pieces = keyPieces(key);
    if (!mDocument || !source || pieces.empty())
        return false;
    Node* old = resolve(mDocument, pieces, pieces.size());
    Node* parent = old ? old->parentNode() : resolve(mDocument, pieces, pieces.size() - 1);
    if (!parent || depthOf(parent) + heightOf(source) > kMaxDepth)
        return false;
    PoolLock lock(poolMutex(mDocument));
    AutoPtr<Node> copy = importCopy(mDocument, source);
    if (old) {
        parent->replaceChild(copy, old);
        mDocument->collectGarbage();
    }
    else {
        parent->appendChild(copy);
    }
    return true;
}

bool NXML::_insertSources(Node* node, NDataContainerArray& objects,
                          std::vector<std::pair<NXML*, Node*>>& sources, bool& complete)
{
    complete = true;
    for (NDataContainer* container : objects) {
        auto* xml = dynamic_cast<NXML*>(container);
        std::string mainKey = xml ? xml->GetMainKey() : std::string();
        if (xml && mainKey.empty())
            continue;
        Node* source = xml ? xml->_getNodeFromKey(mainKey) : nullptr;
        if (!source) {
            complete = false;
            break;
        }
        sources.emplace_back(xml, source);
    }
    // Nothing is added when one copy would nest deeper than a document may.
    const int room = kMaxDepth - depthOf(node);
    for (const auto& source : sources) {
        if (heightOf(source.second) > room)
            return false;
    }
    return true;
}

bool NXML::InsertObjectsIntoKey(const std::string& key, NDataContainerArray& objects)
{
    _changed();
    try {
        auto* node = dynamic_cast<Element*>(_getNodeFromKey(key));
        if (!node)
            return false;
        // The sources up to the first that cannot be copied, which ends the call with false.
        std::vector<std::pair<NXML*, Node*>> sources;
        bool complete = true;
        if (!_insertSources(node, objects, sources, complete))
            return false;
        // The DOM walks to the last child on every append; the appender keeps it.
        PoolLock lock(poolMutex(mDocument));
        Poco::XML::NodeAppender appender(node);
        for (const auto& source : sources) {
            AutoPtr<Node> copy = importCopy(mDocument, source.second);
            appender.appendChild(copy);
        }
        return complete;
    }
    catch (...) {
    }
    // Some copies may have been added; the caller learns that not all were.
    return false;
}

bool NXML::AdoptObjectsIntoKey(const std::string& key, NDataContainerArray& objects)
{
    _changed();
    bool added = false;
    try {
        auto* node = dynamic_cast<Element*>(_getNodeFromKey(key));
        std::vector<std::pair<NXML*, Node*>> sources;
        bool complete = true;
        if (node && _insertSources(node, objects, sources, complete)) {
            PoolLock lock(poolMutex(mDocument));
            Poco::XML::NodeAppender appender(node);
            for (const auto& source : sources) {
                AutoPtr<Node> moved = source.first->_releaseRoot(mDocument);
                if (!moved)
                    moved = importCopy(mDocument, source.second);
                appender.appendChild(moved);
            }
            added = complete;
        }
    }
    catch (...) {
    }
    for (NDataContainer* container : objects) {
        auto* xml = dynamic_cast<NXML*>(container);
        if (xml && xml != this)
            xml->Init();
    }
    return added;
}

namespace {

// The root of an NXML container, null without a document; throws for no NXML and for a root
// that no key can name (a "." in its name) or that a document without root would give.
Element* composedRoot(NDataContainer* container, Element* (*rootOf)(NXML&))
{
    auto* xml = dynamic_cast<NXML*>(container);
    if (!xml)
        throw std::invalid_argument("no NXML");
    Element* root = rootOf(*xml);
    if (!root && xml->Pool())
        throw std::invalid_argument("no root");
    if (root && root->nodeName().find('.') != std::string::npos)
        throw std::invalid_argument("a root no key names");
    return root;
}

} // namespace

bool NXML::InsertComposedIntoKey(const std::string& key, const std::list<Composition>& parts)
{
    _changed();
    try {
        auto* node = dynamic_cast<Element*>(_getNodeFromKey(key));
        if (!node)
            return false;
        auto rootOf = [](NXML& xml) { return xml._root(); };
        struct Part
        {
            Element* source;
            Element* replacement;
            std::vector<Element*> appended;
        };
        // Every source is checked before anything is copied.
        std::vector<Part> found;
        const int room = kMaxDepth - depthOf(node);
        for (const Composition& composition : parts) {
            Part part{composedRoot(composition.source, rootOf), nullptr, {}};
            if (!part.source)
                return false;
            int height = heightOf(part.source);
            if (composition.replacement) {
                part.replacement = composedRoot(composition.replacement, rootOf);
                if (part.replacement)
                    height = std::max(height, 1 + heightOf(part.replacement));
            }
            for (NDataContainer* extra : composition.appended) {
                if (Element* root = composedRoot(extra, rootOf)) {
                    part.appended.push_back(root);
                    height = std::max(height, 1 + heightOf(root));
                }
            }
            if (height > room)
                return false;
            found.push_back(std::move(part));
        }
        // The copies are complete before the first is added.
        PoolLock lock(poolMutex(mDocument));
        std::vector<AutoPtr<Node>> copies;
        for (const Part& part : found) {
            AutoPtr<Node> copy = importCopy(mDocument, part.source);
            if (part.replacement) {
                AutoPtr<Node> replacing = importCopy(mDocument, part.replacement);
                Node* old = findNode(part.replacement->nodeName(), copy);
                if (old)
                    copy->replaceChild(replacing, old);
                else
                    copy->appendChild(replacing);
            }
            if (!part.appended.empty()) {
                Poco::XML::NodeAppender appender(static_cast<Element*>(copy.get()));
                for (Element* extra : part.appended) {
                    AutoPtr<Node> added = importCopy(mDocument, extra);
                    appender.appendChild(added);
                }
            }
            copies.push_back(copy);
        }
        Poco::XML::NodeAppender appender(node);
        for (AutoPtr<Node>& copy : copies)
            appender.appendChild(copy);
        copies.clear();
        mDocument->collectGarbage();
        return true;
    }
    catch (...) {
    }
    return false;
}

bool NXML::SetAttributesForKey(const std::string& key,
                               std::list<NDataContainerAttributes>& attributes)
{
    _changed();
    auto* element = dynamic_cast<Element*>(_getNodeFromKey(key));
    if (!element || attributes.empty() || !areDocumentAttributes(attributes))
        return false;
    PoolLock lock(poolMutex(mDocument));
    for (const NDataContainerAttributes& attribute : attributes)
        element->setAttribute(attribute.name, attribute.value);
    return true;
}

bool NXML::SetAttributeForKey(const std::string& key, const std::string& name,
                              const std::string& value)
{
    _changed();
    std::list<NDataContainerAttributes> attributes{{name, value}};
    return SetAttributesForKey(key, attributes);
}

bool NXML::RemoveAttributeForKey(const std::string& key, const std::string& name)
{
    _changed();
    try {
        auto* element = dynamic_cast<Element*>(_getNodeFromKey(key));
        if (!element || !element->hasAttributes())
            return false;
        element->removeAttribute(name);
        mDocument->collectGarbage();
        return true;
    }
    catch (...) {
    }
    return false;
}

bool NXML::RemoveAttributesForKey(const std::string& key)
{
    _changed();
    try {
        auto* element = dynamic_cast<Element*>(_getNodeFromKey(key));
        std::list<NDataContainerAttributes> attributes;
        if (!getNodeAttributes(element, attributes))
            return false;
        for (const NDataContainerAttributes& attribute : attributes)
            element->removeAttribute(attribute.name);
        mDocument->collectGarbage();
        return true;
    }
    catch (...) {
    }
    return false;
}

bool NXML::RemoveObjectForKey(const std::string& key, int index)
{
    _changed();
    try {
        Node* node = _getNodeFromKey(key);
        if (!node)
            return false;
        Node* chosen = index == -1 ? node : elementChild(node, index);
        if (!chosen || chosen == _root())
            return false;
        chosen->parentNode()->removeChild(chosen);
        mDocument->collectGarbage();
        return true;
    }
    catch (...) {
    }
    return false;
}

bool NXML::RemoveObjectForKey(const std::string& key, std::list<std::string> names)
{
    _changed();
    try {
        auto* element = dynamic_cast<Element*>(_getNodeFromKey(key));
        if (!element || (element == _root() && names.empty()) || !element->hasChildNodes())
            return false;
        auto doomed = [&names](Node* child) {
            return isElement(child) &&
                   std::find(names.begin(), names.end(), child->nodeName()) != names.end();
        };
        bool any = false;
        for (Node* child = element->firstChild(); child && !any; child = child->nextSibling())
            any = doomed(child);
        if (!any)
            return true;
        // The DOM finds a child's predecessor by walking from the first child, so removing
        // children one by one costs time in the square of their number. Detach every child
        // from the front instead and append the ones that stay in one pass.
        std::vector<AutoPtr<Node>> kept;
        while (Node* child = element->firstChild()) {
            AutoPtr<Node> held(child, true);
            element->removeChild(child);
            if (!doomed(child))
                kept.push_back(held);
        }
        Poco::XML::NodeAppender appender(element);
        for (AutoPtr<Node>& child : kept)
            appender.appendChild(child.get());
        kept.clear();
        mDocument->collectGarbage();
        return true;
    }
    catch (...) {
    }
    return false;
}

// ---- the whole document ----

int64_t NXML::Count()
{
    if (!mDocument)
        return 0;
    // Pre-order walk without recursion.
    int64_t count = 0;
    Node* node = mDocument->firstChild();
    while (node) {
        if (isElement(node))
            ++count;
        if (Node* child = node->firstChild()) {
            node = child;
            continue;
        }
        while (node && !node->nextSibling()) {
            node = node->parentNode();
            if (node == mDocument)
                node = nullptr;
        }
        if (node)
            node = node->nextSibling();
    }
    return count;
}

void NXML::Clone(NDataContainer& source)
{
    _changed();
    try {
        if (!source.IsKindOf(NXML::GetThisClass()))
            return;
        auto& xml = static_cast<NXML&>(source);
        Element* root = xml._root();
        if (root)
            _setDocument(xml._documentFrom(root));
    }
    catch (...) {
    }
}

void NXML::CloneWithout(NXML& source, const std::list<std::string>& names)
{
    _changed();
    try {
        Element* root = source._root();
        if (!root)
            return;
        Document* made = nullptr;
        {
            PoolLock lock(poolMutex(source.Pool()));
            AutoPtr<Document> document(new Document(source.Pool()));
            quietDocument(document);
            AutoPtr<Node> copy(document->importNode(root, false));
            document->appendChild(copy);
            Poco::XML::NodeAppender appender(static_cast<Element*>(copy.get()));
            for (Node* child = root->firstChild(); child; child = child->nextSibling()) {
                if (isElement(child) &&
                    std::find(names.begin(), names.end(), child->nodeName()) != names.end())
                    continue;
                AutoPtr<Node> kept = importCopy(document, child);
                appender.appendChild(kept);
            }
            made = document.duplicate();
        }
        _setDocument(made);
    }
    catch (...) {
    }
}

NXML& NXML::operator=(const NXML& source)
{
    _changed();
    if (&source != this)
        Clone(const_cast<NXML&>(source));
    return *this;
}

bool NXML::Empty()
{
    try {
        Element* root = _root();
        return !root || (!root->hasChildNodes() && !root->hasAttributes());
    }
    catch (...) {
    }
    return true;
}

bool NXML::GetDocumentName(std::string& name)
{
    Element* root = _root();
    if (!root)
        return false;
    name = root->nodeName();
    return true;
}

std::string NXML::GetMainKey()
{
    if (!mDocument)
        return std::string();
    Element* root = _root();
    if (!root)
        throw Poco::XML::SAXException();
    return root->nodeName();
}

std::string NXML::GetMainValue()
{
    if (!mDocument)
        return std::string();
    Element* root = _root();
    if (!root)
        throw Poco::XML::SAXException();
    Node* first = root->firstChild();
    if (!first || first->nodeType() != Node::TEXT_NODE)
        return std::string();
    return first->nodeValue();
}

std::list<NDataContainerAttributes>* NXML::GetMainAttributesPtr()
{
    if (!mDocument)
        return nullptr;
    try {
        mRootAttributes.clear();
        getNodeAttributes(_root(), mRootAttributes);
    }
    catch (...) {
    }
    return &mRootAttributes;
}

Node* NXML::_mainNode() const
{
    Element* root = _root();
    if (!root)
        throw Poco::XML::SAXException();
    // A root name of one piece finds the root itself: the key lookup is needed only for others.
    const std::string& rootName = root->nodeName();
    return !rootName.empty() && rootName.find('.') == std::string::npos
                   && trimmed(rootName).size() == rootName.size()
               ? root
               : _getNodeFromKey(rootName);
}

bool NXML::GetMainAttributeByName(const std::string& name, std::string& value)
{
    value.clear();
    if (!mDocument)
        return false;
    Node* node = _mainNode();
    if (!node || !node->hasAttributes())
        return false;
    // The first attribute of that name, read in place: no copy of the others.
    bool found = false;
    visitAttributes(node, [&](Node* attribute) {
        if (!sameName(attribute->nodeName(), name))
            return false;
        value = attribute->nodeValue();
        found = true;
        return true;
    });
    return found;
}

bool NXML::MainAttributes(std::vector<NDataContainerAttributes>& attributes)
{
    attributes.clear();
    if (!mDocument)
        return false;
    Node* node = _mainNode();
    if (node && node->hasAttributes()) {
        // One map of the attributes sizes the list and walks them, as visitAttributes does.
        AutoPtr<Poco::XML::NamedNodeMap> map = node->attributes();
        attributes.reserve(map->length());
        Node* attribute = map->item(0);
        for (unsigned long i = 0; attribute; ++i) {
            attributes.push_back({attribute->nodeName(), attribute->nodeValue()});
            Node* next = attribute->nextSibling();
            attribute = !next || next->nodeType() == Node::ATTRIBUTE_NODE ? next
                                                                         : map->item(i + 1);
        }
    }
    return true;
}

void NXML::_changed()
{
    mGeneration = nextGeneration();
    gChanges.fetch_add(1, std::memory_order_release);
}

uint64_t NXML::Changes()
{
    return gChanges.load(std::memory_order_acquire);
}

Poco::XML::NamePool* NXML::Pool()
{
    return mDocument ? &mDocument->namePool() : nullptr;
}
