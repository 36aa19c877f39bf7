// NRipEngineTest.cpp (qorRipEngine tests)
// The render engine over a job whose refactor only counts and whose pages are made by the
// tests: life and centres, the temporary folder, marking and the lazy preprocess, the page
// collection's bounds, zoom, the export canvas, progress, the host's notifications and the
// deferred abort; then over real jobs: no pages, zoomed pages and an abort beside a whole-page
// read.

#include "NRipEngine.h"

#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"
#include "JobModelTestSupport.h"

#include "NFile.h"
#include "NNotification.h"
#include "NRImage.h"
#include "NRipFlipTransform.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransformManager.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A job whose refactor pass only counts (and may fail); the tests fill its layout.
class HandMadeJob : public NRipJob
{
public:
    using NRipJob::Refactor;
    using NRipJob::Unrefactor;
    // The call is counted even when it is told to fail, so attempts are counted and not successes.
    // Overriding hides the base class's other overloads of the name, which the using declarations
    // above bring back.
    int Refactor(unsigned long, NRipBasePtrArray*) override
    {
        ++refactors;
        return refactorResult;
    }
    // Nothing is undone. The flags are kept so that a test can see how often the engine asked and
    // with what.
    void Unrefactor(unsigned long flags) override { unrefactors.push_back(flags); }
    // Appends to the caller's list and answers false when the test has set no names. The colours
    // below work alike.
    bool OutputInkNames(std::list<NString>& out) override
    {
        out.insert(out.end(), inkNames.begin(), inkNames.end());
        return !inkNames.empty();
    }
    bool OutputInkColors(std::list<_DisplayInfo>& out) override
    {
        out.insert(out.end(), inkColors.begin(), inkColors.end());
        return !inkColors.empty();
    }

    int refactors = 0;
    // Returned by every refactor pass: 0 lets the preprocess go on, -1 makes it fail.
    int refactorResult = 0;
    std::vector<unsigned long> unrefactors;
    std::list<NString> inkNames;
    std::list<_DisplayInfo> inkColors;
};

// A page composed by a function of the test; it notes its compositions and the view matrix
// each one saw.
class HandMadePage : public NRipPage
{
public:
    explicit HandMadePage(std::function<QorVImage()> make) : make(std::move(make)) {}
    using NRipPage::CreateImage;
    // The count goes up before `make` runs, so a composition that throws or gives an invalid image
    // is counted too. The matrix is copied at this moment because the tests look at it after the
    // engine has finished.
    QorVImage CreateImage(QorVTransform*) override
    {
        ++composed;
        seen = GetTransformation();
        return make();
    }

    // Called again at each composition, so whatever it captures must live as long as the page is
    // in use.
    std::function<QorVImage()> make;
    int composed = 0;
    QorVTransform seen;
};

// A blank page of that size.
std::function<QorVImage()> blank(int width, int height)
{
    // Width and height are captured by value, because the function is called long after blank has
    // returned.
    return [width, height] { return patternImage(width, height, 3, 72); };
}

// An object with `count` flips in its refactored list.
NRipObject* objectWithTransforms(int count)
{
    auto* object = new NRipObject(nullptr);
    // The order matters: manager 0 is emptied and filled first, then manager 1 is reset and takes
    // up the list. The engine's lookups are compared with manager 1, so resetting it before the
    // loop would leave it without the flips.
    object->ResetTransformationManager(0);
    for (int i = 0; i < count; ++i)
        object->GetTransformationManager(0)->AddTransform(new NRipFlipTransform, -1);
    object->ResetTransformationManager(1);
    return object;
}

bool sameMatrix(const QorVTransform& a, const QorVTransform& b)
{
    // Compares the nine coefficients with a small tolerance, as scaling works in floating point.
    for (int i = 0; i < 9; ++i)
        if (std::abs(a[i] - b[i]) > 1e-12)
            return false;
    return true;
}

// Progress may be reported from libvips' worker threads.
std::mutex gPercentsLock;
// Its address also serves as the user data given to the engine, so notePercent can check that the
// pointer comes through unchanged.
std::vector<double> gPercents;
int notePercent(double percent, void* data)
{
    std::lock_guard<std::mutex> lock(gPercentsLock);
    gPercents.push_back(percent);
    EXPECT_EQ(data, &gPercents);
    return 1;
}

// Has the parameters of a handler for libvips' "eval" signal. It runs during the evaluation, in a
// thread other than the one waiting for the flag, hence the atomic.
void noteEval(VipsImage*, VipsProgress*, std::atomic<bool>* started)
{
    started->store(true);
}

// Registered during static initialisation, so the fonts are configured before the first test runs.
// googletest owns the object.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorEngineFonts"));

} // namespace

