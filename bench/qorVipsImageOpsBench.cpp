// qorVipsImageOpsBench.cpp (benchmarks)
// The image layer's own colour conversion, quarter turn and reduction against the plain
// libvips operations on the same image, evaluated to memory with all threads.

#include "QorPackage.h"
#include "QorTakeTurns.h"
#include "QorVImage.h"

#include <qorCMM.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kSize = 4000;

void startVips()
{
    static const bool started = [] {
        vips_init("qorVipsImageOps_bench");
        qor_load_plugin("ondrel");
        return true;
    }();
    (void) started;
}

// An sRGB test image held in memory, so both sides read the same pixels.
std::vector<uint8_t>& pixels()
{
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> p(size_t(kSize) * kSize * 3);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t((i * 2654435761u) >> 24);
        return p;
    }();
    return p;
}

QorVImage source()
{
    QorVImage image(pixels().data(), kSize, kSize, 3, vips::VImage::FMTUCHAR);
    image.image()->Type = VIPS_INTERPRETATION_sRGB;
    image.image()->Xres = image.image()->Yres = 4.0;
    return image;
}

double evaluate(VipsImage* image)
{
    const Clock::time_point t0 = Clock::now();
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    benchmark::DoNotOptimize(data);
    g_free(data);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ours and the baseline take turns going first; the counters report seconds and the ratio.
void compare(benchmark::State& state, const std::function<double()>& ours,
             const std::function<double()>& theirs)
{
    const auto [a, b] = takeTurns(state, ours, theirs);
    const double n = double(state.iterations());
    state.counters["ours_ms"] = a / n * 1e3;
    state.counters["libvips_ms"] = b / n * 1e3;
    state.counters["ratio"] = a / b;
}

// A profile of the module written to a file for libvips' own transform.
std::string profileFile(const char* name, qorCMMProfile profile)
{
    const std::string file = std::string("/tmp/qorVipsImageOpsBench-") + name + ".icc";
    void* data = nullptr;
    int64_t size = 0;
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof(data));
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof(size));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || !data || size <= 0 || std::fwrite(data, 1, size_t(size), f) != size_t(size)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    std::fclose(f);
    qorCMM_CloseProfile(&profile);
    return file;
}

// The module's CMYK working space, the output of both sides.
std::string cmykProfileFile()
{
    static const std::string path =
        profileFile("cmyk", qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    return path;
}

// The module's RGB working space, which the operation takes for an sRGB image: libvips is
// given the same profile rather than its own sRGB.
std::string rgbProfileFile()
{
    static const std::string path = profileFile("rgb", qorCMM_GetWorkingProfile(0));
    return path;
}

// The same conversion made plainly: one module call over the whole buffer, then the inversion
// that the operation applies to ink outputs.
std::vector<uint8_t> plainCmyk()
{
    const size_t count = size_t(kSize) * kSize;
    std::vector<uint8_t> out(count * 4);
    qorCMMProfile chain[2] = {qorCMM_GetWorkingProfile(0),
                              qorCMM_LoadProfileFromFile("@EuroscaleCoated")};
    int intents[2] = {0, 0};
    qorCMMTransform t = qorCMM_CreateProfileColorTrans2(
        const_cast<const void* const*>(chain), intents, 2, 0, 0, 1, nullptr);
    qorCMM_ConvertColors(t, pixels().data(), 8, out.data(), 11, long(count), nullptr);
    qorCMM_CloseTransform(&t, nullptr);
    qorCMM_CloseProfile(&chain[0]);
    qorCMM_CloseProfile(&chain[1]);
    for (uint8_t& v : out)
        v = uint8_t(255 - v);
    return out;
}

uint32_t fnv1a(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Argument: libvips' worker threads. Both sides convert 8-bit RGB to 8-bit CMYK through the same
// two profiles with the perceptual intent, without black-point compensation, in one Little CMS
// transform without its cache. The output is checked against the plain conversion.
void BM_ProfileToCmyk(benchmark::State& state)
{
    startVips();
    const QorVImage in = source();
    const std::string cmyk = cmykProfileFile();
    const std::string rgb = rgbProfileFile();
    const int threads = vips_concurrency_get();
    vips_concurrency_set(int(state.range(0)));
    auto ours = [&] {
        char* profiles[1] = {const_cast<char*>("@EuroscaleCoated")};
        int intents[1] = {0}, spaces[1] = {4};
        return in.qorProfileCMM(profiles, intents, spaces, 1, 0, 0);
    };
    {
        size_t size = 0;
        void* data = vips_image_write_to_memory(ours().image(), &size);
        const std::vector<uint8_t> plain = plainCmyk();
        const bool same = size == plain.size() && std::memcmp(data, plain.data(), size) == 0;
        state.counters["identical"] = same ? 1 : 0;
        char digest[32];
        std::snprintf(digest, sizeof digest, "digest %08x",
                      unsigned(fnv1a(static_cast<uint8_t*>(data), size)));
        state.SetLabel(digest);
        g_free(data);
        if (!same)
            state.SkipWithError("output differs from the plain conversion");
    }
    compare(state,
        [&] { return evaluate(ours().image()); },
        [&] {
            VipsImage* out = nullptr;
            vips_icc_transform(in.image(), &out, cmyk.c_str(), "input_profile", rgb.c_str(),
                               "intent", VIPS_INTENT_PERCEPTUAL, "black_point_compensation",
                               FALSE, nullptr);
            if (!out)
                return 0.0;
            const double t = evaluate(out);
            g_object_unref(out);
            return t;
        });
    vips_concurrency_set(threads);
}
BENCHMARK(BM_ProfileToCmyk)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->Iterations(4);

void BM_QuarterTurn(benchmark::State& state)
{
    startVips();
    const QorVImage in = source();
    QorVTransform turn;
    turn.qorRotate(M_PI / 2);
    compare(state,
        [&] { return evaluate(in.qorAffine(turn, 2).image()); },
        [&] {
            VipsImage* out = nullptr;
            vips_rot(in.image(), &out, VIPS_ANGLE_D270, nullptr);
            const double t = evaluate(out);
            g_object_unref(out);
            return t;
        });
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ReduceBy03(benchmark::State& state)
{
    startVips();
    const QorVImage in = source();
    compare(state,
        [&] { return evaluate(in.qorAffine(QorVTransform(0.3, 0, 0, 0.3, 0, 0), 2).image()); },
        [&] {
            VipsImage* out = nullptr;
            vips_resize(in.image(), &out, 0.3, nullptr);
            const double t = evaluate(out);
            g_object_unref(out);
            return t;
        });
}
BENCHMARK(BM_ReduceBy03)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
