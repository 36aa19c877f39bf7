// MainThreadDispatcher.cpp (qormatch_model)

#include "MainThreadDispatcher.h"

#include <atomic>
#include <chrono>

namespace {

// Passes work from posting threads to whichever thread calls runPending, through a mutex-guarded
// queue. This built-in queue serves until another dispatcher is installed, which the caller owns.
QueuedDispatcher _gBuiltIn;
// Read by the instrument layers' threads.
std::atomic<MainThreadDispatcher*> _gShared{nullptr};

} // namespace

MainThreadDispatcher& MainThreadDispatcher::shared()
{
    // Loaded once, so the null test and the returned reference use the same pointer even if
    // another thread swaps it.
    MainThreadDispatcher* shared = _gShared;
    return shared ? *shared : _gBuiltIn;
}

void MainThreadDispatcher::setShared(MainThreadDispatcher* dispatcher)
{
    _gShared = dispatcher;
}

void QueuedDispatcher::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWork.push_back(std::move(work));
    }
    mPosted.notify_all();
}

size_t QueuedDispatcher::runPending()
{
    size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mWork.empty())
                return ran;
            work = std::move(mWork.front());
            mWork.pop_front();
        }
        // Run with the mutex released, so the work may itself call post without deadlocking.
        work();
        ++ran;
    }
}

bool QueuedDispatcher::waitForWork(double seconds)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mPosted.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return !mWork.empty(); });
}
