// NRipRuleTransformTest.cpp (qorRipEngine tests)

#include "NRipRuleTransform.h"

#include "MarksTestSupport.h"

using NRipRuleTransformTest = MarkTest;

namespace
{

// The columns where a dark run starts in row 0.
std::vector<int> labelStarts(const QorVImage& image)
{
    // Row 0 is the first Xsize() entries, so this reading holds only for images of one 8-bit band,
    // which is what the tests here pass in.
    const std::vector<unsigned char> pixels = pixelsOf(image);
    std::vector<int> starts;
    // A start needs a dark pixel whose left neighbour is not 0, so two labels that touch would
    // count as one. Column 0 has no neighbour and is tested first.
    for (int x = 0; x < image.Xsize(); ++x)
        if (pixels[size_t(x)] == 0 && (x == 0 || pixels[size_t(x - 1)] != 0))
            starts.push_back(x);
    return starts;
}

} // namespace

TEST_F(NRipRuleTransformTest, SpreadsLabelsOverEqualCells)
{
    struct Case
    {
        const char* attributes;
        std::vector<int> boxes;
        std::vector<int> starts;
        const char* font;
    };
    // Five labels share a default width of 500, 100 each. Three labels share 100: each box is cut
    // to 33, but the starts are rounded from the exact cell of 33.33, giving 0, 33 and 67, where
    // adding up the boxes would give 66. A font size of 12.9 reaches the operation as 12.
    const Case cases[] = {
        {R"(value="0,10,20,30,40")", {100, 100, 100, 100, 100}, {0, 100, 200, 300, 400},
         "DejaVu Sans Book 12"},
        {R"(value="a,b,c" maxwidth="100pt" fontsize="12.9")", {33, 33, 33}, {0, 33, 67},
         "DejaVu Sans Book 12"},
        {R"(value="ab" maxwidth="100pt")", {100}, {0}, "DejaVu Sans Book 12"},
    };
    const QorVImage in = flatImage(600, 40, 1, 255, VIPS_INTERPRETATION_B_W);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The list of calls outlives a case, so it is emptied before each one; otherwise the
        // widths of earlier cases would show up in boxes.
        ShadowText::calls().clear();
        auto t = scene.add<NRipRuleTransform>(std::string("<Rule fontID=\"5\" ") + c.attributes +
                                              "/>");
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        std::vector<int> boxes;
        for (const TextCall& call : ShadowText::calls()) {
            boxes.push_back(call.width);
            EXPECT_EQ(call.font, c.font);
            EXPECT_EQ(call.dpiX, 72);
        }
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(labelStarts(out), c.starts);
    }
}

TEST_F(NRipRuleTransformTest, EmptyLabelFailsTheRule)
{
    auto t = scene.add<NRipRuleTransform>(R"(<Rule fontID="5" value="a,,b"/>)");
    ASSERT_NE(t, nullptr);
    QorVImage out;
    // One empty label between two good ones is enough to fail the whole rule.
    EXPECT_EQ(t->Link(flatImage(100, 20, 1, 255, VIPS_INTERPRETATION_B_W), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("no text to render"), std::string::npos)
        << handler.reports[0];
    handler.reports.clear();
}

TEST_F(NRipRuleTransformTest, ScaledObjectScalesBandAndPosition)
{
    scene.object.SetGlobalMatrix(QorVTransform(2, 0, 0, 2, 0, 0));
    auto t = scene.add<NRipRuleTransform>(R"(<Rule fontID="5" value="ab" left="10pt" top="5pt"/>)");
    ASSERT_NE(t, nullptr);
    QorVImage out;
    ASSERT_EQ(t->Link(flatImage(200, 100, 1, 255, VIPS_INTERPRETATION_B_W), out), 0);
    scene.object.SetGlobalMatrix(QorVTransform());
    // The matrix doubles both the position and the drawn band: 10 and 5 points at 72 ppi become 20
    // and 10, and the 16 by 10 label of two characters becomes 32 by 20.
    EXPECT_EQ(boxOf(out, 0), (std::vector<int>{20, 10, 32, 20}));
}
