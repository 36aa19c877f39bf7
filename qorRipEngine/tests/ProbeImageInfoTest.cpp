// ProbeImageInfoTest.cpp (qorRipEngine tests)
// The image information document from outside: element order and values, resource blocks put
// on the image through the reader double, coverage against libvips' own histogram, the file
// checks, and the block parsers on short and hostile blocks.

#include "NRipUtils.h"
#include "NRipUtilsTestSupport.h"
#include "DataObjets/NRipBaseObject.h"
#include "QorVImage.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;
using Poco::XML::Node;

namespace
{

// DOMParser hands over a new document, and the AutoPtr takes that reference without adding one.
// Text that is not well-formed makes parseString throw, so each test that parses a result also
// checks that it is valid XML.
AutoPtr<Document> parseXml(const std::string& text)
{
    Poco::XML::DOMParser parser;
    return parser.parseString(text);
}

// Gives the element names in document order and skips text and other nodes, so comparing the
// result with a list checks order, presence and absence in one step.
std::vector<std::string> childNames(Node* parent)
{
    std::vector<std::string> names;
    for (Node* n = parent->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() == Node::ELEMENT_NODE)
            names.push_back(n->nodeName());
    return names;
}

// Looks at direct children only, not deeper descendants. The pointers are borrowed from the
// document, so the AutoPtr from parseXml must outlive them. The parent is used at once and must
// not be null.
std::vector<Element*> children(Node* parent, const std::string& name)
{
    std::vector<Element*> out;
    for (Node* n = parent->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() == Node::ELEMENT_NODE && n->nodeName() == name)
            out.push_back(static_cast<Element*>(n));
    return out;
}

Element* child(Node* parent, const std::string& name)
{
    auto all = children(parent, name);
    // With several matches the first in document order wins; with none the caller gets null and
    // has to check before going further down.
    return all.empty() ? nullptr : all.front();
}

std::string text(Node* parent, const std::string& name)
{
    Element* e = child(parent, name);
    // The marker differs from every value the tests expect, so a missing element shows up as a
    // readable mismatch and not as a null dereference.
    return e ? e->innerText() : std::string("<missing>");
}

// Builds a channel name block: one length byte, then the bytes of the name. {"Spot"} becomes 4,
// 'S', 'p', 'o', 't'. A name must fit in 255 bytes. No closing zero length is added; a caller that
// wants one appends it.
std::string lengthPrefixed(const std::vector<std::string>& names)
{
    std::string bytes;
    for (const auto& n : names)
    {
        bytes += char(n.size());
        bytes += n;
    }
    return bytes;
}

// Gives one display record as the raw bytes of the struct, in the byte order and layout of this
// machine. Records can be joined with + to form a block. Opacity is signed, and values such as -5
// and -1 are passed on purpose.
std::string probeDisplayRecord(int16_t space, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3,
                               int16_t opacity, uint8_t kind)
{
    _DisplayInfo d{};
    d.colorSpace = space;
    d.components[0] = c0;
    d.components[1] = c1;
    d.components[2] = c2;
    d.components[3] = c3;
    d.opacity = opacity;
    d.kind = kind;
    return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}

// A 260-byte record: NUL-padded 256-byte name then a 32-bit number.
std::string record260(const std::string& name, int32_t number)
{
    std::string bytes(256, '\0');
    // The replaced part is as long as the text put in, so the field stays at 256 bytes: "One"
    // overwrites three NULs and leaves 253. A longer name is cut at 256 and then has no NUL at
    // all.
    bytes.replace(0, std::min<size_t>(name.size(), 256), name.substr(0, 256));
    // The number takes bytes 256 to 259, in the byte order of the machine.
    bytes.append(reinterpret_cast<const char*>(&number), 4);
    return bytes;
}

// Stands for the version number that leads a panel block, and also for the number that ends a
// hand-built record.
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

} // namespace

// Fixture that builds small images in memory, runs the image form of getImageInfo on them and
// parses the answer. Images made by image() belong to the fixture and live until TearDown, so
// tests pass the raw pointers around and do not release them.
class ProbeImageInfoTest : public RipUtilsTest
{
protected:
    void TearDown() override
    {
        // Drops the one reference that vips_image_new_from_memory_copy gave to image(). Images a
        // test gets from libvips by other calls are not in this list and must be released by that
        // test.
        for (VipsImage* i : _owned)
            g_object_unref(i);
        _owned.clear();
        RipUtilsTest::TearDown();
    }

    // An image over a copy of the bytes, with the interpretation written into its header.
    VipsImage* image(int width, int height, int bands, int type,
        const std::vector<uint8_t>& pixels = {}, VipsBandFormat format = VIPS_FORMAT_UCHAR)
    {
        // Width is widened first, so the whole product is computed in size_t and not in int.
        size_t size = size_t(width) * height * bands * vips_format_sizeof(format);
        std::vector<uint8_t> data = pixels;
        // Brings the buffer to exactly the size libvips is told: missing samples become 0 and
        // surplus bytes are cut. With no pixels given, the whole image is zero.
        data.resize(size, 0);
        // The copying constructor is needed because data is a local buffer that is gone when this
        // function returns.
        VipsImage* img =
            vips_image_new_from_memory_copy(data.data(), size, width, height, bands, format);
        EXPECT_NE(img, nullptr);
        // Only the header field changes and no pixel is converted. As the type arrives as a plain
        // int, numbers such as 20 can be tried as well.
        img->Type = VipsInterpretation(type);
        _owned.push_back(img);
        return img;
    }

    // Runs the image form; expects success and gives the parsed root.
    AutoPtr<Document> info(VipsImage* img, unsigned long flags = 0, int colors = 8,
        int depth = 6)
    {
        NString out;
        int rc = NRipUtils::getImageInfo(QorVImage(img), flags, out, colors, depth);
        // EXPECT is used here and not ASSERT, because ASSERT returns without a value and compiles
        // only in functions that return void.
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(handler.reports.empty())
            << (handler.reports.empty() ? "" : handler.reports[0].message);
        // Kept before parsing, so the raw text is at hand for failure messages even when the
        // parser throws.
        _last = out.Data();
        return parseXml(_last);
    }

    // The XML text of the latest info() call. The next call overwrites it, so a test that compares
    // two answers must copy the first.
    std::string _last;

private:
    // Holds one reference for each image made by image().
    std::vector<VipsImage*> _owned;
};

// ---- block parsers ----------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, ChannelNamesAreBoundedByTheBlock)
{
    // The first block is given an explicit length of 10 because it contains a zero byte, which
    // would end a plain literal. That zero length ends the list, so the "z" entry behind it is not
    // returned. The block starting with 0xff announces 255 bytes where only two follow and yields
    // no name.
    struct Case
    {
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {std::string("\x03" "abc" "\x02" "de" "\x00" "\x01" "z", 10), {"abc", "de"}},
        {std::string("\x01" "a"), {"a"}},                       // end of block ends the list
        {std::string("\x03" "abc" "\x05" "ab"), {"abc"}},       // a name past the end ends it
        {std::string("\xff" "ab"), {}},
        {std::string(), {}},
    };
    // The parser gets a pointer and a length, so the block needs no terminator. For 3 "abc" 5 "ab"
    // the second entry asks for five bytes with two left; it is dropped whole, not returned as
    // "ab".
    for (const auto& c : cases)
        EXPECT_EQ(NRipUtils::_parseChannelNames(c.bytes.data(), c.bytes.size()), c.names)
            << c.bytes.size();

    // Mac Roman bytes come back as UTF-8.
    std::string roman("\x01\x80", 2);
    // Mac Roman 0x80 is a capital A with diaeresis, U+00C4, which UTF-8 writes as C3 84.
    EXPECT_EQ(NRipUtils::_parseChannelNames(roman.data(), roman.size()),
        std::vector<std::string>{"\xC3\x84"});
    // A UTF-8 byte-order mark keeps the bytes as UTF-8, without the mark.
    std::string marked("\x05\xEF\xBB\xBF\xC3\x84", 6);
    // The length 5 counts the three bytes of the mark and the two of the letter. Without regard to
    // the mark, C3 and 84 would each be taken as a Mac Roman character and give two wrong letters.
    EXPECT_EQ(NRipUtils::_parseChannelNames(marked.data(), marked.size()),
        std::vector<std::string>{"\xC3\x84"});
}

