// QorREFrame.cpp (qorRipEngine)

#include "QorREFrame.h"

#include "NRipEngine.h"
#include "NRipJob.h"
#include "QorRipEngineErrorHandler.h"
#include "QorRipEngineErrorManager.h"
#include "QorRipEngineExceptions.h"
#include "QorRipEngineNotificationCenter.h"

#include "NErrorHandler.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The process-wide objects of a started library, under one lock.
std::mutex _gFrameLock;
// Doubles as the started flag: Started tests this pointer alone, and the registry functions answer
// -1 or null while it is null.
QorRipEngineErrorManager* gErrorManager = nullptr;
QorRipEngineNotificationCenter* _gCenter = nullptr;
NNotificationCenter* _gPreviousCenter = nullptr;

// The handles whose bracket the calling thread is inside, innermost last.
thread_local std::vector<const CRipEngineData*> _gEntered;

}  // namespace

namespace QorREFrame
{

std::string VipsText(const vips::VError& e)
{
    std::string text = e.what();
    const std::string prefix = "VIPS error: ";
    // A text shorter than the prefix compares unequal and stays whole; "VIPS error: bad seek\n\n"
    // ends as "bad seek".
    if (text.compare(0, prefix.size(), prefix) == 0)
        text.erase(0, prefix.size());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void ApplyDemand(CRipEngineData* handle, unsigned long options)
{
    // The styles in the order they apply: the last set one wins.
    struct DemandBit
    {
        unsigned long bit;
        NDemandStyle style;
    };
    static const DemandBit kDemandBits[] = {
        {0x40000, 0},
        {0x80000, 1},
        {0x100000, 2},
    };
    // The loop runs through without a break: options 0xC0000 set style 0, then style 1, which
    // stays. With none of the three bits the engine keeps its style.
    for (const DemandBit& d : kDemandBits)
        if (options & d.bit)
            handle->engine->SetDemandStyle(d.style);
}

void Start()
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    if (!gErrorManager)
        gErrorManager = new QorRipEngineErrorManager;
    // The check keeps a second Start from installing the centre over itself, which would record it
    // as its own predecessor for Stop to put back.
    if (!_gCenter) {
        _gCenter = new QorRipEngineNotificationCenter;
        _gPreviousCenter = NNotificationCenter::set(_gCenter);
    }
}

void Stop()
{
    QorRipEngineErrorManager* manager = nullptr;
    QorRipEngineNotificationCenter* center = nullptr;
    {
        std::lock_guard<std::mutex> guard(_gFrameLock);
        // The centre is replaced only while it is still the current one, so a centre installed
        // after Start stays in place.
        if (_gCenter && NNotificationCenter::get() == _gCenter)
            NNotificationCenter::set(_gPreviousCenter ? _gPreviousCenter
                                                      : NNotificationCenter::defaultCenter());
        // The pointers are taken out under the lock and deleted after it is released, so the
        // destructors run without holding _gFrameLock, which is not recursive.
        std::swap(manager, gErrorManager);
        std::swap(center, _gCenter);
        _gPreviousCenter = nullptr;
    }
    delete center;
    delete manager;
}

bool Started()
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    return gErrorManager != nullptr;
}

int Register(const void* key, qorRE_ErrorFn fn, void* userData, bool log)
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    return gErrorManager ? gErrorManager->CreateHandler(fn, key, userData, log) : -1;
}

int Unregister(const void* key)
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    return gErrorManager ? gErrorManager->RemoveHandler(key) : -1;
}

int SetCallback(const void* key, qorRE_ErrorFn fn, void* userData)
{
    std::shared_ptr<QorRipEngineErrorHandler> handler = Handler(key);
    if (!handler)
        return -1;
    // The shared pointer keeps the handler alive here, since _gFrameLock was released when Handler
    // returned.
    handler->SetCallback(fn, userData);
    return 0;
}

std::shared_ptr<QorRipEngineErrorHandler> Handler(const void* key)
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    return gErrorManager ? gErrorManager->Find(key) : nullptr;
}

namespace {

void use(const void* key)
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    if (gErrorManager)
        gErrorManager->Use(key);
}

std::shared_ptr<NErrorHandler> lastUsed()
{
    std::lock_guard<std::mutex> guard(_gFrameLock);
    return gErrorManager ? gErrorManager->LastUsed() : nullptr;
}

}  // namespace

