// ProbeEngineTest.cpp (qorRipEngine tests)
// The render engine over real jobs loaded from text: the preprocess and its failure, the page
// collection's bounds, zoom, the temporary folder, progress and an abort beside a read.

#include "ImageSourcesTestSupport.h"

#include "NException.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NPath.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipPage.h"
#include "NRUrl.h"
#include "NXML.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

class ProbeEngineTest : public ImageSourcesTest
{
protected:
    // A job loaded from `text` (its folder is the test's) and its engine.
    void make(const std::string& text)
    {
        std::unique_ptr<NXML> xml(new NXML);
        ASSERT_TRUE(xml->SetAsString(text)) << text;
        NPath dir(folder + "/");
        engine.reset(); // the job outlives its engine
        job.reset(new NRipJob(xml.get(), dir, nullptr, nullptr, nullptr));
        engine.reset(new NRipEngine(job.get(), nullptr));
    }

    void TearDown() override
    {
        engine.reset();
        job.reset();
        ImageSourcesTest::TearDown();
    }

    // An RGB source of w x h pixels at 72 ppi and a job of `pages` pages of that size, each
    // placing it once, output RGB at 72 dpi (one point is one pixel).
    std::string pagesJob(int pages, int w, int h)
    {
        saveImage(patternImage(w, h, 3, 72.0), path("a.tif"), "tiffsave", nullptr);
        std::string text = "<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") +
                           "\"/></Sources><Layout>";
        for (int p = 0; p < pages; ++p)
            text += "<Page Id=\"" + std::to_string(p + 1) + "\" width=\"" + std::to_string(w) +
                    "\" height=\"" + std::to_string(h) + "\"><Objects><Object Id=\"1\" " +
                    "SourceID=\"1\" left=\"0\" top=\"0\" width=\"" + std::to_string(w) +
                    "\" height=\"" + std::to_string(h) + "\"/></Objects></Page>";
        text += "</Layout><Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                "<ResolutionY>72</ResolutionY></Output></Job>";
        return text;
    }

    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipEngine> engine;
};

TEST_F(ProbeEngineTest, LayoutWithoutPagesFailsAndKeepsTheMark)
{
    for (const char* layout : {"<Layout/>", "<Layout><Other/></Layout>"})
    {
        SCOPED_TRACE(layout);
        make(std::string("<Job>") + layout +
             "<Output><Space>RGB</Space><ResolutionX>72</ResolutionX></Output></Job>");
        int pre = -2;
        try
        {
            pre = engine->_preprocess();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "_preprocess threw: " << e.what();
        }
        EXPECT_EQ(pre, -1);
        EXPECT_TRUE(engine->NeedPreprocess());
        try
        {
            engine->PageCount();
            ADD_FAILURE() << "PageCount did not throw";
        }
        catch (const NException& e)
        {
            EXPECT_EQ(e.message(), "RipEngine page error. Can't do the job pre-process");
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "PageCount threw another type: " << e.what();
        }
        EXPECT_ANY_THROW(engine->GetFromPages(0));
        EXPECT_TRUE(engine->NeedPreprocess());
    }
    handler.reports.clear();
}

TEST_F(ProbeEngineTest, CollectionBoundsNeverGiveAnotherPage)
{
    make(pagesJob(2, 20, 10));
    ASSERT_EQ(engine->PageCount(), 2) << ::testing::PrintToString(handler.reports);
    NRipPage* first = engine->GetFromPages(0);
    NRipPage* last = engine->GetFromPages(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(first, last);

    for (int n : {-1, 2, 1000})
    {
        SCOPED_TRACE(n);
        EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);
        EXPECT_EQ(engine->GetFromPages(n), nullptr);
        EXPECT_EQ(engine->_getPageAddr(n), nullptr);
        EXPECT_FALSE(engine->_getPageImage(n).isValid());
        EXPECT_FALSE(engine->GetFromCollection(n).isValid());
    }
    EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);
    // Out of range the canvas is invalid (the failure of the empty image may be reported).
    EXPECT_FALSE(engine->_doPrepareCanvas(2).isValid());
    EXPECT_FALSE(engine->_doPrepareCanvas(-1).isValid());
    handler.reports.clear();
    QorVImage canvas = engine->_doPrepareCanvas(1);
    EXPECT_TRUE(handler.reports.empty()) << ::testing::PrintToString(handler.reports);
    ASSERT_TRUE(canvas.isValid());
    EXPECT_EQ(canvas.Xsize(), 20);
    EXPECT_EQ(canvas.Ysize(), 10);
    EXPECT_EQ(engine->_getPageAddr(1), last);
    EXPECT_TRUE(engine->_getPageImage(1).isValid());

    // The object has no transform of its own: index 0 is already its count.
    EXPECT_EQ(engine->_getTransformAddr(0, 0, 0), nullptr);
    EXPECT_EQ(engine->_getTransformAddr(0, 1, 0), nullptr);
    EXPECT_EQ(engine->_getTransformAddr(2, 0, 0), nullptr);
    EXPECT_EQ(engine->_getTransformAddr(-1, 0, 0), nullptr);
    EXPECT_EQ(engine->_getTransformAddr(0, -1, 0), nullptr);
}

