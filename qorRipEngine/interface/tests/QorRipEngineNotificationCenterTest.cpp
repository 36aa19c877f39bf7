// QorRipEngineNotificationCenterTest.cpp (qorRipEngine interface tests)
// The process-wide centre's sender filter: per calling thread, nested, and name-exact.

#include "QorRipEngineNotificationCenter.h"

#include "NNotification.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class Sender : public NBaseObject
{
};

class Listener : public NBaseObject
{
public:
    static int32_t hear(void* self, void*)
    {
        ++static_cast<Listener*>(self)->heard;
        return 0;
    }
    int heard = 0;
};

struct Fixture
{
    Fixture()
    {
        center.addObserver(&hearsA, new NNotification("Ping", &a), &Listener::hear);
        center.addObserver(&hearsB, new NNotification("Ping", &b), &Listener::hear);
    }
    // The sender is a in each post, yet without a filter hearsB is called too: the posted sender
    // alone does not select observers, the filter does.
    void post(const char* name = "Ping") { center.postNotification(new NNotification(name, &a), nullptr); }

    QorRipEngineNotificationCenter center;
    Sender a, b;
    Listener hearsA, hearsB;
};

}  // namespace

TEST(QorRipEngineNotificationCenter, FilterServesOnlyTheSendersObservers)
{
    struct Case
    {
        // Pushed in this order, so the last entry is the innermost filter; with a and then b, only
        // hearsB counts.
        std::vector<NBaseObject*> pushed;
        const char* name;
        int heardA, heardB;
    };
    Fixture f;
    const Case cases[] = {
        {{}, "Ping", 1, 1},            // no filter: everyone
        {{&f.a}, "Ping", 1, 0},
        {{&f.b}, "Ping", 0, 1},
        {{&f.a, &f.b}, "Ping", 0, 1},  // innermost wins
        {{}, "ping", 0, 0},            // names compare with case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pushed.size() << " filters, " << c.name);
        // One fixture serves all rows, so counts from the previous row must be cleared.
        f.hearsA.heard = f.hearsB.heard = 0;
        for (NBaseObject* sender : c.pushed)
            QorRipEngineNotificationCenter::SaveFilter(sender);
        f.post(c.name);
        // One restore for each save: the filter belongs to the thread, not to this centre, so a
        // leftover would reach later rows and tests.
        for (size_t i = 0; i < c.pushed.size(); ++i)
            QorRipEngineNotificationCenter::RestoreFilter();
        EXPECT_EQ(f.hearsA.heard, c.heardA);
        EXPECT_EQ(f.hearsB.heard, c.heardB);
    }
    EXPECT_EQ(QorRipEngineNotificationCenter::Filter(), nullptr);
}

TEST(QorRipEngineNotificationCenter, AnotherThreadsFilterDoesNotApply)
{
    Fixture f;
    // Had this filter reached the other thread, the counts would be 0 and 1 instead of 1 and 1.
    QorRipEngineNotificationCenter::SaveFilter(&f.b);
    std::thread other([&] { f.post(); });
    // The join also makes the plain int counters readable here without a data race.
    other.join();
    QorRipEngineNotificationCenter::RestoreFilter();
    EXPECT_EQ(f.hearsA.heard, 1);
    EXPECT_EQ(f.hearsB.heard, 1);
}
