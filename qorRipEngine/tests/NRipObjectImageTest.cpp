// NRipObjectImageTest.cpp (qorRipEngine tests)
// The placed object's image under a real job: its cached source or a blank of the output space,
// through its working chain, at the page view's zoom.

#include "NRipObject.h"

#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "NXML.h"
#include "QorVTransform.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// Cache items that share a checksum share one object: each test source has its own.
class ImageSource : public TestImageSource
{
public:
    ImageSource(const QorVImage& image, uint32_t sum) : TestImageSource(image), sum(sum) {}
    uint32_t Checksum() override { return sum; }
    uint32_t sum;
};

// A cache entry that is not an image source, for the case where the identifier is found but leads
// to the wrong kind of object.
class OtherSource : public NRObject
{
public:
    uint32_t Checksum() override { return 0xC0FFEE; }
};

class NRipObjectImageTest : public TransformTest
{
protected:
    // A job whose output is `outputBody`, its working copy made as the job's pass would.
    void MakeJob(const std::string& outputBody)
    {
        std::unique_ptr<NXML> data(makeXML("<Job><Output>" + outputBody + "</Output></Job>"));
        NPath folder;
        // Assigning the new job destroys the one before, so objects built under the old job have
        // to be gone first; the loops below keep theirs local to one round.
        job = std::make_unique<NRipJob>(data.get(), folder, nullptr, nullptr, nullptr);
        ASSERT_EQ(job->OutputAddr()->Refactor(0, nullptr), 0);
    }

    // An object of the job with its working copy and an empty working chain, as after a
    // refactor of an object without transforms.
    std::unique_ptr<NRipObject> MakeObject(const std::string& attributes,
                                           NBaseObject* parent = nullptr)
    {
        std::unique_ptr<NXML> data(makeXML("<Object " + attributes + "/>"));
        auto object = std::make_unique<NRipObject>(data.get(),
                                                   parent ? parent : job.get());
        // The qualified call runs the base class's refactor and skips NRipObject's own, so no box
        // is worked out and no automatic transforms are added. The two managers are therefore made
        // by hand below; index 1 is the working chain that CreateImage runs.
        EXPECT_EQ(object->NRipBaseObject::Refactor(0, nullptr), 0);
        object->ResetTransformationManager(0);
        object->ResetTransformationManager(1);
        return object;
    }

    // Puts a source holding `image` into the job's cache under `id`.
    void AddSource(const std::string& id, const QorVImage& image)
    {
        NString key(id, 4);
        // The checksum is the identifier's number, so different identifiers get different cache
        // objects. The identifier has to start with digits, since std::stoul throws otherwise.
        job->CacheAddr()->PushBack(new ImageSource(image, std::stoul(id)), key, nullptr, false);
    }

    static QorVImage Make(NRipObject& object, QorVTransform* transform = nullptr)
    {
        // With a null transform the object's own placement and page view apply; a given matrix
        // takes their place.
        return object.CreateImage(transform);
    }

    std::unique_ptr<NRipJob> job;
};

std::string output(const char* space)
{
    // The two resolutions differ so that a mix-up of the horizontal and vertical one shows in the
    // blank image.
    return std::string("<Space>") + space +
           "</Space><ResolutionX>144</ResolutionX><ResolutionY>72</ResolutionY>"
           "<ResolutionUnits>dpi</ResolutionUnits>";
}

const std::string kRGB144 = output("RGB");

} // namespace

