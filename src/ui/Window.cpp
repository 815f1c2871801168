#include "ui/Window.h"

#include "core/Trace.h"
#include "desktop/Logging.h"
#include "desktop/MonitorChoice.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

Window::Window(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ampora-window"));
    setWindowTitle(QStringLiteral("Ampora"));
    setMinimumSize(320, 560);
    resize(defaultSize());
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x11, 0x13, 0x16));
    setPalette(p);
    setAutoFillBackground(true);
    // Ctrl+Q quits, as in every desktop app; closing the window does too.
    auto *quit = new QShortcut(QKeySequence::Quit, this, this, &QWidget::close);
    quit->setContext(Qt::ApplicationShortcut);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &Window::onScreenRemoved);
}

Window::~Window()
{
    // Prompts are children and go after this body, with the list gone:
    // they must not report their end here.
    for (const auto &p : std::as_const(prompts_)) {
        if (p)
            p->disconnect(this);
    }
    prompts_.clear();
    // The screens go first: as they go they still talk to the window (the
    // charging display gives its hold on prompts back).
    const QList<QPointer<ViewController>> modals = modals_;
    for (const auto &m : modals)
        delete m.data();
    delete root_.data();
}

Window *Window::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *win = qobject_cast<Window *>(const_cast<QWidget *>(w)))
            return win;
    }
    return nullptr;
}

QSize Window::defaultSize()
{
    QSize size(414, 860);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        if (avail.height() > 0 && avail.height() < size.height() + 40) {
            const int h = std::max(560, avail.height() - 40);
            size = QSize(h * 414 / 860, h);
        }
    }
    return size;
}

