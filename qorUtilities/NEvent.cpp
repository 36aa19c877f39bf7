// NEvent.cpp (qorUtilities)

#include "NEvent.h"

#include <Poco/Event.h>

// Wraps a heap-allocated Poco event that the object owns from construction to destruction. The
// reset mode is fixed at construction: with autoReset one waiter is released per Set, otherwise
// the event stays set until Reset.
NEvent::NEvent(bool initiallySet, bool autoReset)
    : _event(new Poco::Event(autoReset ? Poco::Event::EVENT_AUTORESET
                                       : Poco::Event::EVENT_MANUALRESET))
{
    if (initiallySet)
        _event->set();
    else
        _event->reset();
}

NEvent::~NEvent()
{
    delete _event;
}

void NEvent::Set()
{
    if (_event)
        _event->set();
}

void NEvent::Reset()
{
    if (_event)
        _event->reset();
}

void NEvent::Wait()
{
    if (_event)
        _event->wait();
}

void NEvent::Wait(long milliseconds)
{
    if (_event)
        _event->wait(milliseconds);
}

bool NEvent::TryWait(long milliseconds)
{
    return _event && _event->tryWait(milliseconds);
}
