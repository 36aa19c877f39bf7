// LinkForwarder.cpp (qormatch_app)

#include "LinkForwarder.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectMilliseconds = 1000;
constexpr qint64 kLineLimit = 64 * 1024;      // a link is far shorter; longer input is dropped

QStringList linksOf(const QStringList& arguments)
{
    QStringList links;
    for (const QString& argument : arguments)
        if (argument.startsWith("qormatch://", Qt::CaseInsensitive))
            links << argument;
    return links;
}

// Makes the folder (mode 0700) when missing; true when it is a folder of this user that
// nobody else can enter.
bool isPrivateFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    mkdir(name.constData(), 0700);
    struct stat st {};
    return stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 0077) == 0;
}

} // namespace

QString LinkForwarder::socketPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QString("/qormatch-%1").arg(getuid());
    // A folder that others can reach gives no socket: no link is sent or taken through it.
    if (!isPrivateFolder(folder))
        return QString();
    return folder + "/qormatch.sock";
}

bool LinkForwarder::forward(const QStringList& arguments)
{
    const QStringList links = linksOf(arguments);
    if (links.isEmpty())
        return false;
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMilliseconds))
        return false;
    for (const QString& link : links)
        socket.write(link.toUtf8() + '\n');
    const bool sent = socket.waitForBytesWritten(kConnectMilliseconds) && socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMilliseconds);
    return sent;
}

LinkForwarder::LinkForwarder(std::function<void(const QString&)> handler)
    : mHandler(std::move(handler)), mServer(std::make_unique<QLocalServer>())
{
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // No instance answered before this one started: a socket file left there is stale.
    if (!path.isEmpty() && !mServer->listen(path)) {
        QLocalServer::removeServer(path);
        mServer->listen(path);
    }
    QObject::connect(mServer.get(), &QLocalServer::newConnection, mServer.get(),
                     [this] { _accept(); });
}

LinkForwarder::~LinkForwarder()
{
    mServer->close();
}

bool LinkForwarder::isListening() const
{
    return mServer->isListening();
}

void LinkForwarder::_accept()
{
    while (QLocalSocket* socket = mServer->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine()) {
                const QString line = QString::fromUtf8(socket->readLine(kLineLimit)).trimmed();
                if (!line.startsWith("qormatch://", Qt::CaseInsensitive))
                    continue;
                // Alerts the link opens must not run inside the socket's own signal.
                QMetaObject::invokeMethod(mServer.get(), [this, line] { mHandler(line); },
                                          Qt::QueuedConnection);
            }
            if (socket->bytesAvailable() > kLineLimit)
                socket->abort();
        });
    }
}
