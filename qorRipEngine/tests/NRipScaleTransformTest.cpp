// NRipScaleTransformTest.cpp (qorRipEngine tests)

#include "NRipScaleTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include <memory>

namespace
{

// A scale transform in the manager of a placed object whose job outputs at `dpi`.
struct ScaleScene
{
    // The chain of parents runs from transform to manager to object, and the job's resolution and
    // the matrices sit on the object. A transform that fails to load leaves the pointer null, so
    // tests assert it before they call Link.
    ScaleScene(const std::string& scale, double dpi, const std::string& objectAttributes = "")
        : object(objectAttributes)
    {
        object.resolutionX = dpi;
        object.resolutionY = dpi;
        manager.SetParent(&object);
        transform = loadedTransform<NRipScaleTransform>("<Scale " + scale + "/>");
        if (transform) {
            transform->SetParent(&manager);
            manager.AddTransform(transform, -1);
        }
    }

    // The order of these members matters: the manager is destroyed before the object it has as its
    // parent.
    TestObject object;
    NRipTransformManager manager;
    NRipScaleTransform* transform = nullptr;
};

} // namespace

class NRipScaleTransformTest : public TransformTest
{
};

TEST_F(NRipScaleTransformTest, TargetSizes)
{
    struct Case
    {
        const char* scale;
        double dpi;
        int inWidth;
        double inDpi;
        int outWidth;
        int outHeight;
    };
    // Percentages act on the physical size: 1000 px at 300 ppi, halved and output at 600 ppi, is
    // 1000 / 300 * 0.5 * 600 = 1000 px. A px value is taken as it is. A bare number counts as
    // points: 100 / 72 * 300 = 416.67, so 417. A target resolution scales by its ratio to the
    // input's: 600 / 300 turns 100 px into 200. The two axes are worked out separately.
    const Case cases[] = {
        {"width=\"50%\" height=\"50%\"", 300, 1000, 300, 500, 50},
        {"width=\"50%\" height=\"50%\"", 600, 1000, 300, 1000, 100},
        {"width=\"640px\" height=\"10px\"", 300, 1000, 72, 640, 10},
        {"width=\"100\" height=\"100px\"", 300, 2500, 300, 417, 100},
        {"h=\"1in\" v=\"2in\"", 100, 50, 100, 100, 200},
        {"ResolutionX=\"600\" ResolutionY=\"300\" interpolationMethod=\"bilinear\"", 300, 100,
         300, 200, 100},
        {"ResolutionX=\"600\" ResolutionY=\"600\" interpolationMethod=\"nearest\"", 300, 100,
         300, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ScaleScene scene(c.scale, c.dpi);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        // Every input is 100 rows high, which is the base of the expected heights.
        ASSERT_EQ(scene.transform->Link(rampImage(c.inWidth, 100, c.inDpi), out), 0);
        EXPECT_EQ(out.Xsize(), c.outWidth);
        EXPECT_EQ(out.Ysize(), c.outHeight);
    }
}

TEST_F(NRipScaleTransformTest, ResultCarriesTheTargetResolution)
{
    ScaleScene scene("ResolutionX=\"60\" ResolutionY=\"30\" ResolutionUnits=\"pixel/cm\"", 72);
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    ASSERT_EQ(scene.transform->Link(rampImage(72, 72, 72), out), 0);
    // libvips keeps resolution in pixels per millimetre, so 60 pixels per centimetre is 152.4 ppi
    // and is stored as 6; the vertical 30 is stored as 3. The comparison is in float because the
    // conversions may differ in the last digits of a double.
    EXPECT_FLOAT_EQ(float(out.Xres()), float(60 * 2.54 / 25.4));
    EXPECT_FLOAT_EQ(float(out.Yres()), float(30 * 2.54 / 25.4));
    // The input is one inch wide, 72 px at 72 ppi, so the result is 152.4 px, rounded to 152.
    EXPECT_EQ(out.Xsize(), 152);
}

TEST_F(NRipScaleTransformTest, FactorsWithinToleranceOfOnePassTheInputThrough)
{
    struct Case { const char* scale; double dpi; bool same; };
    // 60 pixels per centimetre equals 152.4 ppi, a factor of 1. 300.012 / 300 is 1.00004 and still
    // passes as 1, while 300.03 / 300 is 1.0001 and does not. The last case also shows that one
    // axis outside the tolerance is enough to scale.
    const Case cases[] = {
        {"ResolutionX=\"60\" ResolutionY=\"60\" ResolutionUnits=\"pixel/cm\"", 152.4, true},
        {"ResolutionX=\"300.012\" ResolutionY=\"300.012\"", 300, true},
        {"ResolutionX=\"300.03\" ResolutionY=\"300\"", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ScaleScene scene(c.scale, c.dpi);
        ASSERT_TRUE(scene.transform);
        const QorVImage in = rampImage(100, 100, c.dpi);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        // Sizes could not tell the cases apart, since 100 * 1.0001 still rounds to 100. Comparing
        // the image pointers shows whether the input itself came back.
        EXPECT_EQ(out.image() == in.image(), c.same);
    }
}

TEST_F(NRipScaleTransformTest, BadParametersAreReported)
{
    struct Case { const char* scale; const char* message; };
    // Both axes must be given, and both in the same way: a size on one and a resolution on the
    // other is refused, whichever axis has which. Zero is refused on either axis.
    const Case cases[] = {
        {"width=\"10cm\" ResolutionY=\"150\"",
         "Bad horizontal and vertical convination for scale operation"},
        {"ResolutionX=\"150\" height=\"10\"",
         "Bad horizontal and vertical convination for scale operation"},
        {"height=\"10\"", "Horizontal size or resolution is required for scale operation"},
        {"width=\"10\"", "Vertical size or resolution is required for scale operation"},
        {"width=\"0\" height=\"10\"", "Invalid horizontal value for scale operation"},
        {"width=\"10\" height=\"0\"", "Invalid vertical value for scale operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ScaleScene scene(c.scale, 300);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        EXPECT_EQ(scene.transform->Link(rampImage(10, 10), out), 1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], std::string("Scale transformation error: ") + c.message);
        // The next case expects exactly one report, so this one must be removed first.
        handler.reports.clear();
    }
}

TEST_F(NRipScaleTransformTest, PercentOfAnImageWithoutResolutionIsRefused)
{
    ScaleScene scene("width=\"50%\" height=\"50%\"", 300);
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    // The last argument gives the input a resolution of 0, so a percentage has no physical size to
    // work from. Both axes are affected, but only the horizontal one is reported.
    EXPECT_EQ(scene.transform->Link(rampImage(10, 10, 0), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0],
              "Scale transformation error: Invalid horizontal value for scale operation");
    handler.reports.clear();
}

TEST_F(NRipScaleTransformTest, WithoutOwnerOrWorkingCopyThereIsNoImage)
{
    // This transform is loaded but has neither manager nor object above it, so Link has no output
    // resolution or matrices to use and returns 1.
    std::unique_ptr<NRipScaleTransform> lone(
        loadedTransform<NRipScaleTransform>("<Scale width=\"50%\" height=\"50%\"/>"));
    ASSERT_TRUE(lone);
    QorVImage out;
    EXPECT_EQ(lone->Link(rampImage(10, 10), out), 1);

    // Here SetData fills the attributes but Refactor is not called, so there is no working copy
    // for Link to read.
    NRipScaleTransform unrefactored;
    std::unique_ptr<NXML> xml(makeXML("<Scale width=\"50%\" height=\"50%\"/>"));
    ASSERT_EQ(unrefactored.SetData(xml.get()), 0);
    EXPECT_EQ(unrefactored.Link(rampImage(10, 10), out), 1);
}

TEST_F(NRipScaleTransformTest, PlacementMatricesJoinTheScaleStep)
{
    // Global × local × scale, unless the object clips: then the global matrix only.
    for (const char* mode : {"after", "clip"}) {
        SCOPED_TRACE(mode);
        ScaleScene scene("width=\"50%\" height=\"50%\"", 72, std::string("scale=\"") + mode + "\"");
        ASSERT_TRUE(scene.transform);
        QorVTransform global;
        global.qorScale(2, 2);
        QorVTransform local;
        // The local matrix leaves the width alone, so both modes give 40 * 0.5 * 2 = 40 across and
        // only the height tells them apart: 40 * 0.5 * 3 * 2 = 120 with the local matrix, 40 * 0.5
        // * 2 = 40 without it.
        local.qorScale(1, 3);
        scene.object.SetGlobalMatrix(global);
        scene.object.SetLocalMatrix(local);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(rampImage(40, 40), out), 0);
        EXPECT_EQ(out.Xsize(), 40);
        EXPECT_EQ(out.Ysize(), std::string(mode) == "clip" ? 40 : 120);
    }
}

// A target past the image library's limit is an image-library failure, never a tiny image.
TEST_F(NRipScaleTransformTest, TargetsPastTheImageLimitFail)
{
    struct Case { const char* scale; int inWidth; };
    // The sizes fail at different magnitudes. 30000000 in at 72 ppi is 2160000000 px, just past a
    // 32-bit int; 99999999999 is far past it, and the value with 21 zeros does not fit 64 bits
    // either. 20000000 fits an int but exceeds the library's limit. For the resolutions, 1000 px *
    // 999999 / 72 is about 13.9 million. A size that wrapped round on conversion could come out
    // small and be accepted.
    const Case cases[] = {
        {"width=\"30000000in\" height=\"1in\"", 72},
        {"width=\"1in\" height=\"30000000in\"", 72},
        {"width=\"99999999999px\" height=\"10px\"", 72},
        {"width=\"10px\" height=\"99999999999px\"", 72},
        {"width=\"1000000000000000000000px\" height=\"10px\"", 72},
        {"width=\"20000000px\" height=\"10px\"", 72},
        {"ResolutionX=\"999999\" ResolutionY=\"72\" interpolationMethod=\"bilinear\"", 1000},
        {"ResolutionX=\"999999\" ResolutionY=\"999999\" interpolationMethod=\"nearest\"", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ScaleScene scene(c.scale, 72);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        EXPECT_EQ(scene.transform->Link(rampImage(c.inWidth, 72), out), 1);
        EXPECT_FALSE(out.isValid());
        ASSERT_EQ(handler.reports.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the library's own wording open.
        EXPECT_EQ(handler.reports[0].rfind("VIPS error: ", 0), 0u) << handler.reports[0];
        handler.reports.clear();
    }
    // The largest width libvips allows is still made.
    ScaleScene scene("width=\"10000000px\" height=\"10px\"", 72);
    ASSERT_TRUE(scene.transform);
    QorVImage out;
    ASSERT_EQ(scene.transform->Link(rampImage(72, 72), out), 0);
    // Only the dimensions are read; the test does not fetch the pixels of this very wide image.
    EXPECT_EQ(out.Xsize(), 10000000);
    EXPECT_EQ(out.Ysize(), 10);
}