TEST_F(ProbeImageInfoTest, RecordBlocksDropAShortTail)
{
    // Two full records are built, and the calls below pass fewer bytes than that, so the parser
    // has to work from the length and not from what lies behind it.
    std::string colors =
        probeDisplayRecord(2, 1, 2, 3, 4, -5, 7) + probeDisplayRecord(0, 9, 9, 9, 0, 100, 0);
    // One byte short of two records: the first is complete and is returned, the second is dropped
    // and not filled up.
    auto parsed = NRipUtils::_parseChannelColors(colors.data(), colors.size() - 1);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].colorSpace, 2);
    EXPECT_EQ(parsed[0].components[3], 4);
    // A negative opacity must survive, so the field has to be read as signed.
    EXPECT_EQ(parsed[0].opacity, -5);
    EXPECT_EQ(parsed[0].kind, 7);
    // 13 bytes are still less than one record, so nothing comes back.
    EXPECT_TRUE(NRipUtils::_parseChannelColors(colors.data(), 13).empty());

    std::string colorations = record260("One", 11) + record260("Two", 22);
    // 519 of 520 bytes are passed. The first 260 make a record, the remaining 259 do not.
    auto cs = NRipUtils::_parseColorationsInfo(colorations.data(), colorations.size() - 1);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].name, "One");
    EXPECT_EQ(cs[0].id, 11);

    // A start value that appears in no block, to see whether a failed call writes to version.
    int32_t version = 77;
    std::vector<NRipUtils::PanelInfo> panels;
    // Three bytes cannot hold the four-byte version, which is the case where the parser returns
    // false and leaves version alone.
    EXPECT_FALSE(NRipUtils::_parsePanelsInfo("\x01\x02\x03", 3, version, panels));
    EXPECT_EQ(version, 77);
    std::string vv = int32Bytes(4) + record260("P", 3);
    // 263 bytes: four for the version and 259 for a record that needs 260. A readable version is
    // enough for success, so the result is true with an empty panel list.
    EXPECT_TRUE(NRipUtils::_parsePanelsInfo(vv.data(), vv.size() - 1, version, panels));
    EXPECT_EQ(version, 4);
    EXPECT_TRUE(panels.empty());
}

TEST_F(ProbeImageInfoTest, UnterminatedNameStaysInItsField)
{
    // A 256-byte name without NUL: the id that follows must not become part of the name.
    std::string bytes(256, 'N');
    // The id consists of four 'A' bytes in any byte order, so a name read past its field would end
    // in "AAAA" and fail the comparison.
    bytes += int32Bytes(0x41414141);
    auto cs = NRipUtils::_parseColorationsInfo(bytes.data(), bytes.size());
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].name, std::string(256, 'N'));
    EXPECT_EQ(cs[0].id, 0x41414141);
}

TEST_F(ProbeImageInfoTest, NamesHoldOnlyXmlCharacters)
{
    // Control bytes in a name must not make the document unreadable.
    VipsImage* img = image(2, 2, 4, VIPS_INTERPRETATION_sRGB);
    // With four bands the three colour bands have names of their own, so this entry belongs to
    // index 3. The explicit length 6 counts the control byte as one character.
    RsrcReaderDouble::put(img, RsrcReaderDouble::kChannelNames,
        lengthPrefixed({std::string("a\x01<&\"b", 6)}));
    RsrcReaderDouble::put(img, RsrcReaderDouble::kColorationsInfo,
        record260(std::string("c\x02>d", 4), 1));
    // Parsing is itself a check: XML 1.0 forbids the characters 1 and 2 even in escaped form, so
    // one left in would make parseXml throw.
    auto doc = info(img);
    Element* root = doc->documentElement();
    auto names = children(child(root, "ChannelNames"), "channel");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[3]->getAttribute("name").find('\x01'), std::string::npos);
    // The markup characters must come back as they were after parsing, which shows that they were
    // escaped on writing and not removed with the control byte.
    EXPECT_NE(names[3]->getAttribute("name").find("<&\""), std::string::npos);
    auto col = children(child(root, "Colorations"), "Coloration");
    ASSERT_EQ(col.size(), 1u);
    EXPECT_NE(col[0]->getAttribute("name").find('>'), std::string::npos);
}

// ---- the document ------------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, RgbDocumentInOrderWithResolutionByUnit)
{
    // The header value 72 / 25.4 is stored as the float 2.8346457481. Times 25.4 in double
    // precision it gives 72.00000200271606; times 10 in single precision it gives
    // 28.34645843505859. The expected texts therefore fix the precision of each conversion as well
    // as the factor.
    struct Case
    {
        // The unit is matched without regard to case, and an image without the item is described
        // per centimetre.
        const char* unit;       // null: no item
        const char* resolution;
        const char* units;
    } cases[] = {
        {"in", "72.00000200271606", "dpi"},
        {"IN", "72.00000200271606", "dpi"},
        {"cm", "28.34645843505859", "pixel/cm"},
        {nullptr, "28.34645843505859", "pixel/cm"},
    };
    for (const auto& c : cases)
    {
        VipsImage* img = image(3, 2, 3, VIPS_INTERPRETATION_sRGB);
        // libvips keeps resolution in pixels per millimetre, so this is 72 pixels per inch
        // whatever unit the item names.
        img->Xres = float(72.0 / 25.4);
        img->Yres = float(72.0 / 25.4);
        if (c.unit)
            vips_image_set_string(img, "resolution-unit", c.unit);
        auto doc = info(img);
        Element* root = doc->documentElement();
        EXPECT_EQ(root->nodeName(), "ImageInfo");
        // The full list for an image that carries no blocks or profile and is asked for with flags
        // 0. An optional element that appeared without cause would fail here, as would a changed
        // order.
        EXPECT_EQ(childNames(root),
            (std::vector<std::string>{"Pages", "width", "height", "ResolutionX", "ResolutionY",
                "ResolutionUnits", "Space", "InkSet", "BitsPerComponent", "ChannelNames",
                "ChannelColors"}));
        EXPECT_EQ(text(root, "Pages"), "1");
        EXPECT_EQ(text(root, "width"), "3");
        EXPECT_EQ(text(root, "height"), "2");
        EXPECT_EQ(text(root, "ResolutionX"), c.resolution) << (c.unit ? c.unit : "none");
        EXPECT_EQ(text(root, "ResolutionY"), c.resolution);
        EXPECT_EQ(text(root, "ResolutionUnits"), c.units);
        EXPECT_EQ(text(root, "Space"), "RGB");
        EXPECT_EQ(child(root, "InkSet")->getAttribute("NumChannels"), "3");
        EXPECT_EQ(text(root, "BitsPerComponent"), "8");

        auto names = children(child(root, "ChannelNames"), "channel");
        ASSERT_EQ(names.size(), 3u);
        const char* expected[] = {"Red", "Green", "Blue"};
        // The previews are the display colours scaled from 16 to 8 bits. Red is shown as
        // "0,255,255" because its stored colour is "0,65535,65535", the complement of the
        // channel's name.
        const char* previews[] = {"0,255,255", "255,0,255", "255,255,0"};
        auto colors = children(child(root, "ChannelColors"), "channel");
        ASSERT_EQ(colors.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(names[i]->getAttribute("name"), expected[i]);
            EXPECT_EQ(names[i]->getAttribute("index"), std::to_string(i));
            EXPECT_EQ(colors[i]->getAttribute("index"), std::to_string(i));
            EXPECT_EQ(colors[i]->getAttribute("previewRGB"), previews[i]);
            EXPECT_EQ(colors[i]->getAttribute("Space"), "RGB");
            EXPECT_EQ(colors[i]->getAttribute("opacity"), "100");
            EXPECT_EQ(colors[i]->getAttribute("kind"), "0");
        }
        EXPECT_EQ(colors[0]->getAttribute("color"), "0,65535,65535");
    }
}

