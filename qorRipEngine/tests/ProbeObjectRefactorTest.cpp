// ProbeObjectRefactorTest.cpp (qorRipEngine tests)
// The placed object's refactor, image and output chain under real jobs loaded from text:
// geometry, hostile sizes and resolutions, and the passes' failure paths.

#include "ImageSourcesTestSupport.h"

#include "NRipJob.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipCache.h"
#include "NRipLayout.h"
#include "NRipLocator.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "ObjectRefactorTestSupport.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NXML.h"
#include "../DataObjets/tests/RecordingTransform.h"
#include "QorVTransform.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The profile-conversion kind is not part of this build: a recording stand-in takes its slots.
struct ConvertProfileKind
{
    // Both kinds share one className. A test that counts this name in chain() therefore counts
    // conversions of either kind together.
    static constexpr const char* kind = "ConvertProfile";
    static constexpr const char* className = "NDuvEVEConvertTransform";
};
struct ConvertProfilesKind
{
    static constexpr const char* kind = "ConvertProfiles";
    static constexpr const char* className = "NDuvEVEConvertTransform";
};

// Loads jobs from text and looks at single objects. The usual path is loadJob, Refactor, objectOf,
// then the attributes or CreateImage. Attributes are read and set with a last argument of 1, which
// addresses the working copy made by the refactor and not the element as loaded.
class ProbeObjectTest : public ImageSourcesTest
{
protected:
    // A job whose layout is one page holding `objects`, with the sources and output given.
    std::unique_ptr<NRipJob> loadJob(const std::string& sources, const std::string& objects,
                                     const std::string& output,
                                     const std::string& page = "width=\"600\" height=\"600\"")
    {
        std::string text = "<Job><Sources>" + sources + "</Sources><Layout><Page Id=\"1\" " +
                           page + "><Objects>" + objects + "</Objects></Page></Layout><Output>" +
                           output + "</Output></Job>";
        // Only loads; the caller refactors, so it can set flags in between. The check is an EXPECT
        // because ASSERT cannot be used in a function that returns a value, so a job comes back
        // even when loading failed.
        auto job = std::make_unique<NRipJob>();
        NPath dir(folder);
        EXPECT_EQ(0, job->Load(NString(text), dir, nullptr, nullptr, nullptr)) << text;
        return job;
    }

    // The index starts at 0, so the object with Id 2 is usually at index 1. Null means there is no
    // page. Tests fetch the object again after an Unrefactor instead of keeping the old pointer.
    static NRipObject* objectOf(NRipJob& job, int index = 0)
    {
        NRipPage* page = job.LayoutAddr()->PageAddr(0, 0);
        return page ? page->ObjectAddr(index, 0) : nullptr;
    }

    static NRipPage* pageOf(NRipJob& job) { return job.LayoutAddr()->PageAddr(0, 0); }

    // The number in front of a resolved length ("144 points" gives 144); NaN when absent.
    static double points(NRipObject& object, const char* key)
    {
        NString text;
        // NaN makes every EXPECT_NEAR fail, so a missing attribute cannot pass for 0. strtod stops
        // at the unit behind the number.
        if (!object.AttributeForKey(key, text, 1))
            return std::nan("");
        return std::strtod(text.CStr(), nullptr);
    }

    static std::string text(NRipObject& object, const char* key)
    {
        NString value;
        // The result is not looked at, so an absent attribute and an empty one both read as "".
        object.AttributeForKey(key, value, 1);
        return value.CStr();
    }

    // The runtime-class names of manager 1's main list.
    static std::vector<std::string> chain(NRipObject& object)
    {
        std::vector<std::string> names;
        // An object without a manager gives an empty list. Otherwise the names keep the order of
        // the list, which lets a test check what runs before what.
        NRipTransformManager* manager = object.GetTransformationManager(1);
        if (!manager)
            return names;
        for (NRipTransform* t : *manager->GetTransformationsPtr())
            names.push_back(t->GetRuntimeClass()->name);
        return names;
    }

    // A TIFF of the pattern image; the path as written into a job.
    std::string tiff(const std::string& name, int width, int height, int bands, double ppi)
    {
        // The ppi value decides the natural size in points: 300 pixels at 150 ppi are 144 points.
        // A loop that passes the same name again overwrites the file of the previous case.
        saveImage(patternImage(width, height, bands, ppi), path(name), "tiffsave", nullptr);
        return path(name);
    }

    static std::string source(const std::string& id, const std::string& url)
    {
        return "<Source Id=\"" + id + "\" URL=\"" + url + "\"/>";
    }

    static std::string rgbOutput(int resolution)
    {
        const std::string r = std::to_string(resolution);
        return "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent><ResolutionX>" + r +
               "</ResolutionX><ResolutionY>" + r + "</ResolutionY>";
    }

