#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

// Names of the notifications the screens observe.
namespace Notifications {
inline const QString applicationDidBecomeActive = QStringLiteral("UIApplicationDidBecomeActiveNotification");
inline const QString applicationWillResignActive = QStringLiteral("UIApplicationWillResignActiveNotification");
inline const QString batteryLevelDidChange = QStringLiteral("UIDeviceBatteryLevelDidChangeNotification");
inline const QString playerItemDidPlayToEndTime = QStringLiteral("AVPlayerItemDidPlayToEndTimeNotification");
// External power came or went; userInfo "connected" holds the new state.
inline const QString externalPowerDidChange = QStringLiteral("AmporaExternalPowerDidChangeNotification");
} // namespace Notifications

struct Notification {
    QString name;
    const QObject *object = nullptr;
    QVariantMap userInfo;
};

// Named notifications delivered on the main thread. An observer's
// registrations end when the observer object is destroyed.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    // Calls handler for each notification of that name; with a sender
    // given, only for notifications posted by it.
    void addObserver(QObject *observer, const QString &name, Handler handler, const QObject *sender = nullptr);
    void removeObserver(QObject *observer);
    void removeObserver(QObject *observer, const QString &name);

    // Posts from any thread; observers are always called on the main thread.
    void post(const QString &name, const QObject *object = nullptr, const QVariantMap &userInfo = {});

    int observerCount(const QString &name) const;

private:
    explicit NotificationCenter(QObject *parent = nullptr);
    void deliver(const Notification &n);

    struct Entry {
        quint64 id;
        QPointer<QObject> observer;
        const QObject *sender;
        Handler handler;
    };
    QHash<QString, std::vector<Entry>> entries_;
    QHash<QObject *, QMetaObject::Connection> watched_;
    quint64 nextId_ = 1;
};
