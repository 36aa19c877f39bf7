// Coloration items: defaults and children, the forced sRGB copy, the derived channel index,
// the gradient cache, the monitor table, optional children and checksums.

#include "NColorationItem.h"

#include "ColorModelTestSupport.h"
#include "RecordingHandlerTest.h"
#include "qorCMM.h"

#include <gtest/gtest.h>

using namespace color_model_test;

namespace {

// Loads the XML text into an item built with its defaults. The load is checked with EXPECT because
// gtest's ASSERT macros need a function that returns void, so a failed load is reported but the
// test goes on with whatever the item then holds.
NColorationItem itemOf(const std::string& element)
{
    NXML xml = document(element);
    NColorationItem item(0);
    EXPECT_EQ(item.SetData(xml), 0);
    return item;
}

// Two stops, red at 0 and white at 255. The tests below rely on both ends: the monitor table must
// start with 0xFF0000 and end with 0xFFFFFF, and opacity 0 must leave white.
const char kRamp[] =
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>";

}   // namespace

using NColorationItemTest = RecordingHandlerTest;

TEST_F(NColorationItemTest, NewItemAndForcedSRGBCopy)
{
    NColorationItem fresh(0);
    // Data() hands over a newly built tree that the caller must delete, so each result goes into a
    // unique_ptr.
    std::unique_ptr<NXML> data(fresh.Data());
    EXPECT_EQ(data->GetMainKey(), "ColorationItem");
    // ChannelIndex is missing from this list although it can be read from an item, as the next
    // test shows; a new item does not write it.
    EXPECT_EQ(attributeNames(*data),
              (std::vector<std::string>{"ChannelName", "ChannelNo", "ID", "Method", "Opacity",
                                        "Transparency", "Visible"}));
    EXPECT_EQ(childNames(*data), (std::vector<std::string>{"Gradient", "sRGBGradient"}));

    // The sRGB child contradicts the forced values on purpose: another colour space, another
    // profile name and UseProfile N. If the loader took over what the element says, the checks on
    // space, name and flag below would fail.
    NColorationItem item = itemOf(std::string("<ColorationItem>") + kRamp +
                                  "<sRGBGradient Space=\"CMYK\" ProfileName=\"Other\" "
                                  "UseProfile=\"N\">0,255,255@0;255,255,255@255</sRGBGradient>"
                                  "<Unknown/></ColorationItem>");
    EXPECT_EQ(item.GradientSRGBAddr()->Space(), 1u);
    const std::string srgb = saved(*item.GradientSRGBAddr());
    EXPECT_NE(srgb.find("ProfileName=\"sRGB IEC61966-2.1\""), std::string::npos) << srgb;
    EXPECT_NE(srgb.find("UseProfile=\"Y\""), std::string::npos) << srgb;
    EXPECT_EQ(srgb.find("Other"), std::string::npos) << srgb;
    std::unique_ptr<NXML> written(item.Data());
    // The unrecognised child survives the round trip but moves to the front: it was read after the
    // two gradients and is written before them.
    EXPECT_EQ(childNames(*written),
              (std::vector<std::string>{"Unknown", "Gradient", "sRGBGradient"}));
}