    // Finds the text anywhere in a report, so a short number could also match inside a path. Tests
    // therefore clear the reports before the step they check.
    bool reported(const std::string& part) const
    {
        for (const std::string& r : handler.reports)
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Joined for failure messages, so a failed check shows what the engine reported.
    std::string reports() const
    {
        std::string all;
        for (const std::string& r : handler.reports)
            all += r + "\n";
        return all;
    }
};

// --- geometry ---

struct GeometryCase
{
    const char* name;
    int width, height;  // source image in pixels
    double ppi;         // source resolution
    const char* object; // attributes of the object
    int resolution;     // output resolution
    const char* page;   // page attributes
    double left, top, boxWidth, boxHeight;  // expected points; NaN skips
};

// Each row isolates one rule. Pixel lengths use the output resolution, 200 px at 100 ppi being 144
// points. Repeats use the source, 300 pixels at 150 ppi being 144 points, so 2r is 288. A
// percentage refers to the source as well: 1000 pixels at 100 ppi are 720 points, and half of that
// is 360, while half of the page would be 3000.
TEST_F(ProbeObjectTest, BoxResolvesToPointsFromPixelsRepeatsPageAndSourceProportions)
{
    const double skip = std::nan("");
    // The masks move a box that sticks out: 500 points from left 400 would end at 900 on a page of
    // 600, so left becomes 600 - 500 = 100. In the same way top 500 becomes 600 - 300 = 300. With
    // aspect and fit, height 100 of a 400 x 200 source gives width 200; without fitMode the width
    // stays at 400.
    const GeometryCase cases[] = {
        {"output pixels", 300, 200, 150, "width=\"200px\" height=\"100px\"", 100,
         "width=\"600\" height=\"600\"", 0, 0, 144, 72},
        {"repeats of the source", 300, 200, 150, "width=\"2r\" height=\"1r\"", 100,
         "width=\"600\" height=\"600\"", 0, 0, 288, 96},
        {"kept inside the page from the right", 500, 100, 72,
         "left=\"400\" autoPositionMask=\"left\"", 72, "width=\"600\" height=\"600\"", 100, 0,
         500, 100},
        {"rotation swaps the natural size", 300, 200, 72, "rotation=\"90\"", 72,
         "width=\"600\" height=\"600\"", 0, 0, 200, 300},
        {"rotation in rapport mode keeps it", 300, 200, 72, "rotation=\"90\" repeat=\"rapport\"",
         72, "width=\"600\" height=\"600\"", 0, 0, 300, 200},
        {"aspect and fit derive the width", 400, 200, 72,
         "height=\"100\" MaintainAspectRatio=\"yes\" fitMode=\"auto\"", 72,
         "width=\"600\" height=\"600\"", 0, 0, 200, 100},
        {"without fitMode the width is natural", 400, 200, 72,
         "height=\"100\" MaintainAspectRatio=\"yes\"", 72, "width=\"600\" height=\"600\"", 0, 0,
         400, 100},
        {"top mask from the page height", 100, 300, 72, "top=\"500\" autoPositionMask=\"top\"",
         72, "width=\"600\" height=\"600\"", 0, 300, 100, 300},
        {"percent of the page-relative source", 1000, 100, 100, "left=\"50%\" width=\"10\"", 72,
         "width=\"6000\" height=\"600\"", 360, skip, 10, skip},
    };
    for (const GeometryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler.reports.clear();
        const std::string file = tiff("geo.tif", c.width, c.height, 3, c.ppi);
        auto job = loadJob(source("1", file),
                           std::string("<Object Id=\"1\" SourceID=\"1\" ") + c.object + "/>",
                           rgbOutput(c.resolution), c.page);
        ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        const double expected[] = {c.left, c.top, c.boxWidth, c.boxHeight};
        const char* keys[] = {"left", "top", "width", "height"};
        for (int i = 0; i < 4; ++i)
        {
            // Skipped values are those the case makes no statement about.
            if (!std::isnan(expected[i]))
            {
                EXPECT_NEAR(expected[i], points(*object, keys[i]), 0.01) << keys[i];
            }
        }
        // Moving or deriving a box is normal work and must not be reported.
        EXPECT_TRUE(handler.reports.empty()) << reports();
    }
}

// A negative left is what the mask repairs; the schema of the element as loaded must not stop
// the object first.
TEST_F(ProbeObjectTest, NegativeLeftIsMovedInsideThePage)
{
    const std::string file = tiff("neg.tif", 500, 100, 3, 72);
    // A job refuses the element as loaded (the schema's range of "left"): the object is loaded
    // on its own below the refactored page of a job.
    auto job = loadJob(source("1", file), "", rgbOutput(72));
    // The page has to be refactored first, because the object resolves its lengths and its source
    // against it.
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NXML doc;
    ASSERT_TRUE(doc.SetAsString(
        "<Object Id=\"1\" SourceID=\"1\" left=\"-20\" autoPositionMask=\"left\"/>"));
    NRipObject object(pageOf(*job));
    object.SetData(&doc);
    handler.reports.clear();
    ASSERT_EQ(0, object.Refactor(0, nullptr)) << reports();
    // The box does not go to the left edge: it ends flush with the right one, 600 - 500 = 100,
    // just as a box does that sticks out on the right.
    EXPECT_NEAR(100, points(object, "left"), 0.01);
}


// Lengths the element accepts at load must survive the pass: the pass writes them back as
// "<number> points" and reads them again (schema, bounds).
TEST_F(ProbeObjectTest, ResolvedLengthsAreReadableAgain)
{
    // The values lie at both ends of the range, where number formatting tends to lose digits or
    // change its notation. A length rounded to 0 or written in a form the schema refuses would
    // fail here.
    const struct
    {
        const char* name;
        const char* attributes;
        const char* key;
        double value;
    } cases[] = {
        {"tiny left", "left=\"0.00001\" width=\"10\" height=\"10\"", "left", 0.00001},
        {"tiny inside left", "insideLeft=\"0.00001\" width=\"10\" height=\"10\"", "insideLeft",
         0.00001},
        {"large left", "left=\"100000000000000000000\" width=\"10\" height=\"10\"", "left", 1e20},
    };
    const std::string file = tiff("lengths.tif", 10, 10, 3, 72);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto job = loadJob(source("1", file),
                           std::string("<Object Id=\"1\" SourceID=\"1\" ") + c.attributes + "/>",
                           rgbOutput(72));
        // An EXPECT, so that the test goes on after a failure and prints the text that was
        // actually written for the length.
        EXPECT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        // The tolerance is relative: 0.00001 has to come back within 1e-11, while 1e20 may be off
        // by 1e14. A fixed tolerance would let the tiny value pass as 0.
        EXPECT_NEAR(c.value, points(*object, c.key), c.value * 1e-6) << text(*object, c.key);
        handler.reports.clear();
    }
}

