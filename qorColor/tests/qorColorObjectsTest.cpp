// qorColorObjectsTest.cpp (qorColor tests)
// Sub-objects as XML text, image data, dotted data queries and channel updates, through the
// shared library.

#include "qorColor.h"

#include "XclTestWriter.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace xcl_test;

// Only the coloration at index 1 has content; its bare neighbours make wrong indexes show. Its
// item 0 is switched off by its Method and has no ink levels, while item 1 has about half opacity,
// one ink head and a library entry.
const char kSet[] =
    "<Colorations Name=\"Design\">"
    "<Coloration Name=\"Zero\"/>"
    "<Coloration Name=\"One\"><ColorationItem ChannelNo=\"0\" ChannelName=\"Ground\" "
    "Method=\"Disable\"><Gradient Space=\"RGB\" UseProfile=\"Y\">0,0,255@0;255,255,255@255"
    "</Gradient></ColorationItem>"
    "<ColorationItem ChannelNo=\"1\" ChannelName=\"Leaf\" Opacity=\"128\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">0,128,0@0;255,255,255@255</Gradient>"
    "<InkLevels><Head ID=\"1\" Level=\"255\"/></InkLevels>"
    "<ColorLibData>[Maker|19|Dyes]</ColorLibData></ColorationItem>"
    "<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "<IData>[__USR_CLR_Client|19|Mill][Season|19|Fall]</IData></Coloration>"
    "<Coloration Name=\"Two\"/>"
    "<WorkingProfiles><Profile Space=\"RGB\" Alias=\"@sRGB\"/></WorkingProfiles>"
    "</Colorations>";

// Loads kSet and owns the resulting handle. The coloration and item handles are lent by the set:
// they are not deleted, and they end with it. Do not copy a Set, as both copies would delete the
// same handle.
struct Set
{
    Set() : handle(qorColor_LoadColorationsFromStream(kSet, std::strlen(kSet), -1, nullptr,
                                                      nullptr, 0)) {}
    ~Set() { qorColor_DeleteColorations(&handle); }
    void* coloration(int i) { return qorColor_GetColorationAddr(handle, i); }
    void* item(int c, int i) { return qorColor_GetColorationItemAddr(coloration(c), i); }
    void* handle;
};

// Runs one text query with a large zeroed buffer and folds result and text into one string: the
// text on 0, otherwise # and the code, such as "#-1". A call that returns 0 without writing gives
// an empty string, because the buffer starts out as zeros.
template <class Call>
std::string answer(Call call)
{
    std::vector<char> buffer(65536);
    unsigned long capacity = buffer.size();
    const int result = call(buffer.data(), &capacity);
    return result == 0 ? std::string(buffer.data()) : "#" + std::to_string(result);
}

std::string attribute(void* object, const char* name)
{
    return answer([&](char* b, unsigned long* c) { return qorColor_GetAttribute(object, name, b, c); });
}

std::string colorationObject(void* coloration, const char* name)
{
    return answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationXMLObject(coloration, nullptr, name, b, c);
    });
}

// The Filter objects depend on the owning coloration: with null in its place they answer "#-1".
std::string itemObject(void* item, void* coloration, const char* name)
{
    return answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationItemXMLObject(item, coloration, name, b, c);
    });
}

std::string colorationAttr(void* coloration, const char* object, const char* name)
{
    return answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationXMLObjectAttr(coloration, nullptr, object, name, b, c);
    });
}

std::string itemAttr(void* item, void* coloration, const char* object, const char* name)
{
    return answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationItemXMLObjectAttr(item, coloration, object, name, b, c);
    });
}

std::string data(void* set, const std::string& key)
{
    return answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationsData(set, key.c_str(), b, c);
    });
}

int countItems(void* coloration)
{
    int32_t count = -1;
    qorColor_GetColorationInformation(coloration, 0, &count, 4);
    return count;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}   // namespace

// ---- sub-objects ----

