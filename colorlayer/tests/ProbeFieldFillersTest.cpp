// ProbeFieldFillersTest.cpp (qorOlderLayer tests)
// Outside probes of the field fillers and their driver: item indices out of range or out of
// the integer range, names of 255 bytes and odd prefixes, user values whose stored length
// lies, colorations of no and of hundreds of items, and layout files that are empty, a folder,
// broken or reached through ".." and ":".

#include "ULayoutFillerIData.h"

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutRepeat.h"
#include "FieldsFixture.h"
#include "LayoutTestSupport.h"
#include "ULayoutFile.h"
#include "ULayoutItemFillerCLR.h"
#include "ULayoutItemFillerUSR_CLR.h"
#include "ULayoutItemFillerUSR_DOC.h"
#include "UXcmColoration.h"

#include "NXML.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using fields::Pascal;
using fields::text;

namespace
{

const uint32_t kIDuC = ULayoutItemFillerUSR_CLR::kUserColorationTag;
const uint32_t kIDuD = ULayoutItemFillerUSR_DOC::kUserDocumentTag;

char* raw(CColoration* c)
{
    return reinterpret_cast<char*>(c);
}

class ProbeFields : public OlderLayerTest
{
protected:
    // A free field named name that shows "keep".
    std::unique_ptr<CLayoutFieldItem> Field(const std::string& name)
    {
        auto field = std::make_unique<CLayoutFieldItem>(&controller, nullptr);
        Pascal n(name), keep("keep");
        field->SetFieldName(n);
        field->SetFieldAsString(keep);
        return field;
    }
    static std::string Shown(CLayoutFieldItem* field)
    {
        unsigned char value[256] = {};
        field->GetFieldAsString(value);
        return text(value);
    }
    short Read(const std::string& path, const std::string& source)
    {
        std::ofstream(path, std::ios::binary) << source;
        return ULayoutFile::ReadFile(&controller, &layout, path);
    }

    LayoutTempFolder folder;
    CLayout layout{&controller, nullptr};
};

} // namespace

// The index of an item key is read as a saturating integer: indices outside the coloration,
// negative ones and ones beyond the int range address no item, fill nothing and write nothing.
TEST_F(ProbeFields, ItemIndicesOutsideTheColorationAddressNothing)
{
    auto c = fields::coloration(&controller, 3);
    struct Case { const char* name; const char* shown; };
    const Case cases[] = {
        {"__CLR_ITM_99999_ChannelName", "keep"},
        {"__CLR_ITM_-1_ChannelName", "keep"},
        {"__CLR_ITM_3_ChannelName", "keep"},
        {"__CLR_ITM_2147483647_ChannelName", "keep"},
        {"__CLR_ITM_4294967297_ChannelName", "keep"},          // 2^32 + 1 must not wrap to 1
        {"__CLR_ITM_99999999999999999999_ChannelName", "keep"},
        {"__CLR_ITM_-4294967296_ChannelName", "keep"},         // -2^32 must not wrap to 0
        {"__CLR_ITM_ChannelName", "keep"},                     // no "_" after the index
        {"__CLR_ITM__ChannelName", "Ch0"},                     // empty number: item 0
        {"__CLR_ITM_2_ChannelName", "Ch2"},
        {"__CLR_ITM_  2_ChannelName", "Ch2"},                  // leading blanks
        {"__CLR_ITM_+1_ChannelName", "Ch1"},
        {"__CLR_ITM_99999_Color", "keep"},
        {"__CLR_ITM_-1_Color", "keep"},
        {"__CLR_ITM_1_", "keep"},                              // empty field name
        {"__CLR_", "keep"},
        {"__CLR_ITM_", "keep"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto field = Field(k.name);
        EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(field.get(), nullptr, raw(c.get()), nullptr,
                                                     nullptr, nullptr), 0);
        EXPECT_EQ(Shown(field.get()), k.shown);

        // Writing "keep" back touches no item unless the key addresses one.
        EXPECT_EQ(ULayoutFillerIData::FillDataItem(field.get(), raw(c.get()), nullptr, nullptr,
                                                   nullptr), 0);
        for (int i = 0; i < 3; ++i) {
            unsigned char name[256];
            c->ItemAt(i)->GetChannelName(name);
            EXPECT_EQ(text(name), "Ch" + std::to_string(i)) << "item " << i;
            Pascal back("Ch" + std::to_string(i));
            c->ItemAt(i)->SetChannelName(back);
        }
    }
}

