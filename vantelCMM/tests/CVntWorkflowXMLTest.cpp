// CVntWorkflowXMLTest.cpp (vantelCMM tests)

#include "CStringToRamp.h"
#include "CVntCoreTransform.h"
#include "CVntHSLSelection.h"
#include "CVntInkLimit.h"
#include "CVntRampTransform.h"
#include "CVntTransList.h"
#include "CVntWorkflowXML.h"
#include "XML.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the node of the document's root element.
std::unique_ptr<CVntTransform> node(const std::string& text, double version = 1)
{
    // The document is gone when this returns, while tests go on running the node, so a built node
    // must not point into the XML.
    XML xml(text.data(), text.size());
    EXPECT_TRUE(xml.IntegrityTest()) << text;
    // Drops the line breaks and indentation between elements before the tree is built.
    xml.Compact();
    return CVntWorkflowXML(version).buildNode(*xml.GetRootElement());
}

std::vector<int> rgbPixel(int r, int g, int b)
{
    std::vector<int> p(39, 0);
    p[15] = r;
    p[16] = g;
    p[17] = b;
    // Fills the derived channels from the RGB values: 22 is hue, 23 and 24 are HSB saturation and
    // brightness, 25 and 26 HSL saturation and lightness. Ramps that read these channels need them
    // set beforehand.
    vntRGBtoHSBSL(r, g, b, &p[22], &p[23], &p[24], &p[25], &p[26]);
    return p;
}

// Three ramps over hue, saturation and a third channel filled in by the caller. Only the list
// names a destination.
const char kHslList[] =
    "<list dstChannel='G'>"
    "<ramp srcChannel='hslH'>M0,0;L100,100;</ramp>"
    "<ramp srcChannel='hslS' method='mask'>M0,0;L100,100;</ramp>"
    "<ramp srcChannel='%s' method='mask'>M0,0;L100,100;</ramp></list>";

std::string hslList(const char* third)
{
    char text[512];
    snprintf(text, sizeof text, kHslList, third);
    return text;
}

} // namespace

TEST(CVntWorkflowXML, GroupCollapse)
{
    // A group without a method that holds one child gives way to that child.
    auto single = node("<group>\n  <ramp srcChannel='rgbR' dstChannel='C'>M0,0;L100,100;</ramp>\n"
                       "</group>");
    EXPECT_NE(dynamic_cast<CVntRampTransform*>(single.get()), nullptr);

    // Both the group and the child name a method, so neither can be dropped and the group stays
    // with its single child.
    auto both = node("<group method='max'><ramp srcChannel='rgbR' dstChannel='C' method='mask'>"
                     "M0,0;L100,100;</ramp></group>");
    auto* group = dynamic_cast<CVntTransGroup*>(both.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->count(), 1);

    // The kept child blends by the group's method: max keeps a larger existing value.
    auto takes = node("<group method='MAX'><ramp srcChannel='rgbR' dstChannel='C'>"
                      "M0,0;L100,0;</ramp></group>");
    ASSERT_NE(dynamic_cast<CVntRampTransform*>(takes.get()), nullptr);
    std::vector<int> p(39, 0);
    // The ramp is 0 everywhere, so a replacing blend would store 0; keeping 5000 shows that the
    // child took over max. The upper-case MAX also shows that method names ignore case here.
    p[1] = 5000;
    takes->doProcessPixel(p.data());
    EXPECT_EQ(p[1], 5000);

    // Two children keep the group even though it names no method.
    auto two = node("<group><ramp srcChannel='rgbR' dstChannel='C'>M0,0;</ramp>"
                    "<ramp srcChannel='rgbR' dstChannel='M'>M0,0;</ramp></group>");
    ASSERT_NE(dynamic_cast<CVntTransGroup*>(two.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CVntTransGroup*>(two.get())->count(), 2);
}

TEST(CVntWorkflowXML, HslPatternByVersion)
{
    struct Case
    {
        std::string text;
        double version;
        bool selection;
    };
    // The pattern is hue, then saturation and a third ramp that both use mask. Version 2 accepts
    // hsbB as well as hslL for the third, version 3 only hslL. The destination may stand on the
    // list or on the first ramp, but one is required, and max on the second ramp breaks the
    // pattern.
    const Case cases[] = {
        {hslList("hslL"), 2, true},
        {hslList("hslL"), 3, true},
        {hslList("hsbB"), 2, true},
        {hslList("hsbB"), 3, false},
        {"<list><ramp srcChannel='hslH'>M0,0;</ramp><ramp srcChannel='hslS' method='mask'>M0,0;"
         "</ramp><ramp srcChannel='hslL' method='mask'>M0,0;</ramp></list>",
         2, false},   // no destination anywhere
        {"<group><ramp srcChannel='hslH' dstChannel='R'>M0,0;</ramp><ramp srcChannel='hslS' "
         "method='mask'>M0,0;</ramp><ramp srcChannel='hslL' method='mask'>M0,0;</ramp></group>",
         2, true},
        {"<group><ramp srcChannel='hslH' dstChannel='R'>M0,0;</ramp><ramp srcChannel='hslS' "
         "method='max'>M0,0;</ramp><ramp srcChannel='hslL' method='mask'>M0,0;</ramp></group>",
         2, false},
    };
    for (const Case& c : cases) {
        auto built = node(c.text, c.version);
        // Where the pattern does not match, an ordinary node must still be built, so null is a
        // failure in each case.
        ASSERT_NE(built, nullptr) << c.text;
        EXPECT_EQ(dynamic_cast<CVntHSLSelection*>(built.get()) != nullptr, c.selection)
            << c.text << " v" << c.version;
    }
}

TEST(CVntWorkflowXML, CoreChildrenReplaceOrAppend)
{
    // The child's dstChannel picks the core channel to replace, whatever the element is called.
    // The second child has no dstChannel of its own, and the count stays at the four destination
    // channels.
    auto replaced = node("<vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'>"
                         "<anything dstChannel='C'><ramp srcChannel='rgbR' dstChannel='C'>"
                         "M0,0;L100,0;</ramp></anything>"
                         "<other><ramp srcChannel='rgbR' dstChannel='M'>M0,0;</ramp></other>"
                         "</vantelCore>");
    auto* core = dynamic_cast<CVntCoreTransform*>(replaced.get());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->count(), 4);
    // Red is 0 with full green and blue, the colour cyan; the 0 in channel 1 comes from the
    // replacement ramp, which is flat at zero.
    std::vector<int> p = rgbPixel(0, 8191, 8191);
    core->doProcessPixel(p.data());
    EXPECT_EQ(p[1], 0);

    // O is not among the four destination channels, so the child is added as a fifth member.
    auto appended = node("<vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'>"
                         "<group dstChannel='O'><ramp srcChannel='rgbR' dstChannel='O'>"
                         "M0,0;L100,100;</ramp></group></vantelCore>");
    EXPECT_EQ(dynamic_cast<CVntCoreTransform*>(appended.get())->count(), 5);
}

