// UXcmColorationTest.cpp (qorOlderLayer tests)
// XCM files: reading sets, colorations and items, profile lookups, ink levels and image data;
// writing them back, and the round trip.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationItemEXT.h"
#include "CColorations.h"
#include "CDataContainer.h"
#include "CLayoutFieldItem.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CountingController.h"
#include "NString.h"
#include "NXML.h"
#include "SchemesFixture.h"
#include "TProfileDesc.h"
#include "ULayoutFillerIData.h"
#include "URipInk.h"
#include "qorColor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Reads XCM text into a list of colorations, inspects the result through the list's accessors and
// writes the list out again. Small builders put the XML together as strings, and the fixture hands
// it to UXcmColoration, whose result codes and effects on the list are compared. Reads add to the
// list, so a test that wants a fresh start disposes of the items first. The last tests exchange
// files with qorColor and compare items read from a set with items built by hand. Image data is
// looked up under this tag.
const unsigned int kIDuC = 0x49447543;

// The first byte is the length and no terminator is relied on, so the text is built from a pointer
// and a count.
std::string pascalText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string wrap(const std::string& colorations, const std::string& head = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Set\">" + head
           + colorations + "</Colorations>";
}

// A default name is added when the caller gives none. Adding it regardless could put the same
// attribute twice in one tag, which XML does not allow, and the document would not parse.
std::string coloration(const std::string& attributes, const std::string& body)
{
    const std::string name = attributes.find("Name=") == std::string::npos ? "Name=\"C\" " : "";
    return "<Coloration " + name + attributes + ">" + body + "</Coloration>";
}

// The id is written as given, even out of range or repeated, because the tests of bad IDs need
// that. Method is Add unless the caller sets one, again to keep the attribute single.
std::string item(int id, const std::string& body, const std::string& attributes = "")
{
    const std::string method = attributes.find("Method=") == std::string::npos ? "Method=\"Add\" " : "";
    return "<ColorationItem ID=\"" + std::to_string(id) + "\" " + method + attributes + ">"
           + body + "</ColorationItem>";
}

// Holds one list that the reads of a test add to, with the colour preferences and a profile list
// beside it. The folder, the controller and the handler that collects reports come from the base
// fixtures.
class XcmTest : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
        // A profile the list knows by name, in a file of its own.
        Schemes::WriteProfile(folder / "listed.icc");
        // The descriptor's name is not the file's name, so finding a profile as Listed RGB depends
        // on this entry being in the list.
        TProfileDesc listed;
        std::strcpy(listed.name, "Listed RGB");
        std::strcpy(listed.path, Path("listed.icc").c_str());
        CStProfileList::AddProfileDescriptor(listed, true);
    }

    // Reads text into the list and answers the result.
    int Read(const std::string& text, int index = -1)
    {
        return UXcmColoration::LoadColorationsFromStream(&list, text, "", index, nullptr,
                                                         nullptr);
    }

    int ReadOne(const std::string& attributes, const std::string& body)
    {
        return Read(wrap(coloration(attributes, body)));
    }

    CColoration* At(int i) { return list.ItemAt(i); }
    CColorationItem* ItemOf(int c, int i) { return list.ItemAt(c)->ItemAt(i); }

    std::string Element(const std::string& name, const std::string& text)
    {
        NXML document;
        std::istringstream in(text);
        document.LoadFromStream(in);
        EXPECT_TRUE(NString(document.GetMainKey()).CompareNoCase(name.c_str()) == 0);
        return text;
    }

    // EXPECT is used because ASSERT cannot leave a function that returns a value; after a failed
    // save the caller gets whatever the string holds.
    std::string Write()
    {
        std::string text;
        EXPECT_EQ(0, UXcmColoration::SaveColorationsFromStream(&list, text, ""));
        return text;
    }

    CStPrefColorSettings prefs;
    CStProfileList profiles{false};
    // Declared last and therefore destroyed first, while the preferences and the profile list
    // still exist.
    CColorations list{&controller, nullptr};
};

// ---- documents and selection

TEST_F(XcmTest, RootsAndParseFailures)
{
    // The root's name is matched without regard to case, and a coloration with no attributes is
    // accepted.
    EXPECT_EQ(0, Read("<colorations><Coloration/></colorations>"));
    EXPECT_EQ(1, list.CountItems());
    // A wrong root gives -36 and broken XML, further down, -19. Neither changes the list.
    EXPECT_EQ(-36, Read("<Colourways><Coloration/></Colourways>"));
    EXPECT_EQ(1, list.CountItems());
    EXPECT_EQ(-19, Read("<Colorations><Coloration></Colorations>"));
    EXPECT_EQ(-43, UXcmColoration::LoadColorations(&list, Path("missing.xcm"), "", -1, nullptr,
                                                   nullptr));
    Schemes::WriteFile(folder / "broken.xcm", "<Colorations><Coloration>");
    // Broken XML that comes from a file gives -43, the same code as a file that is not there, and
    // not the -19 of the stream.
    EXPECT_EQ(-43, UXcmColoration::LoadColorations(&list, Path("broken.xcm"), "", -1, nullptr,
                                                   nullptr));
    handler.reports.clear();
    EXPECT_EQ(1, list.CountItems());
}

