/*
 * Answers two GET routes under /charge/, one with a catalog body a test can swap and one with
 * design files, and sets two environment variables to its own addresses. Handlers run on the
 * server's side while tests change the data, so the answer and the files share one mutex and the
 * counters are atomic. The routes are set before the server starts, and the variables after it.
 * Create the object before the code under test reads those variables.
 */
#pragma once

// A catalog server on 127.0.0.1 for the screen tests: serves a catalog
// document and design files (the sample designs, plus clips a test adds),
// counts requests, and points the app's links at itself.

#include "LoopbackHttpServer.h"
#include "ScopedEnv.h"
#include "TestClip.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

class LoopbackCatalog {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "application/json";
        std::string body = "{\"collections\":[]}";
    };

    LoopbackCatalog()
    {
        http_.server().Get("/charge/api/collections", [this](const httplib::Request &, httplib::Response &res) {
            ++catalogRequests;
            Answer a;
            {
                // Copied under the lock, so status, type and body belong to the same answer even
                // if a test replaces it meanwhile.
                std::lock_guard lock(mutex_);
                a = answer_;
            }
            res.status = a.status;
            res.set_content(a.body, a.contentType.c_str());
        });
        http_.server().Get(R"(/charge/designs/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            ++mediaRequests;
            const QString name = QString::fromStdString(req.matches[1]);
            QByteArray data;
            {
                std::lock_guard lock(mutex_);
                data = files_.value(name);
            }
            // An added file wins over a sample of the same name; one added with no bytes counts as
            // not added.
            if (data.isEmpty()) {
                QFile f(TestEnvironment::sampleDir() + QStringLiteral("/designs/") + name);
                if (name.contains(QLatin1String("..")) || !f.open(QIODevice::ReadOnly)) {
                    res.status = 404;
                    return;
                }
                data = f.readAll();
            }
            const char *type = name.endsWith(QLatin1String(".mp4")) ? "video/mp4" : "image/jpeg";
            res.set_content(data.toStdString(), type);
        });
        http_.start();
        apiEnv_.emplace("AMPORA_API_BASE_URL", base("api").toUtf8());
        designsEnv_.emplace("AMPORA_DESIGNS_BASE_URL", base("designs").toUtf8());
    }

    // No handler may run once the state it reads is going away.
    ~LoopbackCatalog() { http_.stop(); }

    // Ends in a slash, so base("api") with "collections" appended gives the first route.
    QString base(const char *what) const
    {
        return http_.base() + QStringLiteral("/charge/%1/").arg(QLatin1String(what));
    }

    void setAnswer(Answer a)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
    }
    void setCatalog(const std::string &json) { setAnswer(Answer{200, "application/json", json}); }
    void addFile(const QString &name, const QByteArray &data)
    {
        std::lock_guard lock(mutex_);
        files_.insert(name, data);
    }

    std::atomic<int> catalogRequests{0};
    // Counts requests as they arrive, including those answered with 404.
    std::atomic<int> mediaRequests{0};

    // A short portrait clip, for loops that must come round quickly; empty
    // when ffmpeg is missing.
    static QByteArray shortClip()
    {
        // Made once per process and then shared; the process id in the file name keeps test
        // programs running side by side apart.
        static QByteArray clip = [] {
            const QString out
                = QDir::tempPath() + QStringLiteral("/ampora-short-%1.mp4").arg(QCoreApplication::applicationPid());
            TestHelpers::makeTestClip(out, QSize(180, 320), 1);
            QFile f(out);
            QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            QFile::remove(out);
            return data;
        }();
        return clip;
    }

private:
    // Declared first and so destroyed last, after the answer and files its handlers read, hence
    // the explicit stop in the destructor.
    TestHelpers::HttpServer http_;
    std::optional<TestHelpers::ScopedEnv> apiEnv_;
    std::optional<TestHelpers::ScopedEnv> designsEnv_;
    std::mutex mutex_;
    Answer answer_;
    QHash<QString, QByteArray> files_;
};
