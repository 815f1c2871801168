#pragma once

// A catalog server on 127.0.0.1 for the screen tests: serves a catalog
// document and design files (the sample designs, plus clips a test adds),
// counts requests, and points the app's links at itself.

#include "TestEnvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class LoopbackCatalog {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "application/json";
        std::string body = "{\"collections\":[]}";
    };

    LoopbackCatalog()
    {
        server_.Get("/charge/api/collections", [this](const httplib::Request &, httplib::Response &res) {
            ++catalogRequests;
            Answer a;
            {
                std::lock_guard lock(mutex_);
                a = answer_;
            }
            res.status = a.status;
            res.set_content(a.body, a.contentType.c_str());
        });
        server_.Get(R"(/charge/designs/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            ++mediaRequests;
            const QString name = QString::fromStdString(req.matches[1]);
            QByteArray data;
            {
                std::lock_guard lock(mutex_);
                data = files_.value(name);
            }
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
        // One request per connection: stopping never waits on an idle keep-alive.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        qputenv("AMPORA_API_BASE_URL", base("api").toUtf8());
        qputenv("AMPORA_DESIGNS_BASE_URL", base("designs").toUtf8());
    }

    ~LoopbackCatalog()
    {
        server_.stop();
        thread_.join();
        qunsetenv("AMPORA_API_BASE_URL");
        qunsetenv("AMPORA_DESIGNS_BASE_URL");
    }

    QString base(const char *what) const { return QStringLiteral("http://127.0.0.1:%1/charge/%2/").arg(port_).arg(QLatin1String(what)); }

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
    std::atomic<int> mediaRequests{0};

    // A short portrait clip made with ffmpeg, for loops that must come round
    // quickly; empty when ffmpeg is missing.
    static QByteArray shortClip()
    {
        static QByteArray clip = [] {
            const QString out = QDir::tempPath() + QStringLiteral("/ampora-short-%1.mp4").arg(QCoreApplication::applicationPid());
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                               QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=180x320:rate=30:duration=1"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                               QStringLiteral("-an"), out});
            QFile f(out);
            QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            QFile::remove(out);
            return data;
        }();
        return clip;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    Answer answer_;
    QHash<QString, QByteArray> files_;
};