// The job belongs to the fixture and therefore outlives each engine made inside a test body. This
// lets the tests ask the job what the engine left behind after it is gone.
class NRipEngineTest : public ImageSourcesTest
{
protected:
    // Adds a page to the job's layout and gives it back.
    HandMadePage* addPage(std::function<QorVImage()> make)
    {
        // The page goes into the layout, and the pointer returned is for looking at its counters
        // and matrix. The tests do not delete it.
        auto* page = new HandMadePage(std::move(make));
        EXPECT_TRUE(job.LayoutAddr()->PushBack(page));
        return page;
    }

    // Puts an image source of a small file written by libvips into the job's cache, as "1".
    NRImage* addImageSource()
    {
        const std::string file = path("small.v");
        saveImage(patternImage(8, 6, 3, 72), file, "vipssave", nullptr);
        auto* image = new NRImage;
        image->SetFileName(NPath(file));
        NString id("1");
        // The source goes into the job's own cache and not into the engine's, so it is still there
        // to be asked once an engine has been destroyed.
        job.CacheAddr()->PushBack(image, id, nullptr, false);
        return image;
    }

    HandMadeJob job;
};

// The inner block ends the engine's life while the job goes on, so both directions are seen: the
// job answers with the engine's centres while attached, and has none or its own afterwards.
TEST_F(NRipEngineTest, TheJobHangsFromTheEngineWhileItLives)
{
    {
        NRipEngine engine(&job, nullptr);
        EXPECT_EQ(job.Parent(), &engine);
        EXPECT_EQ(engine.Job(), &job);
        EXPECT_EQ(job.CacheCenter(), engine.CacheCenter());
        // While attached, the job answers with the engine's cache and not its own. Once the engine
        // is gone it falls back to its own, as checked at the end.
        EXPECT_NE(job.CacheCenter(), job.CacheAddr());
        EXPECT_EQ(job.NotificationCenter(), engine.NotificationCenter());
        ASSERT_NE(engine.FontsCenter(), nullptr);
        EXPECT_EQ(job.FontsCenter(), engine.FontsCenter());
        EXPECT_TRUE(engine.NeedPreprocess());
        EXPECT_EQ(engine.DemandStyle(), -1);
    }
    EXPECT_EQ(job.Parent(), nullptr);
    EXPECT_EQ(job.CacheCenter(), job.CacheAddr());
    EXPECT_EQ(job.NotificationCenter(), nullptr);
}

TEST_F(NRipEngineTest, WithAParentItAnswersTheParentsCentresAndObservesThere)
{
    addPage(blank(4, 4));
    // Declared before the inner engine, so it is destroyed after it. The inner engine uses the
    // centres of this one for its whole life.
    NRipEngine outer(nullptr, nullptr);
    NRipEngine engine(&job, &outer);
    EXPECT_EQ(engine.CacheCenter(), outer.CacheCenter());
    EXPECT_EQ(engine.FontsCenter(), outer.FontsCenter());
    EXPECT_EQ(engine.NotificationCenter(), outer.NotificationCenter());
    EXPECT_EQ(engine.TempCenter(), outer.TempCenter());

    ASSERT_EQ(engine.PageCount(), 1);
    EXPECT_FALSE(engine.NeedPreprocess());
    // Posted at the parent's centre with the job as the notification's object. The inner engine
    // reacts, so it must be observing there.
    outer.NotificationCenter()->postNotification(new NNotification("Preprocess", &job), nullptr);
    EXPECT_TRUE(engine.NeedPreprocess());
}

TEST_F(NRipEngineTest, TempCenterIsOnePrivateFolderGoneWithTheEngine)
{
    // Declared outside the block so that the path can still be checked when the engine is gone.
    std::string folder;
    {
        NRipEngine engine(&job, nullptr);
        NPath* first = engine.TempCenter();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(engine.TempCenter(), first);
        folder = first->Data(4);
        ASSERT_FALSE(folder.empty());
        // Without its trailing slash the path can be extended to a neighbour's name. For a folder
        // "qorTmp-x/" the placeholder would be "qorTmp-x.tmp", whereas with the slash kept the
        // check would look for a file inside the folder.
        if (folder.back() == '/')
            folder.pop_back();
        EXPECT_EQ(folder.rfind("qorTmp-") == std::string::npos, false) << folder;

        struct stat info{};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask keeps the permission bits and drops the file type. 0700 gives access to the
        // owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The placeholder that reserved the name is gone.
        EXPECT_FALSE(NFile(folder + ".tmp").Exists());

        // A file, a subfolder and a file within it are left behind, so the engine has to remove
        // the tree recursively: a plain rmdir fails on a folder that is not empty.
        writeFile(folder + "/work.tif", "pixels");
        ASSERT_EQ(::mkdir((folder + "/inner").c_str(), 0700), 0);
        writeFile(folder + "/inner/more.tif", "pixels");
    }
    EXPECT_FALSE(NFile(folder).Exists());
}

