#pragma once

// The real `ampora` program as a child process, in per-user folders of its
// own (config, cache, data, runtime, battery readings) that go away with the
// sandbox. The app reports to a log file there rather than a pipe: a pipe
// nobody reads would stall it once full.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestHelpers {

class AppSandbox {
public:
    AppSandbox();
    ~AppSandbox();

    Q_DISABLE_COPY(AppSandbox)

    bool isValid() const { return dir_.isValid(); }
    static QString program();

    // The environment the app runs with; change it before start().
    QProcessEnvironment &env() { return env_; }
    // Links of the app at a catalog server ("http://host:port/charge/").
    void useCatalog(const QString &base);

    QString path(const QString &sub) const { return dir_.filePath(sub); }
    // Writes a file below the folders, making the folders it needs.
    bool writeFile(const QString &sub, const QByteArray &data) const;

    QString preferencesFile() const { return path(QStringLiteral("config/ampora/preferences.ini")); }
    QString socketFile() const { return path(QStringLiteral("runtime/ampora.sock")); }
    QString queueFile() const { return path(QStringLiteral("data/ampora/analytics/events.jsonl")); }
    QString logFile() const { return path(QStringLiteral("app.log")); }

    // Events the app reported so far, in order.
    QList<QJsonObject> events() const;
    QStringList eventNames() const;

    bool start(const QStringList &args = {});
    // Spins the event loop until the app serves its socket and shows home.
    bool waitUntilServing() const;
    // How often the app passed a start-up milestone (e.g. "home-visible").
    int traced(const char *milestone) const;
    QProcess *process() const { return app_.get(); }
    bool exited() const { return !app_ || app_->state() == QProcess::NotRunning; }
    // What the started app printed so far.
    QString output() const;

    // Gives a process of the program this sandbox's environment.
    void prepare(QProcess &p) const;
    // Runs a short command of the program (e.g. "charge") to its end; its
    // exit code, or -1 when it crashed or hung.
    int run(const QStringList &args, QString *out = nullptr) const;

    // Live processes running in these folders (found by the runtime folder
    // in their environment): an app started by the charge command is no
    // child of ours.
    QList<int> instancePids() const;
    // Asks every one of them to end, without waiting.
    void stopStrays() const;
    // Ends the started app and every stray, killing what does not end.
    void stop();

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> app_;
};

} // namespace TestHelpers
