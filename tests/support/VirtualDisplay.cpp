#include "VirtualDisplay.h"

#include "Processes.h"
#include "Wait.h"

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
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

bool VirtualDisplay::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool VirtualDisplay::start()
{
    // -displayfd 1: the number comes back on its stdout.
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(5000))
        return false;
    QByteArray out;
    const bool answered = pollUntil(
        [&] {
            server_.waitForReadyRead(10);
            out += server_.readAllStandardOutput();
            return out.contains('\n') || server_.state() == QProcess::NotRunning;
        },
        20000);
    if (!answered || !out.contains('\n')) {
        stop();
        return false;
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return true;
}

bool VirtualDisplay::startWindowManager()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (name_.isEmpty() || openbox.isEmpty())
        return false;
    windowManager_.setProcessEnvironment(environment());
    windowManager_.setStandardOutputFile(QProcess::nullDevice());
    windowManager_.setStandardErrorFile(QProcess::nullDevice());
    windowManager_.start(openbox, {QStringLiteral("--sm-disable")});
    if (!windowManager_.waitForStarted(5000))
        return false;
    // Up once it has claimed the screen (the EWMH check window on the root).
    return pollUntil(
               [&] {
                   return windowManager_.state() == QProcess::NotRunning
                       || runClient(environment(), QStringLiteral("xprop"),
                                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                              .contains(QLatin1String("window id"));
               },
               20000)
        && windowManager_.state() == QProcess::Running;
}

void VirtualDisplay::stop()
{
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
    static const QRegularExpression pattern(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(out);
    return m.hasMatch()
        ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
        : QRect();
}

} // namespace TestHelpers
