// NRipEngineSettingsTest.cpp (qorRipEngine tests)
// The render engine's settings over real jobs: page post transforms and sizes, invalidation and
// the source cache's restart, settings posted to the job and pages, and messages routed along a
// dotted key.

#include "NRipEngine.h"

#include "EngineSettingsTestSupport.h"
#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"
#include "RecordingTransform.h"

#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRImage.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NSharedPtr.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "TProofingInfo.h"

#include <vips/vips.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using enginetest::ConvertProfileKind;
using enginetest::kFlipVertical;
using enginetest::Listener;

// googletest takes ownership of the registered environment, so nothing here deletes it. The
// pointer exists only to make the registration run as an initialiser, before main starts the
// tests.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorEngineSettingsFonts"));

} // namespace

// Both sizeOf and rowsOf read through GetFromCollection, which runs a pending preprocess and
// clears the mark. A test that wants to see NeedPreprocess or the job's dropped state has to look
// before it calls either of them.
class NRipEngineSettingsTest : public ImageSourcesTest
{
protected:
    // A job at 72 dpi in RGB whose pages each show one object filling the page with the
    // pattern image; `objectExtra` goes inside every object element.
    std::unique_ptr<NRipJob> pagesJob(const std::vector<std::pair<int, int>>& sizes,
                                      const std::string& objectExtra = "")
    {
        std::string sources;
        std::string pages;
        // Ids in the XML count from 1 while the engine counts pages from 0: sizes[0] becomes
        // page1.v, source "1" and page "1", and is read back as page 0.
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            const std::string w = std::to_string(sizes[i].first);
            const std::string h = std::to_string(sizes[i].second);
            const std::string file = path("page" + id + ".v");
            // At 72 dpi one point is one pixel, so a {30, 20} entry gives a 30 x 20 image on a
            // page that composes to 30 x 20 pixels. The object is not scaled, and the tests can
            // compare sizes exactly.
            saveImage(patternImage(sizes[i].first, sizes[i].second, 3, 72), file, "vipssave",
                      nullptr);
            sources += "<Source Id=\"" + id + "\" URL=\"" + file + "\"/>";
            pages += "<Page Id=\"" + id + "\" width=\"" + w + "\" height=\"" + h +
                     "\"><Objects><Object Id=\"1\" SourceID=\"" + id +
                     "\" left=\"0\" top=\"0\" width=\"" + w + "\" height=\"" + h + "\">" +
                     objectExtra + "</Object></Objects></Page>";
        }
        NXML xml;
        const std::string text =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space></Output><Sources>" + sources + "</Sources><Layout>" + pages +
            "</Layout></Job>";
        // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a
        // value. The text is printed on failure because it is put together from pieces.
        EXPECT_TRUE(xml.SetAsString(text)) << text;
        NPath base(folder + "/", 4);
        return std::make_unique<NRipJob>(&xml, base, nullptr, nullptr, nullptr);
    }

    static std::pair<int, int> sizeOf(NRipEngine& engine, int page)
    {
        QorVImage image = engine.GetFromCollection(page);
        // No real image measures -1 by -1, so an invalid page fails the caller's size comparison.
        return image.isValid() ? std::make_pair(image.Xsize(), image.Ysize())
                               : std::make_pair(-1, -1);
    }

    // Rows of the page's pixels, top first.
    static std::vector<std::vector<unsigned char>> rowsOf(NRipEngine& engine, int page)
    {
        QorVImage image = engine.GetFromCollection(page);
        const std::vector<unsigned char> pixels = pixelsOf(image);
        // One byte per sample is assumed, so this suits 8-bit pages only. A 16 x 6 page with three
        // bands has rows of 48 bytes and gives six of them.
        const size_t row = size_t(image.Xsize()) * image.Bands();
        std::vector<std::vector<unsigned char>> rows;
        for (size_t start = 0; start + row <= pixels.size(); start += row)
            rows.emplace_back(pixels.begin() + long(start), pixels.begin() + long(start + row));
        return rows;
    }

    std::vector<std::vector<unsigned char>> flipped(std::vector<std::vector<unsigned char>> rows)
    {
        // The reverse iterators select the vector's range constructor, which copies the rows from
        // last to first. The bytes inside a row keep their order, as they do in a vertical flip.
        return {rows.rbegin(), rows.rend()};
    }
};

