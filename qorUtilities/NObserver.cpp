// NObserver.cpp (qorUtilities)

#include "NObserver.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NNotification.h"

// Stores the three values as given; destruction frees the notification but leaves the observer
// alone.
NObserver::NObserver(NBaseObject* observer_, NNotification* notification_, Callback callback_)
    : observer(observer_), notification(notification_), callback(callback_)
{
}

NObserver::~NObserver()
{
    delete notification;
}

#endif