// --- blank objects ---

TEST_F(ProbeObjectTest, BlankObjectWithoutWidthTakesItsPixelAtTheOutputResolution)
{
    // With no size and no source, the object measures one output pixel: 72 / 100 = 0.72 points. It
    // has to stay enabled, since lacking a source is no reason to hide it.
    auto job = loadJob("", "<Object Id=\"1\"/>", rgbOutput(100));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    EXPECT_NEAR(0.72, points(*object, "width"), 1e-4);
    EXPECT_NEAR(0.72, points(*object, "height"), 1e-4);
    EXPECT_TRUE(object->IsEnabled());
}

TEST_F(ProbeObjectTest, BlankObjectOfSixChannelOutputIsSixBands)
{
    RecordingKind<ConvertProfileKind> convert;
    RecordingKind<ConvertProfilesKind> converts;
    auto job = loadJob("", "<Object Id=\"1\" width=\"10\" height=\"10\"/>",
                       "<Space>NCHA6</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY>");
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    QorVImage image = object->CreateImage(nullptr);
    ASSERT_TRUE(image.isValid()) << reports();
    // The blank has no source to take a band count from, so the six bands can only come from the
    // output space.
    EXPECT_EQ(6, image.Bands());
    EXPECT_EQ(10, image.Xsize());
}


