// QorRipEngineErrorHandler.h (qorRipEngine)
// The error handler of a job: passes each reported failure's code and text to the host's error
// callback, and to the log when asked.

#pragma once

#include "NErrorHandler.h"

#include <memory>
#include <string>

class NLog;

class QorRipEngineErrorHandler : public NErrorHandler
{
public:
    using Callback = int (*)(int code, const char* text, void* userData);

    QorRipEngineErrorHandler();
    QorRipEngineErrorHandler(Callback callback, void* userData, bool log);
    ~QorRipEngineErrorHandler() override;

    // Code and text: an engine failure gives its (or its nested failure's) code and
    // "<name>: <message>\n"; a standard exception -1 and what(); anything else -1 and
    // "unknown exception". Nothing thrown while reporting leaves these.
    void exception(const std::exception& e) override;
    void exception(const NException& e) override;
    void exception() override;

    // Replaces the callback and its user data.
    void SetCallback(Callback callback, void* userData);

    int lastError() const { return _lastError; }
    std::string lastErrorDescription() const { return _lastErrorDescription; }

private:
    void _init(Callback callback, void* userData, bool log);
    void _exception();

    Callback _callback = nullptr;
    void* _userData = nullptr;
    bool _log = false;
    int _lastError = 0;
    std::string _lastErrorDescription;
    // The log this handler installed; deleted with the handler.
    std::unique_ptr<NLog> _ownLog;
};
