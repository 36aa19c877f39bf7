// NDuvEVEAssignTransformTest.cpp (qorRipEngine tests)

#include "NDuvEVEAssignTransform.h"

#include "TransformKindsTestSupport.h"

#include "qorCMM.h"

#include <cstdint>
#include <memory>

// Checks that an AssignProfile element resolves its SourceID to a profile file and puts that
// profile into an image without touching the pixels. Each test builds a KindScene, starts it with
// the ids it should know, and adds the transform from XML; scene.refactored then tells whether the
// id was resolved, and Link makes the image to look at. Failures show up in three places: a null
// transform, a refactor result of -1, or a text in handler.reports, which has to be cleared before
// the next step counts reports.
class NDuvEVEAssignTransformTest : public TransformTest
{
};

TEST_F(NDuvEVEAssignTransformTest, TagsTheImageWithTheSourcesProfile)
{
    KindScene scene;
    writeSRGBProfile(scene.path("srgb.icc"));
    scene.adopt("srgb.icc");
    scene.writeFile("broken.icc", "not a profile");
    scene.start({{2, "srgb.icc"}, {3, "broken.icc"}});
    const QorVImage in =
        typedImage(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, 2, 1, 3, VIPS_INTERPRETATION_sRGB);

    auto t = scene.add<NDuvEVEAssignTransform>("<AssignProfile SourceID=\"2\"/>");
    ASSERT_TRUE(t);
    ASSERT_EQ(scene.refactored, 0);
    // The id was already resolved when the scene added the transform; refactoring once more must
    // succeed as well.
    EXPECT_EQ(t->Refactor(0, nullptr), 0);
    NString file;
    ASSERT_TRUE(t->AttributeForKey("Filename", file, 1));
    EXPECT_EQ(file.Data(4), scene.path("srgb.icc"));
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(scene.path("srgb.icc").c_str());
    EXPECT_EQ(uint32_t(checksumOf(out)), qorCMM_ChecksumProfile(profile));
    qorCMM_CloseProfile(&profile);
    EXPECT_EQ(out.Type(), in.Type());
    EXPECT_EQ(pixelsOf(out), pixelsOf(in));

    // A file the module cannot read gives a plain copy.
    auto broken = scene.add<NDuvEVEAssignTransform>("<AssignProfile SourceID=\"3\"/>");
    ASSERT_EQ(scene.refactored, 0);
    ASSERT_EQ(broken->Link(in, out), 0);
    // out still held the first result when Link was called, so the 0 also shows that the earlier
    // profile does not stay behind.
    EXPECT_EQ(checksumOf(out), 0);
    EXPECT_EQ(pixelsOf(out), pixelsOf(in));
}

TEST_F(NDuvEVEAssignTransformTest, UnknownOrMissingSource)
{
    KindScene scene;
    scene.start();
    auto t = scene.add<NDuvEVEAssignTransform>("<AssignProfile SourceID=\"7\"/>");
    ASSERT_TRUE(t);
    EXPECT_EQ(scene.refactored, -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "CMM assign transformation error: Invalid id 7");
    handler.reports.clear();

    // Both elements are refused while loading, so there is no transform at all, unlike id 7 above,
    // which loads and fails only when it is refactored.
    for (const char* element : {"<AssignProfile/>", "<AssignProfile SourceID=\"1000000\"/>"}) {
        SCOPED_TRACE(element);
        EXPECT_FALSE(scene.add<NDuvEVEAssignTransform>(element));
        EXPECT_EQ(handler.reports.size(), 1u);
        handler.reports.clear();
    }
}
