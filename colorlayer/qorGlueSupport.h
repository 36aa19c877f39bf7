// qorGlueSupport.h (qorOlderLayer)
// What the plain-function glue units share: the catch at the boundary, handle casts and the
// filling of empty service entries.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"

#include <exception>

namespace qorglue {

// No exception crosses the plain-function boundary.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    } catch (const NException& e) {
        NErrorHandler::handle(e);
    } catch (const std::exception& e) {
        NErrorHandler::handle(e);
    } catch (...) {
        NErrorHandler::handle();
    }
    return failure;
}

template <class T>
T* as(void* handle)
{
    return static_cast<T*>(handle);
}

// Sets a service entry only where none is set yet.
template <class Entry, class Value>
void fill(Entry& entry, Value value)
{
    if (!entry)
        entry = value;
}

} // namespace qorglue