TEST_F(ProbeImageInfoTest, ExtraBandsTakeBlockEntriesThenGeneratedOnes)
{
    // Block entries begin at the first band after the colour bands, so "Spot" lands on index 3.
    // Generated names count from 1 for the bands still left: index 4 is "Alpha 1", not "Alpha 2".
    // Entries without a band, such as "S2" and "S3" for four bands, are dropped.
    struct Case
    {
        int bands;
        int type;
        std::vector<std::string> blockNames;
        std::vector<std::string> names;     // all bands, in index order
        // How many leading bands are named by the colour space. Multiband and unknown types have
        // none, so their generated names start at index 0.
        int processColors;
    } cases[] = {
        {5, VIPS_INTERPRETATION_sRGB, {"Spot"}, {"Red", "Green", "Blue", "Spot", "Alpha 1"}, 3},
        {4, VIPS_INTERPRETATION_RGB, {"S1", "S2", "S3"}, {"Red", "Green", "Blue", "S1"}, 3},
        {2, VIPS_INTERPRETATION_B_W, {}, {"Gray", "Alpha 1"}, 1},
        {5, VIPS_INTERPRETATION_MULTIBAND, {},
            {"Alpha 1", "Alpha 2", "Alpha 3", "Alpha 4", "Alpha 5"}, 0},
        {2, 20, {}, {"Alpha 1", "Alpha 2"}, 0},
    };
    for (const auto& c : cases)
    {
        // Marks failures with one number for both values: two bands of type 20 read as 220.
        SCOPED_TRACE(c.bands * 100 + c.type);
        VipsImage* img = image(2, 2, c.bands, c.type);
        // The zero byte added after the names is the length that closes the list.
        if (!c.blockNames.empty())
            RsrcReaderDouble::put(img, RsrcReaderDouble::kChannelNames,
                lengthPrefixed(c.blockNames) + std::string(1, '\0'));
        auto doc = info(img);
        Element* root = doc->documentElement();
        auto names = children(child(root, "ChannelNames"), "channel");
        std::vector<std::string> got;
        for (size_t i = 0; i < names.size(); ++i)
        {
            got.push_back(names[i]->getAttribute("name"));
            EXPECT_EQ(names[i]->getAttribute("index"), std::to_string(i));
        }
        EXPECT_EQ(got, c.names);
        auto colors = children(child(root, "ChannelColors"), "channel");
        // The colour list is as long as the name list, even where no colour block exists.
        ASSERT_EQ(colors.size(), std::max<size_t>(c.names.size(), size_t(c.processColors)));
        for (size_t i = 0; i < colors.size(); ++i)
        {
            EXPECT_EQ(colors[i]->getAttribute("index"), std::to_string(i));
            // No colours are stored on these images, so the bands past the colour bands take the
            // default, which is plain red in 16-bit and 8-bit form.
            if (int(i) >= c.processColors)
            {
                EXPECT_EQ(colors[i]->getAttribute("color"), "65535,0,0");
                EXPECT_EQ(colors[i]->getAttribute("previewRGB"), "255,0,0");
                EXPECT_EQ(colors[i]->getAttribute("Space"), "RGB");
            }
        }
    }
}

TEST_F(ProbeImageInfoTest, SpaceWordsAndProfileEligibility)
{
    struct Case
    {
        int type;
        int bands;
        const char* space;
    } cases[] = {
        {VIPS_INTERPRETATION_MULTIBAND, 2, "MULTICHANNEL"},
        {VIPS_INTERPRETATION_B_W, 1, "GRAY"},
        {VIPS_INTERPRETATION_GREY16, 1, "GRAY"},
        {VIPS_INTERPRETATION_LAB, 3, "LAB"},
        {VIPS_INTERPRETATION_LABS, 3, "LAB"},
        {VIPS_INTERPRETATION_CMYK, 4, "CMYK"},
        {VIPS_INTERPRETATION_RGB16, 3, "RGB"},
        {VIPS_INTERPRETATION_XYZ, 3, "Not supported"},
        {20, 3, "Not supported"},
        {27, 3, "Not supported"},
    };
    for (const auto& c : cases)
    {
        // The pixels stay 8-bit for every type, including LAB and RGB16. The word must follow the
        // interpretation in the header and not the sample format.
        VipsImage* img = image(2, 2, c.bands, c.type);
        auto doc = info(img);
        EXPECT_EQ(text(doc->documentElement(), "Space"), c.space) << c.type;
    }
}

