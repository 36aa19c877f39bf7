// Coloration sets and XCM documents: which colorations load, what stays in the document, the
// order of a written document, working profiles, copies, and a full document that saves, loads
// and saves to the same text.

#include "NColorations.h"
#include "NPath.h"

#include "ColorModelTestSupport.h"
#include "CurveTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

using namespace color_model_test;

namespace {

// Collects the Name attributes in list order, so one vector comparison shows both which elements
// were loaded and in what sequence.
std::vector<std::string> names(NColorations& set)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < set.Size(); ++i)
        out.push_back(attribute(*set.GetAt(i), "Name"));
    return out;
}

// Coloration is matched by case, so A, B and C take positions 0, 1 and 2 and the lower-case
// element between A and B takes none. C stands after WorkingProfiles here, which lets a test see
// that a written document puts it in front. Two of the three profile elements count, and both are
// CMYK, so a lookup by space has to choose between them.
const char kThree[] =
    "<Colorations Name=\"Set\" Extra=\"e\"><Note/>"
    "<Coloration Name=\"A\"/><coloration Name=\"lower\"/><Coloration Name=\"B\"/>"
    "<WorkingProfiles><Profile Space=\"cmyk\" Name=\"First\"/><profile Space=\"RGB\"/>"
    "<Profile Space=\"CMYK\" Name=\"Second\"/></WorkingProfiles>"
    "<Coloration Name=\"C\"/></Colorations>";

// Nearly every part of the item depends on the channel, so a swapped, lost or repeated item
// changes the saved text. Channel 1, for example, gives Opacity 201, a first stop of 40,0,0 and
// the curve point 128,101. The tests use channels 0 to 3, which keeps the red value at 120 or
// less.
std::string itemText(int channel)
{
    return "<ColorationItem ChannelName=\"Ch" + std::to_string(channel) + "\" ChannelNo=\"" +
           std::to_string(channel) + "\" Opacity=\"" + std::to_string(200 + channel) + "\">"
           "<Gradient Alias=\"@sRGB\" MaxIndex=\"255.00\" ProfileName=\"sRGB IEC61966-2.1\" "
           "Space=\"RGB\" UseProfile=\"Y\">" + std::to_string(channel * 40) +
           ",0,0@0.00;255,255,255@255.00</Gradient>"
           "<sRGBGradient Alias=\"@sRGB\" MaxIndex=\"255.00\" ProfileName=\"sRGB IEC61966-2.1\" "
           "Space=\"RGB\" UseProfile=\"Y\">" + std::to_string(channel * 40) +
           ",0,0@0.00;255,255,255@255.00</sRGBGradient>"
           "<ColorLibData>[Name|19|Colour " + std::to_string(channel) + "]</ColorLibData>"
           "<Texture Path=\"t" + std::to_string(channel) + ".tif\"/>"
           "<InkLevels><Head ID=\"1\" Level=\"" + std::to_string(channel) + "\"/>"
           "<Head ID=\"2\" Level=\"9\"/></InkLevels>"
           "<Curve><Curve>0,0;128," + std::to_string(100 + channel) + ";255,255</Curve></Curve>"
           "</ColorationItem>";
}

// The two colorations overlap but differ: the first holds channels 0, 1, 2 and the second 1, 2, 3.
// A load that filled both from the same element would therefore show in the text and in the
// checksums.
std::string fullDocument()
{
    std::string text = "<Colorations Name=\"Full\">";
    for (int c = 0; c < 2; ++c) {
        text += "<Coloration Name=\"Way " + std::to_string(c) + "\">";
        for (int i = 0; i < 3; ++i)
            text += itemText(i + c);
        text += "<IData>[Customer|19|Mill " + std::to_string(c) + "]</IData>"
                "<InkSettings Name=\"Four\"/><Curve><Curve>0,0;255,200</Curve></Curve>"
                "</Coloration>";
    }
    return text + "<WorkingProfiles><Profile Space=\"RGB\" Alias=\"@sRGB\"/></WorkingProfiles>"
                  "</Colorations>";
}

}   // namespace

using NColorationsTest = RecordingHandlerTest;