TEST_F(ProbeEngineTest, TwoOperationsComposeOnceAndAMarkComposesAgain)
{
    make(pagesJob(1, 20, 10));
    QorVImage a = engine->GetFromCollection(0);
    QorVImage b = engine->GetFromCollection(0);
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(a.image(), b.image());
    EXPECT_FALSE(engine->NeedPreprocess());

    EXPECT_EQ(engine->DoPreprocess(), 0);
    EXPECT_TRUE(engine->NeedPreprocess());
    EXPECT_FALSE(engine->_getPageImage(0).isValid());
    QorVImage c = engine->GetFromCollection(0);
    ASSERT_TRUE(c.isValid());
    EXPECT_NE(c.image(), a.image());
}

TEST_F(ProbeEngineTest, ZoomScalesThePagesAndOneIsTheIdentity)
{
    make(pagesJob(1, 80, 40));
    struct Case
    {
        double x, y;
        int width, height;
    };
    const Case cases[] = {{0.5, 0.5, 40, 20}, {1, 1, 80, 40}, {0.25, 1, 20, 40}, {1, 1, 80, 40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y));
        EXPECT_EQ(engine->SetZoom(c.x, c.y), 0);
        EXPECT_TRUE(engine->NeedPreprocess());
        QorVImage page = engine->GetFromCollection(0);
        ASSERT_TRUE(page.isValid()) << ::testing::PrintToString(handler.reports);
        EXPECT_EQ(page.Xsize(), c.width);
        EXPECT_EQ(page.Ysize(), c.height);
    }
    // Back at 1: the page is the source, pixel for pixel.
    QorVImage page = engine->GetFromCollection(0);
    QorVImage source = patternImage(80, 40, 3, 72.0);
    EXPECT_EQ(pixelsOf(page), pixelsOf(source));
}

