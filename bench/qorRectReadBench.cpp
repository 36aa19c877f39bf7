// qorRectReadBench.cpp (benchmarks)
// The engine's rectangle reads of a lazy 8192 x 8192 RGB page: the synchronous read into the
// host's buffer against libvips writing the same pipeline to memory, and the progressive read
// against the synchronous one and against libvips' own progressive renderer handing the same
// 128 x 128 tiles to the same host; then the peak memory of a 20000 x 20000 page read in bands
// of 256 rows.

#include "QorBenchSupport.h"
#include "QorPeakRss.h"

#include "NRipEngine.h"
#include "QorVImage.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const char* const kProgram = "qorRectReadBench";
const int kSide = 8192;
const int kLarge = 20000;
const int kBand = 256;

// The pattern pipeline, owned by the handle.
struct Page
{
    explicit Page(int side) : image(pattern(side, side)), handle(image) {}
    ~Page() { g_object_unref(image); }
    VipsImage* image;
    QorVImage handle;
};

void readOrExit(NRipEngine& engine, const QorVImage& page, const re_RECT* rect,
                std::vector<unsigned char>& buffer)
{
    long size = long(buffer.size());
    if (engine.ReadRect(page, rect, &size, buffer.data(), nullptr, nullptr) != 0)
        vips_error_exit("ReadRect");
    benchmark::DoNotOptimize(buffer.data());
}

// Copies each tile into its place in the block, as a host would.
struct Block
{
    std::vector<unsigned char>* pixels;
    int width;
    int tiles;
};

int copyTile(int left, int top, int width, int height, void* tile, int rowBytes, int bands,
             int bits, void* data)
{
    auto* block = static_cast<Block*>(data);
    const size_t pel = size_t(bands) * bits / 8;
    for (int y = 0; y < height; ++y)
        std::memcpy(block->pixels->data() + (size_t(top + y) * block->width + left) * pel,
                    static_cast<unsigned char*>(tile) + size_t(y) * rowBytes, size_t(width) * pel);
    ++block->tiles;
    return 0;
}

void BM_GetRectWholePage(benchmark::State& state)
{
    startVips(kProgram);
    Page page(kSide);
    NRipEngine engine(nullptr, nullptr);
    std::vector<unsigned char> buffer(size_t(kSide) * kSide * 3);
    const re_RECT whole = {-1, -1, -1, -1};
    compare(
        state, [&] { readOrExit(engine, page.handle, &whole, buffer); },
        [&] { readWhole(page.image); });
    // Throughput is the inverse of time: ours / plain in throughput.
    state.counters["throughput_ratio"] = 1.0 / state.counters["ratio"];
}
BENCHMARK(BM_GetRectWholePage)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole page read progressively into `buffer`, every tile of it handed over.
void readAsyncOrExit(NRipEngine& engine, const QorVImage& handle, const re_RECT* whole,
                     std::vector<unsigned char>& buffer)
{
    Block block{&buffer, kSide, 0};
    if (engine.ReadRectAsync(handle, whole, copyTile, nullptr, &block) != 0 ||
        block.tiles != (kSide / 128) * (kSide / 128))
        vips_error_exit("ReadRectAsync");
}

void BM_GetRectAsyncWholePage(benchmark::State& state)
{
    startVips(kProgram);
    Page page(kSide);
    NRipEngine engine(nullptr, nullptr);
    std::vector<unsigned char> buffer(size_t(kSide) * kSide * 3);
    const re_RECT whole = {-1, -1, -1, -1};
    compare(
        state,
        [&] { readAsyncOrExit(engine, page.handle, &whole, buffer); },
        [&] { readOrExit(engine, page.handle, &whole, buffer); });
}
BENCHMARK(BM_GetRectAsyncWholePage)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// libvips' progressive renderer alone: every 128 x 128 tile copied out as it is painted and
// handed to the host's callback, the caller waiting until the last one came.
struct Screen
{
    VipsImage* display = nullptr;
    Block* block = nullptr;
    int awaited = 0;
    int done = 0;
    std::mutex lock;
    std::condition_variable finished;
};

void screenNotify(VipsImage*, VipsRect* tile, void* data)
{
    auto* screen = static_cast<Screen*>(data);
    VipsRegion* region = vips_region_new(screen->display);
    if (!region || vips_region_prepare(region, tile))
        vips_error_exit("screen tile");
    const size_t rowBytes = size_t(VIPS_IMAGE_SIZEOF_PEL(screen->display)) * tile->width;
    std::vector<unsigned char> pixels(rowBytes * tile->height);
    for (int y = 0; y < tile->height; ++y)
        std::memcpy(pixels.data() + rowBytes * y,
                    VIPS_REGION_ADDR(region, tile->left, tile->top + y), rowBytes);
    g_object_unref(region);
    std::lock_guard<std::mutex> guard(screen->lock);
    copyTile(tile->left, tile->top, tile->width, tile->height, pixels.data(), int(rowBytes),
             screen->display->Bands, 8, screen->block);
    if (++screen->done == screen->awaited)
        screen->finished.notify_one();
}

void plainScreen(VipsImage* image, std::vector<unsigned char>& buffer)
{
    Block block{&buffer, kSide, 0};
    Screen screen;
    screen.block = &block;
    screen.awaited = (kSide / 128) * (kSide / 128);
    screen.display = vips_image_new();
    if (vips_sink_screen(image, screen.display, nullptr, 128, 128, -1, 1, screenNotify, &screen))
        vips_error_exit("vips_sink_screen");
    VipsRegion* region = vips_region_new(screen.display);
    VipsRect whole = {0, 0, kSide, kSide};
    if (!region || vips_region_prepare(region, &whole))
        vips_error_exit("screen prepare");
    {
        std::unique_lock<std::mutex> guard(screen.lock);
        screen.finished.wait(guard, [&] { return screen.done == screen.awaited; });
    }
    g_object_unref(region);
    g_object_unref(screen.display);
    if (block.tiles != screen.awaited)
        vips_error_exit("screen tiles");
}

// The floor the progressive read stands on: libvips' progressive renderer of the same tiles.
void BM_GetRectAsyncAgainstScreen(benchmark::State& state)
{
    startVips(kProgram);
    Page page(kSide);
    NRipEngine engine(nullptr, nullptr);
    std::vector<unsigned char> buffer(size_t(kSide) * kSide * 3);
    const re_RECT whole = {-1, -1, -1, -1};
    compare(
        state,
        [&] { readAsyncOrExit(engine, page.handle, &whole, buffer); },
        [&] { plainScreen(page.image, buffer); });
}
BENCHMARK(BM_GetRectAsyncAgainstScreen)->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_BandedReadMemory(benchmark::State& state)
{
    startVips(kProgram);
    Page page(kLarge);
    NRipEngine engine(nullptr, nullptr);
    std::vector<unsigned char> band(size_t(kLarge) * kBand * 3);
    auto ours = [&] {
        for (long line = 0; line < kLarge; line += kBand) {
            long size = long(band.size());
            if (engine.ReadLine(page.handle, line, kBand, &size, band.data(), nullptr,
                                nullptr) != 0)
                vips_error_exit("ReadLine");
        }
    };
    // The plain baseline streams the same page through without keeping it.
    qor_measure_peaks(state, 300, ours, [&] { drain(page.image); });
}
BENCHMARK(BM_BandedReadMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
