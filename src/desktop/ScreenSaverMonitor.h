#pragma once

#include <QObject>

class QDBusPendingCall;

// Whether the session's screen saver (or lock screen) is up, from the
// session bus: the ActiveChanged signal and GetActive of
// org.freedesktop.ScreenSaver and of org.gnome.ScreenSaver, whichever the
// desktop provides. Without a session bus or either service it reads
// inactive and never changes.
class ScreenSaverMonitor : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverMonitor(QObject *parent = nullptr);
    ~ScreenSaverMonitor() override;

    bool isActive() const { return freedesktopActive_ || gnomeActive_; }

Q_SIGNALS:
    void activeChanged(bool active);

private Q_SLOTS:
    void onFreedesktopActiveChanged(bool active);
    void onGnomeActiveChanged(bool active);

private:
    void update(bool &source, bool active);
    void askActive(const QDBusPendingCall &call, bool ScreenSaverMonitor::*source);

    bool freedesktopActive_ = false;
    bool gnomeActive_ = false;
    // A signal that arrives before the GetActive answer is newer than it.
    bool freedesktopHeard_ = false;
    bool gnomeHeard_ = false;
};