TEST_F(ProbeEngineTest, TempCenterIsOnePrivateFolderGoneWithTheEngine)
{
    make(pagesJob(1, 4, 4));
    NPath* first = engine->TempCenter();
    ASSERT_NE(first, nullptr);
    const std::string dir = first->ToString();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(engine->TempCenter()->ToString(), dir);

    struct stat info{};
    ASSERT_EQ(stat(dir.c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // No placeholder is left beside it.
    EXPECT_FALSE(std::filesystem::exists(dir + ".tmp"));
    std::string trimmed = dir;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    EXPECT_FALSE(std::filesystem::exists(trimmed + ".tmp"));

    std::filesystem::create_directories(trimmed + "/sub");
    writeFile(trimmed + "/sub/f.bin", "x");
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(trimmed));
}

struct ProgressLog
{
    std::vector<double> values;
    static int fn(double percent, void* data)
    {
        static_cast<ProgressLog*>(data)->values.push_back(percent);
        return 1;
    }
};

TEST_F(ProbeEngineTest, ProgressReachesTheHostCappedAtOneHundred)
{
    make(pagesJob(1, 4, 4));
    ProgressLog log;
    engine->SetNotifyFn(&ProgressLog::fn, &log);
    VipsImage* image = vips_image_new();
    VipsProgress progress{};
    progress.im = image;
    for (int percent : {0, 40, 100, 150})
    {
        progress.percent = percent;
        EXPECT_EQ(NRipEngine::Notify_CallBack(image, &progress, engine.get()), 0);
    }
    // No engine or no progress: nothing is called.
    EXPECT_EQ(NRipEngine::Notify_CallBack(image, nullptr, engine.get()), 0);
    EXPECT_EQ(NRipEngine::Notify_CallBack(image, &progress, nullptr), 0);
    g_object_unref(image);
    EXPECT_EQ(log.values, (std::vector<double>{0, 40, 100, 100}));
}

// Abort from another thread while a whole page is evaluated: the read stops, the page it reads
// stays alive under it, and the next call under the lock empties the engine and closes the
// sources.
TEST_F(ProbeEngineTest, AbortBesideAWholePageRead)
{
    // A tiled source read lazily, scaled up to a large page: slow to evaluate, cheap to write.
    saveImage(patternImage(1024, 1024, 3, 72.0), path("a.tif"), "tiffsave", "tile", TRUE, nullptr);
    make("<Job><Sources><Source Id=\"1\" URL=\"" + path("a.tif") +
         "\"/></Sources><Layout><Page Id=\"1\" width=\"5000\" height=\"5000\"><Objects>"
         "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"5000\" height=\"5000\"/>"
         "</Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
         "<ResolutionY>72</ResolutionY></Output></Job>");
    QorVImage page = engine->GetFromCollection(0);
    ASSERT_TRUE(page.isValid()) << ::testing::PrintToString(handler.reports);
    ASSERT_EQ(page.Xsize(), 5000);

    std::atomic<bool> started{false};
    std::atomic<int> outcome{0}; // 1 read, -1 failed
    std::thread reader([&] {
        started = true;
        QorVImage copy = page;
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(copy.image(), &size);
        outcome = pixels ? 1 : -1;
        g_free(pixels);
        vips_error_clear();
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const bool finishedEarly = outcome != 0;
    EXPECT_EQ(engine->Abort(), 0);
    EXPECT_TRUE(engine->AbortPending());
    reader.join();
    if (!finishedEarly)
    {
        EXPECT_EQ(outcome, -1) << "the read went on after the abort";
    }

    // Deferred clean-up under the (test's) lock.
    EXPECT_EQ(engine->_doDeferredAbort(), 0);
    EXPECT_FALSE(engine->AbortPending());
    EXPECT_TRUE(engine->NeedPreprocess());
    EXPECT_FALSE(engine->_getPageImage(0).isValid());
    EXPECT_EQ(engine->_getPageAddr(0), nullptr);
    NRipCache* cache = job->CacheAddr();
    for (unsigned i = 0; i < cache->Size(); ++i)
    {
        if (auto* url = dynamic_cast<NRUrl*>((*cache)[i]))
        {
            EXPECT_FALSE(url->IsOpen()) << i;
        }
    }

    // The engine works again after it: a fresh read of a small rectangle succeeds.
    QorVImage again = engine->GetFromCollection(0);
    ASSERT_TRUE(again.isValid()) << ::testing::PrintToString(handler.reports);
    VipsImage* cut = nullptr;
    ASSERT_EQ(vips_extract_area(again.image(), &cut, 0, 0, 8, 8, nullptr), 0);
    void* mem = nullptr;
    size_t size = 0;
    mem = vips_image_write_to_memory(cut, &size);
    EXPECT_NE(mem, nullptr) << vips_error_buffer();
    vips_error_clear();
    g_free(mem);
    g_object_unref(cut);
    handler.reports.clear();
}

// A page of blank objects has no image source for the job's abort to stop: the engine's abort
// still stops a whole-page read, and the next composition reads in full.
TEST_F(ProbeEngineTest, AbortStopsAPageWithoutImageSources)
{
    make("<Job><Layout><Page Id=\"1\" width=\"6000\" height=\"6000\"><Objects>"
         "<Object Id=\"1\" left=\"0\" top=\"0\" width=\"6000\" height=\"6000\"/>"
         "</Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
         "<ResolutionY>72</ResolutionY></Output></Job>");
    QorVImage page = engine->GetFromCollection(0);
    ASSERT_TRUE(page.isValid()) << ::testing::PrintToString(handler.reports);

    std::atomic<bool> started{false};
    std::atomic<int> outcome{0}; // 1 read, -1 failed
    std::thread reader([&] {
        started = true;
        double average = 0;
        outcome = vips_avg(page.image(), &average, nullptr) == 0 ? 1 : -1;
        vips_error_clear();
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const bool finishedEarly = outcome != 0;
    EXPECT_EQ(engine->Abort(), 0);
    reader.join();
    if (!finishedEarly)
    {
        EXPECT_EQ(outcome, -1) << "the read went on after the abort";
    }

    EXPECT_EQ(engine->_doDeferredAbort(), 0);
    QorVImage again = engine->GetFromCollection(0);
    ASSERT_TRUE(again.isValid()) << ::testing::PrintToString(handler.reports);
    double average = 0;
    EXPECT_EQ(vips_avg(again.image(), &average, nullptr), 0) << vips_error_buffer();
    EXPECT_EQ(average, 255);
    vips_error_clear();
    handler.reports.clear();
}

// Abort from another thread while the pages are being composed: nothing is freed under the
// preprocess, and after the deferred clean-up the engine composes every page again.
TEST_F(ProbeEngineTest, AbortWhileComposing)
{
    make(pagesJob(150, 8, 8));
    std::atomic<bool> done{false};
    std::atomic<int> aborts{0};
    std::thread aborter([&] {
        while (!done)
        {
            engine->Abort();
            ++aborts;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int count = -1;
    try
    {
        count = engine->PageCount();
    }
    catch (const NException&)
    {
        count = -1;
    }
    done = true;
    aborter.join();
    EXPECT_GT(aborts.load(), 0);
    // The composition itself does not check for the abort: it either finished or failed.
    EXPECT_TRUE(count == 150 || count == -1) << count;

    EXPECT_EQ(engine->_doDeferredAbort(), 0);
    EXPECT_TRUE(engine->NeedPreprocess());
    EXPECT_EQ(engine->PageCount(), 150) << ::testing::PrintToString(handler.reports);
    QorVImage last = engine->GetFromCollection(149);
    ASSERT_TRUE(last.isValid());
    EXPECT_EQ(pixelsOf(last), pixelsOf(patternImage(8, 8, 3, 72.0)));
    handler.reports.clear();
}

// Zoom factors are not validated: odd ones never bring the engine down, and 1, 1 brings the
// page back.
TEST_F(ProbeEngineTest, OddZoomFactors)
{
    make(pagesJob(1, 8, 8));
    for (double f : {0.0, -1.0, std::nan(""), 1e-9, 1e6, std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(engine->SetZoom(f, f), 0);
        const int result = engine->_preprocess();
        if (result == 0)
        {
            QorVImage page = engine->_getPageImage(0);
            EXPECT_TRUE(page.isValid());
        }
        else
        {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(engine->NeedPreprocess());
        }
    }
    handler.reports.clear();
    EXPECT_EQ(engine->SetZoom(1, 1), 0);
    QorVImage page = engine->GetFromCollection(0);
    ASSERT_TRUE(page.isValid()) << ::testing::PrintToString(handler.reports);
    EXPECT_EQ(page.Xsize(), 8);
    EXPECT_EQ(pixelsOf(page), pixelsOf(patternImage(8, 8, 3, 72.0)));
}

// An engine with a parent answers the parent's centres and listens on the parent's centre.
TEST_F(ProbeEngineTest, EngineUnderAParentEngine)
{
    make(pagesJob(1, 8, 8));
    std::unique_ptr<NXML> xml(new NXML);
    ASSERT_TRUE(xml->SetAsString(pagesJob(1, 8, 8)));
    NPath dir(folder + "/");
    NRipJob second(xml.get(), dir, nullptr, nullptr, nullptr);
    {
        NRipEngine child(&second, engine.get());
        EXPECT_EQ(child.CacheCenter(), engine->CacheCenter());
        EXPECT_EQ(child.NotificationCenter(), engine->NotificationCenter());
        EXPECT_EQ(child.FontsCenter(), engine->FontsCenter());

        ASSERT_EQ(child._preprocess(), 0) << ::testing::PrintToString(handler.reports);
        EXPECT_FALSE(child.NeedPreprocess());
        // The centre takes the notification.
        engine->NotificationCenter()->postNotification(new NNotification("Preprocess", &second),
                                                       nullptr);
        EXPECT_TRUE(child.NeedPreprocess());
    }
    // The child's registrations are gone with it: posting again reaches nobody.
    engine->NotificationCenter()->postNotification(new NNotification("Preprocess", &second),
                                                   nullptr);
    EXPECT_EQ(engine->PageCount(), 1);
}

} // namespace
