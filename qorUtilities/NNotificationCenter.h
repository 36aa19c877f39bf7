// NNotificationCenter.h (qorUtilities)
// Delivers named notifications to the callbacks registered for their names, on the posting
// thread; one replaceable centre per library.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"
#include "NMutex.h"
#include "NObserver.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>

class NNotification;

class NNotificationCenter : public NBaseObject
{
public:
    NNotificationCenter() = default;
    NNotificationCenter(const NNotificationCenter&) = delete;
    NNotificationCenter& operator=(const NNotificationCenter&) = delete;
    ~NNotificationCenter() override;

    // Registers `observer` for the notification's name; the centre owns the notification.
    // A second registration of one observer for one name is dropped.
    void addObserver(NBaseObject* observer, NNotification* notification,
                     NObserver::Callback callback);
    void removeObserver(NBaseObject* observer, const std::string& name);
    // Calls every callback registered under the notification's name, then deletes it.
    virtual void postNotification(NNotification* notification, void* data);
    virtual bool hasObservers() const;

    static NNotificationCenter* defaultCenter();
    // Installs `center` and returns the previous one; ownership stays with the caller.
    // A null centre raises Poco::NullPointerException and changes nothing.
    static NNotificationCenter* set(NNotificationCenter* center);
    static NNotificationCenter* get();

protected:
    using Filter = std::function<bool(const NObserver&)>;

    // The walk every centre posts through, under the lock: calls each live registration under
    // the notification's name that was made before the call and that `accept` lets through.
    // Registrations removed meanwhile are freed when the outermost delivery ends.
    void _deliver(const NNotification& notification, void* data, const Filter& accept = {});

    std::list<NObserver*> _observers;
    mutable NMutex _lock;

private:
    void _sweep();

    int _deliveries = 0;
    uint64_t _nextSerial = 0;
};

#endif
