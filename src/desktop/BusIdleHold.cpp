/*
 * Runs the asking for and giving back of an idle hold, while a subclass supplies the bus call and
 * its undoing. inhibit() sends holdCall() and returns; the watcher's handler later keeps the first
 * value of the reply in answer_, which release() hands to giveBack(). generation_ moves on with
 * each new request and release, so a late answer is not taken for that of a newer request.
 */
#include "desktop/BusIdleHold.h"
#include "desktop/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>

BusIdleHold::BusIdleHold(QObject *parent)
    : QObject(parent)
{
}

void BusIdleHold::inhibit(const QString &reason)
{
    if (requested_)
        return;
    requested_ = true;
    const quint64 generation = ++generation_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Said after the caller's own call returns, as the service's answer would be.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == generation_)
                    Q_EMIT settled(false, QStringLiteral("no session bus"));
            },
            Qt::QueuedConnection);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(holdCall(reason), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, service = service()] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // A reply without arguments counts as a failure: it holds no value to give back, and
        // constFirst() below needs a list that is not empty.
        if (watcher->isError() || reply.arguments().isEmpty()) {
            const QString why = watcher->isError() ? watcher->error().message() : QStringLiteral("an empty answer");
            qCDebug(lcDesktop) << "idle not held by" << service << ":" << why;
            if (generation == generation_)
                Q_EMIT settled(false, why);
            return;
        }
        const QVariant value = reply.arguments().constFirst();
        if (!requested_ || generation != generation_) {
            // Released before the answer came: give it straight back.
            giveBack(value);
            return;
        }
        answer_ = value;
        qCDebug(lcDesktop) << "idle held by" << service;
        Q_EMIT settled(true, QString());
    });
}

void BusIdleHold::release()
{
    if (!requested_)
        return;
    requested_ = false;
    ++generation_;
    // Invalid while the answer is pending or after a failure. In the pending case the handler
    // gives the value back itself when it comes.
    if (answer_.isValid())
        giveBack(answer_);
    answer_ = QVariant();
}