TEST(qorColorObjects, SetLevelNames)
{
    Set set;
    // The element is called WorkingProfiles in the set's XML, but this function knows it as
    // Profiles and refuses the XML name, for reading and for writing alike.
    EXPECT_EQ(answer([&](char* b, unsigned long* c) {
                  return qorColor_GetColorationsXMLObject(set.handle, "WorkingProfiles", b, c);
              }),
              "#-1");
    const std::string profiles = answer([&](char* b, unsigned long* c) {
        return qorColor_GetColorationsXMLObject(set.handle, "Profiles", b, c);
    });
    EXPECT_TRUE(contains(profiles, "<Profiles>")) << profiles;
    EXPECT_TRUE(contains(profiles, "<ProfileInfo")) << profiles;
    // Here a null set is no error: reading returns 0 and no text, and writing returns 0 too,
    // unlike the dotted data queries, which answer -5.
    EXPECT_EQ(answer([&](char* b, unsigned long* c) {
                  return qorColor_GetColorationsXMLObject(nullptr, "Profiles", b, c);
              }),
              "");
    EXPECT_EQ(qorColor_SetColorationsXMLObject(nullptr, "x", "<x/>", 4), 0);
    EXPECT_EQ(qorColor_SetColorationsXMLObject(set.handle, "WorkingProfiles", "<x/>", 4), -1);
}

// Writes each object's own text back into it. The write has to replace the content: appending
// would double the 2 items, the 3 colorations or the single ink head.
TEST(qorColorObjects, WholeObjectRoundTripsKeepCountsAndHandles)
{
    Set set;
    struct Case { const char* what; int level; const char* name; };
    const Case cases[] = {
        {"set", 0, "Colorations"},
        {"coloration", 1, "Coloration"},
        {"item", 2, "ColorationItem"},
        {"ink levels", 2, "InkLevels"},
    };
    // The object is looked up anew in each round, since writing an outer object in the round
    // before has renewed the handles inside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lent handles below the object written are renewed by the write; the object's own
        // handle stays.
        void* object = c.level == 0 ? set.handle : c.level == 1 ? set.coloration(1) : set.item(1, 1);
        std::string before;
        int result = -1;
        if (c.level == 0) {
            before = answer([&](char* b, unsigned long* n) {
                return qorColor_GetColorationsXMLObject(object, c.name, b, n); });
            result = qorColor_SetColorationsXMLObject(object, c.name, before.c_str(), before.size());
        }
        else if (c.level == 1) {
            before = colorationObject(object, c.name);
            result = qorColor_SetColorationXMLObject(object, c.name, before.c_str(), before.size());
        }
        else {
            before = itemObject(object, set.coloration(1), c.name);
            result = qorColor_SetColorationItemXMLObject(object, c.name, before.c_str(),
                                                         before.size());
        }
        ASSERT_NE(before[0], '#');
        EXPECT_EQ(result, 0);
        EXPECT_EQ(object, c.level == 0 ? set.handle : c.level == 1 ? set.coloration(1)
                                                                    : set.item(1, 1));
        EXPECT_EQ(countItems(set.coloration(1)), 2);
        int32_t colorations = 0;
        qorColor_GetColorationsInformation(set.handle, 0, &colorations, 4);
        EXPECT_EQ(colorations, 3);
    }
    unsigned char record[66];
    ASSERT_EQ(qorColor_GetColorationItemInformation(set.item(1, 1), 11, record, 66), 0);
    EXPECT_EQ(record[0], 1);     // one head, not two
}

