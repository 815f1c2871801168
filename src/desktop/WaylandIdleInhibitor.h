#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QWindow;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_surface;
struct zwp_idle_inhibit_manager_v1;
struct zwp_idle_inhibitor_v1;

// Keeps a Wayland compositor from idling (blanking, dimming, locking) while
// a window shows, through the idle-inhibit protocol: one inhibitor on the
// window's wl_surface, made again whenever that surface changes (hidden and
// shown again, moved to another screen). Talks to the compositor on a queue
// of its own, so Qt's event queue is never dispatched from here.
class WaylandIdleInhibitor : public QObject {
    Q_OBJECT
public:
    explicit WaylandIdleInhibitor(QObject *parent = nullptr);
    ~WaylandIdleInhibitor() override;

    // Whether the application runs on a Wayland platform plugin.
    static bool isWaylandPlatform();

    // The window whose surface holds the compositor awake.
    void setWindow(QWindow *window);
    void inhibit();
    void release();

    bool isRequested() const { return requested_; }
    // An inhibitor stands on the window's current surface.
    bool isActive() const { return inhibitor_ != nullptr; }

Q_SIGNALS:
    // Once per inhibit(): whether the compositor can take the hold, and if
    // not why.
    void settled(bool held, const QString &why);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool connectOnce();
    void follow();
    void drop();
    void teardown();

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, uint32_t name);

    QPointer<QWindow> window_;
    bool requested_ = false;
    bool tried_ = false;
    quint64 generation_ = 0;
    wl_display *display_ = nullptr;
    wl_event_queue *queue_ = nullptr;
    wl_display *wrapper_ = nullptr;
    wl_registry *registry_ = nullptr;
    zwp_idle_inhibit_manager_v1 *manager_ = nullptr;
    uint32_t managerName_ = 0;
    zwp_idle_inhibitor_v1 *inhibitor_ = nullptr;
    wl_surface *surface_ = nullptr;
};