TEST_F(NColorationItemTest, ChannelIndexIsDerived)
{
    // Without a ChannelIndex of its own the item answers ChannelNo + 1, so 3 gives 4, and a
    // missing ChannelNo gives 1. ChannelNo -2 gives 0, not -1. An explicit ChannelIndex wins over
    // the sum: 9, not 4.
    struct Case { const char* attributes; const char* index; int number; };
    const Case cases[] = {
        {"ChannelNo=\"3\"", "4", 4},
        {"ChannelNo=\"-2\"", "0", 0},
        {"ChannelNo=\"3\" ChannelIndex=\"9\"", "9", 9},
        {"", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NColorationItem item = itemOf(std::string("<ColorationItem ") + c.attributes + "/>");
        // The key is asked in lower case here and in mixed case below, so the lookup must not
        // depend on case.
        EXPECT_EQ(attribute(item, "channelindex"), c.index);
        // Starts at a value no case expects, so a call that returned true without filling in the
        // number would be noticed.
        int number = -1;
        EXPECT_TRUE(item.AttributeForKey("ChannelIndex", &number));
        EXPECT_EQ(number, c.number);
    }
}

TEST_F(NColorationItemTest, CacheReusesConversions)
{
    NColorationItem item = itemOf(std::string("<ColorationItem>") + kRamp + "</ColorationItem>");
    NXML lab = document("<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>");
    NProfile profile(lab, 0);
    NGradient* first = item.GradientProfileAddr(&profile, 0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Space(), 3u);
    // The same pointer and a size of 1 together show a cache hit; an equal but newly converted
    // gradient would fail here. The item keeps ownership of what it returns, so the test deletes
    // nothing.
    EXPECT_EQ(item.GradientProfileAddr(&profile, 0, nullptr), first);
    EXPECT_EQ(item.Cache().Size(), 1u);
    // Opacity is part of what tells entries apart. Changing it does not drop the old conversion:
    // the next request misses, and a second entry joins the first.
    item.SetAttributeForKey("Opacity", 128);
    NGradient* faded = item.GradientProfileAddr(&profile, 0, nullptr);
    EXPECT_NE(faded, first);
    EXPECT_EQ(item.Cache().Size(), 2u);
    // The copy keeps the entries; a new gradient clears them.
    NColorationItem copy(item);
    EXPECT_EQ(copy.Cache().Size(), 2u);
    NGradient ramp = item.Gradient();
    // The gradient set here was just read from the item itself, so the call clears the cache even
    // when the colours stay the same.
    item.SetGradient(ramp, nullptr);
    EXPECT_EQ(item.Cache().Size(), 0u);
}

// An "Opacity" outside 0..255 acts as 0 or 255 in every gradient of the item, as the channel
// filters take it.
TEST_F(NColorationItemTest, OpacitiesOutsideTheScaleActAsTheirBounds)
{
    struct Case { const char* opacity; int bound; };
    // -1 and 256 lie just outside the scale, while the two int limits would overflow in careless
    // arithmetic done before the value is bounded.
    const Case cases[] = {
        {"-2147483648", 0}, {"-5", 0}, {"-1", 0}, {"256", 255}, {"300", 255},
        {"2147483647", 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        NColorationItem item = itemOf(std::string("<ColorationItem Opacity=\"") + c.opacity
                                      + "\">" + kRamp + "</ColorationItem>");
        // The expected result comes from a second item whose Opacity is the bound itself, so no
        // colour values need to be spelled out. The three comparisons cover the plain, the
        // profile-converted and the ink-scheme gradient.
        NColorationItem bounded = itemOf("<ColorationItem Opacity=\"" + std::to_string(c.bound)
                                         + "\">" + kRamp + "</ColorationItem>");
        EXPECT_TRUE(item.GradientWithOpacity() == bounded.GradientWithOpacity());
        // A null profile is accepted and still yields a gradient. The ASSERT protects the
        // dereference that follows.
        NGradient* converted = item.GradientProfileAddr(nullptr, 0, nullptr);
        ASSERT_NE(converted, nullptr);
        EXPECT_TRUE(*converted == *bounded.GradientProfileAddr(nullptr, 0, nullptr));
        NGradient* inks = item.GradientInkSchemeAddr(nullptr);
        ASSERT_NE(inks, nullptr);
        EXPECT_TRUE(*inks == *bounded.GradientInkSchemeAddr(nullptr));
    }
    // Opacity 0 leaves the ramp's last colour (white), 255 the whole ramp.
    NColorationItem clear = itemOf(std::string("<ColorationItem Opacity=\"-5\">") + kRamp
                                   + "</ColorationItem>");
    const NGradient faded = clear.GradientWithOpacity();
    // Fading collapses the two stops to one. Gradient() still returns the unfaded ramp, which is
    // why its last stop can serve as the expected colour below.
    ASSERT_EQ(faded.End() - faded.Begin(), 1);
    EXPECT_TRUE(NColor(*faded.Begin()) == NColor(*(clear.Gradient().End() - 1)));
    NColorationItem full = itemOf(std::string("<ColorationItem Opacity=\"300\">") + kRamp
                                  + "</ColorationItem>");
    EXPECT_TRUE(full.GradientWithOpacity() == full.Gradient());
}

TEST_F(NColorationItemTest, MonitorTableWhileAProfileIsSet)
{
    NColorationItem item = itemOf(std::string("<ColorationItem>") + kRamp + "</ColorationItem>");
    void* monitor = qorCMM_LoadStandardProfile(2);
    item.SetMonitorProfile(monitor);
    // The handle is closed before the table is written, so the item must have taken its own
    // reference in SetMonitorProfile.
    qorCMM_CloseProfile(&monitor);
    std::unique_ptr<NXML> data(item.Data());
    EXPECT_EQ(childNames(*data),
              (std::vector<std::string>{"Gradient", "sRGBGradient", "Monitor"}));
    NXML table;
    ASSERT_TRUE(data->GetObjectForKey("ColorationItem.Monitor", table, -1));
    const std::string text = table.GetMainValue();
    std::vector<std::string> entries;
    // Splits at semicolons. Since the loop runs while at <= size, a trailing semicolon would add
    // an empty last entry: "a;" gives "a" and "", so a table ending in one would count 257 and
    // fail.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(';', at);
        end = end == std::string::npos ? text.size() : end;
        entries.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // One entry for each gradient position from 0 to 255; it must hold before entries 0 and 255
    // are read.
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[0], "0xFF0000");
    EXPECT_EQ(entries[255], "0xFFFFFF");
    for (const std::string& entry : entries) {
        ASSERT_EQ(entry.size(), 8u) << entry;
        // The search starts at index 2 to skip the "0x" prefix. The digits must be upper case, so
        // "0xff0000" would fail.
        EXPECT_EQ(entry.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << entry;
    }
    // A copy holds its own reference; dropping the profile drops the table.
    NColorationItem copy(item);
    item.SetMonitorProfile(nullptr);
    std::unique_ptr<NXML> without(item.Data());
    EXPECT_EQ(childNames(*without), (std::vector<std::string>{"Gradient", "sRGBGradient"}));
    std::unique_ptr<NXML> copied(copy.Data());
    EXPECT_EQ(childNames(*copied).size(), 3u);
}

TEST_F(NColorationItemTest, OptionalChildrenAndChecksums)
{
    // An InkLevels element without any Head is read without error but not written back: an
    // optional child appears in the output when it has content.
    NColorationItem plain = itemOf("<ColorationItem><InkLevels Num=\"0\"/></ColorationItem>");
    std::unique_ptr<NXML> data(plain.Data());
    EXPECT_EQ(childNames(*data), (std::vector<std::string>{"Gradient", "sRGBGradient"}));

    // Gives each of the four optional children some content, so all of them must come out, after
    // the two gradients.
    NColorationItem full = itemOf(
        "<ColorationItem><ColorLibData>[Name|19|Red]</ColorLibData><Texture Scale=\"5\"/>"
        "<InkLevels><Head ID=\"1\" Level=\"9\"/></InkLevels>"
        "<Curve><Curve>0,0;255,255</Curve></Curve></ColorationItem>");
    std::unique_ptr<NXML> all(full.Data());
    EXPECT_EQ(childNames(*all),
              (std::vector<std::string>{"Gradient", "sRGBGradient", "ColorLibData", "Texture",
                                        "InkLevels", "Curve"}));
    NString name;
    EXPECT_TRUE(full.InformationAddr()->ValueForKey("Name", name, nullptr));
    EXPECT_TRUE(full.CurveAddr()->Exists());

    NColorationItem a = itemOf("<ColorationItem Transparency=\"10\"/>");
    NColorationItem b = itemOf("<ColorationItem Transparency=\"11\"/>");
    // Built separately from the same text as the first item, so equal checksums show that the
    // content counts and not the object.
    NColorationItem c = itemOf("<ColorationItem Transparency=\"10\"/>");
    EXPECT_NE(a.Checksum(), b.Checksum());
    EXPECT_EQ(a.Checksum(), c.Checksum());
    // Differs from its source in the engine alone, so the engine must enter the checksum too.
    NColorationItem otherEngine(a);
    otherEngine.SetEngine(1);
    EXPECT_NE(a.Checksum(), otherEngine.Checksum());
}
