/*
 * Keeps a Wayland compositor awake by tying an idle inhibitor to the current window's surface.
 * connectOnce() binds the compositor's manager over Qt's own display connection, but on a separate
 * event queue. After that follow() is the one place that creates an inhibitor and drop() the one
 * that destroys it; window events, screen changes and setWindow() call them as the surface comes
 * and goes. An inhibitor exists only while a hold is requested, the manager is bound and the
 * window is visible with a surface.
 */
#include "desktop/WaylandIdleInhibitor.h"

#include "desktop/Logging.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"

#include <cstring>

namespace {
QPlatformNativeInterface *native()
{
    return QGuiApplication::platformNativeInterface();
}
} // namespace

WaylandIdleInhibitor::WaylandIdleInhibitor(QObject *parent)
    : QObject(parent)
{
}

WaylandIdleInhibitor::~WaylandIdleInhibitor()
{
    teardown();
}

bool WaylandIdleInhibitor::isWaylandPlatform()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void WaylandIdleInhibitor::setWindow(QWindow *window)
{
    if (window_ == window)
        return;
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, nullptr, this, nullptr);
    }
    // The inhibitor belongs to the old window's surface, so it goes before window_ changes. The
    // follow() below makes a new one only if a hold is requested.
    drop();
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        // Another output may mean another surface on some compositors.
        connect(window_, &QWindow::screenChanged, this, [this] {
            drop();
            follow();
        });
    }
    follow();
}

void WaylandIdleInhibitor::inhibit()
{
    if (requested_)
        return;
    requested_ = true;
    // Marks this request. With inhibit() at 1 and release() moving it to 2, the queued answer
    // still carries 1 and is dropped.
    const quint64 generation = ++generation_;
    // Tells whether the compositor offers the protocol, not whether an inhibitor exists yet: with
    // a hidden window settled(true) is still sent, and follow() makes the inhibitor once it is
    // shown.
    const bool available = connectOnce();
    follow();
    // Said after the caller's own call returns, as the bus holds answer.
    QMetaObject::invokeMethod(
        this,
        [this, generation, available] {
            if (generation != generation_)
                return;
            if (available)
                Q_EMIT settled(true, QString());
            else
                Q_EMIT settled(false,
                               display_ ? QStringLiteral("the compositor offers no zwp_idle_inhibit_manager_v1")
                                        : QStringLiteral("no Wayland display"));
        },
        Qt::QueuedConnection);
}

void WaylandIdleInhibitor::release()
{
    if (!requested_)
        return;
    // The manager and queue are kept, so the next inhibit() needs no new roundtrip.
    requested_ = false;
    ++generation_;
    drop();
}

bool WaylandIdleInhibitor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_) {
        switch (event->type()) {
        // At Show the surface may not exist yet, so Expose tries again. Repeated exposes cost
        // little, as follow() returns early for a surface it already holds.
        case QEvent::Expose:
        case QEvent::Show:
            follow();
            break;
        case QEvent::Hide:
            // Hidden, its surface goes; a new one comes when shown again.
            drop();
            break;
        case QEvent::PlatformSurface:
            // The inhibitor has to go while its wl_surface still exists.
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                drop();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Tries once; later calls only report whether the manager is bound now.
bool WaylandIdleInhibitor::connectOnce()
{
    if (tried_)
        return manager_ != nullptr;
    tried_ = true;
    if (!isWaylandPlatform() || !native())
        return false;
    display_ = static_cast<wl_display *>(native()->nativeResourceForIntegration("wl_display"));
    if (!display_)
        return false;
    // Our own queue: the registry's and the manager's events are read into it
    // and dispatched only here, never on Qt's thread or queue.
    queue_ = wl_display_create_queue(display_);
    // Objects made through the wrapper start out on our queue. Moving the registry there after
    // creating it would leave a gap in which its events could land on Qt's queue.
    wrapper_ = static_cast<wl_display *>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper_), queue_);
    static const wl_registry_listener listener
        = {&WaylandIdleInhibitor::onGlobal, &WaylandIdleInhibitor::onGlobalRemove};
    registry_ = wl_display_get_registry(wrapper_);
    wl_registry_add_listener(registry_, &listener, this);
    // Blocks until the compositor has announced its globals; onGlobal() runs inside this call and
    // sets manager_.
    if (wl_display_roundtrip_queue(display_, queue_) < 0)
        qCDebug(lcDesktop) << "Wayland roundtrip for the idle-inhibit global failed";
    qCDebug(lcDesktop) << "Wayland idle-inhibit" << (manager_ ? "offered" : "not offered");
    return manager_ != nullptr;
}

void WaylandIdleInhibitor::onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
                                    uint32_t version)
{
    Q_UNUSED(version);
    auto *self = static_cast<WaylandIdleInhibitor *>(data);
    if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) != 0 || self->manager_)
        return;
    self->manager_ = static_cast<zwp_idle_inhibit_manager_v1 *>(
        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
    // A removal gives only this number, not the interface, so it is kept for onGlobalRemove().
    self->managerName_ = name;
}

void WaylandIdleInhibitor::onGlobalRemove(void *data, wl_registry *registry, uint32_t name)
{
    Q_UNUSED(registry);
    auto *self = static_cast<WaylandIdleInhibitor *>(data);
    if (!self->manager_ || name != self->managerName_)
        return;
    // The inhibitor goes before the manager that made it.
    self->drop();
    zwp_idle_inhibit_manager_v1_destroy(self->manager_);
    self->manager_ = nullptr;
}

void WaylandIdleInhibitor::follow()
{
    if (!requested_ || !manager_ || !window_)
        return;
    // Removals of the global wait on our queue; take them before using it.
    wl_display_dispatch_queue_pending(display_, queue_);
    // The dispatch above can run onGlobalRemove(), which clears manager_.
    if (!manager_)
        return;
    auto *surface = static_cast<wl_surface *>(native()->nativeResourceForWindow("surface", window_));
    if (surface == surface_ && inhibitor_)
        return;
    // The surface has changed or is gone, so an inhibitor on the old one must not stay, even when
    // no new one can be made below.
    drop();
    if (!surface || !window_->isVisible())
        return;
    inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(manager_, surface);
    surface_ = surface;
    // Requests are buffered in the client; without the flush this one would wait for the next time
    // something else writes to the connection.
    wl_display_flush(display_);
    qCDebug(lcDesktop) << "compositor held awake for the window's surface";
}

void WaylandIdleInhibitor::drop()
{
    if (!inhibitor_)
        return;
    zwp_idle_inhibitor_v1_destroy(inhibitor_);
    inhibitor_ = nullptr;
    surface_ = nullptr;
    wl_display_flush(display_);
    qCDebug(lcDesktop) << "compositor let go";
}

// Needs Qt's display connection to be still open. The proxies go before the queue they are
// attached to, and the display itself is left alone because Qt owns it.
void WaylandIdleInhibitor::teardown()
{
    drop();
    if (manager_)
        zwp_idle_inhibit_manager_v1_destroy(manager_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (wrapper_)
        wl_proxy_wrapper_destroy(wrapper_);
    if (queue_)
        wl_event_queue_destroy(queue_);
    manager_ = nullptr;
    registry_ = nullptr;
    wrapper_ = nullptr;
    queue_ = nullptr;
}
