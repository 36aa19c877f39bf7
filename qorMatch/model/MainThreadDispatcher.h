// MainThreadDispatcher.h (qormatch_model)
// Hands work from any thread to the main thread, without waiting for it to run. The desktop
// shell queues it on its event loop; the built-in dispatcher keeps it until runPending.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class MainThreadDispatcher
{
public:
    virtual ~MainThreadDispatcher() = default;
    // Safe from any thread.
    virtual void post(std::function<void()> work) = 0;

    // The process-wide dispatcher; null puts back the built-in queue.
    static MainThreadDispatcher& shared();
    static void setShared(MainThreadDispatcher* dispatcher);
};

class QueuedDispatcher : public MainThreadDispatcher
{
public:
    void post(std::function<void()> work) override;
    // Runs what was posted, in order, including work posted meanwhile; returns how much ran.
    size_t runPending();
    // Waits until some work is queued or the time (seconds) has passed; true when there is.
    bool waitForWork(double seconds);

private:
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<std::function<void()>> mWork;
};
