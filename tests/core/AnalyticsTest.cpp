// The analytics client: its queue file and batches to a loopback endpoint.
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "analytics/MixPanelHelper.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using TestHelpers::waitUntil;

namespace {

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

// A collector endpoint on loopback that answers with a chosen status.
struct Collector {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> status{200};
    std::mutex mutex;
    std::vector<nlohmann::json> batches;

    Collector()
    {
        server.Post("/track", [this](const httplib::Request &req, httplib::Response &res) {
            {
                std::lock_guard lock(mutex);
                batches.push_back(nlohmann::json::parse(req.body, nullptr, false));
            }
            res.status = status;
            res.set_content("{}", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~Collector()
    {
        server.stop();
        thread.join();
    }
    size_t batchCount()
    {
        std::lock_guard lock(mutex);
        return batches.size();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/track").arg(port); }
};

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
    EXPECT_GT(lines[0]["time"].get<long long>(), 1'600'000'000'000LL);
    EXPECT_EQ(lines[1]["event"], "Home-View");

    // The id is made once per installation, and is no machine identifier.
    AnalyticsClient again(settingsIn(dir));
    EXPECT_EQ(again.distinctId(), firstId);
    EXPECT_EQ(again.queuedCount(), 2) << "queued events survive a restart";
    QTemporaryDir other;
    AnalyticsClient elsewhere(settingsIn(other));
    EXPECT_NE(elsewhere.distinctId(), firstId);
}

TEST(Analytics, MainInstanceReceivesTheHelpersEvents)
{
    QTemporaryDir dir;
    AnalyticsSettings s = settingsIn(dir);
    AnalyticsClient *client = AnalyticsClient::mainInstance() ? nullptr : AnalyticsClient::initialize(s);
    ASSERT_TRUE(client) << "nothing else in this process made a main instance";
    EXPECT_EQ(AnalyticsClient::mainInstance(), client);
    MixPanelHelper::logEvent(QStringLiteral("Preview-Click"), {});
    EXPECT_EQ(queueLines(client->queueFilePath()).back()["event"], "Preview-Click");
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
    done = false;
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(client.queuedCount(), 0);
    EXPECT_TRUE(queueLines(client.queueFilePath()).empty());
    ASSERT_EQ(collector.batchCount(), 2u);
    const nlohmann::json &batch = collector.batches.back();
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0]["event"], "Event-0");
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
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(client.queuedCount(), 1);

    QTemporaryDir local;
    AnalyticsClient offline(settingsIn(local));
    offline.track(QStringLiteral("B"));
    offline.flush();
    EXPECT_FALSE(offline.isSending());
    EXPECT_EQ(offline.queuedCount(), 1);
}

TEST(Analytics, QueueIsBoundedAndSurvivesATornLine)
{
    QTemporaryDir dir;
    {
        AnalyticsClient client(settingsIn(dir));
        for (int i = 0; i < AnalyticsClient::kMaxQueuedEvents + 5; ++i)
            client.track(QStringLiteral("E%1").arg(i));
        EXPECT_LE(client.queuedCount(), AnalyticsClient::kMaxQueuedEvents);
    }
    const auto lines = queueLines(dir.path() + QStringLiteral("/events.jsonl"));
    EXPECT_LE(int(lines.size()), AnalyticsClient::kMaxQueuedEvents);
    EXPECT_EQ(lines.back()["event"], QStringLiteral("E%1").arg(AnalyticsClient::kMaxQueuedEvents + 4).toStdString())
        << "the newest events are kept";

    // A process killed mid-write leaves half a line: it is dropped, the rest kept.
    QFile f(dir.path() + QStringLiteral("/events.jsonl"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"event\":\"Tor");
    f.close();
    AnalyticsClient reopened(settingsIn(dir));
    EXPECT_EQ(reopened.queuedCount(), int(lines.size()));
    reopened.track(QStringLiteral("After"));
    EXPECT_EQ(queueLines(reopened.queueFilePath()).back()["event"], "After");
}