TEST_F(ProbeImageInfoTest, StoredChannelColorsByTheirSpace)
{
    // Eight bands are three colour bands plus five more, so the five records below land on indexes
    // 3 to 7 in order.
    VipsImage* img = image(2, 2, 8, VIPS_INTERPRETATION_sRGB);
    // The record holds unsigned components, so -2000 travels as 63536 and has to be read as signed
    // again for Lab. Lab components are in hundredths: 5000 and -2000 mean 50 and -20.
    int16_t a = -2000;
    std::string block = probeDisplayRecord(2, 0, 65535, 65535, 65535, 50, 1)     // CMYK full cyan
                        + probeDisplayRecord(7, 5000, uint16_t(a), 0, 0, 100, 0) // Lab 50, -20, 0
                        + probeDisplayRecord(0, 0, 0, 65535, 0, -1, 2)           // RGB blue
                        + probeDisplayRecord(8, 65535, 0, 0, 0, 100, 0)          // grey
                        + probeDisplayRecord(5, 1, 2, 3, 4, 100, 0);             // unknown space
    RsrcReaderDouble::put(img, RsrcReaderDouble::kChannelColors, block);
    auto doc = info(img);
    auto colors = children(child(doc->documentElement(), "ChannelColors"), "channel");
    ASSERT_EQ(colors.size(), 8u);
    EXPECT_EQ(colors[3]->getAttribute("Space"), "CMYK");
    // CMYK components run backwards: 0 is full ink and 65535 is none. The stored numbers are
    // written out unchanged, and only the preview is converted.
    EXPECT_EQ(colors[3]->getAttribute("color"), "0,65535,65535,65535");
    EXPECT_EQ(colors[3]->getAttribute("opacity"), "50");
    EXPECT_EQ(colors[3]->getAttribute("kind"), "1");
    int r, g, b;
    // Previews of CMYK and Lab go through a colour conversion, so only ranges are checked. The
    // count of 3 makes sure r, g and b were set before they are used.
    ASSERT_EQ(sscanf(colors[3]->getAttribute("previewRGB").c_str(), "%d,%d,%d", &r, &g, &b), 3);
    EXPECT_LT(r, 100);      // cyan: little red, much green and blue
    EXPECT_GT(b, 180);

    EXPECT_EQ(colors[4]->getAttribute("Space"), "LAB");
    EXPECT_EQ(colors[4]->getAttribute("color"), "5000,-2000,0");
    ASSERT_EQ(sscanf(colors[4]->getAttribute("previewRGB").c_str(), "%d,%d,%d", &r, &g, &b), 3);
    EXPECT_LT(r, g);        // negative a: greenish
    // Green is held between 100 and 160, so a preview that lost the lightness of 50 would be
    // noticed as well as one that lost the sign of a.
    EXPECT_GT(g, 100);
    EXPECT_LT(g, 160);

    // An RGB record needs only scaling, from 65535 to 255, so its preview can be compared exactly.
    EXPECT_EQ(colors[5]->getAttribute("previewRGB"), "0,0,255");
    EXPECT_EQ(colors[5]->getAttribute("opacity"), "-1");
    EXPECT_EQ(colors[5]->getAttribute("kind"), "2");
    EXPECT_EQ(colors[6]->getAttribute("Space"), "GRAY");
    // A grey record has one meaningful component, so one number is written and not four.
    EXPECT_EQ(colors[6]->getAttribute("color"), "65535");
    // A space number that is not recognised still yields an element, so the indexes stay in step
    // with the bands. Its space and colour are left empty.
    EXPECT_EQ(colors[7]->getAttribute("Space"), "");
    EXPECT_EQ(colors[7]->getAttribute("color"), "");
    EXPECT_EQ(colors[7]->getAttribute("index"), "7");

    // Records past the band count are dropped.
    VipsImage* four = image(2, 2, 4, VIPS_INTERPRETATION_sRGB);
    RsrcReaderDouble::put(four, RsrcReaderDouble::kChannelColors,
                          probeDisplayRecord(0, 0, 0, 65535, 0, 80, 3) +
                              probeDisplayRecord(2, 0, 0, 0, 0, 100, 0));
    auto doc4 = info(four);
    auto c4 = children(child(doc4->documentElement(), "ChannelColors"), "channel");
    ASSERT_EQ(c4.size(), 4u);
    // One extra band takes one record, here the blue one at index 3. The CMYK record after it has
    // no band.
    EXPECT_EQ(c4[3]->getAttribute("color"), "0,0,65535");
    EXPECT_EQ(c4[3]->getAttribute("opacity"), "80");
}

TEST_F(ProbeImageInfoTest, VirtualVisionColorationsAndRepeat)
{
    VipsImage* img = image(40, 20, 3, VIPS_INTERPRETATION_sRGB);
    // The panel block is the version followed by 260-byte records, 4 + 4 * 260 = 1044 bytes. The
    // number in each record is its group.
    RsrcReaderDouble::put(img, RsrcReaderDouble::kPanelInfo,
        int32Bytes(2) + record260("A", 0) + record260("B", 3) + record260("C", 3)
            + record260("D", 5));
    RsrcReaderDouble::put(img, RsrcReaderDouble::kColorationsInfo,
        record260("Blue", 9) + record260("Red", -4));
    // The repeat data is stored as the raw bytes of the struct. Its size is taken from areaRect,
    // whose four numbers are in the order top, left, bottom, right.
    qorTypes::TVRapportInfo rap{};
    rap.direction = 1;
    rap.fractionHigh = 1;
    rap.fractionLow = 2;
    rap.tileRect = {0, 0, 20, 40};
    rap.areaRect = {0, 0, 20, 40};
    rap.offsetX = 0;
    rap.offsetY = 0;
    RsrcReaderDouble::put(img, RsrcReaderDouble::kRapport,
        std::string(reinterpret_cast<const char*>(&rap), sizeof rap));
    auto doc = info(img);
    Element* root = doc->documentElement();
    EXPECT_EQ(childNames(root),
        (std::vector<std::string>{"Pages", "width", "height", "ResolutionX", "ResolutionY",
            "ResolutionUnits", "Space", "InkSet", "BitsPerComponent", "Rapport", "ChannelNames",
            "ChannelColors", "VirtualVision", "Colorations"}))
        << _last;

    Element* vv = child(root, "VirtualVision");
    ASSERT_NE(vv, nullptr);
    EXPECT_EQ(vv->getAttribute("version"), "2");
    // The groups are 0, 3, 3 and 5. The numbers 3 and 5 count once each and the panel without a
    // group adds one, which makes 3.
    EXPECT_EQ(vv->getAttribute("groups"), "3");
    auto panels = children(vv, "Panel");
    ASSERT_EQ(panels.size(), 4u);
    const char* groups[] = {"", "3", "3", "5"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(panels[i]->getAttribute("Id"), std::to_string(i));
        EXPECT_EQ(panels[i]->getAttribute("GroupID"), groups[i]);
        // getAttribute gives an empty string for a missing attribute too, so hasAttribute is
        // needed to show that group 0 writes no GroupID at all.
        EXPECT_EQ(panels[i]->hasAttribute("GroupID"), i != 0);
    }
    auto col = children(child(root, "Colorations"), "Coloration");
    ASSERT_EQ(col.size(), 2u);
    // Coloration ids are signed and are written with their sign. They come from the record, unlike
    // the panel Id above, which is the position in the block.
    EXPECT_EQ(col[1]->getAttribute("Id"), "-4");
    EXPECT_EQ(col[1]->getAttribute("name"), "Red");

    Element* r = child(root, "Rapport");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r, "direction"), "Horizontal");
    EXPECT_EQ(text(r, "fraction_high"), "1");
    EXPECT_EQ(text(r, "fraction_low"), "2");
    // From {0, 0, 20, 40}: width is 40 - 0 and height is 20 - 0. Reading the numbers as left, top,
    // right, bottom would swap the two.
    EXPECT_EQ(text(r, "width"), "40");
    EXPECT_EQ(text(r, "height"), "20");

    // Without a repeat area the size is left out.
    VipsImage* bare = image(40, 20, 3, VIPS_INTERPRETATION_sRGB);
    // A direction outside the known ones still gives an element, with the word "Unknown".
    rap.direction = 7;
    // Only the area is emptied and tileRect keeps its size, so the missing width and height below
    // show that the tile is not used in its place.
    rap.areaRect = {0, 0, 0, 0};
    RsrcReaderDouble::put(bare, RsrcReaderDouble::kRapport,
        std::string(reinterpret_cast<const char*>(&rap), sizeof rap));
    auto doc2 = info(bare);
    Element* r2 = child(doc2->documentElement(), "Rapport");
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(text(r2, "direction"), "Unknown");
    EXPECT_EQ(childNames(r2), (std::vector<std::string>{"direction", "fraction_high",
                                  "fraction_low", "offsetX", "offsetY"}));
}

TEST_F(ProbeImageInfoTest, PanelBlockWithOnlyTheVersion)
{
    struct Case
    {
        // Four bytes are the shortest block with a readable version. No record follows, so the
        // element has its attributes, zero groups and no Panel children.
        std::string block;
        bool attributes;
    } cases[] = {{int32Bytes(9), true}};
    for (const auto& c : cases)
    {
        VipsImage* img = image(2, 2, 3, VIPS_INTERPRETATION_sRGB);
        RsrcReaderDouble::put(img, RsrcReaderDouble::kPanelInfo, c.block);
        auto doc = info(img);
        Element* vv = child(doc->documentElement(), "VirtualVision");
        ASSERT_NE(vv, nullptr) << _last;
        EXPECT_EQ(vv->hasAttribute("version"), c.attributes);
        if (c.attributes)
        {
            EXPECT_EQ(vv->getAttribute("version"), "9");
            EXPECT_EQ(vv->getAttribute("groups"), "0");
        }
        EXPECT_TRUE(childNames(vv).empty());
    }
}

