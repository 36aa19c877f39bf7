// The coloration model from outside: dictionaries with odd brackets, ink levels of many heads,
// tone curves by path, hostile coloration documents and save-load-save round trips.

#include "ColorModelTestSupport.h"
#include "CurveTestSupport.h"
#include "NColorCurve.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorations.h"
#include "NGradient.h"
#include "NInformation.h"
#include "NInkHead.h"
#include "NInkLevels.h"
#include "NInkSetting.h"
#include "NTexture.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace color_model_test;
using curve_test::kIdentityAcv;
using curve_test::TempDir;
using curve_test::writeFile;

namespace {

// Flattens the dictionary into one string in index order, so a single comparison covers order,
// keys, kinds and values. A failed fetch is recorded as a non-fatal failure and the loop goes on,
// so the text can then hold a blank or stale-looking entry next to the reported index.
std::string dictionaryText(NInformation& info)
{
    std::string out;
    for (int i = 0; i < info.Dictionary().Size(); ++i) {
        std::string key;
        TInfoEle e;
        EXPECT_TRUE(info.Dictionary().ObjectForIndex(i, key, e));
        // The kind passes through std::to_string, so it appears as a number whatever integer type
        // holds it: a kind of 19 is printed as "19", not as a character.
        out += "{" + key + "|" + std::to_string(e.kind) + "|" + e.value.Data(4) + "}";
    }
    return out;
}

NInformation information(const std::string& body)
{
    // The body is pasted in unescaped, so it must hold no markup characters. The attribute a="1"
    // is there to be read back by DictionaryOfThousandsOfEntries. The document is a local, so the
    // returned object has to stand without it.
    NXML doc = document("<IData a=\"1\">" + body + "</IData>");
    return NInformation(doc);
}

std::unique_ptr<NColorations> loadSet(const std::string& text, int index = -1)
{
    // Exactly `length` bytes, no terminating zero after them.
    std::vector<char> bytes(text.begin(), text.end());
    // For an empty text the vector is empty too: data() may then be null and the length is 0, so
    // the "empty" case also feeds the constructor a possible null pointer.
    return std::make_unique<NColorations>(bytes.data(), static_cast<unsigned>(bytes.size()),
                                          index, nullptr, nullptr, 0);
}

std::string savedSet(NColorations& set, int index = -1)
{
    // Data hands over a new document that the caller must free, which the unique_ptr does here. A
    // null answer becomes the text "<null>", so a caller can compare or reload it without
    // dereferencing anything.
    std::unique_ptr<NXML> data(set.Data(index));
    return data ? text(*data) : std::string("<null>");
}

std::string mainAttr(NXML& xml, const std::string& name)
{
    // The marker "<absent>" keeps a missing attribute apart from one that is present but empty.
    std::string value;
    return xml.GetMainAttributeByName(name, value) ? value : "<absent>";
}

void setAttr(NColorBaseXML& object, const std::string& name, const std::string& value)
{
    NString text(value, 4);
    object.SetAttributeForKey(name, text);
}

// Two sibling elements without a common root, so they are only usable inside an item. Both run
// from black at 0.00 to white at 255.00. As a plain pointer it needs a std::string on one side of
// each "+".
const char* const kGradient =
    "<Gradient MaxIndex=\"255.00\" Space=\"RGB\">0,0,0@0.00;255,255,255@255.00</Gradient>"
    "<sRGBGradient MaxIndex=\"255.00\" Space=\"RGB\">0,0,0@0.00;255,255,255@255.00</sRGBGradient>";

std::string heads(int count)
{
    // The stated Num of 999 disagrees with the number of heads on purpose of the check: a save
    // that echoed the stored attribute would show 999, where the tests expect the counted heads,
    // such as Num="3" for heads(3).
    std::string s = "<InkLevels Num=\"999\">";
    for (int i = 0; i < count; ++i)
        s += "<Head ID=\"" + std::to_string(i + 1) + "\" Level=\"255\"/>";
    return s + "</InkLevels>";
}

}   // namespace

