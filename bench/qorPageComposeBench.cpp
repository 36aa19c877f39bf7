// qorPageComposeBench.cpp (benchmarks)
// The page image against one plain many-image insert of the same object images onto the same
// canvas: building the pipeline of a 1 000-object page, and computing a 4000 x 4000 page of 200
// objects. The objects answer prepared images, so what is measured is the composition.

#include "NPath.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NXML.h"
#include "QorBenchSupport.h"
#include "QorPackage.h"
#include "QorVImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSide = 4000;
const int kObjectSide = 64;

// A placed object whose refactor only makes its working copy and whose image is given.
class BenchObject : public NRipObject
{
public:
    BenchObject(NDataContainer* data, const QorVImage& image) : NRipObject(data, nullptr),
        image(image)
    {
    }
    using NRipObject::CreateImage;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override
    {
        return _getById(1) ? 0 : NRipBaseObject::Refactor(flags, scope);
    }
    QorVImage CreateImage(QorVTransform*) override { return image; }

private:
    QorVImage image;
};

// A 4000 x 4000 RGB page at 72 dpi under a real job, with `count` objects of 64 x 64 pixels
// on a grid, and the same images and places for the plain insert.
struct Scene
{
    explicit Scene(int count)
    {
        startVips("qorPageComposeBench", {[] { qor_load_plugin("ondrel"); }});
        NXML description;
        description.SetAsString("<Job><Output><ResolutionX>72</ResolutionX>"
                                "<ResolutionY>72</ResolutionY><ResolutionUnits>dpi"
                                "</ResolutionUnits><Space>RGB</Space></Output></Job>");
        job = std::make_unique<NRipJob>(&description, folder, nullptr, nullptr, nullptr);
        job->OutputAddr()->Refactor(0, nullptr);

        NXML pageXML;
        pageXML.SetAsString("<Page width=\"4000\" height=\"4000\"/>");
        page = std::make_unique<NRipPage>();
        page->SetParent(job.get());
        page->SetData(&pageXML);

        const int perRow = kSide / kObjectSide;
        for (int i = 0; i < count; ++i) {
            const int x = (i % perRow) * kObjectSide;
            const int y = (i / perRow % perRow) * kObjectSide;
            NXML objectXML;
            objectXML.SetAsString("<Object Id=\"" + std::to_string(i + 1) + "\" left=\"" +
                                  std::to_string(x) + "\" top=\"" + std::to_string(y) +
                                  "\" width=\"64\" height=\"64\"/>");
            // Each object's image in memory, as a cached source is: both sides read them.
            VipsImage* detail = pattern(kObjectSide, kObjectSide, 3);
            const QorVImage image = QorVImage(detail).write();
            g_object_unref(detail);
            page->PushBack(new BenchObject(&objectXML, image));
            images.push_back(image);
            xs.push_back(x);
            ys.push_back(y);
        }
        page->Refactor(0, nullptr);
    }

    QorVImage plain() const
    {
        QorVImage canvas;
        canvas = canvas.qorWhiteRgb(kSide, kSide, 3, 72 / 25.4, 72 / 25.4, 8);
        return canvas.qorInsertMany(const_cast<QorVImage*>(images.data()),
                                    const_cast<int*>(xs.data()), const_cast<int*>(ys.data()),
                                    static_cast<int>(images.size()));
    }

    NPath folder;
    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipPage> page;
    std::vector<QorVImage> images;
    std::vector<int> xs;
    std::vector<int> ys;
};

template <class Make>
double timed(Make make, bool evaluate)
{
    const Clock::time_point t0 = Clock::now();
    QorVImage image = make();
    if (evaluate)
        image = image.write();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!image.isValid())
        throw std::runtime_error("no image");
    return seconds;
}

void compare(benchmark::State& state, int count, bool evaluate)
{
    Scene scene(count);
    // libvips makes its operation classes on their first call, once a process: made here, so
    // that the side that happens to go first is not charged for both. What the page keeps of
    // its objects is still made in its first turn.
    if (!scene.plain().isValid())
        throw std::runtime_error("no image");
    const auto result = takeTurns(
        state,
        [&] {
            // The page keeps its last image; dropped untimed, as the plain side drops its own.
            scene.page->DisposeImage();
            return timed(
                [&] { return scene.page->CreateImage(static_cast<QorVTransform*>(nullptr)); },
                evaluate);
        },
        [&] { return timed([&] { return scene.plain(); }, evaluate); });
    const double n = double(state.iterations());
    state.counters["page_ms"] = result.first / n * 1e3;
    state.counters["insert_ms"] = result.second / n * 1e3;
    state.counters["ratio"] = result.first / result.second;
}

// The pipeline alone, 1 000 objects: at most 1.5 times the plain insert.
void BM_PagePipelineBuild(benchmark::State& state)
{
    compare(state, 1000, false);
}
BENCHMARK(BM_PagePipelineBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

// Every pixel of a 4000 x 4000 page of 200 objects: at most 1.1 times the plain insert.
void BM_PageEvaluate(benchmark::State& state)
{
    compare(state, 200, true);
}
BENCHMARK(BM_PageEvaluate)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
