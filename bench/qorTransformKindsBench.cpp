// qorTransformKindsBench.cpp (bench)
// Single-image transform kinds at 4000 x 4000, pipeline built and fully evaluated, against the
// plain call each stands on: ConvertProfile sRGB to CMYK against qorProfileCMM called directly,
// Blur sigma 3 against vips_conv with the same integer mask, Gamma against vips_maplut with a
// ready table, MapLut (16-bit tables) against vips_maplut with an 8-bit table. "ratio" is the
// kind's time over the baseline's, both measured in the same run.

#include "NDuvEVEConvertTransform.h"
#include "NRipBlurTransform.h"
#include "NRipGammaTransform.h"
#include "NRipJob.h"
#include "NRipMapLutTransform.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NXML.h"
#include "QorPackage.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSide = 4000;

bool started()
{
    static const bool ok = vips_init("qorTransformKindsBench") == 0 && qor_load_plugin("ondrel");
    vips_cache_set_max(0);
    return ok;
}

// An 8-bit sRGB image whose samples vary with place and band.
QorVImage testImage()
{
    static std::vector<uint8_t> pixels;
    if (pixels.empty()) {
        pixels.resize(size_t(kSide) * kSide * 3);
        uint32_t seed = 12345;
        for (uint8_t& v : pixels) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<uint8_t>(seed >> 16);
        }
    }
    QorVImage plain(pixels.data(), kSide, kSide, 3, vips::VImage::FMTUCHAR);
    return plain.copy_set(VIPS_INTERPRETATION_sRGB, 72 / 25.4, 72 / 25.4, 0, 0);
}

// Computes every pixel.
void evaluate(const QorVImage& image)
{
    double mean = 0;
    if (!image.isValid() || vips_avg(image.image(), &mean, nullptr))
        throw vips::VError("evaluation failed");
    benchmark::DoNotOptimize(mean);
}

// Times `kind` and `baseline` (pipeline build and evaluation), taking turns going first, after
// one untimed run of each: the first conversion of a pair of formats builds the colour module's
// transform, which the other side then finds made. Ratio of the two.
void measure(benchmark::State& state, const std::function<QorVImage()>& kind,
             const std::function<QorVImage()>& baseline)
{
    evaluate(kind());
    evaluate(baseline());
    const auto timed = [](const std::function<QorVImage()>& f) {
        const Clock::time_point t0 = Clock::now();
        evaluate(f());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto [kindTime, baseTime] =
        takeTurns(state, [&] { return timed(kind); }, [&] { return timed(baseline); });
    state.counters["ratio"] = kindTime / std::max(baseTime, 1e-12);
}

std::unique_ptr<NXML> xml(const std::string& text)
{
    auto made = std::make_unique<NXML>();
    made->SetAsString(text);
    return made;
}

// A transform of `Kind` from `element`, under a manager of a placed element.
template <class Kind>
struct Hung
{
    explicit Hung(const std::string& element, NRipBaseObject* job = nullptr)
        : owner("Object", job)
    {
        manager.SetParent(&owner);
        transform.SetData(xml(element).get());
        transform.SetParent(&manager);
        transform.Refactor(0, nullptr);
    }
    QorVImage link(const QorVImage& in)
    {
        QorVImage out;
        transform.Link(in, out);
        return out;
    }

    NRipTransformable owner;
    NRipTransformManager manager;
    Kind transform;
};

void BM_ConvertProfileOverDirectCall(benchmark::State& state)
{
    if (!started())
        return state.SkipWithError("libvips did not start");
    const QorVImage in = testImage();
    Hung<NDuvEVEConvertTransform> kind("<ConvertProfile Space=\"CMYK\"/>");
    measure(state, [&] { return kind.link(in); },
            [&] {
                char* names[] = {nullptr};
                int intents[] = {2};
                int spaces[] = {4};
                return in.qorProfileCMM(names, intents, spaces, 1, 0x41, 0);
            });
}

void BM_BlurOverIntegerConv(benchmark::State& state)
{
    if (!started())
        return state.SkipWithError("libvips did not start");
    const QorVImage in = testImage();
    Hung<NRipBlurTransform> kind("<Blur radius=\"3\"/>");
    VipsImage* mask = nullptr;
    vips_gaussmat(&mask, 3.0, 1.0, "precision", VIPS_PRECISION_INTEGER, nullptr);
    std::vector<QorVImage> kept;
    measure(state, [&] { return kind.link(in); },
            [&] {
                VipsImage* out = nullptr;
                vips_conv(in.image(), &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
                QorVImage wrapped(out);
                kept.push_back(wrapped);
                return wrapped;
            });
    for (QorVImage& k : kept)
        g_object_unref(k.image());
    g_object_unref(mask);
}

void BM_GammaOverMaplut(benchmark::State& state)
{
    if (!started())
        return state.SkipWithError("libvips did not start");
    const QorVImage in = testImage();
    Hung<NRipGammaTransform> kind("<Gamma exponent=\"2.2\"/>");
    std::vector<uint8_t> table(256);
    for (int v = 0; v < 256; ++v)
        table[size_t(v)] = static_cast<uint8_t>(std::lround(255 * std::pow(v / 255.0, 2.2)));
    const QorVImage lut(table.data(), 256, 1, 1, vips::VImage::FMTUCHAR);
    measure(state, [&] { return kind.link(in); }, [&] { return in.maplut(lut); });
}

void BM_MapLutOverEightBitMaplut(benchmark::State& state)
{
    if (!started())
        return state.SkipWithError("libvips did not start");
    char folder[] = "/tmp/qorKindsBenchXXXXXX";
    if (!mkdtemp(folder))
        return state.SkipWithError("no temporary folder");
    const std::string curves = std::string(folder) + "/tone.acv";
    {
        // Three two-point curves.
        const unsigned char bytes[] = {0, 4, 0, 3,  0, 2, 0, 255, 0, 0, 0, 0,   0, 255,
                                       0, 2, 0, 0,  0, 0, 0, 255, 0, 255, 0, 2, 0, 40,
                                       0, 0, 0, 200, 0, 255};
        std::ofstream(curves, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    NPath where(std::string(folder) + "/");
    NRipJob job(xml("<Job><Sources/></Job>").get(), where, nullptr, nullptr, nullptr);
    job.OutputAddr()->Refactor(0, nullptr);
    const QorVImage in = testImage();
    {
        Hung<NRipMapLutTransform> kind(
            "<MapLut Filename=\"" + curves + "\" channelMap=\"-1\"/>", &job);
        std::vector<uint8_t> table(256 * 3);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<uint8_t>(255 - i / 3);
        const QorVImage lut(table.data(), 256, 1, 3, vips::VImage::FMTUCHAR);
        measure(state, [&] { return kind.link(in); }, [&] { return in.maplut(lut); });
    }
    unlink(curves.c_str());
    rmdir(folder);
}

} // namespace

BENCHMARK(BM_ConvertProfileOverDirectCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlurOverIntegerConv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GammaOverMaplut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MapLutOverEightBitMaplut)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
