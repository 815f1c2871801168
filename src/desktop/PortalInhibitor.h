#pragma once

#include "desktop/BusIdleHold.h"

#include <memory>

class PortalInhibitProxy;

// Keeps the session from going idle through the desktop portal's Inhibit
// (org.freedesktop.portal.Inhibit on the session bus), which sandboxed and
// Wayland desktops offer where org.freedesktop.ScreenSaver is missing.
class PortalInhibitor : public BusIdleHold {
    Q_OBJECT
public:
    explicit PortalInhibitor(QObject *parent = nullptr);
    ~PortalInhibitor() override;

    // The portal's request object while the hold stands; empty otherwise.
    QString handle() const;

protected:
    QDBusPendingCall holdCall(const QString &reason) const override;
    void giveBack(const QVariant &answer) const override;
    QString service() const override;

private:
    PortalInhibitProxy &portal() const;

    // Made on first use: not before the application, nor where nothing is held.
    mutable std::unique_ptr<PortalInhibitProxy> portal_;
};
