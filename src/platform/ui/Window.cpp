/*
 * Hosts a root view controller that fills the window, keeps a list of modal ones, and tells the
 * root when it appears and disappears. appeared_ ties this together: the first show sets it, a
 * hide by the program clears it, and replacing the root reads it to decide whether the old and new
 * controllers need appearance calls.
 */
#include "platform/ui/Window.h"

#include "platform/ui/ViewController.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QTimer>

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
}

Window::~Window() = default;

Window *Window::of(const QWidget *widget)
{
    // Starts with the widget itself, so a Window returns itself; a null widget gives null.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *win = qobject_cast<Window *>(const_cast<QWidget *>(w)))
            return win;
    }
    return nullptr;
}

int Window::transitionDurationMs()
{
    return 280;
}

QSize Window::defaultSize()
{
    QSize size(414, 860);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Shrinks in proportion on low screens, leaving 40 pixels spare: 768 available gives a
        // height of 728 and a width of 728 * 414 / 860 = 350. Height stops at 560, matching the
        // constructor's minimum.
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
        // The outgoing root gets its full disappearance pair while still alive. deleteLater() then
        // lets a controller replace itself from its own code.
        if (appeared_) {
            root_->beginAppearanceTransition(false, false);
            root_->endAppearanceTransition();
        }
        root_->deleteLater();
    }
    root_ = vc;
    if (!vc)
        return;
    // setParent() hides a widget, so show() has to follow it. lower() keeps the root beneath the
    // window's other children.
    vc->setParent(this);
    vc->setGeometry(rect());
    vc->loadViewIfNeeded();
    vc->show();
    vc->lower();
    // In a window not yet shown this is left to showEvent().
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
    // Clears just the minimized bit, so a maximized window comes back maximized.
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

void Window::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window restored from minimized still has appeared_ set, so the root isn't told twice.
    if (appeared_ || !root_)
        return;
    appeared_ = true;
    root_->beginAppearanceTransition(true, false);
    // "Did appear" once the first frame has had its chance to be painted.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the window may have been hidden or its root removed before the
        // timer fired.
        if (root_ && appeared_)
            root_->endAppearanceTransition();
    });
}

void Window::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, as when minimizing, and don't count as
    // disappearing.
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
    // Unlike the root, each modal works out its own frame from the new size.
    for (const auto &m : modals_) {
        if (m)
            m->setGeometry(m->presentationFrame(rect()));
    }
}