// The blank's temporary source is made per image and never joins the job's source cache.
TEST_F(ProbeObjectTest, BlankObjectLeavesNoSourceInTheCache)
{
    const std::string file = tiff("one.tif", 4, 4, 3, 72);
    auto job = loadJob(source("1", file),
                       "<Object Id=\"1\" SourceID=\"1\"/><Object Id=\"2\" width=\"4\" "
                       "height=\"4\"/>",
                       rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    // Counted after the refactor, because that pass may itself bring source 1 into the cache. From
    // here on the number must not change.
    const unsigned before = job->CacheAddr()->Size();
    NRipObject* blank = objectOf(*job, 1);
    ASSERT_NE(nullptr, blank);
    // Three images in a row, so that an entry left behind by each call would add up and be
    // noticed.
    for (int i = 0; i < 3; ++i)
    {
        QorVImage image = blank->CreateImage(nullptr);
        ASSERT_TRUE(image.isValid()) << reports();
        EXPECT_EQ(3, image.Bands());
        EXPECT_EQ(4, image.Xsize());
        // White in the output space.
        EXPECT_EQ(255, pixelsOf(image)[0]);
    }
    EXPECT_EQ(before, job->CacheAddr()->Size());
}

// --- refactor passes ---

TEST_F(ProbeObjectTest, RefactorRunsOnceAndAgainAfterUnrefactor)
{
    const std::string file = tiff("once.tif", 100, 100, 3, 72);
    // The element says 50 and the working copy is later set to 7, so the width tells which of the
    // two is in force: 7 while the first pass holds, 50 once a new pass has started from the
    // element.
    auto job = loadJob(source("1", file), "<Object Id=\"1\" SourceID=\"1\" width=\"50\"/>",
                       rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    // A change to the working copy survives a second Refactor: the pass did not run again.
    ASSERT_TRUE(object->SetAttributeForKey("width", "7 points", 1));
    EXPECT_EQ(0, object->Refactor(0, nullptr));
    EXPECT_NEAR(7, points(*object, "width"), 1e-9);
    // Only the object is undone, yet the next Refactor is called on the job. The undo must
    // therefore reach the parents too, or the job would take its pass as done and leave the object
    // without a working copy.
    object->Unrefactor(0);
    EXPECT_EQ(0, job->Refactor(0, nullptr)) << reports();
    object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    EXPECT_NEAR(50, points(*object, "width"), 1e-9);
}

// The variable in Space has no value, so the name of the output space never becomes a known one.
TEST_F(ProbeObjectTest, UnknownOutputSpaceFailsEveryTimeAndIsNotDone)
{
    const std::string file = tiff("space.tif", 10, 10, 3, 72);
    auto job = loadJob(source("1", file), "<Object Id=\"1\" SourceID=\"1\"/>",
                       "<Space>${nowhere}</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY>");
    EXPECT_NE(0, job->Refactor(0, nullptr));
    EXPECT_TRUE(reported("122")) << reports();
    // Cleared so that the second check can only be met by a report of the second run.
    handler.reports.clear();
    // The failed pass is not "done": the next call runs and fails again.
    EXPECT_NE(0, job->Refactor(0, nullptr));
    EXPECT_TRUE(reported("122")) << reports();
    handler.reports.clear();
}

TEST_F(ProbeObjectTest, MissingResolutionFailsWithoutReport)
{
    // An object under a page of no job: no "ResolutionX" anywhere up the chain.
    NRipPage page;
    NRipObject object(&page);
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Object Id=\"1\" width=\"10\" height=\"10\"/>"));
    ASSERT_EQ(0, object.SetData(&doc));
    // The width and height are plain numbers, yet the pass still needs a resolution. Without one
    // it gives -1 and stays silent, so the caller learns of it only from the result.
    EXPECT_EQ(-1, object.Refactor(0, nullptr));
    EXPECT_TRUE(handler.reports.empty()) << reports();
}



// A failed pass undoes the object's own working copy without telling its parent, so that the
// next Refactor really runs again.
TEST_F(ProbeObjectTest, FailedPassIsNotDoneAndRunsAgain)
{
    // The root stands in for the parents of the object. It supplies the resolution and records
    // each Unrefactor that reaches it.
    ContainersLikeRoot root;
    root.SetResolution("");
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Object Id=\"1\" width=\"10\" height=\"10\"/>"));
    NRipObject object(&doc, &root);
    EXPECT_EQ(-1, object.Refactor(0, nullptr));
    NString id;
    // Id is set in the element, so finding none in the working copy means the copy was discarded
    // and not left half-filled.
    EXPECT_FALSE(object.AttributeForKey("Id", id, 1)) << "working copy kept: " << id.CStr();
    EXPECT_TRUE(root.unrefactors.empty());
    // The same object is used again: once the resolution is there the pass has to succeed, which
    // it could not if the failure had been remembered.
    root.SetResolution("72");
    EXPECT_EQ(0, object.Refactor(0, nullptr)) << reports();
    EXPECT_NEAR(10, points(object, "width"), 1e-9);
}

