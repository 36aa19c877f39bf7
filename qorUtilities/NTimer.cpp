// NTimer.cpp (qorUtilities)
// A periodic timer calling a plain function.

#include "NTimer.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NPocoTimer.h"

// Wraps an NPocoTimer, which each object allocates and owns, and turns its ticks into calls of a
// plain function: Start passes it _OnTimer with this object's address, and _OnTimer calls the
// stored function with the stored data.
NTimer::NTimer() : mImpl(new NPocoTimer(1000, 1000)) {}

NTimer::NTimer(long startInterval, long periodicInterval)
    : mImpl(new NPocoTimer(startInterval, periodicInterval))
{
}

NTimer::NTimer(const NTimer& other)
    : NBaseObject(other),
      mImpl(new NPocoTimer(other.GetStartInterval(), other.GetPeriodicInterval()))
{
}

NTimer::~NTimer()
{
    delete mImpl;
}

NTimer& NTimer::operator=(const NTimer& other)
{
    // The target keeps its own notify function and data.
    if (this != &other) {
        SetStartInterval(other.GetStartInterval());
        SetPeriodicInterval(other.GetPeriodicInterval());
    }
    return *this;
}

void NTimer::Clone(NTimer& source)
{
    *this = source;
}

void NTimer::SetStartInterval(long milliseconds)
{
    if (mImpl != nullptr)
        mImpl->SetStartInterval(milliseconds);
}

void NTimer::SetPeriodicInterval(long milliseconds)
{
    if (mImpl != nullptr)
        mImpl->SetPeriodicInterval(milliseconds);
}

long NTimer::GetStartInterval() const
{
    return mImpl != nullptr ? static_cast<long>(mImpl->GetStartInterval()) : -1;
}

long NTimer::GetPeriodicInterval() const
{
    return mImpl != nullptr ? static_cast<long>(mImpl->GetPeriodicInterval()) : -1;
}

void NTimer::SetTimerNotifyCB(NotifyFunction function, void* data)
{
    mNotify = function;
    mNotifyData = data;
}

void NTimer::Start()
{
    // The address of this object goes to the timer, so the object must outlive the ticks.
    if (mImpl != nullptr)
        mImpl->Start(_OnTimer, this);
}

void NTimer::Stop()
{
    if (mImpl != nullptr)
        mImpl->Stop();
}

int NTimer::_OnTimer(void* data)
{
    NTimer* timer = static_cast<NTimer*>(data);
    // Without a notify function a tick does nothing.
    if (timer->mNotify != nullptr)
        timer->mNotify(timer->mNotifyData);
    return 0;
}

#endif