// The job counts its refactor passes and the pages their compositions, so the test can tell an
// operation that works from one that merely reads what is there.
TEST_F(NRipEngineTest, OperationsPreprocessOnceUntilTheEngineIsMarked)
{
    HandMadePage* first = addPage(blank(5, 3));
    HandMadePage* second = addPage(blank(7, 2));
    NRipEngine engine(&job, nullptr);

    ASSERT_EQ(engine.PageCount(), 2);
    EXPECT_EQ(engine.GetFromPages(1), second);
    QorVImage image = engine.GetFromCollection(1);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.Xsize(), 7);
    EXPECT_EQ(engine.GetFromCollection(0).Xsize(), 5);
    // Four reading operations have run by now, yet there was one refactor pass and one composition
    // for each page.
    EXPECT_EQ(job.refactors, 1);
    EXPECT_EQ(first->composed, 1);
    EXPECT_EQ(second->composed, 1);

    // Marks only mark: the next operation composes once more, whatever came between.
    EXPECT_EQ(engine.DoPreprocess(), 0);
    engine.Empty();
    EXPECT_TRUE(engine.NeedPreprocess());
    // Unlike PageCount or GetFromCollection, these underscore lookups do not start a preprocess,
    // so they show the emptied collection as it is.
    EXPECT_EQ(engine._getPageAddr(0), nullptr);
    EXPECT_FALSE(engine._getPageImage(0).isValid());
    EXPECT_EQ(first->composed, 1);
    // Two marks came before this, DoPreprocess and Empty, but only one pass follows. The second
    // call finds the engine unmarked and adds none.
    EXPECT_EQ(engine.PageCount(), 2);
    EXPECT_EQ(engine.PageCount(), 2);
    EXPECT_EQ(job.refactors, 2);
    EXPECT_EQ(first->composed, 2);
    EXPECT_EQ(second->composed, 2);
}

