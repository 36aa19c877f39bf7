// qorPsdBench.cpp (benchmarks)
// The PSD loader against a plain loop that unpacks the same rows with the library's decoder and
// interleaves them into the image's strips, and the PSD saver against a plain pack-and-fwrite
// loop, in the same process; each reports ours / plain as "ratio". The memory benchmarks report
// the growth of peak resident memory in MiB as "peak_MiB" beside "target_MiB".

#include "PSDFile.h"
#include "QorBenchSupport.h"
#include "QorCodecs.h"
#include "QorPeakRss.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

const char kProgram[] = "qorPsdBench";

void startCodecs()
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
}

std::string folder()
{
    return scratchFolder(kProgram);
}

// A lazy 8-bit RGB image with detail everywhere, so that PackBits has literals and runs.
VipsImage* packBitsPattern(int width, int height)
{
    VipsImage *xyz = nullptr, *x = nullptr, *y = nullptr, *three[3], *joined = nullptr;
    if (vips_xyz(&xyz, width, height, nullptr))
        vips_error_exit("xyz");
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    VipsImage* sum = nullptr;
    vips_add(x, y, &sum, nullptr);
    for (int i = 0; i < 3; ++i) {
        // Steps of 1, 1/4 and 1/64 give literals, short runs and long runs.
        const double scale = i == 0 ? 1.0 : i == 1 ? 0.25 : 1.0 / 64;
        VipsImage* scaled = nullptr;
        vips_linear1(sum, &scaled, scale, 0, nullptr);
        vips_remainder_const1(scaled, &three[i], 256, nullptr);
        g_object_unref(scaled);
    }
    vips_bandjoin(three, &joined, 3, nullptr);
    VipsImage* out = nullptr;
    vips_cast(joined, &out, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    for (VipsImage* im : {xyz, x, y, sum, three[0], three[1], three[2], joined})
        g_object_unref(im);
    return out;
}

int psdsave(VipsImage* image, const char* path)
{
    return vips_call("qorpsdsave", image, path, nullptr);
}

void save(VipsImage* image, const std::string& path)
{
    if (psdsave(image, path.c_str()))
        vips_error_exit("qorpsdsave");
}

std::string fixture(const char* name, int width, int height)
{
    return writtenOnce(folder() + "/" + name, [&] { return packBitsPattern(width, height); },
                       psdsave);
}

int _discard(VipsRegion*, VipsRect*, void*)
{
    return 0;
}

// Every pixel computed once, in order, and dropped.
void drainInOrder(VipsImage* image)
{
    if (vips_sink_disc(image, _discard, nullptr))
        vips_error_exit("drain");
}

void psdload(const std::string& path)
{
    VipsImage* image = nullptr;
    if (vips_call("psdload", path.c_str(), &image, nullptr))
        vips_error_exit("psdload");
    drainInOrder(image);
    g_object_unref(image);
}

// The plain way to the same image: strip by strip of the loader's 128 rows, each channel's
// packed rows of the strip read in file order and unpacked with the library's decoder, and each
// unpacked row spread into its band of the interleaved strip, as the loader hands it on.
void plainDecode(const std::string& path)
{
    const int kStripRows = 128;
    PSDFileInfo info;
    if (PSDReadPrepare(&info, path.c_str()) || PSDReadStart(&info) || info.compression != 1 ||
        info.depth != 8)
        vips_error_exit("plain decode");
    const bool psb = info.version == 2;
    const int width = info.columns, height = info.rows, bands = info.channels;
    const auto count = [&](int64_t i) {
        return psb ? static_cast<uint32_t*>(info.byteCounts)[i]
                   : static_cast<uint16_t*>(info.byteCounts)[i];
    };
    // Where each channel's packed rows begin.
    std::vector<int64_t> channelStart(size_t(bands) + 1, int64_t(info.pixelPos));
    for (int c = 0; c < bands; ++c) {
        channelStart[size_t(c) + 1] = channelStart[size_t(c)];
        for (int y = 0; y < height; ++y)
            channelStart[size_t(c) + 1] += count(int64_t(c) * height + y);
    }
    std::vector<int64_t> rowOffset(channelStart.begin(), channelStart.end() - 1);
    std::vector<unsigned char> packed, row(static_cast<size_t>(info.rowBytes), 0);
    std::vector<unsigned char> strip(size_t(width) * size_t(bands) * kStripRows, 0);
    for (int top = 0; top < height; top += kStripRows) {
        const int rows = std::min(kStripRows, height - top);
        for (int c = 0; c < bands; ++c) {
            if (fseeko(info.file, off_t(rowOffset[size_t(c)]), SEEK_SET))
                vips_error_exit("plain decode seek");
            for (int y = top; y < top + rows; ++y) {
                const uint32_t n = count(int64_t(c) * height + y);
                packed.resize(n);
                if (std::fread(packed.data(), 1, n, info.file) != n)
                    vips_error_exit("plain decode read");
                rowOffset[size_t(c)] += n;
                _psdPackBitsDecode(packed.data(), row.data(), int32_t(n), info.rowBytes);
                unsigned char* out = strip.data() + size_t(y - top) * size_t(width) * bands + c;
                for (int x = 0; x < width; ++x, out += bands)
                    *out = row[size_t(x)];
            }
        }
        benchmark::DoNotOptimize(strip.data());
        benchmark::ClobberMemory();
    }
    PSDReadFinish(&info);
}

// The loader's reads and row spreading generated by libvips straight into the regions its sink
// asks for, with no cache between: what libvips' chain costs apart from the loader's strip cache
// (worker threads taking turns at the file, the copy into the sink's buffers, fresh buffers).
struct Chain
{
    PSDFileInfo info = {};
    std::vector<unsigned char> row;
    GMutex lock;
    bool failed = false;
};

int chainGenerate(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    Chain& s = *static_cast<Chain*>(a);
    const VipsRect& r = region->valid;
    const int bands = s.info.channels;
    int64_t length = s.info.rowBytes;
    int result = 0;
    g_mutex_lock(&s.lock);
    for (int y = r.top; y < VIPS_RECT_BOTTOM(&r) && !result; ++y)
        for (int c = 0; c < bands && !result; ++c) {
            result = PSDReadRow(&s.info, uint32_t(y), int16_t(c), s.row.data(), &length);
            unsigned char* out = VIPS_REGION_ADDR(region, r.left, y) + c;
            for (int x = 0; x < r.width; ++x, out += bands)
                *out = s.row[size_t(r.left + x)];
        }
    s.failed = s.failed || result;
    g_mutex_unlock(&s.lock);
    return result ? -1 : 0;
}

void chainDecode(const std::string& path)
{
    Chain s;
    if (PSDReadPrepare(&s.info, path.c_str()) || PSDReadStart(&s.info) ||
        s.info.compression != 1 || s.info.depth != 8)
        vips_error_exit("chain decode");
    s.row.assign(size_t(s.info.rowBytes), 0);
    g_mutex_init(&s.lock);
    VipsImage* image = vips_image_new();
    vips_image_init_fields(image, s.info.columns, s.info.rows, s.info.channels,
                           VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1, 1);
    if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
        vips_image_generate(image, nullptr, chainGenerate, nullptr, &s, nullptr))
        vips_error_exit("chain decode");
    drainInOrder(image);
    if (s.failed)
        vips_error_exit("chain decode read");
    g_object_unref(image);
    g_mutex_clear(&s.lock);
    PSDReadFinish(&s.info);
}

