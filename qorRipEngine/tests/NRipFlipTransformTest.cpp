// NRipFlipTransformTest.cpp (qorRipEngine tests)

#include "NRipFlipTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include <memory>

// Flips are driven through loading, the making of a working copy and Link, with a six-pixel ramp
// whose mirrored form can be written out by hand. Some bad directions are refused on loading and
// others only at Link, and the tests keep the two stages apart.
class NRipFlipTransformTest : public TransformTest
{
};

TEST_F(NRipFlipTransformTest, MirrorsInEitherDirectionWhateverTheCase)
{
    const QorVImage in = rampImage(3, 2);          // 0 1 2 / 3 4 5
    struct Case { const char* direction; std::vector<unsigned char> expected; };
    // HORIZONTAL reverses each row, so 0 1 2 becomes 2 1 0. Vertical swaps the rows and keeps the
    // order within them.
    const Case cases[] = {
        {"HORIZONTAL", {2, 1, 0, 5, 4, 3}},
        {"horizontal", {2, 1, 0, 5, 4, 3}},
        {"Vertical", {3, 4, 5, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        std::unique_ptr<NRipFlipTransform> flip(loadedTransform<NRipFlipTransform>(
            std::string("<Flip direction=\"") + c.direction + "\"/>"));
        ASSERT_TRUE(flip);
        QorVImage out;
        ASSERT_EQ(flip->Link(in, out), 0);
        EXPECT_EQ(pixelsOf(out), c.expected);
        // After a successful Link the transform keeps both its input and its output image; the
        // pointers are checked before the second is dereferenced.
        ASSERT_TRUE(flip->GetPreImage() && flip->GetPostImage());
        EXPECT_EQ(pixelsOf(*flip->GetPostImage()), c.expected);
    }
}

TEST_F(NRipFlipTransformTest, ShortFormsPassValidationButFailTheLink)
{
    for (const char* direction : {"H", "v", "0", "1"}) {
        SCOPED_TRACE(direction);
        std::unique_ptr<NRipFlipTransform> flip(loadedTransform<NRipFlipTransform>(
            std::string("<Flip direction=\"") + direction + "\"/>"));
        // A non-null result means that loading accepted the short form, so the failure below
        // belongs to Link.
        ASSERT_TRUE(flip);
        QorVImage out;
        EXPECT_EQ(flip->Link(rampImage(3, 2), out), 1);
        EXPECT_FALSE(out.isValid());
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0],
                  "Flip transformation error: Flip transform error. Only are allowed "
                  "'horizontal' and 'vertical' as input values");
        handler.reports.clear();
    }
}

TEST_F(NRipFlipTransformTest, LoadingChecksTheDirection)
{
    // One object serves both loads, which shows that a refused load does not stop the next one
    // from being judged.
    NRipFlipTransform flip;
    std::unique_ptr<NXML> missing(makeXML("<Flip/>"));
    EXPECT_EQ(flip.SetData(missing.get()), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("Argument required"), std::string::npos);
    handler.reports.clear();

    std::unique_ptr<NXML> wrong(makeXML("<Flip direction=\"diagonal\"/>"));
    EXPECT_EQ(flip.SetData(wrong.get()), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("diagonal"), std::string::npos);
    handler.reports.clear();
}

TEST_F(NRipFlipTransformTest, LinkWithoutWorkingCopyThrowsTheBareFailure)
{
    NRipFlipTransform flip;
    std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"vertical\"/>"));
    // Only SetData is called, so there is no working copy to read the direction from. Link then
    // throws an int instead of returning 1.
    ASSERT_EQ(flip.SetData(xml.get()), 0);
    QorVImage out;
    EXPECT_THROW(flip.Link(rampImage(3, 2), out), int);
}

TEST_F(NRipFlipTransformTest, TwoFlipsGiveTheInputBackAndDisabledOnesAreSkipped)
{
    // If the disabled vertical flip ran, the result would be 3 4 5 0 1 2 and not the input. The
    // last element also has a lower-case tag and must be counted, or one horizontal flip would
    // remain.
    std::unique_ptr<NXML> xml(makeXML("<Transformations>"
                                      "<Flip direction=\"horizontal\"/>"
                                      "<Flip direction=\"vertical\" enable=\"no\"/>"
                                      "<flip direction=\"Horizontal\"/>"
                                      "</Transformations>"));
    NRipTransformManager manager;
    ASSERT_EQ(manager.SetData(xml.get()), 0);
    // The manager's transforms need their working copies before Apply links them.
    for (NRipTransform* t : *manager.GetTransformationsPtr())
        ASSERT_EQ(t->Refactor(0, nullptr), 0);
    const QorVImage in = rampImage(3, 2);
    QorVImage out;
    ASSERT_EQ(manager.Apply(in, out, nullptr), 0);
    EXPECT_EQ(pixelsOf(out), pixelsOf(in));
}