// Entries as the bracket rules cut them, written back and read again unchanged.
TEST(ProbeColorModelTest, DictionaryBracketRules)
{
    // The expected texts show that an entry closes at "][" or at a "]" ending the whole text. So
    // "[a|1|x]y]" is one entry with value "x]y", while "[a|1|x]y" never closes and gives none. A
    // missing kind becomes 19, a kind that is no number becomes 0, and 300 keeps its low eight
    // bits, 300 - 256 = 44. Names match without regard to case, and the last one wins.
    const struct
    {
        const char* body;
        const char* entries;
    } cases[] = {
        {"[Name|19|Red][Code||12][Plain|hello][word]",
         "{Name|19|Red}{Code|19|12}{Plain|19|hello}"},
        {"[a|1|x]y]", "{a|1|x]y}"},
        {"[a|1|x]y", ""},
        {"[a|1|x]y[b|2|z]", "{a|1|x]y[b|2|z}"},
        {"[[[[", ""},
        {"]]]]", ""},
        {"][a|2|b]", "{a|2|b}"},
        {"junk[a|2|b]junk", ""},
        {"junk[a|2|b]", "{a|2|b}"},
        {"[k|300|v]", "{k|44|v}"},
        {"[k|-1|v]", "{k|255|v}"},
        {"[k|99999999999|v]", ""},   // only pinned: no crash (checked below)
        {"[a|b|c|d]", "{a|0|c|d}"},
        {"[|19|]", "{|19|}"},
        {"[Name|19|a][name|19|b][NAME|3|c]", "{Name|3|c}"},
        {"[]", ""},
        {"[|]", "{|19|}"},
    };
    for (const auto& c : cases) {
        NInformation info = information(c.body);
        const std::string got = dictionaryText(info);
        // The entry text listed for this body is not compared, since its kind does not fit 32
        // bits. The round trip below still runs, so whatever entries came out must survive being
        // written and read.
        if (std::string(c.body) != "[k|99999999999|v]") {
            EXPECT_EQ(got, c.entries) << c.body;
        }
        // Written and read again: the same entries.
        std::unique_ptr<NXML> data(info.Data());
        // Bodies that yield no entries must still give an element here, because the next line
        // dereferences it. The ASSERT leaves the whole test, not just this case.
        ASSERT_NE(data, nullptr);
        NInformation again(*data);
        EXPECT_EQ(dictionaryText(again), got) << c.body;
    }

    NInformation info = information("[Name|19|Red]");
    std::string key;
    TInfoEle e;
    // With one entry, index 1 is the first position past the end; -1 and the two extremes catch a
    // bounds check that tests only one side or does arithmetic on the index.
    for (int index : {-1, 1, INT_MAX, INT_MIN})
        EXPECT_FALSE(info.Dictionary().ObjectForIndex(index, key, e)) << index;
}

TEST(ProbeColorModelTest, DictionaryOfThousandsOfEntries)
{
    std::string body;
    // The keys k0 to k4999 all differ, so none replaces another and the size must be exactly 5000.
    // Comparing the written value with the body also pins insertion order, the explicit kind 19
    // and the lack of any separator between entries.
    for (int i = 0; i < 5000; ++i)
        body += "[k" + std::to_string(i) + "|19|v" + std::to_string(i) + "]";
    NInformation info = information(body);
    ASSERT_EQ(info.Dictionary().Size(), 5000);
    std::unique_ptr<NXML> data(info.Data());
    EXPECT_EQ(data->GetMainValue(), body);
    EXPECT_EQ(attribute(info, "a"), "1");
}

