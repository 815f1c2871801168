/*
 * Gives BusIdleHold its screen saver calls: holdCall() sends Inhibit, and the cookie in the answer
 * is what giveBack() later hands to UnInhibit.
 */
#include "desktop/ScreenSaverInhibitor.h"

#include "desktop/ScreenSaverProxy.h"

#include <QDBusConnection>

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject *parent)
    : BusIdleHold(parent)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // Done here because virtual calls made from the base destructor no longer reach this class's
    // overrides, and saver_ is gone by then.
    release();
}

ScreenSaverProxy &ScreenSaverInhibitor::saver() const
{
    if (!saver_)
        saver_ = std::make_unique<ScreenSaverProxy>(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                    QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                    QDBusConnection::sessionBus());
    return *saver_;
}

QDBusPendingCall ScreenSaverInhibitor::holdCall(const QString &reason) const
{
    return saver().Inhibit(QStringLiteral("Ampora"), reason);
}

void ScreenSaverInhibitor::giveBack(const QVariant &answer) const
{
    // An answer that holds no number converts to 0, which counts as nothing to give back.
    const quint32 cookie = answer.toUInt();
    if (!QDBusConnection::sessionBus().isConnected() || cookie == 0)
        return;
    saver().UnInhibit(cookie);
}

QString ScreenSaverInhibitor::service() const
{
    return saver().service();
}
