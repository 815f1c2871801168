#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class LoginManagerProxy;
class PropertiesProxy;

// Leaves locking to the session while something holds the screen on: once
// the user has been idle for the lock delay it asks the session to lock,
// through logind (the session's Lock) or else the screen saver's Lock, and
// then counts as locked until the session says it is unlocked (logind's
// LockedHint, the screen saver going inactive) or the user is seen again.
// Idle time is counted from the last key, click, wheel or pointer move the
// application received, on the wall clock (Clock), at each check().
// With no way to lock it says so once and asks no more.
class SessionLock : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultDelaySecs = 10 * 60;

    explicit SessionLock(QObject *parent = nullptr);
    SessionLock(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent = nullptr);
    ~SessionLock() override;

    // The desktop's own delay before it locks an idle session, where it
    // tells in a file (KDE): 0 when it never locks; nullopt when it does
    // not say.
    static std::optional<int> desktopDelaySecs();
    // The delay from the desktop: its file, else the default at once, then
    // GNOME's settings through the desktop portal when they come.
    void useDesktopDelay();

    // Seconds of idleness before locking; 0: never.
    void setDelaySecs(int secs) { delaySecs_ = secs; }
    int delaySecs() const { return delaySecs_; }

    // Counts idle time only while armed (the screen is held on).
    void setArmed(bool armed);
    bool isArmed() const { return armed_; }

    // The user did something: idle time starts again.
    void noteActivity();
    // Locks if the user has been idle for the delay.
    void check();

    bool isLocked() const { return locked_; }
    int lockRequests() const { return requests_; }

Q_SIGNALS:
    void lockedChanged(bool locked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &);
    void onScreenSaverActiveChanged(bool active);

private:
    void readGnomeDelay();
    void requestLock();
    void lockThroughLogind();
    void lockThroughScreenSaver();
    void noWayToLock(const QString &why);
    void setLocked(bool locked);
    void watchSession(const QString &path);

    QDBusConnection system_;
    QDBusConnection session_;
    int delaySecs_ = kDefaultDelaySecs;
    bool armed_ = false;
    bool locked_ = false;
    bool requesting_ = false;
    bool cannotLock_ = false;
    int requests_ = 0;
    qint64 lastActivityMs_ = 0;
    // logind, made at the first lock request; our session's change signal
    // once logind has named it.
    LoginManagerProxy *login_ = nullptr;
    PropertiesProxy *sessionProperties_ = nullptr;
};
