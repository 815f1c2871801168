#pragma once

// Runs the real `ampora` program in its own per-user folders, for tests
// that need real processes: the charge command, single instance, the run
// command's screenshots.

#include "TestEnvironment.h"
#include "TestHelpers.h"

#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>
#include <unistd.h>

class AppProcess {
public:
    AppProcess()
    {
        for (const char *sub : {"config", "cache", "data", "runtime", "power"})
            QDir().mkpath(dir_.filePath(QLatin1String(sub)));
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        env_.insert(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"), dir_.filePath(QStringLiteral("power")));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No catalog server unless a test points at one.
        env_.insert(QStringLiteral("AMPORA_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9/charge/api/"));
        env_.insert(QStringLiteral("AMPORA_DESIGNS_BASE_URL"), QStringLiteral("http://127.0.0.1:9/charge/designs/"));
    }

    ~AppProcess() { stop(); }

    QProcessEnvironment &env() { return env_; }
    QString path(const QString &sub) const { return dir_.filePath(sub); }
    static QString program() { return TestEnvironment::binaryDir() + QStringLiteral("/ampora"); }

    QString preferencesFile() const { return path(QStringLiteral("config/ampora/preferences.ini")); }
    QString socketFile() const { return path(QStringLiteral("runtime/ampora.sock")); }
    QString queueFile() const { return path(QStringLiteral("data/ampora/analytics/events.jsonl")); }

    void setBool(const QString &key, bool value)
    {
        UserDefaults d(preferencesFile());
        d.setBool(value, key);
        d.sync();
    }
    bool boolValue(const QString &key) const { return UserDefaults(preferencesFile()).boolForKey(key); }

    // Events the app reported so far, as JSON objects, in order.
    QList<QJsonObject> events() const { return TestHelpers::queuedEvents(queueFile()); }
    QStringList eventNames() const { return TestHelpers::queuedEventNames(queueFile()); }

    void start(const QStringList &args = {})
    {
        app_ = std::make_unique<QProcess>();
        app_->setProcessEnvironment(env_);
        app_->setProcessChannelMode(QProcess::MergedChannels);
        app_->start(program(), args);
        app_->waitForStarted();
    }
    bool waitUntilServing() const
    {
        return TestHelpers::waitUntil([&] { return QFile::exists(socketFile()) && eventNames().contains(QStringLiteral("Home-View")); });
    }
    QProcess *process() const { return app_.get(); }
    QString output() const { return app_ ? QString::fromUtf8(app_->readAll()) : QString(); }

    // Runs a short command of the program (e.g. "charge") to its end.
    int run(const QStringList &args, QString *out = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program(), args);
        p.waitForFinished(30000);
        if (out)
            *out = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void stop()
    {
        if (app_ && app_->state() != QProcess::NotRunning) {
            app_->terminate();
            if (!app_->waitForFinished(5000)) {
                app_->kill();
                app_->waitForFinished(5000);
            }
        }
        stopStrays();
    }

    // Live processes running in these folders (found by the runtime folder
    // in their environment): an app started by the charge command is no
    // child of ours.
    QList<int> instancePids() const
    {
        QList<int> out;
        const QByteArray mark = "XDG_RUNTIME_DIR=" + path(QStringLiteral("runtime")).toLocal8Bit();
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const int n = pid.toInt(&ok);
            if (!ok || n == int(getpid()))
                continue;
            QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (!environ.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
                continue;
            if (stat.readAll().contains(") Z "))
                continue;
            if (environ.readAll().split('\0').contains(mark))
                out.append(n);
        }
        return out;
    }
    void stopStrays() const
    {
        for (int pid : instancePids())
            ::kill(pid, SIGTERM);
    }

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> app_;
};
