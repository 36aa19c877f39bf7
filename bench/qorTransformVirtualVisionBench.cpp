// qorTransformVirtualVisionBench.cpp (bench)
// The virtual-vision transform linking 64 panel records over 4 textures of 2000 x 2000 (a
// picture of 1000 x 1000, so each texture is halved and converted into the input's space),
// every prepared texture then computed, against the 4 preparations called directly (qorAffine
// and qorProfilesCMM) and computed. "ratio" is the transform's time over the baseline's;
// "prepared" counts the distinct images the records carry; "peak_64_MiB" and "peak_4_MiB" are
// the peak memory growth of the link with 64 and with 4 records over the same textures.
// The image operation itself is pending in this build: a recording stand-in registered ahead
// of the layer's keeps the textures it receives and gives back a copy of its input.

#include "NRImage.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformManager.h"
#include "NRipVirtualVisionTransform.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NXML.h"
#include "QorBenchSupport.h"
#include "QorPackage.h"
#include "QorPeakRss.h"
#include "QorVImage.h"
#include "QorVTransform.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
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

const int kTextures = 4;
const int kTextureSide = 2000;
const int kPictureSide = 1000;
const int kFirstTexture = 10;

// The textures of the latest call of the stand-in operation.
std::vector<VipsImage*> gTextures;

int recordingVirtualVision(im_object* argv)
{
    const auto* vec = static_cast<im_imagevec_object*>(argv[2]);
    gTextures.assign(vec->vec, vec->vec + vec->n);
    return im_copy(static_cast<VipsImage*>(argv[0]), static_cast<VipsImage*>(argv[1]));
}

// "qor_virtualvision" answered by the stand-in, from a package searched before the layer's.
void registerStandIn()
{
    static im_function function;
    static im_function* table[1];
    static im_package package;
    im_function* real = qor_find_function("qor_virtualvision");
    if (!real)
        vips_error_exit("qor_virtualvision");
    function = *real;
    function.disp = &recordingVirtualVision;
    table[0] = &function;
    package = {const_cast<char*>("vv-bench"), 1, table};
    if (qor_register_package("vv-bench", &package) != &package)
        vips_error_exit("vv-bench");
}

void start()
{
    static PrintingHandler printing;
    NErrorHandler::set(&printing);
    startVips("qorTransformVirtualVisionBench",
              {[] { qor_load_plugin("ondrel"); }, registerStandIn});
}

// An 8-bit sRGB image at 300 pixels per inch; the libvips image is kept for the process.
QorVImage at300(VipsImage* image)
{
    VipsImage* out = nullptr;
    if (vips_copy(image, &out, "interpretation", VIPS_INTERPRETATION_sRGB, "xres", 300 / 25.4,
                  "yres", 300 / 25.4, nullptr))
        vips_error_exit("copy");
    g_object_unref(image);
    return QorVImage(out);
}

QorVImage picture()
{
    VipsImage *black = nullptr, *cast = nullptr;
    if (vips_black(&black, kPictureSide, kPictureSide, "bands", 3, nullptr) ||
        vips_cast(black, &cast, VIPS_FORMAT_UCHAR, nullptr))
        vips_error_exit("picture");
    g_object_unref(black);
    return at300(cast);
}

class ReadySource : public NRImage
{
public:
    explicit ReadySource(const QorVImage& image) : image(image) {}
    QorVImage* GetImage(NRipBasePtrArray*) override { return &image; }

    QorVImage image;
};

// A job whose sources are ready images: the picture as 1, the textures from kFirstTexture.
class SourcesJob : public NRipJob
{
public:
    SourcesJob(NDataContainer* data, NPath& folder) : NRipJob(data, folder, nullptr, nullptr, nullptr)
    {
    }
    NRObject* GetSourceObjectByID(const NString& id) override
    {
        const auto found = sources.find(id.Data(4));
        return found == sources.end() ? nullptr : found->second.get();
    }

    std::map<std::string, std::unique_ptr<ReadySource>> sources;
};

class PlacedObject : public NRipObject
{
public:
    PlacedObject() : NRipObject("Object", nullptr) {}
    double OutputResolutionX() override { return 72; }
    double OutputResolutionY() override { return 72; }
};

std::unique_ptr<NXML> xml(const std::string& text)
{
    auto made = std::make_unique<NXML>();
    if (!made->SetAsString(text))
        vips_error_exit("xml");
    return made;
}

