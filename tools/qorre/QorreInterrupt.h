// QorreInterrupt.h (qorre)
// SIGINT, SIGTERM and SIGHUP taken by one waiting thread, which aborts the running job handle.

#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class CRipEngineData;

class QorreInterrupt
{
public:
    // Installs the handlers of the three signals, except for those the process inherits as
    // ignored, and starts the waiting thread.
    QorreInterrupt();
    ~QorreInterrupt();

    // The handle that a signal aborts; null when none.
    void Watch(CRipEngineData* handle);
    // While watched, a signal also stops the PostScript conversions of calls without a handle
    // (image information); the hold it takes goes when the watch ends.
    void WatchConversions(bool watch);
    bool Interrupted() const { return interrupted.load(); }
    // The signal that interrupted the run, 0 when none did.
    int Signal() const { return signal.load(); }

private:
    void _wait();

    std::mutex lock;               // held while the handle is aborted or changed
    CRipEngineData* handle = nullptr;
    bool conversions = false;      // watched
    bool cancelHeld = false;       // a signal stopped them
    std::atomic<bool> interrupted{false};
    std::atomic<int> signal{0};
    std::atomic<bool> stopping{false};
    int stopPipe[2] = {-1, -1};    // the destructor wakes the waiting thread through it
    std::thread waiter;
};
