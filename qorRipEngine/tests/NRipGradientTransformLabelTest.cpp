// NRipGradientTransformLabelTest.cpp (qorRipEngine tests)

#include "NRipGradientTransform.h"

#include "MarksTestSupport.h"
#include "NRipRuleTransform.h"
#include "NRipTextTransform.h"

#include <vips/vips.h>

#include <memory>

using NRipGradientLabelTest = MarkTest;

namespace
{

// The attributes are pasted into the tag unescaped, so callers must pass text that is already
// valid XML.
std::string labelElement(const std::string& attributes, const char* space, const char* stops)
{
    return std::string("<Gradient fontID=\"5\" width=\"200px\" Space=\"") + space + "\" " +
           attributes + ">" + stops + "</Gradient>";
}

} // namespace

TEST_F(NRipGradientLabelTest, LabelTextAsRecorded)
{
    const std::string longFormat(2000, 'x');
    struct Case
    {
        const char* space;
        const char* stops;
        std::string attributes;
        std::string text;
    };
    // The CMYK stop holds inverted inks: 127 reads as (255 - 127) / 255, or 50%. Lab a and b are
    // offset by 128, so 0 reads as -128. Only "vertical" breaks the lines, "V" does not. In a
    // custom format just the %d forms take values, one per component; a surplus %d and other
    // specifiers such as %s stay as text. The raw strings hold a literal backslash, so "\n" and
    // "\p" are turned into a line break and a percent sign by the transform.
    const Case cases[] = {
        {"RGB", "255,0,0@0", R"(composition="RGB")", "R: 255 G: 0 B: 0"},
        {"CMYK", "0,127,255,255@0", R"(composition="cmyk")", "C: 100% M: 50% Y: 0% K: 0%"},
        {"LAB", "255,128,0@0", R"(composition="LAB")", "L: 100% a: 0 b: -128"},
        {"RGB", "255,0,0@0", R"(composition="RGB" arrange="vertical")", "R: 255\nG: 0\nB: 0"},
        {"RGB", "255,0,0@0", R"(composition="RGB" arrange="V")", "R: 255 G: 0 B: 0"},
        {"RGB", "255,0,0@0", R"(composition="RGB" formater="a %d\nb %d\p")", "a 255\nb 0%"},
        {"RGB", "255,0,0@0", R"(composition="RGB" formater="%s%n%x %%")", "%s%n%x %"},
        {"RGB", "255,0,0@0", R"(composition="RGB" formater="%d %03d %d %d")", "255 000 0 %d"},
        {"RGB", "255,0,0@0", R"(composition="RGB" formater="a&amp;amp;b &amp; c")", "a&amp;b &amp; c"},
        {"RGB", "255,0,0@0", "composition=\"RGB\" formater=\"" + longFormat + "\"",
         std::string(1023, 'x')},
        {"RGB", "255,0,0@0", R"(composition="XYZ")", "R: 255 G: 0 B: 0"},
    };
    const QorVImage in = flatImage(300, 40, 1, 255, VIPS_INTERPRETATION_B_W);
    for (const Case& c : cases) {
        // The cut keeps the 2000-character format out of the failure trace.
        SCOPED_TRACE(c.attributes.substr(0, 60));
        // The recorded calls outlive one pass of the loop, so without this the size check below
        // would also count the labels of earlier cases.
        ShadowText::calls().clear();
        auto t = scene.add<NRipGradientTransform>(labelElement(c.attributes, c.space, c.stops));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(scene.refactored, 0);
        QorVImage out;
        EXPECT_EQ(t->Link(in, out), 0);
        ASSERT_EQ(ShadowText::calls().size(), 1u);
        EXPECT_EQ(ShadowText::calls()[0].text, c.text);
        EXPECT_EQ(ShadowText::calls()[0].font, "DejaVu Sans Book 12");
        EXPECT_EQ(ShadowText::calls()[0].width, 200);
    }
}

// The seven bytes compared are "H: 0", the backslash and the two UTF-8 bytes of the degree sign.
// The size 12.7 is cut to 12, not rounded to 13.
TEST_F(NRipGradientLabelTest, HueLabelKeepsTheBackslashAndFontSizeIsWhole)
{
    auto t = scene.add<NRipGradientTransform>(
        labelElement(R"(composition="HSL" fontsize="12.7")", "RGB", "255,0,0@0"));
    ASSERT_NE(t, nullptr);
    QorVImage out;
    EXPECT_EQ(t->Link(flatImage(300, 40, 1, 255, VIPS_INTERPRETATION_B_W), out), 0);
    ASSERT_EQ(ShadowText::calls().size(), 1u);
    EXPECT_EQ(ShadowText::calls()[0].text.substr(0, 7), "H: 0\\\u00b0");
    EXPECT_EQ(ShadowText::calls()[0].font, "DejaVu Sans Book 12");
}

TEST_F(NRipGradientLabelTest, LabelIsPlacedUnscaledAndInverted)
{
    // The matrix doubles lengths, yet the label must stay at 10, 3 as written in the element.
    scene.object.SetGlobalMatrix(QorVTransform(2, 0, 0, 2, 0, 0));
    auto t = scene.add<NRipGradientTransform>(
        labelElement(R"(composition="GRAY" left="10px" top="3px")", "RGB", "255,255,255@0"));
    ASSERT_NE(t, nullptr);
    QorVImage out;
    EXPECT_EQ(t->Link(flatImage(100, 40, 1, 255, VIPS_INTERPRETATION_B_W), out), 0);
    scene.object.SetGlobalMatrix(QorVTransform());
    ASSERT_EQ(ShadowText::calls().size(), 1u);
    EXPECT_EQ(ShadowText::calls()[0].text, "K: 255");
    // Page and stop are both white, so the samples of value 0 can come from the label alone.
    EXPECT_EQ(boxOf(out, 0), (std::vector<int>{10, 3, 48, 10}));
}

// Every mark goes through the job's output module when its element has content and "flags"
// bit 0 is clear; with bit 0 set the labels are converted by profile.
TEST_F(NRipGradientLabelTest, OutputModuleElementDecides)
{
    const QorVImage grey = flatImage(100, 40, 1, 255, VIPS_INTERPRETATION_B_W);
    for (const char* flags : {"0", "1"}) {
        SCOPED_TRACE(flags);
        setOutputModule(flags);
        std::vector<std::unique_ptr<NRipTransform>> marks;
        marks.push_back(scene.add<NRipTextTransform>(R"(<Text fontID="5" value="ab"/>)"));
        marks.push_back(scene.add<NRipRuleTransform>(R"(<Rule fontID="5" value="a,b"/>)"));
        marks.push_back(scene.add<NRipGradientTransform>(
            labelElement(R"(composition="RGB")", "RGB", "255,0,0@0")));
        for (auto& mark : marks) {
            ASSERT_NE(mark, nullptr);
            QorVImage out;
            // libvips appends to one error buffer; leftovers would end up in the report, which is
            // compared as a whole.
            vips_error_clear();
            const int link = mark->Link(grey, out);
            // The error text shows that the mark reached the output module's conversion. With flag
            // 1 the profile path is taken instead and the page keeps its single grey band.
            if (*flags == '0') {
                EXPECT_EQ(link, 1);
                EXPECT_EQ(handler.reports,
                          std::vector<std::string>{"VIPS error: nscmm_gen: NSCMM support disabled\n"});
            }
            else {
                EXPECT_EQ(link, 0);
                EXPECT_EQ(out.Bands(), 1);
            }
            // Each mark is compared with a list of exactly one report, so the previous mark's must
            // go.
            handler.reports.clear();
        }
    }
}
