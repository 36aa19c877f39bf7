// SpectropadSimulator.h (instruments)
// The scriptable Spectropad behind SpectropadSdk.h: an instrument that can be attached and
// detached, printed spot replies, strip results written into the target record, calibration
// results, and measurements that wait until a reading is queued or the cancel flag is set.
// Tests drive it through this class or a JSON scenario; it holds no driver logic.

#pragma once

#include "SpectropadSdk.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace instruments
{
// Which implementation answers the Spectro_ calls: "none" (no instrument ever) or "simulator".
// Returns false for an unknown name, leaving the choice as it was.
bool selectSpectropadBackend(const std::string& name);
std::string spectropadBackendName();
}

struct SpectropadPatch
{
    double L = 0, a = 0, b = 0;
    std::vector<double> spectrum;       // from 380 nm in 10 nm steps
};

class SpectropadSimulator
{
public:
    static SpectropadSimulator& shared();

    // Detached, nothing queued, calibration succeeds, counters and logs empty.
    void reset();
    void attach();
    void detach();
    // The next spot measurement takes this reply; Spectro_GetChar then hands it out.
    void queueReply(const std::string& text);
    // The next line measurement writes these patches into the target's results.
    void queueLine(std::vector<SpectropadPatch> patches);
    // Spectro_Calibrate answers succeeded; Spectro_ErrorGetLast answers code.
    void setCalibration(bool succeeded, int code);
    // Makes a call fail until it is cleared, by its name ("Spectro_Measure", ...); see
    // kFailedCallError.
    void setFailing(const std::string& call, bool failing);
    // The reply the instrument prints for a spot reading: "LAB L a b SPECTRAL" and the 38
    // values from 380 to 750 nm (missing ones 0), separated by single spaces, then "\r".
    static std::string spotReply(const SpectropadPatch& patch);

    // The member "spectropad" of a scenario (without it nothing changes):
    // {"attached": bool, "calibration": {"succeeded": bool, "code": n},
    //  "spots": [{"delay": seconds, "L", "a", "b", "spectrum": [...]} or {"delay", "reply"}],
    //  "strips": [{"delay": seconds, "patches": [{"L", "a", "b", "spectrum": [...]}, ...]}],
    //  "failing": ["Spectro_Measure", ...]}.
    // Every key is optional; "reply" is the printed text as it stands (a fault to script). The
    // readings wait for runScenario, then each for its delay (0 .. 86400 s) after it.
    // False with a message naming the key for text that does not fit; nothing changes then.
    bool loadScenario(const std::string& json, std::string& error);
    void runScenario();

    // The code Spectro_ErrorGetLast answers after a call made to fail. Failing, Spectro_Init,
    // Spectro_Calibrate, Spectro_ParseFile and Spectro_GetChar answer 0; Spectro_Measure and
    // Spectro_MeasureLine wait for their reading as usual, take it and give nothing of it
    // (Spectro_Measure answers 0). A reading handed out clears the code.
    static constexpr int kFailedCallError = 41;

    // Waits until a measurement waits for a reading; true when one does.
    bool waitUntilMeasuring(double seconds);
    // How many measurements have started waiting so far.
    int measuringCount() const;
    int parseCount() const;
    bool isOpen() const;
    // The commands sent, in order, and the other calls ("Spectro_Close", ...).
    std::vector<std::string> commands() const;
    std::vector<std::string> calls() const;
    void clearLogs();
    // The target record as the last line measurement received it.
    std::vector<unsigned char> targetBytes() const;
    std::string spectroPath() const;

    // ---- The Spectro_ calls, for SpectropadSdk.cpp ----
    int init();
    void close();
    void setPath(const char* folder);
    void sendCommand(const char* command);
    int calibrate();
    int errorGetLast();
    int parseFile(SpectroTarget* target, const char* path);
    void measureLine(SpectroTarget* target);
    void freeTarget(SpectroTarget* target);
    int measure();
    int getChar(char* c, int* count);
    void logCall(const std::string& call);
    // The cancel flag changed.
    void wake();

private:
    using Clock = std::chrono::steady_clock;
    // A reading handed out once its time has come.
    template <class T>
    struct Timed
    {
        Clock::time_point due;
        T value;
    };
    struct Scripted
    {
        double delay = 0;
        bool line = false;
        std::string reply;
        std::vector<SpectropadPatch> patches;
    };

    SpectropadSimulator() = default;
    bool _waitForReading(std::unique_lock<std::mutex>& lock, bool line);
    // The due time of the next reading of that kind; null when none is queued.
    const Clock::time_point* _nextDue(bool line) const;
    // True when the call is made to fail; it leaves kFailedCallError then.
    bool _fails(const std::string& call);

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mAttached = false;
    bool mOpen = false;
    std::deque<Timed<std::string>> mReplies;
    std::deque<Timed<std::vector<SpectropadPatch>>> mLines;
    std::vector<Scripted> mScenario;
    std::string mReply;
    size_t mReplyPos = 0;
    bool mCalibrationOk = true;
    int mErrorCode = 0;
    int mWaiting = 0;
    int mMeasuring = 0;
    int mParses = 0;
    std::vector<std::string> mCommands;
    std::vector<std::string> mCalls;
    std::vector<unsigned char> mTarget;
    std::string mPath;
    std::set<std::string> mFailing;
};
