// NObserver.h (qorUtilities)
// One registration of a notification centre: observer, notification name and callback.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include <cstdint>

class NBaseObject;
class NNotification;

class NObserver
{
public:
    using Callback = int32_t (*)(void* observer, void* data);

    // Takes ownership of the notification.
    NObserver(NBaseObject* observer, NNotification* notification, Callback callback);
    NObserver(const NObserver&) = delete;
    NObserver& operator=(const NObserver&) = delete;
    virtual ~NObserver();

    NBaseObject* observer;
    NNotification* notification;
    Callback callback;
    // Removed during a delivery: never called again, freed when the delivery ends.
    bool dead = false;
    // Registration order; a post skips registrations made after it began.
    uint64_t serial = 0;
};

#endif
