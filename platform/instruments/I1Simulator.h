// I1Simulator.h (instruments)
// The scriptable i1 Pro behind i1Sdk.h: one device that can be attached and detached, button
// presses, queued readings, a status per call, options, and events fired from a thread of its
// own. Tests drive it through this class; the application loads a JSON scenario.

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace instruments
{
// Which implementation answers the I1_ calls: "none" (no device ever) or "simulator".
// Returns false for an unknown name, leaving the choice as it was.
bool selectI1Backend(const std::string& name);
std::string i1BackendName();
}

struct I1Sample
{
    float values[3] = {0, 0, 0};     // as the colour-space option asks (L, a, b for CIELab)
    std::vector<float> spectrum;     // up to 36 bands; missing bands read as 0
};

class I1Simulator
{
public:
    // Longest wait of an event, in seconds; longer delays are held to it.
    static constexpr double kMaxEventDelay = 24 * 60 * 60;

    static I1Simulator& shared();
    ~I1Simulator();

    // No device, no queued readings, statuses or events, default options. Events not yet
    // handed to the handlers are dropped; call waitForEvents first to have them delivered.
    void reset();
    // The device appears in the list; with an event, code 17 follows from the event thread.
    void attach(bool withEvent = true);
    // The device leaves the list; with an event, code 12 follows.
    void detach(bool withEvent = true);
    // The device's button: event 1, and I1_GetButtonStatusD answers "pressed" once.
    void pressButton(double delaySeconds = 0);
    void fireEvent(int32_t code, double delaySeconds = 0);
    // Blocks until every event fired so far has been handed to the handlers.
    void waitForEvents();

    // The next trigger makes these samples available; without a queued reading a trigger
    // gives one sample per patch of the line (one in spot modes) of Lab 50/0/0.
    void queueReading(std::vector<I1Sample> samples);
    // The next call of that name ("I1_TriggerMeasurement", "I1_GetTriStimulus", ...) returns
    // status and does nothing else.
    void queueStatus(const std::string& call, int32_t status);
    // Calls answer status from now on (0 clears it).
    void setStatus(const std::string& call, int32_t status);

    void setOption(const std::string& key, const std::string& value);
    std::string option(const std::string& key) const;
    void setGlobalOption(const std::string& key, const std::string& value);
    // What a successful I1_Calibrate leaves in "TimeUntilCalibrationExpire".
    void setCalibrationSeconds(int64_t seconds);
    // The calls made, one line each ("I1_SetOption MeasurementMode=ReflectanceSpot").
    std::vector<std::string> calls() const;
    void clearCalls();
    bool isOpen() const;

    // {"attached": bool, "options": {key: text, number or bool}, "calibrationSeconds": n,
    //  "readings": [[{"L", "a", "b", "spectrum": [...]}, ...], ...],
    //  "statuses": [{"call": name, "status": n}], "events": [{"delay": seconds, "code": n}]}.
    // Every key is optional but "call", "status" and "code"; n is a whole number, a delay lies
    // in 0 .. kMaxEventDelay. Events are fired by runScenario. False with a message naming the
    // key for text that does not fit; nothing changes then.
    bool loadScenario(const std::string& json, std::string& error);
    void runScenario();

    // ---- The I1_ calls, for i1Sdk.cpp ----
    int32_t registerHandler(void (*handler)(struct I1_Device_*, int32_t, void*), void* context);
    int32_t getDevices(struct I1_Device_*** devices, int32_t* count);
    int32_t openDevice(struct I1_Device_* device);
    int32_t closeDevice(struct I1_Device_* device);
    int32_t connectionStatus(struct I1_Device_* device);
    int32_t setDeviceOption(struct I1_Device_* device, const char* key, const char* value);
    int32_t getDeviceOption(struct I1_Device_* device, const char* key, char* buffer,
                            uint32_t* size);
    int32_t getGlobalOption(const char* key, char* buffer, uint32_t* size);
    int32_t calibrate(struct I1_Device_* device);
    int32_t trigger(struct I1_Device_* device);
    int32_t sampleCount(struct I1_Device_* device);
    int32_t triStimulus(struct I1_Device_* device, float* values, int32_t index);
    int32_t spectrum(struct I1_Device_* device, float* values, int32_t index);
    int32_t setSubstrate(struct I1_Device_* device, const float* spectrum);
    int32_t buttonStatus(struct I1_Device_* device);

private:
    I1Simulator();
    struct Event
    {
        int32_t code;
        std::chrono::steady_clock::time_point due;
    };

    int32_t _scripted(const std::string& call);
    bool _isOurs(struct I1_Device_* device) const;
    void _log(const std::string& line);
    void _fire(int32_t code, double delaySeconds);
    void _run();

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::mutex mDispatch;       // held while handlers run; registration waits for it
    std::map<void*, void (*)(struct I1_Device_*, int32_t, void*)> mHandlers;
    std::deque<Event> mEvents;
    bool mDispatching = false;
    bool mStop = false;
    std::thread mThread;

    bool mAttached = false;
    bool mOpen = false;
    bool mButton = false;
    std::map<std::string, std::string> mOptions;
    std::map<std::string, std::string> mGlobalOptions;
    std::map<std::string, std::deque<int32_t>> mQueuedStatus;
    std::map<std::string, int32_t> mStatus;
    std::deque<std::vector<I1Sample>> mReadings;
    std::vector<I1Sample> mSamples;
    int64_t mCalibrationSeconds = 3600;
    std::vector<std::string> mCalls;
    std::vector<std::pair<double, int32_t>> mScenarioEvents;
    I1Sample mDefaultSample;
};
