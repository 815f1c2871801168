// The app's catalog client and cover loader fed by a loopback server with
// the largest catalog the client accepts, catalogs it refuses, and
// decompression-bomb covers. For each: how long the answer took, the
// longest the main thread went without running its event loop, and the
// peak resident memory of the process while the request ran (the kernel's
// high-water mark, reset just before).
//
// Then the analytics endpoint answering a send with a 2 GiB body, and the
// media cache while someone browses thirty large designs: each preview
// left after a second (its download cancelled), then each watched to the
// end under a small budget. For those, the disk the cache took too.
//
// Bars: the main thread never blocked for more than 50 ms at a time; peak
// resident under 200 MB; the cache within its budget.
//
// Usage: hostile_bench [--runs N] [--scenario I]

#include "RepeatedJson.h"
#include "BenchSupport.h"
#include "LoopbackHttpServer.h"
#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "ZeroPng.h"

#include "analytics/AnalyticsClient.h"
#include "catalog/CacheManager.h"
#include "catalog/CatalogJson.h"
#include "catalog/WebService.h"
#include "ui/ImageLoader.h"
#include "ui/ImageView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The bars decide only the printed verdict; a missed one leaves the exit code alone. A block of
// exactly 50 ms still meets its bar, while a peak of exactly 200 MiB misses.
constexpr qint64 kBlockBarMs = 50;
constexpr double kPeakBarMiB = 200;

