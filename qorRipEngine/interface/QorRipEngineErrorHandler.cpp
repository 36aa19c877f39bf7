// QorRipEngineErrorHandler.cpp (qorRipEngine)

#include "QorRipEngineErrorHandler.h"

#include "NException.h"
#include "NLog.h"
#include "QorRipEngineMessages.h"

QorRipEngineErrorHandler::QorRipEngineErrorHandler() = default;

QorRipEngineErrorHandler::QorRipEngineErrorHandler(Callback callback, void* userData, bool log)
{
    _init(callback, userData, log);
}

// A log this handler installed uninstalls itself when it goes.
QorRipEngineErrorHandler::~QorRipEngineErrorHandler() = default;

void QorRipEngineErrorHandler::_init(Callback callback, void* userData, bool log)
{
    _callback = callback;
    _userData = userData;
    _log = log;
    _lastError = 0;
    if (log) {
        _ownLog = std::make_unique<NLog>();
        NLog::set(_ownLog.get());
    }
}

void QorRipEngineErrorHandler::SetCallback(Callback callback, void* userData)
{
    _callback = callback;
    _userData = userData;
}

void QorRipEngineErrorHandler::exception(const NException& e)
{
    try {
        const NException& source = e.nested() ? *e.nested() : e;
        _lastError = source.code();
        // A text that already begins with the failure's name (the image binding's "VIPS error: ")
        // gets the name once.
        const std::string name = std::string(e.what()) + ": ";
        std::string message = source.message();
        if (message.compare(0, name.size(), name) == 0)
            message.erase(0, name.size());
        // One report is one line: a path with a line break in it is quoted.
        _lastErrorDescription = name + QorReportText(message) + "\n";
        _exception();
    }
    catch (...) {
    }
}

void QorRipEngineErrorHandler::exception(const std::exception& e)
{
    try {
        _lastError = -1;
        _lastErrorDescription = QorReportText(e.what());
        _exception();
    }
    catch (...) {
    }
}

void QorRipEngineErrorHandler::exception()
{
    try {
        _lastError = -1;
        _lastErrorDescription = "unknown exception";
        _exception();
    }
    catch (...) {
    }
}

void QorRipEngineErrorHandler::_exception()
{
    if (_callback) {
        try {
            _callback(_lastError, _lastErrorDescription.c_str(), _userData);
        }
        catch (...) {
        }
    }
    if (_log)
        NLog::Error(_lastErrorDescription);
}
