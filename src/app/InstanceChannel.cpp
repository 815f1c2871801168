#include "app/InstanceChannel.h"
#include "app/Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
QString runtimeDir()
{
    // The runtime folder is the user's own (mode 0700); fall back to the
    // cache folder, which is private to the user too.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/ampora");
    QDir().mkpath(dir);
    return dir;
}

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
    // The socket goes before the lock: a successor never finds ours.
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString InstanceChannel::socketPath()
{
    return runtimeDir() + QStringLiteral("/ampora.sock");
}

QString InstanceChannel::lockPath()
{
    return runtimeDir() + QStringLiteral("/ampora.lock");
}

bool InstanceChannel::isListening() const
{
    return server_ && server_->isListening();
}

bool InstanceChannel::listen()
{
    if (lockFd_ < 0 && !takeLock())
        return false;
    if (!isListening())
        serve();
    return true;
}

bool InstanceChannel::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath());
    // Never through a link: the process id would overwrite its target.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info { };
    const bool isFile = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (fd < 0 && errno == EISDIR) // a folder locks as well as a file
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Nothing to lock with; the app still runs, without the guard.
        qCWarning(lcApp, "cannot open %s (%s); another instance may start beside this one", path.constData(),
                  std::strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    // For the messages of those who find it held.
    if (isFile) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            qCInfo(lcApp) << "could not write the process id into" << lockPath();
    }
    return true;
}

void InstanceChannel::serve()
{
    const QString path = socketPath();
    // Holding the lock, whatever sits at the socket's name is left over. An
    // empty folder goes too; anything else there is the user's to look at.
    const QFileInfo there(path);
    if (there.isDir() && !there.isSymLink())
        QDir().rmdir(path);
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    if (!server_->listen(path)) {
        const QString why = QFileInfo(path).isDir() ? QStringLiteral("a folder is in the way") : server_->errorString();
        qCWarning(lcApp, "cannot serve %s (%s); `ampora charge` cannot reach this app", qPrintable(path),
                  qPrintable(why));
        delete server_;
        server_ = nullptr;
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
}

qint64 InstanceChannel::runningInstance()
{
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A shared lock is granted unless the instance holds its exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        ::close(fd);
        return -1;
    }
    char buf[24] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    return n > 0 ? std::max<qint64>(0, QByteArray(buf, int(n)).trimmed().toLongLong()) : 0;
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

QString InstanceChannel::describeRunning()
{
    const qint64 pid = runningInstance();
    return pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
}

InstanceChannel::Activation InstanceChannel::requestActivation(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    const auto left = [&] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    const QString path = socketPath();
    for (;;) {
        if (runningInstance() < 0)
            return Activation::NoInstance;
        // The instance may be between taking its lock and serving, or busy:
        // the request waits in the socket's queue until it reads it.
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(left())) {
            socket.write(kActivateRequest);
            socket.waitForBytesWritten(left());
            while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(left())) { }
            if (socket.canReadLine() && socket.readLine(16) == kAck)
                return Activation::Answered;
        }
        if (deadline.hasExpired())
            return Activation::NoAnswer;
        QThread::msleep(std::min(50, left()));
    }
}
