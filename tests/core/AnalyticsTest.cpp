// The analytics client: its queue file and batches to a loopback endpoint.
#include "RawServer.h"
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "analytics/MixPanelHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

using TestHelpers::RawServer;
using TestHelpers::waitUntil;
using TestHelpers::writeAll;

namespace {

// Reads the file afresh on each call, one JSON value per non-empty line. A file that cannot be
// opened gives the same empty list as an empty file, while a malformed line makes parse throw and
// so fails the test.
std::vector<nlohmann::json> queueLines(const QString &path)
{
    std::vector<nlohmann::json> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            out.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return out;
}

// A collector endpoint on loopback that answers with a chosen status, and
// can hold its answer back until the test lets it go.
struct Collector {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Atomic because the test sets it while a server thread may read it. The handler reads it
    // after its wait, so a held request answers with the status in force when it is let go.
    std::atomic<int> status{200};
    // Guards holding and batches, which the handler and the test's thread both use.
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    std::vector<nlohmann::json> batches;

    Collector()
    {
        server.Post("/track", [this](const httplib::Request &req, httplib::Response &res) {
            std::unique_lock lock(mutex);
            // Stored before the wait, so batchCount() shows that a request has arrived while its
            // answer is still held. A body that is not JSON is stored as a discarded value instead
            // of throwing in the server's thread.
            batches.push_back(nlohmann::json::parse(req.body, nullptr, false));
            released.wait(lock, [this] { return !holding; });
            res.status = status;
            res.set_content("{}", "application/json");
        });
        // Bound before the thread starts, so port is set by the time the constructor returns and
        // url() can be used.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~Collector()
    {
        // Let go first: a handler still waiting would never return, and the join below would hang.
        hold(false);
        server.stop();
        thread.join();
    }
    void hold(bool on)
    {
        {
            std::lock_guard lock(mutex);
            holding = on;
        }
        released.notify_all();
    }
    size_t batchCount()
    {
        std::lock_guard lock(mutex);
        return batches.size();
    }
    // Returns a copy made under the lock, so the caller can keep it while more requests come in;
    // an index past the end throws.
    nlohmann::json batch(size_t i)
    {
        std::lock_guard lock(mutex);
        return batches.at(i);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/track").arg(port); }
};

// Collects one id per event, in order. "properties" reads $insert_id inside the event's
// properties, and any other word reads the top-level insert_id, as in the queue file. A missing id
// becomes an empty string, so the result is as long as the input.
std::vector<std::string> insertIds(const std::vector<nlohmann::json> &events, const char *where)
{
    std::vector<std::string> ids;
    for (const nlohmann::json &e : events)
        ids.push_back(std::string(where) == "properties" ? e["properties"].value("$insert_id", std::string())
                                                         : e.value("insert_id", std::string()));
    return ids;
}

// Turns a batch's JSON array into the form queueLines() returns, so insertIds() takes either.
std::vector<nlohmann::json> asList(const nlohmann::json &batch)
{
    return std::vector<nlohmann::json>(batch.begin(), batch.end());
}

// What this process prints on stderr while alive.
class StderrLines {
public:
    // Points descriptor 2 at a temporary file and keeps a duplicate of the old one. The flush
    // comes first so that text already buffered still goes to the real stderr.
    StderrLines()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrLines()
    {
        // Flushed before the descriptor is put back, so that pending text lands in the file and
        // not on the real stderr. file_ is destroyed only after this body has run.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QStringList startingWith(const QString &prefix)
    {
        std::fflush(stderr);
        // A second handle with its own read position, so reading from the start does not move the
        // place where stderr goes on writing.
        QFile reader(file_.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            return {};
        // Escaped because the prefix is plain text: one used below ends in an open bracket, which
        // would not be a valid expression on its own.
        return QString::fromUtf8(reader.readAll())
            .split(u'\n', Qt::SkipEmptyParts)
            .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// Settings for a client that stores its files in dir, which has to outlive it because only the
// path is passed on. Without a server the events stay local. Automatic events are off, since the
// tests compare exact counts and the last line of the queue.
AnalyticsSettings settingsIn(const QTemporaryDir &dir, const QString &server = {})
{
    AnalyticsSettings s;
    s.token = QStringLiteral("0123456789abcdef0123456789abcdef");
    s.storageDir = dir.path();
    s.serverURL = server;
    s.trackAutomaticEvents = false;
    return s;
}

} // namespace

TEST(Analytics, EventsGoToTheQueueFileWithARandomStableDistinctId)
{
    QTemporaryDir dir;
    QString firstId;
    {
        // The client lives in its own block, so the file is read after it is gone and the later
        // client starts from what it left on disk.
        AnalyticsClient client(settingsIn(dir));
        firstId = client.distinctId();
        EXPECT_FALSE(QUuid::fromString(firstId).isNull());
        client.track(QStringLiteral("Charge-View"), {{QStringLiteral("Video"), QStringLiteral("default.mp4")}});
        client.track(QStringLiteral("Home-View"));
    }
    const auto lines = queueLines(dir.path() + QStringLiteral("/events.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "Charge-View");
    EXPECT_EQ(lines[0]["properties"]["Video"], "default.mp4");
    EXPECT_EQ(lines[0]["distinct_id"], firstId.toStdString());
    // The bound also fixes the unit: a time in seconds would be about a thousand times smaller and
    // fail.
    EXPECT_GT(lines[0]["time"].get<long long>(), 1'600'000'000'000LL);
    EXPECT_EQ(lines[1]["event"], "Home-View");

    // The id is made once per installation, and is no machine identifier.
    AnalyticsClient again(settingsIn(dir));
    EXPECT_EQ(again.distinctId(), firstId);
    EXPECT_EQ(again.queuedCount(), 2) << "queued events survive a restart";
    QTemporaryDir other;
    // Same process and machine, different folder: an id derived from the machine would come out
    // equal here.
    AnalyticsClient elsewhere(settingsIn(other));
    EXPECT_NE(elsewhere.distinctId(), firstId);
}

TEST(Analytics, MainInstanceReceivesTheHelpersEvents)
{
    QTemporaryDir dir;
    AnalyticsSettings s = settingsIn(dir);
    // If a main instance already exists, client stays null and the assertion below stops the test,
    // so the instance is not replaced.
    AnalyticsClient *client = AnalyticsClient::mainInstance() ? nullptr : AnalyticsClient::initialize(s);
    ASSERT_TRUE(client) << "nothing else in this process made a main instance";
    EXPECT_EQ(AnalyticsClient::mainInstance(), client);
    MixPanelHelper::logEvent(QStringLiteral("Preview-Click"), {});
    EXPECT_EQ(queueLines(client->queueFilePath()).back()["event"], "Preview-Click");
    // The test owns the instance, and deleting it must also clear mainInstance(), or the next
    // logEvent would reach a dead object.
    delete client;
    EXPECT_EQ(AnalyticsClient::mainInstance(), nullptr);
    MixPanelHelper::logEvent(QStringLiteral("Ignored")); // no client: nothing, no crash
}

TEST(Analytics, BatchReachesTheEndpointAndAFailedSendLosesNothing)
{
    Collector collector;
    QTemporaryDir dir;
    AnalyticsClient client(settingsIn(dir, collector.url()));
    for (int i = 0; i < 3; ++i)
        client.track(QStringLiteral("Event-%1").arg(i));

    collector.status = 500;
    // ok starts as the opposite of what the first send should report, so the check below passes
    // only if the signal really brought false.
    bool done = false, ok = true;
    QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool success, int) {
        done = true;
        ok = success;
    });
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.queuedCount(), 3);
    EXPECT_EQ(queueLines(client.queueFilePath()).size(), 3u) << "a failed send keeps the events";

    collector.status = 200;
    // Reset before the second flush; otherwise the wait would end at once on the first send's
    // result.
    done = false;
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(client.queuedCount(), 0);
    EXPECT_TRUE(queueLines(client.queueFilePath()).empty());
    // Two, because the collector also records the batch it answered with 500.
    ASSERT_EQ(collector.batchCount(), 2u);
    // The handler returns before its answer goes out, so once the send has finished nothing is
    // changing batches and it can be read without the lock.
    const nlohmann::json &batch = collector.batches.back();
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0]["event"], "Event-0");
    // The test passed neither value to track(): the client puts both into the properties of what
    // it sends, whereas the queue file has distinct_id at the top level.
    EXPECT_EQ(batch[0]["properties"]["token"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(batch[0]["properties"]["distinct_id"], client.distinctId().toStdString());
}

TEST(Analytics, UnreachableEndpointKeepsEventsAndNoEndpointKeepsThemLocal)
{
    QTemporaryDir dir;
    // A port nobody listens on.
    AnalyticsClient client(settingsIn(dir, QStringLiteral("http://127.0.0.1:9/track")));
    client.track(QStringLiteral("A"));
    bool done = false;
    QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool, int) { done = true; });
    client.flush();
    // A refused connection must still end in flushFinished, or this wait runs out.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(client.queuedCount(), 1);

    QTemporaryDir local;
    AnalyticsClient offline(settingsIn(local));
    offline.track(QStringLiteral("B"));
    offline.flush();
    // With no endpoint flush() must not start a send at all, so this is checked at once, without
    // waiting for a signal.
    EXPECT_FALSE(offline.isSending());
    EXPECT_EQ(offline.queuedCount(), 1);
}

TEST(Analytics, QueueIsBoundedAndSurvivesATornLine)
{
    QTemporaryDir dir;
    {
        AnalyticsClient client(settingsIn(dir));
        // Five events past the bound, so the queue has to drop some. The count is only checked as
        // an upper limit because room is made by dropping several at a time.
        for (int i = 0; i < AnalyticsClient::kMaxQueuedEvents + 5; ++i)
            client.track(QStringLiteral("E%1").arg(i));
        EXPECT_LE(client.queuedCount(), AnalyticsClient::kMaxQueuedEvents);
    }
    const auto lines = queueLines(dir.path() + QStringLiteral("/events.jsonl"));
    EXPECT_LE(int(lines.size()), AnalyticsClient::kMaxQueuedEvents);
    // The loop's last index is the bound plus 4, hence this name.
    EXPECT_EQ(lines.back()["event"], QStringLiteral("E%1").arg(AnalyticsClient::kMaxQueuedEvents + 4).toStdString())
        << "the newest events are kept";

    // A process killed mid-write leaves half a line: it is dropped, the rest kept.
    QFile f(dir.path() + QStringLiteral("/events.jsonl"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    // No newline follows, as after an interrupted write, so a plain append would join the next
    // event to this fragment.
    f.write("{\"event\":\"Tor");
    f.close();
    AnalyticsClient reopened(settingsIn(dir));
    EXPECT_EQ(reopened.queuedCount(), int(lines.size()));
    reopened.track(QStringLiteral("After"));
    // queueLines() parses every line and throws on a broken one, so this also shows that the
    // fragment has left the file and "After" has a line of its own.
    EXPECT_EQ(queueLines(reopened.queueFilePath()).back()["event"], "After");
}

TEST(Analytics, ASendRemovesExactlyTheEventsItCarried)
{
    const struct {
        int queued; // before the send
        int during; // tracked while the batch is on its way
    } cases[] = {
        {3, 2},
        // The bound is passed mid-send: the oldest tenth, the batch among
        // them, is dropped before the server answers.
        {AnalyticsClient::kMaxQueuedEvents, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.queued);
        Collector collector;
        QTemporaryDir dir;
        AnalyticsClient client(settingsIn(dir, collector.url()));
        for (int i = 0; i < c.queued; ++i)
            client.track(QStringLiteral("E%1").arg(i));
        // Held before the flush, so the answer cannot come in before the events tracked during the
        // send.
        collector.hold(true);
        bool done = false, ok = false;
        QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool success, int) {
            done = true;
            ok = success;
        });
        client.flush();
        // The batch is now at the collector and its answer is still held, which is the moment the
        // next events have to be tracked.
        ASSERT_TRUE(waitUntil([&] { return collector.batchCount() == 1; }));
        for (int i = 0; i < c.during; ++i)
            client.track(QStringLiteral("During%1").arg(i));
        // Taken after the bound may have dropped events but before the answer is handled, so any
        // later difference comes from the send alone.
        const std::vector<std::string> beforeReply = insertIds(queueLines(client.queueFilePath()), "queue");
        collector.hold(false);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(ok);

        const std::vector<std::string> sentIds = insertIds(asList(collector.batch(0)), "queue");
        // One send carries at most kMaxBatch events, so a full queue goes out only in part.
        ASSERT_EQ(int(sentIds.size()), std::min(c.queued, AnalyticsClient::kMaxBatch));
        const std::set<std::string> sent(sentIds.begin(), sentIds.end());
        std::vector<std::string> expected;
        // What should remain is the earlier queue without the sent ids, in the same order. In the
        // second case the sent events are already gone, so a client that removed as many events
        // from the front as it had sent would lose unsent ones and fail here.
        for (const std::string &id : beforeReply) {
            if (!sent.count(id))
                expected.push_back(id);
        }
        EXPECT_EQ(insertIds(queueLines(client.queueFilePath()), "queue"), expected);
        EXPECT_EQ(client.queuedCount(), int(expected.size()));
        EXPECT_EQ(queueLines(client.queueFilePath()).back()["event"],
                  QStringLiteral("During%1").arg(c.during - 1).toStdString());
    }
}

TEST(Analytics, InsertIdsStayTheSameAcrossRetriesAndRestarts)
{
    Collector collector;
    QTemporaryDir dir;
    std::vector<std::string> queued;
    {
        AnalyticsClient client(settingsIn(dir, collector.url()));
        for (int i = 0; i < 3; ++i)
            client.track(QStringLiteral("Event-%1").arg(i));
        queued = insertIds(queueLines(client.queueFilePath()), "queue");
        // The server took the batch but the answer never made it back.
        collector.status = 503;
        bool done = false;
        QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool, int) { done = true; });
        client.flush();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    ASSERT_EQ(queued.size(), 3u);
    // A set drops duplicates, so three entries mean three different ids.
    EXPECT_EQ(std::set<std::string>(queued.begin(), queued.end()).size(), 3u) << "one id per event";
    for (const std::string &id : queued)
        EXPECT_FALSE(id.empty());

    collector.status = 200;
    AnalyticsClient restarted(settingsIn(dir, collector.url()));
    // Serves as result and as end mark: only a successful send ends the wait below.
    bool ok = false;
    QObject::connect(&restarted, &AnalyticsClient::flushFinished, [&](bool success, int) { ok = success; });
    restarted.flush();
    ASSERT_TRUE(waitUntil([&] { return ok; }));
    ASSERT_EQ(collector.batchCount(), 2u);
    // Batch 0 is the one answered with 503, batch 1 the retry by the new client, which knows the
    // ids only from the file. Both must match the queue, order included.
    EXPECT_EQ(insertIds(asList(collector.batch(0)), "properties"), queued);
    EXPECT_EQ(insertIds(asList(collector.batch(1)), "properties"), queued) << "the retry can be told apart";
}

TEST(Analytics, FailedSendsAreRetriedLessAndLessOften)
{
    Collector collector;
    collector.status = 500;
    QTemporaryDir dir;
    AnalyticsSettings s = settingsIn(dir, collector.url());
    s.flushIntervalMs = 40;
    AnalyticsClient client(s);
    client.track(QStringLiteral("A"));
    EXPECT_EQ(client.flushDelayMs(), s.flushIntervalMs);

    // Left to its timer against a failing server for a while, the client
    // asks at most as often as the doubling waits allow (a busy machine only
    // makes it fewer); a fixed interval would ask about 30 times.
    const int window = 1200;
    int allowed = 0;
    // Counts the sends that fit in the window if each wait runs a tenth short, to allow for early
    // timers. From 40 ms they fall at 36, 108, 252, 540 and 1116 ms; as long as the cap is at
    // least 16 times the interval, the next is past 1200 and allowed is 5.
    for (qint64 at = 0, wait = s.flushIntervalMs; at + wait * 9 / 10 <= window; ++allowed) {
        at += wait * 9 / 10;
        wait = std::min<qint64>(wait * 2, qint64(s.flushIntervalMs) * AnalyticsClient::kMaxBackoffFactor);
    }
    // Expected to run for the whole window; it ends early only when there has been one send too
    // many.
    EXPECT_FALSE(waitUntil([&] { return int(collector.batchCount()) > allowed; }, window));
    EXPECT_LE(int(collector.batchCount()), allowed);
    // Without this, a client that gave up after its first failure would also pass the limit above.
    EXPECT_TRUE(waitUntil([&] { return collector.batchCount() >= 2; })) << "it keeps trying";

    // Each failure doubles the wait, up to its cap; a success resets it.
    client.disconnect();
    QTemporaryDir manualDir;
    // A fresh client in its own folder, so its delay starts from the base and the failures counted
    // below are its own.
    AnalyticsClient manual(settingsIn(manualDir, collector.url()));
    const int base = manual.flushDelayMs();
    manual.track(QStringLiteral("B"));
    bool done = false;
    QObject::connect(&manual, &AnalyticsClient::flushFinished, [&](bool, int) { done = true; });
    for (int failures = 1; failures <= 6; ++failures) {
        done = false;
        manual.flush();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // The factor is 2 after one failure, 4 after two and 64 after six, unless
        // kMaxBackoffFactor is lower and takes over.
        EXPECT_EQ(manual.flushDelayMs(), base * std::min(1 << failures, AnalyticsClient::kMaxBackoffFactor))
            << failures << " failures";
    }
    collector.status = 200;
    done = false;
    manual.flush();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(manual.flushDelayMs(), base);
}

TEST(Analytics, AHugeQueueFileIsReadAwayFromTheCallerAndOnlyItsNewestPart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    const QString path = dir.path() + QStringLiteral("/events.jsonl");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Old junk of many times the read bound, then more whole events than
        // the queue keeps.
        const QByteArray junk(1024 * 1024, 'x');
        // The junk has no line break, so it forms a single line at least eight times as long as
        // the client may read.
        for (qint64 written = 0; written < 8 * AnalyticsClient::kMaxQueueReadBytes; written += junk.size())
            ASSERT_EQ(f.write(junk), junk.size());
        // Ends the junk, so that the first event starts on a line of its own.
        f.write("\n");
        for (int i = 0; i < AnalyticsClient::kMaxQueuedEvents + 500; ++i) {
            const nlohmann::json e = {{"event", "Old-" + std::to_string(i)},
                                      {"properties", nlohmann::json::object()},
                                      {"time", 1'700'000'000'000LL + i},
                                      {"insert_id", "id" + std::to_string(i)}};
            f.write(QByteArray::fromStdString(e.dump()) + '\n');
        }
    }
    const qint64 hugeSize = QFileInfo(path).size();

