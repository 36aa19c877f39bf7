// NTimer.h (qorUtilities)
// Calls a plain function with a user pointer after a start delay, then periodically, on a
// thread of its own.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

class NPocoTimer;

// Contract: Stop and the destructor wait for a running tick, so they must not be called from
// the notify function itself.
class NTimer : public NBaseObject
{
public:
    using NotifyFunction = int (*)(void*);

    NTimer();
    NTimer(long startInterval, long periodicInterval);
    NTimer(const NTimer& other);
    ~NTimer() override;

    virtual NTimer& operator=(const NTimer& other);
    using NBaseObject::Clone;
    virtual void Clone(NTimer& source);

    void SetStartInterval(long milliseconds);
    void SetPeriodicInterval(long milliseconds);
    long GetStartInterval() const;
    long GetPeriodicInterval() const;
    void SetTimerNotifyCB(NotifyFunction function, void* data);

    void Start();
    void Stop();

private:
    static int _OnTimer(void* timer);

    NPocoTimer* mImpl;
    NotifyFunction mNotify = nullptr;
    void* mNotifyData = nullptr;
};

#endif