// The changes are aimed just outside the three pages. Four things must then hold: the result is
// -1, the engine stays unmarked, page 0 is still the same image, and neither sizes nor post
// transforms have moved.
TEST_F(NRipEngineSettingsTest, PageChangesOutsideTheCollectionChangeNothing)
{
    std::unique_ptr<NRipJob> job = pagesJob({{30, 20}, {24, 16}, {12, 10}});
    NRipEngine engine(job.get(), nullptr);
    // Counting the pages runs the first preprocess and so clears the mark. Without it
    // NeedPreprocess would be true from the start and the checks in the loop would fail.
    ASSERT_EQ(engine.PageCount(), 3);
    // The address identifies the composition: composing the page again would put another image in
    // the collection.
    VipsImage* before = engine.GetFromCollection(0).image();

    using Change = std::function<int(NRipEngine&, int)>;
    const Change post = [](NRipEngine& e, int page) {
        return e.SetPagePostTransforms(page, NString(kFlipVertical, 4));
    };
    const Change resize = [](NRipEngine& e, int page) {
        return e.ResizePage(page, NString("5pt", 4), NString("5pt", 4), 1);
    };
    struct Case
    {
        const char* name;
        const Change& change;
        int page;
    };
    // Page -1 means every page to both operations, so the first index too low is -2. With three
    // pages, 3 is the first one too high.
    const Case cases[] = {
        {"post transforms page -2", post, -2}, {"post transforms page 3", post, 3},
        {"resize page 5", resize, 5},          {"resize page -7", resize, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.change(engine, c.page), -1);
        EXPECT_FALSE(engine.NeedPreprocess());
    }
    EXPECT_EQ(engine.GetFromCollection(0).image(), before);
    const std::pair<int, int> sizes[] = {{30, 20}, {24, 16}, {12, 10}};
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(sizeOf(engine, page), sizes[page]) << page;
        // A flip keeps the size of a page, so the sizes alone would not reveal a post transform
        // that was stored after all.
        EXPECT_TRUE(engine._getPageAddr(page)
                        ->GetTransformationManager(0)
                        ->GetPostTransformationsPtr()
                        ->empty());
    }

    // A job whose preprocess fails: the operation's own text is reported.
    NRipEngine none(nullptr, nullptr);
    // Both page arguments would be acceptable with a job, 0 as a page and -1 as all of them. The
    // -1 returned here therefore comes from the preprocess.
    EXPECT_EQ(none.SetPagePostTransforms(0, NString(kFlipVertical, 4)), -1);
    EXPECT_EQ(none.ResizePage(-1, NString("5pt", 4), NString("5pt", 4), 1), -1);
    // Each report is the error code, a blank and the message. The two texts differ in the name of
    // the operation.
    const std::vector<std::string> expected = {
        "0 RipEngine post transformations error. Can't do the job pre-process",
        "0 RipEngine resize page error. Can't do the job pre-process",
    };
    EXPECT_EQ(handler.reports, expected);
    handler.reports.clear();
}

