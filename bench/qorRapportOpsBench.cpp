// qorRapportOpsBench.cpp (benchmarks)
// qor_rapport filling 8000 x 8000 from a 300 x 200 half-drop tile against libvips' replicate
// and extract_area of the same size without drop, both computed into memory in the same
// process; reports ours / plain as "ratio". The argument "threads" is libvips' worker count.

#include "QorBenchSupport.h"
#include "QorOperations.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

namespace
{

const char kProgram[] = "qorRapportOps_bench";
const int kSide = 8000;
const int kTileWidth = 300;
const int kTileHeight = 200;

VipsImage* rapport(VipsImage* tile)
{
    VipsImage* out = vips_image_new();
    if (qor_rapport(tile, out, 1, 1, 2, 1, 1, 0, 0, kSide, kSide, 0))
        vips_error_exit("qor_rapport");
    return out;
}

VipsImage* replicated(VipsImage* tile)
{
    VipsImage *tiled = nullptr, *out = nullptr;
    if (vips_replicate(tile, &tiled, kSide / kTileWidth + 1, kSide / kTileHeight + 1, nullptr) ||
        vips_extract_area(tiled, &out, 0, 0, kSide, kSide, nullptr))
        vips_error_exit("replicate");
    g_object_unref(tiled);
    return out;
}

void BM_RapportHalfDrop(benchmark::State& state)
{
    startVips(kProgram);
    vips_concurrency_set(int(state.range(0)));
    VipsImage* source = pattern(kTileWidth, kTileHeight, 3);
    VipsImage* tile = vips_image_copy_memory(source);
    if (!tile)
        vips_error_exit("tile");
    auto run = [&](VipsImage* (*make)(VipsImage*)) {
        VipsImage* out = make(tile);
        readWhole(out);
        g_object_unref(out);
    };
    compare(state, [&] { run(rapport); }, [&] { run(replicated); });
    g_object_unref(tile);
    g_object_unref(source);
}
BENCHMARK(BM_RapportHalfDrop)->Arg(1)->Arg(8)->ArgNames({"threads"})->Iterations(4)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