// The element of `records` image panels taking the textures in turn.
std::string element(int records)
{
    std::string text = "<VirtualVision>";
    for (int i = 0; i < records; ++i)
        text += "<Panel Id=\"" + std::to_string(i) + "\" mode=\"image\" textureID=\"" +
                std::to_string(kFirstTexture + i % kTextures) + "\" offsetX=\"" +
                std::to_string(i) + "\"/>";
    return text + "</VirtualVision>";
}

// The job, the placed object (source 1) and the manager a transform hangs from.
struct Scene
{
    Scene()
    {
        NPath where(scratchFolder("qorTransformVirtualVisionBench") + "/");
        job = std::make_unique<SourcesJob>(xml("<Job><Sources/></Job>").get(), where);
        job->sources["1"] = std::make_unique<ReadySource>(picture());
        for (int t = 0; t < kTextures; ++t) {
            textures.push_back(at300(pattern(kTextureSide, kTextureSide, 3)));
            job->sources[std::to_string(kFirstTexture + t)] =
                std::make_unique<ReadySource>(textures.back());
        }
        object.SetData(xml("<Object Id=\"1\" SourceID=\"1\"/>").get());
        object.NRipTransformable::Refactor(0, nullptr);
        object.SetParent(job.get());
        manager.SetParent(&object);
    }
    ~Scene() { job->Abort(); }

    // A transform of `records` panels, refactored, with an empty texture cache.
    std::unique_ptr<NRipVirtualVisionTransform> transform(int records)
    {
        auto t = std::make_unique<NRipVirtualVisionTransform>();
        if (t->SetData(xml(element(records)).get()) != 0)
            vips_error_exit("virtual vision element");
        t->SetParent(&manager);
        if (t->Refactor(0, nullptr) != 0)
            vips_error_exit("virtual vision refactor");
        return t;
    }

    std::unique_ptr<SourcesJob> job;
    PlacedObject object;
    NRipTransformManager manager;
    std::vector<QorVImage> textures;
};

// The transform linked over the input, then each prepared texture computed once; the number
// of distinct prepared textures.
size_t linkAndCompute(NRipVirtualVisionTransform& t, const QorVImage& in)
{
    QorVImage out;
    if (t.Link(in, out) != 0)
        vips_error_exit("virtual vision link");
    const std::set<VipsImage*> distinct(gTextures.begin(), gTextures.end());
    for (VipsImage* texture : distinct)
        drain(texture);
    gTextures.clear();
    return distinct.size();
}

// What the link does for one texture, called directly.
void prepareDirectly(const QorVImage& texture)
{
    const double r = double(kPictureSide) / kTextureSide;
    QorVTransform reduce;
    reduce.qorScale(r, r);
    char* profiles[1] = {nullptr};
    unsigned long sizes[1] = {0};
    int intents[1] = {2};
    int spaces[1] = {0};
    const QorVImage prepared =
        texture.qorAffine(reduce, 3).qorProfilesCMM(profiles, sizes, intents, spaces, 1, 1, 0);
    drain(prepared.image());
}

void BM_SixtyFourRecordsOverDirectPreparations(benchmark::State& state)
{
    start();
    Scene scene;
    const QorVImage in = at300(pattern(64, 64, 3));
    size_t prepared = 0;
    const auto ours = [&] {
        auto t = scene.transform(64);
        const double s = seconds([&] { prepared = linkAndCompute(*t, in); });
        return s;
    };
    const auto plain = [&] {
        return seconds([&] {
            for (const QorVImage& texture : scene.textures)
                prepareDirectly(texture);
        });
    };
    ours();
    plain();
    const auto [oursTotal, plainTotal] = takeTurns(state, ours, plain);
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["plain_s"] = plainTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / plainTotal;
    state.counters["prepared"] = double(prepared);

    // Peaks, each the smaller of three runs.
    int64_t peak64 = INT64_MAX, peak4 = INT64_MAX;
    for (int i = 0; i < 3; ++i)
        for (const auto& [records, peak] : {std::pair<int, int64_t*>{64, &peak64},
                                            std::pair<int, int64_t*>{4, &peak4}}) {
            auto t = scene.transform(records);
            *peak = std::min(*peak, qor_peak_rss_growth([&] { linkAndCompute(*t, in); }));
        }
    state.counters["peak_64_MiB"] = qor_mib(peak64);
    state.counters["peak_4_MiB"] = qor_mib(peak4);
}

} // namespace

BENCHMARK(BM_SixtyFourRecordsOverDirectPreparations)->Unit(benchmark::kMillisecond)
    ->Iterations(6);

BENCHMARK_MAIN();