// A source of a variables set shows only when the job's variables hold that set.
TEST_F(ProbeObjectTest, SourceOfAMissingSetHidesTheObject)
{
    const std::string file = tiff("set.tif", 10, 10, 3, 72);
    const struct
    {
        const char* name;
        const char* variables;
        bool enabled;
    } cases[] = {
        {"set missing", "", false},
        {"set present", "<Variables><Set Id=\"7\"/></Variables>", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Written out here because loadJob has no place for the SetID of a source or for
        // Variables.
        std::string job_text = std::string("<Job><Sources><Source Id=\"1\" URL=\"") + file +
                           "\" SetID=\"7\"/></Sources><Layout><Page Id=\"1\" width=\"60\" "
                           "height=\"60\"><Objects><Object Id=\"1\" SourceID=\"1\" width=\"5\"/>"
                           "</Objects></Page></Layout><Output>" + rgbOutput(72) + "</Output>" +
                           c.variables + "</Job>";
        NRipJob job;
        NPath dir(folder);
        ASSERT_EQ(0, job.Load(NString(job_text), dir, nullptr, nullptr, nullptr)) << reports();
        // A hidden object is no failure: the refactor gives 0 in both cases and only the enabled
        // state differs.
        ASSERT_EQ(0, job.Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(job);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(c.enabled, object->IsEnabled()) << text(*object, "enable");
        handler.reports.clear();
    }
}

// The inside box from "SourceSize" and "SourceOffset", and the full tile of "fullRapport".
TEST_F(ProbeObjectTest, InsideBoxFromSubElementsAndFullRapport)
{
    // 300 x 200 pixels at 144 ppi are 150 x 100 points. Pixel values in the sub-elements count in
    // source pixels: 100 px are 50 points, while at the output's 72 ppi they would be 100.
    const std::string file = tiff("tile.tif", 300, 200, 3, 144);
    const struct
    {
        const char* name;
        const char* object;
        double insideWidth, insideHeight, insideLeft;
        const char* repeat;
        const char* aspect;
    } cases[] = {
        {"source size in pixels", "<Object Id=\"1\" SourceID=\"1\" width=\"50\" height=\"50\">"
                                  "<SourceSize h=\"100px\" v=\"50px\"/></Object>",
         50, 25, 0, "rapport", ""},
        {"source offset", "<Object Id=\"1\" SourceID=\"1\" width=\"50\" height=\"50\" "
                          "repeat=\"none\"><SourceOffset x=\"20px\" y=\"0\"/></Object>",
         0, 0, 10, "none", ""},
        {"full rapport", "<Object Id=\"1\" SourceID=\"1\" fullRapport=\"yes\" "
                         "insideWidth=\"3\"/>",
         150, 100, 0, "", "true"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto job = loadJob(source("1", file), c.object, rgbOutput(72));
        ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        // An expected 0 still requires the attribute to exist, because points() gives NaN for a
        // missing one.
        EXPECT_NEAR(c.insideWidth, points(*object, "insideWidth"), 0.01);
        EXPECT_NEAR(c.insideHeight, points(*object, "insideHeight"), 0.01);
        EXPECT_NEAR(c.insideLeft, points(*object, "insideLeft"), 0.01);
        EXPECT_EQ(c.repeat, text(*object, "repeat"));
        EXPECT_EQ(c.aspect, text(*object, "MaintainAspectRatio"));
        EXPECT_TRUE(handler.reports.empty()) << reports();
    }
}

// --- objects refactored on their own below a refactored page ---

TEST_F(ProbeObjectTest, LocatorMovesTheObjectAndReceivesItsSize)
{
    // 40 x 30 pixels at 72 ppi are 40 x 30 points, the size the locator should receive.
    const std::string file = tiff("loc.tif", 40, 30, 3, 72);
    auto job = loadJob(source("1", file), "", rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipPage* page = pageOf(*job);
    ASSERT_NE(nullptr, page);
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Object Id=\"5\" SourceID=\"1\" left=\"0\" top=\"0\"/>"));
    NRipObject object(&doc, page);
    NRipLocator locator;
    // The locator works in both directions: x and y go in and move the object, width and height
    // are filled in by the refactor.
    locator.x = 10;
    locator.y = 20;
    NRipBasePtrArray scope;
    // The scope holds a pointer to the local locator, which is declared first and therefore
    // outlives it.
    scope.push_back(new NRipBaseDirectPtr(&locator));
    ASSERT_EQ(0, object.Refactor(0, &scope)) << reports();
    EXPECT_NEAR(10, points(object, "left"), 1e-9);
    EXPECT_NEAR(20, points(object, "top"), 1e-9);
    EXPECT_NEAR(40, locator.width, 1e-3);
    EXPECT_NEAR(30, locator.height, 1e-3);
}

// With no scope there is nothing to look variables up in, so the pass keeps the placeholder text
// as it is. It neither empties the attribute nor fails because of it.
TEST_F(ProbeObjectTest, VariablesStayWithoutScope)
{
    auto job = loadJob("", "", rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NXML doc;
    ASSERT_TRUE(doc.SetAsString("<Object Id=\"5\" width=\"10\" height=\"10\" note=\"${x}\"/>"));
    NRipObject object(&doc, pageOf(*job));
    ASSERT_EQ(0, object.Refactor(0, nullptr)) << reports();
    EXPECT_EQ("${x}", text(object, "note"));
}

// --- channel counts matched to the output ---

struct BandsCase
{
    const char* name;
    int bands;           // of the RGB source (4: with alpha)
    const char* output;  // output settings
    int expectedBands;   // of the object image
};

TEST_F(ProbeObjectTest, ObjectImageMatchesTheOutputChannelCount)
{
    // The counts are matched upwards but a fourth band is not dropped: 3 bands become 6 for six
    // inks, while 4 bands stay 4 on an RGB output that needs only 3.
    const BandsCase cases[] = {
        {"rgb on rgb", 3, "<Space>RGB</Space>", 3},
        {"the alpha libvips writes as a fourth band is kept", 4, "<Space>RGB</Space>", 4},
        {"rgb on six inks", 3, "<Space>MULTICHANNEL</Space><InkSet NumChannels=\"6\"/>", 6},
    };
    for (const BandsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler.reports.clear();
        const std::string file = tiff("bands.tif", 8, 8, c.bands, 72);
        auto job = loadJob(source("1", file), "<Object Id=\"1\" SourceID=\"1\"/>",
                           std::string(c.output) +
                               "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>");
        ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        QorVImage image = object->CreateImage(nullptr);
        ASSERT_TRUE(image.isValid()) << reports();
        // Collected for the failure message alone, so that a wrong band count is shown together
        // with the transforms that led to it.
        std::string names;
        for (const std::string& n : chain(*object))
            names += n + " ";
        EXPECT_TRUE(handler.reports.empty()) << reports();
        EXPECT_EQ(c.expectedBands, image.Bands()) << names;
    }
}


// The box in output pixels is rounded, not cut: 100.6 points at 72 ppi is 101 pixels.
TEST_F(ProbeObjectTest, BoxInPixelsIsRounded)
{
    // The middle case keeps the test from accepting rounding up, and 99.5 fixes the direction of a
    // half. Cutting would give 100, 100 and 99.
    const struct
    {
        const char* width;
        int pixels;
    } cases[] = {{"100.6", 101}, {"100.4", 100}, {"99.5", 100}};
    const std::string file = tiff("round.tif", 100, 10, 3, 72);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        auto job = loadJob(source("1", file),
                           std::string("<Object Id=\"1\" SourceID=\"1\" height=\"10\" width=\"") +
                               c.width + "\"/>",
                           rgbOutput(72));
        ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        QorVImage image = object->CreateImage(nullptr);
        ASSERT_TRUE(image.isValid()) << reports();
        EXPECT_EQ(c.pixels, image.Xsize());
    }
}

// The inside box selects the part of the source shown: the first output column comes from
// source column 100 when the inside box starts there.
TEST_F(ProbeObjectTest, InsideBoxSelectsThePartShown)
{
    // A single band, so that pixels[n] below is simply column n of the first row. The pattern
    // rises by one per column, and the value therefore names the source column.
    saveImage(patternImage(400, 4, 1, 72, VIPS_INTERPRETATION_B_W), path("inside.tif"),
              "tiffsave", nullptr);
    // 200 source pixels are shown on 100 output columns, so each output column stands for two
    // source columns. The height is the same on both sides, which leaves the rows unscaled.
    auto job = loadJob(source("1", path("inside.tif")),
                       "<Object Id=\"1\" SourceID=\"1\" width=\"100\" height=\"4\" "
                       "insideLeft=\"100px\" insideWidth=\"200px\" insideHeight=\"4px\"/>",
                       "<Space>GRAY</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY>");
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    QorVImage image = object->CreateImage(nullptr);
    ASSERT_TRUE(image.isValid()) << reports();
    ASSERT_EQ(100, image.Xsize());
    std::vector<unsigned char> pixels = pixelsOf(image);
    ASSERT_FALSE(pixels.empty());
    EXPECT_NEAR(100, pixels[0], 2);
    // The last output column starts at source column 100 + 99 * 2 = 298. A byte holds that as 298
    // - 256 = 42, so 256 is added back to values below 100 before comparing.
    EXPECT_NEAR(298, pixels[99] + 0.0 + (pixels[99] < 100 ? 256 : 0), 3);
}

// --- object image ---

TEST_F(ProbeObjectTest, GlobalScaleDrawsTheObjectAtThePageZoom)
{
    // At 72 ppi the box is 200 x 100 pixels, so a zoom of 0.5 gives 100 x 50. A zoom of 0.99999
    // gives 199.998, which has to round to 200 and not lose a column.
    const std::string file = tiff("zoom.tif", 200, 100, 3, 72);
    auto job = loadJob(source("1", file), "<Object Id=\"1\" SourceID=\"1\"/>", rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    struct
    {
        double scale;
        int width, height;
    } cases[] = {{1, 200, 100}, {0.99999, 200, 100}, {0.5, 100, 50}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        QorVTransform zoom;
        zoom.qorScale(c.scale, c.scale);
        // The same object serves all cases, so each CreateImage has to follow the matrix just set
        // and not return the image of the previous zoom.
        object->SetGlobalMatrix(zoom);
        QorVImage image = object->CreateImage(nullptr);
        ASSERT_TRUE(image.isValid()) << reports();
        EXPECT_EQ(c.width, image.Xsize());
        EXPECT_EQ(c.height, image.Ysize());
    }
}

TEST_F(ProbeObjectTest, ObjectWithoutIdMakesNoImageAndKeepsTheCachedOne)
{
    const std::string file = tiff("noid.tif", 20, 10, 3, 72);
    auto job = loadJob(source("1", file), "<Object Id=\"1\" SourceID=\"1\"/>", rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    QorVImage first = object->CreateImage(nullptr);
    ASSERT_TRUE(first.isValid());
    // The first image is also kept in the object; this is the one that has to survive the refused
    // call.
    ASSERT_NE(nullptr, object->GetImage());
    // Only the Id in the working copy is emptied, which lets the object pass the refactor first
    // and fail at the image.
    ASSERT_TRUE(object->SetAttributeForKey("Id", "", 1));
    handler.reports.clear();
    QorVImage none = object->CreateImage(nullptr);
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(reported("111 Empty ID")) << reports();
    handler.reports.clear();
    // Fetched again after the failure. Its width of 20 shows that the earlier image is still there
    // and was not replaced by the empty result.
    QorVImage* cached = object->GetImage();
    ASSERT_NE(nullptr, cached);
    EXPECT_TRUE(cached->isValid());
    EXPECT_EQ(20, cached->Xsize());
}

// --- output chain with the job's real builders ---

TEST_F(ProbeObjectTest, SixteenBitRgbOnEightBitRgbGetsOnlyTheBitsTransform)
{
    // clip2fmt only widens the samples to 16 bits. Tagging the image as RGB16 is what makes the
    // saved file count as 16-bit RGB and not as some other three-band image.
    QorVImage deep = patternImage(8, 8, 3, 72).clip2fmt(VIPS_FORMAT_USHORT);
    saveImage(deep.copy_set(VIPS_INTERPRETATION_RGB16, 72 / 25.4, 72 / 25.4, 0, 0),
              path("deep.tif"), "tiffsave", nullptr);
    auto job = loadJob(source("1", path("deep.tif")), "<Object Id=\"1\" SourceID=\"1\"/>",
                       rgbOutput(72));
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    // The whole chain is compared, so a colour conversion or any other additional step would fail
    // the test as well as a missing one.
    EXPECT_EQ(std::vector<std::string>{"NRipBitsPerComponentTransform"}, chain(*object));
    QorVImage image = object->CreateImage(nullptr);
    ASSERT_TRUE(image.isValid()) << reports();
    EXPECT_EQ(VIPS_FORMAT_UCHAR, int(image.BandFmt()));
    EXPECT_EQ(3, image.Bands());
}

TEST_F(ProbeObjectTest, RapportCacheFlagGivesOneCacheBeforeTheRepeatOnEveryRefactor)
{
    const std::string file = tiff("rap.tif", 32, 32, 3, 72);
    // A 32-point tile in a box of 64 x 64 points repeats two by two, so the chain really needs a
    // repeat step.
    auto job = loadJob(source("1", file),
                       "<Object Id=\"1\" SourceID=\"1\" width=\"64\" height=\"64\" "
                       "repeat=\"rapport\"/>",
                       rgbOutput(72));
    job->SetFlags(kJobRapportCache);
    // The second pass finds an object whose chain was built before. A cache added on top of the
    // old one would give a count of 2.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        std::vector<std::string> names = chain(*object);
        // Both positions start at -1, so the order check alone would pass with no cache at all; it
        // means something only together with the count of exactly 1.
        int caches = 0, cacheAt = -1, repeatAt = -1;
        for (size_t i = 0; i < names.size(); ++i)
        {
            if (names[i] == "NRipCacheTransform")
                ++caches, cacheAt = int(i);
            if (names[i].find("Rapport") != std::string::npos)
                repeatAt = int(i);
        }
        EXPECT_EQ(1, caches);
        EXPECT_GE(repeatAt, 0);
        EXPECT_LT(cacheAt, repeatAt);
        // Without this the next Refactor would count as done and the second round would look at
        // the chain of the first.
        job->Unrefactor(1);
    }
}


// A six-band source on a six-ink output whose profile has six colour channels is already in
// the output space: no colour-space conversion is asked for.
TEST_F(ProbeObjectTest, MultibandSourceTakesItsSpaceFromTheOutputProfile)
{
    RecordingKind<ConvertProfileKind> convert;
    RecordingKind<ConvertProfilesKind> converts;
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    ASSERT_NE(nullptr, profile);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSig6colorData);
    cmsSetPCS(profile, cmsSigLabData);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path("six.icc").c_str()));
    cmsCloseProfile(profile);
    // The native format keeps the interpretation (a six-band TIFF loads as sRGB).
    saveImage(patternImage(8, 8, 6, 72, VIPS_INTERPRETATION_MULTIBAND), path("six.v"),
              "vipssave", nullptr);
    auto job = loadJob(source("1", path("six.v")), "<Object Id=\"1\" SourceID=\"1\"/>",
                       "<Space>NCHA6</Space><ResolutionX>72</ResolutionX>"
                       "<ResolutionY>72</ResolutionY><OutputProfile Filename=\"" +
                           path("six.icc") + "\"/>");
    ASSERT_EQ(0, job->Refactor(0, nullptr)) << reports();
    NRipObject* object = objectOf(*job);
    ASSERT_NE(nullptr, object);
    // One conversion to the output profile; none to the output space, which the source has.
    int conversions = 0;
    std::string names;
    for (const std::string& name : chain(*object))
    {
        names += name + " ";
        // The comparison adds 1 or 0. A total of 2 would mean that a conversion to the output
        // space was put in as well, and 0 that the output profile was ignored.
        conversions += name == "NDuvEVEConvertTransform";
    }
    EXPECT_EQ(1, conversions) << names;
    EXPECT_TRUE(handler.reports.empty()) << reports();
}

