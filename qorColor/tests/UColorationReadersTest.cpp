// UColorationReadersTest.cpp (qorColor tests)
// The readers of the older binary coloration records and of XCL streams, over records made by
// the test writer.

#include "NColorIndexed.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorations.h"
#include "NException.h"
#include "NInkLevels.h"
#include "NPath.h"
#include "NProfile.h"
#include "RecordingHandlerTest.h"
#include "UColorationReaders.h"
#include "XclTestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xcl_test;

// A missing attribute and an attribute with empty text come back as different strings, so a test
// can tell them apart. The extension test relies on this: an empty texture path gives "", while an
// empty item comment gives "<absent>".
std::string attr(NColorBaseXML& object, const std::string& name)
{
    NString value;
    return object.AttributeForKey(name, value) ? value.Data(4) : std::string("<absent>");
}

// The XML tree from Data() is held in a unique_ptr, so it is deleted once its text has been
// written to the string. Tests search this text when the order or the type numbers of entries
// matter, which attribute lookups do not show.
std::string saved(NColorBaseXML& object)
{
    std::unique_ptr<NXML> data(object.Data());
    std::ostringstream out;
    data->SaveToStream(out, 0);
    return out.str();
}

// Reads a whole stream with engine 3 and no profile resolver. With the default index of -1 all
// colorations are read; an index of 0 or more picks one by its position.
int readXCL(const Bytes& stream, NColorations& set, int index = -1, size_t* consumed = nullptr)
{
    // The odd starting value shows whether the reader sets the consumed count itself. On failure
    // the tests expect 0, which could not be told from an untouched variable that began at 0.
    size_t used = 12345;
    const int result = UColorationsXCL::LoadFromStream(stream.data(), stream.size(), &set, &used,
                                                       NPath(), index, nullptr, nullptr, 3);
    if (consumed != nullptr)
        *consumed = used;
    return result;
}

// Here stop is a position in the gradient's list of stops, not the 0 to 255 slot used by the test
// writer. The iterator is advanced without a range check, so the stop must exist. The result has
// as many bytes as the stop has components: three for RGB and four for CMYK in the item test.
std::vector<unsigned char> stopBytes(NColorationItem& item, unsigned stop)
{
    NGradient* gradient = item.GradientAddr();
    auto it = gradient->Begin();
    std::advance(it, stop);
    std::vector<unsigned char> bytes(it->Components());
    it->Value(it->Components(), bytes.data());
    return bytes;
}

// The other fields keep the writer's defaults, so a named coloration also carries one RGB item
// with two stops.
Coloration named(const std::string& name)
{
    Coloration c;
    c.name = name;
    return c;
}

ColorationExtension extensionNamed(const std::string& name)
{
    ColorationExtension e;
    e.name = name;
    return e;
}

using UColorationReaders = RecordingHandlerTest;

}   // namespace

// Extensions are matched to colorations by position. The single extension therefore renames the
// first coloration from "A" to "A ext", and "B" keeps the name from its own record. The set
// extension holds the name "set", but the set must still be called "Design set".
TEST_F(UColorationReaders, XCLStreamReadsSetColorationsAndExtensions)
{
    const Bytes stream = xclStream({named("A"), named("B")}, {extensionNamed("A ext")});
    NColorations set;
    size_t consumed = 0;
    ASSERT_EQ(readXCL(stream, set, -1, &consumed), 0);
    EXPECT_EQ(consumed, stream.size());
    EXPECT_EQ(attr(set, "Name"), "Design set");
    EXPECT_EQ(attr(set, "UseCompositeChannels"), "Y");
    ASSERT_EQ(set.Size(), 2u);
    EXPECT_EQ(attr(*set.GetAt(0), "Name"), "A ext");
    EXPECT_EQ(attr(*set.GetAt(1), "Name"), "B");
    // The 3 is the engine number that readXCL passes in.
    EXPECT_EQ(set.GetAt(0)->GetAt(0)->Engine(), 3);
}

