// SerialQueue.h (qormatch_model)
// An operation queue with one worker thread: operations run one at a time, in order. Cancelling
// drops the pending ones and marks the running one cancelled; an operation that blocks must be
// woken by its own means (the instrument's cancel flag).

#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SerialQueue
{
public:
    // The operation reads its flag to learn that it was cancelled.
    using Operation = std::function<void(const std::atomic<bool>& cancelled)>;

    SerialQueue();
    // Cancels everything and waits for the running operation to return.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void addOperation(Operation operation);
    void cancelAllOperations();
    // Blocks until nothing is pending or running.
    void waitUntilAllOperationsAreFinished();
    size_t operationCount() const;

private:
    struct Item
    {
        Operation operation;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    void _run();

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Item> mPending;
    std::shared_ptr<std::atomic<bool>> mRunning;
    bool mStop = false;
    std::thread mThread;
};
