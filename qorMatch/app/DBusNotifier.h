// DBusNotifier.h (qormatch_app)
// Desktop notifications through org.freedesktop.Notifications on the session bus: app name
// "qorMatch", summary = title, body = text, no icon or actions, sticky. Without a session bus
// the text goes to the log and to the status callback.

#pragma once

#include "Notifier.h"

#include <functional>

class DBusNotifier : public Notifier
{
public:
    void notify(const std::string& title, const std::string& text) override;
    // Shows a text in the status bar of the current window.
    void setStatus(std::function<void(const std::string&)> status) { mStatus = std::move(status); }

private:
    std::function<void(const std::string&)> mStatus;
};