TEST_F(NColorationsTest, WhichColorationsLoad)
{
    struct Case { int index; std::vector<std::string> loaded; };
    // The index counts matching elements from 0, and -1 loads them all. Index 3 is one past the
    // last match: it loads nothing but is no error, since SetData still returns 0.
    const Case cases[] = {
        {-1, {"A", "B", "C"}},
        {1, {"B"}},      // the lower-case element is not counted
        {3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        NXML xml = document(kThree);
        NColorations set(0);
        EXPECT_EQ(set.SetData(xml, c.index, nullptr, nullptr, 0), 0);
        EXPECT_EQ(names(set), c.loaded);
        EXPECT_EQ(set.WorkingProfilesSize(), 2u);
        // Data hands a new document to the caller, who must delete it; the unique_ptr does so
        // here.
        std::unique_ptr<NXML> data(set.Data(-1));
        // Elements that were not taken as colorations come first in their old order, then the
        // loaded colorations, then the working profiles. Colorations passed over by the index are
        // gone: index 1 gives Note, coloration, Coloration, WorkingProfiles.
        std::vector<std::string> expected{"Note", "coloration"};
        expected.insert(expected.end(), c.loaded.size(), "Coloration");
        expected.push_back("WorkingProfiles");
        EXPECT_EQ(childNames(*data), expected);
    }

    // Another root name, or one in other case.
    for (const char* text : {"<Other><Coloration/></Other>", "<Colorations/>"}) {
        NXML xml = document(text);
        NColorations set(0);
        EXPECT_EQ(set.SetData(xml), 0);
        EXPECT_EQ(set.Size(), 0u);
    }
    // The root name is compared without regard to case, unlike the names of the elements inside
    // it.
    NXML upper = document("<COLORATIONS><Coloration Name=\"X\"/></COLORATIONS>");
    NColorations found(0);
    EXPECT_EQ(found.SetData(upper), 0);
    EXPECT_EQ(names(found), std::vector<std::string>{"X"});

    // A new set; only one coloration written; a file that is not XML.
    NColorations fresh(0);
    std::unique_ptr<NXML> empty(fresh.Data(-1));
    EXPECT_EQ(text(*empty), "<Colorations Name=\"\" UseCompositeChannels=\"Y\"/>");
    NXML xml = document(kThree);
    NColorations set(0);
    set.SetData(xml);
    std::unique_ptr<NXML> second(set.Data(1));
    EXPECT_EQ(childNames(*second),
              (std::vector<std::string>{"Note", "coloration", "Coloration", "WorkingProfiles"}));
    // An index past the end drops the colorations but still writes the rest of the document, so a
    // caller can't take a non-null result as proof that the coloration exists.
    std::unique_ptr<NXML> beyond(set.Data(7));
    EXPECT_EQ(childNames(*beyond),
              (std::vector<std::string>{"Note", "coloration", "WorkingProfiles"}));
    curve_test::TempDir tmp;
    // The root element is left open, so the parser has to fail. That gives an error code, whereas
    // a well-formed document with a foreign root returns 0 and an empty set.
    curve_test::writeFile(tmp / "bad.xcm", "<Colorations>");
    NPath bad(tmp / "bad.xcm", 4);
    EXPECT_EQ(set.SetData(bad, -1, nullptr, nullptr, 0), -39);
}

TEST_F(NColorationsTest, WorkingProfilesBySpace)
{
    NXML xml = document(kThree);
    NColorations set(xml.GetMainAttributesPtr() ? 0 : 1);
    set.SetData(xml);
    NProfile out(0);
    // Space 4 is CMYK. The attribute value matches in either case, and the first match wins:
    // "cmyk" named First is found before "CMYK" named Second.
    EXPECT_TRUE(set.WorkingProfileBySpace(out, 4));
    EXPECT_EQ(attribute(out, "Name"), "First");
    EXPECT_FALSE(set.WorkingProfileBySpace(out, 2));
    EXPECT_FALSE(set.WorkingProfileBySpace(out, 1));   // "profile" in small letters

    NXML rgbElement = document("<Profile Space=\"RGB\" Name=\"Web\"/>");
    NProfile rgb(rgbElement, 0);
    // No counted profile has space 1 yet, so this one is added and the size goes from 2 to 3. The
    // CMYK profile set below finds an entry of its space and replaces it, so the size stays 3 and
    // the lookup returns Third instead of First.
    set.SetWorkingProfileBySpace(rgb, 1);
    EXPECT_EQ(set.WorkingProfilesSize(), 3u);
    NXML replacement = document("<Profile Space=\"CMYK\" Name=\"Third\"/>");
    NProfile cmyk(replacement, 0);
    set.SetWorkingProfileBySpace(cmyk, 4);
    EXPECT_EQ(set.WorkingProfilesSize(), 3u);
    EXPECT_TRUE(set.WorkingProfileBySpace(out, 4));
    EXPECT_EQ(attribute(out, "Name"), "Third");
}

TEST_F(NColorationsTest, PropagationAndCopies)
{
    NXML xml = document("<Colorations><Coloration><ColorationItem><Gradient Space=\"RGB\" "
                        "UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient></ColorationItem>"
                        "</Coloration><Coloration/></Colorations>");
    NColorations set(0);
    ASSERT_EQ(set.SetData(xml), 0);
    // A gradient that uses a profile but names none takes the working one of its space.
    NGradient gradient(256, 1u);
    gradient.SetAttributeForKey("UseProfile", const_cast<char*>("Y"));
    NColorationItem item(0);
    item.SetGradient(gradient, nullptr);
    // The loaded item is swapped for one built in memory, whose gradient has UseProfile set but
    // was given no profile. The document has no WorkingProfiles element either, yet the gradient
    // must have a profile after propagation.
    set.GetAt(0)->Clear();
    set.GetAt(0)->PushBack(&item);
    EXPECT_EQ(set.PropagateWorkingProfiles(), 0);
    EXPECT_NE(set.GetAt(0)->GetAt(0)->GradientAddr()->ProfileAddr(false), nullptr);
    // With null for both arguments the result is the code that NGradient::ColorSubstitution gives
    // for a null callback.
    EXPECT_EQ(set.ColorSubstitution(nullptr, nullptr), -307);

    NXML rgbElement = document("<Profile Space=\"RGB\" Name=\"Web\"/>");
    NProfile rgb(rgbElement, 0);
    set.SetWorkingProfileBySpace(rgb, 1);
    NColorations copy;
    copy = set;
    EXPECT_EQ(copy.Size(), 2u);
    EXPECT_EQ(copy.WorkingProfilesSize(), 1u);
    // Renaming a coloration in the copy must not reach the original, which still answers with
    // "Colorway", the name of a coloration whose element gave none. Assignment therefore has to
    // duplicate the colorations, not share their addresses.
    copy.GetAt(0)->SetAttributeForKey("Name", const_cast<char*>("Changed"));
    EXPECT_EQ(attribute(*set.GetAt(0), "Name"), "Colorway");
    EXPECT_NE(copy.GetAt(0), set.GetAt(0));
    NColoration outside = set[0];
    set.PushBack(&outside);
    EXPECT_EQ(set.Size(), 3u);
    // A position past the end gives null, so callers must check the result or stay below Size(),
    // as names() does.
    EXPECT_EQ(set.GetAt(5), nullptr);
}

TEST_F(NColorationsTest, FullDocumentRoundTrip)
{
    const std::string source = fullDocument();
    NColorations first(source.c_str(), unsigned(source.size()), -1, nullptr, nullptr, 0);
    ASSERT_EQ(first.Size(), 2u);
    ASSERT_EQ(first.GetAt(1)->Size(0), 3u);
    EXPECT_TRUE(first.GetAt(0)->GetAt(2)->CurveAddr()->Exists());
    std::unique_ptr<NXML> saved1(first.Data(-1));
    // The second save is compared with the first save and not with the source, because the first
    // load may settle on its own spelling of numbers and attributes. What has to hold is that
    // loading and saving again changes nothing more.
    const std::string text1 = text(*saved1);

    NColorations second(text1.c_str(), unsigned(text1.size()), -1, nullptr, nullptr, 0);
    std::unique_ptr<NXML> saved2(second.Data(-1));
    EXPECT_EQ(text(*saved2), text1);
    EXPECT_EQ(childNames(*saved2),
              (std::vector<std::string>{"Coloration", "Coloration", "WorkingProfiles"}));
    NXML coloration;
    ASSERT_TRUE(saved2->GetObjectForKey("Colorations.Coloration", coloration, -1));
    EXPECT_EQ(childNames(coloration),
              (std::vector<std::string>{"ColorationItem", "ColorationItem", "ColorationItem",
                                        "IData", "InkSettings", "Curve"}));
    // Equal checksums show that the coloration itself survived the trip through text, besides the
    // text being stable.
    EXPECT_EQ(second.GetAt(1)->Checksum(), first.GetAt(1)->Checksum());
}

// A load that stops at an element fails with its code and names the element: the coloration by
// position and name, and the element inside it.
TEST_F(NColorationsTest, AFailedLoadNamesTheElementThatStoppedIt)
{
    const std::string good = itemText(1);
    struct Case
    {
        std::string coloration;    // the second coloration's content
        const char* named;
    };
    // The item number in the message counts from 0 inside the coloration. With a good item in
    // front the bad one is item 1, alone it is item 0, and a ProfileInfo belongs to the coloration
    // itself, so its message has no item number.
    const Case cases[] = {
        {good + "<ColorationItem><Gradient Space=\"HSB\">1,2,3@0</Gradient></ColorationItem>",
         "Coloration 1 \"Bad\": ColorationItem 1.Gradient can't be read"},
        {"<ColorationItem><Gradient Space=\"RGB\" Alias=\"/nowhere/none.icc\" "
         "ProfileName=\"No such profile\" UseProfile=\"Y\">1,2,3@0</Gradient>"
         "</ColorationItem>",
         "Coloration 1 \"Bad\": ColorationItem 0.Gradient can't be read"},
        {good + "<ProfileInfo Alias=\"/nowhere/none.icc\" ProfileName=\"No such profile\" "
                "Space=\"RGB\"/>",
         "Coloration 1 \"Bad\": ProfileInfo can't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        NXML xml = document("<Colorations><Coloration Name=\"Good\">" + good +
                            "</Coloration><Coloration Name=\"Bad\">" + c.coloration +
                            "</Coloration></Colorations>");
        NColorations set(0);
        EXPECT_NE(set.SetData(xml, -1, nullptr, nullptr, 0), 0);
        ASSERT_FALSE(handler.messages.empty());
        EXPECT_EQ(handler.messages.back(), c.named);
        // The handler outlives each pass of the loop. Without clearing it, a load that reported
        // nothing would still find the previous case's message and get past the check for an empty
        // list.
        handler.reports.clear();
        handler.messages.clear();
    }
}