// Ink levels of 0, 1, 16, 17 and 100 heads: written counts and ramp components.
TEST(ProbeColorModelTest, InkLevelsOfManyHeads)
{
    // The counts 16 and 17 stand on either side of the ramp's component limit, 0 tests the empty
    // list, and 100 lies far past the limit.
    for (int count : {0, 1, 16, 17, 100}) {
        const std::string t = heads(count);
        NInkLevels levels(t.c_str(), static_cast<unsigned>(t.size()));
        EXPECT_EQ(levels.Size(), static_cast<size_t>(count));
        EXPECT_EQ(levels.Empty(), count == 0);
        std::unique_ptr<NXML> data(levels.Data());
        if (count == 0) {
            // The message dereferences data only when the check fails, and then data cannot be
            // null, because null alone already satisfies the condition.
            EXPECT_TRUE(data == nullptr || data->GetMainKey().empty()) << text(*data);
        }
        else {
            EXPECT_EQ(mainAttr(*data, "Num"), std::to_string(count));
            EXPECT_EQ(childNames(*data).size(), static_cast<size_t>(count));
        }
        NGradient ramp = levels.Gradient(0);
        // Only the ramp is capped: 17 heads still report a size of 17 and Num="17", but give a
        // gradient of 16 components.
        const unsigned expected = count > 16 ? 16u : static_cast<unsigned>(count);
        EXPECT_EQ(ramp.Components(), expected) << count;
        NColor end = ramp[255];
        for (unsigned i = 0; i < expected; ++i)
            EXPECT_NEAR(end[i], 1.0, 1e-9) << count << " component " << i;
        // The index equal to the count is one past the last head. Such reads must give a usable
        // object whose ID and Level are "0", also for the empty list, where index 0 is already
        // outside.
        EXPECT_EQ(attribute(levels[static_cast<unsigned>(count)], "ID"), "0");
        EXPECT_EQ(attribute(levels[UINT_MAX], "Level"), "0");
    }
}

TEST(ProbeColorModelTest, InkHeadLevelsThatAreNotLevels)
{
    // The four levels are a negative number, a word that number parsers may accept as NaN, a value
    // beyond 32 bits and an empty text. No particular result is pinned for them.
    const std::string t = "<InkLevels><Head ID=\"a\" Level=\"-40\"/><Head Level=\"nan\"/>"
                          "<Head Level=\"99999999999\"/><Head Level=\"\"/></InkLevels>";
    NInkLevels levels(t.c_str(), static_cast<unsigned>(t.size()));
    ASSERT_EQ(levels.Size(), 4u);
    NGradient ramp = levels.Gradient(0);
    EXPECT_EQ(ramp.Components(), 4u);
    NColor end = ramp[255];
    // NaN is the one floating-point value that differs from itself, so comparing a component with
    // itself fails for NaN and for nothing else.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_TRUE(end[i] == end[i]) << "component " << i << " is NaN";
}

