// QorPeakRss.cpp (benchmarks)

#include "QorPeakRss.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{

// A "Name:   123 kB" line of /proc/self/status, in bytes; -1 when absent.
int64_t _status(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon is part of the key, so a longer field name that begins with the same letters does
    // not match.
    const std::string key = std::string(name) + ":";
    // stoll skips the padding and stops at " kB": "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152.
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

} // namespace

QorPeakRss qor_peak_rss(const std::function<void()>& work)
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    // Closing flushes the buffered "5", so the reset happens before the first reading and a
    // refused write shows in the stream's state.
    reset.close();
    if (!reset)
        return {-1, -1};
    // Right after the reset the peak equals the current resident size, so this reading is the
    // base.
    const int64_t base = _status("VmHWM");
    work();
    const int64_t peak = _status("VmHWM");
    return base < 0 || peak < 0 ? QorPeakRss{-1, -1} : QorPeakRss{base, peak};
}

int64_t qor_peak_rss_growth(const std::function<void()>& work)
{
    const QorPeakRss rss = qor_peak_rss(work);
    return rss.peak < 0 ? -1 : rss.peak - rss.atReset;
}

double qor_mib(int64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void qor_measure_peaks(benchmark::State& state, double targetMiB,
                       const std::function<void()>& ours, const std::function<void()>& plain)
{
    for (auto _ : state) {
        // Assigned, not added: the last iteration's growth is the one reported.
        state.counters["peak_MiB"] = qor_mib(qor_peak_rss_growth(ours));
        if (targetMiB > 0)
            state.counters["target_MiB"] = targetMiB;
        if (plain)
            state.counters["plain_MiB"] = qor_mib(qor_peak_rss_growth(plain));
    }
}