// --- hostile sizes and resolutions ---

struct HostileCase
{
    const char* name;
    const char* object;
};

// Sizes and inside boxes that give no sane pipeline: the image is refused with a report, never
// a crash or a canvas libvips cannot hold.
TEST_F(ProbeObjectTest, HostileSizesFailCleanly)
{
    // At 72 ppi the huge width asks for 1000000000000 pixels. The tiny inside box asks for an
    // enlargement of 100 / 0.000001, that is 100 million times. The last box starts far outside
    // the 16 source columns.
    const HostileCase cases[] = {
        {"huge width", "width=\"1000000000000\" height=\"10\""},
        {"huge both", "width=\"1000000000000\" height=\"1000000000000\""},
        {"tiny inside box", "width=\"100\" height=\"100\" insideWidth=\"0.000001\" "
                            "insideHeight=\"0.000001\""},
        {"inside box beyond the image", "width=\"10\" height=\"10\" insideLeft=\"1000000000000\""},
    };
    const std::string file = tiff("hostile.tif", 16, 16, 3, 72);
    for (const HostileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler.reports.clear();
        auto job = loadJob(source("1", file),
                           std::string("<Object Id=\"1\" SourceID=\"1\" ") + c.object + "/>",
                           rgbOutput(72));
        // Three outcomes are accepted: a refactor that fails with a report, an empty image with a
        // report, or an image within bounds. Failing in silence is the one thing ruled out besides
        // an oversized image.
        const int result = job->Refactor(0, nullptr);
        NRipObject* object = objectOf(*job);
        ASSERT_NE(nullptr, object);
        if (result != 0)
        {
            EXPECT_FALSE(handler.reports.empty()) << "failed without report";
            handler.reports.clear();
            // A failed refactor leaves no working copy to draw from, so no image is asked for.
            continue;
        }
        QorVImage image = object->CreateImage(nullptr);
        if (image.isValid())
        {
            EXPECT_LE(image.Xsize(), 10000000);
            EXPECT_LE(image.Ysize(), 10000000);
            EXPECT_GT(image.Xsize(), 0);
        }
        else
            EXPECT_FALSE(handler.reports.empty()) << "empty image without report";
        handler.reports.clear();
    }
}

