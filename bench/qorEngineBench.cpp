// qorEngineBench.cpp (benchmarks)
// The engine's preprocess (job refactor, page collection and composition, no pixels) of a
// one-page job with 500 objects on one source, against a plain loop of 500 vips_insert calls
// onto one canvas; libvips' tracked memory after the preprocess.

#include "QorBenchSupport.h"

#include "NPath.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NXML.h"
#include "QorCodecs.h"
#include "QorVips.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace {

const char* const kProgram = "qorEngineBench";
const int kObjects = 500;
const int kColumns = 25;
const int kSide = 64;                   // points at 72 dpi: pixels

// The image layer as the engine starts it, the system's own loaders included.
void startEngine()
{
    static const bool started = [] {
        qor_codecs_install();
        QorVips::InitWorld(1024, 64ul << 20, 0);
        vips_cache_set_max(0);
        return true;
    }();
    (void) started;
}

std::string sourceFile()
{
    return writtenOnce(
        scratchFolder(kProgram) + "/source.v", [] { return pattern(kSide, kSide); },
        [](VipsImage* image, const char* path) { return vips_vipssave(image, path, nullptr); });
}

int columnOf(int i) { return (i % kColumns) * kSide; }
int rowOf(int i) { return (i / kColumns) * kSide; }

// One page holding every object, each on the one source at its own place of a grid.
std::string jobText(const std::string& source)
{
    const int width = kColumns * kSide;
    const int height = (kObjects + kColumns - 1) / kColumns * kSide;
    std::string objects;
    for (int i = 0; i < kObjects; ++i)
        objects += "<Object Id=\"" + std::to_string(i + 1) + "\" SourceID=\"1\" left=\"" +
                   std::to_string(columnOf(i)) + "\" top=\"" + std::to_string(rowOf(i)) +
                   "\" width=\"" + std::to_string(kSide) + "\" height=\"" +
                   std::to_string(kSide) + "\"/>";
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" +
           source + "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\"><Objects>" + objects +
           "</Objects></Page></Layout></Job>";
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EnginePreprocess(benchmark::State& state)
{
    startEngine();
    const std::string source = sourceFile();
    NXML document;
    if (!document.SetAsString(jobText(source)))
        vips_error_exit("job text");
    NPath folder(scratchFolder(kProgram) + "/");
    const int width = kColumns * kSide;
    const int height = (kObjects + kColumns - 1) / kColumns * kSide;
    double trackedMiB = 0;

    // The job is loaded and the engine made outside the timing: the preprocess is timed.
    auto ours = [&] {
        NRipJob job(&document, folder, nullptr, nullptr, nullptr);
        NRipEngine engine(&job, nullptr);
        const auto start = std::chrono::steady_clock::now();
        QorVImage page = engine.GetFromCollection(0);
        const double elapsed = secondsSince(start);
        if (!page.isValid() || page.Xsize() != width || page.Ysize() != height)
            vips_error_exit("preprocess");
        trackedMiB = double(vips_tracked_get_mem()) / (1 << 20);
        return elapsed;
    };
    auto plain = [&] {
        const auto start = std::chrono::steady_clock::now();
        VipsImage* tile = vips_image_new_from_file(source.c_str(), nullptr);
        VipsImage* canvas = nullptr;
        if (!tile || vips_black(&canvas, width, height, "bands", 3, nullptr))
            vips_error_exit("canvas");
        for (int i = 0; i < kObjects; ++i) {
            VipsImage* next = nullptr;
            if (vips_insert(canvas, tile, &next, columnOf(i), rowOf(i), nullptr))
                vips_error_exit("insert");
            g_object_unref(canvas);
            canvas = next;
        }
        const double elapsed = secondsSince(start);
        g_object_unref(canvas);
        g_object_unref(tile);
        return elapsed;
    };
    // Once, outside the timing: the last object sits at its place with the source's pixels.
    {
        NRipJob job(&document, folder, nullptr, nullptr, nullptr);
        NRipEngine engine(&job, nullptr);
        QorVImage page = engine.GetFromCollection(0);
        VipsImage* last = nullptr;
        VipsImage* tile = vips_image_new_from_file(source.c_str(), nullptr);
        double placed = -1, original = -2;
        if (!tile || vips_extract_area(page.image(), &last, columnOf(kObjects - 1),
                                       rowOf(kObjects - 1), kSide, kSide, nullptr) ||
            vips_avg(last, &placed, nullptr) || vips_avg(tile, &original, nullptr) ||
            std::abs(placed - original) > 0.5)
            vips_error_exit("composed page");
        g_object_unref(last);
        g_object_unref(tile);
    }
    ours();
    plain();
    const auto [oursTotal, plainTotal] = takeTurns(state, ours, plain);
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["plain_s"] = plainTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / plainTotal;
    state.counters["tracked_MiB"] = trackedMiB;
}
BENCHMARK(BM_EnginePreprocess)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
