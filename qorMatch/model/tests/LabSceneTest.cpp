// LabSceneTest.cpp (qormatch_model tests)
// The 3D Lab view's geometry and matrix rules, by numbers.

#include "LabScene.h"

#include "ColorMath.h"

#include "ModelTestSupport.h"

#include <lcms2.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Compares the primitives that LabScene builds with expected positions, colours and counts, then
// checks how drags and scrolls change a SceneMatrix. The geometry tests rest on one mapping: x = a
// / 100, y = b / 100 and z = 0.0255 L - 1.28. Colour records hold components encoded from 0 to 1
// while positions take plain Lab, so the helpers encode before storing. The gamut test also needs
// the profile that the fixture writes, because its corners are device colours that pass through a
// transform to Lab.
DeltaColorRef labRecord(double L, double a, double b)
{
    DeltaColorRef r = DeltaColor::create();
    r->setRefL(float(L / 100));
    // The range -128 to 127 maps to 0 to 1, so a neutral 0 is stored as 128 / 255, about 0.502,
    // and not as 0.5.
    r->setRefA(float((a + 128) / 255));
    r->setRefB(float((b + 128) / 255));
    return r;
}

// Reference and measured values are set alike, so a strip point has the same expected position
// whichever of the two is read.
DeltaColorRef measured(double L, double a, double b)
{
    DeltaColorRef r = labRecord(L, a, b);
    r->setMeasuredL(float(L / 100));
    r->setMeasuredA(float((a + 128) / 255));
    r->setMeasuredB(float((b + 128) / 255));
    return r;
}

size_t vertexCount(const std::vector<ScenePrimitive>& scene)
{
    size_t n = 0;
    for (const ScenePrimitive& p : scene)
        n += p.vertices.size();
    return n;
}

// An RGB printing profile written by lcms2 into a private folder.
class LabSceneTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qormatch-scene-XXXXXX";
        folder = mkdtemp(pattern);
        profilePath = (folder / "printer.icc").string();
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        ASSERT_TRUE(cmsSaveProfileToFile(profile, profilePath.c_str()));
        cmsCloseProfile(profile);
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        ModelTest::TearDown();
    }

    fs::path folder;
    std::string profilePath;
};

} // namespace

TEST(LabScenePosition, LabToSceneCoordinates)
{
    struct Case { double L, a, b; float x, y, z; };
    // L is stretched so that 0 to 100 covers the same 2.55 as a and b from -128 to 127. For L =
    // 50, z is 50 * 0.0255 - 1.28 = -0.005.
    const Case cases[] = {{100, 0, 0, 0, 0, 1.27f},
                          {0, -128, 127, -1.28f, 1.27f, -1.28f},
                          {50, 20, -30, 0.2f, -0.3f, -0.005f}};
    for (const Case& c : cases) {
        const auto p = LabScene::position(c.L, c.a, c.b);
        EXPECT_NEAR(p[0], c.x, 1e-6);
        EXPECT_NEAR(p[1], c.y, 1e-6);
        EXPECT_NEAR(p[2], c.z, 1e-6);
    }
}

TEST_F(LabSceneTest, ReferencesStripsAndSelectedSphere)
{
    // White has no measurements and yields a dot alone, while mid yields a dot and a strip. That
    // fixes the indices used below: 0 and 1 are the dots, 2 is the strip, and the sphere starts at
    // 3.
    DeltaColorRef white = labRecord(100, 0, 0);
    DeltaColorRef mid = labRecord(50, 10, 10);
    mid->addImprovement(measured(52, 12, 8));
    mid->addImprovement(measured(51, 11, 9));
    const auto scene = LabScene::measurements({white, mid}, mid, 3.0);

    ASSERT_GE(scene.size(), 3u);
    EXPECT_EQ(scene[0].kind, ScenePrimitive::Kind::Points);
    EXPECT_EQ(scene[0].size, 3.0f);
    EXPECT_NEAR(scene[0].vertices[0].z, 1.27f, 1e-6);
    EXPECT_NEAR(scene[0].vertices[0].r, 1.0f, 0.01);
    // The second reference: its dot, then a strip through its two measurements.
    EXPECT_EQ(scene[1].kind, ScenePrimitive::Kind::Points);
    ASSERT_EQ(scene[2].kind, ScenePrimitive::Kind::LineStrip);
    // The strip starts at the reference itself, so two measurements make three vertices; vertex 1
    // has a = 12, hence x = 0.12.
    ASSERT_EQ(scene[2].vertices.size(), 3u);
    EXPECT_NEAR(scene[2].vertices[1].x, 0.12f, 1e-4);
    EXPECT_NEAR(scene[2].vertices[2].z, 51 * 0.0255f - 1.28f, 1e-4);
    // The whole strip is tied to its reference by colour: a measurement's vertex takes the colour
    // of the reference dot, not one of its own.
    EXPECT_EQ(scene[2].vertices[1].r, scene[1].vertices[0].r);

    // 7 rings and 8 meridians of radius (3 + 0.1) / 100 round the selected colour, in white.
    const std::vector<ScenePrimitive> sphere(scene.begin() + 3, scene.end());
    ASSERT_EQ(sphere.size(), 15u);
    const auto centre = LabScene::position(50, 10, 10);
    for (const ScenePrimitive& line : sphere)
        for (const SceneVertex& v : line.vertices) {
            const double d = std::hypot(v.x - centre[0], v.y - centre[1], v.z - centre[2]);
            EXPECT_NEAR(d, 0.031, 1e-5);
            // With components of at most 1, a sum of 4 means that red, green, blue and alpha are
            // all 1, which is opaque white.
            EXPECT_EQ(v.r + v.g + v.b + v.a, 4.0f);
        }

    EXPECT_TRUE(LabScene::measurements({}, nullptr, 3.0).empty());
}