void Window::setRootViewController(ViewController *vc)
{
    if (root_ == vc)
        return;
    if (root_) {
        if (appeared_) {
            root_->beginAppearanceTransition(false, false);
            root_->endAppearanceTransition();
        }
        root_->deleteLater();
    }
    root_ = vc;
    if (!vc)
        return;
    vc->setParent(this);
    vc->setGeometry(rect());
    vc->loadViewIfNeeded();
    vc->show();
    vc->lower();
    if (appeared_) {
        vc->beginAppearanceTransition(true, false);
        vc->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible()
{
    show();
    raise();
    activateWindow();
}

void Window::bringToFront()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void Window::pushModal(ViewController *vc)
{
    modals_.append(vc);
}

void Window::popModal(ViewController *vc)
{
    modals_.removeAll(vc);
}

QList<ViewController *> Window::modalStack() const
{
    QList<ViewController *> out;
    for (const auto &m : modals_) {
        if (m)
            out.append(m.data());
    }
    return out;
}

void Window::dismissPresented()
{
    // Topmost first, so each presenter is still there to dismiss its own.
    for (int guard = 0; guard < 16; ++guard) {
        const QList<ViewController *> stack = modalStack();
        if (stack.isEmpty())
            return;
        ViewController *top = stack.last();
        if (ViewController *presenter = top->presentingViewController()) {
            presenter->dismissViewController(false);
        } else {
            // Its presenter is gone (dropped from a stack): nobody else
            // can close it.
            popModal(top);
            top->hide();
            top->deleteLater();
        }
        if (modalStack().contains(top)) {
            popModal(top);
            top->hide();
            top->deleteLater();
        }
    }
}

void Window::presentPrompt(QDialog *dialog)
{
    if (!dialog)
        return;
    if (dialog->parentWidget() != this)
        dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    prompts_.append(dialog);
    connect(dialog, &QObject::destroyed, this, [this](QObject *gone) {
        prompts_.removeIf([gone](const QPointer<QObject> &p) { return p.isNull() || p.data() == gone; });
    });
    if (!promptsHeld_)
        showPrompt(dialog);
}

void Window::showPrompt(QDialog *dialog, int attempt)
{
    // Until the window manager has placed the window its position is not
    // known, and a prompt centred on it would land at the screen's edge.
    const bool placed = isVisible() && windowHandle() && windowHandle()->isExposed();
    if (!placed && attempt < 100) {
        QTimer::singleShot(50, this, [this, dialog = QPointer<QDialog>(dialog), attempt] {
            if (dialog && !promptsHeld_ && prompts_.contains(QPointer<QObject>(dialog.data())))
                showPrompt(dialog, attempt + 1);
        });
        return;
    }
    dialog->adjustSize();
    const QSize size = dialog->size().expandedTo(dialog->minimumSizeHint());
    const QPoint centre = mapToGlobal(rect().center());
    dialog->move(centre - QPoint(size.width() / 2, size.height() / 2));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Window::holdPrompts(bool hold)
{
    if (promptsHeld_ == hold)
        return;
    promptsHeld_ = hold;
    for (const auto &entry : std::as_const(prompts_)) {
        auto *p = qobject_cast<QDialog *>(entry.data());
        if (!p)
            continue;
        if (hold)
            p->hide();
        else
            showPrompt(p);
    }
}

QScreen *Window::fullScreenTarget() const
{
    return MonitorChoice::fullScreenTarget(frameGeometry(), windowHandle() ? windowHandle()->screen() : nullptr,
                                           primaryNext_);
}

void Window::placeOn(QScreen *screen)
{
    if (!screen)
        return;
    // Window managers give full screen to the monitor the window is on, so
    // it is moved there first, keeping its size.
    const QRect frame = frameGeometry();
    const QRect to = MonitorChoice::placeOn(frame, screen);
    if (to != frame)
        move(to.topLeft());
    if (QWindow *handle = windowHandle())
        handle->setScreen(screen);
}

void Window::enterFullScreen()
{
    if (inFullScreen_)
        return;
    inFullScreen_ = true;
    stateBeforeFullScreen_ = windowState() & ~(Qt::WindowFullScreen | Qt::WindowActive);
    geometryBeforeFullScreen_ = saveGeometry();
    placeBeforeFullScreen_ = geometry();
    QScreen *target = fullScreenTarget();
    primaryNext_ = false;
    if (target && (!isVisible() || !(windowState() & Qt::WindowMaximized)))
        placeOn(target);
    showFullScreen();
}

void Window::onScreenRemoved(QScreen *screen)
{
    if (!inFullScreen_)
        return;
    // Once Qt has moved its windows off the monitor that went: if ours was
    // there, full screen starts again on the primary one.
    QTimer::singleShot(0, this, [this, gone = QPointer<QScreen>(screen), was = frameGeometry()] {
        if (!inFullScreen_)
            return;
        QScreen *target = MonitorChoice::afterRemoval(was);
        if (!target)
            return;
        qCInfo(lcDesktop, "The monitor the display was on went away; moving it to %s", qPrintable(target->name()));
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        placeOn(target);
        showFullScreen();
    });
}

void Window::leaveFullScreen()
{
    if (!inFullScreen_)
        return;
    inFullScreen_ = false;
    const bool hidden = isHidden();
    const Qt::WindowStates now = windowState();
    // A minimised window stays down and a hidden one hidden: only the
    // state it goes back to changes.
    if (stateBeforeFullScreen_ & Qt::WindowMaximized) {
        setWindowState((now & ~Qt::WindowFullScreen) | Qt::WindowMaximized);
    } else {
        QScreen *shownOn = windowHandle() ? windowHandle()->screen() : nullptr;
        setWindowState(now & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        if (!(now & Qt::WindowMinimized)) {
            const QRect place = MonitorChoice::placeToReturnTo(placeBeforeFullScreen_, shownOn);
            if (place == placeBeforeFullScreen_)
                restoreGeometry(geometryBeforeFullScreen_);
            else if (!place.isNull())
                setGeometry(place); // its old place was on a monitor that has gone since
        }
    }
    if (hidden)
        hide();
}

QString Window::geometryStateFile()
{
    // Qt 6.4 has no state location of its own: XDG's, as the desktop keeps it.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/ampora/window.ini");
}

void Window::restoreSavedGeometry()
{
    persistGeometry_ = true;
    QSettings state(geometryStateFile(), QSettings::IniFormat);
    const QByteArray saved = state.value(QStringLiteral("geometry")).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved))
        resize(defaultSize());
    // Full screen belongs to the charging display, never to a start.
    if (windowState() & Qt::WindowFullScreen)
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Window::saveGeometryState, Qt::UniqueConnection);
}

void Window::saveGeometryState() const
{
    if (!persistGeometry_)
        return;
    const QString file = geometryStateFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings state(file, QSettings::IniFormat);
    state.setValue(QStringLiteral("geometry"), inFullScreen_ ? geometryBeforeFullScreen_ : saveGeometry());
    state.sync();
}

void Window::closeEvent(QCloseEvent *event)
{
    saveGeometryState();
    QWidget::closeEvent(event);
}

void Window::keyPressEvent(QKeyEvent *event)
{
    // Qt's buttons take Space but leave Return to a dialog's default
    // button; here Return presses the button that has the focus too.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget()); button && button->isEnabled()) {
            button->animateClick();
            event->accept();
            return;
        }
    }
    // What no screen took: Esc, Backspace and Alt+Left go back, closing the
    // topmost presented screen first.
    const bool back = event->key() == Qt::Key_Escape
        || (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier);
    if (!back) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QList<ViewController *> stack = modalStack();
    if (!stack.isEmpty()) {
        ViewController *top = stack.last();
        auto *nav = qobject_cast<NavigationController *>(top);
        if (nav && nav->viewControllers().size() > 1)
            nav->popViewController(true);
        else
            top->dismissViewController(true);
        event->accept();
        return;
    }
    if (auto *nav = qobject_cast<NavigationController *>(root_.data()); nav && nav->viewControllers().size() > 1) {
        nav->popViewController(true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Window::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWindow *handle = windowHandle(); handle && !screenTraced_) {
        screenTraced_ = true;
        // Which monitor the window system says the window is on.
        connect(handle, &QWindow::screenChanged, this, [](QScreen *screen) {
            if (screen)
                Trace::mark(QByteArray("window-screen:" + screen->name().toUtf8()).constData());
        });
    }
    if (appeared_ || !root_)
        return;
    appeared_ = true;
    root_->beginAppearanceTransition(true, false);
    // "Did appear" once the first frame has had its chance to be painted.
    QTimer::singleShot(0, this, [this] {
        if (root_ && appeared_)
            root_->endAppearanceTransition();
    });
}

void Window::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!appeared_ || !root_ || event->spontaneous())
        return;
    appeared_ = false;
    root_->beginAppearanceTransition(false, false);
    root_->endAppearanceTransition();
}

void Window::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (root_)
        root_->setGeometry(rect());
    for (const auto &m : modals_) {
        if (m)
            m->setGeometry(m->presentationFrame(rect()));
    }
}
