// QorPeakRss.cpp (benchmarks)

#include "QorPeakRss.h"

#include <fstream>
#include <string>

namespace
{

// A "Name:   123 kB" line of /proc/self/status, in bytes; -1 when absent.
int64_t _status(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

} // namespace

int64_t qor_peak_rss_growth(const std::function<void()>& work)
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    if (!reset)
        return -1;
    const int64_t base = _status("VmHWM");
    work();
    const int64_t peak = _status("VmHWM");
    return base < 0 || peak < 0 ? -1 : peak - base;
}
