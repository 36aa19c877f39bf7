// NMutex.cpp (qorUtilities)

#include "NMutex.h"

#include <Poco/Mutex.h>

// Forwards to a Poco::Mutex it owns; a thread that locks it several times must unlock it as many
// times.
NMutex::NMutex() : _mutex(new Poco::Mutex)
{
}

NMutex::~NMutex()
{
    delete _mutex;
}

void NMutex::Lock()
{
    if (!_mutex)
        throw -1;
    _mutex->lock();
}

void NMutex::Lock(long milliseconds)
{
    if (!_mutex)
        throw -1;
    _mutex->lock(milliseconds);
}

void NMutex::Unlock()
{
    if (!_mutex)
        throw -1;
    _mutex->unlock();
}
