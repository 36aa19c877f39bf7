// NXMLReaderTest.cpp (qorUtilities tests)

#include "NXMLReader.h"

#include "NException.h"
#include "NXML.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::XMLReader;

// Holds NXMLReader to the behaviour of POCO's own SAX parser. Each text goes through both parsers
// with the same features and the same DOMBuilder, and the trees, written back as text, must be
// equal; for broken texts the error messages must be. The texts stand in two tables at the end,
// each closed by a null pointer that stops the loops. Further tests cover very long values and the
// reader's fixed features.
extern const char* const kDocuments[];
extern const char* const kBrokenDocuments[];

// Both parsers get the same settings, so a difference in output comes from the parsing itself.
// Entities stored outside the document are off, so no text makes a parser fetch another resource.
// NXMLReader accepts these calls because they ask for the values it already has.
void setFeatures(XMLReader& reader)
{
    reader.setFeature(XMLReader::FEATURE_NAMESPACES, true);
    reader.setFeature(XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    reader.setFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    reader.setFeature(XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
}

std::string written(Document* document)
{
    std::ostringstream out;
    Poco::XML::DOMWriter writer;
    writer.writeNode(out, document);
    return out.str();
}

// The document as POCO's own parser builds it, written back; or the parser's message.
std::string throughPoco(const std::string& text)
{
    // A failure is turned into text as well, so one string comparison serves both outcomes and the
    // prefix tells them apart.
    try {
        Poco::XML::SAXParser parser;
        setFeatures(parser);
        Poco::XML::DOMBuilder builder(parser);
        std::istringstream stream(text);
        Poco::XML::InputSource source(stream);
        // The caller owns the document that parse returns; AutoPtr takes over that reference and
        // releases it after writing.
        AutoPtr<Document> document = builder.parse(&source);
        return written(document);
    }
    catch (const Poco::Exception& e) {
        return "error: " + e.message();
    }
}

// Repeats the steps of throughPoco with the other parser; a change to one must be made in both, or
// the comparison no longer isolates the reader.
std::string throughReader(const std::string& text)
{
    try {
        NXMLReader reader;
        setFeatures(reader);
        Poco::XML::DOMBuilder builder(reader);
        std::istringstream stream(text);
        Poco::XML::InputSource source(stream);
        AutoPtr<Document> document = builder.parse(&source);
        return written(document);
    }
    catch (const Poco::Exception& e) {
        return "error: " + e.message();
    }
}

} // namespace

// The reader builds the tree POCO's parser builds: elements, namespaces, texts, CDATA,
// comments, processing instructions, entities and declared encodings alike.
TEST(NXMLReader, BuildsWhatPocosParserBuilds)
{
    for (int i = 0; kDocuments[i]; ++i) {
        SCOPED_TRACE(kDocuments[i]);
        const std::string expected = throughPoco(kDocuments[i]);
        // Two equal error texts would pass the comparison below, so the expected side must first
        // prove that it is a document.
        EXPECT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
        EXPECT_EQ(throughReader(kDocuments[i]), expected);
    }
    // UTF-16 holds zero bytes, which would end a table entry early. The length is therefore given:
    // two bytes of byte order mark and four characters of two bytes each.
    const std::string utf16 = std::string("\xFF\xFE<\0A\0/\0>\0", 10);
    EXPECT_EQ(throughReader(utf16), throughPoco(utf16));
}

// Broken documents fail with POCO's message, line and column; NXML throws its parse failure
// with that message.
TEST(NXMLReader, FailsAsPocosParserFails)
{
    for (int i = 0; kBrokenDocuments[i]; ++i) {
        SCOPED_TRACE(kBrokenDocuments[i]);
        const std::string expected = throughPoco(kBrokenDocuments[i]);
        // Makes sure POCO really refuses the text; otherwise a loadable entry would only compare
        // two trees.
        EXPECT_EQ(expected.rfind("error: ", 0), 0u) << expected;
        EXPECT_EQ(throughReader(kBrokenDocuments[i]), expected);
        NXML xml;
        std::istringstream stream(kBrokenDocuments[i]);
        try {
            xml.LoadFromStream(stream);
            ADD_FAILURE() << "loaded";
        }
        catch (const QorSAXParseException& e) {
            // The exception carries the bare message, while throughPoco put "error: " before it.
            EXPECT_EQ("error: " + e.message(), expected);
        }
    }
}

// Values far longer than any buffer load whole, and a piece boundary splits nothing.
TEST(NXMLReader, LongValuesLoadWhole)
{
    // The extra 7 keeps the length off any round buffer size, so the last piece is a partial one.
    const std::string value(3 * 1024 * 1024 + 7, 'v');
    const std::string comment(1024 * 1024, 'c');
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<Job a='" + value + "'><!--" + comment + "-->" + value +
                                "</Job>"));
    std::string attribute;
    EXPECT_TRUE(xml.GetMainAttributeByName("a", attribute));
    EXPECT_EQ(attribute, value);
    // The value appears twice, as attribute and as text. The 23 are the markup: 8 for the opening
    // up to the quote, 2 to close the tag, 7 around the comment and 6 for the end tag. One lost or
    // doubled character at a piece boundary would change the sum.
    EXPECT_EQ(xml.GetAsString(0).size(), 2 * value.size() + comment.size() + 23);
}

