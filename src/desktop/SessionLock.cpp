/*
 * Measures the user's idle time and asks the session to lock once it reaches the delay. An
 * application-wide event filter stamps lastActivityMs_, and check(), which a caller has to run
 * repeatedly as there is no timer here, compares that stamp with delaySecs_. A request goes to
 * logind first and falls back to the screen saver on any error; requesting_ spans the whole
 * asynchronous chain. Only a successful reply sets locked_, while input, logind's LockedHint or
 * the screen saver going inactive clears it.
 */
#include "desktop/SessionLock.h"

#include "core/Clock.h"
#include "core/LoginManagerProxy.h"
#include "core/PropertiesProxy.h"
#include "desktop/Logging.h"
#include "desktop/LoginSessionProxy.h"
#include "desktop/PortalSettingsProxy.h"
#include "desktop/ScreenSaverProxy.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {
// Bounds each call made through proxy(), so a service that does not answer ends in an error reply
// and the fallback goes on.
constexpr int kCallTimeoutMs = 5000;
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// With a parent the proxy belongs to it; with nullptr the caller owns it and has to keep it in a
// smart pointer.
template<typename Proxy>
Proxy *proxy(const QString &service, const QString &path, const QDBusConnection &bus, QObject *parent)
{
    auto *made = new Proxy(service, path, bus, parent);
    made->setTimeout(kCallTimeoutMs);
    return made;
}
} // namespace

