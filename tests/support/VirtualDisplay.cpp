/*
 * Runs an X server as a child process and drives it through short command-line clients such as
 * xrandr, xprop and xdotool. Both ways of starting go through startServer(), which learns the
 * display number and stores it in name_; environment() then passes it as DISPLAY to each client
 * and to the window manager. A server must therefore be up before the other calls are of use.
 * stop() ends both processes and clears the name.
 */
#include "VirtualDisplay.h"

#include "Processes.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace TestHelpers {

namespace {
// Runs a short X client on the display to its end; what it printed.
QString runClient(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Blocks for at most 5 s. The exit code is not looked at, so callers judge success by the
    // text, which is empty when the program could not start.
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
}
} // namespace

bool VirtualDisplay::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool VirtualDisplay::start()
{
    return startServer(QStringLiteral("Xvfb"),
                       {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
}

bool VirtualDisplay::canShowMonitors()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty()
        && QFile::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
        && !QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty();
}

bool VirtualDisplay::startWithMonitors(const QList<QPair<QString, QRect>> &monitors)
{
    // The union of the monitors, which also tells an empty list apart: it leaves the rectangle
    // empty and the start is refused below.
    QRect all;
    for (const auto &m : monitors)
        all |= m.second;
    // Kept in a member because the server goes on using its log file here after this call returns.
    serverFiles_ = std::make_unique<QTemporaryDir>();
    if (!serverFiles_->isValid() || all.isEmpty() || !QDir().mkpath(serverFiles_->filePath(QStringLiteral("conf.d"))))
        return false;
    QFile config(serverFiles_->filePath(QStringLiteral("xorg.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // QRect::right() is left + width - 1, hence the + 1. Monitors of 1920x1080 at 0,0 and 1920,0
    // give right 3839 and bottom 1079, so a virtual screen of 3840 by 1080.
    config.write(QStringLiteral("Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                                "  Option \"AutoAddGPU\" \"false\"\nEndSection\n"
                                "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                                "  VideoRam 256000\nEndSection\n"
                                "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                                "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n"
                                "    Virtual %1 %2\n  EndSubSection\nEndSection\n")
                     .arg(all.right() + 1)
                     .arg(all.bottom() + 1)
                     .toUtf8());
    // Closed before the server starts, so that the whole text is on disk when it reads the file.
    config.close();
    // Each xrandr call below connects and leaves again. Without -noreset the server would reset
    // when its last client goes, and the monitors defined so far would be lost.
    if (!startServer(QStringLiteral("Xorg"),
                     {QStringLiteral("-config"), config.fileName(), QStringLiteral("-configdir"),
                      serverFiles_->filePath(QStringLiteral("conf.d")), QStringLiteral("-logfile"),
                      serverFiles_->filePath(QStringLiteral("xorg.log")), QStringLiteral("-noreset")}))
        return false;
    const QString size = QStringLiteral("%1x%2").arg(all.right() + 1).arg(all.bottom() + 1);
    runClient(environment(), QStringLiteral("xrandr"), {QStringLiteral("--fb"), size});
    // The first monitor takes the server's one output, which makes it the
    // primary one; the others are areas of the screen.
    bool first = true;
    for (const auto &m : monitors) {
        const QRect r = m.second;
        // The form is width/mm x height/mm + x + y. The factor 254 / 960 is 25.4 mm per inch at 96
        // dpi, in whole numbers: 1920x1080 at 0,0 becomes 1920/508x1080/285+0+0.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(r.width())
                                     .arg(r.width() * 254 / 960)
                                     .arg(r.height())
                                     .arg(r.height() * 254 / 960)
                                     .arg(r.x())
                                     .arg(r.y());
        runClient(environment(), QStringLiteral("xrandr"),
                  {QStringLiteral("--setmonitor"), m.first, geometry, first ? QStringLiteral("DUMMY0") : QStringLiteral("none")});
        first = false;
    }
    // The xrandr calls above report nothing back, so the server's own list decides: two monitors
    // must give a text that starts with "Monitors: 2".
    const QString listed = runClient(environment(), QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    return listed.startsWith(QStringLiteral("Monitors: %1").arg(monitors.size()));
}

bool VirtualDisplay::removeMonitor(const QString &name) const
{
    runClient(environment(), QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), name});
    // The spaces on both sides keep a name from matching a longer one that contains it.
    return !runClient(environment(), QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")})
                .contains(QLatin1Char(' ') + name + QLatin1Char(' '));
}

bool VirtualDisplay::startServer(const QString &program, const QStringList &args)
{
    // -displayfd 1: the number comes back on its stdout.
    server_.setProgram(program);
    server_.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp")}
                         + args);
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(5000))
        return false;
    QByteArray out;
    // The number may arrive in pieces, so output is collected until the newline that ends it.
    // waitForReadyRead() does the reading, as pollUntil() runs no event loop. A server that exits
    // ends the wait early.
    const bool answered = pollUntil(
        [&] {
            server_.waitForReadyRead(10);
            out += server_.readAllStandardOutput();
            return out.contains('\n') || server_.state() == QProcess::NotRunning;
        },
        20000);
    // The poll also succeeds when the server has exited, so the newline is checked for separately.
    if (!answered || !out.contains('\n')) {
        stop();
        return false;
    }
    // An output of "7\n" becomes ":7".
    name_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return true;
}

bool VirtualDisplay::startWindowManager()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (name_.isEmpty() || openbox.isEmpty())
        return false;
    windowManagerLog_.clear();
    // What it says goes to a file: a pipe nobody reads would stall it.
    QTemporaryDir logDir;
    // The folder is deleted on return, so what the log holds is copied into windowManagerLog_
    // after each failed try.
    const QString logFile = logDir.filePath(QStringLiteral("openbox.log"));
    // openbox has once sat for a whole 20 s wait without claiming the
    // screen on a loaded machine; a fresh start is cheaper than a failed
    // test, and the log says what each try saw.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        windowManager_.setProcessEnvironment(environment());
        // The file is truncated at each start, so the text read after a try is from that try
        // alone.
        windowManager_.setStandardOutputFile(logFile);
        windowManager_.setProcessChannelMode(QProcess::MergedChannels);
        windowManager_.start(openbox, {QStringLiteral("--sm-disable")});
        if (!windowManager_.waitForStarted(5000))
            return false;
        QString answer;
        // Up once it has claimed the screen (the EWMH check window on the root).
        const bool claimed = pollUntil(
            [&] {
                if (windowManager_.state() == QProcess::NotRunning)
                    return true;
                answer = runClient(environment(), QStringLiteral("xprop"),
                                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return answer.contains(QLatin1String("window id"));
            },
            10000);
        // The poll also ends with true for a process that is no longer running, so the state is
        // asked for again.
        if (claimed && windowManager_.state() == QProcess::Running)
            return true;
        const QString fate = windowManager_.state() == QProcess::Running
            ? QStringLiteral("ran without claiming the screen")
            : QStringLiteral("exited with %1").arg(windowManager_.exitCode());
        // A QProcess can't be started again while it is running, so the old try must end before
        // the next one.
        stopProcess(windowManager_);
        const QString line = QStringLiteral("try %1: openbox %2; the root's check property: \"%3\"; openbox said: %4")
                                 .arg(QString::number(attempt), fate, answer, readText(logFile));
        // Said at once too, so a passing run still shows that it needed another try.
        qWarning("%s", qPrintable(line));
        windowManagerLog_ += line + QLatin1Char('\n');
    }
    return false;
}

void VirtualDisplay::stop()
{
    // The window manager is a client of the server, so it goes first, while its display still
    // exists.
    stopProcess(windowManager_);
    stopProcess(server_);
    name_.clear();
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    return env;
}

QString VirtualDisplay::xdotool(const QStringList &args) const
{
    return runClient(environment(), QStringLiteral("xdotool"), args);
}

QString VirtualDisplay::waitForWindow(const QString &namePattern) const
{
    QString id;
    // Unlike the polls above, this wait runs the event loop, so windows of the calling process can
    // appear as well. Several matches are printed one per line, and the first is taken.
    waitUntil([&] {
        id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern})
                 .section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty();
    });
    return id;
}

QRect VirtualDisplay::windowFrame(const QString &id) const
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), id});
    // Position and geometry stand on separate lines, so the dot must match newlines too.
    // "Position: 10,20" followed by "Geometry: 800x600" gives QRect(10, 20, 800, 600); the
    // position may be negative.
    static const QRegularExpression pattern(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(out);
    return m.hasMatch()
        ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
        : QRect();
}

} // namespace TestHelpers
