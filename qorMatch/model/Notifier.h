// Notifier.h (qormatch_model)
// Desktop notifications: a title and a text, sticky, without icon or click action. The desktop
// shell installs the system's notification service; the built-in notifier logs them.

#pragma once

#include <string>

class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& text) = 0;

    // The process-wide notifier; null puts back the logging one.
    static Notifier& shared();
    static void setShared(Notifier* notifier);
};

class LogNotifier : public Notifier
{
public:
    void notify(const std::string& title, const std::string& text) override;
};
