/*
 * Turns switch changes and status requests into a queue of command lines and runs them one after
 * another as child processes. setOn() and refresh() fill the queue, runNext() starts its head, and
 * the process's signals lead to finishCurrent(), which records the result, emits changed() and
 * starts the next. While a change is pending, wanted_ overrides the reported status; it is dropped
 * once the queue runs empty. There are no locks, so calls belong on the thread this object lives
 * in.
 */
#include "screens/ChargerWatchControl.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace {

// Also serves as a marker: queued and running commands are compared with it to tell a status from
// a change.
const QStringList kStatus{QStringLiteral("watch"), QStringLiteral("--status")};
// Each command ends within seconds (start and stop wait at most a few for
// the watcher); one that does not is stuck, and is ended.
constexpr int kCommandLimitMs = 30000;

QString firstLine(const QString &text)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

} // namespace

ChargerWatchControl &ChargerWatchControl::shared()
{
    // For the life of the process: a change asked for just before the
    // screen went away still completes.
    static ChargerWatchControl *instance = new ChargerWatchControl(defaultProgram());
    return *instance;
}

ChargerWatchControl::ChargerWatchControl(const QString &program, QObject *parent)
    : QObject(parent)
    , program_(program)
{
}

ChargerWatchControl::~ChargerWatchControl() = default;

QString ChargerWatchControl::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ampora");
}

bool ChargerWatchControl::isOn() const
{
    return wanted_.value_or(status_.enabledAtLogin);
}

// A running status counts as an answer just when nothing is queued behind it, since later commands
// could change what it reports.
void ChargerWatchControl::refresh()
{
    // A fresh look: an old failure no longer says anything.
    if (!isBusy())
        error_.clear();
    // A status already coming, or queued, answers this request too.
    if ((!queue_.isEmpty() && queue_.last() == kStatus) || (queue_.isEmpty() && current_ == kStatus && process_))
        return;
    queue_.append(kStatus);
    runNext();
}

void ChargerWatchControl::setOn(bool on)
{
    error_.clear();
    wanted_ = on;
    // The last wish wins: what was queued for an earlier one is dropped; a
    // command under way finishes first.
    queue_.clear();
    // For example, switching off while --enable is still running drops the waiting --start and
    // --status, and the queue becomes --disable, --stop, --status.
    if (on)
        queue_ << QStringList{QStringLiteral("watch"), QStringLiteral("--enable")}
               << QStringList{QStringLiteral("watch"), QStringLiteral("--start")};
    else
        queue_ << QStringList{QStringLiteral("watch"), QStringLiteral("--disable")}
               << QStringList{QStringLiteral("watch"), QStringLiteral("--stop")};
    queue_ << kStatus;
    runNext();
    Q_EMIT changed();
}

// A pending change hides everything else. Otherwise the parts are joined, as in "On at login ·
// running", with an error coming last.
QString ChargerWatchControl::summary() const
{
    if (wanted_)
        return *wanted_ ? QStringLiteral("Turning on…") : QStringLiteral("Turning off…");
    QStringList parts;
    if (status_.known) {
        parts << (status_.enabledAtLogin ? QStringLiteral("On at login") : QStringLiteral("Off at login"));
        parts << (status_.running ? QStringLiteral("running") : QStringLiteral("not running"));
        if (!status_.plugInsSeen)
            parts << QStringLiteral("plug-ins cannot be seen here");
    }
    if (!error_.isEmpty())
        parts << error_;
    if (parts.isEmpty())
        return isBusy() ? QStringLiteral("Checking…") : QStringLiteral("Status unknown");
    return parts.join(QStringLiteral(" · "));
}

ChargerWatchControl::Status ChargerWatchControl::parseStatus(const QString &output)
{
    Status status;
    bool autostartSeen = false;
    bool watcherSeen = false;
    for (const QString &raw : output.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line == u"autostart: enabled" || line == u"autostart: disabled") {
            autostartSeen = true;
            status.enabledAtLogin = line.endsWith(u"enabled");
        } else if (line.startsWith(u"watcher: running")) {
            watcherSeen = true;
            status.running = true;
        } else if (line == u"watcher: not running") {
            watcherSeen = true;
            status.running = false;
        } else if (line.startsWith(u"plug-ins cannot be seen here")) {
            status.plugInsSeen = false;
        }
    }
    // Both lines must be present, in whatever order. With just one of them the whole result falls
    // back to defaults, so no half-read status gets out.
    status.known = autostartSeen && watcherSeen;
    if (!status.known)
        status = Status{};
    return status;
}

void ChargerWatchControl::runNext()
{
    if (process_ || queue_.isEmpty())
        return;
    current_ = queue_.takeFirst();
    auto *process = new QProcess(this);
    // Set before start(), because the handlers below ignore a process that is not the current one,
    // and a start can fail right inside that call.
    process_ = process;
    process->setProgram(program_);
    process->setArguments(current_);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus exit) {
        if (process != process_)
            return;
        const QString out = QString::fromLocal8Bit(process->readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process->readAllStandardError());
        // A command killed by the watchdog ends as CrashExit and is reported as, say, "watch
        // --start did not finish". A plain non-zero exit is explained by the first line of its
        // error output, or else of its normal output.
        if (exit == QProcess::NormalExit && code == 0)
            finishCurrent(true, out);
        else if (exit == QProcess::CrashExit)
            finishCurrent(false, QStringLiteral("%1 did not finish").arg(current_.join(u' ')));
        else
            finishCurrent(false, firstLine(err).isEmpty() ? firstLine(out) : firstLine(err));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failed start has no finished() to follow.
        if (process != process_ || error != QProcess::FailedToStart)
            return;
        finishCurrent(false, QStringLiteral("Cannot run %1").arg(program_));
    });
    // The timer is a child of the process and is deleted along with it; watchdog_ merely points to
    // it.
    watchdog_ = new QTimer(process);
    watchdog_->setSingleShot(true);
    connect(watchdog_, &QTimer::timeout, process, [process] { process->kill(); });
    watchdog_->start(kCommandLimitMs);
    process->start();
}

void ChargerWatchControl::finishCurrent(bool ok, const QString &output)
{
    // A change that succeeds records nothing here, because the status queued behind it tells the
    // outcome. A good status leaves error_ alone, so the failure of a change stays visible after
    // it.
    if (current_ == kStatus) {
        if (ok) {
            status_ = parseStatus(output);
            if (!status_.known)
                error_ = QStringLiteral("Cannot read the watcher's status");
        } else {
            status_ = Status{};
            error_ = output.isEmpty() ? QStringLiteral("Cannot read the watcher's status") : output;
        }
    } else if (!ok) {
        error_ = output.isEmpty() ? current_.join(u' ') + QStringLiteral(" failed") : output;
        // The rest of that change makes no sense now; its status still runs.
        while (!queue_.isEmpty() && queue_.first() != kStatus)
            queue_.removeFirst();
    }
    // This runs inside a signal of that same process, so it must not be deleted on the spot.
    process_->deleteLater();
    process_ = nullptr;
    watchdog_ = nullptr;
    if (queue_.isEmpty())
        wanted_.reset();
    // A listener may call setOn() or refresh() from here and start the next command itself;
    // runNext() then finds process_ set and returns.
    Q_EMIT changed();
    runNext();
}
