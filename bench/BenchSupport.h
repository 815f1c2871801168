#pragma once

// What the benchmark programs share beyond the test harness: medians,
// arguments, the trace milestones the app writes, and one app run in its
// own folders.

#include "AppSandbox.h"
#include "CatalogServerProcess.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace bench {

using TestHelpers::pollUntil;

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

// The whole main() of a Google Benchmark program.
inline int runGoogleBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// What a benchmark of the real programs needs first: --bin (the built
// programs, e.g. a copy that a concurrent rebuild cannot replace mid-run),
// the app built, and the sample catalog server up. Says why not.
inline bool prepareProcessBench(const char *name, int argc, char **argv, TestHelpers::CatalogServerProcess &server)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bin") == 0)
            TestEnvironment::setBinaryDir(QString::fromLocal8Bit(argv[i + 1]));
    }
    const QString program = TestHelpers::AppSandbox::program();
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "%s: %s is not built\n", name, qPrintable(program));
        return false;
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s: the catalog server did not start:\n%s\n", name,
                     server.output().right(1500).constData());
        return false;
    }
    return true;
}

// A line "<milestone> <epoch ms>" of the app's AMPORA_TRACE_FILE.
struct Milestone {
    QByteArray name;
    qint64 ms = 0;
};

inline std::vector<Milestone> readTrace(const QString &path)
{
    std::vector<Milestone> out;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const qint64 ms = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (ok)
            out.push_back({parts[0], ms});
    }
    return out;
}

// The nth (0-based) line named `name` at or after `since`, in file order.
inline std::optional<qint64> milestone(const std::vector<Milestone> &trace, const char *name, qint64 since = 0,
                                       int nth = 0)
{
    for (const Milestone &m : trace) {
        if (m.name == name && m.ms >= since && nth-- == 0)
            return m.ms;
    }
    return std::nullopt;
}

// A process's name and CPU clock ticks (utime + stime) from its stat line;
// the name in parentheses may hold spaces.
inline std::optional<std::pair<QByteArray, qint64>> parseStat(const QByteArray &stat)
{
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, utime 14, stime 15.
    if (f.size() < 13)
        return std::nullopt;
    return std::make_pair(stat.mid(open + 1, close - open - 1), f[11].toLongLong() + f[12].toLongLong());
}

// One user's folders for one app run: onboarding done, notification
// question answered, milestones into a trace file, links at the server.
class BenchApp : public TestHelpers::AppSandbox {
public:
    explicit BenchApp(const QString &serverBase)
    {
        ok_ = isValid() && writeFile(QStringLiteral("config/ampora/preferences.ini"), "[General]\nonboarding=true\n")
            && writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n");
        env().insert(QStringLiteral("AMPORA_TRACE_FILE"), trace());
        useCatalog(serverBase);
    }

    bool ok() const { return ok_; }
    QString trace() const { return path(QStringLiteral("trace.log")); }
    QString appError() const { return process() ? process()->errorString() : QString(); }
    int appPid() const { return process() ? int(process()->processId()) : 0; }
    // The end of what the app printed, for failure reports.
    QByteArray logTail(int bytes = 1500) const { return readFile(logFile()).right(bytes); }

protected:
    bool ok_ = false;
};

} // namespace bench