TEST(ProbeFieldIndex, KeysOfEveryShape)
{
    struct Case { std::string key; int index; std::string rest; };
    const Case cases[] = {
        {"", -1, ""},
        {"_", 0, ""},
        {"12", -1, "12"},
        {"3_", 3, ""},
        {"7_a_b", 7, "a_b"},
        {"-5_x", -5, "x"},
        {"99999999999999999999_x", INT_MAX, "x"},
        {"-99999999999999999999_x", INT_MIN, "x"},
        {"1_" + std::string(253, 'x'), 1, std::string(253, 'x')},
        {std::string(254, '9') + "_", INT_MAX, ""},
        {std::string(255, '_'), 0, std::string(254, '_')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 40));
        Pascal key(c.key);
        EXPECT_EQ(ULayoutItemFillerCLR::FieldIndex(key, false), c.index);
        EXPECT_EQ(text(key), c.key);
        EXPECT_EQ(ULayoutItemFillerCLR::FieldIndex(key, true), c.index);
        EXPECT_EQ(text(key), c.rest);
    }
}

// Names of the full 255 bytes and prefixes that only look like a set's.
TEST(ProbeFieldSet, LongNamesAndOddPrefixes)
{
    const std::string key245(245, 'k');
    struct Case { std::string name; short set; std::string key; };
    const Case cases[] = {
        {"__USR_CLR_" + key245, 5, key245},
        {"__" + std::string(253, 'z'), 0, std::string(253, 'z')},
        {"__USR_", 0, "USR_"},
        {"__USR_CLR", 0, "USR_CLR"},
        {"__USR_SYS_", 6, ""},
        {"___DOC_Name", 0, "_DOC_Name"},
        {"__CLR_ITM_99999_Color", 2, "ITM_99999_Color"},
        {"__CLR_ITM_-1_Color", 2, "ITM_-1_Color"},
        {"__SYS_", 3, ""},
        {"__\xEF\xBB\xBF" "DOC_Name", 0, "\xEF\xBB\xBF" "DOC_Name"},
        {std::string("__\0DOC_", 7), 0, std::string("\0DOC_", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        Pascal name(c.name);
        EXPECT_EQ(ULayoutFillerIData::FieldSet(name, true), c.set);
        EXPECT_EQ(text(name), c.key);
    }
}

// A field name of 255 bytes: its long user name fits exactly and is found; a key of 255 bytes
// handed to the filler looks under "__USR_CLR_" + its first 245 bytes.
TEST_F(ProbeFields, UserColorationNamesAtTheLengthLimit)
{
    const std::string key245(245, 'k');
    CDataContainer data(&controller);
    Pascal value("Long"), longName("__USR_CLR_" + key245);
    int at = 0;
    ASSERT_EQ(data.AddItem(kIDuC, 1, longName.bytes, reinterpret_cast<char*>(value.bytes), 5,
                           &at), 0);
    auto field = Field("__USR_CLR_" + key245);
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(field.get(), nullptr, nullptr, nullptr, &data,
                                                 nullptr), 0);
    EXPECT_EQ(Shown(field.get()), "Long");

    const std::string key255 = key245 + "0123456789";
    Pascal key(key255);
    auto other = Field("x");
    EXPECT_EQ(ULayoutItemFillerUSR_CLR::FillLayoutItem(other.get(), key, &data), 0);
    EXPECT_EQ(Shown(other.get()), "Long");

    // Written back, the element found under the long name is replaced there.
    Pascal changed("Short");
    field->SetFieldAsString(changed);
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(field.get(), nullptr, nullptr, &data, nullptr),
              0);
    EXPECT_EQ(data.CountItems(), 1);
    EXPECT_EQ(fields::stored(data, kIDuC, "__USR_CLR_" + key245), "Short");
}