// Tone curves named by path: non-ASCII names, resolvers, indexes outside the file.
TEST(ProbeColorModelTest, ToneCurveFilesByPath)
{
    TempDir dir;
    // The file holds two opposite curves, the straight one at index 0 and the falling one at index
    // 1, so the rastered end points reveal which was chosen.
    const std::string two = curve_test::acvBytes({{{0, 0}, {255, 255}}, {{0, 255}, {255, 0}}});
    // The bytes C3 B6 are the UTF-8 form of one non-ASCII letter. The escape ends at "n" because
    // that is no hex digit; a following letter from a to f would be swallowed into it.
    const std::string utf8 = dir / "t\xC3\xB6ne.acv";
    writeFile(utf8, two);

    {
        NColorCurve curve;
        NXML element = document("<Curve Alias=\"" + utf8 + "\" index=\"1\"/>");
        EXPECT_EQ(curve.SetData(element, nullptr, nullptr), 0);
        EXPECT_TRUE(curve.Exists()) << "a UTF-8 alias in the document must name the file";
        // The fill value -1 lies outside the range of a curve, so an entry the raster skipped
        // could not pass for a result.
        std::vector<int> table(65536, -1);
        EXPECT_EQ(curve.RasterPoints(table.data(), 65536, 0), 0);
        EXPECT_EQ(table[0], 65535);
        EXPECT_EQ(table[65535], 0);
    }
    {
        NPath path(utf8, 4);   // the text is UTF-8
        NColorCurve fromPath(path);
        EXPECT_TRUE(fromPath.Exists());
        EXPECT_EQ(attribute(fromPath, "Alias"), utf8);
        EXPECT_EQ(attribute(fromPath, "index"), "0");
        // Its element, written and read back, still finds the file.
        std::unique_ptr<NXML> data(fromPath.Data());
        NColorCurve again;
        EXPECT_EQ(again.SetData(*data, nullptr, nullptr), 0);
        EXPECT_TRUE(again.Exists());
    }

    const struct
    {
        // Two curves make 0 and 1 the valid indexes. A number outside them gives -2 when
        // rastering, whereas a text that is no number is accepted and gives 0.
        const char* index;
        int result;
    } indexes[] = {{"2", -2}, {"-1", -2}, {"abc", 0}, {"1", 0}};
    const std::string plain = dir / "plain.acv";
    writeFile(plain, two);
    for (const auto& c : indexes) {
        NColorCurve curve;
        NXML element =
            document("<Curve Alias=\"" + plain + "\" index=\"" + c.index + "\"/>");
        curve.SetData(element, nullptr, nullptr);
        curve_test::GuardedTable table(65536);
        EXPECT_EQ(curve.RasterPoints(table.data(), 65536, 4), c.result) << c.index;
        EXPECT_TRUE(table.GuardsIntact());
        // A refused raster must leave the caller's table as it was, not partly filled.
        if (c.result != 0) {
            EXPECT_TRUE(table.Untouched()) << c.index;
        }
    }

    // A resolver answering a path: loaded, its text freed (the sanitizer reports a leak).
    RecordingResolver resolver;
    // The alias in the element names no existing file, so the curve can only come from the path
    // the resolver answers. The count of one shows it is asked a single time per load.
    resolver.answer = plain;
    NColorCurve resolved;
    NXML element = document("<Curve Alias=\"/nowhere/x.acv\"/>");
    resolved.SetData(element, &RecordingResolver::resolve, &resolver);
    EXPECT_EQ(resolver.calls, 1);
    EXPECT_TRUE(resolved.Exists());

    // Hostile curve files behind the alias: nothing loaded, nothing rastered.
    for (const std::string& bytes :
         {std::string(), std::string("\x00\x04\x7F\xFF", 4), kIdentityAcv.substr(0, 11)}) {
        // The same file is rewritten for each content: empty, four bytes, and a valid curve cut to
        // 11 bytes. SetData still answers 0 for them, so the failure has to be read from Exists
        // and RasterPoints.
        writeFile(dir / "bad.acv", bytes);
        NColorCurve bad;
        NXML e = document("<Curve Alias=\"" + (dir / "bad.acv") + "\"/>");
        EXPECT_EQ(bad.SetData(e, nullptr, nullptr), 0);
        EXPECT_FALSE(bad.Exists());
        curve_test::GuardedTable table(65536);
        EXPECT_NE(bad.RasterPoints(table.data(), 65536, 0), 0);
        EXPECT_TRUE(table.Untouched());
    }
}

TEST(ProbeColorModelTest, ChannelIndexOfOddChannelNumbers)
{
    // The index is the channel number plus one, held at 0 from below: 3 gives 4, and -2 gives -1
    // and so 0. The text "abc" counts as 0 and gives 1.
    const struct
    {
        const char* channelNo;
        const char* index;
    } cases[] = {
        {"3", "4"},
        {"-2", "0"},
        {"-2147483648", "0"},
        {"2147483646", "2147483647"},
        {"abc", "1"},
    };
    for (const auto& c : cases) {
        NColorationItem item(0);
        setAttr(item, "ChannelNo", c.channelNo);
        EXPECT_EQ(attribute(item, "channelindex"), c.index) << c.channelNo;
    }
    // The largest channel number has no next one: whatever comes back, no overflow.
    NColorationItem item(0);
    setAttr(item, "ChannelNo", "2147483647");
    NString value;
    // The result of the call is left open and only the text is checked. Wrapping 2147483647 + 1 in
    // 32 bits would give exactly the text that is ruled out.
    item.AttributeForKey("ChannelIndex", value);
    EXPECT_NE(value.Data(4), "-2147483648");
}

