/*
 * Asks two idle holds at once for each hold() and folds their answers into one settled() signal.
 * The inhibitors report to onSettled(), which counts pending_ down: the first success is announced
 * at once, a failure only when both ways have failed. requested_ makes repeated hold() or
 * release() calls harmless, and release() zeroes pending_ so that answers arriving afterwards are
 * dropped.
 */
#include "desktop/IdleHold.h"

#include "desktop/Logging.h"

#include <QWindow>

namespace {
// Once per process, not once per show.
bool warnedNoHold = false;
} // namespace

IdleHold::IdleHold(QObject *parent)
    : QObject(parent)
{
    connect(&screenSaver_, &ScreenSaverInhibitor::settled, this, [this](bool held, const QString &why) {
        onSettled(QStringLiteral("org.freedesktop.ScreenSaver"), held, why);
    });
    connect(&portal_, &PortalInhibitor::settled, this,
            [this](bool held, const QString &why) { onSettled(QStringLiteral("desktop portal"), held, why); });
    connect(&wayland_, &WaylandIdleInhibitor::settled, this, [this](bool held, const QString &why) {
        onSettled(QStringLiteral("Wayland idle-inhibit"), held, why);
    });
}

void IdleHold::hold(QWindow *window)
{
    if (requested_)
        return;
    requested_ = true;
    const QString reason = QStringLiteral("Showing the charging display");
    had_ = false;
    told_ = false;
    failures_.clear();
    // Both branches below ask one way and the portal is the second. The number must match the
    // inhibit() calls made, or a failure is announced too early or not at all.
    pending_ = 2;
    // Wayland compositors hold per surface and mostly have no screen saver
    // service; X11 desktops have one.
    if (WaylandIdleInhibitor::isWaylandPlatform()) {
        wayland_.setWindow(window);
        wayland_.inhibit();
    } else {
        screenSaver_.inhibit(reason);
    }
    portal_.inhibit(reason);
}

void IdleHold::setWindow(QWindow *window)
{
    if (requested_ && WaylandIdleInhibitor::isWaylandPlatform())
        wayland_.setWindow(window);
}

void IdleHold::release()
{
    if (!requested_)
        return;
    requested_ = false;
    screenSaver_.release();
    portal_.release();
    wayland_.release();
    pending_ = 0;
}

void IdleHold::onSettled(const QString &way, bool held, const QString &why)
{
    if (pending_ == 0)
        return;
    --pending_;
    if (held) {
        had_ = true;
        if (!told_) {
            told_ = true;
            qCDebug(lcDesktop).noquote() << "the screen is kept on through" << way;
            Q_EMIT settled(true, way);
        }
        return;
    }
    failures_ << way + QStringLiteral(": ") + why;
    // If the portal fails first, pending_ goes from 2 to 1 and only its reason is kept; if the
    // screen saver then fails too, pending_ is 0 and both reasons go out together.
    if (pending_ > 0 || had_ || told_)
        return;
    told_ = true;
    const QString reasons = failures_.join(QStringLiteral("; "));
    if (!warnedNoHold) {
        warnedNoHold = true;
        qCWarning(lcDesktop).noquote()
            << QStringLiteral(
                   "nothing keeps the screen on while the charging display shows: no idle hold could be had (%1)")
                   .arg(reasons);
    }
    Q_EMIT settled(false, reasons);
}