// Stored user values are Pascal texts, but a container read from a file holds whatever its
// writer put there: the field takes no more characters than were stored and reads no byte
// that was not.
TEST_F(ProbeFields, UserValueWhoseLengthByteLies)
{
    struct Case { const char* what; std::vector<char> data; std::string shown; };
    const Case cases[] = {
        {"length 200 over 2 characters", {char(200), 'a', 'b'}, "ab"},
        {"length 255 over nothing", {char(255)}, ""},
        {"no bytes at all", {}, ""},
        {"300 bytes: only a Pascal text of 255", [] {
             std::vector<char> v(300, 'q');
             v[0] = char(255);
             return v;
         }(), std::string(255, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataContainer data(&controller);
        Pascal name("Client");
        std::vector<char> bytes = c.data;
        int at = 0;
        ASSERT_EQ(data.AddItem(kIDuD, 1, name.bytes, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<unsigned int>(bytes.size()), &at), 0);
        auto field = Field("__USR_DOC_Client");
        const short result = ULayoutFillerIData::FillLayoutItem(field.get(), nullptr, nullptr,
                                                                &data, nullptr, nullptr);
        EXPECT_EQ(result, 0);
        const std::string shown = Shown(field.get());
        EXPECT_EQ(shown, c.shown);
    }
}

// No items: counts are 0, an item repeat shows no copy; hundreds of items: one copy each.
TEST_F(ProbeFields, ColorationsOfNoAndOfHundredsOfItems)
{
    auto empty = fields::coloration(&controller, 0);
    const char* counts[] = {"__CLR_CountItems", "__CLR_CountActiveItems"};
    for (const char* name : counts) {
        SCOPED_TRACE(name);
        auto field = Field(name);
        EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(field.get(), nullptr, raw(empty.get()),
                                                     nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(Shown(field.get()), "0");
    }
    auto item = Field("__CLR_ITM_0_ChannelName");
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(item.get(), nullptr, raw(empty.get()), nullptr,
                                                 nullptr, nullptr), 0);
    EXPECT_EQ(Shown(item.get()), "keep");

    const std::string path = folder.path + "/repeat.lay";
    ASSERT_EQ(Read(path, "<BODY <REPEAT NAME=\"__CLR_ITM_\" COUNT=\"2\" "
                         "<FIELD NAME=\"ChannelName\">>>"), 0);
    auto* repeat = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(ULayoutFillerIData::CountLayoutRepeatItems(repeat, nullptr, raw(empty.get()),
                                                         nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ULayoutFillerIData::FillLayout(layout.GetBody(), nullptr, raw(empty.get()),
                                             nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(repeat->GetRepeatCount(), 0);

    auto many = fields::coloration(&controller, 300);
    EXPECT_EQ(ULayoutFillerIData::FillLayout(layout.GetBody(), nullptr, raw(many.get()), nullptr,
                                             nullptr, nullptr), 0);
    ASSERT_EQ(repeat->GetRepeatCount(), 300);
    ASSERT_EQ(repeat->CountItems(), 300);
    for (int i : {0, 1, 57, 255, 256, 299}) {
        auto* copy = dynamic_cast<CLayoutFieldItem*>(repeat->GetItem(i));
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(Shown(copy), "Ch" + std::to_string(i));
    }
    auto last = Field("__CLR_ITM_299_ChannelName");
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(last.get(), nullptr, raw(many.get()), nullptr,
                                                 nullptr, nullptr), 0);
    EXPECT_EQ(Shown(last.get()), "Ch299");
}

// A user-data repeat keeps the count it was given, also a hostile one; the walk survives it.
TEST_F(ProbeFields, UserRepeatWithANegativeCount)
{
    const std::string path = folder.path + "/user.lay";
    ASSERT_EQ(Read(path, "<BODY <REPEAT NAME=\"__USR_DOC_Rows\" COUNT=\"-5\" "
                         "<FIELD NAME=\"Cell\">> <FIELD NAME=\"__SYS_RGBProfile\">>"), 0);
    auto* repeat = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
    ASSERT_NE(repeat, nullptr);
    const long before = repeat->GetRepeatCount();
    CDataContainer doc(&controller);
    EXPECT_EQ(ULayoutFillerIData::FillLayout(layout.GetBody(), nullptr, nullptr, &doc, nullptr,
                                             nullptr), 0);
    EXPECT_EQ(repeat->GetRepeatCount(), before);
    EXPECT_GE(repeat->CountItems(), 0);
    EXPECT_EQ(ULayoutFillerIData::FillData(layout.GetBody(), nullptr, &doc, nullptr, nullptr), 0);
    EXPECT_EQ(repeat->GetRepeatCount(), before);
}

// Layout files of odd kinds: an empty file is an empty layout; a folder, a broken text and a
// missing file fail with the layout left reset; ".." and ":" in a path are just path text.
TEST_F(ProbeFields, LayoutFilesOfOddKinds)
{
    const std::string sheet = folder.path + "/sheet.lay";
    ASSERT_EQ(Read(sheet, "<BODY <FIELD NAME=\"__SYS_Date\">>"), 0);
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);

    EXPECT_EQ(Read(folder.path + "/empty.lay", ""), 0);
    EXPECT_EQ(layout.GetBody() ? layout.GetBody()->CountItems() : 0, 0);

    ASSERT_EQ(Read(sheet, "<BODY <FIELD NAME=\"__SYS_Date\">>"), 0);
    std::filesystem::create_directory(folder.path + "/dir.lay");
    EXPECT_NE(ULayoutFile::ReadFile(&controller, &layout, folder.path + "/dir.lay"), 0);
    EXPECT_EQ(layout.GetBody() ? layout.GetBody()->CountItems() : 0, 0);

    ASSERT_EQ(Read(sheet, "<BODY <FIELD NAME=\"__SYS_Date\">>"), 0);
    EXPECT_NE(ULayoutFile::ReadFile(&controller, &layout, ""), 0);
    EXPECT_EQ(layout.GetBody() ? layout.GetBody()->CountItems() : 0, 0);

    // Broken texts: whatever the code, no crash (the leak checker sees lost blocks).
    const std::string broken[] = {
        "<BODY <FIELD NAME=\"__DOC", "<BODY WIDTH=\"", std::string("<BODY \0\0\0 <", 11),
        "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<", ">>>>", "<BODY <REPEAT NAME=\"__CLR_ITM_\" COUNT="};
    for (const std::string& b : broken) {
        SCOPED_TRACE(b);
        Read(folder.path + "/broken.lay", b);
    }

    std::filesystem::create_directory(folder.path + "/sub");
    ASSERT_EQ(Read(sheet, "<BODY <FIELD NAME=\"A\"> <FIELD NAME=\"B\">>"), 0);
    EXPECT_EQ(ULayoutFile::ReadFile(&controller, &layout, folder.path + "/sub/../sheet.lay"), 0);
    EXPECT_EQ(layout.GetBody()->CountItems(), 2);
    EXPECT_EQ(Read(folder.path + "/a:b.lay", "<BODY <FIELD NAME=\"C\">>"), 0);
    EXPECT_EQ(layout.GetBody()->CountItems(), 1);
}

namespace
{

NXML Element(const std::string& xml)
{
    NXML element;
    std::istringstream in(xml);
    element.LoadFromStream(in);
    return element;
}

} // namespace

// Image data through a layout file, fed values and keys up to and past the 255 bytes of a
// Pascal text, and a layout path that is a folder. Every field of the layout is stored on each
// read, so a field that no group names is stored empty.
TEST_F(ProbeFields, ImageDataWithOversizedGroups)
{
    const std::string layoutPath = folder.path + "/fields.lay";
    const std::string k100(100, 'k'), k245(245, 'k');
    std::ofstream(layoutPath) << "<BODY <FIELD NAME=\"__USR_CLR_Client\" TYPE=\"19\">"
                                 " <FIELD NAME=\"__USR_CLR_" + k100 + "\" TYPE=\"19\">"
                                 " <FIELD NAME=\"__USR_CLR_" + k245 + "\" TYPE=\"19\">>";
    auto c = fields::coloration(&controller, 1);
    CDataContainer* data = c->GetIDataContainer();

    NXML groups = Element("<IData>[__USR_CLR_Client|19|" + std::string(300, 'x') + "]"
                          "[__USR_CLR_" + k100 + "|19|v100][__USR_CLR_" + k245 + "|19|v245]"
                          "</IData>");
    EXPECT_EQ(UXcmColoration::LoadIData(c.get(), groups, layoutPath), 0);
    EXPECT_EQ(fields::stored(*data, kIDuC, "Client"), std::string(255, 'x'));
    EXPECT_EQ(fields::stored(*data, kIDuC, k100), "v100");
    EXPECT_EQ(fields::stored(*data, kIDuC, k245), "v245") << "a key of exactly 255 bytes";
    EXPECT_EQ(data->CountItems(), 3);

    // A key longer than any field name matches no field and stores nothing of its own.
    NXML longer = Element("<IData>[__USR_CLR_" + std::string(300, 'k') + "|19|w]</IData>");
    EXPECT_EQ(UXcmColoration::LoadIData(c.get(), longer, layoutPath), 0);
    EXPECT_EQ(data->CountItems(), 3);
    EXPECT_NE(fields::stored(*data, kIDuC, k245), "w");

    // Without a layout: a key past 245 bytes still makes a name of at most 255.
    auto plain = fields::coloration(&controller, 1);
    NXML plainKey = Element("<IData>[" + std::string(300, 'p') + "|19|z]</IData>");
    EXPECT_EQ(UXcmColoration::LoadIData(plain.get(), plainKey), 0);
    EXPECT_LE(plain->GetIDataContainer()->CountItems(), 1);

    // A layout path that is a folder fails and stores nothing.
    EXPECT_EQ(UXcmColoration::LoadIData(c.get(), groups, layoutPath), 0);
    std::filesystem::create_directory(folder.path + "/dir.lay");
    NXML any = Element("<IData>[__USR_CLR_Client|19|y]</IData>");
    EXPECT_NE(UXcmColoration::LoadIData(c.get(), any, folder.path + "/dir.lay"), 0);
    EXPECT_EQ(fields::stored(*data, kIDuC, "Client"), std::string(255, 'x'));
    NXML out;
    EXPECT_NE(UXcmColoration::SaveIData(c.get(), out, folder.path + "/dir.lay"), 0);
}
