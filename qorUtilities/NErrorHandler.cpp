// NErrorHandler.cpp (qorUtilities)

#include "NErrorHandler.h"

#include "NException.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/SingletonHolder.h>

#include <atomic>
#include <iostream>

namespace {

Poco::FastMutex& errorLock()
{
    static Poco::FastMutex lock;
    return lock;
}

// Constant-initialised, so a report made while other units start up still finds a handler.
std::atomic<NErrorHandler*> _gHandler{nullptr};
// The calling thread's own handler, preferred when set.
thread_local NErrorHandler* _gThreadHandler = nullptr;

NErrorHandler* current()
{
    if (_gThreadHandler)
        return _gThreadHandler;
    NErrorHandler* handler = _gHandler.load();
    return handler ? handler : NErrorHandler::defaultHandler();
}

// True on a thread while its report runs: the lock is not recursive, so a report made from
// inside a handler is dropped instead of deadlocking.
thread_local bool _gReporting = false;

template <class Report>
void report(Report call)
{
    if (_gReporting)
        return;
    Poco::FastMutex::ScopedLock lock(errorLock());
    _gReporting = true;
    try {
        call(*current());
    }
    catch (...) {
    }
    _gReporting = false;
}

// Installs the default handler when the library loads.
struct Startup
{
    Startup()
    {
        errorLock();
        NErrorHandler* expected = nullptr;
        _gHandler.compare_exchange_strong(expected, NErrorHandler::defaultHandler());
    }
} _gStartup;

}  // namespace

NErrorHandler::~NErrorHandler() = default;

void NErrorHandler::exception(const std::exception& exc)
{
    std::cerr << exc.what() << std::endl;
}

void NErrorHandler::exception(const NException& exc)
{
    std::cerr << exc.what() << ": " << exc.message() << std::endl;
}

void NErrorHandler::exception()
{
    std::cerr << "unknown exception" << std::endl;
}

void NErrorHandler::handle(const NException& exc)
{
    report([&](NErrorHandler& handler) { handler.exception(exc); });
}

void NErrorHandler::handle(const std::exception& exc)
{
    report([&](NErrorHandler& handler) { handler.exception(exc); });
}

void NErrorHandler::handle()
{
    report([](NErrorHandler& handler) { handler.exception(); });
}

NErrorHandler* NErrorHandler::set(NErrorHandler* handler)
{
    if (!handler)
        Poco::Bugcheck::nullPointer("pHandler", __FILE__, __LINE__);
    if (_gReporting)
        throw Poco::IllegalStateException("error handler replaced from inside a report");
    Poco::FastMutex::ScopedLock lock(errorLock());
    NErrorHandler* previous = _gHandler.load();
    if (!previous)
        previous = defaultHandler();
    _gHandler.store(handler);
    return previous;
}

NErrorHandler* NErrorHandler::get()
{
    return current();
}

NErrorHandler* NErrorHandler::setForThread(NErrorHandler* handler)
{
    NErrorHandler* previous = _gThreadHandler;
    _gThreadHandler = handler;
    return previous;
}

NErrorHandler* NErrorHandler::getForThread()
{
    return _gThreadHandler;
}

NErrorHandler* NErrorHandler::defaultHandler()
{
    static Poco::SingletonHolder<NErrorHandler> holder;
    return holder.get();
}

void NErrorHandler::warning(const std::string& text)
{
    if (_gReporting)
        return;
    Poco::FastMutex::ScopedLock lock(errorLock());
    std::cerr << "Warning: " << text << std::endl;
}
