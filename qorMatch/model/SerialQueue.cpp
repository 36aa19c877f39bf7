// SerialQueue.cpp (qormatch_model)

#include "SerialQueue.h"

#include "Logger.h"

#include <exception>

// Runs queued operations in order on one worker thread. addOperation appends under the mutex, and
// _run takes the front item and releases the mutex while it executes. mRunning is set exactly
// during that time and shares the item's cancel flag. Changes are signalled through mChanged, so
// that waiters check again. mThread is declared last because the worker uses the other members at
// once.
SerialQueue::SerialQueue()
    : mThread([this] { _run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        mPending.clear();
        if (mRunning)
            *mRunning = true;
        mChanged.notify_all();
    }
    mThread.join();
}

void SerialQueue::addOperation(Operation operation)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPending.push_back({std::move(operation), std::make_shared<std::atomic<bool>>(false)});
    mChanged.notify_all();
}

void SerialQueue::cancelAllOperations()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPending.clear();
    if (mRunning)
        *mRunning = true;
    mChanged.notify_all();
}

void SerialQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mPending.empty() && !mRunning; });
}

size_t SerialQueue::operationCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPending.size() + (mRunning ? 1 : 0);
}

void SerialQueue::_run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mStop || !mPending.empty(); });
        if (mStop)
            return;
        Item item = std::move(mPending.front());
        mPending.pop_front();
        // Set before the mutex is released, so a canceller finds the item either pending or
        // running, never in between.
        mRunning = item.cancelled;
        // With the mutex free, an operation may add or cancel others; waiting for the queue from
        // inside one would never end.
        lock.unlock();
        // No exception may leave a thread entry.
        try {
            item.operation(*item.cancelled);
        }
        catch (const std::exception& e) {
            Logger::shared().log(std::string("Operation failed: ") + e.what());
        }
        catch (...) {
            Logger::shared().log("Operation failed");
        }
        lock.lock();
        mRunning.reset();
        mChanged.notify_all();
    }
}
