#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The per-user local socket through which `ampora charge` asks a running
// app to come to the front. The socket sits in the user's runtime folder
// and only accepts peers of the same user; anything but the one request
// is dropped.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray kActivateRequest = QByteArrayLiteral("ampora/1 activate\n");
    static inline const QByteArray kAck = QByteArrayLiteral("ok\n");
    static constexpr int kMaxMessage = 256;

    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    static QString socketPath();

    // Starts serving; false when another live instance already serves.
    bool listen();
    bool isListening() const;

    // Asks a running instance to come to the front; true once it agreed.
    static bool requestActivation(int timeoutMs = 3000);

Q_SIGNALS:
    void activationRequested();

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QLocalServer *server_ = nullptr;
};
