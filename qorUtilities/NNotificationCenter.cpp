// NNotificationCenter.cpp (qorUtilities)

#include "NNotificationCenter.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NNotification.h"

#include <Poco/Bugcheck.h>
#include <Poco/SingletonHolder.h>

#include <atomic>
#include <memory>

namespace {

// Registrations sit in one list under one lock, and a post walks that list on the calling thread,
// running the matching callbacks with the lock still held. While a walk is under way, a removal
// only marks its node dead, and the node is freed once the outermost walk ends, so the walk's
// iterators stay valid. Serial numbers keep registrations added by a callback out of the post in
// progress. A separate atomic pointer names the current centre.
class ScopedLock
{
public:
    explicit ScopedLock(NMutex& mutex) : _mutex(mutex) { _mutex.Lock(); }
    ~ScopedLock() { _mutex.Unlock(); }

private:
    NMutex& _mutex;
};

std::atomic<NNotificationCenter*> _gCenter{nullptr};

// Fills the pointer during static initialisation. The exchange succeeds only from null, so a
// centre that another initialiser installed earlier is kept.
struct Startup
{
    Startup()
    {
        NNotificationCenter* expected = nullptr;
        _gCenter.compare_exchange_strong(expected, NNotificationCenter::defaultCenter());
    }
} _gStartup;

}  // namespace

NNotificationCenter::~NNotificationCenter()
{
    for (NObserver* registration : _observers)
        delete registration;
}

void NNotificationCenter::addObserver(NBaseObject* observer, NNotification* notification,
                                      NObserver::Callback callback)
{
    // Owned before the checks, so a null callback or a duplicate registration still deletes the
    // notification on return.
    std::unique_ptr<NNotification> owned(notification);
    if (!notification || !callback)
        return;
    ScopedLock lock(_lock);
    for (const NObserver* registration : _observers) {
        // A dead node does not count as a duplicate: an observer removed and added again inside
        // one callback gets a fresh node.
        if (!registration->dead && registration->observer == observer &&
            registration->notification->name() == notification->name())
            return;
    }
    auto* registration = new NObserver(observer, owned.release(), callback);
    registration->serial = _nextSerial++;
    _observers.push_back(registration);
}

void NNotificationCenter::removeObserver(NBaseObject* observer, const std::string& name)
{
    ScopedLock lock(_lock);
    for (auto it = _observers.begin(); it != _observers.end(); ++it) {
        NObserver* registration = *it;
        if (registration->dead || registration->observer != observer ||
            registration->notification->name() != name)
            continue;
        if (_deliveries > 0) {
            // A delivery is walking the list: leave the node for the sweep.
            registration->dead = true;
        }
        else {
            _observers.erase(it);
            delete registration;
        }
        return;
    }
}

void NNotificationCenter::postNotification(NNotification* notification, void* data)
{
    std::unique_ptr<NNotification> owned(notification);
    if (!notification)
        return;
    _deliver(*notification, data);
}

bool NNotificationCenter::hasObservers() const
{
    ScopedLock lock(_lock);
    for (const NObserver* registration : _observers) {
        if (!registration->dead)
            return true;
    }
    return false;
}

void NNotificationCenter::_deliver(const NNotification& notification, void* data,
                                   const Filter& accept)
{
    ScopedLock lock(_lock);
    // Declared after the lock and so destroyed before it, which keeps the sweep under the lock
    // even when a callback throws. A nested post raises the count to 2 and drops it to 1, so it
    // frees nothing the outer walk still stands on.
    struct Depth
    {
        NNotificationCenter& center;
        explicit Depth(NNotificationCenter& c) : center(c) { ++center._deliveries; }
        ~Depth()
        {
            if (--center._deliveries == 0)
                center._sweep();
        }
    } depth(*this);

    // With _nextSerial at 5, a callback's new registration takes serial 5. The walk reaches it at
    // the end of the list and skips it.
    const uint64_t end = _nextSerial;
    for (NObserver* registration : _observers) {
        if (registration->dead || registration->serial >= end)
            continue;
        if (registration->notification->name() != notification.name())
            continue;
        if (accept && !accept(*registration))
            continue;
        registration->callback(registration->observer, data);
    }
}

void NNotificationCenter::_sweep()
{
    for (auto it = _observers.begin(); it != _observers.end();) {
        if ((*it)->dead) {
            delete *it;
            it = _observers.erase(it);
        }
        else {
            ++it;
        }
    }
}

NNotificationCenter* NNotificationCenter::defaultCenter()
{
    static Poco::SingletonHolder<NNotificationCenter> holder;
    return holder.get();
}

NNotificationCenter* NNotificationCenter::set(NNotificationCenter* center)
{
    if (!center)
        Poco::Bugcheck::nullPointer("pCenter", __FILE__, __LINE__);
    // Read through get(), so the first call returns the default centre and not null.
    NNotificationCenter* previous = get();
    _gCenter.store(center);
    return previous;
}

NNotificationCenter* NNotificationCenter::get()
{
    NNotificationCenter* center = _gCenter.load();
    return center ? center : defaultCenter();
}

#endif
