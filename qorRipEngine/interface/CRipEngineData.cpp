// CRipEngineData.cpp (qorRipEngine)

#include "CRipEngineData.h"

#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipJobXJB.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NPath.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// Prepares a handle's job for rendering and tears the handle down. Preprocess is the outer shell
// that turns exceptions into -1, while _preprocess refactors the job, makes the engine on first
// use, hands it the host's callbacks and preprocesses the pages. A cancel is tested after each of
// the two long steps and leaves as an exception, so the handle isn't marked as preprocessed. Bits
// of the handle's flags add a trace line, elapsed times and a saved copy of the refactored job.
void throwIfCancelled(const CRipEngineData& handle)
{
    if (handle.cancelled.load())
        throw QorCancelException("Process cancelled", QorCancelException::eCode);
}

// Falls back to "." when getcwd fails, for example on a path too long for the buffer, so a name
// joined to it is still relative to the current folder.
std::string currentFolder()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

}  // namespace

CRipEngineData::~CRipEngineData()
{
    // The engine was made with a pointer to the job, so it goes first. It is null when no call got
    // as far as making it, and deleting null does nothing.
    delete engine;
    engine = nullptr;
    // --- archive ---
    // One handle less on the job's archive; its unpacked folder stays until a flush.
    if (job && job->IsKindOf(NRipJobXJB::GetThisClass()))
        _gCache.Pop(static_cast<NRipJobXJB*>(job)->GetSourcePath());
    // --- end archive ---
    delete job;
    job = nullptr;
}

int CRipEngineData::Preprocess()
{
    try {
        return _preprocess();
    }
    catch (const NException& e) {
        // Exceptions of other types reach the second handler and give -1 without a report, as does
        // a step that returns nonzero.
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int CRipEngineData::_preprocess()
{
    if (flags & 0x10)
        std::printf("qorRipEngine - Preprocess with handle:%" PRIu64 " job:%" PRIu64 "\n",
                    uint64_t(uintptr_t(this)), uint64_t(uintptr_t(job)));
    time_t start = std::time(nullptr);
    if (!job)
        return -1;
    if (job->Refactor(0, nullptr) != 0)
        return -1;
    // The cancelled state is never cleared, so a later call on a cancelled handle also stops here,
    // after refactoring.
    throwIfCancelled(*this);
    // Saved after Refactor, so the file shows the job as the engine will get it. The name is
    // fixed: handles that share a current folder write the same file.
    if (flags & 0x8) {
        std::unique_ptr<NDataContainer> refactored(job->GetData(1));
        if (refactored)
            refactored->SaveToFile(currentFolder() + "/RefactorJob.xml");
    }
    if (flags & 0x4)
        _doShowTime("Elapsed for Refactor:", long(std::time(nullptr) - start));
    // A later call reuses the engine. The test needs no engineLock because only this method sets
    // the pointer while the handle lives, under the handle's lock; the guard is for qorRE_Abort,
    // which reads it from another thread. If the constructor throws, the pointer stays null and
    // the next call tries again.
    if (!engine) {
        std::lock_guard<std::mutex> guard(engineLock);
        engine = new NRipEngine(job, nullptr);
    }
    // Passed on at each call, so a callback set after the engine was made still reaches it.
    if (progressFn)
        engine->SetNotifyFn(progressFn, progressData);
    if (pageProgressFn)
        engine->SetPageNotifyFn(pageProgressFn, pageProgressData);
    // Restarted, so the second time shown leaves out the refactoring.
    start = std::time(nullptr);
    if (engine->DoPreprocess() != 0)
        return -1;
    throwIfCancelled(*this);
    if (flags & 0x4)
        _doShowTime("Elapsed for Preprocess:", long(std::time(nullptr) - start));
    // Reached only when both steps succeeded and no cancel was seen.
    preprocessed = true;
    return 0;
}

void CRipEngineData::_doShowTime(const char* label, long seconds)
{
    // Minutes aren't split into hours: 3725 seconds print as "62 min 5 sec".
    std::printf("\n%s %ld min %ld sec\n", label, seconds / 60, seconds % 60);
    // Flushed so that the line shows at once when standard output is a pipe or file, which is
    // otherwise buffered in blocks.
    std::fflush(stdout);
}
