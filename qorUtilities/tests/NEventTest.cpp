// NEventTest.cpp (qorUtilities tests)

#include "NEvent.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <thread>

// Checks NEvent's two reset modes, its timeout and waking across threads; the constructor takes
// the initial state, then whether a successful wait resets the event.
TEST(NEvent, AutomaticResetReleasesOneWait)
{
    NEvent event(false, true);
    EXPECT_FALSE(event.TryWait(0));
    event.Set();
    EXPECT_TRUE(event.TryWait(0));
    EXPECT_FALSE(event.TryWait(0));

    NEvent initiallySet(true, true);
    EXPECT_TRUE(initiallySet.TryWait(0));
    EXPECT_FALSE(initiallySet.TryWait(0));
}

TEST(NEvent, ManualResetStaysSetUntilReset)
{
    NEvent event(true, false);
    EXPECT_TRUE(event.TryWait(0));
    EXPECT_TRUE(event.TryWait(0));
    EXPECT_NO_THROW(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.TryWait(0));
}

TEST(NEvent, TimedWaitOnAnUnsetEventThrows)
{
    NEvent event(false, false);
    EXPECT_THROW(event.Wait(50), Poco::TimeoutException);
}

TEST(NEvent, SetFromAnotherThreadWakesTheWaiter)
{
    NEvent event(false, true);
    // Either order works: if Set runs before Wait, the event stays set until the wait consumes it.
    std::thread setter([&] { event.Set(); });
    EXPECT_NO_THROW(event.Wait(5000));
    setter.join();
}