TEST(qorColorObjects, UnparsableTextChangesNothing)
{
    Set set;
    void* one = set.coloration(1);
    const std::string before = colorationObject(one, "ProfileInfo");
    // An empty text, a cut tag and plain words all fail as XML. The write has to parse before it
    // clears anything, or the old ProfileInfo would be lost along with the -1.
    for (const char* text : {"", "<ProfileInfo", "not xml"}) {
        EXPECT_EQ(qorColor_SetColorationXMLObject(one, "ProfileInfo", text, std::strlen(text)), -1);
        EXPECT_EQ(qorColor_SetColorationItemXMLObject(set.item(1, 0), "Gradient", text,
                                                      std::strlen(text)),
                  -1);
    }
    EXPECT_EQ(colorationObject(one, "ProfileInfo"), before);
    EXPECT_EQ(countItems(one), 2);
}

TEST(qorColorObjects, AttributesOfSubObjects)
{
    Set set;
    void* one = set.coloration(1);
    // FilterSpace is not stored in kSet but worked out: it is the Space of the profile, here RGB,
    // until ink settings with a name turn it into MULTICHANNEL below.
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "FilterSpace"), "RGB");
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "Intent"), "Relative");
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "Missing"), "#-1");
    // The name "value" stands for the element's text instead of an XML attribute.
    EXPECT_EQ(colorationAttr(one, "IData", "value"), "[__USR_CLR_Client|19|Mill][Season|19|Fall]");

    ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(one, "ProfileInfo", "Intent", "Perceptual", 10),
              0);
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "Intent"), "Perceptual");
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "Alias"), "@sRGB");
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "Space"), "RGB");

    // Neither InkSettings here nor Texture below is in kSet, so these writes have to create the
    // object first.
    ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(one, "InkSettings", "Name", "Four", 4), 0);
    EXPECT_EQ(colorationAttr(one, "ProfileInfo", "FilterSpace"), "MULTICHANNEL");

    void* leaf = set.item(1, 1);
    ASSERT_EQ(qorColor_SetColorationItemXMLObjectAttr(leaf, "Texture", "Scale", "50", 2), 0);
    EXPECT_EQ(itemAttr(leaf, nullptr, "Texture", "Scale"), "50");
    EXPECT_EQ(itemAttr(leaf, nullptr, "ColorLibData", "value"), "[Maker|19|Dyes]");
}

TEST(qorColorObjects, FilterGradients)
{
    Set set;
    void* one = set.coloration(1);
    void* leaf = set.item(1, 1);
    EXPECT_EQ(itemObject(leaf, nullptr, "FilterGradient"), "#-1");
    EXPECT_EQ(itemObject(leaf, nullptr, "FilterRGB#FF0000"), "#-1");
    // The six digits after # are the colour in hexadecimal: FF0000 appears in the gradient as
    // 255,0,0.
    const std::string red = itemObject(leaf, one, "FilterRGB#FF0000");
    EXPECT_TRUE(contains(red, "<Gradient")) << red;
    EXPECT_TRUE(contains(red, "255,0,0@")) << red;
    EXPECT_TRUE(contains(itemObject(leaf, one, "FilterGradientWithOpacity"), "<Gradient"));

    // With an ink scheme named: no loaded scheme fails; ink levels give Level x Opacity.
    ASSERT_EQ(qorColor_SetColorationXMLObjectAttr(one, "InkSettings", "Name", "Absent", 6), 0);
    // Item 0 has no ink levels of its own, so it depends on the scheme that is not loaded. The
    // leaf has a level and still gets its FilterGradient, but no gradient for a free RGB colour.
    EXPECT_EQ(itemObject(set.item(1, 0), one, "FilterGradient"), "#-1");
    EXPECT_EQ(itemObject(leaf, one, "FilterRGB#00FF00"), "#-1");
    const std::string levels = itemObject(leaf, one, "FilterGradient");
    // Level 255 at "Opacity" 128: 255 x 128 / 65025 = 0.50196, written at 8 bits as 128.
    EXPECT_TRUE(contains(levels, ">128@0.00;")) << levels;
}