TEST(CVntWorkflowXML, NodesThatAreNotBuilt)
{
    // 1100 characters are too long both as ramp text and as a rangeX value. A channel token of 201
    // characters is refused although it begins with a valid C.
    const std::string longText(1100, '1');
    const std::string longToken = "C" + std::string(200, 'x');
    // Each element yields null rather than a half-built node. Among the causes are a missing
    // source or destination, the unknown lower-case channel c and an element name that nothing
    // handles.
    const std::string texts[] = {
        "<vantelBlack/>",
        "<vantelBlack dstColorspace='C,M,Y,K' method='subtractive'/>",
        "<vantelCore srcColorspace='rgb'/>",
        "<vantelInkLimit srcColorspace='C' dstColorspace='C'/>",
        "<vantelDotGain srcColorspace='C' dstColorspace='C'/>",
        "<ramp dstChannel='C'>M0,0;</ramp>",
        "<ramp srcChannel='rgbR' dstChannel='c'>M0,0;</ramp>",
        "<ramp srcChannel='rgbR' dstChannel='C'>" + longText + "</ramp>",
        "<ramp srcChannel='" + longToken + "' dstChannel='C'>M0,0;</ramp>",
        "<ramp srcChannel='rgbR' dstChannel='C' rangeX='" + longText + "'>M0,0;</ramp>",
        "<unknown/>",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(node(text), nullptr) << text;

    // A parent skips what builds nothing and keeps the rest.
    auto list = node("<list><vantelBlack/><ramp srcChannel='rgbR' dstChannel='C'>M0,0;</ramp>"
                     "</list>");
    EXPECT_EQ(dynamic_cast<CVntTransList*>(list.get())->count(), 1);
}

TEST(CVntWorkflowXML, InkLimitMethods)
{
    // Builds a limiter of 250 and runs it on full cyan, magenta and yellow without black. That is
    // 300 percent of ink, so the limiter has to act and the methods can differ.
    auto run = [](const char* method) {
        std::string text = "<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' "
                           "inkLimit='250'";
        if (method)
            text += std::string(" method='") + method + "'";
        text += "/>";
        auto limit = node(text);
        EXPECT_NE(dynamic_cast<CVntInkLimit*>(limit.get()), nullptr);
        std::vector<int> p(39, 0);
        p[1] = p[2] = p[3] = 8191;
        p[0] = 0;
        limit->doProcessPixel(p.data());
        return p;
    };
    // A missing method means smooth, while an unknown name falls back to knee, so the two cases
    // have different defaults.
    EXPECT_EQ(run(nullptr), run("smooth"));
    EXPECT_NE(run(nullptr), run("clip"));
    EXPECT_EQ(run("anything"), run("knee"));
}

TEST(CVntWorkflowXML, BlackChildrenAndLists)
{
    // The end list gives one value per destination channel: 0 for C, M and Y and 50 for K. The
    // children then override single channels; the last Channel names no destination, so its end of
    // 100 must change nothing, which the check on yellow shows.
    auto black = node("<vantelBlack dstColorspace='C,M,Y,K' end='0,0,0,50'>"
                      "<ramp srcChannel='K' dstChannel='C'>M0,0;L100,100;</ramp>"
                      "<Channel dstChannel='M' end='100'/><Channel end='100'/></vantelBlack>");
    ASSERT_NE(black, nullptr);
    std::vector<int> p(39, 0);
    // Full black input, so each output shows the end value of its channel's ramp.
    p[0] = 8191;
    black->doProcessPixel(p.data());
    EXPECT_EQ(p[1], 8191);                   // the child ramp took cyan's place
    EXPECT_EQ(p[2], 8191);                   // the Channel child's end of 100
    EXPECT_EQ(p[3], 0);                      // end 0 from the list
    // Half of 8191 is 4095.5, so the tolerance of 1 allows either rounding.
    EXPECT_NEAR(p[0], 4096, 1);              // black ends at 50
}