// The kernel's resident figures of this process, in MiB.
double statusMiB(const char *field)
{
    const QByteArray status = readFile(QStringLiteral("/proc/self/status"));
    for (const QByteArray &line : status.split('\n')) {
        // The field must include its colon, as in "VmRSS:", because the rest of the line is read
        // as the number. The kernel gives kB, so "VmRSS: 51200 kB" yields 50.0.
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// From here on VmHWM is the peak since now.
void resetPeak()
{
    // The mark falls back to the present resident size, not to zero, so memory the process already
    // holds is part of every later peak.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Ticks every millisecond on the main thread; the longest gap between
// ticks is the longest stretch the thread spent away from its loop.
class BlockWatch {
public:
    // Must be created on the thread to be watched, whose event loop then has to run: the timer
    // ticks only from there.
    BlockWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    // Counts the gap still open as well: with a longest tick gap of 3 ms and the last tick 70 ms
    // ago, the answer is 70. Without it, a callback that blocks and then quits the loop would go
    // unseen.
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

struct Figures {
    qint64 answerMs = 0;
    qint64 longestBlockMs = 0;
    double peakMiB = 0;
    double beforeMiB = 0;
    QString outcome;
};

using TestHelpers::repeated;

// Every count at its bound and file names padded so the body is just
// under the body cap: the most the client accepts.
std::string largestAccepted()
{
    const qsizetype perCollection = CatalogJson::maxDesignsPerCollection;
    const qsizetype collections = CatalogJson::maxDesigns / perCollection;
    // Puts pad filler characters in each file name, so the length can be measured at pad 0 and the
    // catalog then stretched to fit.
    const auto build = [&](size_t pad) {
        std::string text = R"({"collections":[)";
        for (qsizetype c = 0; c < collections; ++c) {
            text += (c ? ",{" : "{") + std::string(R"("title":"Collection )") + std::to_string(c) + R"(","designs":[)";
            for (qsizetype d = 0; d < perCollection; ++d) {
                const std::string stem
                    = "design-" + std::to_string(c) + "-" + std::to_string(d) + "-" + std::string(pad, 'x');
                // The running index makes every id different: with 100 designs to a collection,
                // design 5 of collection 2 gets offset 205.
                text += (d ? "," : "") + std::string(R"({"id":)")
                    + std::to_string(9007199254740000 + c * perCollection + d) + R"(,"image":")" + stem
                    + R"(.jpg","video":")" + stem + R"(.mp4"})";
            }
            text += "]}";
        }
        return text + "]}";
    };
    const size_t base = build(0).size();
    // Each design carries the padding twice, in its image name and in its video name, so one more
    // character adds up to two bytes per design.
    const size_t perPad = 2 * static_cast<size_t>(CatalogJson::maxDesigns);
    // Unsigned, so the unpadded body must not be larger than the cap. With a cap of 1,000,000
    // bytes, a base of 200,000 and 1000 designs, room is 800,000 and the padding 800,000 / 2000 =
    // 400 characters.
    const size_t room = static_cast<size_t>(WebService::defaultMaxBodySize) - base;
    // Rounding down keeps the body within the cap. The 40 bytes leave space in the text limit for
    // the rest of the name, such as "design-12-345-" and ".jpg", 18 bytes.
    return build(std::min<size_t>(room / perPad, static_cast<size_t>(CatalogJson::maxTextBytes) - 40));
}

// Runs one catalog request and waits in a local event loop for whichever comes first: the response
// callback, a failure line on stdout, or 60 s. The wait has to be an event loop, because
// BlockWatch and the two timers tick only while it runs.
Figures fetchCatalog()
{
    Figures f;
    TestHelpers::StdoutCapture capture;
    QEventLoop loop;
    // Stays -1 until the callback runs, which tells an empty catalog (0) from no delivery.
    qsizetype designs = -1;
    QTimer failureCheck;
    // A refusal is recognised by the line printed to stdout, hence the capture. Polling every 5 ms
    // can add about that much to a refused request's answer time.
    QObject::connect(&failureCheck, &QTimer::timeout, [&] {
        if (!capture.linesStartingWith(QStringLiteral("Failure Response: ")).isEmpty())
            loop.quit();
    });
    failureCheck.start(5);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, &loop, &QEventLoop::quit);
    safety.start(60000);

    // The resident size is read first, then the peak reset, then the clocks started, so the setup
    // above is neither timed nor counted as a peak.
    f.beforeMiB = statusMiB("VmRSS:");
    resetPeak();
    BlockWatch watch;
    QElapsedTimer clock;
    clock.start();
    WebService::shared().request(
        QStringLiteral("collections"), "GET", QVariantMap(), [&](const BaseResponse &response) {
            designs = 0;
            for (const CollectionModel &c : response.collections.value_or(QList<CollectionModel>()))
                designs += c.designs ? c.designs->size() : 0;
            loop.quit();
        });
    loop.exec();
    f.answerMs = clock.elapsed();
    // Read as soon as the loop returns; later, the open gap would grow with this function's own
    // work.
    f.longestBlockMs = watch.longestMs();
    f.peakMiB = statusMiB("VmHWM:");
    const QStringList failures = capture.linesStartingWith(QStringLiteral("Failure Response: "));
    capture.restore();
    f.outcome = designs >= 0  ? QStringLiteral("delivered, %1 designs").arg(designs)
        : !failures.isEmpty() ? failures.first().left(110)
                              : QStringLiteral("no answer in 60 s");
    return f;
}

// The outcome shown is that of the last run, so runs must not be empty. Both bars are held against
// the worst run, not the median.
void printFigures(const char *label, qint64 bodyBytes, const std::vector<Figures> &runs)
{
    std::vector<qint64> answer, block;
    double peak = 0, before = 0;
    for (const Figures &f : runs) {
        answer.push_back(f.answerMs);
        block.push_back(f.longestBlockMs);
        peak = std::max(peak, f.peakMiB);
        before = std::max(before, f.beforeMiB);
    }
    const Stats a = stats(answer), b = stats(block);
    std::printf("%s (%.2f MB body)\n", label, double(bodyBytes) / 1e6);
    std::printf("  outcome: %s\n", qPrintable(runs.back().outcome));
    std::printf("  answer            median %5lld ms   max %5lld ms\n", (long long)a.median, (long long)a.max);
    std::printf("  main-thread block median %5lld ms   max %5lld ms   (bar %lld ms: %s)\n", (long long)b.median,
                (long long)b.max, (long long)kBlockBarMs, b.max <= kBlockBarMs ? "met" : "MISSED");
    std::printf("  peak resident     %7.1f MiB (before the request %.1f MiB)   (bar %.0f MiB: %s)\n", peak, before,
                kPeakBarMiB, peak < kPeakBarMiB ? "met" : "MISSED");
    std::fflush(stdout);
}

// The handler keeps a reference to body, so the caller's string has to outlive the server, which
// is local to this function.
void benchCatalog(const char *label, const std::string &body, int runs)
{
    TestHelpers::HttpServer http;
    http.server().Get(
        ".*", [&body](const httplib::Request &, httplib::Response &res) { res.set_content(body, "application/json"); });
    http.start();
    TestHelpers::ScopedEnv env("AMPORA_API_BASE_URL", (http.base() + QStringLiteral("/charge/api/")).toUtf8());
    std::vector<Figures> figures;
    for (int i = 0; i < runs; ++i)
        figures.push_back(fetchCatalog());
    printFigures(label, static_cast<qint64>(body.size()), figures);
}

void benchCover(const char *label, const QByteArray &png, int runs)
{
    TestHelpers::HttpServer http;
    http.server().Get(".*", [&png](const httplib::Request &, httplib::Response &res) {
        res.set_content(png.toStdString(), "image/png");
    });
    http.start();
    std::vector<Figures> figures;
    for (int i = 0; i < runs; ++i) {
        // A new cache folder, loader and view, and a different URL for each run, so no run is
        // answered from what an earlier one stored.
        QTemporaryDir cache;
        ImageLoader::Options options;
        options.diskCacheDirectory = cache.path();
        ImageLoader loader(options);
        ImageView view;
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&loader, &ImageLoader::finished, [&](const QUrl &, bool result) {
            ok = result;
            loop.quit();
        });
        Figures f;
        f.beforeMiB = statusMiB("VmRSS:");
        resetPeak();
        BlockWatch watch;
        QElapsedTimer clock;
        clock.start();
        loader.load(QUrl(http.base() + QStringLiteral("/cover-%1.png").arg(i)), &view, 0);
        loop.exec();
        f.answerMs = clock.elapsed();
        f.longestBlockMs = watch.longestMs();
        f.peakMiB = statusMiB("VmHWM:");
        f.outcome = ok ? QStringLiteral("decoded, %1 x %2").arg(view.image().width()).arg(view.image().height())
                       : QStringLiteral("refused");
        figures.push_back(f);
    }
    printFigures(label, png.size(), figures);
}