TEST(LabSceneRulers, GridPlanesAndPosts)
{
    const auto scene = LabScene::rulers();
    ASSERT_EQ(scene.size(), 4u);
    struct Plane { size_t index; float z, grey; };
    // The planes lie at L = 100 in white, L = 0 in black and z = 0 in mid grey, which is L of
    // about 50.2. Index 1 is left out because it holds the posts.
    for (const Plane& p : {Plane{0, 1.27f, 1.0f}, Plane{2, -1.28f, 0.0f}, Plane{3, 0.0f, 0.5f}}) {
        ASSERT_EQ(scene[p.index].vertices.size(), 16u);
        for (const SceneVertex& v : scene[p.index].vertices) {
            EXPECT_NEAR(v.z, p.z, 1e-6);
            EXPECT_EQ(v.r, p.grey);
        }
        EXPECT_EQ(scene[p.index].vertices[2].x, 1.28f);
        EXPECT_EQ(scene[p.index].vertices[6].y, -1.28f);
    }
    EXPECT_EQ(scene[1].kind, ScenePrimitive::Kind::Lines);
    // Lines take their vertices in pairs, so 18 vertices are 9 posts, and the height checked is
    // the full range from -1.28 to 1.27.
    ASSERT_EQ(scene[1].vertices.size(), 18u);
    EXPECT_NEAR(scene[1].vertices[1].z - scene[1].vertices[0].z, 2.55f, 1e-6);
    EXPECT_EQ(scene[0].size, 0.1f);
}

TEST_F(LabSceneTest, GamutSurfaceByDepth)
{
    struct Case { double depth; size_t corners; };
    // Each step of depth takes one 0.1 cell off both ends of a face, so a side has 10, 8 or 2
    // cells at depths 0, 1 and 4. The count is 6 faces by cells by 4 corners. At 4.6 the span 0.46
    // to 0.54 is narrower than one cell and nothing is drawn.
    for (const Case& c : {Case{0, 6 * 100 * 4}, Case{1, 6 * 64 * 4}, Case{4, 6 * 4 * 4},
                          Case{4.6, 0}, Case{5, 0}})
        EXPECT_EQ(LabScene::gamutCorners(c.depth).size(), c.corners) << c.depth;

    // Depth 4 spans the cube 0.4 to 0.6.
    for (const auto& corner : LabScene::gamutCorners(4))
        for (double v : corner) {
            EXPECT_GT(v, 0.4 - 1e-9);
            EXPECT_LT(v, 0.6 + 1e-9);
        }
    // The first quad of the face r = hi, in its order.
    const auto corners = LabScene::gamutCorners(0);
    EXPECT_EQ(corners[0], (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(corners[1], (std::array<double, 3>{1, 0.1, 0}));
    EXPECT_EQ(corners[2], (std::array<double, 3>{1, 0.1, 0.1}));

    // Without a transform there is no way to Lab, and the result is an empty scene rather than a
    // failure.
    EXPECT_TRUE(LabScene::gamut(nullptr, 0, 0.6, false).empty());

    OwnedTransform toLab = ColorMath::profile2LabTransform(profilePath);
    ASSERT_TRUE(toLab.get());
    const auto filled = LabScene::gamut(toLab.get(), 0, 0.6, false);
    const auto wire = LabScene::gamut(toLab.get(), 0, 0.6, true);
    // Each pass draws the 6 * 100 * 4 = 2400 corners of depth 0, so the sum holds however the wire
    // pass divides them into primitives.
    EXPECT_EQ(vertexCount(filled) + vertexCount(wire), 4800u);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].kind, ScenePrimitive::Kind::Quads);
    // The opacity argument applies to the filled pass; the wire pass is opaque whatever is passed.
    EXPECT_EQ(filled[0].vertices[0].a, 0.6f);
    EXPECT_EQ(wire[0].vertices[0].a, 1.0f);
    EXPECT_EQ(wire[0].vertices[5].r, 1.0f);
    // Device red of an sRGB-like printer lands near its Lab red; the filled pass shows it red.
    const SceneVertex& red = filled[0].vertices[0];
    EXPECT_GT(red.x, 0.6f);
    EXPECT_GT(red.r, 0.9f);
    EXPECT_LT(red.g, 0.1f);
    // The first corner is device (1, 0, 0). An L of 54.3 gives z of about 0.105, and the tolerance
    // of 0.03 allows a little over one unit of L.
    EXPECT_NEAR(red.z, 54.3 * 0.0255 - 1.28, 0.03);
}

