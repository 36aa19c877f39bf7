// PropertyListTest.cpp (qormatch_model tests)

#include "KeyedArchive.h"
#include "PropertyList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies by iterator and not as a C string, so zero bytes inside the text survive. The broken
// binary case with forty of them depends on this.
std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Sends a value through the binary writer and the reader. The buffer ends with this function, so
// the returned tree has to own whatever it keeps.
PlistRef readBack(const PlistValue& value)
{
    const std::vector<uint8_t> data = PropertyList::writeBinary(value);
    return PropertyList::read(data.data(), data.size());
}

} // namespace

TEST(PropertyList, BinaryRoundTripKeepsEveryKind)
{
    // The values are picked to reach different encodings: 200 fits one byte and 70000 needs more
    // than two, a UID of 300 needs two, and twenty characters exceed the 14 that fit in a marker
    // byte. The emoji lies outside the 16-bit range and takes a surrogate pair in UTF-16.
    PlistRef root = PlistValue::dictionary({
        {"small", PlistValue::integer(200)},
        {"wide", PlistValue::integer(70000)},
        {"negative", PlistValue::integer(-5)},
        {"single", PlistValue::real(0.1f, true)},
        {"double", PlistValue::real(0.1)},
        {"yes", PlistValue::boolean(true)},
        {"ascii", PlistValue::string(std::string(20, 'x'))},
        {"unicode", PlistValue::string("Grün \xF0\x9F\x8E\xA8")},
        {"uid", PlistValue::uid(300)},
        {"list", PlistValue::array({PlistValue::integer(1), PlistValue::string("")})},
    });
    PlistRef back = readBack(*root);
    ASSERT_EQ(back->type(), PlistValue::Type::Dictionary);
    EXPECT_EQ(back->find("small")->integerValue(), 200);
    EXPECT_EQ(back->find("wide")->integerValue(), 70000);
    EXPECT_EQ(back->find("negative")->integerValue(), -5);
    EXPECT_TRUE(back->find("single")->isSingle());
    // 0.1f widened to double is not 0.1, so the single is compared with the widened float. A
    // reader or writer that passed it through a double constant would fail here.
    EXPECT_EQ(back->find("single")->realValue(), double(0.1f));
    EXPECT_EQ(back->find("double")->realValue(), 0.1);
    EXPECT_TRUE(back->find("yes")->booleanValue());
    EXPECT_EQ(back->find("ascii")->stringValue(), std::string(20, 'x'));
    EXPECT_EQ(back->find("unicode")->stringValue(), "Grün \xF0\x9F\x8E\xA8");
    EXPECT_EQ(back->find("uid")->uidValue(), 300u);
    EXPECT_EQ(back->find("list")->items().size(), 2u);

    // Smallest widths, and the same bytes every time.
    const std::vector<uint8_t> data = PropertyList::writeBinary(*PlistValue::integer(200));
    // The first eight bytes are the bplist00 header. Marker 0x10 means an integer of one byte, and
    // the value follows directly.
    EXPECT_EQ(data[8], 0x10);
    EXPECT_EQ(data[9], 200);
    EXPECT_EQ(PropertyList::writeBinary(*root), PropertyList::writeBinary(*root));
}

TEST(PropertyList, XMLFormWithEntitiesAndUids)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x\">\n"
        "<plist version=\"1.0\"><dict>"
        "<key>text</key><string>a &amp; b &#x41;&#66;</string>"
        "<key>n</key><integer>-12</integer><key>r</key><real>2.5</real>"
        "<key>t</key><true/><key>e</key><string/>"
        "<key>u</key><dict><key>CF$UID</key><integer>4</integer></dict>"
        "<key>a</key><array><false/></array>"
        "</dict></plist>";
    const std::vector<uint8_t> data = bytes(xml);
    PlistRef root = PropertyList::read(data.data(), data.size());
    // Character references are read in both bases: hexadecimal 41 is A and decimal 66 is B.
    EXPECT_EQ(root->find("text")->stringValue(), "a & b AB");
    EXPECT_EQ(root->find("n")->integerValue(), -12);
    EXPECT_EQ(root->find("r")->realValue(), 2.5);
    EXPECT_TRUE(root->find("t")->booleanValue());
    EXPECT_EQ(root->find("e")->stringValue(), "");
    // A dictionary holding CF$UID is read as a UID value and not as a dictionary. This is how the
    // XML form carries archive references.
    EXPECT_EQ(root->find("u")->uidValue(), 4u);
    EXPECT_FALSE(root->find("a")->items()[0]->booleanValue());
}

TEST(PropertyList, BrokenInputFailsCleanly)
{
    // Covers a header without a trailer, a zeroed trailer, a key without a value, mismatched tags
    // and an unknown entity. The data element is refused although the format defines it, and the
    // twenty-digit integer is beyond 64 bits.
    const std::vector<std::string> cases = {
        "", "bplist00", std::string("bplist00") + std::string(40, '\0'),
        "<plist><dict><key>a</key></dict></plist>", "<plist><string>x</plist>",
        "<plist><string>&bogus;</string></plist>", "<plist><data>AA==</data></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        std::string(40, '<') + "plist>",
    };
    for (const std::string& text : cases) {
        const std::vector<uint8_t> data = bytes(text);
        // The exception type matters: one from the standard library would fail the test, since
        // callers are promised PlistError.
        EXPECT_THROW(PropertyList::read(data.data(), data.size()), PlistError) << text;
    }
    std::string deep = "<plist>";
    for (int i = 0; i < 40; ++i)
        deep += "<array>";
    const std::vector<uint8_t> data = bytes(deep);
    EXPECT_THROW(PropertyList::read(data.data(), data.size()), PlistError);
}

TEST(KeyedArchive, ObjectsRoundTripAndForeignClassesAreRefused)
{
    KeyedArchiver archiver;
    KeyedArchiver::Encoder top;
    // The encode calls return references to objects, and those references are what arrays and keys
    // store. Contents are therefore encoded first, and finish comes last to write out the whole.
    // The 0 in the array is the reference to null.
    const uint64_t name = archiver.encodeString(std::string("Red"));
    top.encodeObject("list", archiver.encodeArray({name, archiver.encodeNumber(3.5), 0}));
    top.encodeObject("url", archiver.encodeURL(std::string("file:///tmp/a.icc")));
    top.encodeInt("count", 7);
    const std::vector<uint8_t> data = archiver.finish(top);

    KeyedUnarchiver u(PropertyList::read(data.data(), data.size()));
    EXPECT_EQ(u.top().decodeInt("count"), 7);
    // An absent integer reads as 0, so it can't be told apart from a stored 0.
    EXPECT_EQ(u.top().decodeInt("missing"), 0);
    const std::vector<uint64_t> items = *u.decodeArray(u.top().decodeUid("list"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(u.decodeString(items[0]), "Red");
    EXPECT_EQ(u.decodeNumber(items[1]), 3.5);
    // Null decodes to nullopt, while an object of the wrong kind, a foreign class or a reference
    // outside the archive throws, as the last three checks show.
    EXPECT_EQ(u.decodeNumber(items[2]), std::nullopt);
    EXPECT_EQ(u.decodeURL(u.top().decodeUid("url")), "file:///tmp/a.icc");
    EXPECT_THROW(u.decodeString(items[1]), ArchiveError);
    EXPECT_THROW(u.decodeObject(u.top().decodeUid("url"), "DeltaColor"), ArchiveError);
    EXPECT_THROW(u.decodeString(12345), ArchiveError);
}