// Documents that are not coloration documents, or are very large or deep ones.
TEST(ProbeColorModelTest, HostileColorationDocuments)
{
    std::string deep = "<Colorations><Coloration>";
    for (int i = 0; i < 3000; ++i)
        deep += "<x>";
    for (int i = 0; i < 3000; ++i)
        deep += "</x>";
    deep += "</Coloration></Colorations>";
    // 900 nested elements load and keep their coloration, while the 3000 above give no coloration
    // at all; the pair brackets the depth the parser accepts.
    std::string deepItem = std::string("<Colorations><Coloration><ColorationItem>") + kGradient + "<ColorLibData>";
    for (int i = 0; i < 900; ++i)
        deepItem += "<y>";
    for (int i = 0; i < 900; ++i)
        deepItem += "</y>";
    deepItem += "</ColorLibData></ColorationItem></Coloration></Colorations>";

    const struct
    {
        const char* name;
        std::string text;
        size_t colorations;
    } cases[] = {
        {"empty", "", 0},
        {"garbage", "\x01\x02 not xml <<<>>> &&&", 0},
        {"binary zeros", std::string(64, '\0'), 0},
        {"unclosed", "<Colorations><Coloration>", 0},
        {"other root", "<Sets><Coloration/></Sets>", 0},
        {"root case", "<COLORATIONS><Coloration/><Coloration/></COLORATIONS>", 2},
        {"deeper than the parser takes", deep, 0},
        {"deep item data", deepItem, 1},
        {"unbalanced dictionary",
         "<Colorations><Coloration><IData>[a|19|b[[c]]]]x[</IData></Coloration></Colorations>",
         1},
        {"odd attributes",
         "<Colorations><Coloration Name=\"&#x1F600;\" MaxInk=\"-99999999999\" DarkMode=\"nan\">"
         "<ColorationItem ChannelNo=\"99999\" Opacity=\"-7\" Method=\"??\">" +
             std::string(kGradient) + "</ColorationItem>"
         "</Coloration></Colorations>",
         1},
    };
    for (const auto& c : cases) {
        auto set = loadSet(c.text);
        EXPECT_EQ(set->Size(), c.colorations) << c.name;
        // The first save is not compared with the input, because loading may normalise or drop
        // parts of it. What must hold is that a saved text is stable: loaded and saved again, it
        // gives itself.
        const std::string first = savedSet(*set);
        auto again = loadSet(first);
        EXPECT_EQ(again->Size(), set->Size()) << c.name;
        EXPECT_EQ(savedSet(*again), first) << c.name;
    }
}

// An item without a gradient is written with an empty "Gradient" element; the text must load.
TEST(ProbeColorModelTest, WrittenItemWithoutGradientLoadsAgain)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"item without children", "<Colorations><Coloration><ColorationItem/></Coloration></Colorations>"},
        {"new item", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<NColorations> set;
        if (c.text.empty()) {
            // An empty text marks the case built through PushBack. The coloration and the item are
            // locals that are gone when the set is saved below, so the test relies on PushBack
            // taking copies.
            set = std::make_unique<NColorations>(0);
            NColoration coloration(0);
            NColorationItem item(0);
            coloration.PushBack(&item);
            set->PushBack(&coloration);
        }
        else {
            set = loadSet(c.text);
        }
        ASSERT_EQ(set->Size(), 1u) << c.name;
        const std::string first = savedSet(*set);
        NXML doc = document(first);
        NColorations again(0);
        EXPECT_EQ(again.SetData(doc, -1, nullptr, nullptr, 0), 0) << c.name << "\n" << first;
        EXPECT_EQ(again.Size(), 1u) << c.name;
        EXPECT_EQ(savedSet(again), first) << c.name;
    }
}

