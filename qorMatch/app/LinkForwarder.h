// LinkForwarder.h (qormatch_app)
// One running instance per user: a second start hands its "qormatch://" links to the first
// through a local socket that only the user can open ($XDG_RUNTIME_DIR/qormatch.sock).

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;

class LinkForwarder
{
public:
    // The socket's path; its folder is made (mode 0700) when missing. Empty when the folder is
    // not the user's own or others have rights on it.
    static QString socketPath();
    // Sends the links among the arguments to a running instance; false when there are none or
    // no instance answers (this start then becomes the first).
    static bool forward(const QStringList& arguments);

    // Listens for links of later starts and hands each to handler on the main loop.
    explicit LinkForwarder(std::function<void(const QString&)> handler);
    ~LinkForwarder();
    bool isListening() const;

private:
    void _accept();

    std::function<void(const QString&)> mHandler;
    std::unique_ptr<QLocalServer> mServer;
};
