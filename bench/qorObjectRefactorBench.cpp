// qorObjectRefactorBench.cpp (benchmarks)
// The placed object's refactor under a real job: the time per object when 1 000 objects share
// the job, against the time per object when 100 do (the baseline); the ratio should stay near
// 1, since an object's pass must not grow with the number of its siblings.

#include "QorBenchSupport.h"

#include "NPath.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NXML.h"
#include "QorCodecs.h"
#include "QorVips.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "qorObjectRefactorBench";
const int kSide = 64;

void startEngine()
{
    static const bool started = [] {
        qor_codecs_install();
        QorVips::InitWorld(1024, 64ul << 20, 0);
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

// A job of one source, its output, sources and source cache ready as its own pass leaves them,
// holding `count` objects on that source.
struct Scene
{
    Scene(const std::string& source, int count)
    {
        NXML document;
        if (!document.SetAsString("<Job><Output><ResolutionX>72</ResolutionX>"
                                  "<ResolutionY>72</ResolutionY><Space>RGB</Space></Output>"
                                  "<Sources><Source Id=\"1\" URL=\"" + source +
                                  "\"/></Sources></Job>"))
            vips_error_exit("job text");
        NPath folder(scratchFolder(kProgram) + "/");
        job = std::make_unique<NRipJob>(&document, folder, nullptr, nullptr, nullptr);
        if (job->OutputAddr()->Refactor(0, nullptr) || job->SourcesAddr()->Refactor(0, nullptr) ||
            job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr))
            vips_error_exit("job");
        for (int i = 0; i < count; ++i) {
            NXML element;
            const std::string left = std::to_string((i % 20) * kSide);
            const std::string top = std::to_string((i / 20) * kSide);
            if (!element.SetAsString("<Object Id=\"" + std::to_string(i + 1) +
                                     "\" SourceID=\"1\" left=\"" + left + "\" top=\"" + top +
                                     "\" width=\"32\" height=\"32\" rotation=\"90\"/>"))
                vips_error_exit("object text");
            objects.emplace_back(std::make_unique<NRipObject>(&element, job.get()));
        }
    }

    ~Scene()
    {
        objects.clear();
        job.reset();
    }

    // Seconds per object of one pass over every object; the working copies are dropped
    // outside the timing (the object's own, so that the job is not told).
    double perObject()
    {
        for (auto& object : objects)
            object->NRipBaseObject::Unrefactor(0);
        const auto start = std::chrono::steady_clock::now();
        for (auto& object : objects)
            if (object->Refactor(0, nullptr) != 0)
                vips_error_exit("refactor");
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return elapsed / double(objects.size());
    }

    std::unique_ptr<NRipJob> job;
    std::vector<std::unique_ptr<NRipObject>> objects;
};

void BM_ObjectRefactorPerObject(benchmark::State& state)
{
    startEngine();
    const std::string source = sourceFile();
    Scene many(source, 1000);
    Scene few(source, 100);
    many.perObject();
    few.perObject();
    const auto [manyTotal, fewTotal] =
        takeTurns(state, [&] { return many.perObject(); }, [&] { return few.perObject(); });
    state.counters["per_object_1000_us"] = manyTotal / double(state.iterations()) * 1e6;
    state.counters["per_object_100_us"] = fewTotal / double(state.iterations()) * 1e6;
    state.counters["ratio"] = manyTotal / fewTotal;
}
BENCHMARK(BM_ObjectRefactorPerObject)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
