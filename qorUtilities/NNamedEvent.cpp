// NNamedEvent.cpp (qorUtilities)

#include "NNamedEvent.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NNamedSemaphore.h"

// Builds an event on a named semaphore created with count 0: Wait blocks until a Set, and earlier
// Sets stay counted.
NNamedEvent::NNamedEvent(const std::string& name) : _event(new NNamedSemaphore(name, ".event", 0))
{
}

NNamedEvent::~NNamedEvent()
{
    delete _event;
}

void NNamedEvent::Set()
{
    if (_event)
        _event->Post();
}

void NNamedEvent::Wait()
{
    if (_event)
        _event->Wait();
}

#endif
