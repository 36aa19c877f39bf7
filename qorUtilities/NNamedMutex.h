// NNamedMutex.h (qorUtilities)
// A mutex shared by the processes of one user that open the same name; not recursive.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <string>

class NNamedSemaphore;

class NNamedMutex : public NBaseObject
{
public:
    explicit NNamedMutex(const std::string& name);
    explicit NNamedMutex(const char* name);
    NNamedMutex(const NNamedMutex&) = delete;
    NNamedMutex& operator=(const NNamedMutex&) = delete;
    ~NNamedMutex() override;

    void Lock();
    // Throws Poco::TimeoutException, without holding the mutex, when it is not held in time.
    void Lock(long milliseconds);
    void Unlock();

private:
    NNamedSemaphore* _mutex;
};

#endif
