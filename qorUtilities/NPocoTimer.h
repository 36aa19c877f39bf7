// NPocoTimer.h (qorUtilities)
// The timer implementation over Poco::Timer: a tick function after a start delay, then
// periodically, on a thread of POCO's default pool.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <Poco/Timer.h>

class NPocoTimer : public NBaseObject
{
public:
    using TickFunction = int (*)(void*);

    NPocoTimer();
    NPocoTimer(long startInterval, long periodicInterval);
    NPocoTimer(const NPocoTimer&) = delete;
    ~NPocoTimer() override;

    virtual NPocoTimer& operator=(const NPocoTimer& other);
    using NBaseObject::Clone;
    virtual void Clone(NPocoTimer& source);

    // A failure to start (no thread) is swallowed: the timer then does not run.
    void Start(TickFunction tick, void* data);
    // Waits for a running tick.
    void Stop();

    void SetStartInterval(long long milliseconds) { mStartInterval = milliseconds; }
    void SetPeriodicInterval(long long milliseconds) { mPeriodicInterval = milliseconds; }
    long long GetStartInterval() const { return mStartInterval; }
    long long GetPeriodicInterval() const { return mPeriodicInterval; }

private:
    void _onTimer(Poco::Timer& timer);

    Poco::Timer mTimer;
    TickFunction mTick = nullptr;
    long long mStartInterval = 0;
    long long mPeriodicInterval = 0;
    void* mTickData = nullptr;
};

#endif
