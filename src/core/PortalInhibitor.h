#pragma once

#include <QObject>
#include <QString>

// Keeps the session from going idle through the desktop portal's Inhibit
// (org.freedesktop.portal.Inhibit on the session bus), which sandboxed and
// Wayland desktops offer where org.freedesktop.ScreenSaver is missing. All
// calls are asynchronous: an absent or slow portal never holds up the GUI.
class PortalInhibitor : public QObject {
    Q_OBJECT
public:
    explicit PortalInhibitor(QObject *parent = nullptr);
    ~PortalInhibitor() override;

    void inhibit(const QString &reason);
    void release();

    bool isRequested() const { return requested_; }
    // The portal's request object while the hold stands; empty otherwise.
    QString handle() const { return handle_; }

Q_SIGNALS:
    // Once per inhibit(): whether the portal took the hold, and if not why.
    void settled(bool held, const QString &why);

private:
    bool requested_ = false;
    QString handle_;
    quint64 generation_ = 0;
};
