// NRipCacheAbortTest.cpp (qorRipEngine tests)
// Aborting the cache: the image sources' running computations stop, nothing is freed under
// them, and a cache without image sources answers at once.

#include "NRipCache.h"

#include "ImageSourcesTestSupport.h"
#include "JobModelTestSupport.h"

#include "NRColorations.h"
#include "NRImage.h"
#include "NRUrl.h"
#include "NRipSources.h"

#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

void noteEval(VipsImage*, VipsProgress*, std::atomic<bool>* started)
{
    started->store(true);
}

} // namespace

class NRipCacheAbortTest : public ImageSourcesTest
{
protected:
    // A cache holding the image source of one small file written by libvips.
    void startWithImage(NRipCache& cache)
    {
        const std::string file = path("small.v");
        saveImage(patternImage(8, 6, 3, 72), file, "vipssave", nullptr);
        std::unique_ptr<NXML> data(
            makeXML("<Sources><Source Id=\"1\" URL=\"" + file + "\"/></Sources>"));
        NPath base(folder + "/");
        sources = std::make_unique<NRipSources>(data.get(), base, nullptr, nullptr, nullptr);
        sources->NRipBaseObject::Refactor(0, nullptr);
        for (auto it = sources->Begin(); it != sources->End(); ++it)
            (*it)->NRipBaseObject::Refactor(0, nullptr);
        ASSERT_EQ(cache.Start(sources.get(), 0, 0, nullptr), 0);
        ASSERT_EQ(cache.Size(), 1u);
    }

    std::unique_ptr<NRipSources> sources;
};

TEST_F(NRipCacheAbortTest, WithoutImageSourcesAnswersAtOnce)
{
    NRipCache empty;
    EXPECT_EQ(empty.Abort(), 0);

    NRipCache colorationsOnly;
    NString one("1");
    NString two("2");
    auto* colorations = new NRColorations;
    colorations->SetFileName(NPath(path("set.xcm")));
    colorationsOnly.PushBack(colorations, one, nullptr, false);
    auto* file = new NRUrl;
    file->SetFileName(NPath(path("curve.acv")));
    colorationsOnly.PushBack(file, two, nullptr, false);
    EXPECT_EQ(colorationsOnly.Abort(), 0);
    // A closed image source has nothing to stop either.
    NRipCache closed;
    startWithImage(closed);
    static_cast<NRImage*>(closed[0])->Close();
    EXPECT_EQ(closed.Abort(), 0);
}

TEST_F(NRipCacheAbortTest, ARunningReadStopsWithAnErrorAndKeepsItsImage)
{
    NRipCache cache;
    startWithImage(cache);
    auto* source = static_cast<NRImage*>(cache[0]);
    QorVImage* image = source->GetImage(nullptr);
    ASSERT_NE(image, nullptr);

    // A read that takes long: the small image enlarged to about two gigapixels.
    VipsImage* large = nullptr;
    ASSERT_EQ(vips_zoom(image->image(), &large, 6000, 6000, nullptr), 0);
    std::atomic<bool> started{false};
    vips_image_set_progress(large, TRUE);
    g_signal_connect(large, "eval", G_CALLBACK(noteEval), &started);
    std::atomic<int> readResult{1};
    std::thread reader([&] {
        double average = 0;
        readResult = vips_avg(large, &average, nullptr);
    });
    for (int i = 0; i < 2000 && !started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(started);

    const int aborted = cache.Abort();
    reader.join();
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(readResult, -1);
    vips_error_clear();
    // The source keeps its image: closing is left to the next call that holds the job.
    EXPECT_TRUE(source->IsOpen());
    EXPECT_EQ(source->GetImage(nullptr), image);
    g_object_unref(large);
    cache.Stop();
}

TEST_F(NRipCacheAbortTest, AnIdleOpenImageIsIdleAndStaysReadable)
{
    NRipCache cache;
    startWithImage(cache);
    auto* source = static_cast<NRImage*>(cache[0]);
    EXPECT_EQ(cache.Abort(), 0);
    ASSERT_TRUE(source->IsOpen());
    // Nothing was computing: the stop flag does not fail the next read.
    double average = 0;
    EXPECT_EQ(vips_avg(source->GetImage(nullptr)->image(), &average, nullptr), 0)
        << vips_error_buffer();
}
