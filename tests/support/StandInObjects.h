#pragma once

// The objects the stand-in services put on their buses. Each is served
// through adaptors that qdbusxml2cpp makes from the app's own interface
// descriptions (src/dbus-interfaces), which call these members and relay
// their signals; the Fake*Service classes are the tests' handle on them.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QMetaClassInfo>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace TestHelpers {

// The D-Bus interface an adaptor class serves, as its description names it.
template<typename Adaptor> QString interfaceOf()
{
    const QMetaObject &meta = Adaptor::staticMetaObject;
    return QString::fromLatin1(meta.classInfo(meta.indexOfClassInfo("D-Bus Interface")).value());
}

// org.freedesktop.DBus.Properties.PropertiesChanged for the object at
// `path`: Qt's adaptors serve Get and GetAll but never say a change.
void sendPropertiesChanged(QDBusConnection bus, const QString &path, const QString &interface,
                           const QVariantMap &changed);

// org.freedesktop.ScreenSaver: holds by cookie, whether it is up, and Lock,
// which it counts and answers by going up.
class FakeScreenSaver : public QObject {
    Q_OBJECT
public:
    explicit FakeScreenSaver(uint firstCookie);

    uint Inhibit(const QString &application, const QString &reason);
    void UnInhibit(uint cookie);
    void Lock();
    bool GetActive() const { return active; }
    // Up or down, said with ActiveChanged.
    void setActive(bool up);

    bool active = false;
    uint nextCookie;
    QList<uint> cookies;
    int inhibits = 0;
    int locks = 0;

Q_SIGNALS:
    void ActiveChanged(bool active);
};

// logind's manager: every caller and every id is in our one session.
class FakeLoginManager : public QObject {
    Q_OBJECT
public:
    explicit FakeLoginManager(const QString &sessionPath);

    QDBusObjectPath GetSession(const QString &id) const;
    QDBusObjectPath GetSessionByPID(uint pid) const;

Q_SIGNALS:
    void PrepareForSleep(bool start);

private:
    QString sessionPath_;
};

// That session: Lock requests counted, refused with an access error when
// not allowed; LockedHint as the caller sets it.
class FakeLoginSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    FakeLoginSession();

    void Lock();
    bool lockedHint() const { return locked; }

    int locks = 0;
    bool allowed = true;
    bool locked = false;
};

// UPower's daemon: its devices and OnBattery.
class FakeUPowerDaemon : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    FakeUPowerDaemon();

    QList<QDBusObjectPath> EnumerateDevices() const;
    bool onBattery() const { return !online; }

    QList<QDBusObjectPath> devices;
    bool online = false;
};

// One of UPower's devices: its properties from `values`, with UPower's
// types; a key not set reads as UPower's default.
class FakeUPowerDevice : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint Type READ type)
    Q_PROPERTY(bool Online READ isOnline)
    Q_PROPERTY(bool IsPresent READ isPresent)
    Q_PROPERTY(double Percentage READ percentage)
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(qlonglong TimeToFull READ timeToFull)
    Q_PROPERTY(double EnergyRate READ energyRate)
    Q_PROPERTY(bool ChargeThresholdEnabled READ thresholdEnabled)
    Q_PROPERTY(uint ChargeEndThreshold READ endThreshold)
public:
    explicit FakeUPowerDevice(const QVariantMap &initial);

    uint type() const { return values.value(QStringLiteral("Type")).toUInt(); }
    bool isOnline() const { return values.value(QStringLiteral("Online")).toBool(); }
    bool isPresent() const { return values.value(QStringLiteral("IsPresent")).toBool(); }
    double percentage() const { return values.value(QStringLiteral("Percentage")).toDouble(); }
    uint state() const { return values.value(QStringLiteral("State")).toUInt(); }
    qlonglong timeToFull() const { return values.value(QStringLiteral("TimeToFull")).toLongLong(); }
    double energyRate() const { return values.value(QStringLiteral("EnergyRate")).toDouble(); }
    bool thresholdEnabled() const { return values.value(QStringLiteral("ChargeThresholdEnabled")).toBool(); }
    uint endThreshold() const { return values.value(QStringLiteral("ChargeEndThreshold"), 100u).toUInt(); }

    QVariantMap values;
};

// A request the portal handed out; closing it ends its hold.
class FakePortalRequest : public QObject {
    Q_OBJECT
public:
    FakePortalRequest();

    void Close() { ++closes; }

    int closes = 0;
};

// The desktop portal's object: Inhibit, one request object per hold, and
// Settings Read of what the caller set (anything else is not found, as the
// portal says).
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit FakePortal(const QDBusConnection &bus);
    ~FakePortal() override;

    QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options);
    QDBusVariant Read(const QString &settingsNamespace, const QString &key);

    struct Hold {
        uint flags;
        QString reason;
        QString handle;
        FakePortalRequest *request;
    };
    QList<Hold> holds;
    QMap<QPair<QString, QString>, QVariant> settings;

private:
    QDBusConnection bus_;
};

} // namespace TestHelpers
