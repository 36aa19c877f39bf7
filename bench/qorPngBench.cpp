// qorPngBench.cpp (benchmarks)
// The PNG loader and saver against libvips' own PNG code, and the PKSP strip loader against
// TurboJPEG decoding every whole channel, in the same process; each reports ours / plain as
// "ratio". The memory benchmarks report the growth of peak resident memory in MiB.

#include "PkspFixtures.h"
#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Runs the qor PNG and PKSP codecs as libvips operations looked up by name, beside a plain way to
// do the same work. A benchmark starts the codecs, gets its fixture or source image, then hands
// callables to compare for timing or to qor_measure_peaks for memory, our side first. The peak
// benchmarks set a 256 MiB budget around the measured work and put it back to 0 afterwards, since
// that setting outlives the call.
const char kProgram[] = "qorPng_bench";

void startCodecs()
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
}

std::string folder()
{
    return scratchFolder(kProgram);
}

// The path holds only the name, not side, bands or interlace, so fixtures that differ need names
// that differ, as huge.png and huge-adam7.png do.
std::string pngFixture(const char* name, int side, int bands, bool interlace)
{
    return writtenOnce(folder() + "/" + name, [&] { return pattern(side, side, bands); },
                       [&](VipsImage* image, const char* path) {
                           return vips_pngsave(image, path, "compression", 1, "interlace",
                                               interlace, nullptr);
                       });
}

// Sequential access lets the pixels be read once, from top to bottom, so each run opens the file
// anew. The caller owns the returned reference.
VipsImage* load(const char* loader, const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call(loader, path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit(loader);
    return image;
}

// ---- PNG ---------------------------------------------------------------------------------

void BM_PngLoad(benchmark::State& state)
{
    startCodecs();
    const std::string path = pngFixture("rgba.png", 8000, 4, false);
    auto run = [&](const char* loader) {
        VipsImage* image = load(loader, path);
        // Opening reads little more than the header; the decoding happens when the pixels are
        // pulled here.
        readWhole(image);
        g_object_unref(image);
    };
    compare(state, [&] { run("qorpngload"); }, [&] { run("pngload"); });
}
// Wall time is what counts, because libvips works on threads of its own that the main thread's CPU
// time would miss.
BENCHMARK(BM_PngLoad)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PngSave(benchmark::State& state)
{
    startCodecs();
    VipsImage* lazy = pattern(8000, 8000, 4);
    // Rendering the pattern into memory first keeps its computation out of both savers' times.
    VipsImage* image = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const std::string out = folder() + "/saved.png";
    const int compression = int(state.range(0));
    auto save = [&](const char* saver) {
        if (vips_call(saver, image, out.c_str(), "compression", compression, nullptr))
            vips_error_exit(saver);
    };
    compare(state, [&] { save("qorpngsave"); }, [&] { save("pngsave"); });
    g_object_unref(image);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PngSave)->Arg(1)->Arg(6)->ArgNames({"compression"})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeakPngLoad(benchmark::State& state)
{
    startCodecs();
    const bool interlaced = state.range(1) != 0;
    const std::string path = pngFixture(interlaced ? "huge-adam7.png" : "huge.png",
                                        int(state.range(0)), 3, interlaced);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    auto drainWith = [&](const char* loader) {
        VipsImage* image = load(loader, path);
        drain(image);
        g_object_unref(image);
    };
    // Adam7 spreads the picture over passes that each span its height, so the interlaced case
    // passes 0 where the row-by-row case passes 64.
    qor_measure_peaks(state, interlaced ? 0 : 64, [&] { drainWith("qorpngload"); },
                      [&] { drainWith("pngload"); });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPngLoad)->Args({30000, 0})->Args({10000, 1})->ArgNames({"side", "interlaced"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PeakPngSave(benchmark::State& state)
{
    startCodecs();
    const std::string out = folder() + "/huge-saved.png";
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    // The source is built inside the measured call. At side 30000 its pixels come to about 2575
    // MiB, far above the 96 passed here.
    qor_measure_peaks(state, 96, [&] {
        VipsImage* image = pattern(int(state.range(0)), int(state.range(0)), 3);
        if (vips_call("qorpngsave", image, out.c_str(), "compression", 1, nullptr))
            vips_error_exit("qorpngsave");
        g_object_unref(image);
    });
    QorVips::SetMaxMemory(0);
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakPngSave)->Arg(30000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

// ---- PKSP --------------------------------------------------------------------------------

struct PkspFile
{
    std::string path;
    int side = 0, channels = 0;
    PkspSpec spec;
    int64_t compressed = 0;
};

// There is one slot and one path: a call with another size rewrites both, and references returned
// earlier then show the new fixture.
const PkspFile& pkspFixture(int side, int channels)
{
    static PkspFile file;
    if (file.side == side && file.channels == channels)
        return file;
    // Streams and compressed are appended to below, so the previous fixture's must go first.
    file = PkspFile();
    file.path = folder() + "/huge.pksp";
    file.side = side, file.channels = channels;
    // The spec's fields are 16-bit, so side must not exceed 32767.
    file.spec.bottom = int16_t(side), file.spec.right = int16_t(side);
    file.spec.channels = int16_t(channels);
    std::vector<uint8_t> plane(size_t(side) * size_t(side));
    for (int c = 0; c < channels; ++c) {
        // The slope along x grows with c, so the channels differ. For c = 1, x = 10, y = 20: 80 /
        // 7 gives 11, and (10 ^ 20) & 16 adds 16, making 27. Larger sums wrap at 256.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                plane[size_t(y) * size_t(side) + size_t(x)] =
                    uint8_t((x * (c + 1) + y * 3) / 7 + ((x ^ y) & 16));
        file.spec.streams.push_back(greyJpeg(plane, side, side, 90));
        file.compressed += int64_t(file.spec.streams.back().size());
    }
    writePksp(file.path, file.spec);
    return file;
}

// Every channel decoded whole, as the plain reader of such a file would.
void decodeChannels(const PkspFile& f)
{
    // The planes stay allocated until the function returns, so the peak includes every channel at
    // once.
    std::vector<std::vector<uint8_t>> planes;
    for (const std::vector<uint8_t>& stream : f.spec.streams) {
        planes.push_back(decodeGrey(stream, f.side, f.side));
        // An empty plane means that the decode failed.
        if (planes.back().empty())
            vips_error_exit("tjDecompress2");
    }
    benchmark::DoNotOptimize(planes.data());
}

void loadPksp(const PkspFile& f)
{
    VipsImage* image = nullptr;
    if (vips_call("qorpkspload", f.path.c_str(), &image, nullptr))
        vips_error_exit("qorpkspload");
    drain(image);
    g_object_unref(image);
}

void BM_PkspLoad(benchmark::State& state)
{
    startCodecs();
    const PkspFile& f = pkspFixture(int(state.range(0)), 8);
    compare(state, [&] { loadPksp(f); }, [&] { decodeChannels(f); });
}
BENCHMARK(BM_PkspLoad)->Arg(10000)->ArgNames({"side"})->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeakPkspLoad(benchmark::State& state)
{
    startCodecs();
    const PkspFile& f = pkspFixture(int(state.range(0)), 8);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    // The limit follows the fixture: 40 MiB of JPEG streams, for example, would give 296.
    qor_measure_peaks(state, qor_mib(f.compressed) + 256, [&] { loadPksp(f); },
                      [&] { decodeChannels(f); });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPkspLoad)->Arg(10000)->ArgNames({"side"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