TEST_F(XcmTest, ExternalEntitiesOpenNothing)
{
    Schemes::WriteFile(folder / "secret.txt", "SECRET");
    // The entity points at a file that exists, so its text being absent from the name cannot be
    // put down to a failed lookup.
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE Colorations [<!ENTITY x SYSTEM \"file://"
                             + Path("secret.txt") + "\">]><Colorations><Coloration Name=\"&x;\"/>"
                             "</Colorations>";
    int result = Read(text);
    handler.reports.clear();
    // Either outcome will do: the document is refused, or it is read without the file's text in
    // the name. A coloration to look at is certain only after a successful read, hence this
    // condition.
    if (result == 0) {
        unsigned char name[256] = {};
        At(0)->GetName(name);
        EXPECT_EQ(std::string::npos, pascalText(name).find("SECRET"));
    }
}

TEST_F(XcmTest, WorkingProfilesAndSelection)
{
    const std::string profilesHead = "<WorkingProfiles><Profile Space=\"RGB\" Name=\"R1\"/>"
                                     "<Profile Space=\"CMYK\" Name=\"K1\"/></WorkingProfiles>";
    // The working profiles stand once, in the head, and both colorations that follow receive them.
    ASSERT_EQ(0, Read(wrap(coloration("", "") + coloration("", ""), profilesHead)));
    ASSERT_EQ(2, list.CountItems());
    char name[256];
    for (int i = 0; i < 2; ++i) {
        At(i)->GetRGBWorkingProfile(name, sizeof name);
        EXPECT_STREQ("R1", name);
        At(i)->GetCMYKWorkingProfile(name, sizeof name);
        EXPECT_STREQ("K1", name);
    }
    // A set without that head leaves the names empty, so nothing carries over from the read
    // before.
    ASSERT_EQ(0, Read(wrap(coloration("", ""))));
    At(2)->GetRGBWorkingProfile(name, sizeof name);
    EXPECT_STREQ("", name);

    // Index 0 skips a WorkingProfiles element with children, not an empty one.
    list.DisposeAllItems();
    // The index counts past the head: A is 0 and B is 1, and B alone is added.
    ASSERT_EQ(0, Read(wrap(coloration("Name=\"A\"", "") + coloration("Name=\"B\"", ""),
                           profilesHead), 1));
    unsigned char pname[256];
    At(0)->GetName(pname);
    EXPECT_EQ("B", pascalText(pname));
    // The empty head element is itself number 0 here and does not read as a coloration. The result
    // is -36, yet the list grows from 1 to 2, because a coloration whose read fails stays in it.
    EXPECT_EQ(-36, Read(wrap(coloration("", ""), "<WorkingProfiles/>"), 0));
    EXPECT_EQ(2, list.CountItems());
    // An index past the end is no error and adds nothing, and the same goes for an empty set.
    EXPECT_EQ(0, Read(wrap(coloration("", "")), 5));
    EXPECT_EQ(0, Read("<Colorations/>", 0));
    EXPECT_EQ(2, list.CountItems());
}

TEST_F(XcmTest, PositionQuery)
{
    Schemes::WriteFile(folder / "lab.xcm",
                       wrap(coloration("", "<ProfileInfo Space=\"LAB\"/>"
                                           + item(0, "<Gradient Space=\"LAB\">255,128,128@0</Gradient>"))));
    int mode = -1, channels = -1;
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("lab.xcm"), 0, mode, channels));
    EXPECT_EQ(9, mode);
    EXPECT_EQ(3, channels);
    // 7 is neither of the file's answers, so finding it afterwards shows that the call wrote
    // nothing.
    mode = channels = 7;
    EXPECT_EQ(-50, UXcmColoration::GetColorationInfo(Path("lab.xcm"), 0xFFFFFFFFu, mode, channels));
    // Position 4 lies behind the single coloration of the file. The result is 0 but mode keeps its
    // 7, so a caller cannot tell from the result alone that nothing was found.
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("lab.xcm"), 4, mode, channels));
    EXPECT_EQ(7, mode);
    EXPECT_EQ(-43, UXcmColoration::GetColorationInfo(Path("none.xcm"), 0, mode, channels));
    handler.reports.clear();
}

// ---- coloration and item attributes

