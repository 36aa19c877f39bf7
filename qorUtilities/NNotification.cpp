// NNotification.cpp (qorUtilities)

#include "NNotification.h"

#ifndef QOR_UT_COLOR_BUILD

// A notification copies its name and keeps the sender as a plain pointer it never deletes.
QOR_IMPLEMENT_RUNTIME_CLASS(NNotification, NBaseObject)

NNotification::NNotification(const std::string& name, NBaseObject* sender)
    : _name(name), _sender(sender)
{
}

NNotification::~NNotification() = default;

#endif
