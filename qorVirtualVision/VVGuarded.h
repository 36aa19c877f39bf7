// VVGuarded.h (qorVirtualVision)
// The plain functions' guard: a thrown int is the result; anything else is reported and gives
// `failure`.
#pragma once

#include "NErrorHandler.h"
#include "NException.h"

#include <exception>

namespace vv
{

template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (int code) {
        return code;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
        NErrorHandler::handle();
    }
    return failure;
}

} // namespace vv