// ---- coverage ----------------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, CoverageMatchesLibvipsHistogram)
{
    // Quantity is the share of pixels that are not 255, and gray is the mean darkness. For 0, 128,
    // 255, 255 two of four pixels count, so 50; the darkness is (255 + 127) / (4 * 255) = 37.45
    // percent. For 1, 2, 3, 254 it is 760 / 1020 = 74.51 percent, rounded to two decimals.
    struct Case
    {
        std::vector<uint8_t> pixels;    // one band, 4 x 1
        const char* quantity;
        const char* gray;
    } cases[] = {
        {{255, 255, 255, 255}, "0", "0"},
        {{0, 0, 0, 0}, "100", "100"},
        {{0, 128, 255, 255}, "50", "37.45"},
        {{1, 2, 3, 254}, "100", "74.51"},
    };
    for (const auto& c : cases)
    {
        VipsImage* img = image(4, 1, 1, VIPS_INTERPRETATION_B_W, c.pixels);
        // Flag value 1 asks for the coverage, which adds two elements after everything else.
        auto doc = info(img, 1);
        Element* root = doc->documentElement();
        auto names = childNames(root);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], "Coverages");
        EXPECT_EQ(names.back(), "Histograms");
        Element* cov = child(child(root, "Coverages"), "Coverage");
        ASSERT_NE(cov, nullptr);
        // Compared as numbers, so the test does not depend on how many decimals are written.
        EXPECT_NEAR(std::stod(cov->getAttribute("quantity")), std::stod(c.quantity), 1e-9);
        EXPECT_NEAR(std::stod(cov->getAttribute("gray")), std::stod(c.gray), 1e-9);
        EXPECT_EQ(cov->getAttribute("index"), "0");

        VipsImage* hist = nullptr;
        ASSERT_EQ(vips_hist_find(img, &hist, nullptr), 0);
        // Puts the histogram into memory, so that its data pointer can be read directly. For 8-bit
        // input it holds 256 unsigned counts.
        VipsImage* histMem = vips_image_copy_memory(hist);
        const unsigned* counts = reinterpret_cast<const unsigned*>(histMem->data);
        std::string expected;
        for (int i = 0; i < 256; ++i)
            expected += (i ? "," : "") + std::to_string(counts[i]);
        // Both images come straight from libvips and are not in the fixture's list, so they are
        // released here.
        g_object_unref(histMem);
        g_object_unref(hist);
        Element* h = child(child(root, "Histograms"), "Histogram");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->innerText(), expected);
        EXPECT_EQ(h->getAttribute("index"), "0");
    }
}

TEST_F(ProbeImageInfoTest, SixteenBitCoverageAtTheEnds)
{
    // 65535 is blank and 0 is full in 16-bit images. A measure that still took 255 as blank would
    // fail on the first case.
    struct Case
    {
        uint16_t value;
        double quantity;
        double gray;
    } cases[] = {{65535, 0, 0}, {0, 100, 100}};
    for (const auto& c : cases)
    {
        std::vector<uint16_t> px(4 * 3, c.value);
        // image() takes bytes, so the twelve 16-bit samples are handed over as 24 bytes in machine
        // order.
        std::vector<uint8_t> raw(reinterpret_cast<uint8_t*>(px.data()),
            reinterpret_cast<uint8_t*>(px.data()) + px.size() * 2);
        auto doc = info(image(2, 2, 3, VIPS_INTERPRETATION_RGB16, raw, VIPS_FORMAT_USHORT), 1);
        auto cov = children(child(doc->documentElement(), "Coverages"), "Coverage");
        ASSERT_EQ(cov.size(), 3u) << c.value;
        for (Element* e : cov)
        {
            EXPECT_NEAR(std::stod(e->getAttribute("quantity")), c.quantity, 1e-9) << c.value;
            EXPECT_NEAR(std::stod(e->getAttribute("gray")), c.gray, 1e-9) << c.value;
        }
    }
}

TEST_F(ProbeImageInfoTest, CoveragePerBand)
{
    // Two bands with different values: each band's histogram and coverage are its own.
    std::vector<uint8_t> px = {0, 255, 10, 255, 20, 200, 255, 255};
    VipsImage* img = image(4, 1, 2, VIPS_INTERPRETATION_MULTIBAND, px);
    auto doc = info(img, 1);
    Element* root = doc->documentElement();
    auto cov = children(child(root, "Coverages"), "Coverage");
    auto hist = children(child(root, "Histograms"), "Histogram");
    ASSERT_EQ(cov.size(), 2u);
    ASSERT_EQ(hist.size(), 2u);
    EXPECT_NEAR(std::stod(cov[0]->getAttribute("quantity")), 75, 1e-9);
    EXPECT_NEAR(std::stod(cov[1]->getAttribute("quantity")), 25, 1e-9);
    for (int band = 0; band < 2; ++band)
    {
        VipsImage* one = nullptr;
        VipsImage* h = nullptr;
        // The band is extracted first because vips_hist_find on the whole image gives a histogram
        // with two interleaved bands, and reading counts in sequence would mix them.
        ASSERT_EQ(vips_extract_band(img, &one, band, nullptr), 0);
        ASSERT_EQ(vips_hist_find(one, &h, nullptr), 0);
        VipsImage* mem = vips_image_copy_memory(h);
        const unsigned* counts = reinterpret_cast<const unsigned*>(mem->data);
        std::string expected;
        for (int i = 0; i < 256; ++i)
            expected += (i ? "," : "") + std::to_string(counts[i]);
        EXPECT_EQ(hist[band]->innerText(), expected) << band;
        EXPECT_EQ(hist[band]->getAttribute("index"), std::to_string(band));
        EXPECT_EQ(cov[band]->getAttribute("index"), std::to_string(band));
        g_object_unref(mem);
        g_object_unref(h);
        g_object_unref(one);
    }
}

TEST_F(ProbeImageInfoTest, CoverageRefusesLabButMeasuresLabS)
{
    // Coverage that cannot be measured is no failure of the description: info() still expects
    // success and no report, and the two elements are simply absent.
    auto lab = info(image(2, 2, 3, VIPS_INTERPRETATION_LAB, {}, VIPS_FORMAT_FLOAT), 1);
    EXPECT_EQ(child(lab->documentElement(), "Coverages"), nullptr);
    EXPECT_EQ(child(lab->documentElement(), "Histograms"), nullptr);

    auto labs = info(image(2, 2, 3, VIPS_INTERPRETATION_LABS, {}, VIPS_FORMAT_SHORT), 1);
    Element* cov = child(labs->documentElement(), "Coverages");
    ASSERT_NE(cov, nullptr);
    EXPECT_EQ(children(cov, "Coverage").size(), 3u);
    EXPECT_EQ(children(child(labs->documentElement(), "Histograms"), "Histogram").size(), 3u);
}