TEST_F(XcmTest, ColorationAttributes)
{
    struct Case { const char* attributes; int result; long dark; };
    // 255 is stored as 102, while its neighbour 254 is kept. MaxInk has to be a whole number to
    // its last character, so 1,5 and 12x both fail. A dark value of -1 marks the rows with nothing
    // to compare.
    const Case cases[] = {
        {"DarkPredominance=\"255\"", 0, 102}, {"DarkPredominance=\"254\"", 0, 254},
        {"MaxInk=\"1,5\"", -36, -1}, {"MaxInk=\"12x\"", -36, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        list.DisposeAllItems();
        EXPECT_EQ(c.result, ReadOne(c.attributes, ""));
        if (c.dark >= 0)
            EXPECT_EQ(c.dark, At(0)->GetDarkPredominance());
    }
    list.DisposeAllItems();
    // The password of 33 characters is not kept, but it does not fail the read either, and the
    // other attributes of the element still take effect.
    ASSERT_EQ(0, ReadOne("Password=\"" + std::string(33, 'p') + "\" Location=\"remote\" "
                         "SimulationType=\"Production\" LockEdit=\"Y\" MaxInk=\"-3\"",
                         "<Comments>Notes</Comments><InkSettings Name=\"Inks\"/>"));
    char password[256] = {};
    At(0)->GetPassword(password, sizeof password);
    EXPECT_STREQ("", password);
    EXPECT_EQ(2, At(0)->GetLocation());
    EXPECT_EQ(1, At(0)->GetSimulationType());
    EXPECT_EQ(-3, At(0)->GetMaxInk());
    EXPECT_TRUE(At(0)->IsEditLocked());
    EXPECT_TRUE(At(0)->IsInkEnable());
    unsigned char comments[256];
    At(0)->GetComments(comments);
    EXPECT_EQ("Notes", pascalText(comments));
}

TEST_F(XcmTest, ItemIdsAndMethods)
{
    // The text has ID 1 before ID 0, and the items are put in the order of their IDs. The channel
    // numbers show it: 10 belongs to ID 0 and 11 to ID 1.
    ASSERT_EQ(0, ReadOne("", item(1, "", "ChannelNo=\"11\" Method=\"multiply\"")
                                 + item(0, "", "ChannelNo=\"10\"")));
    ASSERT_EQ(2, At(0)->CountItems());
    EXPECT_EQ(10, ItemOf(0, 0)->GetChannelNo());
    EXPECT_EQ(11, ItemOf(0, 1)->GetChannelNo());
    EXPECT_EQ(3, ItemOf(0, 1)->GetChannelMethod());

    // IDs 0 to 56 make 57 items, one more than the range 0-55 has room for.
    std::string many;
    for (int i = 0; i < 57; ++i)
        many += item(i, "");
    // With n items the IDs have to be 0 to n - 1, each used once. Two items numbered 0 and 5
    // therefore fail, although 5 lies inside 0-55.
    const std::string bad[] = {
        item(0, "") + item(0, ""),                           // equal IDs
        item(0, "") + item(56, ""),                          // outside 0-55
        item(0, "") + item(5, ""),                           // at or above the count
        item(0, "") + "<ColorationItem Method=\"Add\"/>",    // no ID
        many,
        item(0, "", "Method=\"Normal\""),
    };
    for (const std::string& body : bad) {
        list.DisposeAllItems();
        EXPECT_EQ(-36, ReadOne("", body));
        ASSERT_EQ(1, list.CountItems());
        // A failed read leaves the coloration in the list, but with no empty slot among the items
        // it counts, so code that walks them can use each one.
        for (int i = 0; i < At(0)->CountItems(); ++i)
            EXPECT_NE(nullptr, ItemOf(0, i));
    }
}

// ---- gradients

TEST_F(XcmTest, GradientStops)
{
    // Two stops at the ends are enough for the table of 256 tones. Those between are blended, so
    // tone 128 has some of the red and some of the blue.
    ASSERT_EQ(0, ReadOne("", item(0, "<Gradient Space=\"RGB\">255,0,0@0;0,0,255@255</Gradient>")));
    const qorTypes::TGradient* g = ItemOf(0, 0)->GetChannelGradient();
    EXPECT_EQ(255, g->colors[0][0]);
    EXPECT_EQ(0, g->colors[0][2]);
    EXPECT_EQ(0, g->colors[255][0]);
    EXPECT_EQ(255, g->colors[255][2]);
    EXPECT_GT(g->colors[128][0], 0);
    EXPECT_LT(g->colors[128][0], 255);
    EXPECT_GT(g->colors[128][2], 0);

    struct Case { const char* text; int tone; bool marked; };
    // Positions round to a whole tone, halves away from zero: 127.5 marks 128 and -0.4 marks 0.
    // -0.6 becomes -1 and 255.5 becomes 256; both lie outside the table, and such stops are
    // dropped without an error.
    const Case cases[] = {
        {"10,20,30@127.5", 128, true}, {"10,20,30@-0.4", 0, true},
        {"10,20,30@-0.6", 0, false}, {"10,20,30@255.5", 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        list.DisposeAllItems();
        ASSERT_EQ(0, ReadOne("", item(0, std::string("<Gradient Space=\"rgb\">") + c.text
                                           + "</Gradient>")));
        const qorTypes::TGradient* h = ItemOf(0, 0)->GetChannelGradient();
        EXPECT_EQ(c.marked, h->colors[c.tone][0] == 10 && h->colors[c.tone][1] == 20);
    }
}

TEST_F(XcmTest, GradientSpacesAndEdges)
{
    // LAB32 gives a lightness up to 100 and signed values for the other two. Stored as bytes, 100
    // becomes 255 (0xFF) and a 0 in the signed ones becomes 128 (0x80).
    ASSERT_EQ(0, ReadOne("", item(0, "<Gradient Space=\"LAB32\">100,0,0@0</Gradient>")));
    const uint8_t* lab = ItemOf(0, 0)->GetChannelGradient()->colors[0];
    EXPECT_EQ(0xFF, lab[0]);
    EXPECT_EQ(0x80, lab[1]);
    EXPECT_EQ(0x80, lab[2]);
    EXPECT_EQ(3, ItemOf(0, 0)->GetChannelColorSpace());
    EXPECT_EQ(1, ItemOf(0, 0)->GetUseColorProfile());     // the coloration is RGB

    list.DisposeAllItems();
    // A gradient without stops is valid and gives white at both ends.
    ASSERT_EQ(0, ReadOne("", item(0, "<Gradient Space=\"RGB\"></Gradient>")));
    const qorTypes::TGradient* white = ItemOf(0, 0)->GetChannelGradient();
    for (int tone : {0, 255})
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(255, white->colors[tone][i]);

    list.DisposeAllItems();
    // A CMYK stop uses its first four numbers and ignores the fifth. In the sRGB gradient the stop
    // at 300 is beyond 255 and does not fail the read.
    ASSERT_EQ(0, ReadOne("", item(0, "<Gradient Space=\"CMYK\">1,2,3,4,5@0</Gradient>"
                                     "<sRGBGradient>9,9,9@300;7,8,9@0</sRGBGradient>")));
    const uint8_t* cmyk = ItemOf(0, 0)->GetChannelGradient()->colors[0];
    EXPECT_EQ(4, cmyk[3]);

    list.DisposeAllItems();
    // Tones of the sRGB gradient have to be whole. 12.00 counts as 12, but 12.5 fails below, where
    // the ordinary gradient would round it.
    ASSERT_EQ(0, ReadOne("", item(0, "<sRGBGradient>7,8,9@12.00</sRGBGradient>")));
    const qorTypes::TGradient* srgb = ItemOf(0, 0)->GetChannelGradientSRGB(0);
    ASSERT_NE(nullptr, srgb);
    EXPECT_EQ(8, srgb->colors[12][1]);
    list.DisposeAllItems();
    EXPECT_EQ(-36, ReadOne("", item(0, "<sRGBGradient>7,8,9@12.5</sRGBGradient>")));
    list.DisposeAllItems();
    // The space is required and has to be a known one; there is no fallback for a missing Space or
    // for HSB.
    EXPECT_EQ(-36, ReadOne("", item(0, "<Gradient>1,2,3@0</Gradient>")));
    list.DisposeAllItems();
    EXPECT_EQ(-36, ReadOne("", item(0, "<Gradient Space=\"HSB\">1,2,3@0</Gradient>")));
}

// ---- texture and colour-library data

TEST_F(XcmTest, MeasurementsAndUnitTables)
{
    struct Case { const char* text; int result; double value; MeasureUnits units; };
    // A missing or unknown unit counts as pixels, so 5 furlongs reads as 5 pixels without an
    // error. The number cannot be left out, so mm alone fails.
    const Case cases[] = {
        {"12.5 mm", 0, 12.5, kMeasureMillimeters}, {"3", 0, 3, kMeasurePixels},
        {"4 %", 0, 4, kMeasurePixels}, {"5 furlongs", 0, 5, kMeasurePixels},
        {"2 pica", 0, 2, kMeasureFactorUnit}, {"1 inch", 0, 1, kMeasureInches},
        {"mm", -36, 0, kMeasurePixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0;
        // No row expects metres, so a success that left the units unset would show.
        MeasureUnits units = kMeasureMeters;
        EXPECT_EQ(c.result, UXcmColoration::String2ValueUnits(c.text, &value, &units));
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(c.value, value);
            EXPECT_EQ(c.units, units);
        }
    }
    // Indexed by unit type. Types 4, 5 and 9 share measure 0, so a type cannot always be recovered
    // from its measure.
    const int toMeasures[] = {3, 4, 7, 2, 0, 0, 1, 5, 6, 0};
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(toMeasures[t], UXcmColoration::UnitTypes2Measures(static_cast<UnitTypes>(t)));
    EXPECT_EQ(0, UXcmColoration::UnitTypes2Measures(kUnitNone));
    // Measures 0 to 7 do survive the trip through both tables: measure 3 gives type 0, and type 0
    // gives measure 3. Measure 8 has no type and gives -1.
    const int toTypes[] = {5, 6, 3, 0, 1, 7, 8, 2, -1};
    for (int m = 0; m < 9; ++m)
        EXPECT_EQ(toTypes[m], UXcmColoration::UnitMeasures2Types(static_cast<MeasureUnits>(m)));
}

TEST_F(XcmTest, TextureAndColorLibData)
{
    // The library data has three kinds of group: type 8 makes a number, an empty type makes text,
    // and a group without separators is skipped with no error.
    ASSERT_EQ(0, ReadOne("", item(0, "<Texture Path=\"img/a.tif\" RepeatMode=\"Fullrapport\" "
                                     "OriginH=\"12.5 mm\" OriginV=\"3\" Scale=\"50\"/>"
                                     "<ColorLibData>[Index|8|42][Label||Red][bad]</ColorLibData>")));
    CColorationItem* it = ItemOf(0, 0);
    double origin = 0;
    MeasureUnits units = kMeasurePixels;
    it->GetOriginHImageFile(&origin, &units);
    EXPECT_DOUBLE_EQ(12.5, origin);
    EXPECT_EQ(kMeasureMillimeters, units);
    // Scale is written as a percentage and kept as a rate, so 50 becomes 0.5.
    EXPECT_DOUBLE_EQ(0.5, it->GetRateImageFile());
    EXPECT_EQ(2, it->GetRepeatModeImageFile());
    std::string path;
    // The literal path is the one in the element, not joined with a folder.
    it->GetDataEXT()->GetLiteralImageFile(&path);
    EXPECT_EQ("img/a.tif", path);

    unsigned char name[256] = {5, 'I', 'n', 'd', 'e', 'x'};
    unsigned int length = 0;
    unsigned char type = 0;
    char* data = it->GetColorLibFieldDataAddr(name, &length, &type);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(4u, length);
    int32_t value = 0;
    // Copied out instead of read through a cast pointer, since a char buffer need not be aligned
    // for an int32_t.
    std::memcpy(&value, data, 4);
    EXPECT_EQ(42, value);
    unsigned char label[256] = {5, 'L', 'a', 'b', 'e', 'l'};
    data = it->GetColorLibFieldDataAddr(label, &length, &type);
    ASSERT_NE(nullptr, data);
    // Text is stored with its length byte in front, so it reads back as a Pascal string.
    EXPECT_EQ("Red", pascalText(reinterpret_cast<unsigned char*>(data)));

    list.DisposeAllItems();
    // Type 7 is refused, whereas the empty type above falls back to text.
    EXPECT_EQ(-36, ReadOne("", item(0, "<ColorLibData>[X|7|1]</ColorLibData>")));
    list.DisposeAllItems();
    EXPECT_EQ(-36, ReadOne("", item(0, "<Texture OriginH=\"mm\"/>")));
}

// ---- profiles

TEST_F(XcmTest, ProfileLookups)
{
    CProfileInfo info(nullptr);
    // The lambda loads into the one info declared above, so values may remain from an earlier
    // call. The fixture's folder is passed as the place where an alias such as beside.icc is
    // found.
    auto load = [&](const std::string& text, XcmProfileResolver resolver = nullptr,
                    void* context = nullptr) {
        NXML element;
        std::istringstream in(text);
        element.LoadFromStream(in);
        return UXcmColoration::LoadProfileInfo(&info, element, folder.string(), resolver,
                                               context);
    };
    char name[64];
    EXPECT_EQ(0, load("<ProfileInfo ProfileName=\"Listed RGB\" Intent=\"relative\" "
                      "BlackPoint=\"D\" Space=\"RGB\"/>"));
    info.GetProfileName(name, sizeof name);
    EXPECT_STREQ("Listed RGB", name);
    EXPECT_EQ(2, info.GetRenderingIntent());
    EXPECT_EQ(-1, info.GetBlackPointCompensation());

    // A name that matches no profile is no failure: the name is kept, the result is 0 and one
    // report is made.
    EXPECT_EQ(0, load("<ProfileInfo ProfileName=\"Nowhere\"/>"));
    info.GetProfileName(name, sizeof name);
    EXPECT_STREQ("Nowhere", name);
    ASSERT_EQ(1u, handler.reports.size());
    handler.reports.clear();

    EXPECT_EQ(-36, load("<ProfileInfo Intent=\"sideways\"/>"));
    EXPECT_EQ(-36, load("<ProfileInfo Space=\"HSV\"/>"));
    EXPECT_EQ(-36, load("<Other/>"));

    // An alias beside the file is read, listed and found again by file name.
    Schemes::WriteProfile(folder / "beside.icc");
    EXPECT_EQ(0, load("<ProfileInfo Alias=\"beside.icc\"/>"));
    info.GetProfileName(name, sizeof name);
    // The name the profile goes by is not written in this test. Whatever the read by alias gives
    // is kept here and expected again from the resolver.
    const std::string first = name;
    EXPECT_FALSE(first.empty());
    TProfileDesc found;
    // Nothing registers this file by hand, so finding it shows that the read by alias added it to
    // the list.
    EXPECT_TRUE(CStProfileList::GetProfileItemByFileName(std::string("beside.icc"), &found, false, -1));

    // A resolver that answers wins; one that does not leaves the lookups to decide.
    struct Calls { int n = 0; std::string path; int answer = 1; } calls;
    calls.path = (folder / "beside.icc").string();
    auto resolver = [](const char* alias, const char*, char** path, void* context) {
        auto* c = static_cast<Calls*>(context);
        ++c->n;
        if (c->answer <= 0)
            return c->answer;
        *path = strdup(c->path.c_str());
        // Reached when the resolver answers, so the alias of the last load, where it declines, is
        // not compared here.
        EXPECT_STREQ("anything", alias);
        return 1;
    };
    // The resolver's path and a profile name are both on offer. The resolver wins, since a lookup
    // by name would have left Nowhere in info.
    EXPECT_EQ(0, load("<ProfileInfo Alias=\"anything\" ProfileName=\"Nowhere\"/>", resolver, &calls));
    info.GetProfileName(name, sizeof name);
    EXPECT_EQ(first, name);
    EXPECT_EQ(1, calls.n);
    // With 0 the resolver declines, and the profile name then finds the listed profile.
    calls.answer = 0;
    EXPECT_EQ(0, load("<ProfileInfo Alias=\"nothing\" ProfileName=\"Listed RGB\"/>", resolver,
                      &calls));
    info.GetProfileName(name, sizeof name);
    EXPECT_STREQ("Listed RGB", name);
}

TEST_F(XcmTest, ProofingSettings)
{
    CProofingInfo info(nullptr);
    auto load = [&](const std::string& text) {
        NXML element;
        std::istringstream in(text);
        element.LoadFromStream(in);
        return UXcmColoration::LoadProofingInfo(&info, element, folder.string(), nullptr, nullptr);
    };
    // Y reads as 1, and the letter x, which is neither Y nor N, as -1 without failing the read.
    // GetShow is 1 because of Active, although ShowGammut is N.
    EXPECT_EQ(0, load("<ProofingInfo Space=\"CMYK\" GammutSpace=\"rgb\" GammutColor=\"1,2,3\" "
                      "WhitePaper=\"Y\" BlackInk=\"x\" Active=\"Y\" ShowGammut=\"N\"/>"));
    unsigned char r, g, b;
    info.GetColorGammut(&r, &g, &b);
    EXPECT_EQ(1, r);
    EXPECT_EQ(3, b);
    EXPECT_EQ(1, info.GetWhitePaper());
    EXPECT_EQ(-1, info.GetBlackInk());
    EXPECT_EQ(1, info.GetShow());
    EXPECT_EQ(2, info.GetColorSpace());
    // CMYK is accepted for Space above but refused as the space of the gamut colour.
    EXPECT_EQ(-36, load("<ProofingInfo GammutSpace=\"CMYK\"/>"));
}

// ---- ink levels and image data

TEST_F(XcmTest, InkLevels)
{
    // Heads are matched with this set by ID and not by position, so the IDs have gaps to tell the
    // two apart.
    const qorTypes::TRipInkColors inks = Schemes::Inks(0, {3, 5, 7}, {"a", "b", "c"});
    qorTypes::TRipInkLevels levels;
    bool enabled = true;
    auto load = [&](const std::string& text, const qorTypes::TRipInkColors* set) {
        NXML element;
        std::istringstream in(text);
        element.LoadFromStream(in);
        return UXcmColoration::LoadInkLevels(&levels, &enabled, set, element);
    };
    ASSERT_EQ(0, load("<InkLevels Num=\"2\"><Head ID=\"7\" Level=\"40\"/><Head ID=\"3\" "
                      "Level=\"90\"/></InkLevels>", &inks));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(3, levels.count);
    // The levels follow the order of the ink set. Head 7 comes first in the text and ends up last
    // with 40, and ink 5, which has no head, gets 0. The count of 3 is the set's, not the 2 given
    // in Num.
    const int ids[] = {3, 5, 7}, expected[] = {90, 0, 40};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], levels.inkID[i]);
        EXPECT_EQ(expected[i], levels.level[i]);
    }
    const qorTypes::TRipInkColors four = Schemes::Inks(0, {1, 2, 3, 4}, {"a", "b", "c", "d"});
    // An element without heads still lists the four inks of the set, but turns the levels off.
    // enabled was true before, so this call has written the false.
    ASSERT_EQ(0, load("<InkLevels/>", &four));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(4, levels.count);
    EXPECT_EQ(4, levels.inkID[3]);
    EXPECT_EQ(0, levels.level[3]);

    std::string heads;
    for (int i = 0; i < 40; ++i)
        heads += "<Head ID=\"" + std::to_string(i) + "\" Level=\"" + std::to_string(i + 1) + "\"/>";
    // With no set to match, the heads fill the table up to its 32 places, whatever Num claims. The
    // last one kept has ID 31 and therefore level 31 + 1 = 32.
    ASSERT_EQ(0, load("<InkLevels Num=\"99\">" + heads + "</InkLevels>", nullptr));
    EXPECT_EQ(32, levels.count);
    EXPECT_EQ(32, levels.level[31]);
    EXPECT_EQ(-36, load("<InkLevels Num=\"x\"/>", nullptr));
}

