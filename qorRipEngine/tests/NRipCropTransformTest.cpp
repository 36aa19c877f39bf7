// NRipCropTransformTest.cpp (qorRipEngine tests)

#include "NRipCropTransform.h"

#include "TransformKindsTestSupport.h"

#include <memory>

// Crop elements are linked to ramp images whose size and resolution are known, so that the
// rectangle can be worked out by hand for each unit. A good rectangle gives Link's result 0 and an
// output to measure; a bad one gives 1 and one report in the fixture's handler, which is cleared
// before the next case so that counts start from zero.
class NRipCropTransformTest : public TransformTest
{
};

TEST_F(NRipCropTransformTest, RectanglesInEveryUnitOnAThousandByEightHundredImageAt300Ppi)
{
    // The scene is started before any transform is added to it.
    KindScene scene;
    scene.start();
    // A ramp pixel holds its running index modulo 256. For a rectangle starting at 10, 20 that
    // index is 10 + 1000 × 20 = 20010, which leaves 42, so the first output pixel gives the origin
    // away.
    const QorVImage in = rampImage(1000, 800, 300);
    struct Case
    {
        const char* left;
        const char* top;
        const char* width;
        const char* height;
        int x, y, w, h;        // the rectangle; w 0 for a failure
        const char* report;
    };
    // At 300 pixels per inch, 1in, 25.4mm and a bare 72, taken as points, all come to 300 pixels,
    // and 28.2pt is 117.5, rounded to 118. One rep is the whole side, so 0.5rep of 1000 is 500.
    // The far edge may touch the border but not pass it: 900 + 100 fits, 900 + 101 does not, nor
    // does 700 + 101 in a height of 800.
    const Case cases[] = {
        {"10px", "20px", "100px", "50px", 10, 20, 100, 50, nullptr},
        {"0", "0", "100%", "100%", 0, 0, 1000, 800, nullptr},
        {"0", "0", "50%", "100%", 0, 0, 500, 800, nullptr},
        {"0", "0", "1rep", "1rep", 0, 0, 1000, 800, nullptr},
        {"0.5rep", "0", "0.5rep", "1rep", 500, 0, 500, 800, nullptr},
        {"0", "0", "1in", "72", 0, 0, 300, 300, nullptr},
        {"0", "0", "25.4mm", "10px", 0, 0, 300, 10, nullptr},
        {"0", "0", "33.3%", "10px", 0, 0, 332, 10, nullptr},
        {"0", "0", "28.2pt", "10px", 0, 0, 118, 10, nullptr},
        {"900px", "0", "100px", "10px", 900, 0, 100, 10, nullptr},
        {"900px", "0", "101px", "10px", 0, 0, 0, 0, "Width is out of range"},
        {"0.5rep", "0", "1rep", "1rep", 0, 0, 0, 0, "Width is out of range"},
        {"0", "700px", "10px", "101px", 0, 0, 0, 0, "Height is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.top + " " + c.width + " " + c.height);
        auto crop = scene.add<NRipCropTransform>(std::string("<Crop left=\"") + c.left +
                                                 "\" top=\"" + c.top + "\" width=\"" +
                                                 c.width + "\" height=\"" + c.height + "\"/>");
        ASSERT_TRUE(crop);
        // A fresh image for each case means that isValid after a failure speaks of this Link
        // alone.
        QorVImage out;
        if (!c.report) {
            ASSERT_EQ(crop->Link(in, out), 0);
            EXPECT_EQ(out.Xsize(), c.w);
            EXPECT_EQ(out.Ysize(), c.h);
            // The ramp's first pixel tells where the rectangle starts.
            EXPECT_EQ(pixelsOf(out)[0], static_cast<unsigned char>(c.x + 1000 * c.y));
            continue;
        }
        EXPECT_EQ(crop->Link(in, out), 1);
        EXPECT_FALSE(out.isValid());
        // This stops the test before reports[0] would be read from an empty list.
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], std::string("Crop transformation error: ") + c.report);
        handler.reports.clear();
    }
}

TEST_F(NRipCropTransformTest, NegativeEdgesAndZeroResolution)
{
    KindScene scene;
    scene.start();
    // A negative value can only come from the working copy (a variable); the check names it.
    auto crop = scene.add<NRipCropTransform>(
        "<Crop left=\"0\" top=\"0\" width=\"10px\" height=\"10px\"/>");
    ASSERT_TRUE(crop);
    const std::pair<const char*, const char*> edges[] = {{"top", "Top is out of range"},
                                                         {"left", "Left is out of range"}};
    for (const auto& edge : edges) {
        SCOPED_TRACE(edge.first);
        // The last argument selects the working copy, so the value skips the checks made on
        // loading and is first judged inside Link.
        crop->SetAttributeForKey(edge.first, "-5px", 1);
        QorVImage out;
        EXPECT_EQ(crop->Link(rampImage(100, 100), out), 1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], std::string("Crop transformation error: ") + edge.second);
        handler.reports.clear();
        // The edge is put back so that the next round fails for its own reason and not for this
        // one.
        crop->SetAttributeForKey(edge.first, "0", 1);
    }
    // Lengths past the int range are clamped before the check.
    const std::pair<const char*, const char*> huge[] = {{"width", "Width is out of range"},
                                                        {"height", "Height is out of range"}};
    for (const auto& side : huge) {
        SCOPED_TRACE(side.first);
        // 1e12 is far above the largest 32-bit int, 2147483647. The report must still be the
        // ordinary range message for that side.
        crop->SetAttributeForKey(side.first, "1e12px", 1);
        QorVImage out;
        EXPECT_EQ(crop->Link(rampImage(100, 100), out), 1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], std::string("Crop transformation error: ") + side.second);
        handler.reports.clear();
        crop->SetAttributeForKey(side.first, "10px", 1);
    }
    // At resolution 0 a physical width is 0 pixels, which the library's extract refuses.
    crop->SetAttributeForKey("width", "1in", 1);
    QorVImage out;
    EXPECT_EQ(crop->Link(rampImage(100, 100, 0), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // Searching backwards from position 0 and getting 0 means the report starts with that name.
    // What follows the name is left open.
    EXPECT_EQ(handler.reports[0].rfind(std::string(QorVipsException(120).name()), 0), 0u);
    handler.reports.clear();
}

TEST_F(NRipCropTransformTest, WithoutATransformableOwnerNothingIsReported)
{
    // No scene owns this transform. Link gives 1 although a 10 by 10 rectangle fits easily into
    // 100 by 100.
    std::unique_ptr<NRipCropTransform> crop(loadedTransform<NRipCropTransform>(
        "<Crop left=\"0\" top=\"0\" width=\"10px\" height=\"10px\"/>"));
    ASSERT_TRUE(crop);
    QorVImage out;
    EXPECT_EQ(crop->Link(rampImage(100, 100), out), 1);
}