TEST_F(NRipObjectImageTest, BlankObjectIsOnePixelOfTheOutputSpaceThroughItsChain)
{
    // Blank images have every bit set, whatever the space.
    struct Case { const char* space; int bands; };
    const Case cases[] = {{"RGB", 3}, {"CMYK", 4}, {"GRAY", 1}, {"NCHA6", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        MakeJob(output(c.space));
        auto object = MakeObject("Id=\"3\"");
        std::vector<std::string> log;
        // The trace transform writes its name and the size of the image it receives, so the log
        // proves that the blank really went through the working chain, once and as a single pixel.
        object->GetTransformationManager(1)->AddTransform(new TraceTransform(&log, "chain"), -1);

        const QorVImage made = Make(*object);
        ASSERT_TRUE(made.isValid());
        EXPECT_EQ(log, std::vector<std::string>{"chain 1x1"});
        EXPECT_EQ(made.Xsize(), 1);
        EXPECT_EQ(made.Ysize(), 1);
        EXPECT_EQ(made.Bands(), c.bands);
        // The image holds its resolution in pixels per millimetre, so 144 dpi is stored as about
        // 5.669 and multiplied by 25.4 to compare.
        EXPECT_NEAR(made.Xres() * 25.4, 144, 1e-3);
        EXPECT_NEAR(made.Yres() * 25.4, 72, 1e-3);
        EXPECT_EQ(pixelsOf(made), std::vector<unsigned char>(size_t(c.bands), 255));
        // The blank source is the call's own: nothing is left in the job's cache.
        EXPECT_EQ(job->CacheAddr()->Size(), 0u);
        // Although the blank source is not cached in the job, the finished picture is kept in the
        // object.
        ASSERT_NE(object->GetImage(), nullptr);
        EXPECT_EQ(object->GetImage()->Bands(), c.bands);
    }
}

TEST_F(NRipObjectImageTest, PageZoomScalesThePlacementUnlessItRoundsToOne)
{
    struct Case { double zoom; int width; int height; };
    // The zooms 0.99999 and 1.00004 have to give exactly the 40 x 20 of the source, while 0.5 and
    // 2 scale both sides. Each round uses a new object, so no picture of the round before can
    // stand in for the result.
    const Case cases[] = {
        {1, 40, 20},   {0.99999, 40, 20}, {1.00004, 40, 20},
        {0.5, 20, 10}, {2, 80, 40},
    };
    MakeJob(kRGB144);
    AddSource("7", rampImage(40, 20));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom);
        auto object = MakeObject("Id=\"1\" SourceID=\"7\"");
        QorVTransform view;
        view.qorScale(c.zoom, c.zoom);
        object->SetGlobalMatrix(view);

        const QorVImage made = Make(*object);
        ASSERT_TRUE(made.isValid());
        EXPECT_EQ(made.Xsize(), c.width);
        EXPECT_EQ(made.Ysize(), c.height);
    }
}

TEST_F(NRipObjectImageTest, GivenMatrixReplacesThePlacement)
{
    MakeJob(kRGB144);
    AddSource("7", rampImage(40, 20));
    auto object = MakeObject("Id=\"1\" SourceID=\"7\"");
    QorVTransform half;
    half.qorScale(0.5, 0.5);
    object->SetLocalMatrix(half);

    // The object's own matrix halves the width, 40 to 20. The identity passed next brings back 40:
    // if it were combined with the placement instead of replacing it, the width would stay 20.
    EXPECT_EQ(Make(*object).Xsize(), 20);
    QorVTransform identity;
    const QorVImage made = Make(*object, &identity);
    EXPECT_EQ(made.Xsize(), 40);
    EXPECT_EQ(pixelsOf(made), pixelsOf(rampImage(40, 20)));
    // The cache holds the last result.
    ASSERT_NE(object->GetImage(), nullptr);
    EXPECT_EQ(object->GetImage()->Xsize(), 40);
}

TEST_F(NRipObjectImageTest, EmptyIdIsReportedAndKeepsTheCachedImage)
{
    MakeJob(kRGB144);
    AddSource("7", rampImage(40, 20));
    auto object = MakeObject("Id=\"1\" SourceID=\"7\"");
    ASSERT_TRUE(Make(*object).isValid());
    QorVImage* cached = object->GetImage();
    ASSERT_NE(cached, nullptr);

    // Index 1 is the working copy, so the identifier is emptied after a good picture was made and
    // cached.
    ASSERT_TRUE(object->SetAttributeForKey("Id", "", 1));
    EXPECT_FALSE(Make(*object).isValid());
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports.front(), "ID not valid: Empty ID");
    handler.reports.clear();
    // The same pointer and the same width show that the failed call neither replaced nor cleared
    // the earlier picture.
    EXPECT_EQ(object->GetImage(), cached);
    EXPECT_EQ(cached->Xsize(), 40);
}

