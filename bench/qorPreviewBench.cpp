// qorPreviewBench.cpp (benchmarks)
// The preview call through the shared library: a job's 8192 x 8192 RGB page fitted into
// 512 x 512 in memory, against libvips resizing the same page (decoded into memory) to the
// same size and writing it to memory.

#include "QorEngineBenchSupport.h"

#include "qorRipEngine.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "qorPreviewBench";
const int kSide = 8192;
const int kBox = 512;

std::string folder()
{
    return scratchFolder(kProgram);
}

void previewOrExit(CRipEngineData* handle, std::vector<unsigned char>& buffer)
{
    int width = kBox;
    int height = kBox;
    if (qorRE_PreviewToMem(handle, &width, &height, buffer.data(), long(buffer.size()), 0x1) !=
        long(buffer.size()))
        vips_error_exit("qorRE_PreviewToMem");
    benchmark::DoNotOptimize(buffer.data());
}

// The source decoded once into memory by libvips' own loader, as the engine keeps it after
// its first read, so that both sides time the reduction and not the disk.
VipsImage* sourceInMemory(const std::string& source)
{
    VipsImage* in = nullptr;
    if (vips_vipsload(source.c_str(), &in, "access", VIPS_ACCESS_SEQUENTIAL, nullptr))
        vips_error_exit("vips_vipsload");
    VipsImage* memory = vips_image_copy_memory(in);
    g_object_unref(in);
    if (!memory)
        vips_error_exit("vips_image_copy_memory");
    return memory;
}

// The plain pipeline: the page reduced to the box and written to memory.
void plainPreview(VipsImage* page)
{
    VipsImage* small = nullptr;
    if (vips_resize(page, &small, double(kBox) / kSide, nullptr))
        vips_error_exit("vips_resize");
    readWhole(small);
    g_object_unref(small);
}

void BM_PreviewToMem(benchmark::State& state)
{
    startEngine(kProgram);
    const std::string source = writtenOnce(
        folder() + "/page8192.v", [] { return patternAt72(kSide); },
        [](VipsImage* image, const char* path) {
            return vips_image_write_to_file(image, path, nullptr);
        });
    CRipEngineData* handle = jobOf(source, kSide);
    VipsImage* page = sourceInMemory(source);
    std::vector<unsigned char> buffer(size_t(kBox) * kBox * 3);
    compare(
        state, [&] { previewOrExit(handle, buffer); }, [&] { plainPreview(page); });
    g_object_unref(page);
    qorRE_CloseJob(&handle);
}
BENCHMARK(BM_PreviewToMem)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
