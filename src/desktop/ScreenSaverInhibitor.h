#pragma once

#include "desktop/BusIdleHold.h"

#include <memory>

class ScreenSaverProxy;

// Keeps the screen from blanking while held, through the session bus's
// org.freedesktop.ScreenSaver service (X11 desktops). Without a bus or
// service it holds nothing and says why through settled().
class ScreenSaverInhibitor : public BusIdleHold {
    Q_OBJECT
public:
    explicit ScreenSaverInhibitor(QObject *parent = nullptr);
    ~ScreenSaverInhibitor() override;

    // The service's cookie once it answered; 0 otherwise.
    quint32 cookie() const { return answer().toUInt(); }

protected:
    QDBusPendingCall holdCall(const QString &reason) const override;
    void giveBack(const QVariant &answer) const override;
    QString service() const override;

private:
    ScreenSaverProxy &saver() const;

    // Made on first use: not before the application, nor where nothing is held.
    mutable std::unique_ptr<ScreenSaverProxy> saver_;
};