// The unchanged rows are kept first as the reference, and every later state is compared with them
// or with their mirror image.
TEST_F(NRipEngineSettingsTest, PostTransformsOfEveryPageOrOneComposeAtTheNextRead)
{
    std::unique_ptr<NRipJob> job = pagesJob({{16, 6}, {10, 5}, {8, 4}});
    NRipEngine engine(job.get(), nullptr);
    // Indexed by page, then row, then byte.
    std::vector<std::vector<std::vector<unsigned char>>> original;
    for (int page = 0; page < 3; ++page)
        original.push_back(rowsOf(engine, page));

    EXPECT_EQ(engine.SetPagePostTransforms(-1, NString(kFlipVertical, 4)), 0);
    // The call only marks the engine. The flip is composed by the first rowsOf below.
    EXPECT_TRUE(engine.NeedPreprocess());
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(rowsOf(engine, page), flipped(original[size_t(page)])) << page;

    // One page back to no post transforms: the others keep theirs.
    EXPECT_EQ(engine.SetPagePostTransforms(1, NString("<Page><Transformations/></Page>", 4)), 0);
    // Composing again must not flip again: a second flip on top of the first would cancel it and
    // show the original rows.
    EXPECT_EQ(rowsOf(engine, 0), flipped(original[0]));
    // The empty list replaced the earlier flip. Had it been appended to the flip, this page would
    // still be upside down.
    EXPECT_EQ(rowsOf(engine, 1), original[1]);
    EXPECT_EQ(rowsOf(engine, 2), flipped(original[2]));

    // They last until the refactored state is dropped.
    EXPECT_EQ(engine.Invalidate(), 0);
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(rowsOf(engine, page), original[size_t(page)]) << page;
    // Invalidate has just removed the flips, so one is set again to give Reset something to drop.
    EXPECT_EQ(engine.SetPagePostTransforms(2, NString(kFlipVertical, 4)), 0);
    EXPECT_EQ(rowsOf(engine, 2), flipped(original[2]));
    EXPECT_EQ(engine.Reset(), 0);
    EXPECT_EQ(rowsOf(engine, 2), original[2]);
}

TEST_F(NRipEngineSettingsTest, InvalidatePutsBackThePostTransformsAsLoaded)
{
    std::unique_ptr<NRipJob> job = pagesJob({{10, 5}});
    NRipEngine engine(job.get(), nullptr);
    const std::vector<std::vector<unsigned char>> original = rowsOf(engine, 0);
    // The page was loaded with a post transform of its own.
    engine._getPageAddr(0)->SetPostTransforms(NString(kFlipVertical, 4));
    // The post transform was set on the page itself, behind the engine's back. The engine has to
    // be marked by hand, or it would go on serving the image composed before.
    engine.DoPreprocess();
    ASSERT_EQ(rowsOf(engine, 0), flipped(original));

    // An empty list now hides the page's own flip. This lets the next step tell putting back the
    // loaded state from merely clearing the list: after a clear the rows would stay as in the
    // original.
    EXPECT_EQ(engine.SetPagePostTransforms(0, NString("<Page><Transformations/></Page>", 4)), 0);
    EXPECT_EQ(rowsOf(engine, 0), original);
    EXPECT_EQ(engine.Invalidate(), 0);
    EXPECT_EQ(rowsOf(engine, 0), flipped(original));
}

TEST_F(NRipEngineSettingsTest, ResizeReachesOnePageOrAll)
{
    std::unique_ptr<NRipJob> job = pagesJob({{30, 20}, {24, 16}, {12, 10}});
    NRipEngine engine(job.get(), nullptr);
    ASSERT_EQ(engine.PageCount(), 3);

    // At 72 dpi 12pt by 8pt is 12 x 8 pixels, half of this page's 24 x 16. The other two pages
    // must keep their sizes.
    EXPECT_EQ(engine.ResizePage(1, NString("12pt", 4), NString("8pt", 4), 1), 0);
    EXPECT_TRUE(engine.NeedPreprocess());
    EXPECT_EQ(sizeOf(engine, 0), std::make_pair(30, 20));
    EXPECT_EQ(sizeOf(engine, 1), std::make_pair(12, 8));
    EXPECT_EQ(sizeOf(engine, 2), std::make_pair(12, 10));

    // Page 1 is already resized, and its new size replaces the earlier one. Page 2 goes from 12 x
    // 10 to 6 x 4, so the proportions are not preserved.
    EXPECT_EQ(engine.ResizePage(-1, NString("6pt", 4), NString("4pt", 4), 1), 0);
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(sizeOf(engine, page), std::make_pair(6, 4)) << page;
}

