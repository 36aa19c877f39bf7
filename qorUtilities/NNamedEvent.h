// NNamedEvent.h (qorUtilities)
// A counting event shared by the processes of one user that open the same name.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <string>

class NNamedSemaphore;

class NNamedEvent : public NBaseObject
{
public:
    explicit NNamedEvent(const std::string& name);
    NNamedEvent(const NNamedEvent&) = delete;
    NNamedEvent& operator=(const NNamedEvent&) = delete;
    ~NNamedEvent() override;

    // Each Set lets exactly one Wait return, in this process or another.
    void Set();
    void Wait();

private:
    NNamedSemaphore* _event;
};

#endif