void BM_PsdLoad(benchmark::State& state)
{
    startCodecs();
    // 32000 x 11200 RGB: 1 GiB of samples, PackBits, PSB.
    const std::string path = fixture("gib.psb", 32000, 11200);
    // The loader's cache is sized from the budget (0: the default of 700 MiB).
    QorVips::SetMaxMemory((unsigned long)(state.range(0)) * 1024 * 1024);
    compare(state, [&] { psdload(path); }, [&] { plainDecode(path); });
    QorVips::SetMaxMemory(0);
    state.counters["target"] = 1.2;
}
BENCHMARK(BM_PsdLoad)->Arg(0)->Arg(256)->Arg(64)->ArgNames({"budget_MiB"})->Iterations(2)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// No target: the part of BM_PsdLoad's ratio that libvips' chain costs without the strip cache,
// with libvips' default worker count (0) and with one worker.
void BM_PsdLoadChain(benchmark::State& state)
{
    startCodecs();
    const std::string path = fixture("gib.psb", 32000, 11200);
    vips_concurrency_set(int(state.range(0)));
    compare(state, [&] { chainDecode(path); }, [&] { plainDecode(path); });
    vips_concurrency_set(0);
}
BENCHMARK(BM_PsdLoadChain)->Arg(0)->Arg(1)->ArgNames({"workers"})->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The image's bands packed row by row and written, then the byte counts.
void plainEncode(VipsImage* image, const std::string& path)
{
    const int width = image->Xsize, height = image->Ysize, bands = image->Bands;
    const unsigned char* pixels = static_cast<const unsigned char*>(image->data);
    std::vector<unsigned char> row(static_cast<size_t>(width), 0);
    std::vector<unsigned char> packed(static_cast<size_t>(width) * 2 + 16, 0);
    std::vector<uint16_t> counts(size_t(height) * size_t(bands));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        vips_error_exit("plain encode");
    std::fwrite(counts.data(), 2, counts.size(), file);
    for (int b = 0; b < bands; ++b)
        for (int y = 0; y < height; ++y) {
            const unsigned char* p = pixels + (size_t(y) * size_t(width)) * size_t(bands) + b;
            for (int x = 0; x < width; ++x, p += bands)
                row[size_t(x)] = *p;
            const int32_t n = _psdPackBitsEncode(row.data(), packed.data(), width);
            counts[size_t(b) * size_t(height) + size_t(y)] = uint16_t(n);
            std::fwrite(packed.data(), 1, size_t(n), file);
        }
    std::fseek(file, 0, SEEK_SET);
    for (uint16_t& c : counts)
        c = uint16_t(c >> 8 | c << 8);
    std::fwrite(counts.data(), 2, counts.size(), file);
    std::fclose(file);
}

