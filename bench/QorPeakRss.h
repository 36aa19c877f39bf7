// QorPeakRss.h (benchmarks)
// Peak resident memory growth of a piece of work, for the memory benchmarks of every codec.

#pragma once

#include <cstdint>
#include <functional>

// Resets the process's peak (writes "5" to /proc/self/clear_refs), runs work, and gives how
// far the peak (VmHWM) rose above the resident size at the reset, in bytes; -1 when the
// kernel does not offer the reset.
int64_t qor_peak_rss_growth(const std::function<void()>& work);
