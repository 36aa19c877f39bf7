// qorUtilitiesServicesBench.cpp (benchmarks)
// The base library's file services against plain baselines run in the same process: the
// secure copy against cp, stored zip archives against a plain file copy, and the caller's cost
// of a log call against formatting the same line.
//
// Sizes are arguments through the environment (the defaults are small):
//   QOR_BENCH_COPY_MB (64; 1024 for the 1 GiB figure), QOR_BENCH_ZIP_MB (32; 500),
//   QOR_BENCH_LOG_CALLS (100000). Files go to $TMPDIR or /tmp.

#include "NFile.h"
#include "NLog.h"
#include "NUnzipFile.h"
#include "NZipFile.h"

#include <Poco/File.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long setting(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atol(text) > 0 ? std::atol(text) : fallback;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A scratch folder with one file of `megabytes` of varied bytes.
class Scratch
{
public:
    explicit Scratch(long megabytes)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qorbench-XXXXXX";
        folder = ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
        source = folder + "/source.bin";
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        unsigned int state = 1;
        for (long i = 0; i < megabytes; ++i) {
            for (char& c : block) {
                state = state * 1103515245u + 12345u;
                c = static_cast<char>(state >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // On disk before timing starts, as a file waiting to be copied would be.
        ::sync();
    }
    ~Scratch()
    {
        try {
            Poco::File(folder).remove(true);
        }
        catch (...) {
        }
    }
    bool ok() const { return !folder.empty(); }

    std::string folder;
    std::string source;
};

void BM_SecureCopy(benchmark::State& state)
{
    const long megabytes = state.range(0);
    Scratch scratch(megabytes);
    if (!scratch.ok()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string ours = scratch.folder + "/ours.bin";
    const std::string theirs = scratch.folder + "/theirs.bin";
    const std::string cp = "cp '" + scratch.source + "' '" + theirs + "'";
    double oursTime = 0, theirsTime = 0;
    for (auto _ : state) {
        ::unlink(ours.c_str());
        ::unlink(theirs.c_str());
        Clock::time_point t0 = Clock::now();
        NFile(scratch.source).CopyFileSecureTo(ours, 0);
        Clock::time_point t1 = Clock::now();
        if (std::system(cp.c_str()) != 0)
            state.SkipWithError("cp failed");
        Clock::time_point t2 = Clock::now();
        oursTime += seconds(t1 - t0);
        theirsTime += seconds(t2 - t1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * megabytes << 20);
    state.counters["throughput_vs_cp"] = theirsTime / oursTime;     // target: at least 0.8
}

// The baseline: read and write in 1 MiB blocks, as a program copies a file by hand.
void plainCopy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        out.write(block.data(), in.gcount());
}

void BM_ZipStoreAndExtract(benchmark::State& state)
{
    const long megabytes = state.range(0);
    Scratch scratch(megabytes);
    if (!scratch.ok()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string archive = scratch.folder + "/packed.zip";
    const std::string out = scratch.folder + "/out/";
    const std::string copy = scratch.folder + "/copy.bin";
    // Each phase starts with no dirty pages left by the one before it (written back outside
    // the timing), so that no phase pays for another's write-back.
    double store = 0, extract = 0, plain = 0;
    for (auto _ : state) {
        ::sync();
        Clock::time_point t0 = Clock::now();
        {
            NZipFile zip(archive, "", false);
            if (zip.Add(scratch.source, 0) != 0)
                state.SkipWithError("zip failed");
        }
        Clock::time_point t1 = Clock::now();
        ::sync();
        Clock::time_point t2 = Clock::now();
        {
            NUnzipFile unzip(archive, "");
            if (unzip.Extract(out, true) != 0)
                state.SkipWithError("unzip failed");
        }
        Clock::time_point t3 = Clock::now();
        ::sync();
        Clock::time_point t4 = Clock::now();
        plainCopy(scratch.source, copy);
        Clock::time_point t5 = Clock::now();
        store += seconds(t1 - t0);
        extract += seconds(t3 - t2);
        plain += seconds(t5 - t4);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * megabytes << 20);
    const double runs = static_cast<double>(state.iterations());
    state.counters["store_s"] = store / runs;
    state.counters["extract_s"] = extract / runs;
    state.counters["copy_s"] = plain / runs;
    state.counters["store_vs_copy"] = plain / store;            // target: at least 0.7
    state.counters["extract_vs_copy"] = plain / extract;        // target: at least 0.7
}

// The caller's cost of one log call: under 5 microseconds.
void BM_LogCall(benchmark::State& state)
{
    const long calls = state.range(0);
    const char* base = std::getenv("TMPDIR");
    const std::string folder = std::string(base != nullptr ? base : "/tmp") + "/";
    static NLog log;
    log.SetName(NString("qorUtilitiesServicesBench", 4));
    log.SetPath(NPath(folder));
    NLog::set(&log);
    log.Start();
    double ours = 0, theirs = 0;
    char line[256];
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (long i = 0; i < calls; ++i)
            NLog::Error("benchmark message " + std::to_string(i));
        Clock::time_point t1 = Clock::now();
        for (long i = 0; i < calls; ++i) {
            const std::string text = "benchmark message " + std::to_string(i);
            std::snprintf(line, sizeof line, "%s", text.c_str());
            benchmark::DoNotOptimize(line);
        }
        Clock::time_point t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double perCall = ours / static_cast<double>(state.iterations() * calls);
    state.counters["us_per_call"] = perCall * 1e6;                 // target: under 5
    state.counters["ratio_vs_format"] = ours / theirs;
}

const int registered = [] {
    benchmark::RegisterBenchmark("BM_SecureCopy", BM_SecureCopy)
        ->Arg(setting("QOR_BENCH_COPY_MB", 64))->Unit(benchmark::kMillisecond)->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_ZipStoreAndExtract", BM_ZipStoreAndExtract)
        ->Arg(setting("QOR_BENCH_ZIP_MB", 32))->Unit(benchmark::kMillisecond)->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_LogCall", BM_LogCall)
        ->Arg(setting("QOR_BENCH_LOG_CALLS", 100000))->Iterations(1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    return 0;
}();

}   // namespace