TEST_F(XcmTest, ImageDataGroups)
{
    // Gives the stored text or a marker when no such item exists. m goes in as the size of the
    // buffer.
    auto text = [&](const char* name) {
        char value[256] = {};
        unsigned int m = sizeof value;
        if (At(0)->GetIDataContainer()->GetItemNamed(kIDuC, 1, name, value, &m) != 0)
            return std::string("<none>");
        return pascalText(reinterpret_cast<unsigned char*>(value));
    };
    // The XML parser resolves its own references first, and what is left is decoded after that, so
    // Mark arrives as a reference to character 233. In Gone, 0, 1114112 (one past the last Unicode
    // code point) and 55296 (a surrogate) are left out, and abc remains.
    ASSERT_EQ(0, ReadOne("", "<IData>[Client|19|North][__USR_CLR_Town|19|Oslo][Mark|19|&amp;#233;]"
                             "[Twice|19|&amp;amp;#38;#252;][Gone|19|a&amp;#0;b&amp;#1114112;c&amp;#55296;]"
                             "</IData>"));
    EXPECT_EQ("North", text("Client"));
    // The prefix is taken off before storing, so the item is found under its short name.
    EXPECT_EQ("Oslo", text("Town"));
    EXPECT_EQ("\x8E", text("Mark"));                 // é in Mac OS Roman
    EXPECT_EQ("\x9F", text("Twice"));                // ü after two decodings
    EXPECT_EQ("abc", text("Gone"));

    struct Case { const char* body; int result; };
    // Hex digits come in pairs, so ABC fails for its odd length and ZZ for its letters, while an
    // empty element is valid. The two groups fail on a type that is no number and on 1,5, which is
    // no whole number.
    const Case cases[] = {
        {"<IDataHex></IDataHex>", 0}, {"<IDataHex>ABC</IDataHex>", -36},
        {"<IDataHex>ZZ</IDataHex>", -36}, {"<IData>[N|x|1]</IData>", -36},
        {"<IData>[N|8|1,5]</IData>", -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        list.DisposeAllItems();
        EXPECT_EQ(c.result, ReadOne("", c.body));
        // The coloration itself stays in the list after a failed read, with nothing in its
        // container.
        EXPECT_EQ(0, At(0)->GetIDataContainer()->CountItems());
    }
}

TEST_F(XcmTest, CharacterReferences)
{
    struct Case { const char* in; const char* out; int result; };
    // The first expected text is split so that the b is not taken into the hex escape before it.
    // Second row: the named reference gives an ampersand, which forms reference 38 with what
    // follows; that gives another ampersand, which forms reference 65, the letter A. A missing
    // semicolon is accepted, but the hexadecimal form is refused.
    const Case cases[] = {
        {"a&#233;b", "a\xC3\xA9" "b", 0}, {"&amp;#38;#65;", "A", 0}, {"x&#0;y", "xy", 0},
        {"&#1114112;", "", 0}, {"&#55296;z", "z", 0}, {"&#-5;", "", 0}, {"&#65", "A", 0},
        {"&#x41;", "", -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NString text(std::string(c.in), 4);
        EXPECT_EQ(c.result, UXcmColoration::HTML2Unicode(text));
        if (c.result == 0)
            EXPECT_EQ(c.out, text.Data(4));
    }
}

TEST_F(XcmTest, FillDataItemStoresUserColorationFields)
{
    CDataContainer data(&controller);
    CLayoutFieldItem field(&controller, nullptr);
    // The first byte of these strings is the length: 5 for North and 0x10, or 16, for the prefixed
    // name below.
    unsigned char value[] = "\x05North";
    field.SetFieldAsString(value);
    unsigned char prefixed[] = "\x10__USR_CLR_Client";
    field.SetFieldName(prefixed);
    EXPECT_EQ(-109, ULayoutFillerIData::FillDataItem(nullptr, nullptr, nullptr, &data, nullptr));
    EXPECT_EQ(0, ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr));
    // Filling the same field again adds no second item, so the count stays 1.
    EXPECT_EQ(0, ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr));
    EXPECT_EQ(1, data.CountItems());
    unsigned char other[] = "\x06__DOC_";
    field.SetFieldName(other);
    // A name without the user prefix is passed over with result 0 and stores nothing.
    EXPECT_EQ(0, ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr));
    EXPECT_EQ(1, data.CountItems());
    char stored[256] = {};
    unsigned int m = sizeof stored;
    ASSERT_EQ(0, data.GetItemNamed(kIDuC, 1, "Client", stored, &m));
    EXPECT_EQ("North", pascalText(reinterpret_cast<unsigned char*>(stored)));
}

