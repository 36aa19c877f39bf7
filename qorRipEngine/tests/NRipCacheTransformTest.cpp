// NRipCacheTransformTest.cpp (qorRipEngine tests)

#include "NRipCacheTransform.h"

#include "NRipBandOrderTransform.h"
#include "NRipBitsPerComponentTransform.h"
#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "QorVips.h"

#include <memory>

namespace
{

// Exposes the automatic count.
class CacheProbe : public NRipCacheTransform
{
public:
    using NRipCacheTransform::_automaticTiles;
};

// Sets the image layer's two budgets for a scope.
class BudgetScope
{
public:
    // The old budgets are saved in the initialiser list, before the body overwrites the globals.
    // These are process-wide, so a value left behind would change the results of later tests.
    BudgetScope(int user, int global) : _user(im__user_max_mem), _global(im__global_max_mem)
    {
        im__user_max_mem = user;
        im__global_max_mem = global;
    }
    // Restoring in the destructor also covers an assertion that leaves the test early.
    ~BudgetScope()
    {
        im__user_max_mem = _user;
        im__global_max_mem = _global;
    }

private:
    int _user, _global;
};

QorVImage cacheRgbImage(int width, int height)
{
    return rampImage(width, height).bandjoin(rampImage(width, height))
        .bandjoin(rampImage(width, height));
}

} // namespace

class NRipCacheTransformTest : public TransformTest
{
};

TEST_F(NRipCacheTransformTest, AutomaticCountFollowsTheBudget)
{
    struct Case { int user, global; int width, bands; int expected; };
    // A strip of 10000 pixels in 3 bands counts as 3840000 bytes, which is 128 rows. 700 MiB is
    // 734003200 bytes, or 191.1 strips, rounded up to 192; with one band a strip is 1280000 bytes,
    // giving 573.4 and so 574. A budget of 0 passes the choice on to the next one, and the count
    // does not fall below 2.
    const Case cases[] = {
        {0, 0, 10000, 3, 192},                      // 700 MiB by default
        {3840000 * 10, 0, 10000, 3, 10},            // the user budget first
        {0, 3840000 * 5 + 1, 10000, 3, 6},          // then the global one, rounded up
        {1000, 0, 10000, 3, 2},                     // under one strip
        {0, 0, 10000, 1, 574},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " " << c.global << " " << c.bands);
        BudgetScope budget(c.user, c.global);
        // One row is enough, because the count depends on width and bands and not on the height:
        // even this image gets 192 strips.
        const QorVImage in = c.bands == 3 ? cacheRgbImage(c.width, 1) : rampImage(c.width, 1);
        EXPECT_EQ(CacheProbe::_automaticTiles(in), c.expected);
    }
}

// A count of 0 or 1 leaves the cache out, so Link returns its input unchanged; 2 and -1 put a
// cache behind it.
TEST_F(NRipCacheTransformTest, TilesSwitchTheCache)
{
    const QorVImage in = cacheRgbImage(40, 300);
    for (const char* tiles : {"0", "1", "2", "-1"}) {
        SCOPED_TRACE(tiles);
        std::unique_ptr<NRipCacheTransform> t(
            loadedTransform<NRipCacheTransform>(std::string("<Cache Tiles=\"") + tiles + "\"/>"));
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        if (std::string(tiles) == "0" || std::string(tiles) == "1") {
            EXPECT_EQ(out.image(), in.image());
            continue;
        }
        // A new image node has to appear, yet its pixels must equal the input's, since a cache may
        // not alter what passes through it.
        EXPECT_NE(out.image(), in.image());
        EXPECT_EQ(pixelsOf(out), pixelsOf(in));
        EXPECT_TRUE(t->GetPreImage() == nullptr || !t->GetPreImage()->isValid());
    }
}

TEST_F(NRipCacheTransformTest, FailuresYieldNoImage)
{
    // Without a working copy: no image and nothing reported.
    NRipCacheTransform bare;
    QorVImage out;
    // A report made here would show up in the first pass of the loop below, which expects exactly
    // one.
    EXPECT_EQ(bare.Link(cacheRgbImage(4, 4), out), 1);

    // Values just below -1 and far above the useful counts are refused at load, before any image
    // is seen.
    for (const char* tiles : {"-2", "1000"}) {
        SCOPED_TRACE(tiles);
        NRipCacheTransform refused;
        std::unique_ptr<NXML> xml(makeXML(std::string("<Cache Tiles=\"") + tiles + "\"/>"));
        EXPECT_EQ(refused.SetData(xml.get()), -1);
        EXPECT_EQ(handler.reports.size(), 1u);
        handler.reports.clear();
    }
}

TEST_F(NRipCacheTransformTest, TheManagerMakesTheKindsOfThisUnitFamily)
{
    // Declared before the manager and so destroyed after it, which keeps the manager's parent
    // pointer valid for its whole life.
    TestObject owner("Id=\"1\"");
    NRipTransformManager manager;
    manager.SetParent(&owner);
    // The element names differ in case on purpose: "bandorder" and "CACHE" must find their classes
    // just as "BitsPerComponent" does.
    std::unique_ptr<NXML> xml(makeXML("<Transformations>"
                                      "<BitsPerComponent>8</BitsPerComponent>"
                                      "<bandorder><Order Position=\"0\" OldPosition=\"1\"/>"
                                      "</bandorder>"
                                      "<CACHE Tiles=\"2\"/>"
                                      "</Transformations>"));
    ASSERT_EQ(manager.SetData(xml.get()), 0);
    const NRuntimeClass* expected[] = {NRipBitsPerComponentTransform::GetThisClass(),
                                       NRipBandOrderTransform::GetThisClass(),
                                       NRipCacheTransform::GetThisClass()};
    // Asserted before the loop, because the index into the three expected classes is not checked
    // there.
    ASSERT_EQ(manager.GetTransformationsPtr()->size(), 3u);
    size_t i = 0;
    // The transforms must stand in the order of the XML, since that is the order of the expected
    // classes, and each must have the manager as its parent.
    for (NRipTransform* t : *manager.GetTransformationsPtr()) {
        EXPECT_EQ(t->GetRuntimeClass(), expected[i++]);
        EXPECT_EQ(t->Parent(), &manager);
    }
}