SessionLock::SessionLock(QObject *parent)
    : SessionLock(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{
}

SessionLock::SessionLock(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent)
    , system_(systemBus)
    , session_(sessionBus)
{
    if (session_.isConnected()) {
        // From any sender (no service named): a screen saver that starts
        // later is heard as well.
        connect(new ScreenSaverProxy(QString(), kSaverPath, session_, this), &ScreenSaverProxy::ActiveChanged, this,
                &SessionLock::onScreenSaverActiveChanged);
    }
    // Input is watched while locked too: a key reaching us means the lock
    // never came or is gone.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

SessionLock::~SessionLock()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

// Timeout=10 gives 600 seconds, and a file without that key gives 5 * 60 = 300. Autolock=false
// gives 0 whatever the timeout. A timeout that is not a positive whole number counts as not said,
// so the caller goes on to its other sources.
std::optional<int> SessionLock::desktopDelaySecs()
{
    // KDE keeps it in a file of its own: minutes, and whether it locks at all.
    const QString kde = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kscreenlockerrc"));
    if (!kde.isEmpty()) {
        QSettings file(kde, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Daemon"));
        if (!file.value(QStringLiteral("Autolock"), true).toBool())
            return 0;
        bool ok = false;
        const int minutes = file.value(QStringLiteral("Timeout"), 5).toInt(&ok);
        if (ok && minutes > 0)
            return minutes * 60;
    }
    return std::nullopt;
}

void SessionLock::useDesktopDelay()
{
    if (const std::optional<int> fromFile = desktopDelaySecs()) {
        delaySecs_ = *fromFile;
        return;
    }
    // Set before the portal is asked, so a usable delay stands while the answers are under way and
    // stays if they fail.
    delaySecs_ = kDefaultDelaySecs;
    readGnomeDelay();
}

void SessionLock::readGnomeDelay()
{
    // GNOME locks idle-delay seconds after the last input (the screen
    // blanks), plus lock-delay, when locking is on.
    if (!session_.isConnected())
        return;
    // Asked once, three times over; the calls need no proxy once sent.
    const std::unique_ptr<PortalSettingsProxy> portal(
        proxy<PortalSettingsProxy>(QStringLiteral("org.freedesktop.portal.Desktop"),
                                   QStringLiteral("/org/freedesktop/portal/desktop"), session_, nullptr));
    // Takes portal by reference, so it may only be called within this function; the watchers it
    // makes belong to this object.
    const auto read = [this, &portal](const QString &ns, const QString &key) {
        return new QDBusPendingCallWatcher(portal->Read(ns, key), this);
    };
    // Shared by the three reply handlers, which outlive this function. The last handler to go
    // frees it.
    struct Gnome {
        int left = 3;
        std::optional<uint> idle, lockAfter;
        std::optional<bool> enabled;
    };
    auto gnome = std::make_shared<Gnome>();
    // Runs once per reply, failed ones included, so left reaches 0 after the third in whatever
    // order they come. Without idle-delay or lock-enabled the delay in force is kept; a missing
    // lock-delay counts as 0.
    auto done = [this, gnome] {
        if (--gnome->left > 0 || !gnome->idle || !gnome->enabled)
            return;
        // An idle-delay of 300 and a lock-delay of 30 give 330 seconds. Locking turned off or an
        // idle-delay of 0 gives 0, which check() takes as never.
        const int delay = !*gnome->enabled || *gnome->idle == 0 ? 0 : int(*gnome->idle + gnome->lockAfter.value_or(0));
        qCDebug(lcDesktop) << "the desktop locks after" << delay << "s idle";
        delaySecs_ = delay;
    };
    // The portal wraps the value in a variant, older ones twice.
    const auto unwrap = [](const QDBusPendingCallWatcher *w) {
        QVariant v = QDBusPendingReply<QDBusVariant>(*w).value().variant();
        while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        return v;
    };
    const struct {
        QString ns, key;
        std::function<void(const QVariant &)> take;
    } settings[] = {
        {QStringLiteral("org.gnome.desktop.session"), QStringLiteral("idle-delay"),
         [gnome](const QVariant &v) { gnome->idle = v.toUInt(); }},
        {QStringLiteral("org.gnome.desktop.screensaver"), QStringLiteral("lock-enabled"),
         [gnome](const QVariant &v) { gnome->enabled = v.toBool(); }},
        {QStringLiteral("org.gnome.desktop.screensaver"), QStringLiteral("lock-delay"),
         [gnome](const QVariant &v) { gnome->lockAfter = v.toUInt(); }},
    };
    for (const auto &setting : settings) {
        QDBusPendingCallWatcher *w = read(setting.ns, setting.key);
        // An error leaves its optional empty but must still reach done(), or the count would not
        // get to 0.
        connect(w, &QDBusPendingCallWatcher::finished, this, [w, take = setting.take, unwrap, done] {
            w->deleteLater();
            if (!w->isError())
                take(unwrap(w));
            done();
        });
    }
}

void SessionLock::setArmed(bool armed)
{
    if (armed_ == armed)
        return;
    armed_ = armed;
    // Idle time from before arming does not count: the full delay runs from here. Arming again
    // while armed returns above and does not restart it.
    if (armed)
        lastActivityMs_ = Clock::currentMSecsSinceEpoch();
}

// Installed on the application, so it sees the events of all its objects on the main thread. It
// only takes note of input and passes the event on; the same key press may be seen for several
// receivers, which merely stamps the time again.
bool SessionLock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        noteActivity();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SessionLock::noteActivity()
{
    lastActivityMs_ = Clock::currentMSecsSinceEpoch();
    // Input reaching us means nothing covers the screen.
    if (locked_)
        setLocked(false);
}

void SessionLock::check()
{
    // One request at a time, and none once locked_ is set or no way to lock was found.
    if (!armed_ || locked_ || requesting_ || cannotLock_ || delaySecs_ <= 0)
        return;
    // With a delay of 600 the limit is 600000 ms, and reaching it exactly locks. The product is
    // taken in 64 bits because an int would overflow from 2147484 seconds on.
    if (Clock::currentMSecsSinceEpoch() - lastActivityMs_ < qint64(delaySecs_) * 1000)
        return;
    requestLock();
}

void SessionLock::requestLock()
{
    // Stays set through both lookups and the fallback. Each way out of the chain has to clear it,
    // or check() would not ask again.
    requesting_ = true;
    ++requests_;
    qCInfo(lcDesktop) << "idle for" << delaySecs_ << "s: asking the session to lock";
    lockThroughLogind();
}

// Two calls in a row: find the session's object path, then call Lock on it. A missing system bus
// or an error in either step hands over to the screen saver, which keeps requesting_ set.
void SessionLock::lockThroughLogind()
{
    if (!system_.isConnected()) {
        lockThroughScreenSaver();
        return;
    }
    if (!login_)
        login_ = proxy<LoginManagerProxy>(QStringLiteral("org.freedesktop.login1"),
                                          QStringLiteral("/org/freedesktop/login1"), system_, this);
    // Our own session: by its id where the login said it, else by our pid.
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    const QDBusPendingCall find
        = id.isEmpty() ? login_->GetSessionByPID(uint(::getpid())) : login_->GetSession(QString::fromLocal8Bit(id));
    auto *watcher = new QDBusPendingCallWatcher(find, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> session = *watcher;
        if (session.isError()) {
            qCDebug(lcDesktop) << "no logind session:" << session.error().message();
            lockThroughScreenSaver();
            return;
        }
        const QString path = session.value().path();
        // Subscribed before Lock is sent, so that the unlock that follows it is not missed.
        watchSession(path);
        // A path learnt just now: a proxy for this one call.
        const std::unique_ptr<LoginSessionProxy> sessionObject(
            proxy<LoginSessionProxy>(login_->service(), path, system_, nullptr));
        auto *locking = new QDBusPendingCallWatcher(sessionObject->Lock(), this);
        connect(locking, &QDBusPendingCallWatcher::finished, this, [this, locking] {
            locking->deleteLater();
            const QDBusPendingReply<> reply = *locking;
            if (reply.isError()) {
                qCDebug(lcDesktop) << "logind did not lock:" << reply.error().message();
                lockThroughScreenSaver();
                return;
            }
            // The reply alone counts as locked, without waiting for LockedHint to turn true. If no
            // lock appears, the next input the application receives clears the state again.
            requesting_ = false;
            setLocked(true);
        });
    });
}

// The last way tried: an error here ends in noWayToLock().
void SessionLock::lockThroughScreenSaver()
{
    if (!session_.isConnected()) {
        noWayToLock(QStringLiteral("no session bus"));
        return;
    }
    const std::unique_ptr<ScreenSaverProxy> saver(
        proxy<ScreenSaverProxy>(QStringLiteral("org.freedesktop.ScreenSaver"), kSaverPath, session_, nullptr));
    auto *watcher = new QDBusPendingCallWatcher(saver->Lock(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            noWayToLock(reply.error().message());
            return;
        }
        requesting_ = false;
        setLocked(true);
    });
}

void SessionLock::noWayToLock(const QString &why)
{
    requesting_ = false;
    // Nothing resets this, so one request that fails both ways ends locking for the life of this
    // object.
    cannotLock_ = true;
    qCWarning(lcDesktop).noquote() << "the session cannot be locked from here (neither logind nor a screen saver"
                                       " takes the request:"
                                    << why << "); the charging display keeps the screen on";
}

void SessionLock::setLocked(bool locked)
{
    if (locked_ == locked)
        return;
    locked_ = locked;
    // Restarts the idle time before anyone is told. Otherwise the time spent locked would count as
    // idle, and the next check() could lock again at once.
    if (!locked)
        lastActivityMs_ = Clock::currentMSecsSinceEpoch();
    qCInfo(lcDesktop) << (locked ? "session locked" : "session unlocked");
    Q_EMIT lockedChanged(locked);
}

// Keeps one subscription at a time; a repeated request for the same session reuses it.
void SessionLock::watchSession(const QString &path)
{
    if (sessionProperties_ && sessionProperties_->path() == path)
        return;
    // The proxy carries the subscription: dropping it unsubscribes.
    delete sessionProperties_;
    sessionProperties_ = new PropertiesProxy(login_->service(), path, system_, this);
    connect(sessionProperties_, &PropertiesProxy::PropertiesChanged, this, &SessionLock::onSessionPropertiesChanged);
}

void SessionLock::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface != QLatin1String(LoginSessionProxy::staticInterfaceName()))
        return;
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    // The map holds only what changed, so a missing hint says nothing. A true hint is ignored too:
    // locked_ follows this object's own requests.
    if (hint != changed.constEnd() && !hint->toBool())
        setLocked(false);
}

void SessionLock::onScreenSaverActiveChanged(bool active)
{
    // Going active is not taken as a lock, since a screen saver may run without locking.
    if (!active)
        setLocked(false);
}
