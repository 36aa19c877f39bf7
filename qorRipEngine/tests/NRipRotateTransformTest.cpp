// NRipRotateTransformTest.cpp (qorRipEngine tests)

#include "NRipRotateTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include <memory>

namespace
{

// Links a rotation to an object through a manager. The interpolation method and the scale mode are
// attributes of the object, not of the Rotate element, so the transform has to reach its owner
// through both parents to find them.
struct Scene
{
    Scene(const std::string& degrees, const std::string& objectAttributes = "")
        : object(objectAttributes)
    {
        manager.SetParent(&object);
        transform =
            loadedTransform<NRipRotateTransform>("<Rotate degrees=\"" + degrees + "\"/>");
        // The pointer stays null when the element is refused, for instance for an angle out of
        // range, so tests assert it first.
        if (transform) {
            transform->SetParent(&manager);
            manager.AddTransform(transform, -1);
        }
    }

    // Declared before the manager so that it is destroyed after it, because the manager has this
    // object as its parent.
    TestObject object;
    NRipTransformManager manager;
    NRipRotateTransform* transform = nullptr;
};

} // namespace

class NRipRotateTransformTest : public TransformTest
{
};

TEST_F(NRipRotateTransformTest, QuarterTurnWithNearestEqualsRot90)
{
    // Nearest takes over source pixels unchanged. An interpolating method could blend neighbours,
    // and the exact comparison with rot90 would not hold.
    Scene scene("90", "interpolationMethod=\"nearest\"");
    ASSERT_TRUE(scene.transform);
    const QorVImage in = rampImage(7, 4);
    QorVImage out;
    ASSERT_EQ(scene.transform->Link(in, out), 0);
    const QorVImage expected = in.rot90();
    ASSERT_EQ(out.Xsize(), expected.Xsize());
    ASSERT_EQ(out.Ysize(), expected.Ysize());
    EXPECT_EQ(pixelsOf(out), pixelsOf(expected));
}

TEST_F(NRipRotateTransformTest, RangeEndsAreAcceptedAndBeyondIsReported)
{
    // Both ends of the range mean no turn, so the output has to match the input pixel for pixel.
    for (const char* degrees : {"0", "360"}) {
        SCOPED_TRACE(degrees);
        Scene scene(degrees, "interpolationMethod=\"nearest\"");
        ASSERT_TRUE(scene.transform);
        const QorVImage in = rampImage(5, 3);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        EXPECT_EQ(pixelsOf(out), pixelsOf(in));
    }

    // The validator refuses 360.0001 at load; a variable can still bring it to the link.
    NRipRotateTransform rotate;
    std::unique_ptr<NXML> xml(makeXML("<Rotate degrees=\"360.0001\"/>"));
    EXPECT_EQ(rotate.SetData(xml.get()), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    // Removes the report of the refused load, so that the single one expected below can only come
    // from Link.
    handler.reports.clear();
    // The value is still in the transform after the refusal. Link checks the range itself and does
    // not rely on the check at load.
    rotate.Refactor(0, nullptr);
    QorVImage out;
    EXPECT_EQ(rotate.Link(rampImage(5, 3), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Rotate transformation error: Rotate transform error. Rotation "
                                  "must be specified in range 0 - 360");
    handler.reports.clear();
}

// The global scale joins the rotation of a clipped object; any other object takes it with its
// placement, after its chain, and is turned at its own size here.
TEST_F(NRipRotateTransformTest, GlobalScaleJoinsTheRotation)
{
    const struct
    {
        const char* scaleMode;
        int width, height;
    } cases[] = {{"clip", 8, 6}, {"before", 4, 6}, {"after", 4, 6}, {"", 4, 6}};
    // The 6 x 4 image is 4 x 6 after the turn. For "clip" the scale of 2 by 1 then applies to the
    // turned image and gives 8 x 6; scaling first would have given 4 x 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scaleMode);
        std::string attributes = "interpolationMethod=\"nearest\"";
        if (*c.scaleMode)
            attributes += std::string(" scale=\"") + c.scaleMode + "\"";
        Scene scene("90", attributes);
        ASSERT_TRUE(scene.transform);
        QorVTransform global;
        global.qorScale(2, 1);
        // The matrix is set after the scene is built, which works because the transform reads it
        // at Link.
        scene.object.SetGlobalMatrix(global);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(rampImage(6, 4), out), 0);
        EXPECT_EQ(out.Xsize(), c.width);
        EXPECT_EQ(out.Ysize(), c.height);
    }
}

TEST_F(NRipRotateTransformTest, WithoutOwnerThereIsNoImage)
{
    std::unique_ptr<NRipRotateTransform> lone(
        loadedTransform<NRipRotateTransform>("<Rotate degrees=\"90\"/>"));
    ASSERT_TRUE(lone);
    QorVImage out;
    EXPECT_EQ(lone->Link(rampImage(5, 3), out), 1);
    // A missing owner gives 1 and no image but is not reported, unlike an angle out of range.
    EXPECT_EQ(handler.reports.size(), 0u);
}

// A placement scale that would size the turned image past the image library's limit fails.
TEST_F(NRipRotateTransformTest, SizesPastTheImageLimitFail)
{
    // The turned image is about 4 x 6, so a factor of 3e6 asks for 12 million columns or 18
    // million rows. 1e12 no longer fits a 32-bit size, and 1e300 is beyond any integer type, so
    // the size has to be checked before it is converted.
    const double scales[][2] = {{3e6, 1}, {1, 3e6}, {1e12, 1e12}, {1e300, 1}};
    for (const auto& s : scales) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        // A quarter turn and an oblique angle, so that both kinds of rotation are held to the
        // limit.
        for (const char* degrees : {"90", "30"}) {
            SCOPED_TRACE(degrees);
            Scene scene(degrees, "interpolationMethod=\"nearest\" scale=\"clip\"");
            ASSERT_TRUE(scene.transform);
            QorVTransform global;
            global.qorScale(s[0], s[1]);
            scene.object.SetGlobalMatrix(global);
            QorVImage out;
            EXPECT_EQ(scene.transform->Link(rampImage(6, 4), out), 1);
            // The output has to stay without an image, so that a caller can't go on with a partial
            // result.
            EXPECT_FALSE(out.isValid());
            ASSERT_EQ(handler.reports.size(), 1u);
            // Searching backwards from position 0 tests for a prefix. The rest of the message is
            // the library's own text and is left open.
            EXPECT_EQ(handler.reports[0].rfind("VIPS error: ", 0), 0u) << handler.reports[0];
            handler.reports.clear();
        }
    }
}
