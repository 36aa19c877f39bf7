// ProbeFrameTest.cpp (qorRipEngine interface tests)
// The call bracket's notification filter seen from observers: during a call on a job, what is
// posted on the process-wide centre reaches only that job's observers, also while a call on
// another job runs on another thread.

#include "CRipEngineData.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipJob.h"
#include "QorREFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

class Observer : public NBaseObject
{
public:
    std::atomic<int> heard{0};
    static int32_t onPing(void* observer, void*)
    {
        ++static_cast<Observer*>(observer)->heard;
        return 0;
    }
};

void ping()
{
    NNotificationCenter::get()->postNotification(new NNotification("Ping", nullptr), nullptr);
}

TEST(ProbeFrame, NotificationsDuringACallReachOnlyThatJob)
{
    QorREFrame::Start();
    {
        CRipEngineData a, b;
        a.job = new NRipJob();
        b.job = new NRipJob();
        Observer ofA, ofB;
        NNotificationCenter* centre = NNotificationCenter::get();
        centre->addObserver(&ofA, new NNotification("Ping", a.job), Observer::onPing);
        centre->addObserver(&ofB, new NNotification("Ping", b.job), Observer::onPing);

        ping();
        EXPECT_EQ(ofA.heard, 1);
        EXPECT_EQ(ofB.heard, 1);

        QorREFrame::Call(&a, QorREFrame::kAll & ~(QorREFrame::kPreprocess), [] {
            ping();
            return 0;
        });
        EXPECT_EQ(ofA.heard, 2);
        EXPECT_EQ(ofB.heard, 1);

        // Overlapping calls on two threads: each post reaches its own job only.
        std::mutex lock;
        std::condition_variable changed;
        int entered = 0, done = 0;
        auto call = [&](CRipEngineData* h) {
            QorREFrame::Call(h, QorREFrame::kFilter, [&] {
                std::unique_lock<std::mutex> guard(lock);
                ++entered;
                changed.notify_all();
                changed.wait(guard, [&] { return entered == 2; });
                guard.unlock();
                for (int i = 0; i < 10; ++i)
                    ping();
                guard.lock();
                ++done;
                changed.notify_all();
                changed.wait(guard, [&] { return done == 2; });
                return 0;
            });
        };
        std::thread ta(call, &a), tb(call, &b);
        ta.join();
        tb.join();
        EXPECT_EQ(ofA.heard, 12);
        EXPECT_EQ(ofB.heard, 11);

        // The filter is gone after the calls.
        ping();
        EXPECT_EQ(ofA.heard, 13);
        EXPECT_EQ(ofB.heard, 12);
        centre->removeObserver(&ofA, "Ping");
        centre->removeObserver(&ofB, "Ping");
    }
    QorREFrame::Stop();
}

}  // namespace
