// QtMainThreadDispatcher.h (qormatch_app)
// Work for the main thread, queued on the application's event loop. While an alert runs
// modally the work is held, and delivered in order once the alert has closed, so that no
// reading enters the documents under an open alert.

#pragma once

#include "MainThreadDispatcher.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QtMainThreadDispatcher : public MainThreadDispatcher
{
public:
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;
    void post(std::function<void()> work) override;
    // Nested: work is delivered when the last hold is released.
    void hold();
    void release();

private:
    void _run(std::function<void()> work);

    std::mutex mMutex;
    int mHolds = 0;
    std::deque<std::function<void()>> mHeld;
    std::shared_ptr<char> mAlive = std::make_shared<char>(0);
};