// An ink "Level" outside 0..255 acts as 0 or 255 in the item's ink gradient at every opacity
// (a lower opacity never gives more ink) and in its ink-level record (query 11).
TEST(qorColorObjects, InkLevelsOutsideTheScaleActAsTheirBounds)
{
    // Builds a set with a single item from the given level and opacity, and returns its ink
    // gradient together with the level byte of its record as one string. Two inputs that act alike
    // then compare equal in one step.
    auto views = [](const std::string& level, const std::string& opacity) {
        const std::string text =
            "<Colorations><Coloration Name=\"C\"><ColorationItem ChannelNo=\"3\" Opacity=\""
            + opacity + "\"><Gradient Space=\"RGB\">20,90,200@0;255,255,255@255</Gradient>"
            "<InkLevels><Head ID=\"7\" Level=\"" + level + "\"/></InkLevels></ColorationItem>"
            "<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\"/><InkSettings Name=\"Absent\"/>"
            "</Coloration></Colorations>";
        void* set = qorColor_LoadColorationsFromStream(text.data(), text.size(), -1, nullptr,
                                                       nullptr, 0);
        void* coloration = qorColor_GetColorationAddr(set, 0);
        void* item = qorColor_GetColorationItemAddr(coloration, 0);
        const std::string gradient = itemObject(item, coloration, "FilterGradient");
        unsigned char record[66] = {};
        const int answer = qorColor_GetColorationItemInformation(item, 11, record, 66);
        qorColor_DeleteColorations(&set);
        return gradient + " record " + (answer == 0 ? std::to_string(record[34]) : "#");
    };
    // The two bounds must give different views, or the comparisons below would prove nothing.
    EXPECT_NE(views("0", "255"), views("255", "255"));
    struct Case { const char* level; int bound; };
    // The values lie just outside the scale, at the ends of the 32-bit range and beyond it:
    // 99999999999 has to count as 255 and not wrap round to some other number.
    const Case cases[] = {{"-2147483648", 0}, {"-5", 0}, {"-1", 0}, {"256", 255},
                          {"300", 255}, {"2147483647", 255}, {"99999999999", 255}};
    for (const Case& c : cases)
        for (const char* opacity : {"255", "200", "0"}) {
            SCOPED_TRACE(testing::Message() << "Level " << c.level << " Opacity " << opacity);
            EXPECT_EQ(views(c.level, opacity), views(std::to_string(c.bound), opacity));
        }
}

TEST(qorColorObjects, ImageDataDictionaries)
{
    Set set;
    void* one = set.coloration(1);
    auto idata = [&](void* c, const char* key) {
        return answer([&](char* b, unsigned long* n) { return qorColor_GetColorationIData(c, key, b, n); });
    };
    // Client is stored as __USR_CLR_Client in kSet, and the lookup finds it by the short name.
    // Season carries no prefix and is found as it stands.
    EXPECT_EQ(idata(one, "Client"), "Mill");
    EXPECT_EQ(idata(one, "Season"), "Fall");
    EXPECT_EQ(idata(one, "Other"), "#-1");
    EXPECT_EQ(idata(nullptr, "Other"), "#-5");
    ASSERT_EQ(qorColor_SetColorationIData(one, "Season", "Spring", 6), 0);
    EXPECT_EQ(idata(one, "season"), "Spring");

    // A dictionary never loaded is written with its owner once a value is set.
    void* zero = set.coloration(0);
    ASSERT_EQ(qorColor_SetColorationIData(zero, "Note", "first", 5), 0);
    EXPECT_TRUE(contains(colorationObject(zero, "Coloration"), "[Note|19|first]"));
    void* item = set.item(1, 0);
    ASSERT_EQ(qorColor_SetColorationItemIData(item, "Dye", "Blue 5", 6), 0);
    EXPECT_EQ(answer([&](char* b, unsigned long* n) {
                  return qorColor_GetColorationItemIData(item, "Dye", b, n); }),
              "Blue 5");

    // One plain key and one with the prefix. Client is found but Code is not, so here the short
    // name does not reach the prefixed entry, unlike in the IData of kSet; setting Code then makes
    // it readable.
    const Bytes block = containerStream({containerElement(1, 1, "Client", pascalValue("Mill")),
                                         containerElement(2, 1, "__USR_CLR_Code", pascalValue("7"))});
    void* dictionary = qorColor_LoadIDataFromRsrc(block.data(), block.size());
    ASSERT_NE(dictionary, nullptr);
    auto element = [&](const char* key) {
        return answer([&](char* b, unsigned long* n) { return qorColor_GetIDataElement(dictionary, key, b, n); });
    };
    EXPECT_EQ(element("Client"), "Mill");
    EXPECT_EQ(element("Code"), "#-1");
    ASSERT_EQ(qorColor_SetIDataElement(dictionary, "Code", "8", 1), 0);
    EXPECT_EQ(element("Code"), "8");
    qorColor_DeleteIData(&dictionary);
    qorColor_DeleteIData(&dictionary);
    // Two bytes are too few for the block, yet a handle comes back instead of null, and the caller
    // has to delete it too.
    void* cut = qorColor_LoadIDataFromRsrc(block.data(), 2);
    EXPECT_NE(cut, nullptr);
    qorColor_DeleteIData(&cut);
}

