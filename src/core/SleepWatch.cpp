/*
 * Turns the login manager's PrepareForSleep signal into two signals of its own, one for each
 * direction. asleep_ holds the last state reported, so only a change is passed on.
 */
#include "core/SleepWatch.h"

#include "core/Logging.h"
#include "core/LoginManagerProxy.h"

SleepWatch::SleepWatch(QObject *parent)
    : SleepWatch(QDBusConnection::systemBus(), parent)
{
}

SleepWatch::SleepWatch(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
{
    if (!systemBus.isConnected())
        return;
    // Owned by this: the subscription ends with it.
    auto *login = new LoginManagerProxy(QStringLiteral("org.freedesktop.login1"),
                                        QStringLiteral("/org/freedesktop/login1"), systemBus, this);
    connect(login, &LoginManagerProxy::PrepareForSleep, this, &SleepWatch::onPrepareForSleep);
}

SleepWatch::~SleepWatch() = default;

void SleepWatch::onPrepareForSleep(bool sleeping)
{
    // Drops a repeated report, and also a first report of false, since asleep_ starts out false.
    if (sleeping == asleep_)
        return;
    asleep_ = sleeping;
    qCDebug(lcCore) << (sleeping ? "the system is going to sleep" : "the system woke up");
    if (sleeping)
        Q_EMIT aboutToSleep();
    else
        Q_EMIT wokeUp();
}
