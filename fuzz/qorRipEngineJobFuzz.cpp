// qorRipEngineJobFuzz.cpp (fuzz)
// Outside job and ticket texts through the library's public calls: classified, then a job
// created from them (refactored at creation for some inputs) and closed. The first byte picks
// the creation flags; the rest is the job text, a zero byte, then the ticket text. The process
// runs in a temporary folder of its own, which holds the engine's private folder (the default
// font of text is copied there) and goes with it after the library has stopped.

#include "QorFuzzFolder.h"
#include "qorRipEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Flags that write no files and print nothing.
const unsigned kFlags[] = {0x0, 0x1000, 0x200, 0x1400};

int quiet(int, const char*, void*)
{
    return 0;
}

// The library starts once and stops when the process ends, which releases its services.
bool startLibrary()
{
    if (!useProcessTempFolder("qorRipEngineJobFuzz"))
        return false;
    if (qorRE_InitLibrary(nullptr, nullptr, nullptr) != 0)
        return false;
    std::atexit([] { qorRE_DoneLibrary(); });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = startLibrary();
    if (!started || size == 0)
        return 0;
    const unsigned flags = kFlags[data[0] % (sizeof kFlags / sizeof kFlags[0])];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    const std::string job = rest.substr(0, cut);
    const std::string ticket = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    qorRE_GetJobFormatEx(job.c_str(), quiet);
    CRipEngineData* handle = qorRE_CreateJob(job.c_str(), ticket.c_str(), nullptr, flags, quiet,
                                             nullptr, nullptr, nullptr);
    qorRE_CloseJob(&handle);
    return 0;
}
