// qorTransformMarksBench.cpp (bench)
// A 20000 x 4000 gradient strip of eleven patches over an 8-bit sRGB page of the same size,
// transform linked and fully evaluated, against vips_replicate of a row made by hand. "ratio"
// is the strip's time over the baseline's; "peak_MiB" and "plain_MiB" are the process's peak
// resident size in each, and "extra_rows" how far the strip's rises above the baseline's, in
// rows of the strip (libvips' own tiles are in both).

#include "NRipGradientTransform.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NXML.h"
#include "QorBenchSupport.h"
#include "QorPackage.h"
#include "QorPeakRss.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reports of the engine on stderr, so that a failed link says why.
class PrintingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        std::fprintf(stderr, "%s: %s\n", e.name(), e.message().c_str());
    }
};

const int kWidth = 20000;
const int kHeight = 4000;
const int kPatches = 11;
const char kStrip[] = "<Gradient Space=\"RGB\" left=\"0px\" top=\"0px\" width=\"20000px\" "
                      "height=\"4000px\" percentages=\"0,10,20,30,40,50,60,70,80,90,100\">"
                      "255,0,0@0;0,0,255@255</Gradient>";

void start()
{
    static PrintingHandler printing;
    NErrorHandler::set(&printing);
    startVips("qorTransformMarksBench", {[] { qor_load_plugin("ondrel"); }});
}

// The page under the strip: lazy black, 8-bit sRGB at 72 dpi. The wrapper does not own the
// libvips image, which is kept for the process.
QorVImage page()
{
    VipsImage *black = nullptr, *cast = nullptr;
    if (vips_black(&black, kWidth, kHeight, "bands", 3, nullptr) ||
        vips_cast(black, &cast, VIPS_FORMAT_UCHAR, nullptr))
        vips_error_exit("page");
    g_object_unref(black);
    return QorVImage(cast).copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

std::unique_ptr<NXML> xml(const std::string& text)
{
    auto made = std::make_unique<NXML>();
    made->SetAsString(text);
    return made;
}

// A placed object at 72 pixels per inch.
class PlacedObject : public NRipObject
{
public:
    PlacedObject() : NRipObject("Object", nullptr)
    {
        SetData(xml("<Object Id=\"1\"/>").get());
        NRipTransformable::Refactor(0, nullptr);
    }
    double OutputResolutionX() override { return 72; }
    double OutputResolutionY() override { return 72; }
};

// The gradient transform under a manager of a placed object of a job without sources,
// refactored once.
struct Hung
{
    Hung()
    {
        NPath where(scratchFolder("qorTransformMarksBench") + "/");
        job = std::make_unique<NRipJob>(xml("<Job><Sources/></Job>").get(), where, nullptr,
                                        nullptr, nullptr);
        owner.SetParent(job.get());
        manager.SetParent(&owner);
        transform.SetData(xml(kStrip).get());
        transform.SetParent(&manager);
        if (transform.Refactor(0, nullptr) != 0)
            vips_error_exit("gradient refactor");
    }
    QorVImage link(const QorVImage& in)
    {
        QorVImage out;
        if (transform.Link(in, out) != 0 || !out.isValid())
            vips_error_exit("gradient link");
        return out;
    }

    ~Hung() { job->Abort(); }

    std::unique_ptr<NRipJob> job;
    PlacedObject owner;
    NRipTransformManager manager;
    NRipGradientTransform transform;
};

// The baseline: one row of eleven patches written by hand, repeated to the height.
struct HandRow
{
    HandRow() : bytes(size_t(kWidth) * 3)
    {
        for (int x = 0; x < kWidth; ++x) {
            const int patch = std::min(x * kPatches / kWidth, kPatches - 1);
            const uint8_t pixel[3] = {uint8_t(255 - patch * 25), 0, uint8_t(patch * 25)};
            std::memcpy(&bytes[size_t(x) * 3], pixel, 3);
        }
    }
    VipsImage* strip() const
    {
        VipsImage *row = nullptr, *out = nullptr;
        row = vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, 1, 3,
                                         VIPS_FORMAT_UCHAR);
        if (!row || vips_replicate(row, &out, 1, kHeight, nullptr))
            vips_error_exit("replicate");
        g_object_unref(row);
        return out;
    }

    std::vector<uint8_t> bytes;
};

void BM_GradientStripOverReplicatedRow(benchmark::State& state)
{
    start();
    const QorVImage in = page();
    Hung kind;
    const HandRow row;
    const auto ours = [&] { drain(kind.link(in).image()); };
    const auto plain = [&] {
        VipsImage* strip = row.strip();
        drain(strip);
        g_object_unref(strip);
    };
    compare(state, ours, plain);

    // The process's peak resident size in each, after the timing, the smaller of three so that
    // a stray allocation of the runtime does not count. Its growth over the resident size
    // would read 0: the timed runs left their memory resident.
    int64_t oursPeak = INT64_MAX, plainPeak = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        oursPeak = std::min(oursPeak, qor_peak_rss(ours).peak);
        plainPeak = std::min(plainPeak, qor_peak_rss(plain).peak);
    }
    state.counters["peak_MiB"] = qor_mib(oursPeak);
    state.counters["plain_MiB"] = qor_mib(plainPeak);
    state.counters["extra_rows"] = double(oursPeak - plainPeak) / double(kWidth * 3);
}

} // namespace

BENCHMARK(BM_GradientStripOverReplicatedRow)->Unit(benchmark::kMillisecond)->Iterations(4);

BENCHMARK_MAIN();