TEST(ProbeColorModelTest, ThousandsOfItems)
{
    std::string t = "<Colorations><Coloration>";
    // The channel numbers cycle from -2 to 4, so each one occurs over a hundred times. The count
    // of 1000 therefore also shows that items on the same channel are not merged.
    for (int i = 0; i < 1000; ++i)
        t += "<ColorationItem ChannelNo=\"" + std::to_string(i % 7 - 2) + "\">" + kGradient +
             "</ColorationItem>";
    t += "</Coloration></Colorations>";
    auto set = loadSet(t);
    ASSERT_EQ(set->Size(), 1u);
    NColoration* c = set->GetAt(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Size(0), 1000u);
    const std::string first = savedSet(*set);
    auto again = loadSet(first);
    ASSERT_EQ(again->Size(), 1u);
    EXPECT_EQ(again->GetAt(0)->Size(0), 1000u);
    EXPECT_EQ(savedSet(*again), first);
    EXPECT_EQ(set->GetAt(1), nullptr);
    EXPECT_EQ(set->GetAt(UINT_MAX), nullptr);
    EXPECT_EQ(c->GetAt(1000), nullptr);
    // Erasing past the end must change nothing, as the size check after it shows; 1000 is the
    // first index outside.
    c->Erase(1000);
    c->Erase(UINT_MAX);
    EXPECT_EQ(c->Size(0), 1000u);
}

// A full set written, read and written again gives the same text.
TEST(ProbeColorModelTest, SaveLoadSaveOfAFullSet)
{
    TempDir dir;
    writeFile(dir / "tone.acv", kIdentityAcv);
    // Each item carries an attribute and a child element, Extra and Kept, beside the regular
    // parts, to see that content outside the model survives a save. The lambda reads dir by
    // reference and so must not outlive it.
    auto item = [&](int n) {
        return "<ColorationItem ChannelName=\"C" + std::to_string(n) + "\" ChannelNo=\"" +
               std::to_string(n) + "\" Extra=\"x\"><Kept a=\"1\">t</Kept>" + kGradient +
               "<ColorLibData>[Name|19|Red " + std::to_string(n) + "][Code|7|12]</ColorLibData>"
               "<Texture Scale=\"50\" Path=\"/t.tif\"/>" + heads(3) +
               "<Curve Alias=\"" + (dir / "tone.acv") + "\" index=\"0\"/></ColorationItem>";
    };
    std::string t = "<Colorations Name=\"Set\" Own=\"o\"><Other>keep</Other>";
    for (int c = 0; c < 2; ++c) {
        t += "<Coloration Name=\"W" + std::to_string(c) + "\" Location=\"Here\">";
        for (int i = 0; i < 3; ++i)
            t += item(i);
        t += "<IData>[Job|19|J" + std::to_string(c) + "]</IData>"
             "<InkSettings Name=\"Scheme\" Odd=\"1\"/>"
             "<Curve Alias=\"/nowhere.acv\"><Curve>0,0;128,100;255,255</Curve></Curve>"
             "</Coloration>";
    }
    t += "<WorkingProfiles><Profile Space=\"RGB\" Name=\"sRGB IEC61966-2.1\"/></WorkingProfiles>"
         "</Colorations>";

    auto set = loadSet(t);
    ASSERT_EQ(set->Size(), 2u);
    ASSERT_EQ(set->GetAt(1)->Size(0), 3u);
    EXPECT_EQ(set->WorkingProfilesSize(), 1u);
    const std::string first = savedSet(*set);
    auto again = loadSet(first);
    ASSERT_EQ(again->Size(), 2u);
    const std::string second = savedSet(*again);
    EXPECT_EQ(second, first);
    auto third = loadSet(second);
    EXPECT_EQ(savedSet(*third), second);

    // Equal saves alone would also pass if the first load had dropped something, since later
    // rounds would lack it too. These pieces tie the first save back to the input.
    for (const char* piece : {"Red 2", "Code|7|12", "Job|19|J1", "Kept", "keep", "Odd=\"1\"",
                              "Location=\"Here\"", "0,0;128,100;255,255", "Num=\"3\""})
        EXPECT_NE(first.find(piece), std::string::npos) << piece << "\n" << first;

    // One coloration of the set and an index past the end.
    const std::string one = savedSet(*set, 1);
    EXPECT_NE(one.find("Name=\"W1\""), std::string::npos);
    EXPECT_EQ(one.find("Name=\"W0\""), std::string::npos);
    const std::string none = savedSet(*set, 7);
    // The space after the name matters: without it the search would also match the root element
    // "<Colorations".
    EXPECT_EQ(none.find("<Coloration "), std::string::npos);
    EXPECT_NE(none.find("WorkingProfiles"), std::string::npos);

    // A deep copy is independent and writes the same text.
    NColorations copy(0);
    copy = *set;
    EXPECT_EQ(savedSet(copy), first);
    setAttr(*copy.GetAt(0), "Name", "Changed");
    EXPECT_EQ(savedSet(*set), first);
    // Self-assignment must not clear the set before copying from it.
    copy = copy;
    EXPECT_EQ(copy.Size(), 2u);
}

