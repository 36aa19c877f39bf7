// NReferenceCounter.cpp (qorRipEngine)

#include "NReferenceCounter.h"

// Changes and reads the count under the object's own mutex; release() returns the value it took
// there, not a later one.
NReferenceCounter::~NReferenceCounter() = default;

void NReferenceCounter::duplicate()
{
    Lock();
    ++mCount;
    Unlock();
}

int NReferenceCounter::release()
{
    Lock();
    const int count = --mCount;
    Unlock();
    return count;
}

int NReferenceCounter::count()
{
    Lock();
    const int count = mCount;
    Unlock();
    return count;
}
