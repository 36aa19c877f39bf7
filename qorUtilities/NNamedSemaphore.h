// NNamedSemaphore.h (qorUtilities)
// An owner-only POSIX named semaphore: what named mutexes and named events are built on.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include <string>

class NNamedSemaphore
{
public:
    // Opens "/" + name + suffix ("/" in the name becomes "_"), created with mode 0600 and the
    // initial value when missing. Throws Poco::SystemException when it cannot be opened.
    NNamedSemaphore(const std::string& name, const char* suffix, unsigned initialValue);
    NNamedSemaphore(const NNamedSemaphore&) = delete;
    NNamedSemaphore& operator=(const NNamedSemaphore&) = delete;
    ~NNamedSemaphore();

    void Wait();
    // Throws Poco::TimeoutException when the count stays 0 for the whole time.
    void Wait(long milliseconds);
    void Post();

    // The system's name of the semaphore, as sem_unlink takes it.
    const std::string& SystemName() const { return _systemName; }
    static std::string SystemName(const std::string& name, const char* suffix);

private:
    std::string _systemName;
    void* _semaphore;
};

#endif
