// Colorations: defaults, sub-objects and items loaded and written in order, item counts, copies
// with positions, kept transforms, the gradient cache, checksums, profile propagation and a
// profile that cannot be opened.

#include "NColoration.h"

#include "ColorModelTestSupport.h"
#include "RecordingHandlerTest.h"
#include "qorCMM.h"

#include <gtest/gtest.h>

using namespace color_model_test;

namespace {

// Builds the text of one item element for use inside a Coloration. Empty attributes leave a blank
// before the bracket, which XML allows.
std::string item(const std::string& attributes, const std::string& content = "")
{
    return "<ColorationItem " + attributes + ">" + content + "</ColorationItem>";
}

// Wraps the given children in a Coloration element and loads it. A failed load is reported without
// stopping the test, so cases that expect an error must call SetData themselves.
NColoration colorationOf(const std::string& content, const std::string& attributes = "")
{
    NXML xml = document("<Coloration " + attributes + ">" + content + "</Coloration>");
    NColoration coloration(0);
    EXPECT_EQ(coloration.SetData(xml), 0);
    return coloration;
}

}   // namespace

using NColorationTest = RecordingHandlerTest;

TEST_F(NColorationTest, DefaultsAndOrderOfChildren)
{
    NColoration fresh(0);
    std::unique_ptr<NXML> data(fresh.Data());
    // The element closes itself: a new coloration writes its nine attributes and no children, not
    // even an empty IData or InkSettings.
    EXPECT_EQ(text(*data),
              "<Coloration BackPredominance=\"255\" DarkMode=\"0\" DarkPredominance=\"102\" "
              "ForePredominance=\"255\" Location=\"Embeded\" MaxInk=\"2295\" Name=\"Colorway\" "
              "SimulationType=\"Methods\" SupportDensity=\"255\"/>");
    EXPECT_EQ(attributeNames(*data).size(), 9u);

    // The children are mixed on purpose. The lower-case colorationitem does not count as an item,
    // because element names are matched by case, so Size(0) is 2 and that element is carried along
    // like Other.
    NColoration loaded = colorationOf("<IData>[Note|19|x]</IData>" + item("ChannelNo=\"0\"") +
                                      "<Other/>" + item("ChannelNo=\"1\"") +
                                      "<InkSettings Name=\"Four\"/>" +
                                      "<colorationitem ChannelNo=\"5\"/>",
                                      "Location=\"Mill\"");
    EXPECT_EQ(loaded.Size(0), 2u);
    std::unique_ptr<NXML> written(loaded.Data());
    // Writing regroups the children: unrecognised ones first in the order they were read, then the
    // items, then IData and InkSettings, though IData came first in the input.
    EXPECT_EQ(childNames(*written),
              (std::vector<std::string>{"Other", "colorationitem", "ColorationItem",
                                        "ColorationItem", "IData", "InkSettings"}));
    EXPECT_EQ(attribute(loaded, "Location"), "Mill");
    // Saved, loaded and saved again: the same text.
    NColoration again(*written, nullptr, nullptr, 0);
    std::unique_ptr<NXML> twice(again.Data());
    // The first save may reorder the children, but the second must not, so the written order has
    // to be stable when read back.
    EXPECT_EQ(text(*twice), text(*written));
}

TEST_F(NColorationTest, ItemCountsAndPositions)
{
    // One ordinary item, one with Method DISABLE and one with a negative ChannelNo, so that the
    // kinds of count can differ from each other.
    NColoration coloration =
        colorationOf(item("ChannelNo=\"0\" Method=\"Multiply\"") +
                     item("ChannelNo=\"2\" Method=\"DISABLE\"") +
                     item("ChannelNo=\"-2\" Method=\"Add\""));
    // Indexed by the kind passed to Size. Kind 0 counts all three items, kinds 1 to 3 leave some
    // out, and kind 5, like -1 below, gives 0 instead of failing.
    const unsigned expected[] = {3, 2, 2, 1, 3, 0};
    for (int kind = 0; kind <= 5; ++kind)
        EXPECT_EQ(coloration.Size(kind), expected[kind]) << "kind " << kind;
    EXPECT_EQ(coloration.Size(-1), 0u);

    NXML xml = document(item("ID=\"7\""));
    NColorationItem outside(xml, nullptr, nullptr, nullptr, 0);
    NColoration two = colorationOf(item("") + item(""));
    // PushBack stores a copy and gives it its position as ID: the third item becomes 2, while the
    // original keeps 7 and still belongs to the caller.
    two.PushBack(&outside);
    EXPECT_EQ(attribute(*two.GetAt(2), "ID"), "2");
    EXPECT_EQ(attribute(outside, "ID"), "7");
    // Past the end the two accessors differ: GetAt returns null, but operator[] still gives an
    // item that can be read.
    EXPECT_EQ(two.GetAt(3), nullptr);
    EXPECT_EQ(attribute(two[9], "ID"), "1");

    two.Erase(0);
    // An index past the end is ignored, so the two calls take the count from 3 to 2 and not to 1.
    two.Erase(7);
    EXPECT_EQ(two.Size(0), 2u);
    // This is the item that was pushed at position 2. It now sits at 1 but keeps its ID, so after
    // an Erase an ID need not equal the index.
    EXPECT_EQ(attribute(*two.GetAt(1), "ID"), "2");
}