// ---- dotted data queries ----

TEST(qorColorData, KeysAsOneTable)
{
    Set set;
    struct Case { const char* key; const char* expected; };
    // A key is a path from Colorations down, with @n as a zero-based index and the last word as
    // the question. countActive is 1 because item 0 has the method Disable. Index 3 is one past
    // the last coloration: its Name gives -1, but a count of its items gives -5. Paths that skip a
    // level, such as Colorations.ColorationItem@0, or repeat one fail with -1.
    const Case cases[] = {
        {"Colorations.Name", "Design"},
        {"colorations.Coloration.count", "3"},
        {"Colorations.Coloration@1.index", "1"},
        {"Colorations.Coloration.index", "-1"},
        {"Colorations.Coloration@1.Name", "One"},
        {"Colorations.Coloration@1.ColorationItem.count", "2"},
        {"Colorations.Coloration@1.ColorationItem.countActive", "1"},
        {"Colorations.Coloration@1.ColorationItem.countNoBackg", "2"},
        {"Colorations.Coloration@1.ProfileInfo.FilterSpace", "RGB"},
        {"Colorations.Coloration@1.ProfileInfo.Intent", "Relative"},
        {"Colorations.Coloration@1.ColorationItem@1.ChannelName", "Leaf"},
        {"Colorations.Coloration@1.IData.Client", "Mill"},
        {"Colorations.Coloration@1.IData.Season", "Fall"},
        {"Colorations.Coloration@1.ColorationItem@1.ColorLibData.Maker", "Dyes"},
        {"Colorations.Coloration@1.ColorationItem@0.Gradient.count", ""},
        {"Colorations.Coloration@3.Name", "#-1"},
        {"Colorations.Coloration@3.ColorationItem.count", "#-5"},
        {"Coloration.Name", "#-1"},
        {"Colorations", "#-1"},
        {"Colorations.count", "#-1"},
        {"Colorations.ColorationItem@0.Name", "#-1"},
        {"Colorations.Coloration@1.Coloration@0.Name", "#-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data(set.handle, c.key), c.expected) << c.key;

    EXPECT_TRUE(contains(data(set.handle, "Colorations.Coloration@1.ProfileInfo"),
                         "<ProfileInfo"));
    EXPECT_TRUE(contains(data(set.handle, "Colorations.Coloration@1.ColorationItem@0.Gradient"),
                         "<Gradient"));

    // Nothing is written for the item count word.
    char buffer[8] = "xxxxxxx";
    unsigned long capacity = sizeof buffer;
    EXPECT_EQ(qorColor_GetColorationsData(
                  set.handle, "Colorations.Coloration@1.ColorationItem@0.Gradient.count", buffer,
                  &capacity),
              0);
    EXPECT_EQ(std::string(buffer), "xxxxxxx");
    EXPECT_EQ(capacity, sizeof buffer);
}

TEST(qorColorData, SizeQuestions)
{
    Set set;
    struct Case { const char* key; int result; unsigned long size; };
    // With a null buffer the capacity returns the size with the closing zero: index "1" and count
    // "3" need 2, "One" needs 4. The results differ, 0 for the computed words and -1 for the
    // attribute.
    const Case cases[] = {
        {"Colorations.Coloration@1.index", 0, 2},
        {"Colorations.Coloration.count", 0, 2},
        {"Colorations.Coloration@1.Name", -1, 4},       // a plain attribute answers -1
    };
    for (const Case& c : cases) {
        unsigned long capacity = 0;
        EXPECT_EQ(qorColor_GetColorationsData(set.handle, c.key, nullptr, &capacity), c.result)
            << c.key;
        EXPECT_EQ(capacity, c.size) << c.key;
    }
    unsigned long capacity = 0;
    EXPECT_EQ(qorColor_GetColorationsData(set.handle, "Colorations.Coloration@1.ProfileInfo",
                                          nullptr, &capacity),
              0);
    EXPECT_GT(capacity, 20u);
    EXPECT_EQ(qorColor_GetColorationsData(nullptr, "Colorations.Name", nullptr, &capacity), -5);
}

// ---- channel updates ----

namespace {

// Sets the lowest bits of each group, one per channel: 4 gives 1111 in binary, and 0 gives an
// empty group. Counts must stay below 64, as shifting a 64-bit value by 64 is undefined.
qorTypes::TChannelMap channelMap(unsigned composite, unsigned extra)
{
    qorTypes::TChannelMap map{};
    map.groups[qorTypes::TChannelMap::kColor] = (uint64_t(1) << composite) - 1;
    map.groups[qorTypes::TChannelMap::kAlpha] = (uint64_t(1) << extra) - 1;
    return map;
}

// The caller deletes the returned coloration. A number of -1 passes through the unsigned parameter
// and reads back as -1.
void* colorationWith(const std::vector<std::pair<int, std::string>>& items)
{
    void* coloration = qorColor_CreateColoration("C", 0);
    for (const auto& [number, name] : items) {
        void* item = qorColor_CreateColorationItem(name.c_str(), static_cast<unsigned>(number), 0);
        qorColor_AppendColorationItem(coloration, &item);
        qorColor_DeleteColorationItem(&item);
    }
    return coloration;
}

// "number:name:visible:ID" per item.
std::vector<std::string> items(void* coloration)
{
    std::vector<std::string> out;
    for (int i = 0; void* item = qorColor_GetColorationItemAddr(coloration, i); ++i)
        out.push_back(attribute(item, "ChannelNo") + ":" + attribute(item, "ChannelName") + ":" +
                      attribute(item, "Visible") + ":" + attribute(item, "ID"));
    return out;
}

// Puts the names one after another, each behind a byte with its length: {"c", "a"} becomes 01 c 01
// a. A name must stay within 255 bytes to fit that byte.
std::string names(std::initializer_list<std::string> list)
{
    std::string out;
    for (const std::string& name : list)
        out += static_cast<char>(name.size()) + name;
    return out;
}

}   // namespace

TEST(qorColorUpdate, ChannelTables)
{
    // With the composite flag on, the map "four" has composite channels 0 to 3 and then extra
    // channels 4 and 5; "three" has just the extra channels 0 to 2.
    const qorTypes::TChannelMap three = channelMap(0, 3);
    const qorTypes::TChannelMap four = channelMap(4, 2);
    const int pointer = 1;
    using Items = std::vector<std::pair<int, std::string>>;
    struct Case
    {
        const char* what;
        Items start;
        const qorTypes::TChannelMap* map;
        int composite;
        std::string list;
        // An item whose channel is gone is removed, a channel without an item gets a new hidden
        // one at the end, and the IDs follow the position.
        std::vector<std::string> expected;
    };
    // The second length byte claims 9 bytes, but one follows. The literal is split so that B is
    // not read as part of the hexadecimal escape.
    const std::string overlong = names({"A"}) + std::string("\x09" "B", 2);
    // In "renumbered by name" the list calls channel 0 c and channel 1 a, so A moves to 1 and C to
    // 0; B finds its number taken and goes, and 2 gets a new item. In "composite first" T and S
    // name the extra channels 4 and 5, so S moves from 4 to 5. In "removed item's successor" A
    // must not be skipped when X before it is removed. Without a map the item at 0 goes, but the
    // one at -1 stays.
    const Case cases[] = {
        {"in line", {{0, "A"}, {1, "B"}, {2, "C"}}, &three, 0, "",
         {"0:A:Y:0", "1:B:Y:1", "2:C:Y:2"}},
        {"channel gone", {{0, "A"}, {5, "F"}}, &three, 0, "",
         {"0:A:Y:0", "1::N:1", "2::N:2"}},
        {"renumbered by name", {{0, "A"}, {1, "B"}, {2, "C"}}, &three, 0, names({"c", "a"}),
         {"1:A:Y:0", "0:C:Y:1", "2::N:2"}},     // B's channel went to A by name
        {"same number twice", {{1, "A"}, {1, "B"}}, &three, 0, "",
         {"1:A:Y:0", "0::N:1", "2::N:2"}},
        {"removed item's successor", {{7, "X"}, {0, "A"}}, &three, 0, "",
         {"0:A:Y:0", "1::N:1", "2::N:2"}},
        {"composite first", {{4, "S"}, {0, "Cyan"}}, &four, 1, names({"T", "S"}),
         {"5:S:Y:0", "0:Cyan:Y:1", "1::N:2", "2::N:3", "3::N:4", "4:T:N:5"}},
        {"no map", {{0, "A"}, {-1, "Keep"}}, nullptr, 0, "", {"-1:Keep:Y:0"}},
        {"overlong name ends the list", {}, &three, 0, overlong, {"0:A:N:0", "1::N:1", "2::N:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* coloration = colorationWith(c.start);
        // An empty list goes in as a null pointer with length 0; items then keep their numbers and
        // new ones get no name.
        ASSERT_EQ(qorColor_UpdateColoration(coloration, c.composite, c.map, &pointer,
                                            c.list.empty() ? nullptr : c.list.data(),
                                            c.list.size()),
                  0);
        EXPECT_EQ(items(coloration), c.expected);
        qorColor_DeleteColoration(&coloration);
    }
    EXPECT_EQ(qorColor_UpdateColoration(nullptr, 0, &three, &pointer, nullptr, 0), -5);
}

TEST(qorColorUpdate, SetsUseTheirCompositeFlag)
{
    void* set = qorColor_CreateColorations("S", 0);
    // UpdateColorations has no composite argument and takes the choice from this attribute, here
    // in lower case. The map has 2 composite channels and 1 extra, so Cyan keeps channel 0, and
    // channels 1 and 2 get new items.
    ASSERT_EQ(qorColor_SetAttribute(set, "UseCompositeChannels", "y", 1), 0);
    void* coloration = colorationWith({{0, "Cyan"}});
    qorColor_AppendColoration(set, &coloration);
    qorColor_DeleteColoration(&coloration);
    const qorTypes::TChannelMap map = channelMap(2, 1);
    const int pointer = 1;
    ASSERT_EQ(qorColor_UpdateColorations(set, &map, &pointer, nullptr, 0), 0);
    EXPECT_EQ(items(qorColor_GetColorationAddr(set, 0)),
              (std::vector<std::string>{"0:Cyan:Y:0", "1::N:1", "2::N:2"}));
    EXPECT_EQ(qorColor_UpdateColorations(nullptr, &map, &pointer, nullptr, 0), -5);
    qorColor_DeleteColorations(&set);
}