TEST_F(NRipEngineSettingsTest, InvalidateAndResetKeepTheZoom)
{
    std::unique_ptr<NRipJob> job = pagesJob({{40, 30}, {20, 10}});
    NRipEngine engine(job.get(), nullptr);
    // Half of 40 x 30 is 20 x 15, the size that has to come back after either way of dropping the
    // refactored state.
    ASSERT_EQ(engine.SetZoom(0.5, 0.5), 0);
    ASSERT_EQ(sizeOf(engine, 0), std::make_pair(20, 15));

    struct Drop
    {
        const char* name;
        int (NRipEngine::*drop)();
        bool refactored;     // Reset refactors the job again at once
    };
    const Drop drops[] = {{"Invalidate", &NRipEngine::Invalidate, false},
                          {"Reset", &NRipEngine::Reset, true}};
    // Both drops run on the same engine. The reads at the end of the first round refactor the job
    // again, so Reset also starts from a refactored one.
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ((engine.*d.drop)(), 0);
        EXPECT_TRUE(engine.NeedPreprocess());
        // Checked before any read, because a read would refactor the job and hide the difference.
        // The unique_ptr frees the container that GetData hands out.
        EXPECT_EQ(std::unique_ptr<NDataContainer>(job->GetData(1)) != nullptr, d.refactored);
        EXPECT_EQ(sizeOf(engine, 0), std::make_pair(20, 15));
        EXPECT_EQ(sizeOf(engine, 1), std::make_pair(10, 5));
    }
}

// The objects in the cache are remembered before the restart, then checked twice: the old ones
// must be closed, and the cache must afterwards hold other objects that open when the pages are
// read.
TEST_F(NRipEngineSettingsTest, ResetStopsTheCacheAndOpensEverySourceAgain)
{
    std::unique_ptr<NRipJob> job = pagesJob({{12, 8}, {10, 6}});
    NRipEngine engine(job.get(), nullptr);
    ASSERT_EQ(engine.PageCount(), 2);
    // Reading makes the engine compose its pages and open their sources. A 10 x 6 page with three
    // bands has 180 bytes.
    ASSERT_EQ(pixelsOf(engine.GetFromCollection(1)).size(), 10u * 6u * 3u);

    // Shares of the objects the cache holds keep them alive through the restart.
    std::vector<NSharedPtr<NRObject>> before;
    for (auto it = job->CacheAddr()->Begin(); it != job->CacheAddr()->End(); ++it)
        before.push_back(it->object);
    ASSERT_EQ(before.size(), 2u);
    for (const NSharedPtr<NRObject>& object : before)
        ASSERT_TRUE(dynamic_cast<NRImage*>(object.get())->IsOpen());

    int restarts = 0;
    // The listener counts the InitCache notifications posted while it exists, so it is created
    // just before Reset and the first start is not counted.
    Listener initCache(engine.NotificationCenter(), "InitCache", [&](void*) { ++restarts; });
    EXPECT_EQ(engine.Reset(), 0);
    EXPECT_EQ(restarts, 1);
    for (const NSharedPtr<NRObject>& object : before)
        EXPECT_FALSE(dynamic_cast<NRImage*>(object.get())->IsOpen()) << "closed by the stop";

    // The job refactored at once on new source objects, which open again when read.
    EXPECT_NE(std::unique_ptr<NDataContainer>(job->GetData(1)), nullptr);
    ASSERT_EQ(pixelsOf(engine.GetFromCollection(0)).size(), 12u * 8u * 3u);
    ASSERT_EQ(pixelsOf(engine.GetFromCollection(1)).size(), 10u * 6u * 3u);
    size_t reopened = 0;
    for (auto it = job->CacheAddr()->Begin(); it != job->CacheAddr()->End(); ++it) {
        // The shares in `before` keep the old objects alive, so no new object can have been given
        // one of their addresses. A different address is therefore proof of a different object.
        for (const NSharedPtr<NRObject>& old : before)
            EXPECT_NE(it->Object(), old.get());
        auto* image = dynamic_cast<NRImage*>(it->Object());
        // Adds 1 for an open image and 0 for a closed one or for an object that is no image.
        reopened += image && image->IsOpen();
    }
    EXPECT_EQ(reopened, 2u);
}