void BM_PsdSave(benchmark::State& state)
{
    startCodecs();
    VipsImage* lazy = packBitsPattern(8000, 8000);
    VipsImage* image = vips_image_copy_memory(lazy);
    g_object_unref(lazy);
    const std::string ours = folder() + "/saved.psd", plain = folder() + "/plain.bin";
    compare(state, [&] { save(image, ours); }, [&] { plainEncode(image, plain); });
    state.counters["target"] = 1.3;
    g_object_unref(image);
}
BENCHMARK(BM_PsdSave)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- memory ------------------------------------------------------------------------------

// 40000 columns of RGB from a lazy source whose rows cost nothing to compute.
VipsImage* flat(int rows)
{
    VipsImage *black = nullptr, *out = nullptr;
    if (vips_black(&black, 40000, rows, "bands", 3, nullptr))
        vips_error_exit("black");
    vips_linear1(black, &out, 1.0, 77.0, "uchar", TRUE, nullptr);
    out->Type = VIPS_INTERPRETATION_sRGB;
    g_object_unref(black);
    return out;
}

void BM_PeakPsdLoad(benchmark::State& state)
{
    startCodecs();
    const std::string path =
        writtenOnce(folder() + "/huge-" + std::to_string(state.range(0)) + ".psb",
                    [&] { return flat(int(state.range(0))); }, psdsave);
    QorVips::SetMaxMemory(256UL * 1024 * 1024);
    qor_measure_peaks(state, 384, [&] { psdload(path); });
    QorVips::SetMaxMemory(0);
}
BENCHMARK(BM_PeakPsdLoad)->Arg(3000)->Arg(30000)->ArgNames({"rows"})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_PeakPsdSave(benchmark::State& state)
{
    startCodecs();
    const std::string out = folder() + "/huge-saved.psb";
    qor_measure_peaks(state, 96, [&] {
        VipsImage* image = flat(30000);
        save(image, out);
        g_object_unref(image);
    });
    std::filesystem::remove(out);
}
BENCHMARK(BM_PeakPsdSave)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
