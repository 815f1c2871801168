#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;
class QTimer;

// The charger watcher (`ampora watch`) as the settings screen sees and
// switches it. The app layer, which owns the watcher, sits above the
// screens, so this runs the program's own commands as processes: `watch
// --status` to read where things stand, `--enable` then `--start` to turn
// it on, `--disable` then `--stop` to turn it off, each change followed by
// a fresh status. One process at a time, never waited on: the answer comes
// through changed().
class ChargerWatchControl : public QObject {
    Q_OBJECT
public:
    // What the last `watch --status` said.
    struct Status {
        bool known = false;
        bool enabledAtLogin = false;
        bool running = false;
        bool plugInsSeen = true;

        bool operator==(const Status &) const = default;
    };

    // Runs defaultProgram().
    static ChargerWatchControl &shared();

    explicit ChargerWatchControl(const QString &program, QObject *parent = nullptr);
    ~ChargerWatchControl() override;

    // The `ampora` program beside the running one: the app itself, or the
    // app built beside a test program.
    static QString defaultProgram();
    QString program() const { return program_; }

    const Status &status() const { return status_; }
    // What went wrong with the last command that failed, until the next
    // change is asked for; empty when nothing did.
    QString error() const { return error_; }
    bool isBusy() const { return process_ != nullptr; }

    // Where the switch stands: what the user asked for while that is under
    // way, then whether the watcher starts at login.
    bool isOn() const;

    // Reads the status again (once, however often asked while busy).
    void refresh();
    // On: start at login and now. Off: neither.
    void setOn(bool on);

    // The status in a few words, as the settings row's second line shows it.
    QString summary() const;

    // Reads the output of `ampora watch --status`.
    static Status parseStatus(const QString &output);

Q_SIGNALS:
    // Busy, status, error or the wanted position changed.
    void changed();

private:
    void runNext();
    void finishCurrent(bool ok, const QString &output);

    QString program_;
    QList<QStringList> queue_;
    QProcess *process_ = nullptr;
    QTimer *watchdog_ = nullptr;
    QStringList current_;
    Status status_;
    QString error_;
    std::optional<bool> wanted_;
};