// Two settings are changed before a single read, which has to show both in one composition. The
// getters then tell whether each value arrived at the job.
TEST_F(NRipEngineSettingsTest, SettingsReachTheJobAndRecomposeOnce)
{
    RecordingKind<ConvertProfileKind> convert;
    std::unique_ptr<NRipJob> job = pagesJob({{12, 8}});
    NRipEngine engine(job.get(), nullptr);
    // The page starts with 8-bit samples, so the 16-bit format below can only come from the new
    // setting.
    ASSERT_EQ(engine.GetFromCollection(0).BandFmt(), VIPS_FORMAT_UCHAR);

    EXPECT_EQ(engine.SetOutputBPC(16), 0);
    EXPECT_TRUE(engine.NeedPreprocess());
    NString cmm("adobe", 4), space("RGB", 4), intent("absolute", 4), quality("hq", 4);
    // The flags mix true and false, so that a flag stored in place of one with the other value
    // shows in the getters below.
    EXPECT_EQ(engine.SetOutputProfile(NString("@sRGB", 4), cmm, space, intent, false, true, true,
                                      true, false, quality, true),
              0);
    QorVImage page = engine.GetFromCollection(0);
    ASSERT_TRUE(page.isValid());
    EXPECT_EQ(page.BandFmt(), VIPS_FORMAT_USHORT);
    // The second read returns the same image, so the first one cleared the mark.
    EXPECT_EQ(engine.GetFromCollection(0).image(), page.image()) << "composed once";
    EXPECT_EQ(job->OutputBPC(), 16);
    EXPECT_EQ(job->OutputProfileFilename().Data(4), "@sRGB");
    EXPECT_EQ(job->OutputProfileEngine().Data(4), "adobe");
    EXPECT_EQ(job->OutputProfileIntent().Data(4), "absolute");
    EXPECT_EQ(job->OutputProfileQuality().Data(4), "hq");
    EXPECT_FALSE(job->OutputProfileBPC());
    EXPECT_TRUE(job->OutputProfileWPF());
    EXPECT_TRUE(job->OutputProfileHIPC());
    EXPECT_FALSE(job->OutputProfileLOPC());
    EXPECT_TRUE(job->OutputProfileGamutchk());
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipEngineSettingsTest, ProofingAndDefaultsArePostedToThePages)
{
    std::unique_ptr<NRipJob> job = pagesJob({{12, 8}});
    NRipEngine engine(job.get(), nullptr);
    ASSERT_EQ(engine.PageCount(), 1);

    std::vector<std::string> seen;
    Listener proofing(engine.NotificationCenter(), "ProofingProfile", [&](void* data) {
        // The fields are copied into a string while the notification is being handled, so the test
        // does not depend on how long the posted object lives.
        const auto* info = static_cast<const TProofingInfo*>(data);
        seen.push_back(info->profile.Data(4) + "|" + info->outputProfile.Data(4) + "|" +
                       info->engine.Data(4) + "|" + info->intent.Data(4) + "|" +
                       std::to_string(info->blackPoint) + std::to_string(info->whiteProof) +
                       std::to_string(info->blackProof));
    });
    engine.SetProofing(TProofingInfo(NString("@EuroscaleCoated", 4), NString("lcms", 4),
                                     NString("relative", 4), true, false, true,
                                     NString("@sRGB", 4)));
    // The trailing 101 is blackPoint, whiteProof and blackProof in that order, matching the true,
    // false, true passed in.
    EXPECT_EQ(seen, std::vector<std::string>{"@EuroscaleCoated|@sRGB|lcms|relative|101"});
    EXPECT_TRUE(engine.NeedPreprocess());

    int defaults = 0;
    Listener restore(engine.NotificationCenter(), "RestoreDefaults", [&](void*) { ++defaults; });
    // Clears the mark left by SetProofing. Otherwise the check after RestoreDefaults would pass on
    // the old mark.
    ASSERT_EQ(engine.PageCount(), 1);
    engine.RestoreDefaults();
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(engine.NeedPreprocess());

    // An observer that fails: reported, and the engine is not marked.
    ASSERT_EQ(engine.PageCount(), 1);
    Listener failing(engine.NotificationCenter(), "ProofingProfile", [](void*) {
        throw QorRuntimeException("proofing broke", 0);
    });
    // The exception thrown by the observer does not leave SetProofing. It ends up as a report, and
    // the mark that a successful call sets is missing.
    engine.SetProofing(TProofingInfo());
    EXPECT_FALSE(engine.NeedPreprocess());
    EXPECT_EQ(handler.reports, std::vector<std::string>{"0 proofing broke"});
    handler.reports.clear();
}

