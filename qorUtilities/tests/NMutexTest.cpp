// NMutexTest.cpp (qorUtilities tests)

#include "NMutex.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

// Checks against a second thread that a timed lock gives up when the mutex is held elsewhere, and
// that the owner may lock again but must unlock as often as it locked.
TEST(NMutex, TimedLockHeldElsewhereTimesOut)
{
    NMutex mutex;
    std::promise<void> locked, release;
    std::thread holder([&] {
        mutex.Lock();
        locked.set_value();
        release.get_future().wait();
        mutex.Unlock();
    });
    // Waiting here ensures that the timed lock below meets a mutex that is already held.
    locked.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(mutex.Lock(10), Poco::TimeoutException);
    const auto waited = std::chrono::steady_clock::now() - start;
    // One millisecond less than asked for, as slack for rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(9));
    EXPECT_LT(waited, std::chrono::seconds(2));

    release.set_value();
    holder.join();
    EXPECT_NO_THROW(mutex.Lock(10));
    mutex.Unlock();
}

TEST(NMutex, IsRecursive)
{
    NMutex mutex;
    mutex.Lock();
    EXPECT_NO_THROW(mutex.Lock(0));
    // Third lock; two unlocks follow, leaving a count of one.
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();

    // Still held once: another thread cannot take it.
    bool taken = true;
    std::thread other([&] {
        try {
            mutex.Lock(5);
            mutex.Unlock();
        }
        catch (const Poco::TimeoutException&) {
            taken = false;
        }
    });
    other.join();
    EXPECT_FALSE(taken);
    mutex.Unlock();
}
