#pragma once

// An X server of our own (Xvfb) for programs that must draw to real X11
// surfaces, optionally with a window manager on it.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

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
    // Monitors side by side on one screen, as a desktop with two of them
    // has: Xorg with its dummy driver (Xvfb lays out no monitors of its
    // own), each monitor a RandR monitor, the first one primary.
    static bool canShowMonitors();
    bool startWithMonitors(const QList<QPair<QString, QRect>> &monitors);
    // Unplugs one of them.
    bool removeMonitor(const QString &name) const;
    // openbox on the display; false when it is not installed or not up,
    // and then windowManagerLog() says what each try saw.
    bool startWindowManager();
    QString windowManagerLog() const { return windowManagerLog_; }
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
    bool startServer(const QString &program, const QStringList &args);

    QProcess server_;
    std::unique_ptr<QTemporaryDir> serverFiles_;
    QProcess windowManager_;
    QString windowManagerLog_;
    QString name_;
};

} // namespace TestHelpers
