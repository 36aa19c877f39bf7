// qorExportBench.cpp (benchmarks)
// The export call: a job's 8192 x 8192 RGB page written to TIFF against libvips' TIFF saver
// writing the same page pipeline into the same folder; whether the work file was moved by a
// rename; and the peak memory of exporting a 20000 x 20000 page.

#include "QorEngineBenchSupport.h"
#include "QorPeakRss.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "QorREExportFile.h"
#include "qorRipEngine.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const char* const kProgram = "qorExportBench";
const int kSide = 8192;
const int kLarge = 20000;

std::string folder()
{
    return scratchFolder(kProgram);
}

// The moves of work files, and how many of them were renames on one device.
int gMoves = 0;
int gRenames = 0;
bool (*gRealSameVolume)(const NPath&, const NPath&) = nullptr;
bool countedSameVolume(const NPath& a, const NPath& b)
{
    const bool same = gRealSameVolume(a, b);
    ++gMoves;
    gRenames += same;
    return same;
}

void exportOrExit(CRipEngineData* handle, const std::string& target)
{
    if (qorRE_ExportToDisk(handle, target.c_str(), 0, 0) != 0)
        vips_error_exit("qorRE_ExportToDisk");
}

void BM_ExportToDiskTiff(benchmark::State& state)
{
    startEngine(kProgram);
    const std::string source = writtenOnce(
        folder() + "/page8192.v", [] { return patternAt72(kSide); },
        [](VipsImage* image, const char* path) { return vips_image_write_to_file(image, path, nullptr); });
    CRipEngineData* handle = jobOf(source, kSide);
    if (!gRealSameVolume) {
        gRealSameVolume = _gSameVolume;
        _gSameVolume = &countedSameVolume;
    }
    const std::string ours = folder() + "/ours.tif";
    const std::string plain = folder() + "/plain.tif";
    // The first export preprocesses the job; the baseline writes the page image it composed.
    exportOrExit(handle, ours);
    const QorVImage page = handle->engine->_doPrepareCanvas(0);
    if (!page.isValid())
        vips_error_exit("_doPrepareCanvas");
    compare(
        state, [&] { exportOrExit(handle, ours); },
        [&] {
            if (vips_tiffsave(page.image(), plain.c_str(), nullptr))
                vips_error_exit("vips_tiffsave");
        });
    // Work files are made in TMPDIR, on the targets' device: every move must be a rename.
    state.counters["renamed"] = gMoves ? double(gRenames) / gMoves : 0.0;
    qorRE_CloseJob(&handle);
    unlink(ours.c_str());
    unlink(plain.c_str());
}
BENCHMARK(BM_ExportToDiskTiff)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExportToDiskMemory(benchmark::State& state)
{
    startEngine(kProgram);
    const std::string source = writtenOnce(
        folder() + "/page20000.tif", [] { return patternAt72(kLarge); },
        [](VipsImage* image, const char* path) {
            return vips_tiffsave(image, path, "tile", TRUE, "compression",
                                 VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, nullptr);
        });
    CRipEngineData* handle = jobOf(source, kLarge);
    const std::string target = folder() + "/large.tif";
    qor_measure_peaks(state, 300, [&] { exportOrExit(handle, target); });
    qorRE_CloseJob(&handle);
    unlink(target.c_str());
}
BENCHMARK(BM_ExportToDiskMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