HandlerScope::HandlerScope(const void* key)
{
    _install(Handler(key));
}

HandlerScope::HandlerScope()
{
    std::shared_ptr<NErrorHandler> handler = lastUsed();
    // The default handler is not owned by the scope, hence the deleter that does nothing.
    if (!handler)
        handler = std::shared_ptr<NErrorHandler>(NErrorHandler::defaultHandler(),
                                                 [](NErrorHandler*) {});
    _install(std::move(handler));
}

void HandlerScope::_install(std::shared_ptr<NErrorHandler> handler)
{
    if (!handler)
        return;
    // The scope holds its own reference because the thread is given only a raw pointer, which must
    // stay valid until the destructor puts the previous one back.
    _handler = std::move(handler);
    _previous = NErrorHandler::setForThread(_handler.get());
    _installed = true;
}

HandlerScope::~HandlerScope()
{
    // A key without a handler installed nothing; restoring anyway would set the thread's handler
    // to null.
    if (_installed)
        NErrorHandler::setForThread(_previous);
}

bool Usable(const CRipEngineData* handle)
{
    // Started takes _gFrameLock, so this must not be called with that lock held.
    return handle && handle->job && Started();
}

int Abort(CRipEngineData* handle, long milliseconds)
{
    if (!handle)
        return 0;
    if (!handle->job)
        return -1;
    handle->cancelled.store(true);
    int result = 0;
    {
        // A running bracket keeps handle->lock until it ends, so this takes engineLock instead;
        // waiting for the other would mean waiting for the very call to be stopped. The block
        // releases engineLock before the wait below.
        std::lock_guard<std::mutex> guard(handle->engineLock);
        if (!handle->engine)
            return 0;
        result = handle->engine->Abort();
    }
    // A call made from inside a bracket of this handle (a callback of its own call) does not
    // wait for itself.
    const int own = int(std::count(_gEntered.begin(), _gEntered.end(), handle));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // From a callback inside one bracket, own and running are both 1 and the loop ends at once;
    // from another thread own is 0, so that bracket must leave first.
    while (handle->running.load() > own) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return result;
}

// The handler scope is a member, so it is installed before the lock is taken and removed after the
// destructor has unlocked.
Bracket::Bracket(CRipEngineData* handle, unsigned steps)
    : _handle(handle), _steps(steps), _handlerScope(handle)
{
    _handle->lock.Lock();
    _handle->running.fetch_add(1);
    _gEntered.push_back(_handle);
    if (_steps & kFilter)
        QorRipEngineNotificationCenter::SaveFilter(_handle->job);
    // Makes this handle's handler the one lastUsed can give to scopes built without a key.
    use(_handle);
}

Bracket::~Bracket()
{
    if (_steps & kFilter)
        QorRipEngineNotificationCenter::RestoreFilter();
    _gEntered.pop_back();
    _handle->running.fetch_sub(1);
    _handle->lock.Unlock();
}

int Bracket::Prepare()
{
    // What an abort left behind is cleared under the lock, before anything else runs.
    if (_handle->engine && _handle->engine->AbortPending()) {
        _handle->engine->_doDeferredAbort();
        // Makes the next step preprocess again; a call without kPreprocess leaves that to a later
        // one.
        _handle->preprocessed = false;
    }
    if ((_steps & kPreprocess) && !_handle->preprocessed && _handle->Preprocess() != 0)
        return -1;
    // Checked after preprocessing, so a cancel that arrives during it still keeps the body from
    // running.
    if ((_steps & kCancelCheck) && _handle->cancelled.load())
        throw QorCancelException("Process cancelled", QorCancelException::eCode);
    return 0;
}

void Bracket::Report(const NException& e) const
{
    if (_steps & kReport)
        NErrorHandler::handle(e);
}

void Bracket::Report(const vips::VError& e) const
{
    // Needs both bits: with kReport alone a libvips failure still makes Call return -1, but
    // reaches no handler.
    if ((_steps & kReport) && (_steps & kVipsErrors))
        NErrorHandler::handle(QorVipsException(QorREFrame::VipsText(e), QorVipsException::eCode));
}

}  // namespace QorREFrame
