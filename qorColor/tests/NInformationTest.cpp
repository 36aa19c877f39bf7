// Information dictionaries: the bracketed entries read and written, kinds, keys without case,
// attributes kept; and the ink settings element that keeps what it does not know.

#include "NInformation.h"
#include "NInkSetting.h"

#include "ColorModelTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

using namespace color_model_test;

namespace {

// Flattens the dictionary into "key=value/kind" strings in index order, so one vector comparison
// checks spelling, value, kind and order together. An entry Red of kind 19 under Name becomes
// "Name=Red/19".
std::vector<std::string> entries(NInformation& info)
{
    std::vector<std::string> out;
    std::string key;
    TInfoEle element;
    // The walk has no count to go by; it ends at the first index for which ObjectForIndex returns
    // false, so an empty dictionary gives an empty vector.
    for (int i = 0; info.Dictionary().ObjectForIndex(i, key, element); ++i)
        out.push_back(key + "=" + element.value.Data(4) + "/" + std::to_string(element.kind));
    return out;
}

}   // namespace

using NInformationTest = RecordingHandlerTest;

TEST_F(NInformationTest, ReadsEntriesByTheBracketRules)
{
    struct Case { const char* name; const char* text; std::vector<std::string> entries; };
    // An entry ends at a "]" that is followed by "[" or that closes the text; any other "]"
    // belongs to the value. So "x]y" survives whole, while an entry whose text does not end in "]"
    // is dropped. A missing or blank kind becomes 19, an entry without "|" is skipped, and 300 is
    // stored as 300 - 256 = 44.
    const Case cases[] = {
        {"kinds", "<IData>[Name|19|Red][Code||12][Plain|hello][word]</IData>",
         {"Name=Red/19", "Code=12/19", "Plain=hello/19"}},
        {"inner bracket", "<IData>[A|19|x]y]</IData>", {"A=x]y/19"}},
        {"unclosed after a bracket", "<IData>[A|19|v][B|19|x]y</IData>", {"A=v/19"}},
        {"kind cut to 8 bits", "<IData>[K|300|v]</IData>", {"K=v/44"}},
        {"text before entries", "<IData>lead[A|1|a][B|2|b]</IData>", {"A=a/1", "B=b/2"}},
        {"text after a bracket", "<IData>[A|1|a] gap [B|2|b]</IData>", {"A=a] gap [B|2|b/1"}},
        {"same key in other case", "<IData>[Name|19|a][name|19|b]</IData>", {"Name=b/19"}},
        {"empty", "<IData Extra=\"1\"/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NXML xml = document(c.text);
        NIData info(xml);
        EXPECT_EQ(entries(info), c.entries);
    }
}

TEST_F(NInformationTest, WritesEntriesAndKeepsTheElement)
{
    NXML xml = document("<IData Owner=\"x\">[Name|19|Red][Code||12][Plain|hello][word]</IData>");
    NIData info;
    EXPECT_EQ(info.SetData(xml), 0);
    std::unique_ptr<NXML> data(info.Data());
    // The kind is written out even where the input left it blank or missing, and [word] does not
    // come back because it never became an entry.
    EXPECT_EQ(data->GetMainValue(), "[Name|19|Red][Code|19|12][Plain|19|hello]");
    EXPECT_EQ(attributeNames(*data), std::vector<std::string>{"Owner"});

    // Keys keep their first spelling; lookups ignore case.
    NString value("Blue");
    // Setting under "name" must replace the value of the existing "Name" entry; index 0 below
    // still shows the old spelling, and index 3 fails because there are still three entries.
    EXPECT_TRUE(info.SetValueForKey("name", value, 19));
    NString read;
    int kind = 0;
    EXPECT_TRUE(info.ValueForKey("NAME", read, &kind));
    EXPECT_EQ(read.Data(4), "Blue");
    std::string key;
    TInfoEle element;
    EXPECT_TRUE(info.Dictionary().ObjectForIndex(0, key, element));
    EXPECT_EQ(key, "Name");
    EXPECT_FALSE(info.Dictionary().ObjectForIndex(3, key, element));
    EXPECT_FALSE(info.ValueForKey("absent", read, &kind));

    // An empty dictionary leaves the element's text and attributes as they were.
    NXML empty = document("<ColorLibData Extra=\"1\"></ColorLibData>");
    NColorLibData library(empty);
    std::unique_ptr<NXML> back(library.Data());
    EXPECT_EQ(text(*back), "<ColorLibData Extra=\"1\"/>");
    EXPECT_EQ(NColorLibData().MainKey(), "ColorLibData");
    EXPECT_EQ(NInformation().MainKey(), "Information");

    // Filled without a document: nothing to write for the owner.
    NIData fresh;
    fresh.SetValueForKey("A", value, 19);
    // Empty() stays true although an entry was just set, so it can't be used to ask whether the
    // dictionary has entries.
    EXPECT_TRUE(fresh.Empty());
    NIData copy(info);
    EXPECT_EQ(entries(copy), entries(info));
}

TEST_F(NInformationTest, InkSettingsKeepUnknownAttributes)
{
    NInkSetting fresh;
    EXPECT_TRUE(fresh.Empty());
    EXPECT_EQ(saved(fresh), "<InkSettings/>");
    NXML xml = document("<InkSettings Name=\"Eight inks\" Vendor=\"x\"/>");
    NInkSetting settings(xml);
    EXPECT_EQ(attribute(settings, "Name"), "Eight inks");
    std::unique_ptr<NXML> data(settings.Data());
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(attributeNames(*data), (std::vector<std::string>{"Name", "Vendor"}));
    NInkSetting copy;
    // Assignment to an existing object has to carry over the unknown Vendor attribute too, which
    // comparing the saved texts covers.
    copy = settings;
    EXPECT_EQ(saved(copy), saved(settings));
}
