// NNotificationCenterTest.cpp (qorUtilities tests)

#include "NNotificationCenter.h"

#include "NNotification.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An observer that records each call and can act on the centre from inside its callback.
class Listener : public NBaseObject
{
public:
    // The log is held by reference and shared by several listeners, which is what makes the order
    // of calls across them visible.
    Listener(std::string tag, std::vector<std::string>& log) : tag(std::move(tag)), log(log) {}

    // Static, because the centre takes a plain function and hands the observer back to it as an
    // untyped pointer.
    static int32_t Called(void* observer, void* data)
    {
        auto* self = static_cast<Listener*>(observer);
        // Recorded before the action runs, so a call whose action throws is still counted.
        self->log.push_back(self->tag);
        if (self->action)
            self->action(*self, data);
        return 0;
    }

    std::string tag;
    std::vector<std::string>& log;
    std::function<void(Listener&, void*)> action;
};

// A notification that counts its deletions.
class Counted : public NNotification
{
public:
    Counted(const std::string& name, int& deleted) : NNotification(name, nullptr), deleted(deleted) {}
    // Runs when the centre deletes the notification through its base class, and so counts that
    // deletion.
    ~Counted() override { ++deleted; }
    int& deleted;
};

class NNotificationCenterTest : public testing::Test
{
protected:
    void observe(Listener& listener, const char* name)
    {
        // The centre owns the registration's notification from here on; the caller does not delete
        // it.
        center.addObserver(&listener, new NNotification(name, nullptr), Listener::Called);
    }
    void post(const char* name, void* data = nullptr)
    {
        center.postNotification(new NNotification(name, nullptr), data);
    }

    NNotificationCenter center;
    // Declared before the listeners, because they bind a reference to it when they are
    // constructed.
    std::vector<std::string> log;
    Listener a{"a", log}, b{"b", log}, c{"c", log};
};

}  // namespace

TEST(NNotification, RuntimeClass)
{
    const NRuntimeClass* record = NNotification::GetThisClass();
    EXPECT_EQ(record->name, "NNotification");
    // The class has a runtime record but cannot be created through it.
    EXPECT_EQ(record->CreateObject(), nullptr);
    EXPECT_EQ(record->baseClassGetter(), NBaseObject::GetThisClass());
    std::vector<std::string> log;
    Listener sender("s", log);
    NNotification notification("Zoom", &sender);
    EXPECT_EQ(notification.name(), "Zoom");
    EXPECT_EQ(notification.sender(), &sender);
    EXPECT_TRUE(notification.IsKindOf(NNotification::GetThisClass()));
}

TEST_F(NNotificationCenterTest, DuplicateRegistrationIsDroppedAtOnce)
{
    int deleted = 0;
    center.addObserver(&a, new Counted("Zoom", deleted), Listener::Called);
    center.addObserver(&a, new Counted("Zoom", deleted), Listener::Called);
    // One deletion, not two: the second notification goes at once while the first stays as the
    // registration.
    EXPECT_EQ(deleted, 1);
    post("Zoom");
    EXPECT_EQ(log, std::vector<std::string>{"a"});
}

TEST_F(NNotificationCenterTest, NamesMatchExactlyInRegistrationOrder)
{
    observe(a, "Zoom");
    observe(b, "Zoom");
    observe(c, "RestoreDefaults");
    post("Zoom");
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // A different case or a trailing space makes another name, so neither of these posts reaches
    // anyone.
    post("zoom");
    post("Zoom ");
    EXPECT_EQ(log.size(), 2u);
    post("RestoreDefaults");
    EXPECT_EQ(log.back(), "c");
}

