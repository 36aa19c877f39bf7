// QorPeakRss.h (benchmarks)
// Peak resident memory growth of a piece of work, for the memory benchmarks of every codec.

#pragma once

#include <cstdint>
#include <functional>

namespace benchmark { class State; }

// The process's resident size when its peak was reset and its peak (VmHWM) after a piece of
// work, in bytes; both -1 when the kernel does not offer the reset.
struct QorPeakRss
{
    int64_t atReset;
    int64_t peak;
};

// Resets the process's peak (writes "5" to /proc/self/clear_refs), runs work, and reads the
// peak.
QorPeakRss qor_peak_rss(const std::function<void()>& work);

// How far the peak rose above the resident size at the reset, in bytes; -1 without the reset.
// Memory that earlier work left resident does not count.
int64_t qor_peak_rss_growth(const std::function<void()>& work);

// Bytes in MiB, as the memory counters report them.
double qor_mib(int64_t bytes);

// In every iteration, the peak growth of ours as "peak_MiB" (beside targetMiB as "target_MiB"
// when it is positive) and, when given, that of plain as "plain_MiB".
void qor_measure_peaks(benchmark::State& state, double targetMiB,
                       const std::function<void()>& ours,
                       const std::function<void()>& plain = {});