TEST(NXMLReader, OnlyTheFixedFeaturesAreOffered)
{
    NXMLReader reader;
    EXPECT_TRUE(reader.getFeature(XMLReader::FEATURE_NAMESPACES));
    EXPECT_FALSE(reader.getFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES));
    // A known feature asked for the value it does not have is "not supported"; a name the reader
    // does not know, below, is "not recognized".
    EXPECT_THROW(reader.setFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, true),
                 Poco::XML::SAXNotSupportedException);
    EXPECT_THROW(reader.setFeature(XMLReader::FEATURE_NAMESPACES, false),
                 Poco::XML::SAXNotSupportedException);
    EXPECT_THROW(reader.getFeature("http://example.com/no-such-feature"),
                 Poco::XML::SAXNotRecognizedException);
    EXPECT_THROW(reader.setProperty(XMLReader::PROPERTY_DECLARATION_HANDLER, nullptr),
                 Poco::XML::SAXNotRecognizedException);
    // Parsing by system identifier is refused, so callers must hand over an input source, as
    // throughReader does.
    EXPECT_THROW(reader.parse(std::string("file:///etc/passwd")),
                 Poco::XML::SAXNotSupportedException);
    // Nothing has been parsed yet, so there is no position to report.
    EXPECT_EQ(reader.getLineNumber(), 0);
}

namespace {

// New entries go before the null pointer. The ISO-8859-1 and windows-1252 texts hold single bytes
// above 0x7F that are not valid UTF-8, so they load only if the declared encoding is obeyed. The
// line break and tab inside an attribute become spaces, and the CR LF pair becomes one line feed,
// as XML demands.
const char* const kDocuments[] = {
    "<A/>",
    "<?xml version='1.0' encoding='UTF-8'?>\n<Job a='1' b=\"x &amp; y\">\n\t<B>t&lt;</B>\n</Job>",
    "<Job xmlns='urn:d' xmlns:p='urn:p'><p:X p:a='1' b='2'/><Y xmlns=''/></Job>",
    "<A><![CDATA[x < y]]><!-- note --><?target data here?></A>",
    "<!DOCTYPE A [<!ENTITY e 'entity text'><!NOTATION n SYSTEM 'n.exe'>"
    "<!ENTITY u SYSTEM 'u.bin' NDATA n>]><A>&e;&#233;&#x1F600;</A>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><A v='caf\xE9'>\xE9t\xE9</A>",
    "<?xml version='1.0' encoding='windows-1252'?><A>\x80 \x93q\x94</A>",
    "<A>  <B/>\r\n  <C>caf\xC3\xA9</C>\n</A>",
    "<A a='l1\nl2\tt'>x</A>",
    nullptr,
};

// The entries fail for different reasons, such as missing or mismatched tags, unbound prefixes, a
// cut UTF-8 sequence or an unknown encoding. In the last one each entity repeats the one before
// ten times, so &i; would grow from 10 characters to 10 * 10^8, a billion, if expat did not stop
// it.
const char* const kBrokenDocuments[] = {
    "",
    "not xml",
    "<A>",
    "<A></B>",
    "<A/><B/>",
    "<A a='1' a='2'/>",
    "<p:A/>",
    "<A>&undefined;</A>",
    "<A>\x01</A>",
    "<A>\xC3</A>",
    "<?xml version='1.0' encoding='no-such-encoding'?><A/>",
    "<A>\n<B>\n</A>",
    // Namespace declarations expat refuses.
    "<a xmlns:xml='u'/>",
    "<a xmlns:xmlns='u'/>",
    "<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
    "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
    "<a xmlns:p=''/>",
    // Entities that expand past expat's amplification limit.
    "<!DOCTYPE a [<!ENTITY a '0123456789'>"
    "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
    "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
    "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
    "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'><!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>"
    "]><a>&i;</a>",
    nullptr,
};

} // namespace