// Covers the index argument, the leading mark chunk and a surplus of extensions.
TEST_F(UColorationReaders, XCLStreamSelectionAndMarking)
{
    const Bytes three = xclStream({named("one"), named("two"), named("three")},
                                  {extensionNamed("one+"), extensionNamed("two+"),
                                   extensionNamed("three+")});
    NColorations second;
    // Index 1 is zero-based and must pick both the second coloration and the second extension. The
    // name "two+" proves the pairing: "two" would mean the extension was missed, and "one+" that
    // extensions were counted from the wrong place.
    ASSERT_EQ(readXCL(three, second, 1), 0);
    ASSERT_EQ(second.Size(), 1u);
    EXPECT_EQ(attr(*second.GetAt(0), "Name"), "two+");

    // Without the mark the chunks are still read, and the answer is -1.
    NColorations unmarked;
    EXPECT_EQ(readXCL(xclStream({named("x")}, {}, false), unmarked), -1);
    EXPECT_EQ(unmarked.Size(), 1u);

    // An extension beyond the set's colorations has nothing to extend.
    NColorations extra;
    EXPECT_EQ(readXCL(xclStream({named("x")}, {extensionNamed("x+"), extensionNamed("y+")}),
                      extra),
              0);
    ASSERT_EQ(extra.Size(), 1u);
    EXPECT_EQ(attr(*extra.GetAt(0), "Name"), "x+");
}

// The three items differ in channel, and the lock bits and information entries are chosen so that
// a wrong bit order or a lost entry shows up in the checks below.
TEST_F(UColorationReaders, ColorationRecordFields)
{
    Coloration c;
    c.items = {Item{}, Item{}, Item{}};
    c.items[1].channel = 1;
    c.items[2].channel = 2;
    // Lock bits run from the highest bit of the first byte, so 0x80 locks item 0 and leaves items
    // 1 and 2 free. If the bits were read from the low end, item 7 would be meant and none of the
    // three would be locked.
    c.lockBits[0] = static_cast<char>(0x80);
    c.information = containerStream({containerElement(1, 1, "Client", pascalValue("Mill")),
                                     containerElement(2, 1, "Season", pascalValue("Fall"))});
    const Bytes record = colorationRecord(c);
    NColoration coloration(3);
    size_t consumed = 0;
    ASSERT_EQ(UColorationData::LoadFromStream(record.data(), record.size(), &coloration,
                                              &consumed, 3),
              0);
    // The record ends in 479 filler bytes that the reader does not count as consumed. Code that
    // steps from one record to the next must therefore use the chunk length, not this count.
    EXPECT_EQ(consumed, record.size() - 479);
    ASSERT_EQ(coloration.Size(0), 3u);
    // The writer stores the predominances as 1 to 5. "BackPredominance" is the first of them and
    // "MaxInk" the fifth, so a shift by one field would change both values.
    const char* expected[][2] = {
        {"Name", "Colorway 1"}, {"Comments", "comment"}, {"BackPredominance", "1"},
        {"MaxInk", "5"}, {"SimulationType", "Production"}, {"DarkMode", "6"},
        {"LockEdit", "Y"}, {"Location", "Local"},
    };
    for (const auto& row : expected)
        EXPECT_EQ(attr(coloration, row[0]), row[1]) << row[0];
    EXPECT_EQ(attr(*coloration.GetAt(0), "LockEdit"), "Y");
    EXPECT_EQ(attr(*coloration.GetAt(1), "LockEdit"), "N");
    EXPECT_EQ(attr(*coloration.GetAt(2), "LockEdit"), "N");
    NString value;
    ASSERT_TRUE(coloration.InformationAddr()->ValueForKey("Season", value, nullptr));
    EXPECT_EQ(value.Data(4), "Fall");
    // The saved text also fixes the order of the entries and their type number 19, which the
    // lookup by key above does not check.
    EXPECT_NE(saved(coloration).find("[Client|19|Mill][Season|19|Fall]"), std::string::npos);

    NString name;
    // The name can be fetched from the record alone, without building a coloration.
    UColorationData::NameFromStream(record.data(), record.size(), name);
    EXPECT_EQ(name.Data(4), "Colorway 1");
}

