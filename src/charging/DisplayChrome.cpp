/*
 * Switches the screen's window in and out of full screen and hides the pointer and close button
 * when the mouse rests. showPointer() brings both back and, full screen only, restarts the timer
 * whose timeout runs hidePointer(). Without a close button close_ stays null, so its uses test it
 * first.
 */
#include "charging/DisplayChrome.h"

#include "core/Trace.h"
#include "ui/Images.h"
#include "ui/Window.h"

#include <QToolButton>

DisplayChrome::DisplayChrome(QWidget *screen, bool closeButton)
    : QObject(screen)
    , screen_(screen)
{
    pointerTimer_.setSingleShot(true);
    pointerTimer_.setInterval(kPointerHideMs);
    connect(&pointerTimer_, &QTimer::timeout, this, &DisplayChrome::hidePointer);
    if (!closeButton)
        return;
    close_ = new QToolButton(screen);
    close_->setObjectName(QStringLiteral("btnCloseDisplay"));
    close_->setIcon(Images::icon(QStringLiteral("xmark"), Qt::white));
    close_->setIconSize(QSize(22, 22));
    // The style's 24 px radius is half of this size, which makes the button round; change them
    // together.
    close_->setFixedSize(48, 48);
    close_->setToolTip(tr("Back to home (Esc)"));
    close_->setAccessibleName(tr("Back to home"));
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,0.45); border: none; border-radius: 24px; }"
                                         "QToolButton:hover { background: rgba(0,0,0,0.7); }"
                                         "QToolButton:focus { border: 2px solid #4fc3f7; }"));
    close_->hide();
    connect(close_, &QToolButton::clicked, this, &DisplayChrome::closeRequested);
}

void DisplayChrome::setFullScreen(bool on)
{
    Window *window = Window::of(screen_);
    if (!window || fullScreen_ == on)
        return;
    fullScreen_ = on;
    // Must follow the assignment: showPointer() reads fullScreen_ to start or stop the timer.
    showPointer();
    // Back to the state it had: maximised stays maximised; a window being
    // hidden stays hidden, a minimised one stays down.
    if (on)
        window->enterFullScreen();
    else
        window->leaveFullScreen();
}

void DisplayChrome::layout()
{
    // Keeps 20 px from the top right corner: on a 1920 px wide screen x is 1920 - 48 - 20 = 1852.
    if (close_)
        close_->move(screen_->width() - close_->width() - 20, 20);
}

void DisplayChrome::showPointer()
{
    screen_->unsetCursor();
    if (close_) {
        layout();
        if (close_->isHidden())
            Trace::mark("close-control-shown");
        close_->show();
        close_->raise();
    }
    // start() restarts a running timer, so the wait counts from the last move.
    if (fullScreen_)
        pointerTimer_.start();
    else
        pointerTimer_.stop();
}

void DisplayChrome::hidePointer()
{
    screen_->setCursor(Qt::BlankCursor);
    // The close control goes with the pointer, unless it has the focus.
    if (close_ && !close_->hasFocus() && !close_->isHidden()) {
        close_->hide();
        Trace::mark("close-control-hidden");
    }
}