    AnalyticsClient client(settingsIn(dir));
    // Nothing of the file was taken in by the time the constructor returned.
    EXPECT_EQ(client.queueBytesRead(), 0);
    // Tracked before the file has been read, so the client has to join this event to the older
    // ones later.
    client.track(QStringLiteral("Early"));
    bool loaded = false;
    // Connected only after construction and track(), so the test also requires that loading does
    // not finish inside either of them.
    QObject::connect(&client, &AnalyticsClient::queueLoaded, [&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }));

    EXPECT_GT(client.queueBytesRead(), 0);
    EXPECT_LE(client.queueBytesRead(), AnalyticsClient::kMaxQueueReadBytes);
    // The file alone holds 500 events too many and "Early" adds one, so the queue must end up
    // exactly full.
    EXPECT_EQ(client.queuedCount(), AnalyticsClient::kMaxQueuedEvents);
    const auto lines = queueLines(path);
    ASSERT_EQ(int(lines.size()), AnalyticsClient::kMaxQueuedEvents);
    // hugeSize is over eight times the read bound, so the file can only pass by being rewritten
    // without the junk.
    EXPECT_LT(QFileInfo(path).size(), hugeSize / 8);
    EXPECT_EQ(lines.back()["event"], "Early") << "tracked while the file was read, kept after it";
    // The newest stored event comes just before "Early". Its number is the last the writing loop
    // used, the bound plus 499.
    EXPECT_EQ(lines[lines.size() - 2]["event"], "Old-" + std::to_string(AnalyticsClient::kMaxQueuedEvents + 499));
    // The id is the one from the file: loading must not give old events new ids.
    EXPECT_EQ(lines[lines.size() - 2]["insert_id"], "id" + std::to_string(AnalyticsClient::kMaxQueuedEvents + 499));
}

