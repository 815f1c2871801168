#pragma once

// An X server of our own (Xvfb) for programs that must draw to real X11
// surfaces, optionally with a window manager on it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

namespace TestHelpers {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }

    Q_DISABLE_COPY(VirtualDisplay)

    static bool isInstalled();
    // Xvfb picks a free display itself and tells us which (-displayfd), so
    // two of us starting at once never race for the same number.
    bool start();
    // openbox on the display; false when it is not installed or not up.
    bool startWindowManager();
    void stop();

    // ":<n>", empty until started.
    QString name() const { return name_; }
    int serverPid() const { return int(server_.processId()); }
    // The system environment with DISPLAY at this display.
    QProcessEnvironment environment() const;

    // Runs xdotool on the display; what it printed.
    QString xdotool(const QStringList &args) const;
    // The first visible window whose name matches the pattern, waiting up
    // to the usual while for it; empty when none came.
    QString waitForWindow(const QString &namePattern) const;
    // Where a window is on the screen and its size; null when unknown.
    QRect windowFrame(const QString &id) const;

private:
    QProcess server_;
    QProcess windowManager_;
    QString name_;
};

} // namespace TestHelpers