// An endpoint that answers every send with 200 and a 2 GiB body.
void benchAnalyticsAnswer(const char *label, int runs)
{
    constexpr qint64 kBody = qint64(2) * 1024 * 1024 * 1024;
    TestHelpers::HttpServer http;
    http.server().Post(".*", [](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(size_t(kBody), "application/json",
                                 [](size_t, size_t length, httplib::DataSink &sink) {
                                     // The body is made piece by piece, at most 256 KiB per call,
                                     // because the server shares this process and a whole 2 GiB
                                     // body in memory would swamp the peak being measured. Read to
                                     // the end, it takes at least 8192 such calls.
                                     const std::string chunk(std::min<size_t>(length, 256 * 1024), '1');
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    http.start();
    std::vector<Figures> figures;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        AnalyticsSettings settings;
        settings.token = QStringLiteral("0123456789abcdef0123456789abcdef");
        settings.storageDir = dir.path();
        settings.serverURL = http.base() + QStringLiteral("/track");
        settings.trackAutomaticEvents = false;
        AnalyticsClient client(settings);
        client.track(QStringLiteral("Bench"));
        client.queuedCount();
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool success, int) {
            ok = success;
            loop.quit();
        });
        Figures f;
        f.beforeMiB = statusMiB("VmRSS:");
        resetPeak();
        BlockWatch watch;
        QElapsedTimer clock;
        clock.start();
        client.flush();
        loop.exec();
        f.answerMs = clock.elapsed();
        f.longestBlockMs = watch.longestMs();
        f.peakMiB = statusMiB("VmHWM:");
        f.outcome = ok ? QStringLiteral("taken as sent") : QStringLiteral("send failed, events kept");
        figures.push_back(f);
    }
    // The size printed is that of the offered body, 2147.48 MB, not what the client read of it.
    printFigures(label, kBody, figures);
}

// Counts files directly in the folder, hidden ones included, with links and subfolders left out; a
// missing folder gives 0. Partial downloads count as far as they are written there.
qint64 folderBytes(const QString &path)
{
    qint64 total = 0;
    for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        total += f.size();
    return total;
}

// Thirty designs of 20 MiB: each preview closed after a second, then each
// watched to the end, with a 100 MiB budget.
void benchCacheBrowsing(const char *label, int runs)
{
    constexpr qint64 kVideo = 20 * 1024 * 1024;
    // Room for five whole videos of the thirty, so the cache can stay within it only by dropping
    // earlier ones.
    constexpr qint64 kBudget = 100 * 1024 * 1024;
    constexpr int kDesigns = 30;
    TestHelpers::HttpServer http;
    // About 10 MiB/s, so a second's preview sees a part of the file.
    http.server().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(size_t(kVideo), "video/mp4", [](size_t, size_t length, httplib::DataSink &sink) {
            // Each piece of at most 64 KiB costs at least 6 ms, and 20 MiB is 320 such pieces, so
            // a full download takes at least 1.92 s and a preview of one second gets about half at
            // most.
            const std::string chunk(std::min<size_t>(length, 64 * 1024), 'v');
            QThread::usleep(6000);
            return sink.write(chunk.data(), chunk.size());
        });
    });
    http.start();
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        CacheManager cache(dir.path());
        cache.setBudget(kBudget);
        const double before = statusMiB("VmRSS:");
        resetPeak();
        qint64 mostOnDisk = 0;
        QTimer diskWatch;
        // Samples every 50 ms while the waits below run the event loop, so a peak shorter than
        // that can be missed.
        QObject::connect(&diskWatch, &QTimer::timeout, [&] { mostOnDisk = std::max(mostOnDisk, folderBytes(dir.path())); });
        diskWatch.start(50);
        // Previews left after a second.
        for (int i = 0; i < kDesigns; ++i) {
            // Passed along with the request; its destruction at the end of each pass is what ends
            // the preview. Declared before the wait, it lives for the whole second.
            auto preview = std::make_unique<QObject>();
            cache.getFile(http.base() + QStringLiteral("/designs/preview-%1.mp4").arg(i), [](const Result<QUrl> &) {},
                          preview.get());
            QEventLoop wait;
            QTimer::singleShot(1000, &wait, &QEventLoop::quit);
            wait.exec();
        }
        const qint64 afterPreviews = folderBytes(dir.path());
        // Then each one watched: downloaded whole.
        int stored = 0;
        for (int i = 0; i < kDesigns; ++i) {
            QEventLoop wait;
            // No such object is passed here, and the callback ends the wait. The "watched" names
            // differ from the "preview" ones, so these requests ask for other URLs than the
            // previews did.
            cache.getFile(http.base() + QStringLiteral("/designs/watched-%1.mp4").arg(i),
                          [&](const Result<QUrl> &r) {
                              // Counts successful results, not files still on disk: thirty can be
                              // stored while only five fit the budget.
                              stored += r.isSuccess() ? 1 : 0;
                              wait.quit();
                          });
            wait.exec();
        }
        diskWatch.stop();
        mostOnDisk = std::max(mostOnDisk, folderBytes(dir.path()));
        std::printf("%s, run %d\n", label, run + 1);
        std::printf("  after 30 previews of a second: %.1f MiB on disk\n", double(afterPreviews) / 1048576.0);
        std::printf("  after 30 watched: %d stored, %.1f MiB on disk, at most %.1f MiB at any time   "
                    "(budget %.0f MiB: %s)\n",
                    stored, double(folderBytes(dir.path())) / 1048576.0, double(mostOnDisk) / 1048576.0,
                    double(kBudget) / 1048576.0, mostOnDisk <= kBudget ? "met" : "MISSED");
        std::printf("  peak resident     %7.1f MiB (before %.1f MiB)\n", statusMiB("VmHWM:"), before);
        std::fflush(stdout);
    }
}