TEST_F(ProbeImageInfoTest, CoverageCallSizeAndRefusals)
{
    // Size is the text's length plus one; refusals touch nothing and report nothing.
    unsigned long size = 0;
    void* out = nullptr;
    // Called directly, the coverage comes as a document of its own, whose root has only the two
    // lists.
    ASSERT_EQ(NRipUtils::_getImageCoverage(
                  QorVImage(image(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND)), &size, &out),
        0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, std::strlen(static_cast<char*>(out)) + 1);
    auto doc = parseXml(static_cast<char*>(out));
    EXPECT_EQ(childNames(doc->documentElement()),
        (std::vector<std::string>{"Coverages", "Histograms"}));
    // The buffer belongs to the caller and is released with free, not delete.
    free(out);

    // Both outputs get recognisable values, and out points to a valid address, so a refusal that
    // cleared or set either of them would show at the end.
    size = 42;
    out = &size;
    EXPECT_EQ(NRipUtils::_getImageCoverage(QorVImage(), &size, &out), -1);
    EXPECT_EQ(NRipUtils::_getImageCoverage(
                  QorVImage(image(2, 2, 3, VIPS_INTERPRETATION_LAB, {}, VIPS_FORMAT_FLOAT)),
                  &size, &out),
        -1);
    // vips_Lab2LabQ packs the pixels in the LabQ coding and returns a new reference, which the
    // fixture does not own and which is released below.
    VipsImage* labq = nullptr;
    ASSERT_EQ(vips_Lab2LabQ(image(2, 2, 3, VIPS_INTERPRETATION_LAB, {}, VIPS_FORMAT_FLOAT), &labq,
                  nullptr),
        0);
    labq->Type = VIPS_INTERPRETATION_MULTIBAND;     // refused by its coding alone
    EXPECT_EQ(NRipUtils::_getImageCoverage(QorVImage(labq), &size, &out), -1);
    g_object_unref(labq);
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(out, &size);
    // The direct call signals a refusal by -1 alone, unlike getImageInfo, which also makes a
    // report for an empty handle.
    EXPECT_TRUE(handler.reports.empty());
}

// ---- quantizer ---------------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, QuantizerMessagesForRefusedSpaces)
{
    // These spaces do not fail the call. The refusal becomes the text of the Quantizer element,
    // and it uses the same words as the Space element.
    struct Case
    {
        int type;
        int bands;
        const char* word;
    } cases[] = {
        {VIPS_INTERPRETATION_MULTIBAND, 5, "MULTICHANNEL"},
        {VIPS_INTERPRETATION_B_W, 1, "GRAY"},
        {VIPS_INTERPRETATION_GREY16, 1, "GRAY"},
        {VIPS_INTERPRETATION_CMYK, 4, "CMYK"},
    };
    for (const auto& c : cases)
    {
        // Flag value 2 asks for the palette.
        auto doc = info(image(2, 2, c.bands, c.type), 2);
        Element* root = doc->documentElement();
        EXPECT_EQ(childNames(root).back(), "Quantizer");
        EXPECT_EQ(text(root, "Quantizer"),
            std::string("Filter does not support ") + c.word + " input color space");
    }
}

TEST_F(ProbeImageInfoTest, QuantizerPaletteAndItsFailures)
{
    // Two colours, red and blue, 8-bit and the same colours at 16 bits.
    std::vector<uint8_t> px8 = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    std::vector<uint16_t> px16;
    // 257 maps the 8-bit range exactly onto 16 bits, 0 to 0 and 255 to 65535, so both images show
    // the same two colours.
    for (uint8_t v : px8)
        px16.push_back(uint16_t(v * 257));
    std::vector<uint8_t> raw16(reinterpret_cast<uint8_t*>(px16.data()),
        reinterpret_cast<uint8_t*>(px16.data()) + px16.size() * 2);

    // Runs the palette for up to eight colours and gives the RGB texts. They are sorted because
    // the test does not rely on the order of the entries.
    auto palette = [&](VipsImage* img, int depth = 6) {
        auto doc = info(img, 2, 8, depth);
        std::vector<std::string> rgb;
        for (Element* e : children(child(doc->documentElement(), "Quantizer"), "Color"))
            rgb.push_back(e->getAttribute("RGB"));
        std::sort(rgb.begin(), rgb.end());
        return rgb;
    };
    auto p8 = palette(image(2, 2, 3, VIPS_INTERPRETATION_sRGB, px8));
    auto p16 = palette(image(2, 2, 3, VIPS_INTERPRETATION_RGB16, raw16, VIPS_FORMAT_USHORT));
    // Eight colours are allowed but the image has two, so two entries are listed and none are made
    // up.
    EXPECT_EQ(p8, (std::vector<std::string>{"0,0,255", "255,0,0"}));
    EXPECT_EQ(p16, p8);
    // A greater depth must not change a palette that already has both colours exactly.
    EXPECT_EQ(palette(image(2, 2, 3, VIPS_INTERPRETATION_sRGB, px8), 12), p8);

    // Unlike the spaces refused with a message, these make the whole call fail: too many colours
    // for a usable space, and a space that is not supported although the colour count is fine.
    struct Bad
    {
        int type;
        int colors;
    } bad[] = {{VIPS_INTERPRETATION_sRGB, 33}, {VIPS_INTERPRETATION_XYZ, 8}};

    for (const auto& b : bad)
    {
        // Filled beforehand to show that a failed call leaves the output as it was.
        NString out("unchanged");
        EXPECT_EQ(NRipUtils::getImageInfo(QorVImage(image(2, 2, 3, b.type, px8)), 2, out,
                      b.colors, 6),
            -1);
        EXPECT_EQ(out.Data(), "unchanged");
        ASSERT_EQ(handler.reports.size(), 1u) << b.type;
        EXPECT_EQ(handler.reports[0].code, 120);
        // Each round expects exactly one report, so the list must be empty before the next one.
        handler.reports.clear();
    }
}

TEST_F(ProbeImageInfoTest, QuantizerListsEveryColourFoundForLabImages)
{
    // The palette search accepts Lab images; the element lists as many colours as it found.
    struct Case
    {
        int type;
        VipsBandFormat format;
    } cases[] = {
        {VIPS_INTERPRETATION_LAB, VIPS_FORMAT_FLOAT},
        {VIPS_INTERPRETATION_LABS, VIPS_FORMAT_SHORT},
        {VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR},
    };
    for (const auto& c : cases)
    {
        VipsImage* img = image(2, 2, 3, c.type, {}, c.format);
        // Goes in as the most colours wanted and comes back as the number found. The element is
        // compared with this result and not with a fixed number.
        int found = 8;
        int size = 0;
        // No palette buffer is passed, as only the count is needed here.
        ASSERT_EQ(QorVImage(img).qorQuantizer(&found, 6, nullptr, &size), 0);
        ASSERT_GT(found, 0);
        auto doc = info(img, 2);
        EXPECT_EQ(children(child(doc->documentElement(), "Quantizer"), "Color").size(),
            size_t(found))
            << c.type << " " << _last.substr(_last.find("<Quantizer"));
    }
}