// Each case writes one stop in slot 0 and reads it back. Version 0x10000 holds CMYK inverted, so a
// stored 255 becomes 255 - 255 = 0 and a stored 0 becomes 255. Version 0x20000 is taken as it
// stands, and for RGB the fourth stored byte is dropped.
TEST_F(UColorationReaders, ItemRecordFieldsAndGradient)
{
    struct Case { const char* what; uint32_t version; uint16_t space; uint8_t stored[4];
                  std::vector<unsigned char> colour; };
    const Case cases[] = {
        {"v1 CMYK stored inverted", 0x10000, 2, {255, 0, 255, 0}, {0, 255, 0, 255}},
        {"v2 CMYK as stored", 0x20000, 2, {255, 0, 255, 0}, {255, 0, 255, 0}},
        {"v2 RGB", 0x20000, 0, {10, 20, 30, 0}, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Item item;
        item.version = c.version;
        item.space = c.space;
        item.channel = 4;
        item.opacity = 128;
        item.method = 3;
        item.visible = 0;
        // The five handle bytes must be stepped over by their stored length. With a wrong step,
        // the library length that follows would be read from the wrong place.
        item.handle = Bytes(5, 'h');
        item.stops = {{0, {c.stored[0], c.stored[1], c.stored[2], c.stored[3]}}};
        const Bytes record = itemRecord(item);
        NColorationItem read;
        size_t consumed = 0;
        ASSERT_EQ(UColorationItemData::LoadFromStream(record.data(), record.size(), &read,
                                                      &consumed, 9),
                  0);
        EXPECT_EQ(consumed, record.size());
        EXPECT_EQ(attr(read, "ChannelNo"), "4");
        EXPECT_EQ(attr(read, "ChannelName"), "Red");
        EXPECT_EQ(attr(read, "Opacity"), "128");
        EXPECT_EQ(attr(read, "Method"), "Multiply");
        EXPECT_EQ(attr(read, "Visible"), "N");
        EXPECT_EQ(stopBytes(read, 0), c.colour);
        // The engine number 9 passed to the reader reaches the item for version 0x10000. An item
        // of version 0x20000 reports 0 instead.
        EXPECT_EQ(read.Engine(), c.version == 0x10000 ? 9 : 0);
    }
}

// An unknown colour space is answered with -1, not an exception. The bad item is the second of
// three, so exactly one item is left: the bad one is not kept, and the good one after it is not
// reached.
TEST_F(UColorationReaders, UnknownColourSpaceEndsTheColorationKeepingEarlierItems)
{
    Coloration c;
    c.items = {Item{}, Item{}, Item{}};
    c.items[1].space = 7;
    const Bytes record = colorationRecord(c);
    NColoration coloration;
    size_t consumed = 0;
    EXPECT_EQ(UColorationData::LoadFromStream(record.data(), record.size(), &coloration,
                                              &consumed, 0),
              -1);
    EXPECT_EQ(coloration.Size(0), 1u);

    // Over an XCL stream the coloration is kept and the stream still reads.
    NColorations set;
    // The chunk's own length tells the stream reader where the next chunk begins, so a coloration
    // that stopped early does not lose the one called "next". The failure of the record does not
    // show in the stream's result either.
    EXPECT_EQ(readXCL(xclStream({c, named("next")}, {}), set), 0);
    ASSERT_EQ(set.Size(), 2u);
    EXPECT_EQ(set.GetAt(0)->Size(0), 1u);
}

// Old type numbers are turned into newer ones, and the value is printed as [name|type|value].
// Numbers inside a value are little-endian, although the length in front of it is big-endian:
// bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. Bytes FE FF give -2 as signed type 4 and 65534 as
// unsigned type 5.
TEST_F(UColorationReaders, ColourLibraryEntriesByType)
{
    auto le = [](std::initializer_list<int> bytes) {
        Bytes out;
        for (int b : bytes)
            out.push_back(static_cast<char>(b));
        return out;
    };
    float f = 1.5f;
    double d = -2.25;
    // The two numbers are copied in the machine's own byte order, so these cases assume a
    // little-endian machine.
    Bytes fb(4), db(8);
    std::memcpy(fb.data(), &f, 4);
    std::memcpy(db.data(), &d, 8);
    struct Case { uint8_t oldType; Bytes value; const char* text; };
    // An empty text marks a case that must be refused with -3. Old type 9 with eight bytes becomes
    // the double type 13. In the last row the length byte claims nine characters but one follows,
    // and the value is just that "x".
    const Case cases[] = {
        {2, le({1}), "[k|2|Y]"},
        {2, le({0}), "[k|2|N]"},
        {3, le({0xFE}), "[k|3|-2]"},
        {4, le({0xFE, 0xFF}), "[k|4|-2]"},
        {5, le({0xFE, 0xFF}), "[k|5|65534]"},
        {6, le({1, 2, 0, 0}), "[k|8|513]"},
        {7, le({0xFF, 0xFF, 0xFF, 0xFF}), "[k|9|4294967295]"},
        {12, fb, ""},                                   // old 12 becomes 16: refused
        {9, db, "[k|13|-2.25]"},
        {13, db, "[k|13|-2.25]"},
        {10, le({3, 'a', 'b', 'c'}), "[k|19|abc]"},
        {130, le({9, 'x'}), "[k|130|x]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old type " << int(c.oldType));
        // The second entry, "Color", must be passed over without a trace: it is absent from the
        // expected text, yet the consumed count has to cover it.
        const Bytes block = libBlock({libEntry(c.oldType, "k", c.value),
                                      libEntry(19, "Color", le({1, 'z'}))});
        NColorLibData info;
        size_t consumed = 0;
        const int result = UColorLibData::LoadFromStream(block.data(), block.size(), &info,
                                                         &consumed);
        if (*c.text == 0) {
            EXPECT_EQ(result, -3);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(consumed, block.size());
        std::unique_ptr<NXML> data(info.Data());
        EXPECT_EQ(data->GetMainValue(), c.text);
    }
    // Old type 9 of four bytes stays a 32-bit number.
    const Bytes floatBlock = libBlock({libEntry(9, "f", fb)});
    NColorLibData info;
    size_t consumed = 0;
    ASSERT_EQ(UColorLibData::LoadFromStream(floatBlock.data(), floatBlock.size(), &info,
                                            &consumed),
              0);
    std::unique_ptr<NXML> data(info.Data());
    // The four bytes of 1.5f are the bit pattern 0x3FC00000, which is 1069547520 as an unsigned
    // number. So it is the value's length that decides what old type 9 means: four bytes stay an
    // integer of type 9, and eight bytes become a double.
    EXPECT_EQ(data->GetMainValue(), "[f|9|1069547520]");
}

// A block begins with its total length t, which counts its own four bytes. The refused blocks are
// a 16-bit value of one byte, a t of 3 that cannot even cover itself, and a t that stops inside an
// entry.
TEST_F(UColorationReaders, ColourLibraryBlocksThatDoNotAddUp)
{
    const Bytes shortValue = libBlock({libEntry(4, "k", Bytes{1})});
    Bytes pastTotal = libBlock({libEntry(2, "k", Bytes{1})});
    pastTotal.push_back(0);     // one byte more in the block than t counts is not read
    // The entry takes ten bytes: type, name length, name, a four-byte value length and three value
    // bytes. With t set to 10 below, six of them are counted, which ends one byte short of the end
    // of the value length.
    Bytes overrun = Writer().be32(4 + 9).raw(libEntry(2, "k", Bytes{1, 2, 3})).bytes;
    // The spare bytes keep the buffer longer than the entry, so the refusal has to come from t and
    // not from running out of input.
    overrun.resize(overrun.size() + 4);
    overrun[3] = 4 + 6;         // t ends inside the entry
    const Bytes tooSmall = Writer().be32(3).bytes;
    for (const Bytes* block : std::vector<const Bytes*>{&shortValue, &tooSmall, &overrun}) {
        NColorLibData info;
        size_t consumed = 0;
        EXPECT_EQ(UColorLibData::LoadFromStream(block->data(), block->size(), &info, &consumed),
                  -3);
    }
    NColorLibData info;
    size_t consumed = 0;
    EXPECT_EQ(UColorLibData::LoadFromStream(pastTotal.data(), pastTotal.size(), &info,
                                            &consumed),
              0);
    EXPECT_EQ(consumed, pastTotal.size() - 1);

    // Inside an item of an XCL stream the failure ends the whole read.
    Coloration c;
    c.items[0].library = shortValue;
    NColorations set;
    size_t walked = 99;
    // This is harsher than an unknown colour space, which keeps the coloration and lets the stream
    // go on. Here the stream answers -1 and reports 0 bytes consumed, although whole chunks came
    // before the bad one.
    EXPECT_EQ(readXCL(xclStream({c}, {}), set, -1, &walked), -1);
    EXPECT_EQ(walked, 0u);
}

// The black point has three known values: 1 gives "Y", 0 gives "N" and -1 gives "D".
TEST_F(UColorationReaders, ProfileAndProofingRecords)
{
    struct Case { int8_t blackPoint; const char* expected; };
    const Case cases[] = {{1, "Y"}, {0, "N"}, {-1, "D"}, {5, "kept"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.blackPoint));
        Profile p;
        p.blackPoint = c.blackPoint;
        p.space = 2;
        p.intent = -2;
        const Bytes record = profileRecord(p);
        NProfile profile;
        NString kept("kept");
        // An attribute set beforehand shows that an unknown black point such as 5 leaves the old
        // value alone instead of writing a default.
        profile.SetAttributeForKey("BlackPoint", kept);
        size_t consumed = 0;
        ASSERT_EQ(UProfileInfoData::LoadFromStream(record.data(), record.size(), &profile,
                                                   &consumed),
                  0);
        // The length is 4 + 64 + 4 + 2 + 1 + 1 bytes of fields and 996 of filler. Unlike in a
        // coloration record, the filler counts as consumed.
        EXPECT_EQ(consumed, 1072u);
        EXPECT_EQ(attr(profile, "BlackPoint"), c.expected);
        EXPECT_EQ(attr(profile, "Space"), "CMYK");
        EXPECT_EQ(attr(profile, "Intent"), "NoConversion");
        EXPECT_EQ(attr(profile, "ProfileName"), "sRGB IEC61966-2.1");
    }
    const Bytes record = proofingRecord(Proofing{});
    NProofing proofing;
    size_t consumed = 0;
    ASSERT_EQ(UProofingInfoData::LoadFromStream(record.data(), record.size(), &proofing,
                                                &consumed),
              0);
    // The fields take 84 bytes and the filler 996, which makes 1080.
    EXPECT_EQ(consumed, 1080u);
    const char* expected[][2] = {
        {"ProfileName", "proof"}, {"Intent", "Absolute"}, {"BlackPoint", "D"},
        {"WhitePaper", "N"}, {"BlackInk", "Y"}, {"ShowGammut", "Y"}, {"GammutSpace", "CMYK"},
        {"GammutColor", "10,20,30,40"}, {"Active", "Y"}, {"PreserveColors", "Y"},
    };
    for (const auto& row : expected)
        EXPECT_EQ(attr(proofing, row[0]), row[1]) << row[0];
}

// The base record must be read first, because the extension is laid over the items already in the
// coloration. The second item has its texture and comment emptied and its ink flag off, to check
// what an extension leaves unset.
TEST_F(UColorationReaders, ExtensionItemsTextureAndInkLevels)
{
    Coloration c;
    c.items = {Item{}, Item{}};
    const Bytes record = colorationRecord(c);
    ColorationExtension e;
    ItemExtension second;
    second.texture = "";
    second.inkFlag = 0;
    second.comments = "";
    e.items = {ItemExtension{}, second};
    e.itemCount = 7;        // the held items decide how many records follow
    const Bytes extension = colorationExtension(e);
    NColoration coloration;
    size_t consumed = 0;
    ASSERT_EQ(UColorationData::LoadFromStream(record.data(), record.size(), &coloration,
                                              &consumed, 0),
              0);
    ASSERT_EQ(UColorationEXTData::LoadFromStream(extension.data(), extension.size(),
                                                 &coloration, &consumed, nullptr, nullptr, 5),
              0);
    EXPECT_EQ(consumed, extension.size());
    ASSERT_EQ(coloration.Size(0), 2u);
    EXPECT_EQ(attr(coloration, "Password"), "secret");
    EXPECT_EQ(attr(*coloration.InkSettingAddr(), "Name"), "Six colours");
    EXPECT_EQ(attr(*coloration.ProfileAddr(), "Intent"), "Relative");
    EXPECT_EQ(attr(*coloration.ProofingAddr(), "ProfileName"), "proof");

    NColorationItem& first = *coloration.GetAt(0);
    EXPECT_EQ(first.Engine(), 5);
    // Stored transparency counts the other way round: 55 in the record becomes 255 - 55 = 200.
    EXPECT_EQ(attr(first, "Transparency"), "200");
    EXPECT_EQ(attr(first, "Comments"), "item note");
    EXPECT_EQ(attr(first, "UseProfile"), "N");
    NTexture* texture = first.TextureAddr();
    EXPECT_EQ(attr(*texture, "Path"), "wool.tif");
    // A stored scale of 0 is read as 100.
    EXPECT_EQ(attr(*texture, "Scale"), "100");
    // The origins come from a number and a unit code: 12.5 with unit 3 gives millimetres, and 3
    // with unit 0 gives pixels.
    EXPECT_EQ(attr(*texture, "OriginH"), "12.5 millimeter");
    EXPECT_EQ(attr(*texture, "OriginV"), "3 pixels");
    EXPECT_EQ(attr(*texture, "RepeatMode"), "Repeatsize");
    ASSERT_EQ(first.InkLevelsAddr()->Size(), 2u);
    NInkHead head = (*first.InkLevelsAddr())[1];
    EXPECT_EQ(attr(head, "ID"), "2");
    EXPECT_EQ(attr(head, "Level"), "100");

    NColorationItem& other = *coloration.GetAt(1);
    EXPECT_EQ(attr(*other.TextureAddr(), "Path"), "");
    // The record still holds a count of 2 with its ids and levels. The ink flag of 0 is what keeps
    // them from being read.
    EXPECT_EQ(other.InkLevelsAddr()->Size(), 0u);
    EXPECT_EQ(attr(other, "Comments"), "<absent>");
}

// A coloration that holds no items gets as many as the stored count says, here two. The ink table
// has room for 32 entries, so a count of 40 is cut to 32 and a count of -3 is taken as none.
TEST_F(UColorationReaders, ExtensionWithoutItemsAppendsItsCountAndCutsInkCounts)
{
    ColorationExtension e;
    ItemExtension many;
    many.inkCount = 40;
    many.ids.assign(32, 7);
    many.levels.assign(32, 9);
    ItemExtension negative;
    negative.inkCount = -3;
    e.items = {many, negative};
    const Bytes extension = colorationExtension(e);
    NColoration coloration;
    size_t consumed = 0;
    ASSERT_EQ(UColorationEXTData::LoadFromStream(extension.data(), extension.size(),
                                                 &coloration, &consumed, nullptr, nullptr, 0),
              0);
    ASSERT_EQ(coloration.Size(0), 2u);
    EXPECT_EQ(coloration.GetAt(0)->InkLevelsAddr()->Size(), 32u);
    EXPECT_EQ(coloration.GetAt(1)->InkLevelsAddr()->Size(), 0u);
}

// The two colorations differ in nothing but the password, so equal checksums show that it plays no
// part in them. The check on "first" makes sure that the password was really read, as otherwise
// the comparison would prove nothing.
TEST_F(UColorationReaders, PasswordStaysOutOfTheChecksum)
{
    NColoration a, b;
    for (auto [coloration, password] : {std::pair{&a, "first"}, std::pair{&b, "second"}}) {
        ColorationExtension e;
        e.password = password;
        e.items.clear();
        const Bytes extension = colorationExtension(e);
        size_t consumed = 0;
        ASSERT_EQ(UColorationEXTData::LoadFromStream(extension.data(), extension.size(),
                                                     coloration, &consumed, nullptr, nullptr,
                                                     0),
                  0);
    }
    EXPECT_EQ(attr(a, "Password"), "first");
    EXPECT_EQ(a.Checksum(), b.Checksum());
}

// A set record of an unknown version is left right after its four version bytes, and the set keeps
// its earlier name. An item extension of an unknown version is stepped over as a whole, 4 + 2161 =
// 2165 bytes, so that a following record could still be found.
TEST_F(UColorationReaders, UnknownVersionsAreSkipped)
{
    NColorations set;
    NString before("kept");
    set.SetAttributeForKey("Name", before);
    const Bytes record = setRecord("other", 0, 0x20000);
    size_t consumed = 0;
    ASSERT_EQ(UColorationsData::LoadFromStream(record.data(), record.size(), &set, &consumed), 0);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(attr(set, "Name"), "kept");

    ItemExtension old;
    old.version = 0x30000;
    const Bytes extension = itemExtension(old);
    NColorationItem item;
    ASSERT_EQ(UColorationItemEXTData::LoadFromStream(extension.data(), extension.size(), &item,
                                                     &consumed, nullptr, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(consumed, 2165u);
    EXPECT_EQ(attr(item, "ChannelName"), "");
}

TEST_F(UColorationReaders, OverlongPascalLengthsAreCut)
{
    Writer w;
    // A field 33 bytes wide holds a length byte and 32 characters. The stored length of 200 must
    // be cut to 32, or the name would run on into the flags and filler behind it.
    w.be32(0x10000).pascal(33, std::string(32, 'n'), 200).byte(0).byte(0).zeros(989);
    NColorations set;
    size_t consumed = 0;
    ASSERT_EQ(UColorationsData::LoadFromStream(w.bytes.data(), w.bytes.size(), &set, &consumed),
              0);
    EXPECT_EQ(attr(set, "Name"), std::string(32, 'n'));
}

// Every record cut short fails cleanly; a cut XCL stream reads only when it ends between
// whole chunks.
TEST_F(UColorationReaders, TruncatedRecordsFail)
{
    // No stops and no profile to look up: the cuts test the fields, not the colour work.
    Coloration c;
    // A library block gives the cuts one more nested structure to fall into, with lengths of its
    // own.
    c.items[0].library = libBlock({libEntry(10, "Maker", Bytes{2, 'a', 'b'})});
    c.items[0].stops.clear();
    const Bytes record = colorationRecord(c);
    size_t consumed = 0;
    // The loop stops where the fields end. The last 479 bytes are filler that the reader does not
    // count as consumed, so a cut among them is not expected to throw.
    for (size_t cut = 0; cut < record.size() - 479; ++cut) {
        NColoration coloration;
        EXPECT_THROW(UColorationData::LoadFromStream(record.data(), cut, &coloration, &consumed,
                                                     0),
                     QorDataFormatException)
            << cut;
    }
    ColorationExtension plain;
    plain.profile.name.clear();
    plain.items.clear();
    const Bytes extension = colorationExtension(plain);
    // Here the cuts run to the very end, because the closing filler of an extension must be
    // present too. The items were taken out above and are cut on their own below.
    for (size_t cut = 0; cut < extension.size(); ++cut) {
        NColoration bareColoration;
        EXPECT_THROW(UColorationEXTData::LoadFromStream(extension.data(), cut, &bareColoration,
                                                        &consumed, nullptr, nullptr, 0),
                     QorDataFormatException)
            << cut;
    }
    const Bytes itemExt = itemExtension(ItemExtension{});
    for (size_t cut = 0; cut < itemExt.size(); ++cut) {
        NColorationItem item;
        EXPECT_THROW(UColorationItemEXTData::LoadFromStream(itemExt.data(), cut, &item,
                                                            &consumed, nullptr, nullptr,
                                                            nullptr, 0),
                     QorDataFormatException)
            << cut;
    }
    // The stream's own walk; the records inside were cut above.
    Coloration bare;
    bare.items.clear();
    ColorationExtension bareExtension;
    bareExtension.items.clear();
    const Bytes stream = xclStream({bare}, {bareExtension});
    // Holds the offset at which each chunk starts, which is also where the chunk before it ends.
    // The mark chunk has 8 + 4 bytes, so the second entry is 12.
    std::vector<size_t> boundaries;
    for (size_t at = 0; at < stream.size();) {
        boundaries.push_back(at);
        // A chunk is a four-byte tag, a big-endian payload length and the payload. The casts keep
        // a length byte of 0x80 or more from being sign-extended where char is signed.
        at += 8 + (static_cast<unsigned char>(stream[at + 4]) << 24 |
                   static_cast<unsigned char>(stream[at + 5]) << 16 |
                   static_cast<unsigned char>(stream[at + 6]) << 8 |
                   static_cast<unsigned char>(stream[at + 7]));
    }
    NColorations set;
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        // One set serves for all the cuts, so what an earlier cut left in it has to go first.
        set.Clear();
        const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
        const bool whole = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        // The record readers throw when input runs out, but the stream reader answers -1 and 0
        // bytes consumed. A cut between chunks reads as a shorter, valid stream, and even the mark
        // chunk alone gives 0.
        EXPECT_EQ(readXCL(part, set, -1, &consumed), whole ? 0 : -1) << cut;
        EXPECT_EQ(consumed, whole ? cut : 0u) << cut;
    }
}

// Both entry points answer 0 and leave the set empty, whatever they are given. The path need not
// exist, since a missing file is no error here.
TEST_F(UColorationReaders, CCLReadsNothing)
{
    NColorations set;
    size_t consumed = 0;
    EXPECT_EQ(UColorationsCCL::LoadFromStream("abc", 3, &set, &consumed, NPath(), 0), 0);
    EXPECT_EQ(UColorationsCCL::LoadFromFile(NPath("/nonexistent.ccl"), &set, 0), 0);
    EXPECT_EQ(set.Size(), 0u);
}

namespace {

// The test passes its address as the resolver's context, so the callback can record each name it
// is asked for, in order.
struct ResolverLog
{
    std::vector<std::string> asked;
};

// Accepts whatever name it is given and answers "@sRGB", so a case that reaches the resolver ends
// with a usable profile. The answer is a strdup copy that this function does not free.
int resolveToSRGB(const char* name, const char*, char** resolved, void* context)
{
    static_cast<ResolverLog*>(context)->asked.push_back(name);
    *resolved = strdup("@sRGB");
    return 1;
}

}   // namespace

// A name that can be found directly must not trouble the resolver, and one that cannot must reach
// it exactly once. An item without a name of its own can take the coloration's profile when both
// are in the same colour space, here RGB. With no name anywhere, there is no call and no profile.
TEST_F(UColorationReaders, ItemProfileByNameThenThroughTheResolver)
{
    struct Case
    {
        const char* what;
        std::string itemProfile;
        int useProfile;
        std::string colorationProfile;
        size_t resolverCalls;
        bool profiled;
    };
    const Case cases[] = {
        {"own name found", "sRGB IEC61966-2.1", 1, "", 0, true},
        {"own name through the resolver", "house.icc", 1, "", 1, true},
        {"coloration's name for the same space", "", 0, "sRGB IEC61966-2.1", 0, true},
        {"no name at all", "", 1, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Item plain;
        plain.stops.clear();
        Coloration record;
        record.items = {plain};
        ColorationExtension e;
        e.profile.name = c.colorationProfile;
        e.items[0].profile = c.itemProfile;
        e.items[0].useProfile = c.useProfile;
        const Bytes base = colorationRecord(record);
        const Bytes extension = colorationExtension(e);
        NColoration coloration;
        size_t consumed = 0;
        ASSERT_EQ(UColorationData::LoadFromStream(base.data(), base.size(), &coloration,
                                                  &consumed, 0),
                  0);
        ResolverLog log;
        ASSERT_EQ(UColorationEXTData::LoadFromStream(extension.data(), extension.size(),
                                                     &coloration, &consumed, resolveToSRGB, &log,
                                                     0),
                  0);
        EXPECT_EQ(log.asked.size(), c.resolverCalls);
        if (!log.asked.empty()) {
            // The resolver gets the name as UTF-8 with a byte order mark in front, so "house.icc"
            // arrives three bytes longer.
            EXPECT_EQ(log.asked[0], "\xEF\xBB\xBF" + c.itemProfile);
        }
        // A null address means that the gradient has no profile.
        EXPECT_EQ(coloration.GetAt(0)->GradientAddr()->ProfileAddr(false) != nullptr, c.profiled);
    }
}
