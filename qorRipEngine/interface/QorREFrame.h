// QorREFrame.h (qorRipEngine)
// The frame every qorRE_ call runs in: the library's process-wide objects, the registry of the
// handles' error handlers, the call bracket and the abort wait.

#pragma once

#include "CRipEngineData.h"

#include "NException.h"
#include "VError.h"

#include <memory>
#include <string>

class NErrorHandler;
class QorRipEngineErrorHandler;

namespace QorREFrame
{

// Steps of the bracket; a call names those it runs.
enum Step : unsigned
{
    kFilter = 0x1,       // process-wide notifications reach only this job's observers
    kPreprocess = 0x2,   // preprocess a handle that is not preprocessed
    kCancelCheck = 0x4,  // a cancelled handle fails with 103
    kVipsErrors = 0x8,   // a libvips failure is reported as 120
    kReport = 0x10,      // engine failures reach the error callback; without it nothing does
    kAll = 0x1F,
};

// Library life: Start creates the registry and the process-wide centre when missing and
// installs the centre; Stop puts the default handler and the previous centre back, then deletes
// both. Started() is false before the first Start and after Stop.
void Start();
void Stop();
bool Started();

// The registry: one handler per key (a handle, or a call's private key), created with the
// callback, its user data and logging. Register gives 0, or -1 when the library is not started;
// Unregister and SetCallback give 0, or -1 when the key has no record.
int Register(const void* key, qorRE_ErrorFn fn, void* userData, bool log);
int Unregister(const void* key);
int SetCallback(const void* key, qorRE_ErrorFn fn, void* userData);
std::shared_ptr<QorRipEngineErrorHandler> Handler(const void* key);

// Installs a handler as the calling thread's current error handler while it lives and puts the
// thread's previous one back. The key form installs that key's handler (nothing when it has
// none); the default form, for calls without a handle, installs the handler of the most
// recently used open handle, or the default handler when none is open.
class HandlerScope
{
public:
    explicit HandlerScope(const void* key);
    HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    ~HandlerScope();

private:
    void _install(std::shared_ptr<NErrorHandler> handler);

    std::shared_ptr<NErrorHandler> _handler;
    NErrorHandler* _previous = nullptr;
    bool _installed = false;
};

// Marks the handle cancelled and stops its image computations, then waits up to `milliseconds`
// for the calls running on it (other than the caller's own) to leave the bracket. 0, or -1 on
// time-out; -1 for a handle without a job; 0 at once without an engine.
int Abort(CRipEngineData* handle, long milliseconds = 3000);

// The entry and exit steps of the bracket, around the try block of Call.
class Bracket
{
public:
    Bracket(CRipEngineData* handle, unsigned steps);
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;
    ~Bracket();

    // Preprocess and cancelled check, as the steps say: 0, or -1; throws the cancel exception.
    int Prepare();
    void Report(const NException& e) const;
    void Report(const vips::VError& e) const;

private:
    CRipEngineData* _handle;
    unsigned _steps;
    HandlerScope _handlerScope;
};

// The demand bits of a call's options (0x40000, 0x80000, 0x100000) set the engine's demand
// style in that order, the last set one winning. The handle has an engine.
void ApplyDemand(CRipEngineData* handle, unsigned long options);

// The text of a libvips failure without the binding's "VIPS error: " prefix and final newlines.
std::string VipsText(const vips::VError& e);

// Whether a job call may run on the handle: library started, handle and job not null.
bool Usable(const CRipEngineData* handle);

// Runs `body` (which returns the call's result) in the bracket of the handle. Failures give -1
// converted to the body's result type.
template <class Body>
auto Call(CRipEngineData* handle, unsigned steps, Body body) -> decltype(body())
{
    using Result = decltype(body());
    if (!Usable(handle))
        return Result(-1);
    Bracket bracket(handle, steps);
    try {
        if (bracket.Prepare() != 0)
            return Result(-1);
        return body();
    }
    catch (const NException& e) {
        bracket.Report(e);
    }
    catch (const vips::VError& e) {
        bracket.Report(e);
    }
    catch (...) {
    }
    return Result(-1);
}

}  // namespace QorREFrame
