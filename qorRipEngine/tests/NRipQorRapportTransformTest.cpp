// NRipQorRapportTransformTest.cpp (qorRipEngine tests)

#include "NRipQorRapportTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include <memory>

namespace
{

// Makes the inherited _params callable from a test, so that the values read from the element can
// be checked without linking an image.
class RapportProbe : public NRipQorRapportTransform
{
public:
    using NRipQorRapportTransform::_params;
};

// Builds the chain that Link depends on: the transform's parent is the manager and the manager's
// parent is the object, whose attributes supply the box, the inside offsets and the rotation.
// Tests that need a transform without an owner load one directly instead.
struct RapportScene
{
    RapportScene(const std::string& element, const std::string& objectAttributes)
        : object(objectAttributes)
    {
        manager.SetParent(&object);
        transform = loadedTransform<NRipQorRapportTransform>(element);
        // A refused element leaves the pointer null and the manager empty, so each test asserts
        // the transform before using it. Once added, it is not deleted by the scene itself.
        if (transform) {
            transform->SetParent(&manager);
            manager.AddTransform(transform, -1);
        }
    }

    // Members are destroyed in reverse order, so the manager goes before the object it has as its
    // parent. Keep this order.
    TestObject object;
    NRipTransformManager manager;
    NRipQorRapportTransform* transform = nullptr;
};

} // namespace

class NRipQorRapportTransformTest : public TransformTest
{
};

