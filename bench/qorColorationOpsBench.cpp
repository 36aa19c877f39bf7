// qorColorationOpsBench.cpp (benchmarks)
// qor_coloration and qor_colorsampler with pass-through filters (each copies its source band)
// against the same filter called over the buffer in row bands on as many std::threads, in the
// same process: the plumbing of regions, clones and descriptors; and libvips copying the image
// with no operation of ours, the floor of that plumbing. Reports ours / plain as "ratio"; the
// argument "threads" is libvips' worker count and the baseline's thread count.

#include "QorBenchSupport.h"
#include "QorLayerServices.h"
#include "QorOperations.h"

#include <qorColor.h>
#include <qorTypes.h>

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Measures what it costs to carry an 8000 x 8000 three-band image through the operations when the
// filters themselves only copy bytes. install fills the two call tables with stubs, of which only
// copyColor and copyBand move pixels; the rest hand out a dummy handle or report success, fixed
// facts or nothing found. ours runs an operation from the shared sample buffer into a memory
// image, while plainBands calls the same copy function from its own threads. The tables have to be
// filled before an operation runs, so each benchmark passes install to startVips first.
const char kProgram[] = "qorColorationOps_bench";
const int kSide = 8000;
const int kBands = 3;

// ---- Pass-through filters ----------------------------------------------------------------

int copyColor(void*, qorColor_IMAGERECT* src, qorColor_IMAGERECT* dst)
{
    // The row length comes from the destination, and each side advances by its own rowStep, so the
    // two buffers may have different strides. Both must hold pixels of the same colStep, since
    // whole rows are copied as bytes.
    const size_t row = size_t(dst->width) * size_t(dst->colStep);
    for (uint32_t y = 0; y < dst->height; ++y)
        std::memcpy(static_cast<uint8_t*>(dst->data) + y * dst->rowStep,
                    static_cast<const uint8_t*>(src->data) + y * src->rowStep, row);
    return 0;
}

// The same copy for the other descriptor type. Height and width are differences of bounds, so data
// has to point at the first row of the band and not at the start of the image.
int copyBand(void*, qorTypes::TImageRect* in, qorTypes::TImageRect* out)
{
    const size_t row = size_t(out->bounds.right - out->bounds.left) * size_t(out->stepCols);
    for (int y = 0; y < out->bounds.bottom - out->bounds.top; ++y)
        std::memcpy(out->data + y * out->stepRows, in->data + y * in->stepRows, row);
    return 0;
}

// ---- The rest of the two libraries, as little as the operations need -----------------------

int g_object;
const int kCodeRGB = 1;

// Every handle is the address of the one g_object: non-null, so it passes for a created object,
// and never read or freed by these stubs. It holds no state, so clones can share it across
// threads.
void* object() { return &g_object; }
void* objectOf(void*) { return &g_object; }
void* objectAt(void*, int) { return &g_object; }
// Clears the caller's handle and releases nothing, because the handle points at a static variable.
void forget(void** handle) { *handle = nullptr; }
int zero(void*) { return 0; }
int zero2(void*, void*) { return 0; }
int zeroBands(void*, qorTypes::TImageRect*, qorTypes::TImageRect*) { return 0; }

void* loadFile(const char*, int, QorColorLibraryCalls::Resolver, void*, int) { return object(); }
void* loadStream(const char*, unsigned long, int, QorColorLibraryCalls::Resolver, void*, int)
{
    return object();
}

int colorationInfo(void*, int query, void* buffer, unsigned long size)
{
    // The whole buffer is zeroed first, so any query other than 1 reads as zeros. Query 1 then
    // puts the RGB code in the leading bytes, which needs a buffer of at least an int.
    std::memset(buffer, 0, size);
    if (query == 1)
        std::memcpy(buffer, &kCodeRGB, sizeof kCodeRGB);
    return 0;
}

int prepare(void*, void*, void*, unsigned, unsigned short, int, unsigned) { return 0; }
int filterInfo(void*, int, void* buffer, unsigned long)
{
    // Whatever is asked, the answer is the band count, 3, written as four bytes; the buffer must
    // have room for them.
    std::memcpy(buffer, &kBands, 4);
    return 0;
}
// Together with scheme returning null, this reports that there is no ink scheme to describe.
int schemeInfo(void*, int, void*, unsigned long) { return -1; }
void* scheme(const char*) { return nullptr; }

