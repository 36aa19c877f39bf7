// CRipEngineData.h (qorRipEngine)
// The job handle of the function interface: creation flags, the job and its render engine, the
// host's callbacks, the preprocessed and cancelled states and the lock that serialises calls.

#pragma once

#include "qorRipEngine.h"

#include "NMutex.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class NRipEngine;
class NRipJob;

class CRipEngineData
{
public:
    CRipEngineData() = default;
    CRipEngineData(const CRipEngineData&) = delete;
    CRipEngineData& operator=(const CRipEngineData&) = delete;
    // Deletes the engine, then the job.
    virtual ~CRipEngineData();

    // Refactors the job, makes the engine and preprocesses its pages: 0, or -1 (an engine
    // failure is reported first). Called by the call bracket only, under the lock.
    int Preprocess();
    // "\n<label> <m> min <s> sec\n" on standard output.
    static void _doShowTime(const char* label, long seconds);

    uint64_t flags = 0;
    NRipJob* job = nullptr;
    NRipEngine* engine = nullptr;
    qorRE_ProgressFn progressFn = nullptr;
    void* progressData = nullptr;
    qorRE_ErrorFn errorFn = nullptr;
    void* errorData = nullptr;
    qorRE_PageProgressFn pageProgressFn = nullptr;
    void* pageProgressData = nullptr;
    bool preprocessed = false;
    // Set by qorRE_Abort from any thread; never cleared.
    std::atomic<bool> cancelled{false};
    NMutex lock;
    // Guards the engine pointer between Preprocess, which sets it, and qorRE_Abort, which
    // reaches the engine without the handle's lock.
    std::mutex engineLock;
    // Calls inside the bracket now, counted for qorRE_Abort's wait.
    std::atomic<int> running{0};
    // The files the last qorRE_ExportToDisk put in place, in order; empty after a failure.
    std::vector<std::string> exportedFiles;

private:
    int _preprocess();
};