TEST_F(NRipQorRapportTransformTest, ParametersReadFromTheElement)
{
    struct Case { const char* attributes; TRipRapportParams expected; };
    // The expected values run direction, high and low fraction, repX, repY, offsetX, offsetY,
    // width, height, sourceWidth, sourceHeight. A missing high fraction, or one below 1 such as 0
    // or 0.5, gives 1/1 whatever the low one says, while a high of 10 without a low stays 10/0.
    // Offsets are rounded up: 2.1 becomes 3 and -2.5 becomes -2.
    const Case cases[] = {
        {"direction=\"h\"", {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"direction=\"Horizontal\" fraction_high=\"1\" fraction_low=\"2\"",
         {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"direction=\"1\" fraction_high=\"10\"", {1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"direction=\"v\" fraction_high=\"0\" fraction_low=\"3\"",
         {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"direction=\"VERTICAL\" fraction_high=\"0.5\" fraction_low=\"3\"",
         {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"direction=\"0\" offsetX=\"2.1\" offsetY=\"-2.5\"", {0, 1, 1, 0, 0, 3, -2, 0, 0, 0, 0}},
        {"direction=\"H\" width=\"40\" height=\"30\" repX=\"2\" repY=\"3\" sourceWidth=\"7\" "
         "sourceHeight=\"9\"",
         {1, 1, 1, 2, 3, 0, 0, 40, 30, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<RapportProbe> t(
            loadedTransform<RapportProbe>(std::string("<Rapport ") + c.attributes + "/>"));
        ASSERT_TRUE(t);
        TRipRapportParams p;
        ASSERT_EQ(t->_params(&p), 0);
        // The struct is walked as eleven consecutive 32-bit integers starting at direction. Adding
        // or moving a field means changing the loop bound and the table above along with it.
        const int32_t* got = &p.direction;
        const int32_t* want = &c.expected.direction;
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(got[i], want[i]) << "field " << i;
    }

    // Without "direction" the element does not load.
    RapportProbe refused;
    std::unique_ptr<NXML> xml(makeXML("<Rapport fraction_high=\"1\"/>"));
    // The refusal comes from SetData itself, with one report, so no image is needed to see it.
    EXPECT_EQ(refused.SetData(xml.get()), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}

TEST_F(NRipQorRapportTransformTest, ValuesReachingTheRepeat)
{
    struct Case
    {
        const char* name;
        const char* element;
        const char* object;
        int dir, fh, fl, offsetX, offsetY, width, height;
    };
    // The expected offsets lie a whole number of source sizes above the inside offsets, with a 300
    // x 200 source: -100 + 300 = 200, -20 + 200 = 180 and -300 + 600 = 300.
    const Case cases[] = {
        {"box of width 0: the source's size", "<Rapport direction=\"H\"/>", "", 1, 1, 1, 0, 0,
         300, 200},
        {"box in points at 72 dpi", "<Rapport direction=\"H\" fraction_high=\"1\" "
         "fraction_low=\"2\"/>", "width=\"500\" height=\"410\"", 1, 1, 2, 0, 0, 500, 410},
        // With a drop the column index counts: -100 and 200 are different repeats.
        {"inside offset -100 px", "<Rapport direction=\"V\" fraction_high=\"1\" "
         "fraction_low=\"2\"/>", "width=\"320\" height=\"240\" insideLeft=\"-100\"", 0, 1, 2,
         200, 0, 320, 240},
        {"inside offset -300 px", "<Rapport direction=\"V\" fraction_high=\"1\" "
         "fraction_low=\"3\"/>",
         "width=\"320\" height=\"240\" insideLeft=\"-300\" insideTop=\"-20\"", 0, 1, 3, 300,
         180, 320, 240},
        {"element offsets do not move the tile",
         "<Rapport direction=\"V\" fraction_high=\"1\" fraction_low=\"2\" offsetX=\"40\" "
         "offsetY=\"7\"/>",
         "width=\"320\" height=\"240\"", 0, 1, 2, 0, 0, 320, 240},
    };
    const QorVImage in = rampImage(300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RapportScene scene(c.element, c.object);
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        // The reference calls the repeat directly with the resolved values, so equal pixels show
        // that Link worked out the same direction, fractions, offsets and box from the element and
        // the object.
        const QorVImage expected = in.qorRapport(c.dir, c.fh, c.fl, 0, 0, c.offsetX, c.offsetY,
                                                 c.width, c.height, 0);
        ASSERT_EQ(out.Xsize(), c.width);
        ASSERT_EQ(out.Ysize(), c.height);
        EXPECT_EQ(pixelsOf(out), pixelsOf(expected));
    }
}

TEST_F(NRipQorRapportTransformTest, QuarterTurnsInvertTheDirection)
{
    struct Case { const char* element; int dir, fh, fl; };
    // A turn by 90 swaps horizontal and vertical. The 1/2 fraction is kept, but a drop of 10 with
    // a low fraction of 0 becomes 190, which is the source height of 200 less 10.
    const Case cases[] = {
        {"<Rapport direction=\"H\" fraction_high=\"1\" fraction_low=\"2\"/>", 0, 1, 2},
        {"<Rapport direction=\"V\" fraction_high=\"10\" fraction_low=\"0\"/>", 1, 190, 0},
    };
    const QorVImage in = rampImage(300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        RapportScene scene(c.element, "width=\"320\" height=\"240\" rotation=\"90\"");
        ASSERT_TRUE(scene.transform);
        QorVImage out;
        ASSERT_EQ(scene.transform->Link(in, out), 0);
        const QorVImage expected =
            in.qorRapport(c.dir, c.fh, c.fl, 0, 0, 0, 0, out.Xsize(), out.Ysize(), 0);
        EXPECT_EQ(pixelsOf(out), pixelsOf(expected));
    }
}

TEST_F(NRipQorRapportTransformTest, NoOwnerOrUnknownSourceGivesNoImage)
{
    const QorVImage in = rampImage(30, 20);
    QorVImage out;
    // Three cases give the return value 1 with a valid input image: a loaded transform without a
    // parent, one whose object names source 7, and one that has never been given an element.
    std::unique_ptr<NRipQorRapportTransform> alone(
        loadedTransform<NRipQorRapportTransform>("<Rapport direction=\"H\"/>"));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->Link(in, out), 1);

    RapportScene scene("<Rapport direction=\"H\"/>", "SourceID=\"7\"");
    ASSERT_TRUE(scene.transform);
    EXPECT_EQ(scene.transform->Link(in, out), 1);

    NRipQorRapportTransform bare;
    EXPECT_EQ(bare.Link(in, out), 1);
}