TEST_F(NNotificationCenterTest, PostedNotificationIsAlwaysDeleted)
{
    int deleted = 0;
    // With no observer registered the centre must still delete what it was given.
    center.postNotification(new Counted("Nobody", deleted), nullptr);
    EXPECT_EQ(deleted, 1);

    observe(a, "Boom");
    a.action = [](Listener&, void*) { throw std::runtime_error("callback failed"); };
    // The exception passes through the post to the caller, and the notification is deleted on the
    // way out.
    EXPECT_THROW(center.postNotification(new Counted("Boom", deleted), nullptr),
                 std::runtime_error);
    EXPECT_EQ(deleted, 2);
    // The lock was released and the centre still delivers.
    a.action = nullptr;
    post("Boom");
    // One entry from the call that threw and one from this post.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(NNotificationCenterTest, DataIsPassedThrough)
{
    int payload = 5;
    void* seen = nullptr;
    observe(a, "Zoom");
    a.action = [&](Listener&, void* data) { seen = data; };
    post("Zoom", &payload);
    EXPECT_EQ(seen, &payload);
}

TEST_F(NNotificationCenterTest, RemoveObserver)
{
    observe(a, "Zoom");
    // Observer and name must both match, so neither of these two calls removes the registration of
    // a for "Zoom".
    center.removeObserver(&a, "RestoreDefaults");
    center.removeObserver(&b, "Zoom");
    EXPECT_TRUE(center.hasObservers());
    post("Zoom");
    EXPECT_EQ(log.size(), 1u);

    center.removeObserver(&a, "Zoom");
    EXPECT_FALSE(center.hasObservers());
    post("Zoom");
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(NNotificationCenterTest, CallbackRemovingRegistrationsDuringAPost)
{
    // a removes itself and b; b must not be called for this post, c still is.
    observe(a, "Zoom");
    observe(b, "Zoom");
    observe(c, "Zoom");
    // The centre is changed while it is delivering, so the post has to cope with entries that
    // vanish under it.
    a.action = [this](Listener& self, void*) {
        center.removeObserver(&self, "Zoom");
        center.removeObserver(&b, "Zoom");
    };
    post("Zoom");
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(center.hasObservers());

    log.clear();
    post("Zoom");
    EXPECT_EQ(log, std::vector<std::string>{"c"});

    // Removed during a delivery, then registered again in the same delivery.
    log.clear();
    c.action = [this](Listener& self, void*) {
        center.removeObserver(&self, "Zoom");
        observe(self, "Zoom");
    };
    // One call is expected: the fresh registration must not be served by the post that is still
    // running, or c would register and be called again without end.
    post("Zoom");
    EXPECT_EQ(log, std::vector<std::string>{"c"});
    c.action = nullptr;
    log.clear();
    post("Zoom");
    // Exactly one registration is left after the swap.
    EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST_F(NNotificationCenterTest, RegistrationAddedDuringAPostWaitsForTheNextOne)
{
    observe(a, "Zoom");
    // Registers b in the middle of a delivery to a.
    a.action = [this](Listener&, void*) { observe(b, "Zoom"); };
    post("Zoom");
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    // Cleared so that the second post does not register b once more.
    a.action = nullptr;
    post("Zoom");
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(NNotificationCenterTest, NestedPostsAndRemovalInTheInnerOne)
{
    // a posts "Inner"; b, listening to "Inner", removes a's "Zoom" registration and itself.
    observe(a, "Zoom");
    observe(b, "Inner");
    observe(c, "Zoom");
    // The inner post runs on the same thread inside the outer one, so the centre must allow itself
    // to be entered again.
    a.action = [this](Listener&, void*) { post("Inner"); };
    b.action = [this](Listener& self, void*) {
        center.removeObserver(&a, "Zoom");
        center.removeObserver(&self, "Inner");
    };
    post("Zoom");
    // The inner removals change the registrations the outer post is working through, yet c is
    // still reached.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    log.clear();
    post("Zoom");
    post("Inner");
    // "Inner" has no observer left, and "Zoom" has just c.
    EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST(NNotificationCenterGlobal, DefaultCenterIsInstalledAtLoad)
{
    EXPECT_EQ(NNotificationCenter::get(), NNotificationCenter::defaultCenter());
    NNotificationCenter own;
    // Setting a centre returns the one it replaces, which the test keeps in order to restore it.
    NNotificationCenter* previous = NNotificationCenter::set(&own);
    EXPECT_EQ(previous, NNotificationCenter::defaultCenter());
    EXPECT_EQ(NNotificationCenter::get(), &own);
    // Null is refused and the current centre stays in place.
    EXPECT_THROW(NNotificationCenter::set(nullptr), Poco::NullPointerException);
    EXPECT_EQ(NNotificationCenter::get(), &own);
    // The default must be back before "own" goes out of scope, or the global pointer would outlive
    // its object.
    EXPECT_EQ(NNotificationCenter::set(previous), &own);
}
