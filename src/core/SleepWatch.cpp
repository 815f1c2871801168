#include "core/SleepWatch.h"

#include "core/Logging.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
} // namespace

SleepWatch::SleepWatch(QObject *parent)
    : SleepWatch(QDBusConnection::systemBus(), parent)
{
}

SleepWatch::SleepWatch(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
    , bus_(systemBus)
{
    if (bus_.isConnected())
        bus_.connect(kService, kPath, kManager, kSignal, this, SLOT(onPrepareForSleep(bool)));
}

SleepWatch::~SleepWatch()
{
    if (bus_.isConnected())
        bus_.disconnect(kService, kPath, kManager, kSignal, this, SLOT(onPrepareForSleep(bool)));
}

void SleepWatch::onPrepareForSleep(bool sleeping)
{
    if (sleeping == asleep_)
        return;
    asleep_ = sleeping;
    qCDebug(lcCore) << (sleeping ? "the system is going to sleep" : "the system woke up");
    if (sleeping)
        Q_EMIT aboutToSleep();
    else
        Q_EMIT wokeUp();
}