// A source whose resolution is 0 has no natural size in points: the pass fails with the
// unusable-source error naming the source and its resolution, not with an infinite length.
TEST_F(ProbeObjectTest, SourceWithoutResolutionIsRefusedByName)
{
    // Both resolutions are set to 0 and the file is saved in the native format of libvips, which
    // stores the header values as they are.
    saveImage(patternImage(16, 16, 3, 72).copy_set(VIPS_INTERPRETATION_sRGB, 0, 0, 0, 0),
              path("nores.v"), "vipssave", nullptr);
    // The source has Id 9 and the object Id 1, so "Source 9:" in the report can only refer to the
    // source.
    auto job = loadJob(source("9", path("nores.v")), "<Object Id=\"1\" SourceID=\"9\"/>",
                       rgbOutput(72));
    EXPECT_NE(0, job->Refactor(0, nullptr));
    // Exactly one report: the failure must not be announced again by the page, the layout or the
    // job on its way up.
    ASSERT_EQ(1u, handler.reports.size()) << reports();
    const std::string& report = handler.reports[0];
    EXPECT_NE(std::string::npos, report.find("111")) << report;
    EXPECT_NE(std::string::npos, report.find("Source 9:")) << report;
    EXPECT_NE(std::string::npos, report.find("resolution 0 x 0")) << report;
    // Dividing 16 pixels by a resolution of 0 gives infinity. The text "inf" would show that the
    // length was computed before the resolution was checked.
    EXPECT_EQ(std::string::npos, report.find("inf")) << report;
    handler.reports.clear();
}

} // namespace