TEST_F(NColorationTest, KeptTransformsAndCache)
{
    NColoration coloration = colorationOf(
        item("", "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>"));
    // Three calls, one of them with null, must leave a count of one, so calling RetainTransform
    // again does not by itself make the list grow.
    coloration.RetainTransform(nullptr);
    coloration.RetainTransform(qorCMM_CreateDirectColorTrans(nullptr));
    coloration.RetainTransform(qorCMM_CreateDirectColorTrans(nullptr));
    EXPECT_EQ(coloration.RetainedTransforms(), 1u);

    NXML lab = document("<ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>");
    NProfile profile(lab, 0);
    // The coloration has a cache of its own, here asked with an item's gradient. The second call
    // must return the same pointer, not just an equal gradient.
    NGradient* first = coloration.GradientProfileAddr(coloration.GetAt(0)->GradientAddr(),
                                                      &profile, 0, nullptr);
    EXPECT_EQ(coloration.GradientProfileAddr(coloration.GetAt(0)->GradientAddr(), &profile, 0,
                                             nullptr),
              first);
    EXPECT_EQ(coloration.Cache().Size(), 1u);
    // Copies take the cache, not the transforms; loading clears the cache.
    NColoration copy(coloration);
    EXPECT_EQ(copy.Cache().Size(), 1u);
    EXPECT_EQ(copy.RetainedTransforms(), 0u);
    NXML reload = document("<Coloration/>");
    coloration.SetData(reload);
    EXPECT_EQ(coloration.Cache().Size(), 0u);
}

TEST_F(NColorationTest, ChecksumFollowsTheSignificantAttributes)
{
    // Each of the other three colorations differs from this one in a single point. An item's
    // Opacity changes the checksum; Location and the IData notes do not.
    NColoration base = colorationOf(item("Opacity=\"255\""));
    NColoration faded = colorationOf(item("Opacity=\"100\""));
    NColoration moved = colorationOf(item("Opacity=\"255\""), "Location=\"Elsewhere\"");
    NColoration noted = colorationOf("<IData>[A|19|b]</IData>" + item("Opacity=\"255\""));
    EXPECT_NE(base.Checksum(), faded.Checksum());
    EXPECT_EQ(base.Checksum(), moved.Checksum());
    EXPECT_EQ(base.Checksum(), noted.Checksum());
}

TEST_F(NColorationTest, PropagationTouchesOnlyItemsWithoutAProfile)
{
    NColoration coloration(0);
    // The first gradient declines a profile, the second asks for one and names it, and the third
    // asks in lower case without naming any.
    for (const char* use : {"N", "Y", "y"}) {
        NGradient gradient(256, 1u);
        gradient.SetAttributeForKey("UseProfile", const_cast<char*>(use));
        // Comparing through std::string tests the characters; comparing the two literals directly
        // would compare addresses. The lower-case "y" does not match and so stays without a name.
        if (use == std::string("Y"))
            gradient.SetAttributeForKey("ProfileName", const_cast<char*>("Kept"));
        NColorationItem item(0);
        item.SetGradient(gradient, nullptr);
        coloration.PushBack(&item);
    }
    NXML rgbElement = document("<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\"/>");
    NProfile rgb(rgbElement, 0);
    NProfile cmyk(4, 0);
    EXPECT_EQ(coloration.PropagateWorkingProfiles(rgb, cmyk), 0);
    EXPECT_EQ(coloration.GetAt(0)->GradientAddr()->ProfileAddr(false), nullptr);
    EXPECT_EQ(coloration.GetAt(1)->GradientAddr()->ProfileAddr(false), nullptr);
    // The one item that wants a profile and names none receives the working profile, which also
    // shows that "y" counts as yes.
    EXPECT_NE(coloration.GetAt(2)->GradientAddr()->ProfileAddr(false), nullptr);
    // sRGB to sRGB needs no transform, so none is kept.
    EXPECT_EQ(coloration.RetainedTransforms(), 0u);
}

TEST_F(NColorationTest, ProfileThatCannotBeOpenedFailsTheItems)
{
    NXML xml = document("<Coloration><ProfileInfo ProfileName=\"No such profile\"/>" +
                        item("") + "</Coloration>");
    // Loaded directly because colorationOf expects success.
    NColoration coloration(0);
    EXPECT_EQ(coloration.SetData(xml), -1);
    // The item itself is well formed, yet it is not kept: the unopened profile of the coloration
    // makes the whole load fail with -1.
    EXPECT_EQ(coloration.Size(0), 0u);
    EXPECT_FALSE(handler.reports.empty());
    // The reports of this expected failure are cleared once checked, so that none remain in the
    // handler.
    handler.reports.clear();
}

TEST_F(NColorationTest, SubstitutionWithoutCallbackOrChange)
{
    NColoration coloration = colorationOf(
        item("", "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient>"));
    EXPECT_EQ(coloration.ColorSubstitution(nullptr, nullptr), -307);
    // The callback gives the profile text back in upper case: the profile is kept.
    static std::string given;
    auto upper = [](void*, int, int*, char* profile, int size, char*, int, unsigned long*,
                    void*) -> int {
        given = profile;
        // Rewrites the buffer in place, stopping at the terminator or at the given size. The cast
        // matters because toupper is undefined for negative char values.
        for (int i = 0; i < size && profile[i]; ++i)
            profile[i] = char(toupper(static_cast<unsigned char>(profile[i])));
        return 0;
    };
    const std::string before = saved(*coloration.ProfileAddr());
    EXPECT_GE(coloration.ColorSubstitution(upper, nullptr), 0);
    // Proves that the callback really ran; without this, an unchanged profile below would show
    // nothing.
    EXPECT_FALSE(given.empty());
    EXPECT_EQ(saved(*coloration.ProfileAddr()), before);
    auto refuse = [](void*, int, int*, char*, int, char*, int, unsigned long*, void*) -> int {
        return -5;
    };
    // A negative result from the callback is passed on to the caller as it is.
    EXPECT_EQ(coloration.ColorSubstitution(refuse, nullptr), -5);
}
