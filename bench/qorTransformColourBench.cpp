// qorTransformColourBench.cpp (benchmarks)
// 1,000 links of a refactored coloration transform against 1,000 direct qorColoration calls
// with the same filter, coloration and profile: what the transform adds at link time (no
// filter is prepared then). Each link builds a lazy 256 x 256 stage; the pixels of the last one
// are computed in both cases. Reports ours / plain as "ratio".

#include "NRColorations.h"
#include "NRipColorationExTransform.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"

#include "NXML.h"
#include "QorColorLibrary.h"
#include "QorPackage.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Links per turn, each made from the same input rather than from the previous result, so the
// pipeline stays one stage deep.
const int kLinks = 1000;
const int kSide = 256;

const char kColorations[] =
    "<Colorations Name=\"Design\"><Coloration Name=\"Red\">"
    "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "</Coloration></Colorations>";

// A job with the coloration file as source 12, the object and the manager under it, and one
// refactored coloration transform.
struct Scene
{
    Scene() : object("Object", nullptr)
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qorTransformColourBench-XXXXXX";
        folder = mkdtemp(pattern);
        file = folder + "/design.xcm";
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the job is built over it.
        std::ofstream(file, std::ios::binary) << kColorations;
        std::unique_ptr<NXML> data(new NXML);
        data->SetAsString("<Job><Sources><Source Id=\"12\" URL=\"" + file +
                          "\"/></Sources></Job>");
        NPath where(folder + "/");
        job = std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
        job->SetFlags(0x200000);
        // Output and sources are refactored before the cache starts over those sources, and all of
        // that comes before the transform's own Refactor, whose coloID of 12 names the source
        // declared above.
        job->OutputAddr()->Refactor(0, nullptr);
        job->SourcesAddr()->Refactor(0, nullptr);
        job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
        // Links the chain upwards: transform to manager, manager to object, object to job.
        object.SetParent(job.get());
        manager.SetParent(&object);
        std::unique_ptr<NXML> element(new NXML);
        element->SetAsString("<Coloration coloID=\"12\" index=\"0\"/>");
        transform.SetData(element.get());
        transform.SetParent(&manager);
        refactored = transform.Refactor(0, nullptr) == 0;
    }
    ~Scene()
    {
        // This body runs while all members still exist. The file goes before the folder because
        // rmdir removes only an empty one.
        job->Abort();
        unlink(file.c_str());
        rmdir(folder.c_str());
    }

    // Members are destroyed in reverse order, so the transform goes first, then the manager, the
    // object and the job, each before the parent it was given. Keep that order when adding
    // members.
    std::string folder;
    std::string file;
    std::unique_ptr<NRipJob> job;
    NRipObject object;
    NRipTransformManager manager;
    NRipColorationExTransform transform;
    bool refactored = false;
};

// A horizontal ramp: band 0 of vips_xyz is the x coordinate, so every row runs 0, 1, 2 up to 255
// and holds each 8-bit value once. A kSide above 256 would clip at 255 in the cast.
QorVImage design()
{
    VipsImage* xyz = nullptr;
    VipsImage* band = nullptr;
    VipsImage* typed = nullptr;
    vips_xyz(&xyz, kSide, kSide, "csize", 1, nullptr);
    vips_extract_band(xyz, &band, 0, nullptr);
    vips_cast(band, &typed, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(xyz);
    g_object_unref(band);
    QorVImage plain(typed);
    return plain.copy_set(VIPS_INTERPRETATION_B_W, 1, 1, 0, 0);
}

// Averaging has to read every pixel, which forces the lazy stage to be computed.
double last(const QorVImage& image)
{
    double average = 0;
    vips_avg(image.image(), &average, nullptr);
    benchmark::DoNotOptimize(average);
    return average;
}

void BM_ColorationLinks(benchmark::State& state)
{
    // A static initialiser runs once per process, however often the library calls this function
    // while it settles the iteration count.
    static const bool started = [] {
        vips_init("qorTransformColour_bench");
        // With libvips' operation cache off, a repeated identical operation is built anew instead
        // of being answered from the previous link.
        vips_cache_set_max(0);
        qor_load_plugin("ondrel");
        qor_colorLibrary_install();
        return true;
    }();
    (void) started;
    Scene scene;
    if (!scene.refactored) {
        state.SkipWithError("the coloration transform did not refactor");
        return;
    }
    const QorVImage in = design();
    NRipColorationExTransform& t = scene.transform;
    int64_t size = 0;
    void* data = nullptr;
    // Size and data pointer are fetched before anything is timed, so the plain loop does not pay
    // for the lookup.
    qorCMM_GetProfileInformation(t.Profile(), 2, &size, sizeof size);
    qorCMM_GetProfileInformation(t.Profile(), 3, &data, sizeof data);

    auto timed = [](auto&& body) {
        const Clock::time_point t0 = Clock::now();
        body();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto [ours, plain] = takeTurns(
        state,
        [&] {
            return timed([&] {
                QorVImage out;
                for (int i = 0; i < kLinks; ++i)
                    t.Link(in, out);
                last(out);
            });
        },
        [&] {
            return timed([&] {
                QorVImage out;
                // Filter, coloration, ink scheme, space and depth all come from the refactored
                // transform, so both sides use the same settings.
                for (int i = 0; i < kLinks; ++i)
                    out = in.qorColoration(t.Filter().get(), t.Coloration(), t.InkScheme(), data,
                                           int(size), t.Space(), t.Depth(), 0);
                last(out);
            });
        });
    const double n = double(state.iterations());
    // Total seconds become milliseconds per turn: 0.5 s over 10 iterations gives 50 ms, which over
    // 1,000 links is 50 microseconds each, the final pixel computation included.
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["ratio"] = ours / plain;
}

} // namespace

BENCHMARK(BM_ColorationLinks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
