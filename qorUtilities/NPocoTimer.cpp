// NPocoTimer.cpp (qorUtilities)
// The timer implementation over Poco::Timer.

#include "NPocoTimer.h"

#ifndef QOR_UT_COLOR_BUILD

#include <Poco/ThreadPool.h>

// Runs a caller's tick function on a Poco::Timer after a start delay and then at a period. Start
// stores the function and its data and gives the timer _onTimer, which forwards each tick.
// Intervals set while the timer runs take effect at the next Start.
NPocoTimer::NPocoTimer() : mTimer(0, 0) {}

NPocoTimer::NPocoTimer(long startInterval, long periodicInterval)
    : mTimer(0, 0), mStartInterval(startInterval), mPeriodicInterval(periodicInterval)
{
}

NPocoTimer::~NPocoTimer()
{
    // No further tick may start; the timer's destruction waits for a running one.
    try {
        // A period of 0 keeps the timer from scheduling another round.
        mTimer.restart(0);
        mTimer.stop();
    }
    catch (...) {
    }
}

NPocoTimer& NPocoTimer::operator=(const NPocoTimer& other)
{
    // Just the intervals are copied; tick function, data and running state stay as they are.
    if (this != &other) {
        mStartInterval = other.mStartInterval;
        mPeriodicInterval = other.mPeriodicInterval;
    }
    return *this;
}

void NPocoTimer::Clone(NPocoTimer& source)
{
    *this = source;
}

void NPocoTimer::Start(TickFunction tick, void* data)
{
    try {
        // Waits for a running tick, so mTick and mTickData do not change under it.
        mTimer.stop();
        Poco::ThreadPool& pool = Poco::ThreadPool::defaultPool();
        if (pool.allocated() >= pool.capacity())
            pool.addCapacity(1);
        mTick = tick;
        mTickData = data;
        mTimer.setStartInterval(static_cast<long>(mStartInterval));
        mTimer.setPeriodicInterval(static_cast<long>(mPeriodicInterval));
        mTimer.start(Poco::TimerCallback<NPocoTimer>(*this, &NPocoTimer::_onTimer));
    }
    catch (...) {
    }
}

void NPocoTimer::Stop()
{
    try {
        mTimer.stop();
    }
    catch (...) {
    }
}

void NPocoTimer::_onTimer(Poco::Timer&)
{
    if (mTick != nullptr)
        mTick(mTickData);
}

#endif
