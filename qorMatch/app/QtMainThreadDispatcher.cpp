// QtMainThreadDispatcher.cpp (qormatch_app)

#include "QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

// Runs posted work later on the application's event loop, or parks it while a hold is open. post()
// queues an event, _run() executes or parks its work, and the release that brings mHolds to 0
// posts the parked work again. mMutex guards mHolds and mHeld.
QtMainThreadDispatcher::QtMainThreadDispatcher() = default;

QtMainThreadDispatcher::~QtMainThreadDispatcher() = default;

void QtMainThreadDispatcher::post(std::function<void()> work)
{
    // The event may arrive after the dispatcher is gone; the expired pointer then keeps it from
    // touching this.
    std::weak_ptr<char> alive = mAlive;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, work = std::move(work)]() mutable {
            if (!alive.expired())
                _run(std::move(work));
        },
        Qt::QueuedConnection);
}

void QtMainThreadDispatcher::_run(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHolds > 0) {
            mHeld.push_back(std::move(work));
            return;
        }
    }
    // The lock is already released here, so the work may itself call hold() or release() without
    // deadlock.
    try {
        work();
    }
    catch (...) {
        // An event's work must not end the event loop.
    }
}

void QtMainThreadDispatcher::hold()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mHolds;
}

void QtMainThreadDispatcher::release()
{
    std::deque<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHolds > 0 && --mHolds == 0)
            held.swap(mHeld);
    }
    for (auto& work : held)
        post(std::move(work));
}
