// NErrorHandler.h (qorUtilities)
// The library's replaceable error handler, to which boundaries hand what was thrown below them.

#pragma once

#include "NBaseObject.h"

#include <exception>
#include <string>

class NException;

class NErrorHandler : public NBaseObject
{
public:
    NErrorHandler() = default;
    ~NErrorHandler() override;

    // Default reports: one line on standard error.
    virtual void exception(const std::exception& exc);
    virtual void exception(const NException& exc);
    virtual void exception();

    // Report to the current handler under the global error lock; never throw. A report made
    // from inside a handler's report is dropped.
    static void handle(const NException& exc);
    static void handle(const std::exception& exc);
    static void handle();

    // Installs `handler` and returns the previous one; the caller keeps ownership of both.
    // A null handler raises Poco::NullPointerException, and a call from inside a report
    // Poco::IllegalStateException; neither changes anything.
    static NErrorHandler* set(NErrorHandler* handler);
    static NErrorHandler* get();
    // Installs `handler` as the calling thread's current handler, which reports made on this
    // thread prefer to the process-wide one; null clears it. Returns the thread's previous
    // handler (null when it had none); the caller keeps ownership of both.
    static NErrorHandler* setForThread(NErrorHandler* handler);
    static NErrorHandler* getForThread();
    static NErrorHandler* defaultHandler();

    // Writes "Warning: " and the text to standard error.
    static void warning(const std::string& text);
};