TEST(Analytics, AQueueThatCannotBeWrittenIsSaidOnce)
{
    const struct {
        const char *name;
        // Makes the storage path unusable in one way; false means the case cannot be set up here,
        // and the loop skips it.
        std::function<bool(const QString &storage)> spoil;
    } cases[] = {
        {"a file where the folder goes",
         [](const QString &storage) {
             QFile f(storage);
             return f.open(QIODevice::WriteOnly);
         }},
        {"a folder where the queue file goes",
         [](const QString &storage) { return QDir().mkpath(storage + QStringLiteral("/events.jsonl")); }},
        {"a read-only folder",
         [](const QString &storage) {
             // The superuser writes anyway: nothing to show there.
             return ::geteuid() != 0 && QDir().mkpath(storage)
                 && QFile::setPermissions(storage, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // One level below the temporary folder, so that a case can put a file in its place or take
        // away its permissions.
        const QString storage = dir.path() + QStringLiteral("/analytics");
        if (!c.spoil(storage))
            continue;
        AnalyticsSettings s = settingsIn(dir);
        s.storageDir = storage;
        // Set up before the client and still in place after its destructor, so a message printed
        // at either end is counted too.
        StderrLines err;
        {
            AnalyticsClient client(s);
            // Three events give the client several chances to complain, yet only one line may
            // appear.
            for (int i = 0; i < 3; ++i)
                client.track(QStringLiteral("E%1").arg(i));
            EXPECT_EQ(client.queuedCount(), 3) << "kept while the app runs";
        }
        // The prefix stops at the bracket because the reason inside it differs from case to case;
        // the fixed end of the line is checked separately.
        const QStringList said = err.startingWith(QStringLiteral("ampora.analytics: cannot write the analytics queue ") + storage
                                                  + QStringLiteral("/events.jsonl ("));
        EXPECT_EQ(said.size(), 1) << qPrintable(said.join(QLatin1Char('\n')));
        for (const QString &line : said)
            EXPECT_TRUE(line.endsWith(QStringLiteral("); events are kept only while the app runs")))
                << qPrintable(line);
        // Entries cannot be deleted from a folder without write permission, so it is restored
        // before dir cleans up.
        QFile::setPermissions(storage, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

namespace {

// Answers the first send as `first` says, every later one with a short 200.
enum class Hostile { hugeBody, drip };

// Plays the collector at the socket level, where it can send answers that break off or never end.
// Each request runs the handler, which misbehaves on the first connection only, so one object
// serves both the failing send and the one after it.
struct HostileCollector {
    explicit HostileCollector(Hostile first)
        : server([this, first](int fd, const std::string &) {
            // The old value is compared, so only the first connection sees 0 and goes on to the
            // hostile part.
            if (connections++ > 0) {
                writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1\r\n"
                             "Connection: close\r\n\r\n1");
                return false;
            }
            if (first == Hostile::hugeBody) {
                // Announces 2 GiB and keeps sending until the client hangs up.
                if (!writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 2147483648\r\n\r\n"))
                    return false;
                const std::string chunk(256 * 1024, '1');
                // 8192 chunks of 256 KiB are exactly the 2147483648 bytes announced. A failed
                // write ends the loop, and only chunks written whole are counted.
                for (int i = 0; i < 8192 && writeAll(fd, chunk); ++i)
                    sent += qint64(chunk.size());
                return false;
            }
            // A byte every 100 ms, for ever as far as the client can tell.
            writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            // Stops after about 60 seconds even if the client stays, having sent at most 600 of
            // the 100000 bytes announced.
            for (int i = 0; i < 600 && writeAll(fd, "1"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        })
    {
    }
    QString url() const { return server.base() + QStringLiteral("/track"); }

    // Both counters are declared before server because its handler uses them: they are constructed
    // first and destroyed last.
    std::atomic<int> connections{0};
    std::atomic<qint64> sent{0};
    RawServer server;
};

} // namespace

TEST(Analytics, AHostileAnswerEndsTheSendAndTheNextOneGoes)
{
    for (const Hostile hostile : {Hostile::hugeBody, Hostile::drip}) {
        SCOPED_TRACE(hostile == Hostile::hugeBody ? "a 2 GiB answer" : "an answer dripped a byte at a time");
        HostileCollector collector(hostile);
        QTemporaryDir dir;
        AnalyticsClient client(settingsIn(dir, collector.url()));
        // The dripped answer makes progress every 100 ms, so a timeout on each read would not
        // fire; a limit on the whole send is what ends it.
        client.setSendDeadline(std::chrono::milliseconds(1500));
        client.track(QStringLiteral("Event"));

        // A count and not a flag, so that the end of the first send cannot be taken for the end of
        // the second.
        int finished = 0;
        bool ok = true;
        QObject::connect(&client, &AnalyticsClient::flushFinished, [&](bool success, int) {
            ++finished;
            ok = success;
        });
        client.flush();
        ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(client.queuedCount(), 1);
        // The client hung up long before the body's end.
        EXPECT_LT(collector.sent, qint64(256) * 1024 * 1024);

        // The same client sends again and gets the short 200, which shows that the aborted send
        // left it able to go on and that the kept event was delivered.
        client.flush();
        ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
        EXPECT_TRUE(ok);
        EXPECT_EQ(client.queuedCount(), 0);
    }
}
