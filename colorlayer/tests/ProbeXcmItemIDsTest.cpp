// ProbeXcmItemIDsTest.cpp (qorOlderLayer tests)
// Outside checks of the item IDs the colour library writes into XCM text and how this layer's
// reader takes them: items with and without IDs mixed, IDs doubled, negative or out of range,
// items appended through the plain functions, and the same set saved twice.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CountingController.h"
#include "NString.h"
#include "SchemesFixture.h"
#include "qorColor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace xcmids {



std::string saved(void* set)
{
    unsigned long twice = 0;
    EXPECT_EQ(0, qorColor_SaveColorationsToStream(set, nullptr, &twice, 0));
    std::vector<char> buffer(twice / 2 + 1);
    unsigned long capacity = buffer.size();
    EXPECT_EQ(0, qorColor_SaveColorationsToStream(set, buffer.data(), &capacity, 0));
    std::string text = NString::RemoveBOMEncoding(std::string(buffer.data(), capacity));
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The "ID" of each written item, in order; "-" for an item written without one.
std::vector<std::string> ids(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = text.find("<ColorationItem"); at != std::string::npos;
         at = text.find("<ColorationItem", at + 1)) {
        const size_t end = text.find('>', at);
        const size_t id = text.find(" ID=\"", at);
        if (id == std::string::npos || id > end) {
            out.emplace_back("-");
            continue;
        }
        out.push_back(text.substr(id + 5, text.find('"', id + 5) - id - 5));
    }
    return out;
}

// A set of one coloration whose item k is channel k + 1 with the given ID, or none for "-".
std::string source(const std::vector<std::string>& itemIDs)
{
    std::string s = "<Colorations><Coloration Name=\"Mixed\">";
    for (size_t k = 0; k < itemIDs.size(); ++k) {
        s += "<ColorationItem ChannelName=\"C" + std::to_string(k + 1) + "\" ChannelNo=\""
             + std::to_string(k + 1) + "\"";
        if (itemIDs[k] != "-")
            s += " ID=\"" + itemIDs[k] + "\"";
        s += "><Gradient Space=\"RGB\">0,128,255@0;255,255,255@255</Gradient></ColorationItem>";
    }
    return s + "</Coloration></Colorations>";
}

const std::string kGradient =
    "<Gradient Space=\"RGB\">0,128,255@0;255,255,255@255</Gradient>";

void* loadInLibrary(const std::string& text)
{
    return qorColor_LoadColorationsFromStream(text.data(), text.size(), -1, nullptr, nullptr, 0);
}

class ProbeXcmItemIDs : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
    }
    void TearDown() override
    {
        handler.reports.clear();
        SchemesTest::TearDown();
    }

    // Reads into this layer's list; the channel numbers of the coloration read, in item order,
    // and the reader's code.
    std::vector<int> ReadHere(const std::string& text, int* code)
    {
        const int before = list.CountItems();
        *code = UXcmColoration::LoadColorationsFromStream(&list, text, "", -1, nullptr, nullptr);
        std::vector<int> channels;
        if (*code != 0)
            return channels;
        EXPECT_EQ(list.CountItems(), before + 1);
        CColoration* c = list.ItemAt(list.CountItems() - 1);
        for (int i = 0; i < c->CountItems(); ++i)
            channels.push_back(c->ItemAt(i)->GetChannelNo());
        return channels;
    }

    // The channel numbers of the set's first coloration as the library holds its items.
    static std::vector<int> ChannelsInLibrary(void* set)
    {
        std::vector<int> channels;
        void* coloration = qorColor_GetColorationAddr(set, 0);
        for (int i = 0; void* item = qorColor_GetColorationItemAddr(coloration, i); ++i) {
            char number[32] = {};
            unsigned long capacity = sizeof number;
            EXPECT_EQ(qorColor_GetAttribute(item, "ChannelNo", number, &capacity), 0);
            channels.push_back(std::atoi(number));
        }
        return channels;
    }

    CStPrefColorSettings prefs;
    CStProfileList profiles{false};
    CColorations list{&controller, nullptr};
};


