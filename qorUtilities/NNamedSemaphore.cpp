// NNamedSemaphore.cpp (qorUtilities)

#include "NNamedSemaphore.h"

#ifndef QOR_UT_COLOR_BUILD

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>

namespace {

// Wraps a POSIX named semaphore, kept as a void pointer and cast back here. The constructor opens
// or creates it under a system name; the waits take one from its count and Post adds one. Failures
// become Poco exceptions carrying the name and the errno text.
sem_t* handle(void* semaphore)
{
    return static_cast<sem_t*>(semaphore);
}

[[noreturn]] void fail(const char* what, const std::string& name)
{
    throw Poco::SystemException(what, name + ": " + std::strerror(errno));
}

}  // namespace

std::string NNamedSemaphore::SystemName(const std::string& name, const char* suffix)
{
    std::string systemName = "/" + name + suffix;
    // Starts at 1 to keep the leading slash, the only one allowed: "a/b" with ".mutex" becomes
    // "/a_b.mutex".
    for (size_t i = 1; i < systemName.size(); ++i) {
        if (systemName[i] == '/')
            systemName[i] = '_';
    }
    return systemName;
}

NNamedSemaphore::NNamedSemaphore(const std::string& name, const char* suffix,
                                 unsigned initialValue)
    : _systemName(SystemName(name, suffix))
{
    // If the name already exists, it is opened with its current count, and the mode and initial
    // value are ignored.
    sem_t* semaphore = sem_open(_systemName.c_str(), O_CREAT, 0600, initialValue);
    if (semaphore == SEM_FAILED)
        fail("cannot create named semaphore", _systemName);
    _semaphore = semaphore;
}

NNamedSemaphore::~NNamedSemaphore()
{
    // Closes this handle only; the name and its count remain in the system for later openers.
    sem_close(handle(_semaphore));
}

void NNamedSemaphore::Wait()
{
    while (sem_wait(handle(_semaphore)) != 0) {
        if (errno != EINTR)
            fail("cannot wait for named semaphore", _systemName);
    }
}

void NNamedSemaphore::Wait(long milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Zero or less leaves the deadline at now: an available count is still taken, otherwise the
    // wait times out at once.
    if (milliseconds > 0) {
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
        // Nanoseconds must stay below one second: 1500 ms from 10.7 s gives 11 s plus 1200000000
        // ns, carried to 12.2 s.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    while (sem_timedwait(handle(_semaphore), &deadline) != 0) {
        if (errno == ETIMEDOUT)
            throw Poco::TimeoutException();
        if (errno != EINTR)
            fail("cannot wait for named semaphore", _systemName);
    }
}

void NNamedSemaphore::Post()
{
    if (sem_post(handle(_semaphore)) != 0)
        fail("cannot post named semaphore", _systemName);
}

#endif