TEST_F(ProbeImageInfoTest, QuantizerShowsEachEntryOfTheImagesOwnPalette)
{
    // Black and white in each layout: Lab entries come back as 8-bit L, a, b (a and b around
    // 128), 16-bit RGB as its high bytes.
    auto bytesOf = [](const auto& samples) {
        // Turns samples of any type into the bytes that image() takes, in machine order, so a row
        // can state its pixels as float, signed or unsigned values.
        const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
        return std::vector<uint8_t>(p, p + samples.size() * sizeof samples[0]);
    };
    // White shows the scales: L is 100 as float and 32767 as LabS, and both become 255, while a
    // and b of 0 become 128. For 16-bit RGB, 65535 becomes 255.
    struct Case
    {
        const char* what;
        int type;
        VipsBandFormat format;
        std::vector<uint8_t> pixels;    // black, white, black, white
        std::vector<std::vector<int>> expected;     // sorted by L or R
    } cases[] = {
        {"Lab float", VIPS_INTERPRETATION_LAB, VIPS_FORMAT_FLOAT,
            bytesOf(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 0, 0, 100, 0, 0}),
            {{0, 128, 128}, {255, 128, 128}}},
        {"LabS", VIPS_INTERPRETATION_LABS, VIPS_FORMAT_SHORT,
            bytesOf(std::vector<int16_t>{0, 0, 0, 32767, 0, 0, 0, 0, 0, 32767, 0, 0}),
            {{0, 128, 128}, {255, 128, 128}}},
        {"RGB16", VIPS_INTERPRETATION_RGB16, VIPS_FORMAT_USHORT,
            bytesOf(std::vector<uint16_t>{0, 0, 0, 65535, 65535, 65535, 0, 0, 0, 65535, 65535,
                65535}),
            {{0, 0, 0}, {255, 255, 255}}},
        {"sRGB", VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR,
            {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}, {{0, 0, 0}, {255, 255, 255}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto doc = info(image(2, 2, 3, c.type, c.pixels, c.format), 2);
        std::vector<std::vector<int>> got;
        for (Element* e : children(child(doc->documentElement(), "Quantizer"), "Color"))
        {
            // Starts at -1 so that a component that could not be read does not pass as black.
            std::vector<int> v(3, -1);
            EXPECT_EQ(sscanf(e->getAttribute("RGB").c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]),
                3);
            got.push_back(v);
        }
        // Vectors sort by their first number, which puts black before white as in the expected
        // lists.
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got.size(), c.expected.size()) << _last.substr(_last.find("<Quantizer"));
        // A difference of up to 2 per component is accepted, so rounding on the way to 8 bits does
        // not matter.
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(got[i][k], c.expected[i][k], 2) << "entry " << i << " component " << k;
    }
}

// ---- file form ---------------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, FileChecksAndTheirMessages)
{
    std::string missing = temp() + "missing.tif";
    std::string folder = temp() + "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string empty = temp() + "empty.tif";
    // Creates a file of zero length, which exists and is a regular file but fails on its size.
    std::ofstream(empty).close();
    std::string garbage = temp() + "garbage.tif";
    // Present and not empty, so it gets past those checks and fails only when it is opened as an
    // image, which has its own code.
    std::ofstream(garbage) << "this is not an image at all, only some words";

    struct Case
    {
        std::string path;
        int code;
        std::string message;
    } cases[] = {
        {missing, 128, missing},
        {folder, 131, "Path " + folder + " is not a file"},
        {empty, 131, "File " + empty + " is busy or incompleted: the file is empty"},
        {garbage, 130, garbage},
    };
    // Each path fails at a different check. The folder and the empty file share code 131 and are
    // told apart by the message alone.
    for (const auto& c : cases)
    {
        NString out("unchanged");
        EXPECT_EQ(NRipUtils::getImageInfo(NPath(c.path), 0, out, 8, 6), -1) << c.path;
        EXPECT_EQ(out.Data(), "unchanged");
        expectReport(c.code, c.message);
    }
}

namespace
{

// A baseline RGB TIFF, one uncompressed strip, its directory before the pixels; keep is the
// number of pixel bytes actually written.
std::string handMadeTiff(uint32_t width, uint32_t height, size_t keep)
{
    // "II" marks little-endian data and 2a 00 is the TIFF number 42. The length 4 is given because
    // the last byte is NUL. The numbers below are copied in machine order, so the mark is right on
    // a little-endian machine.
    std::string out("II\x2a\x00", 4);
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const uint16_t entries = 10;
    const uint32_t ifd = 8;
    // Ten entries of 12 bytes follow the two-byte count, and a four-byte link closes the
    // directory: 8 + 2 + 120 + 4 = 134. The three bit depths take six bytes, so the pixels start
    // at 140.
    const uint32_t bitsAt = ifd + 2 + entries * 12 + 4;
    const uint32_t pixelsAt = bitsAt + 6;
    u32(ifd);
    u16(entries);
    // Writes one 12-byte entry. A single 16-bit value (type 3) sits in the first two bytes of the
    // value field and the rest is filled with zero. Three of them need six bytes and do not fit,
    // so for tag 258 the field holds their offset.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1)
        {
            u16(uint16_t(value));
            u16(0);
        }
        else
            u32(value);
    };
    // TIFF wants the entries in ascending order of tag, so a new one must go in its place, and
    // entries above must match the number written.
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, pixelsAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    // States the full strip size whatever keep is, so a shortened file still has a header that
    // describes the complete image.
    entry(279, 4, 1, width * height * 3);
    entry(284, 3, 1, 1);
    // A link of zero means that no further directory follows, so the file has one page.
    u32(0);
    // The three bit depths that tag 258 points to. They must stay between the directory and the
    // pixels, or both computed offsets are wrong.
    u16(8);
    u16(8);
    u16(8);
    out.append(keep, '\x40');
    return out;
}

} // namespace

TEST_F(ProbeImageInfoTest, TruncatedTiffFailsTheRowCheck)
{
    // The whole file opens and is described; the same file cut short in its pixels fails.
    std::string whole = temp() + "whole.tif";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // written and closed before it is opened below.
    std::ofstream(whole, std::ios::binary) << handMadeTiff(32, 32, 32 * 32 * 3);
    NString out;
    ASSERT_EQ(NRipUtils::getImageInfo(NPath(whole), 0, out, 8, 6), 0)
        << (handler.reports.empty() ? "" : handler.reports[0].message);
    EXPECT_NE(out.Data().find("<Format>TIFF</Format>"), std::string::npos);

    std::string cut = temp() + "cut.tif";
    // Keeps 16 of 32 rows, 1536 of 3072 pixel bytes. The directory comes before the pixels and
    // stays complete, so the file opens and the loss shows only when rows are read.
    std::ofstream(cut, std::ios::binary) << handMadeTiff(32, 32, 32 * 16 * 3);
    out = "unchanged";
    EXPECT_EQ(NRipUtils::getImageInfo(NPath(cut), 0, out, 8, 6), -1);
    EXPECT_EQ(out.Data(), "unchanged");
    expectReportWithReason(131, "File " + cut + " is busy or incompleted");
}

TEST_F(ProbeImageInfoTest, TruncatedPngFailsTheRowCheck)
{
    // A PNG cut in half, whose header still opens.
    NString out;
    VipsImage* img = image(64, 64, 3, VIPS_INTERPRETATION_sRGB);
    std::string png = temp() + "cut.png";
    // Without compression the 12288 pixel bytes take up nearly the whole file, so cutting it in
    // half falls well inside the rows. Zero pixels would otherwise shrink to a few bytes.
    ASSERT_EQ(vips_pngsave(img, png.c_str(), "compression", 0, nullptr), 0);
    // The content must be read before the stream below opens the same path and empties it.
    std::string bytes = readAll(png);
    std::ofstream(png, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size() / 2));
    out = "unchanged";
    EXPECT_EQ(NRipUtils::getImageInfo(NPath(png), 0, out, 8, 6), -1);
    EXPECT_EQ(out.Data(), "unchanged");
    expectReportWithReason(131, "File " + png + " is busy or incompleted");
}

