#pragma once

// What the process benchmarks share: the sample catalog server, waiting,
// stopping processes, medians and arguments.

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace bench {

// The built programs; --bin points elsewhere, e.g. at a copy that a
// concurrent rebuild cannot replace mid-run.
inline QString binaryDir = QStringLiteral(AMPORA_BINARY_DIR);

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool pollUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

inline void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// The sample catalog server. Its output goes to a file: a pipe nobody
// reads would stall it once full, and the file tells when the app asked.
class CatalogServer {
public:
    bool start()
    {
        if (!dir_.isValid())
            return false;
        log_ = dir_.filePath(QStringLiteral("server.log"));
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.setStandardOutputFile(log_);
        proc_.start(binaryDir + QStringLiteral("/ampora-catalog-server"),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral(AMPORA_SAMPLE_DIR)});
        if (!proc_.waitForStarted(5000))
            return false;
        return pollUntil(
            [&] {
                QFile f(log_);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray first = f.readLine();
                const int at = first.indexOf("127.0.0.1:");
                if (!first.startsWith("listening on") || at < 0 || !first.endsWith('\n'))
                    return false;
                base_ = QStringLiteral("http://") + QString::fromLatin1(first.mid(at).trimmed()) + QStringLiteral("/charge/");
                return true;
            },
            5000);
    }
    ~CatalogServer() { stopProcess(proc_); }
    QString base() const { return base_; }
    QByteArray output() const { return readFile(log_); }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    QString log_;
    QString base_;
};

struct Stats {
    qint64 median = 0, min = 0, max = 0;
};

inline Stats stats(std::vector<qint64> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

inline void printRow(const char *label, const std::vector<qint64> &v, int width = 40)
{
    const Stats s = stats(v);
    std::printf("  %-*s median %5lld ms   min %5lld   max %5lld\n", width, label, (long long)s.median, (long long)s.min,
                (long long)s.max);
}

inline int intArg(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(0, std::atoi(argv[i + 1]));
    }
    return fallback;
}

inline bool hasFlag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace bench
