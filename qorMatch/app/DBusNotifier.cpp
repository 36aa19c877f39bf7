// DBusNotifier.cpp (qormatch_app)

#include "DBusNotifier.h"

#include "Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

// Sends a notification over the session bus, and when there is no connection or the message cannot
// be queued, logs the text and passes it to the status callback if one is set; no reply is read,
// so a later failure goes unnoticed.
void DBusNotifier::notify(const std::string& title, const std::string& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Logger::shared().log("Notification: " + title + ": " + text);
        if (mStatus)
            mStatus(title + ": " + text);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify");
    // The order and C++ types of these arguments form the D-Bus signature, hence the explicit
    // uint.
    message << QString("qorMatch") << uint(0) << QString() << QString::fromStdString(title)
            << QString::fromStdString(text) << QStringList() << QVariantMap() << int(0);
    // Sent without waiting: a missing notification service never blocks the application.
    if (!bus.send(message)) {
        Logger::shared().log("Notification: " + title + ": " + text);
        if (mStatus)
            mStatus(title + ": " + text);
    }
}