TEST_F(ProbeImageInfoTest, OtherFlagBitsAndAnEmptyHandle)
{
    VipsImage* img = image(3, 3, 3, VIPS_INTERPRETATION_sRGB);
    info(img, 0);
    // A copy is needed, as the next info() call replaces _last.
    std::string plain = _last;
    // Sets every bit except the two that ask for coverage and palette. The answer must be the same
    // as for 0, so unknown bits are ignored.
    info(img, ~3ul);
    EXPECT_EQ(_last, plain);

    NString out("unchanged");
    EXPECT_EQ(NRipUtils::getImageInfo(QorVImage(), 0, out, 8, 6), -1);
    EXPECT_EQ(out.Data(), "unchanged");
    // An empty handle fails with one report, and it is cleared because this failure was expected.
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

TEST_F(ProbeImageInfoTest, FormatWordForTiffFilesOnly)
{
    // Large enough for several of the default 128-pixel tiles and for more than one pyramid level,
    // so the three TIFF layouts really differ.
    VipsImage* img = image(300, 300, 3, VIPS_INTERPRETATION_sRGB);
    struct Case
    {
        std::string name;
        int kind;       // 0 strip tiff, 1 tiled, 2 pyramid, 3 png
        const char* format;
    } cases[] = {
        {"strip.tif", 0, "TIFF"},
        {"tiled.tif", 1, "TIFFtiled"},
        {"pyr.tif", 2, "TIFFpyramid"},
        {"plain.png", 3, nullptr},
        {"b\xC3\xBCld:1.tif", 0, "TIFF"},     // UTF-8 and a colon in the name
    };
    for (const auto& c : cases)
    {
        std::string path = temp() + c.name;
        int rc = c.kind == 0 ? vips_tiffsave(img, path.c_str(), nullptr)
            : c.kind == 1    ? vips_tiffsave(img, path.c_str(), "tile", TRUE, nullptr)
            : c.kind == 2    ? vips_tiffsave(img, path.c_str(), "tile", TRUE, "pyramid", TRUE,
                                nullptr)
                             : vips_pngsave(img, path.c_str(), nullptr);
        ASSERT_EQ(rc, 0) << vips_error_buffer();
        NString out;
        ASSERT_EQ(NRipUtils::getImageInfo(NPath(path, 4), 0, out, 8, 6), 0)
            << c.name << (handler.reports.empty() ? "" : handler.reports[0].message);
        auto doc = parseXml(out.Data());
        Element* root = doc->documentElement();
        EXPECT_EQ(text(root, "width"), "300");
        if (c.format)
        {
            // The format word closes the document, after everything that describes the image
            // itself.
            EXPECT_EQ(childNames(root).back(), "Format") << c.name;
            EXPECT_EQ(text(root, "Format"), c.format);
        }
        else
            EXPECT_EQ(child(root, "Format"), nullptr);
    }
}

// ---- profile -----------------------------------------------------------------------------------

TEST_F(ProbeImageInfoTest, CachedProfileOnlyForEligibleSpaces)
{
    struct Case
    {
        int standard;       // the module's standard profile locked into the cache
        int type;
        int bands;
        const char* space;  // null: no "Profile"
    } cases[] = {
        {2, VIPS_INTERPRETATION_sRGB, 3, "RGB"},
        {3, VIPS_INTERPRETATION_B_W, 1, "GRAY"},
        {3, VIPS_INTERPRETATION_GREY16, 1, "GRAY"},
        {7, VIPS_INTERPRETATION_CMYK, 4, "CMYK"},
        {0, VIPS_INTERPRETATION_RGB, 3, "LAB"},     // the profile's space, not the image's
        {2, VIPS_INTERPRETATION_LAB, 3, nullptr},
        {2, VIPS_INTERPRETATION_MULTIBAND, 3, nullptr},
        {2, VIPS_INTERPRETATION_XYZ, 3, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Locking makes the profile known to the cache, where the description later finds it by
        // checksum. This has to happen before info() runs.
        qorCMMProfile profile = qorCMM_LockProfile(qorCMM_LoadStandardProfile(c.standard), 1);
        ASSERT_NE(profile, nullptr);
        uint32_t sum = qorCMM_ChecksumProfile(profile);
        char description[256] = {};
        ASSERT_EQ(qorCMM_GetProfileInformation(profile, 8, description, sizeof description), 0);
        // The handle is closed before the image is described, so the element can come only from
        // the cache and not from an open handle held by the test.
        qorCMM_CloseProfile(&profile);

        VipsImage* img = image(2, 2, c.bands, c.type, {},
            c.type == VIPS_INTERPRETATION_LAB ? VIPS_FORMAT_FLOAT : VIPS_FORMAT_UCHAR);
        // The image carries only the checksum, not the profile. The cast to int keeps the 32 bits,
        // though large checksums appear negative in the header.
        vips_image_set_int(img, "qor-icc-checksum", int(sum));
        auto doc = info(img);
        Element* p = child(doc->documentElement(), "Profile");
        // Lab, multiband and XYZ images carry a checksum that is in the cache and still get no
        // element, so it is the image's space that rules them out.
        ASSERT_EQ(p != nullptr, c.space != nullptr) << _last;
        if (p)
        {
            EXPECT_EQ(p->getAttribute("Space"), c.space);
            EXPECT_EQ(p->getAttribute("Description"), description);
            // Index 9 is the place right after BitsPerComponent, behind the nine elements that
            // every description starts with.
            EXPECT_EQ(childNames(doc->documentElement())[9], "Profile");
        }
    }
    // An unknown checksum is no failure and gives no element.
    VipsImage* img = image(2, 2, 3, VIPS_INTERPRETATION_sRGB);
    vips_image_set_int(img, "qor-icc-checksum", 0x5a5a5a5a);
    EXPECT_EQ(child(info(img)->documentElement(), "Profile"), nullptr);
}

TEST_F(ProbeImageInfoTest, HugeLazyImageIsDescribedFromOneRow)
{
    // 60000 x 60000 x 3 would be 10 GB if the description computed more than its last row.
    QorVImage huge = makeImage(60000, 60000, 3, VIPS_INTERPRETATION_sRGB);
    NString out;
    // Flags must be 0 here: coverage needs the value of every pixel and would compute the whole
    // image. One row is only 180000 bytes.
    ASSERT_EQ(NRipUtils::getImageInfo(huge, 0, out, 8, 6), 0);
    auto doc = parseXml(out.Data());
    EXPECT_EQ(text(doc->documentElement(), "width"), "60000");
}

TEST_F(ProbeImageInfoTest, ConcurrentCallsOnOneProfile)
{
    qorCMMProfile srgb = qorCMM_LockProfile(qorCMM_LoadStandardProfile(2), 1);
    ASSERT_NE(srgb, nullptr);
    uint32_t sum = qorCMM_ChecksumProfile(srgb);
    qorCMM_CloseProfile(&srgb);
    std::vector<VipsImage*> images;
    // The four images are alike and share one checksum, so the calls meet at the same cached
    // profile and must give equal texts. They are built before any thread starts, because image()
    // changes the fixture's list without a lock.
    for (int t = 0; t < 4; ++t)
    {
        images.push_back(image(16, 16, 4, VIPS_INTERPRETATION_sRGB));
        vips_image_set_int(images.back(), "qor-icc-checksum", int(sum));
        RsrcReaderDouble::put(images.back(), RsrcReaderDouble::kChannelNames,
            lengthPrefixed({"Spot"}));
    }
    // A single call before the threads start gives the reference text.
    std::string expected;
    {
        NString out;
        ASSERT_EQ(NRipUtils::getImageInfo(QorVImage(images[0]), 1, out, 8, 6), 0);
        expected = out.Data();
    }
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the result is checked once on the main thread.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
            {
                NString out;
                if (NRipUtils::getImageInfo(QorVImage(images[t]), 1, out, 8, 6) != 0
                    || out.Data() != expected)
                    ++mismatches;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Makes sure the compared text contains the profile, since without it the threads would agree
    // without having used the shared one.
    EXPECT_NE(expected.find("<Profile"), std::string::npos);
}