TEST_F(ProbeXcmItemIDs, ItemsAreWrittenWithTheirPositions)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> given;      // "-" for an item without an ID
    };
    std::vector<std::string> forty(40, "-");
    const std::vector<Case> cases = {
        {"own ID first", {"2", "-", "-"}},
        {"own IDs first, none last", {"0", "1", "-"}},
        {"none before an own 0", {"-", "0"}},
        {"none between own IDs", {"3", "-", "0", "-"}},
        {"forty without IDs", forty},
        {"an ID held twice", {"1", "1", "-"}},
        {"every item ID 1", {"1", "1", "1"}},
        {"doubles around a free ID", {"-", "2", "0", "2", "0"}},
        {"one item with ID 1", {"1"}},
        {"a negative ID", {"-1", "-"}},
        {"an ID past the items", {"5", "-"}},
        {"hostile IDs", {"", "abc", "-1", "4294967296"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        void* set = loadInLibrary(source(k.given));
        ASSERT_NE(set, nullptr);
        const std::string first = saved(set);
        std::vector<std::string> positions;
        std::vector<int> inOrder;
        for (size_t i = 0; i < k.given.size(); ++i) {
            positions.push_back(std::to_string(i));
            inOrder.push_back(static_cast<int>(i) + 1);
        }
        EXPECT_EQ(ids(first), positions) << first;
        // Saved again, the set writes the same text.
        EXPECT_EQ(saved(set), first);

        // Both layers read the saved set in the order the library holds it.
        int code = 0;
        EXPECT_EQ(ReadHere(first, &code), inOrder);
        EXPECT_EQ(code, 0);
        void* again = loadInLibrary(first);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ChannelsInLibrary(again), inOrder);
        EXPECT_EQ(qorColor_ChecksumColoration(qorColor_GetColorationAddr(again, 0)),
                  qorColor_ChecksumColoration(qorColor_GetColorationAddr(set, 0)));
        EXPECT_EQ(saved(again), first);
        qorColor_DeleteColorations(&again);
        qorColor_DeleteColorations(&set);
    }
}

// Items appended through the plain functions take their position as ID; the items read
// without one fill the IDs below them, and this layer reads the set in that order.
TEST_F(ProbeXcmItemIDs, AppendedItemsBesideItemsWithoutIDs)
{
    struct Case
    {
        std::vector<std::string> given;
        int appended;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {{"-", "-"}, 1, {"0", "1", "2"}},
        {{"-"}, 2, {"0", "1", "2"}},
        {{}, 3, {"0", "1", "2"}},
        {{"-", "-", "-"}, 1, {"0", "1", "2", "3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.given.size()) + "+" + std::to_string(k.appended));
        void* set = loadInLibrary(source(k.given.empty() ? std::vector<std::string>{"-"}
                                                         : k.given));
        ASSERT_NE(set, nullptr);
        void* coloration = qorColor_GetColorationAddr(set, 0);
        ASSERT_NE(coloration, nullptr);
        if (k.given.empty()) {
            // A coloration of no items to start from.
            void* empty = qorColor_CreateColoration("Mixed", 0);
            ASSERT_NE(empty, nullptr);
            void* fresh = qorColor_CreateColorations("Set", 0);
            ASSERT_EQ(qorColor_AppendColoration(fresh, &empty), 0);
            qorColor_DeleteColoration(&empty);
            qorColor_DeleteColorations(&set);
            set = fresh;
            coloration = qorColor_GetColorationAddr(set, 0);
        }
        const int start = static_cast<int>(k.given.size());
        for (int a = 0; a < k.appended; ++a) {
            const unsigned number = static_cast<unsigned>(start + a + 1);
            void* item = qorColor_CreateColorationItem(("C" + std::to_string(number)).c_str(),
                                                       number, 0);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(qorColor_SetColorationItemXMLObject(item, "Gradient", kGradient.data(),
                                                          kGradient.size()),
                      0);
            ASSERT_EQ(qorColor_AppendColorationItem(coloration, &item), 0);
            qorColor_DeleteColorationItem(&item);
        }
        const std::string text = saved(set);
        EXPECT_EQ(ids(text), k.written) << text;
        int code = 0;
        const std::vector<int> channels = ReadHere(text, &code);
        ASSERT_EQ(code, 0) << text;
        std::vector<int> expected;
        for (size_t i = 0; i < k.written.size(); ++i)
            expected.push_back(static_cast<int>(i) + 1);
        EXPECT_EQ(channels, expected);
        qorColor_DeleteColorations(&set);
    }
}

// An item made through the plain functions and given no gradient is written with the white
// RGB gradient, whose "Space" this layer's reader requires.
TEST_F(ProbeXcmItemIDs, ItemMadeWithoutAGradientReadsHere)
{
    void* set = qorColor_CreateColorations("Set", 0);
    void* coloration = qorColor_CreateColoration("Plain", 0);
    ASSERT_EQ(qorColor_AppendColoration(set, &coloration), 0);
    qorColor_DeleteColoration(&coloration);
    void* item = qorColor_CreateColorationItem("Cyan", 1, 0);
    ASSERT_EQ(qorColor_AppendColorationItem(qorColor_GetColorationAddr(set, 0), &item), 0);
    qorColor_DeleteColorationItem(&item);
    const std::string text = saved(set);
    EXPECT_EQ(ids(text), std::vector<std::string>{"0"});
    int code = 0;
    EXPECT_EQ(ReadHere(text, &code), std::vector<int>{1});
    EXPECT_EQ(code, 0) << text;
    qorColor_DeleteColorations(&set);
}

} // namespace xcmids