TEST(SceneMatrixRules, RotationsAndZoom)
{
    SceneMatrix m;
    const SceneMatrix::Values identity = m.values();
    // A zero drag has no direction to turn about, so it must return the matrix exactly and not
    // merely nearly.
    m.rotateDeltaXY(0, 0);
    EXPECT_EQ(m.values(), identity);
    m.rotateDeltaTheta(0);
    m.zoomFactor(1);
    EXPECT_EQ(m.values(), identity);

    // A horizontal drag of 10 turns 10 degrees about the y axis.
    m.rotateDeltaXY(10, 0);
    const double s = std::sin(10 * M_PI / 180), c = std::cos(10 * M_PI / 180);
    // The values are stored by column: element 8 is row 0 of column 2 and holds +s, while element
    // 2 is row 2 of column 0 and holds -s.
    EXPECT_NEAR(m.values()[0], c, 1e-12);
    EXPECT_NEAR(m.values()[8], s, 1e-12);
    EXPECT_NEAR(m.values()[2], -s, 1e-12);
    EXPECT_NEAR(m.values()[5], 1, 1e-12);

    SceneMatrix turn;
    turn.rotateDeltaTheta(90);
    EXPECT_NEAR(turn.values()[0], 0, 1e-12);
    EXPECT_NEAR(turn.values()[1], 1, 1e-12);
    EXPECT_NEAR(turn.values()[4], -1, 1e-12);

    SceneMatrix::Values v = identity;
    v[14] = 2;
    SceneMatrix zoom;
    zoom.setValues(v);
    // Zooming divides element 14, the z translation, by the factor: 2 / 4 = 0.5. The factors 0 and
    // NaN that follow must be ignored, or the matrix would be left with an infinite or undefined
    // distance.
    zoom.zoomFactor(4);
    EXPECT_EQ(zoom.values()[14], 0.5);
    zoom.zoomFactor(0);
    zoom.zoomFactor(std::nan(""));
    EXPECT_EQ(zoom.values()[14], 0.5);
}

TEST(SceneMatrixRules, EventsByModifierFlags)
{
    // Drag and scroll use opposite signs: 10 one way and -10 the other give the same factor, and
    // both lie equally far from 1.
    EXPECT_NEAR(SceneMatrix::dragZoomFactor(10), 0.687, 5e-4);
    EXPECT_NEAR(SceneMatrix::dragZoomFactor(-10), 1.313, 5e-4);
    EXPECT_NEAR(SceneMatrix::scrollZoomFactor(-10), 0.687, 5e-4);
    EXPECT_NEAR(SceneMatrix::scrollZoomFactor(10), 1.313, 5e-4);
    EXPECT_EQ(SceneMatrix::dragZoomFactor(0), 1.0);

    using A = SceneMatrix::Action;
    struct Case { unsigned flags; A drag, scroll; };
    // Low device bits do not change the choice, so 0x100108 acts like 0x100000. Command with shift
    // is where the two tables differ: a drag still zooms, but a scroll does nothing.
    const Case cases[] = {{0, A::Rotate, A::Rotate},
                          {0x100, A::Rotate, A::Rotate},            // device bits only
                          {0x100000, A::Zoom, A::Zoom},             // command
                          {0x100108, A::Zoom, A::Zoom},
                          {0x120000, A::Zoom, A::None},             // command and shift
                          {0x80000, A::None, A::None},              // option
                          {0x20000, A::None, A::None}};             // shift
    for (const Case& c : cases) {
        EXPECT_EQ(SceneMatrix::dragAction(c.flags), c.drag) << std::hex << c.flags;
        EXPECT_EQ(SceneMatrix::scrollAction(c.flags), c.scroll) << std::hex << c.flags;
    }

    // An option-drag leaves the matrix; a scroll rotates the opposite way of a drag.
    SceneMatrix::Values v = SceneMatrix().values();
    // The identity has 0 here, which any division leaves at 0, so a zoom would go unnoticed
    // without this value.
    v[14] = 1;
    SceneMatrix a, b;
    a.setValues(v), b.setValues(v);
    a.drag(0x80000, 10, 10);
    EXPECT_EQ(a.values(), v);
    a.drag(0, 3, 4);
    b.scroll(0, -3, -4);
    EXPECT_EQ(a.values(), b.values());
    a.setValues(v);
    a.drag(0x100000, 0, 10);
    // A vertical drag of 10 has a factor of about 0.6867, so the distance grows from 1 to about
    // 1.456.
    EXPECT_NEAR(a.values()[14], 1 / 0.6867, 1e-3);
}
