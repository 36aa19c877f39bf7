// NNamedMutex.cpp (qorUtilities)

#include "NNamedMutex.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NNamedSemaphore.h"

// Builds a mutex on a named semaphore created with count 1: locking takes the count to 0,
// unlocking returns it. A second Lock by the holder therefore blocks too.
NNamedMutex::NNamedMutex(const std::string& name) : _mutex(new NNamedSemaphore(name, ".mutex", 1))
{
}

NNamedMutex::NNamedMutex(const char* name) : NNamedMutex(std::string(name ? name : ""))
{
}

NNamedMutex::~NNamedMutex()
{
    delete _mutex;
}

void NNamedMutex::Lock()
{
    if (!_mutex)
        throw -1;
    _mutex->Wait();
}

void NNamedMutex::Lock(long milliseconds)
{
    if (!_mutex)
        throw -1;
    _mutex->Wait(milliseconds);
}

void NNamedMutex::Unlock()
{
    if (!_mutex)
        throw -1;
    _mutex->Post();
}

#endif
