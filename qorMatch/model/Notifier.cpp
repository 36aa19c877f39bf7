// Notifier.cpp (qormatch_model)

#include "Notifier.h"

#include "Logger.h"

namespace {

// Holds the process-wide notifier: a pointer that setShared replaces, with the built-in logging
// notifier standing in while it is null.
LogNotifier gBuiltIn;
Notifier* gShared = nullptr;

} // namespace

Notifier& Notifier::shared()
{
    return gShared ? *gShared : gBuiltIn;
}

void Notifier::setShared(Notifier* notifier)
{
    // Only the pointer is kept.
    gShared = notifier;
}

void LogNotifier::notify(const std::string& title, const std::string& text)
{
    Logger::shared().log("Notification: " + title + ": " + text);
}
