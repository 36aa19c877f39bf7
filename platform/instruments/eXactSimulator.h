// eXactSimulator.h (instruments)
// The control calls of the simulated eXact library (libeXact_sim.so), which answers the entry
// points of eXactSdk.h from a scripted instrument, and a small helper that opens the same
// library by its absolute path and looks the control calls up. The driver never sees these.

#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

extern "C" {
// Forgets everything: detached, default options, one spectral set "M0" of 31 wavelengths from
// 400 nm in 10 nm steps, no reading, no failures, empty call log.
typedef void (*eXactSim_Reset_t)(void);
typedef void (*eXactSim_SetAttached_t)(int attached);
// Names of the spectral sets, separated by single spaces ("M0 M1 M2").
typedef void (*eXactSim_SetSpectralSets_t)(const char* names);
typedef void (*eXactSim_SetWavelengths_t)(int first, int step, int count);
// The values (percent) of one set of the next spot reading; IsDataReady answers true once.
typedef void (*eXactSim_SetSpotData_t)(int set, const float* values, int count);
typedef void (*eXactSim_SpotReady_t)(void);
// The data text of one patch and set of the next scan, then the scan finishes with count.
typedef void (*eXactSim_SetScanData_t)(int patch, int set, const char* text);
typedef void (*eXactSim_FinishScan_t)(int count);
// The named entry point fails (false, empty text) while failing is non-zero.
typedef void (*eXactSim_SetFailing_t)(const char* name, int failing);
typedef void (*eXactSim_SetErrorString_t)(const char* text);
// How often the named entry point was called; the call log, one line per call.
typedef int (*eXactSim_CallCount_t)(const char* name);
typedef const char* (*eXactSim_Calls_t)(void);
typedef void (*eXactSim_ClearCalls_t)(void);
// The member "eXact" of a JSON scenario (without it nothing changes):
// {"attached": bool, "spectralSets": ["M0", "M2"], "wavelengths": {"first", "step", "count"},
//  "errorString": text, "failing": [entry point, ...],
//  "spots": [{"delay": seconds, "sets": {"M0": [percent, ...], ...}}],
//  "scans": [{"delay": seconds, "patches": [{"M0": [percent, ...], ...}, ...]}]}.
// Every key is optional; set names are those of the instrument. The readings wait for
// RunScenario, then each for its delay (0 .. 86400 s) after it, in order: a spot is the next
// reading IsDataReady announces, a scan finishes the next armed scan. 0 with a message naming
// the key (cut to size bytes) for text that does not fit; nothing changes then.
typedef int (*eXactSim_LoadScenario_t)(const char* json, char* error, int size);
typedef void (*eXactSim_RunScenario_t)(void);
}

class EXactSimulatorControl
{
public:
    explicit EXactSimulatorControl(const std::string& path)
        : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!mHandle)
            return;
        find(reset, "eXactSim_Reset");
        find(setAttached, "eXactSim_SetAttached");
        find(setSpectralSets, "eXactSim_SetSpectralSets");
        find(setWavelengths, "eXactSim_SetWavelengths");
        find(setSpotData, "eXactSim_SetSpotData");
        find(spotReady, "eXactSim_SpotReady");
        find(setScanData, "eXactSim_SetScanData");
        find(finishScan, "eXactSim_FinishScan");
        find(setFailing, "eXactSim_SetFailing");
        find(setErrorString, "eXactSim_SetErrorString");
        find(callCount, "eXactSim_CallCount");
        find(calls, "eXactSim_Calls");
        find(clearCalls, "eXactSim_ClearCalls");
        find(loadScenario, "eXactSim_LoadScenario");
        find(runScenario, "eXactSim_RunScenario");
    }
    ~EXactSimulatorControl()
    {
        if (mHandle)
            dlclose(mHandle);
    }
    EXactSimulatorControl(const EXactSimulatorControl&) = delete;
    EXactSimulatorControl& operator=(const EXactSimulatorControl&) = delete;

    bool isOpen() const { return mHandle && mComplete; }

    eXactSim_Reset_t reset = nullptr;
    eXactSim_SetAttached_t setAttached = nullptr;
    eXactSim_SetSpectralSets_t setSpectralSets = nullptr;
    eXactSim_SetWavelengths_t setWavelengths = nullptr;
    eXactSim_SetSpotData_t setSpotData = nullptr;
    eXactSim_SpotReady_t spotReady = nullptr;
    eXactSim_SetScanData_t setScanData = nullptr;
    eXactSim_FinishScan_t finishScan = nullptr;
    eXactSim_SetFailing_t setFailing = nullptr;
    eXactSim_SetErrorString_t setErrorString = nullptr;
    eXactSim_CallCount_t callCount = nullptr;
    eXactSim_Calls_t calls = nullptr;
    eXactSim_ClearCalls_t clearCalls = nullptr;
    eXactSim_LoadScenario_t loadScenario = nullptr;
    eXactSim_RunScenario_t runScenario = nullptr;

private:
    template <class F>
    void find(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(mHandle, name));
        mComplete = mComplete && function;
    }

    void* mHandle;
    bool mComplete = true;
};