int loadColorations(void*, char*, char*, int, int, QorLayoutFilterCalls::Substitution, void*,
                    QorLayoutFilterCalls::Resolver, void*)
{
    return 0;
}

int samplerParameters(void*, int, short, void*, short* kind, void** profile, int* size)
{
    *kind = 3;
    *profile = nullptr;
    *size = 0;
    return 0;
}

// Fills the shared service tables in place, so the stubs stay in force for the whole process.
// Running it again stores the same pointers.
void install()
{
    QorColorLibraryCalls& c = qor_layer_services().colorLibrary;
    c.loadColorationsFromFile = loadFile;
    c.loadColorationsFromStream = loadStream;
    c.getColoration = objectAt;
    c.getColorationInformation = colorationInfo;
    c.getInkSchemeByName = scheme;
    c.getInkSchemeInformation = schemeInfo;
    c.createFilter = object;
    c.prepareFilter = prepare;
    c.getFilterInformation = filterInfo;
    c.cloneFilter = objectOf;
    c.doFilter = copyColor;
    c.deleteFilter = forget;
    c.deleteInkScheme = forget;
    c.deleteColoration = forget;
    c.deleteColorations = forget;

    QorLayoutFilterCalls& l = qor_layer_services().layoutFilters;
    l.initColorations = object;
    l.loadColorations = loadColorations;
    l.getColorations = objectAt;
    l.endColorations = zero;
    l.initColorSampler = object;
    l.setColorationColorSampler = zero2;
    l.doParametersColorSampler = samplerParameters;
    l.doPrepareColorSampler = zero;
    l.doFilterColorSampler = copyBand;
    // This conversion stub returns success without writing its output bands, so the sampler's
    // pixels come from copyBand alone.
    l.doConvertRGB2LabColorSampler = zeroBands;
    l.doFinishColorSampler = zero;
    l.endColorSampler = zero;
}

// ---- Inputs and the plain baseline ---------------------------------------------------------

const std::vector<uint8_t>& samples()
{
    // Filled once, on the first call, and kept until the process ends. The images made in ours
    // point straight into these 192,000,000 bytes, so the vector must never be resized.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(size_t(kSide) * kSide * kBands);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t((i * 2654435761u) >> 11);
        return b;
    }();
    return bytes;
}

// The filter over the buffer in row bands of 64 rows, the bands shared out to the threads.
template <class Call>
void plainBands(int threads, const Call& call)
{
    const uint8_t* in = samples().data();
    // Left uninitialised, as libvips' memory image is.
    std::unique_ptr<uint8_t[]> out(new uint8_t[samples().size()]);
    const size_t stride = size_t(kSide) * kBands;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Threads take bands in turn: with 8 of them, thread 0 starts at rows 0, 512, 1024 and
            // thread 7 at 448, 960. No two bands overlap, so the writes need no lock. The min
            // shortens the last band when the height is not a multiple of 64.
            for (int top = 64 * t; top < kSide; top += 64 * threads)
                call(in + top * stride, out.get() + top * stride, top,
                     std::min(64, kSide - top), stride);
        });
    // All workers must finish before out is released at the end of the function, as they write
    // into it.
    for (std::thread& w : workers)
        w.join();
    benchmark::DoNotOptimize(out.get());
}

void ours(const std::function<int(VipsImage*, VipsImage*)>& build)
{
    // The image is built anew on each call, so the operation's set-up and teardown count in every
    // run as well as the copying.
    VipsImage* in = vips_image_new_from_memory(samples().data(), samples().size(), kSide, kSide,
                                               kBands, VIPS_FORMAT_UCHAR);
    in->Type = VIPS_INTERPRETATION_RGB;
    VipsImage* out = vips_image_new();
    VipsImage* memory = vips_image_new_memory();
    // The write is reached only if the build returned 0; a failure of either ends the process, so
    // a broken run gives no figures.
    if (build(in, out) || vips_image_write(out, memory))
        vips_error_exit("coloration bench");
    benchmark::DoNotOptimize(memory->data);
    g_object_unref(memory);
    g_object_unref(out);
    g_object_unref(in);
}

