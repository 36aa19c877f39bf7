// NMutex.h (qorUtilities)
// A recursive mutex with an untimed and a timed lock.

#pragma once

#include "NBaseObject.h"

namespace Poco { class Mutex; }

class NMutex : public NBaseObject
{
public:
    NMutex();
    NMutex(const NMutex&) = delete;
    NMutex& operator=(const NMutex&) = delete;
    ~NMutex() override;

    void Lock();
    // Throws Poco::TimeoutException when the mutex is not held within the time.
    void Lock(long milliseconds);
    void Unlock();

private:
    Poco::Mutex* _mutex;
};
