#include "app/InstanceChannel.h"
#include "app/Logging.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    const auto fd = socket->socketDescriptor();
    if (fd < 0 || getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}
} // namespace

InstanceChannel::InstanceChannel(QObject *parent)
    : QObject(parent)
{
}

InstanceChannel::~InstanceChannel()
{
    if (server_)
        server_->close();
}

QString InstanceChannel::socketPath()
{
    // The runtime folder is the user's own (mode 0700); fall back to the
    // cache folder, which is private to the user too.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/ampora");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/ampora.sock");
}

bool InstanceChannel::isListening() const
{
    return server_ && server_->isListening();
}

bool InstanceChannel::listen()
{
    if (isListening())
        return true;
    const QString path = socketPath();
    // Two starts at once must not both win: the check and the bind happen
    // under a lock.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(5000);
    if (!lock.tryLock(3000))
        return false;
    // Qt binds sockets with access options elsewhere and renames them into
    // place, which would replace a live instance's socket: ask first.
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
    }
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
    return true;
}

void InstanceChannel::onNewConnection()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            qCWarning(lcApp) << "refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that says nothing useful is cut off.
        QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void InstanceChannel::onReadyRead(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > kMaxMessage) {
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(kMaxMessage);
    // One request line and nothing after it.
    if (line != kActivateRequest || socket->bytesAvailable() > 0) {
        qCInfo(lcApp) << "dropped an unknown request on the charge socket";
        socket->abort();
        return;
    }
    socket->write(kAck);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT activationRequested();
}

bool InstanceChannel::requestActivation(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivateRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(16) == kAck;
}