// ---- writing

TEST_F(XcmTest, WriterElements)
{
    char rgb[] = "Listed RGB";
    CStPrefColorSettings::SetRGBWorkingProfile(rgb);
    // An empty list still writes its head, which comes from the preferences and not from a
    // coloration.
    std::string text = Write();
    EXPECT_NE(std::string::npos, text.find("WorkingProfiles"));
    EXPECT_EQ(std::string::npos, text.find("<Coloration "));

    ASSERT_EQ(0, ReadOne("Location=\"Local\"",
                         "<IData>[Client|19|North]</IData>"
                         + item(0, "<Gradient Space=\"RGB\">1,2,3@0;4,5,6@255</Gradient>"
                                   "<Texture Path=\"a.tif\" OriginH=\"12.5 mm\" OriginV=\"2 pica\" "
                                   "Scale=\"50\"/>")));
    text = Write();
    // Measures are written with two decimals and a full unit name, so 12.5 mm turns into 12.50
    // millimeter, and the rate 0.5 goes back to 50.00. The gradient is written as its two stops,
    // not as the tones blended between them.
    for (const char* part : {"OriginH=\"12.50 millimeter\"", "OriginV=\"2.00 pica\"",
                             "Scale=\"50.00\"", "1,2,3@0;4,5,6@255", "[Client|19|North]",
                             "HSB2LCH=\"N\"", "Location=\"Local\""})
        EXPECT_NE(std::string::npos, text.find(part)) << part;
    // Nothing was set for these, so they are left out instead of being written empty.
    for (const char* part : {"LockEdit", "Password", "InkLevels", "Curve"})
        EXPECT_EQ(std::string::npos, text.find(part)) << part;
    EXPECT_LT(text.find("WorkingProfiles"), text.find("<Coloration "));

    // Location 3 cannot be written, so the save fails, and the caller's string keeps its old text
    // instead of half a document.
    At(0)->SetLocation(3);
    std::string kept = "unchanged";
    EXPECT_EQ(-36, UXcmColoration::SaveColorationsFromStream(&list, kept, ""));
    EXPECT_EQ("unchanged", kept);
    At(0)->SetLocation(1);
    // Folders that do not exist are not created on the way; the save gives -43 and leaves no file.
    EXPECT_EQ(-43, UXcmColoration::SaveColorations(&list, Path("no/such/dir/x.xcm"), ""));
    EXPECT_FALSE(std::filesystem::exists(Path("no/such/dir/x.xcm")));
    EXPECT_EQ(0, UXcmColoration::SaveColorations(&list, Path("x.xcm"), ""));
    EXPECT_TRUE(std::filesystem::exists(Path("x.xcm")));
}

