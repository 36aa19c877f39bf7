// qorColorFilter.cpp (qorColor)
// The coloration filter's functions of the interface: create, prepare, clone, run and delete.

#include "qorColor.h"

#include "NColorationFilter.h"
#include "NErrorHandler.h"
#include "NException.h"

#include <exception>

namespace {

// No exception leaves an exported function; what escapes is reported and gives `failure`.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    // A thrown int gives failure without a report; NException, other standard exceptions and
    // anything else go to NErrorHandler first. All four end at the one return below.
    try {
        return body();
    }
    catch (int) {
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

NColorationFilter* filterOf(void* handle)
{
    // The cast does no check, so the handle must come from one of the create or clone functions
    // here.
    return static_cast<NColorationFilter*>(handle);
}

}   // namespace

void* qorColor_CreateFilter(void)
{
    // Result is spelled out because nullptr alone would deduce std::nullptr_t, which the new
    // pointer cannot convert to.
    return guarded<void*>(nullptr, [] { return new NColorationFilter(); });
}

void* qorColor_CloneFilter(void* filter)
{
    if (filter == nullptr)
        return nullptr;
    // The copy is a new object that the caller deletes separately. The two clone functions differ
    // only in the flag given to the copying constructor.
    return guarded<void*>(nullptr, [&] { return new NColorationFilter(*filterOf(filter), false); });
}

void* qorColor_CloneFilterAsChild(void* filter)
{
    if (filter == nullptr)
        return nullptr;
    return guarded<void*>(nullptr, [&] { return new NColorationFilter(*filterOf(filter), true); });
}

int qorColor_PrepareFilter(void* filter, void* coloration, void* scheme, unsigned space,
                           unsigned short depth, int mode, unsigned stages)
{
    if (filter == nullptr)
        return -5;
    // -999 marks an exception and -5 a null filter; any other answer is what the filter's method
    // returned.
    return guarded(-999, [&] {
        return filterOf(filter)->Prepare(static_cast<NColoration*>(coloration),
                                         static_cast<NInkScheme*>(scheme), space, depth, mode,
                                         stages);
    });
}

int qorColor_DoFilter(void* filter, qorColor_IMAGERECT* source, qorColor_IMAGERECT* destination)
{
    if (filter == nullptr)
        return -5;
    return guarded(-999, [&] { return filterOf(filter)->Filter(source, destination); });
}

void qorColor_DeleteFilter(void** filter)
{
    if (filter == nullptr)
        return;
    // The body returns 0 only because guarded needs a result. The handle is cleared afterwards
    // even when the destructor threw, so the caller cannot delete the same object twice through
    // it.
    guarded(0, [&] {
        delete filterOf(*filter);
        return 0;
    });
    *filter = nullptr;
}