TEST_F(NRipObjectImageTest, UnusableSetupsFailWithoutReport)
{
    MakeJob(kRGB144);
    AddSource("7", rampImage(40, 20));
    NString otherKey("8", 4);
    job->CacheAddr()->PushBack(new OtherSource(), otherKey, nullptr, false);
    // This parent has no parent of its own, so the search upwards for a job ends without one. It
    // is declared before the objects that point to it and so outlives them.
    NRipBaseObject noJob("Page", nullptr);

    struct Case { const char* what; const char* attributes; bool outsideJob; bool manager; };
    // The attributes of the first two cases are those of a working object; what is taken away is
    // the job above or the chain. The last two keep both and vary the source: key 9 was never
    // added and key 8 holds the OtherSource.
    const Case cases[] = {
        {"no job above", "Id=\"1\" SourceID=\"7\"", true, true},
        {"no working chain", "Id=\"1\" SourceID=\"7\"", false, false},
        {"source not cached", "Id=\"1\" SourceID=\"9\"", false, true},
        {"source of another kind", "Id=\"1\" SourceID=\"8\"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto object = MakeObject(c.attributes, c.outsideJob ? &noJob : nullptr);
        if (!c.manager)
            object->_clear();
        EXPECT_FALSE(Make(*object).isValid());
        EXPECT_EQ(object->GetImage(), nullptr);
    }
}

TEST_F(NRipObjectImageTest, CanvasBeyondTheImageLibraryLimitFailsAndKeepsTheCache)
{
    MakeJob(kRGB144);
    AddSource("7", rampImage(40, 20));
    auto object = MakeObject("Id=\"1\" SourceID=\"7\"");
    ASSERT_TRUE(Make(*object).isValid());
    QorVImage* cached = object->GetImage();

    QorVTransform huge;
    // The 40 x 20 source would need a canvas of 40,000,000 x 20,000,000 pixels, which the image
    // library refuses.
    huge.qorScale(1e6, 1e6);
    const QorVImage made = Make(*object, &huge);
    EXPECT_FALSE(made.isValid());
    ASSERT_EQ(handler.reports.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the library's own wording open.
    EXPECT_EQ(handler.reports.front().rfind("VIPS error", 0), 0u) << handler.reports.front();
    handler.reports.clear();
    EXPECT_EQ(object->GetImage(), cached);
    EXPECT_EQ(cached->Xsize(), 40);
}

TEST_F(NRipObjectImageTest, NestedJobFindsItsOwnSource)
{
    MakeJob(kRGB144);
    // The outer job holds a 10 x 10 image under the same key as the nested job's 40 x 20 one, so
    // the size tells which cache was searched.
    AddSource("7", rampImage(10, 10));
    std::unique_ptr<NXML> data(makeXML("<Job><Output>" + kRGB144 + "</Output></Job>"));
    NPath folder;
    NRipJob nested(data.get(), folder, job.get(), nullptr, nullptr);
    ASSERT_EQ(nested.OutputAddr()->Refactor(0, nullptr), 0);
    NString key("7", 4);
    // The checksum 70 differs from the 7 of the outer source, because equal checksums would make
    // both entries share one object and hide the difference.
    nested.CacheAddr()->PushBack(new ImageSource(rampImage(40, 20), 70), key, nullptr, false);

    auto object = MakeObject("Id=\"1\" SourceID=\"7\"", &nested);
    const QorVImage made = Make(*object);
    EXPECT_EQ(made.Xsize(), 40);
    EXPECT_EQ(made.Ysize(), 20);
}