TEST_F(XcmTest, RoundTrip)
{
    // The origins and the scale fit in two decimals, so writing does not change them. Accented
    // text goes from UTF-8 into the coloration and back. One literal is broken after its last hex
    // escape so that the e behind it is not taken as another hex digit.
    const std::string set = wrap(
        coloration("Name=\"Caf\xC3\xA9\" BackPredominance=\"3\" DarkMode=\"1\" Location=\"Remote\" "
                   "Password=\"pw\" LockEdit=\"Y\"",
                   "<Comments>gr\xC3\xBC\xC3\x9F</Comments><IData>[Client|19|M\xC3\xBCller]</IData>"
                   "<ProfileInfo ProfileName=\"Listed RGB\" Intent=\"Absolute\" Space=\"RGB\" "
                   "BlackPoint=\"Y\" PreserveColors=\"Y\"/>"
                   "<ProofingInfo Space=\"RGB\" GammutColor=\"1,2,3\" Active=\"Y\"/>"
                   + item(0, "<Gradient Space=\"RGB\">255,0,0@0;0,0,255@255</Gradient>"
                             "<Texture Path=\"t.tif\" RepeatMode=\"Repeatsize\" OriginH=\"1.25 cm\" "
                             "OriginV=\"3 in\" Scale=\"75\"/>"
                             "<InkLevels Num=\"2\"><Head ID=\"1\" Level=\"10\"/><Head ID=\"2\" "
                             "Level=\"20\"/></InkLevels>"
                             "<ColorLibData>[Index|8|42][Label|19|Stra\xC3\x9F" "e][On|2|Y]"
                             "[Ratio|13|1.25]</ColorLibData>",
                          "ChannelName=\"Rot\" Comments=\"c\xC3\xA9\" Visible=\"N\"")
                   + item(1, "<Gradient Space=\"LAB\">255,128,128@0;0,128,128@255</Gradient>"))
        + coloration("Name=\"Second\"", item(0, "<Gradient Space=\"CMYK\">0,0,0,0@0</Gradient>")));
    ASSERT_EQ(0, Read(set));
    const std::string first = Write();
    CColorations again(&controller, nullptr);
    ASSERT_EQ(0, UXcmColoration::LoadColorationsFromStream(&again, first, "", -1, nullptr, nullptr));
    ASSERT_EQ(2, again.CountItems());
    // The working profiles come from the preferences; the rest compares equal.
    char rgb[256], cmyk[256];
    CStPrefColorSettings::GetRGBWorkingProfile(rgb, sizeof rgb);
    CStPrefColorSettings::GetCMYKWorkingProfile(cmyk, sizeof cmyk);
    // The source text has no head, while the written file took one from the preferences. The
    // colorations of list get the same working profiles here, since that difference would
    // otherwise spoil the comparison.
    for (int i = 0; i < 2; ++i) {
        list.ItemAt(i)->SetRGBWorkingProfile(rgb);
        list.ItemAt(i)->SetCMYKWorkingProfile(cmyk);
    }
    EXPECT_TRUE(*list.ItemAt(0) == *again.ItemAt(0));
    EXPECT_TRUE(*list.ItemAt(1) == *again.ItemAt(1));
    std::string second;
    ASSERT_EQ(0, UXcmColoration::SaveColorationsFromStream(&again, second, ""));
    // The second save gives the same bytes as the first, so nothing drifts when a file is read and
    // saved again.
    EXPECT_EQ(first, second);
    EXPECT_NE(std::string::npos, first.find("Caf\xC3\xA9"));
    EXPECT_NE(std::string::npos, first.find("[Client|19|M\xC3\xBCller]"));
}

} // namespace