TEST(ProbeColorModelTest, InkSettingAndTextureKeepStoredAttributes)
{
    const std::string s = "<InkSettings Zeta=\"z\" Name=\"Scheme\"/>";
    NInkSetting setting(s.c_str(), static_cast<unsigned>(s.size()));
    // The temporary owner frees its document at the end of this statement, so the document is
    // copied out first.
    NXML written = *std::unique_ptr<NXML>(setting.Data());
    EXPECT_EQ(mainAttr(written, "Zeta"), "z");
    EXPECT_EQ(mainAttr(written, "Name"), "Scheme");

    const std::string tx = "<Texture Scale=\"50\"/>";
    NTexture texture(tx.c_str(), static_cast<unsigned>(tx.size()));
    NXML data = *std::unique_ptr<NXML>(texture.Data());
    // The order is pinned as well: the stored Scale comes first and the remaining attributes
    // follow it.
    EXPECT_EQ(attributeNames(data), (std::vector<std::string>{"Scale", "Path", "RepeatMode",
                                                               "OriginH", "OriginV"}));
    EXPECT_EQ(mainAttr(data, "Scale"), "50");

    // Garbage text leaves defaults, no crash.
    NTexture garbage("<<<", 3);
    EXPECT_EQ(attribute(garbage, "RepeatMode"), "Infinite");
}

namespace {

struct Substitution
{
    int result = 0;
    int calls = 0;
    std::string seen;
    static int fill(void*, int, int*, char* name, int size, char*, int, unsigned long*,
                    void* context)
    {
        auto* self = static_cast<Substitution*>(context);
        ++self->calls;
        if (name != nullptr && size > 0) {
            // The incoming name is measured with strnlen, so a buffer without a terminating zero
            // gives a length equal to size instead of a read past its end. The test then expects
            // at most 511 characters, leaving room for the zero.
            self->seen.assign(name, strnlen(name, static_cast<size_t>(size)));
            std::memset(name, 'A', static_cast<size_t>(size));   // no terminating zero
        }
        return self->result;
    }
};

}   // namespace

