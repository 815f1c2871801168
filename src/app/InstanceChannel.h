#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One app per user, and the way `ampora charge` reaches it.
//
// The app holds an exclusive flock on a lock file in the user's runtime
// folder for its whole life; the kernel drops it when the process ends,
// however it ends. Whoever finds the lock held knows an instance runs, busy
// or stopped as it may be, and only ever asks it to come to the front.
//
// The asking goes through a local socket next to the lock, which only
// accepts peers of the same user; anything but the one request is dropped.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray kActivateRequest = QByteArrayLiteral("ampora/1 activate\n");
    static inline const QByteArray kAck = QByteArrayLiteral("ok\n");
    static constexpr int kMaxMessage = 256;
    // How long a caller waits for a running instance to answer. A start that
    // reads a large queue or a machine under load answers within seconds;
    // past this the caller gives up rather than hang an automation.
    static constexpr int kActivationWaitMs = 10'000;

    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    static QString socketPath();
    static QString lockPath();

    // Makes this process the user's instance: takes the lock, held until
    // destruction, then serves the socket. False when another process holds
    // the lock. A socket that cannot be served is said on stderr and leaves
    // the lock held: still no second instance.
    bool listen();
    bool isListening() const;

    // The process id of the instance holding the lock (0 when it is not
    // known), or -1 when none holds it.
    static qint64 runningInstance();
    // " (process N)" for messages, or nothing when the id is not known.
    static QString describeRunning();

    enum class Activation {
        Answered, // the instance came to the front
        NoInstance, // nobody holds the lock
        NoAnswer, // the instance did not answer within the wait
    };
    // Asks the running instance to come to the front, waiting up to waitMs
    // for it (a busy or stopped one answers once it runs again).
    static Activation requestActivation(int waitMs = kActivationWaitMs);

Q_SIGNALS:
    void activationRequested();

private:
    bool takeLock();
    void serve();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    int lockFd_ = -1;
    QLocalServer *server_ = nullptr;
};
