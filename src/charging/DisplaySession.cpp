/*
 * Works out whether the charging display can be seen and keeps the idle timer held and the lock
 * armed while it can. Screen saver, sleep, lock and window changes all lead to update(), which
 * passes isSeen() to setAwake(); only a change goes on to hold() and awakeChanged(). watch() takes
 * the window and native handle as they are when called, so it has to be called again when either
 * changes.
 */
#include "charging/DisplaySession.h"

#include "charging/Logging.h"
#include "config/Constants.h"
#include "core/SleepWatch.h"
#include "core/UserDefaults.h"
#include "desktop/ScreenSaverMonitor.h"
#include "desktop/SessionLock.h"
#include "ui/Application.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

DisplaySession::DisplaySession(QObject *parent)
    : QObject(parent)
{
    screenSaver_ = new ScreenSaverMonitor(this);
    connect(screenSaver_, &ScreenSaverMonitor::activeChanged, this, &DisplaySession::update);
    // Paused before the system sleeps; awake again on waking.
    sleep_ = new SleepWatch(this);
    connect(sleep_, &SleepWatch::aboutToSleep, this, &DisplaySession::update);
    connect(sleep_, &SleepWatch::wokeUp, this, &DisplaySession::update);

    // Locking stays the session's while the screen is held on.
    lock_ = new SessionLock(this);
    const auto stored = UserDefaults::standard().valueForKey(Constants::UD::lockDelay);
    // Stays false when nothing is stored or the text is no number. A stored 0 is a valid delay; -5
    // or "abc" leaves the desktop's delay in use.
    bool ok = false;
    const int delay = stored ? stored->toInt(&ok) : 0;
    if (ok && delay >= 0)
        lock_->setDelaySecs(delay);
    else
        lock_->useDesktopDelay();
    connect(lock_, &SessionLock::lockedChanged, this, &DisplaySession::update);
    // Last, because hold() arms lock_, which must exist and have its delay by then.
    hold(true);
}

DisplaySession::~DisplaySession()
{
    hold(false);
    if (widget_)
        widget_->removeEventFilter(this);
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    if (watchedHandle_)
        watchedHandle_->removeEventFilter(this);
}

void DisplaySession::watch(QWidget *widget)
{
    if (widget != widget_) {
        if (widget_)
            widget_->removeEventFilter(this);
        widget_ = widget;
    }
    if (!widget)
        return;
    QWidget *top = widget->window();
    if (top != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = top;
        top->installEventFilter(this);
    }
    // Null until the native window has been created; a later call picks it up.
    QWindow *handle = top->windowHandle();
    if (handle != watchedHandle_) {
        if (watchedHandle_) {
            watchedHandle_->removeEventFilter(this);
            // Otherwise the old window's visibility changes would still reach update().
            disconnect(watchedHandle_, nullptr, this, nullptr);
        }
        watchedHandle_ = handle;
        if (handle) {
            handle->installEventFilter(this);
            connect(handle, &QWindow::visibilityChanged, this, &DisplaySession::update);
        }
    }
}

void DisplaySession::start()
{
    // Until this is set isSeen() answers true for a watched widget without looking at anything
    // else.
    started_ = true;
    update();
}

void DisplaySession::update()
{
    // isSeen() counts an unexposed window as unseen only after this, so a window still opening
    // does not pause the display.
    if (watchedHandle_ && watchedHandle_->isExposed())
        exposedOnce_ = true;
    setAwake(isSeen());
}

void DisplaySession::tick()
{
    lock_->check();
}

bool DisplaySession::eventFilter(QObject *watched, QEvent *event)
{
    // The window sees every move, also over the labels, which do not track.
    if (watched == watchedHandle_ && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress))
        Q_EMIT pointerActive();
    // Minimised, restored, hidden, exposed or not: the window tells.
    // Expose is filtered before the window handles it, but its state
    // (isExposed) is already the new one.
    if ((watched == watchedWindow_ && event->type() == QEvent::WindowStateChange)
        || (watched == watchedHandle_ && event->type() == QEvent::Expose))
        update();
    return QObject::eventFilter(watched, event);
}

bool DisplaySession::isSeen() const
{
    // With no widget only sleep, lock and screen saver decide.
    if (widget_) {
        // Until it has appeared the display plays as loaded.
        if (!started_)
            return true;
        if (!widget_->isVisible())
            return false;
        const QWidget *top = widget_->window();
        if (top->isMinimized())
            return false;
        if (const QWindow *handle = top->windowHandle()) {
            const QWindow::Visibility visibility = handle->visibility();
            if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                return false;
            if (!handle->isExposed() && exposedOnce_)
                return false;
        }
    }
    if (sleep_->isAsleep() || lock_->isLocked())
        return false;
    return !screenSaver_->isActive();
}

void DisplaySession::setAwake(bool awake)
{
    // Several signals can report one change; listeners hear of it once.
    if (awake_ == awake)
        return;
    awake_ = awake;
    qCDebug(lcCharging) << (awake ? "seen again: playing" : "not seen: paused");
    hold(awake);
    Q_EMIT awakeChanged(awake);
}

void DisplaySession::hold(bool on)
{
    // Keeps holds and releases paired: on, on, off gives one holdIdleTimer() and one
    // releaseIdleTimer().
    if (held_ == on)
        return;
    held_ = on;
    lock_->setArmed(on);
    if (on)
        Application::shared().holdIdleTimer();
    else
        Application::shared().releaseIdleTimer();
}
