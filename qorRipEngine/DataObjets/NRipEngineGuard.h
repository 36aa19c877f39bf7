// NRipEngineGuard.h (qorRipEngine)
// The render engine's catch at its operations' boundary.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "NLogMessage.h"
#include "QorRipEngineExceptions.h"
#include "VError.h"

#include <vips/vips.h>

#include <string>

namespace NRipEngineGuard
{

inline void logError(const char* function, const std::string& text)
{
    NLogMessage(__FILE__, __LINE__, function, "ERROR").messageSave("%s", text.c_str());
}

// Engine exceptions go to the error handler and the log, libvips errors (when `wrapVips`) as
// QorVipsException, anything else only to the log with `fixedText`; then `failure`.
template <class Result, class Body>
Result guarded(Result failure, const char* function, const char* fixedText, bool wrapVips,
               Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        logError(function, e.message());
    }
    catch (const vips::VError& e) {
        vips_error_clear();
        if (wrapVips) {
            QorVipsException wrapped(e.what(), QorVipsException::eCode);
            NErrorHandler::handle(wrapped);
            logError(function, wrapped.message());
        }
        else {
            logError(function, fixedText);
        }
    }
    catch (...) {
        logError(function, fixedText);
    }
    return failure;
}

} // namespace NRipEngineGuard
