// NNotification.h (qorUtilities)
// A named notification and the object that posts it.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <string>

// Pairs a name, which the centre compares to pick callbacks, with the sender's pointer. Both are
// fixed at construction, and addObserver and postNotification delete what they receive, so
// allocate it with new.
class NNotification : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NNotification)
public:
    NNotification(const std::string& name, NBaseObject* sender);
    NNotification(const NNotification&) = delete;
    NNotification& operator=(const NNotification&) = delete;
    ~NNotification() override;

    const std::string& name() const { return _name; }
    NBaseObject* sender() const { return _sender; }

private:
    std::string _name;
    NBaseObject* _sender;
};

#endif