namespace {

// The colour library writes the same form: its set of one coloration with two items reads here.
TEST_F(XcmTest, ReadsTheColourLibrarysXcm)
{
    void* set = qorColor_CreateColorations("Library", 0);
    void* coloration = qorColor_CreateColoration("Spring", 0);
    for (unsigned channel : {1u, 2u}) {
        void* item = qorColor_CreateColorationItem(channel == 1 ? "Cyan" : "Rose", channel, 0);
        const std::string gradient = "<Gradient Space=\"RGB\">0,128,255@0;255,255,255@255</Gradient>";
        ASSERT_EQ(0, qorColor_SetColorationItemXMLObject(item, "Gradient", gradient.c_str(),
                                                         gradient.size()));
        ASSERT_EQ(0, qorColor_AppendColorationItem(coloration, &item));
        // The handle can go as soon as the item is appended: the coloration is saved later with
        // both items. The coloration's own handle is treated alike after it joins the set.
        qorColor_DeleteColorationItem(&item);
    }
    ASSERT_EQ(0, qorColor_AppendColoration(set, &coloration));
    qorColor_DeleteColoration(&coloration);
    unsigned long twice = 0;
    // Without a buffer the save answers a size, and half of it is enough for the second call,
    // which has to return 0. capacity goes in as the room and serves afterwards as the length of
    // the text.
    ASSERT_EQ(0, qorColor_SaveColorationsToStream(set, nullptr, &twice, 0));
    std::vector<char> buffer(twice / 2);
    unsigned long capacity = buffer.size();
    ASSERT_EQ(0, qorColor_SaveColorationsToStream(set, buffer.data(), &capacity, 0));
    qorColor_DeleteColorations(&set);
    std::string text(buffer.data(), capacity);
    // The byte order mark is taken off and trailing zero characters are cut, as those would stand
    // behind the root element when the text is parsed.
    text = NString::RemoveBOMEncoding(text);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();

    ASSERT_EQ(0, Read(text)) << text;
    ASSERT_EQ(1, list.CountItems());
    unsigned char name[256];
    At(0)->GetName(name);
    EXPECT_EQ("Spring", pascalText(name));
    ASSERT_EQ(2, At(0)->CountItems());
    // Rose was appended second and is read as the second item, so the order holds between the
    // library and the reader.
    ItemOf(0, 1)->GetChannelName(name);
    EXPECT_EQ("Rose", pascalText(name));
    EXPECT_EQ(2, ItemOf(0, 1)->GetChannelNo());
    EXPECT_EQ(128, ItemOf(0, 1)->GetChannelGradient()->colors[0][1]);
}

namespace {

// Does the two-step save of the test above for a given set. It returns a value and so uses EXPECT,
// going on after a failure. The set still belongs to the caller, who deletes it.
std::string savedByTheLibrary(void* set)
{
    unsigned long twice = 0;
    EXPECT_EQ(0, qorColor_SaveColorationsToStream(set, nullptr, &twice, 0));
    std::vector<char> buffer(twice / 2);
    unsigned long capacity = buffer.size();
    EXPECT_EQ(0, qorColor_SaveColorationsToStream(set, buffer.data(), &capacity, 0));
    std::string text = NString::RemoveBOMEncoding(std::string(buffer.data(), capacity));
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The "ID" attributes of the written items, in order.
std::vector<std::string> writtenIDs(const std::string& text)
{
    // Gets one entry for each item tag, an empty one where there is no ID, so that positions in
    // the result match the items.
    std::vector<std::string> ids;
    for (size_t at = text.find("<ColorationItem"); at != std::string::npos;
         at = text.find("<ColorationItem", at + 1)) {
        // The end of the tag bounds the search; an ID found beyond it belongs to a later tag.
        const size_t end = text.find('>', at);
        // The leading space keeps attributes whose names merely end in ID from matching. The match
        // is five characters long, which is the offset added below to reach the value.
        const size_t id = text.find(" ID=\"", at);
        if (id == std::string::npos || id > end) {
            ids.emplace_back();
            continue;
        }
        const size_t first = id + 5;
        ids.push_back(text.substr(first, text.find('"', first) - first));
    }
    return ids;
}

} // namespace

// Items the colour library holds, with an ID or without, are written with their positions as
// IDs, so its file reads here in the library's order, and reads back with the same IDs.
TEST_F(XcmTest, TheLibraryWritesItemsWithoutAnIDReadably)
{
    const std::string gradient =
        "<Gradient Space=\"RGB\">0,128,255@0;255,255,255@255</Gradient>";
    // The argument begins inside the ChannelName value, so each one has to close that quote and
    // the start tag itself.
    auto item = [&](const std::string& attributes) {
        return "<ColorationItem ChannelName=\"" + attributes + gradient + "</ColorationItem>";
    };
    struct Case { const char* name; std::vector<std::string> items; std::vector<std::string> ids; };
    // In the second case the middle item claims ID 0 and is still written as 1, its position, so
    // the ID in the source does not decide the one in the output.
    const Case cases[] = {
        {"none has one", {item("Cyan\" ChannelNo=\"1\">"), item("Rose\" ChannelNo=\"2\">"),
                          item("Lime\" ChannelNo=\"3\">")},
         {"0", "1", "2"}},
        {"one has one", {item("Cyan\" ChannelNo=\"1\">"),
                         item("Rose\" ChannelNo=\"2\" ID=\"0\">"),
                         item("Lime\" ChannelNo=\"3\">")},
         {"0", "1", "2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string source = "<Colorations><Coloration Name=\"Spring\">";
        for (const std::string& i : k.items)
            source += i;
        source += "</Coloration></Colorations>";
        void* set = qorColor_LoadColorationsFromStream(source.data(), source.size(), -1, nullptr,
                                                       nullptr, 0);
        ASSERT_NE(set, nullptr);
        const std::string text = savedByTheLibrary(set);
        qorColor_DeleteColorations(&set);
        EXPECT_EQ(writtenIDs(text), k.ids) << text;

        // The older reader takes every item.
        const int read = list.CountItems();
        ASSERT_EQ(0, Read(text)) << text;
        ASSERT_EQ(read + 1, list.CountItems());
        // Colorations of earlier cases stay in the list, so the count taken before the read is the
        // index of the new one.
        ASSERT_EQ(3, At(read)->CountItems());
        std::vector<short> channels;
        for (int i = 0; i < 3; ++i)
            channels.push_back(ItemOf(read, i)->GetChannelNo());
        EXPECT_EQ(channels, (std::vector<short>{1, 2, 3}));

        // The library reads its own file back and writes the same IDs again.
        void* again = qorColor_LoadColorationsFromStream(text.data(), text.size(), -1, nullptr,
                                                         nullptr, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(writtenIDs(savedByTheLibrary(again)), k.ids);
        qorColor_DeleteColorations(&again);
    }
}

} // namespace

// ---- items read from a set against items made first and read one by one

namespace {

// Takes a copy, so the bytes stay comparable whatever later calls do to the item's own buffers.
std::vector<uint8_t> bytesOf(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// What an item shows: its gradient, space, sRGB gradient (or none), RGB table, stream and a
// copy's gradients.
struct ItemView
{
    // An empty srgb or copySRGB means that there was no such gradient, which is not the same as a
    // gradient of zeros.
    std::vector<uint8_t> gradient, srgb, rgb, stream, copyGradient, copySRGB;
    short space;

    // Calls the getters in one fixed order, so two items compared by their views have gone through
    // the same steps even if a getter makes something on first use. The owner is the coloration
    // that the temporary copy is made for.
    ItemView(CColorationItem& item, CColoration* owner)
    {
        const qorTypes::TGradient* s = item.GetChannelGradientSRGB(0);
        srgb = s ? bytesOf(s, sizeof *s) : std::vector<uint8_t>();
        gradient = bytesOf(item.GetChannelGradient(), sizeof(qorTypes::TGradient));
        space = item.GetChannelColorSpace();
        CColorationItem copy(&item, reinterpret_cast<char*>(owner));
        const qorTypes::TGradient* cs = copy.GetChannelGradientSRGB(0);
        copySRGB = cs ? bytesOf(cs, sizeof *cs) : std::vector<uint8_t>();
        copyGradient = bytesOf(copy.GetChannelGradient(), sizeof(qorTypes::TGradient));
        // GetStreamSize sets the room and written tells how much was used. Cutting the buffer to
        // that keeps unused bytes out of the comparison.
        stream.assign(static_cast<size_t>(item.GetStreamSize()), 0);
        int written = 0;
        EXPECT_EQ(0, item.SaveToStreamOffset(reinterpret_cast<char*>(stream.data()), &written));
        stream.resize(static_cast<size_t>(written));
        rgb = bytesOf(item.GetColorColorationRGB(nullptr, 0, -1, -1), 256 * 4);
    }
};

} // namespace

TEST_F(XcmTest, ReadItemsEqualItemsMadeThenRead)
{
    // A set reader leaves the defaults of a new item to be made after the element is read;
    // every item must show what an item made first and then read shows: with and without
    // gradients, a background item, an opacity, children named in other cases or twice, and
    // an item whose read fails.
    const std::vector<std::string> items = {
        item(0, "<Gradient Space=\"RGB\" ProfileName=\"Listed RGB\" UseProfile=\"Y\">"
                "20,30,40@0;200,10,90@255</Gradient><sRGBGradient>1,2,3@0;200,100,50@255"
                "</sRGBGradient>", "ChannelNo=\"0\""),
        item(1, "<Gradient Space=\"CMYK\">1,2,3,4@0;9,8,7,6@128</Gradient>", "ChannelNo=\"1\""),
        item(2, "<sRGBGradient>7,8,9@0;70,80,90@200</sRGBGradient>", "ChannelNo=\"2\""),
        item(3, "", "ChannelNo=\"3\" ChannelName=\"Plain\""),
        item(4, "", "ChannelNo=\"4\" Opacity=\"128\""),
        item(5, "", "ChannelNo=\"-2\""),
        item(6, "<Gradient Space=\"LAB32\">50,10,-20@0</Gradient>", "ChannelNo=\"6\""),
        item(7, "<GRADIENT Space=\"RGB\">9,9,9@0</GRADIENT><srgbgradient>5,5,5@0</srgbgradient>"
                "<Gradient Space=\"RGB\">1,1,1@0</Gradient><inklevels/>",
             "ChannelNo=\"7\""),
        item(8, "<Gradient Space=\"RGB\" ProfileName=\"Listed RGB\">1,2,x@0</Gradient>",
             "ChannelNo=\"8\""),
    };
    // Both spaces are tried because what an item shows can depend on the space of the coloration
    // it is read into.
    for (const char* space : {"RGB", "Lab"}) {
        SCOPED_TRACE(space);
        const std::string owner = std::string("Space=\"") + space + "\"";
        const std::string settings =
            "<ProfileInfo ProfileName=\"Listed RGB\" " + owner + "/>";
        std::string body = settings;
        for (const std::string& i : items)
            body += i;
        list.DisposeAllItems();
        // The same seed is set before both builds, so that any value drawn with rand while items
        // are made comes out alike on the two sides.
        std::srand(83);
        // The item that does not read is the last of the nine, so the eight before it are read in
        // full, and the failure still leaves all nine to compare.
        EXPECT_EQ(-36, ReadOne("", body)) << "the last item's stops do not read";
        ASSERT_EQ(1, list.CountItems());
        CColoration* read = At(0);
        ASSERT_EQ(static_cast<int>(items.size()), read->CountItems());
        EXPECT_EQ(9, read->ItemAt(7)->GetChannelGradient()->colors[0][0]) << "the first, any case";
        EXPECT_EQ(5, read->ItemAt(7)->GetChannelGradientSRGB(0)->colors[0][0]);

        // The same by hand: the coloration's settings, then each item made and read.
        CColorations byHand{&controller, nullptr};
        std::srand(83);
        CColoration* made = byHand.NewItem(0, const_cast<char*>(""));
        NXML element;
        std::istringstream in(coloration("", settings));
        ASSERT_TRUE(element.LoadFromStream(in));
        // The settings are read before an item is made, just as they stand ahead of the items in
        // the set, so both ways give the items an owner in the same state.
        ASSERT_EQ(0, UXcmColoration::LoadColoration(made, element, "", "", nullptr, nullptr));
        for (size_t n = 0; n < items.size(); ++n) {
            NXML e;
            std::istringstream text(items[n]);
            ASSERT_TRUE(e.LoadFromStream(text));
            // NewItem adds the item to the coloration at once, so even the one whose read fails
            // keeps its place and the two colorations stay in step.
            CColorationItem* it = made->NewItem(nullptr);
            int id = -1;
            // With nine items n + 1 < 9 holds for 0 to 7, which have to read; item 8 has to give
            // -36.
            EXPECT_EQ(n + 1 < items.size() ? 0 : -36,
                      UXcmColoration::LoadColorationItem(it, made, &id, e, "", nullptr,
                                                         nullptr));
        }
        for (int n = 0; n < read->CountItems(); ++n) {
            SCOPED_TRACE(testing::Message() << "item " << n);
            CColorationItem* a = read->ItemAt(n);
            CColorationItem* b = made->ItemAt(n);
            // Each view gets its own item's coloration as owner, so the copies on both sides are
            // made under like conditions.
            const ItemView va(*a, read), vb(*b, made);
            EXPECT_EQ(va.space, vb.space);
            EXPECT_TRUE(va.gradient == vb.gradient);
            EXPECT_TRUE(va.srgb == vb.srgb);
            EXPECT_TRUE(va.rgb == vb.rgb);
            EXPECT_TRUE(va.stream == vb.stream);
            EXPECT_TRUE(va.copyGradient == vb.copyGradient);
            EXPECT_TRUE(va.copySRGB == vb.copySRGB);
            EXPECT_TRUE(*a == *b);
        }
    }
}

TEST_F(XcmTest, ReadingAGivenDocumentLeavesItWhole)
{
    // The reader moves elements out of documents it loaded itself; a document or element
    // handed to it stays as it was, and reads the same again.
    const std::string text = wrap(coloration("", item(0, "<Gradient Space=\"RGB\">1,2,3@0"
                                                          "</Gradient>")
                                                     + item(1, "")));
    NXML document;
    std::istringstream in(text);
    ASSERT_TRUE(document.LoadFromStream(in));
    // The text before the read is the measure: had the reader moved an element out, the text
    // afterwards would lack it.
    const std::string before = document.GetAsString(0);
    ASSERT_FALSE(before.empty());
    // The second round reads the same document object, so a change made by the first would show in
    // the text or in the items counted below.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(0, UXcmColoration::LoadColorations(&list, document, "", "", -1, nullptr,
                                                     nullptr));
        EXPECT_EQ(before, document.GetAsString(0));
    }
    ASSERT_EQ(2, list.CountItems());
    // At(1) comes from the second round, and its two items show that the document was still
    // complete.
    EXPECT_EQ(2, At(1)->CountItems());

    NXML element;
    std::istringstream one(coloration("", item(0, "") + item(1, "")));
    ASSERT_TRUE(element.LoadFromStream(one));
    const std::string whole = element.GetAsString(0);
    EXPECT_EQ(0, UXcmColoration::LoadColoration(At(0), element, "", "", nullptr, nullptr));
    EXPECT_EQ(whole, element.GetAsString(0));
    // The coloration had two items from the first part and the read brought two more, so
    // LoadColoration adds to what is there and does not clear it.
    EXPECT_EQ(4, At(0)->CountItems());
}