// The callback's name buffer is read within its 512 bytes; its answer decides the profile.
TEST(ProbeColorModelTest, SubstitutionCallbackAnswers)
{
    const std::string t = "<Colorations><Coloration Name=\"A\"/></Colorations>";
    // Negative answers come back unchanged, while 0 and 1 both end as 0. A missing callback is
    // refused with -307, by the set and by a single coloration alike.
    for (int answer : {0, 1, -5}) {
        auto set = loadSet(t);
        ASSERT_EQ(set->Size(), 1u);
        EXPECT_EQ(set->ColorSubstitution(nullptr, nullptr), -307);
        EXPECT_EQ(set->GetAt(0)->ColorSubstitution(nullptr, nullptr), -307);
        Substitution s;
        s.result = answer;
        const int result = set->ColorSubstitution(&Substitution::fill, &s);
        EXPECT_EQ(result, answer < 0 ? answer : 0) << answer;
        EXPECT_EQ(s.calls, 1) << answer;
        EXPECT_LE(s.seen.size(), 511u);
        const std::string written = savedSet(*set);
        EXPECT_EQ(written.find(std::string(512, 'A')), std::string::npos) << answer;
    }
}

// A missing curve file: one log line per load, the inline points used, nothing else loaded.
TEST(ProbeColorModelTest, MissingCurveFileFallsBackToInlinePoints)
{
    TempDir dir;
    // The capture has to exist before the first load, because the checks at the end count the
    // lines logged by both loads.
    curve_test::LogCapture log(dir.path);
    NColorCurve inlineCurve;
    NXML element = document("<Curve Alias=\"/nowhere/a.acv\" index=\"0\">"
                            "<Curve>0,0;255,255</Curve></Curve>");
    EXPECT_EQ(inlineCurve.SetData(element, nullptr, nullptr), 0);
    EXPECT_TRUE(inlineCurve.Exists());
    std::vector<int> table(65536, -1);
    // The inline points form the straight curve, yet the table falls from 65535 to 0: the last
    // argument 4 reverses it, where 0 in ToneCurveFilesByPath leaves the direction alone. A table
    // one entry short of 65536 is refused with -1.
    EXPECT_EQ(inlineCurve.RasterPoints(table.data(), 65536, 4), 0);
    EXPECT_EQ(table[0], 65535);
    EXPECT_EQ(table[65535], 0);
    EXPECT_EQ(inlineCurve.RasterPoints(table.data(), 65535, 0), -1);

    RecordingResolver refuses;
    NColorCurve refused;
    NXML bare = document("<Curve Alias=\"/nowhere/b.acv\"/>");
    EXPECT_EQ(refused.SetData(bare, &RecordingResolver::resolve, &refuses), 0);
    EXPECT_EQ(refuses.calls, 1);
    EXPECT_FALSE(refused.Exists());

    const std::string logged = log.Text();
    EXPECT_EQ(curve_test::occurrences(logged, "Curve file '/nowhere/a.acv' not found."), 1u)
        << logged;
    EXPECT_EQ(curve_test::occurrences(logged, "Curve file '/nowhere/b.acv' not found."), 1u)
        << logged;
}

// A coloration with items whose profile cannot be opened stops the load; earlier ones stay.
TEST(ProbeColorModelTest, UnopenableProfileStopsTheLoad)
{
    const std::string item = std::string("<ColorationItem>") + kGradient + "</ColorationItem>";
    const std::string t =
        "<Colorations><Coloration Name=\"ok\">" + item +
        "</Coloration><Coloration Name=\"bad\"><ProfileInfo Space=\"RGB\" "
        "ProfileName=\"No such profile\" Alias=\"/nowhere/none.icc\"/>" + item +
        "</Coloration><Coloration Name=\"after\"/></Colorations>";
    NXML doc = document(t);
    NColorations set(0);
    // The set keeps what was read before the failure, so a caller cannot take a non-zero result to
    // mean an empty set. The third coloration needs no missing profile, yet it is not reached.
    EXPECT_NE(set.SetData(doc, -1, nullptr, nullptr, 0), 0);
    ASSERT_EQ(set.Size(), 1u);
    EXPECT_EQ(attribute(*set.GetAt(0), "Name"), "ok");
}