// The coloration's filter over the buffer in row bands, as the baseline of both rows below.
void plainColoration(int threads)
{
    plainBands(threads, [](const uint8_t* in, uint8_t* out, int, int rows, size_t stride) {
        qorColor_IMAGERECT src{}, dst{};
        src.version = 2;
        dst.version = 1;
        for (qorColor_IMAGERECT* r : {&src, &dst}) {
            r->width = kSide;
            r->height = uint32_t(rows);
            r->depth = 8;
            r->channels = kBands;
            // Samples are interleaved: the next channel is 1 byte on, the next pixel 3, and the
            // next row 24,000.
            r->colStep = kBands;
            r->rowStep = uint32_t(stride);
            r->sampleStep = 1;
        }
        // The descriptor's data pointer is not const, but copyColor only reads from src.
        src.data = const_cast<uint8_t*>(in);
        dst.data = out;
        copyColor(nullptr, &src, &dst);
    });
}

void BM_Coloration(benchmark::State& state)
{
    startVips(kProgram, {install});
    const int threads = int(state.range(0));
    // The same number sets libvips' workers and the baseline's threads, so the ratio compares
    // equal parallelism.
    vips_concurrency_set(threads);
    compare(state,
            [] {
                ours([](VipsImage* in, VipsImage* out) {
                    // The file name is only passed along: loadFile returns its handle without
                    // looking at it.
                    return qor_coloration(in, out, "design.xcm", 0, 1, 8, 0);
                });
            },
            [threads] { plainColoration(threads); });
}
BENCHMARK(BM_Coloration)->Arg(8)->ArgNames({"threads"})->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ColorSampler(benchmark::State& state)
{
    startVips(kProgram, {install});
    const int threads = int(state.range(0));
    vips_concurrency_set(threads);
    compare(state,
            [] {
                ours([](VipsImage* in, VipsImage* out) {
                    return qor_colorsampler(in, out, 0, 0, "design.xcl", nullptr, nullptr,
                                            nullptr);
                });
            },
            [threads] {
                plainBands(threads, [](const uint8_t* in, uint8_t* out, int top, int rows,
                                       size_t stride) {
                    qorTypes::TImageRect src{}, dst{};
                    for (qorTypes::TImageRect* r : {&src, &dst}) {
                        r->version = 2;
                        // Rows are given in image coordinates although data already points at the
                        // band. For the band at 448 the bounds run from 448 to 512, and copyBand
                        // takes the difference, 64 rows of 8000 pixels.
                        r->bounds = {top, 0, top + rows, kSide};
                        r->lastChannel = kBands - 1;
                        r->stepCols = kBands;
                        r->stepRows = int64_t(stride);
                        r->stepPlanes = 1;
                        std::copy(std::begin(qorTypes::kNormalPlaneMap),
                                  std::end(qorTypes::kNormalPlaneMap), r->planeMap);
                    }
                    src.data = const_cast<uint8_t*>(in);
                    dst.data = out;
                    copyBand(nullptr, &src, &dst);
                });
            });
}
BENCHMARK(BM_ColorSampler)->Arg(8)->ArgNames({"threads"})->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// libvips alone: the image copied into a memory image by as many workers, with no operation of
// ours in between, against the same baseline. What any operation over libvips' regions pays
// here; the two rows above cannot go below it.
void BM_LibvipsCopy(benchmark::State& state)
{
    startVips(kProgram, {install});
    const int threads = int(state.range(0));
    vips_concurrency_set(threads);
    compare(state,
            [] {
                ours([](VipsImage* in, VipsImage* out) {
                    VipsImage* copied = nullptr;
                    if (vips_copy(in, &copied, nullptr))
                        return -1;
                    // The write makes out depend on copied and keep its own reference, so the
                    // local one can be dropped before any pixel is computed.
                    const int result = vips_image_write(copied, out);
                    g_object_unref(copied);
                    return result;
                });
            },
            [threads] { plainColoration(threads); });
}
BENCHMARK(BM_LibvipsCopy)->Arg(8)->ArgNames({"threads"})->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