struct Scenario {
    const char *label;
    std::function<void(const char *label, int runs)> run;
};

std::vector<Scenario> scenarios()
{
    // The body is made only when the scenario runs, so listing the scenarios builds none of them.
    // The temporary from make() lives until benchCatalog() returns, as its handler needs.
    const auto catalog = [](std::function<std::string()> make) {
        return [make](const char *label, int runs) { benchCatalog(label, make(), runs); };
    };
    const auto cover = [](std::function<QByteArray()> make) {
        return [make](const char *label, int runs) { benchCover(label, make(), runs); };
    };
    // A scenario's place in this list is the number given to --scenario; parent and child build
    // the same list, so they agree.
    return {
        {"largest accepted catalog: every count at its bound, body just under the cap", catalog(largestAccepted)},
        {"refused: one collection of 5.59 million empty designs, under the former 16 MiB cap",
         catalog([] { return R"({"collections":[{"designs":[)" + repeated("{}", 5590000) + "]}]}"; })},
        {"refused: one collection of 690,000 empty designs, under the cap",
         catalog([] { return R"({"collections":[{"designs":[)" + repeated("{}", 690000) + "]}]}"; })},
        {"refused: 2 MB of nesting", catalog([] { return R"({"x":)" + std::string(2000000, '['); })},
        {"cover bomb: 100000 x 100000 RGBA declared",
         cover([] { return TestHelpers::zeroPng(100000, 100000, 6, 8, 1 << 20); })},
        {"cover bomb: 6000 x 6000 RGBA, complete", cover([] { return TestHelpers::zeroPng(6000, 6000); })},
        {"largest cover accepted: 2700 x 2700 RGBA of zeros, scaled to 2048",
         cover([] { return TestHelpers::zeroPng(2700, 2700); })},
        {"analytics: every send answered 200 with a 2 GiB body", benchAnalyticsAnswer},
        {"media cache: thirty 20 MiB designs browsed, then watched, 100 MiB budget", benchCacheBrowsing},
    };
}

} // namespace

// Each scenario runs in a process of its own, so none inherits the memory
// another one left behind.
int main(int argc, char **argv)
{
    TestEnvironment::isolateUserFolders();
    // Has to come before QApplication, which picks its platform when constructed; a value set by
    // the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = std::max(1, intArg(argc, argv, "--runs", 5));
    const std::vector<Scenario> all = scenarios();

    // Child mode, entered when the loop below starts this program again. An index past the end
    // exits with 1, which the parent reports as not finished.
    if (hasFlag(argc, argv, "--scenario")) {
        const int index = intArg(argc, argv, "--scenario", 0);
        if (index >= int(all.size()))
            return 1;
        all[size_t(index)].run(all[size_t(index)].label, runs);
        return 0;
    }
    std::printf("%d runs of each scenario, each scenario in a fresh process\n\n", runs);
    // Flushed first because the children write straight to the same stdout, and text still
    // buffered here would come out after theirs.
    std::fflush(stdout);
    int failures = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--scenario"), QString::number(i), QStringLiteral("--runs"), QString::number(runs)});
        // A scenario that times out or exits with an error is counted, and the rest still run.
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            std::printf("%s: the scenario did not finish\n", all[i].label);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