// A key that leads nowhere also returns 0, so the result alone says little. The test therefore
// reads back the attributes and values that a message should, or should not, have changed.
TEST_F(NRipEngineSettingsTest, MessagesFollowTheDottedKey)
{
    std::unique_ptr<NRipJob> job = pagesJob(
        {{12, 8}}, "<Transformations><Flip direction=\"vertical\"/></Transformations>");
    NRipEngine engine(job.get(), nullptr);
    ASSERT_EQ(engine.PageCount(), 1);
    NRipObject* object = engine._getPageAddr(0)->ObjectAddr(0, 1);
    ASSERT_NE(object, nullptr);
    int flipIndex = -1;
    // The flip is searched for by class name, so the test does not rely on its position. The loop
    // ends at the first null transform, and flipIndex stays -1 if no flip was met.
    for (int i = 0; NRipTransform* t = object->TransformAddr(i, 1); ++i)
        if (t->GetRuntimeClass()->name == "NRipFlipTransform")
            flipIndex = i;
    ASSERT_GE(flipIndex, 0);
    NRipTransform* flip = object->TransformAddr(flipIndex, 1);
    const std::string flipKey =
        "Page@0.Object@0.Transformation@" + std::to_string(flipIndex) + ".direction";

    auto attribute = [](NRipBaseObject* element, const char* name, int which) {
        NString value;
        return element->AttributeForKey(name, value, which) ? value.Data(4) : "<none>";
    };
    struct Case
    {
        const char* key;
        const char* value;
        int result;
    };
    const Case cases[] = {
        {"Page@9.width", "1", 0},           // no page 9
        {"Object@0.width", "1", 0},         // the job has no objects
        {"Page@0.Transformation@0.x", "1", 0},
        {"Page@x.width", "1", 0},           // an index that is no number finds nothing
        {"page@0.object@0.value", "hello", 0},
        {flipKey.c_str(), "horizontal", 0},
    };
    const std::string width = attribute(engine._getPageAddr(0), "width", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(engine.SendMessage("message", c.key, c.value), c.result);
    }
    // Page@9 and Page@x both tried to set the width to 1. An index that fell back to page 0 would
    // show here.
    EXPECT_EQ(attribute(engine._getPageAddr(0), "width", 1), width);
    NString text;
    ASSERT_TRUE(object->ValueForKey("Object", text, 1));
    EXPECT_EQ(text.Data(4), "hello");
    // The message must reach both states of the object, the one read with 1 and the one read with
    // 0. The flip's direction is checked in both as well.
    ASSERT_TRUE(object->ValueForKey("Object", text, 0));
    EXPECT_EQ(text.Data(4), "hello");
    EXPECT_EQ(attribute(flip, "direction", 1), "horizontal");
    EXPECT_EQ(attribute(flip, "direction", 0), "horizontal");

    // Without a job: -1, reported.
    NRipEngine none(nullptr, nullptr);
    EXPECT_EQ(none.SendMessage("message", "Page@0.width", "1"), -1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{
                                   "0 RipEngine send message error. Trying to send message an "
                                   "invalid job"});
    handler.reports.clear();
}
