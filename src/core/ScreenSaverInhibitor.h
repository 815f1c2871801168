#pragma once

#include <QObject>
#include <QString>

// Keeps the screen from blanking while held, through the session bus's
// org.freedesktop.ScreenSaver service (X11 desktops). Without a bus or
// service it holds nothing and says why through settled().
class ScreenSaverInhibitor : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverInhibitor(QObject *parent = nullptr);
    ~ScreenSaverInhibitor() override;

    void inhibit(const QString &reason);
    void release();

    bool isRequested() const { return requested_; }
    // The service's cookie once it answered; 0 otherwise.
    quint32 cookie() const { return cookie_; }

Q_SIGNALS:
    // Once per inhibit(): whether the service took the hold, and if not why.
    void settled(bool held, const QString &why);

private:
    bool requested_ = false;
    quint32 cookie_ = 0;
    quint64 generation_ = 0;
};
