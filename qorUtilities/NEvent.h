// NEvent.h (qorUtilities)
// An event with automatic or manual reset.

#pragma once

#include "NBaseObject.h"

namespace Poco { class Event; }

class NEvent : public NBaseObject
{
public:
    NEvent(bool initiallySet, bool autoReset);
    NEvent(const NEvent&) = delete;
    NEvent& operator=(const NEvent&) = delete;
    ~NEvent() override;

    void Set();
    void Reset();
    void Wait();
    // Throws Poco::TimeoutException when the event is not set within the time.
    void Wait(long milliseconds);
    bool TryWait(long milliseconds);

private:
    Poco::Event* _event;
};