// Each case breaks the preprocess at another stage: no pages, the refactor pass, an invalid page,
// or an exception from a page. The engine must behave alike in all of them: _preprocess returns
// -1, while the public operations throw.
TEST_F(NRipEngineTest, AFailedPreprocessKeepsTheMarkAndTheNextOperationRetries)
{
    struct Case
    {
        const char* name;
        int pages;                  // pages of 2 x 2; the last one may fail
        int refactorResult;
        bool lastFails;
        bool lastThrows;
        const char* report;         // expected error report, or null
    };
    const Case cases[] = {
        {"layout without pages", 0, 0, false, false, nullptr},
        {"refactor fails", 2, -1, false, false, nullptr},
        {"second page not composed", 2, 0, true, false, nullptr},
        {"second page throws", 2, 0, false, true, "0 page broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeJob failing;
        failing.refactorResult = c.refactorResult;
        bool broken = true;
        std::vector<HandMadePage*> pages;
        for (int i = 0; i < c.pages; ++i) {
            const bool last = i == c.pages - 1;
            // `broken` is captured by reference, so that clearing it later mends pages already in
            // the layout. `last` is captured by value because it ends with its turn of the loop.
            auto* page = new HandMadePage([&, last] {
                if (last && broken && c.lastThrows)
                    throw QorRuntimeException("page broke", 0);
                return last && broken && c.lastFails ? QorVImage() : patternImage(2, 2, 3, 72);
            });
            failing.LayoutAddr()->PushBack(page);
            pages.push_back(page);
        }
        NRipEngine engine(&failing, nullptr);

        // Even the exception thrown by a page comes back as -1 here. It is caught on the way and
        // becomes the report checked below.
        EXPECT_EQ(engine._preprocess(), -1);
        EXPECT_TRUE(engine.NeedPreprocess());
        try {
            engine.PageCount();
            ADD_FAILURE() << "PageCount did not throw";
        }
        catch (const QorRuntimeException& e) {
            EXPECT_EQ(e.message(), "RipEngine page error. Can't do the job pre-process");
            EXPECT_EQ(e.code(), 0);
        }
        EXPECT_THROW(engine.GetFromPages(0), QorRuntimeException);
        try {
            engine.GetFromCollection(0);
            ADD_FAILURE() << "GetFromCollection did not throw";
        }
        catch (const QorRuntimeException& e) {
            EXPECT_EQ(e.message(), "RipEngine collection error. Can't do the job pre-process");
        }
        if (c.report) {
            ASSERT_FALSE(handler.reports.empty());
            // Only the first report is compared, since the operations after it ran into the same
            // broken page and may have reported it again.
            EXPECT_EQ(handler.reports.front(), c.report);
            handler.reports.clear();
        }

        // Mended, the next operation runs the whole preprocess again.
        broken = false;
        failing.refactorResult = 0;
        // A layout without pages cannot be mended by clearing the flags, so this case ends here.
        if (c.pages == 0)
            continue;
        // The failed attempts may already have composed the first page, a number of times that
        // depends on the case. Only the increase is compared: one more composition for the one
        // preprocess that works.
        const int before = pages.front()->composed;
        EXPECT_EQ(engine.PageCount(), c.pages);
        EXPECT_EQ(pages.front()->composed, before + 1);
        EXPECT_TRUE(engine._getPageImage(c.pages - 1).isValid());
    }
}

// The first page holds an object with one transform and another with three, and the second page
// holds none. This gives every index a last valid value and a first one past the end.
TEST_F(NRipEngineTest, LookupsOutsideTheCollectionGiveNothing)
{
    HandMadePage* first = addPage(blank(3, 3));
    NRipObject* one = objectWithTransforms(1);
    NRipObject* three = objectWithTransforms(3);
    first->PushBack(one);
    first->PushBack(three);
    HandMadePage* second = addPage(blank(3, 3));
    NRipEngine engine(&job, nullptr);

    // Nothing is looked up before a preprocess.
    EXPECT_EQ(engine._getPageAddr(0), nullptr);
    EXPECT_EQ(engine._getTransformAddr(0, 0, 0), nullptr);

    // In these lookups -1 is simply outside the range. It does not stand for all pages, as it does
    // in the calls that change pages.
    EXPECT_EQ(engine.GetFromPages(-1), nullptr);
    EXPECT_EQ(engine.GetFromPages(0), first);
    EXPECT_EQ(engine.GetFromPages(1), second);
    EXPECT_EQ(engine.GetFromPages(2), nullptr);
    EXPECT_EQ(engine._getPageAddr(-1), nullptr);
    EXPECT_EQ(engine._getPageAddr(2), nullptr);
    EXPECT_FALSE(engine._getPageImage(-1).isValid());
    EXPECT_FALSE(engine._getPageImage(2).isValid());
    EXPECT_TRUE(engine._getPageImage(1).isValid());

    const NRipTransformManager::List& threeList =
        *three->GetTransformationManager(1)->GetTransformationsPtr();
    const NRipTransformManager::List& oneList =
        *one->GetTransformationManager(1)->GetTransformationsPtr();
    struct Case
    {
        int page, object, transform;
        NRipTransform* expected;
    };
    // With three transforms in object 1, index 2 finds the last and 3 finds nothing. Page 1 exists
    // but has no objects, page 2 does not exist, and a negative index in any position gives null.
    const Case cases[] = {
        {0, 0, 0, oneList[0]},    {0, 0, 1, nullptr},       {0, 1, 0, threeList[0]},
        {0, 1, 2, threeList[2]},  {0, 1, 3, nullptr},       {0, 2, 0, nullptr},
        {0, -1, 0, nullptr},      {0, 0, -1, nullptr},      {-1, 0, 0, nullptr},
        {1, 0, 0, nullptr},       {2, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << ", " << c.object << ", " << c.transform);
        EXPECT_EQ(engine._getTransformAddr(c.page, c.object, c.transform), c.expected);
    }
}

// Each page noted the matrix it saw when composed, so the test checks what the pages were really
// given. PageCount serves as the read that makes them compose.
TEST_F(NRipEngineTest, ZoomReachesEveryPageAndMarksTheEngine)
{
    HandMadePage* first = addPage(blank(3, 3));
    HandMadePage* second = addPage(blank(3, 3));
    NRipEngine engine(&job, nullptr);
    ASSERT_EQ(engine.PageCount(), 2);

    QorVTransform half;
    // The two factors differ, so exchanging the horizontal and the vertical one would show.
    half.qorScale(0.5, 0.25);
    EXPECT_EQ(engine.SetZoom(0.5, 0.25), 0);
    EXPECT_TRUE(engine.NeedPreprocess());
    ASSERT_EQ(engine.PageCount(), 2);
    EXPECT_TRUE(sameMatrix(first->seen, half));
    EXPECT_TRUE(sameMatrix(second->seen, half));

    // A zoom of 1 (to four decimals) is the identity; so is the restored default.
    EXPECT_EQ(engine.SetZoom(1.00001, 1), 0);
    ASSERT_EQ(engine.PageCount(), 2);
    EXPECT_TRUE(first->seen.qorIsIdentity());
    // Set again so that restoring the default has a zoom to remove. No read follows it, so this
    // zoom is never composed.
    engine.SetZoom(0.5, 0.25);
    EXPECT_EQ(engine.RestoreDefaultMatrix(), 0);
    EXPECT_TRUE(engine.NeedPreprocess());
    ASSERT_EQ(engine.PageCount(), 2);
    EXPECT_TRUE(second->seen.qorIsIdentity());
    // One composition for each of the four PageCount calls. The zoom that was replaced before
    // being read added none.
    EXPECT_EQ(first->composed, 4);
}

TEST_F(NRipEngineTest, TheHostsNotificationsMarkInvalidateOrReset)
{
    struct Case
    {
        const char* name;
        int refactorsAfter;          // the job's refactor calls once posted
        size_t unrefactors;
    };
    // Counting the pages has already caused one refactor pass. Preprocess adds nothing to it,
    // Invalidate drops the refactored state and leaves the next pass to the next operation, and
    // Reset drops it and refactors at once, which makes two.
    const Case cases[] = {
        {"Preprocess", 1, 0},
        {"Invalidate", 1, 1},
        {"Reset", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeJob marked;
        marked.LayoutAddr()->PushBack(new HandMadePage(blank(2, 2)));
        NRipEngine engine(&marked, nullptr);
        ASSERT_EQ(engine.PageCount(), 1);
        ASSERT_FALSE(engine.NeedPreprocess());

        // The centre hands the notification to its observers before the checks below run, and no
        // operation comes in between. What they see is the effect of the notification alone.
        engine.NotificationCenter()->postNotification(new NNotification(c.name, &marked),
                                                      nullptr);
        EXPECT_TRUE(engine.NeedPreprocess());
        EXPECT_EQ(engine._getPageAddr(0), nullptr);
        EXPECT_EQ(marked.refactors, c.refactorsAfter);
        ASSERT_EQ(marked.unrefactors.size(), c.unrefactors);
        if (c.unrefactors) {
            EXPECT_EQ(marked.unrefactors.front(), 1u);
        }
    }
}

TEST_F(NRipEngineTest, TheExportCanvasIsThePageWithTheOutputsChannelNames)
{
    addPage(blank(3, 3));
    // The page to be exported has another size and a multiband interpretation, so a canvas made
    // from page 0 by mistake would show in its width.
    addPage([] { return patternImage(6, 4, 3, 72, VIPS_INTERPRETATION_MULTIBAND); });
    for (const char* name : {"Rot", "Gruen", "Blau"})
        job.inkNames.push_back(NString(name));
    // One entry for each of the three ink names.
    job.inkColors.assign(3, _DisplayInfo{0, {65535, 0, 0, 0}, 100, 2, 0});
    NRipEngine engine(&job, nullptr);
    ASSERT_EQ(engine.PageCount(), 2);

    QorVImage canvas = engine._doPrepareCanvas(1);
    ASSERT_TRUE(canvas.isValid());
    EXPECT_EQ(canvas.Xsize(), 6);
    EXPECT_EQ(pixelsOf(canvas), pixelsOf(engine._getPageImage(1)));
    // The names travel as Pascal strings in the image's resource section.
    const void* section = nullptr;
    size_t length = 0;
    // The section is owned by the image, so it is copied into a string while the canvas is alive.
    ASSERT_EQ(vips_image_get_blob(canvas.image(), "photoshop-resources-data", &section, &length),
              0);
    const std::string bytes(static_cast<const char*>(section), length);
    // Each name follows a byte holding its length: 3 for Rot, 5 for Gruen, 4 for Blau. The literal
    // is split before "Blau" because B is a hexadecimal digit, and the escape \x04 would otherwise
    // swallow it and the letters that fit.
    EXPECT_NE(bytes.find("\x03Rot\x05Gruen\x04" "Blau"), std::string::npos);

    // No page: an invalid image, the image library's failure reported.
    EXPECT_FALSE(engine._doPrepareCanvas(2).isValid());
    EXPECT_FALSE(engine._doPrepareCanvas(-1).isValid());
    ASSERT_EQ(handler.reports.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The rest of the text is left open.
    for (const std::string& report : handler.reports)
        EXPECT_EQ(report.rfind("120 ", 0), 0u) << report;
    handler.reports.clear();
}

// The handler is first called directly with values of the test's choosing, and then connected to a
// real evaluation, where the percentages come from libvips.
TEST_F(NRipEngineTest, ProgressReachesTheHostAtMostAtOneHundred)
{
    NRipEngine engine(&job, nullptr);
    // Without a callback, or without progress, nothing is called.
    VipsProgress progress{};
    progress.percent = 50;
    gPercents.clear();
    // No callback has been set yet, so the percentage goes nowhere. A missing progress or a
    // missing engine must be harmless too, as checked once the callback is in place.
    EXPECT_EQ(NRipEngine::Notify_CallBack(nullptr, &progress, &engine), 0);

    engine.SetNotifyFn(&notePercent, &gPercents);
    EXPECT_EQ(engine.GetNotifyFn(), &notePercent);
    EXPECT_EQ(engine.GetNotifyFnUserData(), &gPercents);
    EXPECT_EQ(NRipEngine::Notify_CallBack(nullptr, nullptr, &engine), 0);
    EXPECT_EQ(NRipEngine::Notify_CallBack(nullptr, &progress, nullptr), 0);
    EXPECT_TRUE(gPercents.empty());

    // Values up to 100 pass unchanged, while 101 and 250 both arrive as 100.
    const int reported[] = {0, 37, 100, 101, 250};
    const double expected[] = {0, 37, 100, 100, 100};
    for (int percent : reported) {
        progress.percent = percent;
        EXPECT_EQ(NRipEngine::Notify_CallBack(nullptr, &progress, &engine), 0);
    }
    EXPECT_EQ(gPercents, std::vector<double>(std::begin(expected), std::end(expected)));

    // Connected to libvips' own signal, every percent reaches the host in order, at most 100.
    gPercents.clear();
    // Enlarged to 2560 x 2560 pixels, which gives the evaluation enough work to report its
    // progress.
    QorVImage enlarged = patternImage(64, 64, 3, 72).zoom(40, 40);
    // libvips emits its progress signals only for an image that has progress switched on.
    vips_image_set_progress(enlarged.image(), TRUE);
    g_signal_connect(enlarged.image(), "eval", G_CALLBACK(NRipEngine::Notify_CallBack), &engine);
    double average = 0;
    // Averaging needs every pixel, so it evaluates the whole image and lets the signals fire.
    ASSERT_EQ(vips_avg(enlarged.image(), &average, nullptr), 0) << vips_error_buffer();
    std::lock_guard<std::mutex> lock(gPercentsLock);
    ASSERT_FALSE(gPercents.empty());
    // Equal neighbours are allowed, since the same whole percentage may be reported more than
    // once.
    for (size_t i = 0; i < gPercents.size(); ++i) {
        EXPECT_LE(gPercents[i], 100.0);
        if (i > 0) {
            EXPECT_GE(gPercents[i], gPercents[i - 1]);
        }
    }

    // A lambda without captures converts to a plain function pointer. It is only stored and read
    // back here, not called.
    int (*pageFn)(int, int, void*) = [](int, int, void*) { return 0; };
    engine.SetPageNotifyFn(pageFn, &job);
    EXPECT_EQ(engine.GetPageNotifyFn(), pageFn);
    EXPECT_EQ(engine.GetPageNotifyFnUserData(), &job);
}

// One thread reads the page while the test aborts from another. The read must fail, but what it
// uses must stay until the thread is done, so the cleaning up is checked separately through
// _doDeferredAbort.
TEST_F(NRipEngineTest, AbortDuringAWholePageReadFailsTheReadAndDefersTheCleanUp)
{
    NRImage* source = addImageSource();
    // A page that takes long to read: the source enlarged to about two gigapixels.
    addPage([source] {
        // 8 x 6 pixels enlarged 6000 times make 48000 x 36000. The pipeline is only described
        // here, so composing stays quick and the time is spent when somebody reads the pixels.
        QorVImage* image = source->GetImage(nullptr);
        return image ? image->zoom(6000, 6000) : QorVImage();
    });
    NRipEngine engine(&job, nullptr);
    QorVImage page = engine.GetFromCollection(0);
    ASSERT_TRUE(page.isValid());
    ASSERT_TRUE(source->IsOpen());

    std::atomic<bool> started{false};
    vips_image_set_progress(page.image(), TRUE);
    g_signal_connect(page.image(), "eval", G_CALLBACK(noteEval), &started);
    // Starts at 1, which is neither the 0 of a successful read nor the -1 of a failed one.
    std::atomic<int> readResult{1};
    std::thread reader([&] {
        double average = 0;
        readResult = vips_avg(page.image(), &average, nullptr);
    });
    // Waits up to ten seconds, in steps of 5 ms, for the first progress signal. An abort before
    // that could come too early and leave the read running in full.
    for (int i = 0; i < 2000 && !started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(started);

    const int aborted = engine.Abort();
    // The reader uses `page` and the local flags by reference, so it has to be finished before any
    // of them goes. Its result is looked at after this.
    reader.join();
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(readResult, -1);
    // Removes the message left by the aborted read, so that an error text printed further down
    // belongs to its own failure.
    vips_error_clear();
    // Nothing was freed under the read: the collection and the source stay until the next call.
    EXPECT_TRUE(engine.AbortPending());
    // The engine does not count as marked yet: the abort is noted, but the collection still
    // stands.
    EXPECT_FALSE(engine.NeedPreprocess());
    EXPECT_TRUE(engine._getPageImage(0).isValid());
    EXPECT_NE(engine._getPageAddr(0), nullptr);
    EXPECT_TRUE(source->IsOpen());

    // The next call under the lock empties the engine and closes the sources, once.
    EXPECT_EQ(engine._doDeferredAbort(), 0);
    EXPECT_FALSE(engine.AbortPending());
    EXPECT_TRUE(engine.NeedPreprocess());
    EXPECT_FALSE(engine._getPageImage(0).isValid());
    EXPECT_EQ(engine._getPageAddr(0), nullptr);
    EXPECT_FALSE(source->IsOpen());

    // The engine works again: the page is composed anew and a small area reads.
    QorVImage again = engine.GetFromCollection(0);
    ASSERT_TRUE(again.isValid());
    // Only the pixels needed for these 32 x 32 are computed, so the huge page can be tried without
    // reading all of it.
    QorVImage corner = again.extract_area(0, 0, 32, 32);
    double average = 0;
    EXPECT_EQ(vips_avg(corner.image(), &average, nullptr), 0) << vips_error_buffer();
    // Nothing is pending any more, so a second call returns 0 and leaves the new composition
    // alone. The mark would be set if it had emptied the engine again.
    EXPECT_EQ(engine._doDeferredAbort(), 0);
    EXPECT_FALSE(engine.NeedPreprocess());
}

TEST_F(NRipEngineTest, AbortWithoutAJobOrAtCloseIsSafe)
{
    NRipEngine none(nullptr, nullptr);
    // Without a job there is nothing to stop, so the call fails and leaves no abort pending
    // either.
    EXPECT_EQ(none.Abort(), -1);
    EXPECT_FALSE(none.AbortPending());

    // An abort left pending is honoured when the engine goes: the sources are closed.
    NRImage* source = addImageSource();
    addPage([source] {
        QorVImage* image = source->GetImage(nullptr);
        return image ? image->copy() : QorVImage();
    });
    {
        NRipEngine engine(&job, nullptr);
        ASSERT_EQ(engine.PageCount(), 1);
        ASSERT_TRUE(source->IsOpen());
        // No operation follows, so the pending clean-up is left to the engine's destructor at the
        // end of this block.
        EXPECT_EQ(engine.Abort(), 0);
    }
    // The source can still be asked because the fixture's job, and not the engine, holds it.
    EXPECT_FALSE(source->IsOpen());
}

// Engine and job are destroyed one after the other, in nested blocks, so that the limit can be
// read between the two and the change traced to the right one.
TEST_F(NRipEngineTest, DeletingTheJobAfterItsEngineResetsTheMemoryLimit)
{
    // These are global to the process, so they are saved and put back for the tests that follow.
    // The checks in between are EXPECTs, which do not leave the function, so the lines that
    // restore them are reached even if one fails.
    const int savedUser = im__user_max_mem;
    const int savedGlobal = im__global_max_mem;
    im__global_max_mem = 100 * 1000 * 1000;
    // A value that no share of the budget would give, so it is plain whether somebody has replaced
    // it.
    QorVips::SetMaxMemory(1234);
    {
        auto deleted = std::make_unique<HandMadeJob>();
        {
            NRipEngine engine(deleted.get(), nullptr);
        }
        // The engine leaves the limit alone; the job puts it back to 60 % of the budget.
        EXPECT_EQ(QorVips::GetMaxMemory(), 1234);
    }
    // 60 % of the 100,000,000 set above.
    EXPECT_EQ(QorVips::GetMaxMemory(), 60 * 1000 * 1000);
    im__user_max_mem = savedUser;
    im__global_max_mem = savedGlobal;
}

// ---- Over a real job -------------------------------------------------------------------------

class NRipEngineJobTest : public ImageSourcesTest
{
protected:
    // A job at 72 dpi in RGB whose pages (width and height in points) each show one object
    // filling the page with a solid image of one colour.
    std::unique_ptr<NRipJob> pagesJob(const std::vector<std::pair<int, int>>& sizes)
    {
        std::string sources;
        std::string pages;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            const std::string w = std::to_string(sizes[i].first);
            const std::string h = std::to_string(sizes[i].second);
            const std::string file = path("page" + id + ".v");
            // Multiplying by 0 and adding 90 turns every sample into 90, whatever the pattern was.
            // The result of lin is floating point, so it is clipped back to 8-bit samples before
            // it is saved.
            QorVImage solid = patternImage(sizes[i].first, sizes[i].second, 3, 72).lin(0, 90);
            saveImage(solid.clip2fmt(0), file, "vipssave", nullptr);
            sources += "<Source Id=\"" + id + "\" URL=\"" + file + "\"/>";
            pages += "<Page Id=\"" + id + "\" width=\"" + w + "\" height=\"" + h +
                     "\"><Objects><Object Id=\"1\" SourceID=\"" + id +
                     "\" left=\"0\" top=\"0\" width=\"" + w + "\" height=\"" + h +
                     "\"/></Objects></Page>";
        }
        return jobFromText("<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72"
                           "</ResolutionY><Space>RGB</Space></Output><Sources>" +
                           sources + "</Sources><Layout>" + pages + "</Layout></Job>");
    }

    std::unique_ptr<NRipJob> jobFromText(const std::string& text)
    {
        NXML xml;
        // Not fatal, since the function has to return a job. The printed text shows which XML was
        // refused.
        EXPECT_TRUE(xml.SetAsString(text)) << text;
        NPath base(folder + "/", 4);
        return std::make_unique<NRipJob>(&xml, base, nullptr, nullptr, nullptr);
    }
};

// The same failure as with the hand-made job, but reached through a layout parsed from XML that is
// present and empty.
TEST_F(NRipEngineJobTest, ALayoutWithoutPagesFailsThePreprocessAndKeepsTheMark)
{
    std::unique_ptr<NRipJob> job = jobFromText(
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space></Output><Layout/></Job>");
    NRipEngine engine(job.get(), nullptr);
    EXPECT_EQ(engine._preprocess(), -1);
    EXPECT_TRUE(engine.NeedPreprocess());
    EXPECT_THROW(engine.PageCount(), QorRuntimeException);
}

TEST_F(NRipEngineJobTest, PagesComposeAtTheZoomAndOnlyOnce)
{
    std::unique_ptr<NRipJob> job = pagesJob({{40, 30}, {24, 16}});
    NRipEngine engine(job.get(), nullptr);
    ASSERT_EQ(engine.PageCount(), 2);
    QorVImage first = engine.GetFromCollection(0);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.Xsize(), 40);
    EXPECT_EQ(first.Ysize(), 30);
    EXPECT_EQ(engine.GetFromCollection(1).Xsize(), 24);
    // Without a change the same pipelines are served.
    EXPECT_EQ(engine.GetFromCollection(0).image(), first.image());
    ASSERT_EQ(engine._getPageAddr(0)->Size(), 1u);

    struct Case
    {
        double zoom;
        int width, height;
    };
    // Each zoom replaces the one before and is not multiplied with it: 1 after 0.5 gives the full
    // 40 x 30 again. At 0.25 the height would be 7.5 pixels, hence the tolerance of one pixel
    // below.
    const Case cases[] = {{0.5, 20, 15}, {1, 40, 30}, {0.25, 10, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(engine.SetZoom(c.zoom, c.zoom), 0);
        QorVImage page = engine.GetFromCollection(0);
        ASSERT_TRUE(page.isValid());
        EXPECT_NEAR(page.Xsize(), c.width, 1);
        EXPECT_NEAR(page.Ysize(), c.height, 1);
    }
    // Evaluated, the page shows its object's pixels.
    EXPECT_EQ(engine.SetZoom(1, 1), 0);
    std::vector<unsigned char> pixels = pixelsOf(engine.GetFromCollection(0));
    ASSERT_EQ(pixels.size(), 40u * 30u * 3u);
    // The second band of the pixel in column 7 of row 10: (10 * 40 + 7) * 3 + 1 is 1222. The
    // source is solid, so any sample would be 90.
    EXPECT_EQ(pixels[(10 * 40 + 7) * 3 + 1], 90);
}

TEST_F(NRipEngineJobTest, AbortDuringAWholePageReadLeavesTheCleanUpToTheNextCall)
{
    // The small job writes the source "page1.v"; the large one fills a page of 20000 points
    // square at 72 dpi with it enlarged: a long read.
    pagesJob({{8, 6}});
    // The job returned by the call above is discarded at once, as only the file it wrote is
    // needed. This page is 20000 x 20000 pixels, while its source has 8 x 6.
    std::unique_ptr<NRipJob> large = jobFromText(
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + path("page1.v") +
        "\"/></Sources><Layout><Page Id=\"1\" width=\"20000\" height=\"20000\"><Objects>"
        "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"20000\" "
        "height=\"20000\"/></Objects></Page></Layout></Job>");
    NRipEngine engine(large.get(), nullptr);
    QorVImage page = engine.GetFromCollection(0);
    ASSERT_TRUE(page.isValid());
    // Looked up in the job by the Id given in the XML, to watch whether the source file is open.
    auto* source = dynamic_cast<NRImage*>(large->GetSourceObjectByID(NString("1")));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->IsOpen());

    std::atomic<bool> started{false};
    vips_image_set_progress(page.image(), TRUE);
    g_signal_connect(page.image(), "eval", G_CALLBACK(noteEval), &started);
    std::atomic<int> readResult{1};
    std::thread reader([&] {
        double average = 0;
        readResult = vips_avg(page.image(), &average, nullptr);
    });
    // The abort has to hit a read that is under way, so the test first waits for a sign of
    // progress, for ten seconds at most.
    for (int i = 0; i < 2000 && !started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(started);
    const int aborted = engine.Abort();
    reader.join();
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(readResult, -1);
    vips_error_clear();
    // The reader has ended, but nobody has called the engine since the abort. The page and its
    // source are therefore still in place.
    EXPECT_TRUE(engine._getPageImage(0).isValid());
    EXPECT_TRUE(source->IsOpen());

    // From here on the clean-up is done: the source is closed and the collection is empty, and the
    // following read has to open and compose everything again.
    EXPECT_EQ(engine._doDeferredAbort(), 0);
    EXPECT_FALSE(source->IsOpen());
    EXPECT_FALSE(engine._getPageImage(0).isValid());
    QorVImage again = engine.GetFromCollection(0);
    ASSERT_TRUE(again.isValid());
    std::vector<unsigned char> corner = pixelsOf(again.extract_area(0, 0, 16, 16));
    ASSERT_EQ(corner.size(), 16u * 16u * 3u);
    // The second band of the first pixel. Enlarging a solid image leaves its value at 90, so the
    // source was really read again after having been closed.
    EXPECT_EQ(corner[1], 90);
}
