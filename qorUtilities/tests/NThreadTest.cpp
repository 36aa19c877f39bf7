// NThreadTest.cpp (qorUtilities tests)

#include "NThread.h"

#include "NEvent.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks that NThread runs a plain function with the pointer given to SetData, and how waiting,
// restarting and deletion behave around that run. SetData comes before Start, and the data lives
// on the test's stack, so a test waits for the thread or its signal before it returns.
int32_t storeData(void* data)
{
    *static_cast<int*>(data) = 42;
    return 7;
}

int32_t waitForRelease(void* data)
{
    static_cast<NEvent*>(data)->Wait();
    return 0;
}

// Signals its end, then keeps running for a moment after its owner may have gone.
int32_t signalThenLinger(void* data)
{
    static_cast<NEvent*>(data)->Set();
    NThread::Sleep(20);
    return 0;
}

}  // namespace

TEST(NThread, RunsTheFunctionWithItsData)
{
    NThread thread;
    EXPECT_EQ(thread.GetData(), nullptr);
    EXPECT_FALSE(thread.IsRunning());

    int value = 0;
    thread.SetData(&value);
    EXPECT_EQ(thread.GetData(), &value);
    thread.Start(storeData);
    thread.Wait();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(value, 42);
}

TEST(NThread, TimedWaitsOnARunningThread)
{
    NEvent release(false, false);
    NThread thread;
    thread.SetData(&release);
    thread.Start(waitForRelease);

    // The function blocks on the event until Set below, so these four checks meet a running
    // thread: waits run out and a second Start is refused.
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.TryWait(0));
    EXPECT_THROW(thread.Wait(10), Poco::TimeoutException);
    EXPECT_THROW(thread.Start(waitForRelease), Poco::SystemException);

    release.Set();
    EXPECT_TRUE(thread.TryWait(5000));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(NThread, CanBeStartedAgainAfterItEnded)
{
    NThread thread;
    int value = 0;
    thread.SetData(&value);
    for (int run = 0; run < 2; ++run) {
        // Cleared so that the second pass proves a second run, not the 42 left by the first.
        value = 0;
        thread.Start(storeData);
        thread.Wait();
        EXPECT_EQ(value, 42);
    }
}

TEST(NThread, MayBeDestroyedOnceTheFunctionSignalledItsEnd)
{
    NEvent finished(false, false);
    auto* thread = new NThread;
    thread->SetData(&finished);
    thread->Start(signalThenLinger);
    // Returns while signalThenLinger still has its sleep ahead, so the delete meets a running
    // function.
    finished.Wait();
    delete thread;
    // The worker was deleted while its function still ran; it must not have touched it since.
    NThread::Sleep(60);
    NThread::YieldCpu();
}
