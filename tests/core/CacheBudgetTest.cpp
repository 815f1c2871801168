// The media cache keeps to its budget by evicting the least recently
// served videos, never the kept ones; a download nobody waits for stops
// and leaves nothing; a disk that fills says so in the system's words.

#include "catalog/CacheManager.h"

#include "CatalogTestSupport.h"
#include "LoopbackHttpServer.h"
#include "Wait.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

using namespace TestHelpers;
using namespace CatalogTesting;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QStringList videos(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeIf([](const QString &n) { return n.startsWith(CacheManager::tempFilePrefix()); });
    return names;
}

// Files open by this process under a folder: a download's temporary file
// is open and unnamed, so only /proc shows it.
int openFilesUnder(const QString &dir)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget().startsWith(dir + u'/'))
            ++count;
    }
    return count;
}

// Serves /v/<name> as `size` bytes; sizes can be long, and given slowly.
class VideoServer {
public:
    explicit VideoServer(qint64 size, std::chrono::milliseconds perChunk = 0ms)
    {
        server_.server().Get(R"(/v/(.+))", [this, size, perChunk](const httplib::Request &, httplib::Response &res) {
            ++requests_;
            res.set_content_provider(
                size_t(size), "video/mp4",
                [this, perChunk](size_t offset, size_t length, httplib::DataSink &sink) {
                    const std::string chunk(std::min<size_t>(length, 64 * 1024), char('a' + offset % 26));
                    if (perChunk.count() > 0)
                        std::this_thread::sleep_for(perChunk);
                    if (!sink.write(chunk.data(), chunk.size())) {
                        hungUp_ = true;
                        return false;
                    }
                    sent_ += qint64(chunk.size());
                    return true;
                },
                [this](bool success) {
                    if (!success)
                        hungUp_ = true;
                });
        });
        server_.start();
    }

    QString url(const QString &name) const { return server_.base() + QStringLiteral("/v/") + name; }
    int requests() const { return requests_; }
    qint64 sent() const { return sent_; }
    bool hungUp() const { return hungUp_; }

private:
    HttpServer server_;
    std::atomic<int> requests_{0};
    std::atomic<qint64> sent_{0};
    std::atomic<bool> hungUp_{false};
};

Result<QUrl> fetch(CacheManager &cache, const QString &url)
{
    const auto call = startGet(cache, url);
    finish(call);
    EXPECT_EQ(call->calls, 1);
    return call->result.value_or(Result<QUrl>::failure(QStringLiteral("no answer")));
}

TEST(CacheBudget, LeastRecentlyServedGoFirstAndKeptOnesNever)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("cache"));
    CacheManager cache(dir);
    cache.setBudget(3 * kMiB);
    cache.setKeep([] { return QStringList{QStringLiteral("selected.mp4")}; });
    VideoServer server(kMiB);

    for (const char *name : {"selected.mp4", "a.mp4", "b.mp4"})
        ASSERT_TRUE(fetch(cache, server.url(QString::fromLatin1(name))).isSuccess()) << name;
    EXPECT_EQ(videos(dir), (QStringList{u"a.mp4"_qs, u"b.mp4"_qs, u"selected.mp4"_qs}));

    // Served again from the cache: a is now more recent than b.
    ASSERT_TRUE(fetch(cache, server.url(QStringLiteral("a.mp4"))).isSuccess());
    ASSERT_TRUE(fetch(cache, server.url(QStringLiteral("c.mp4"))).isSuccess());
    EXPECT_EQ(videos(dir), (QStringList{u"a.mp4"_qs, u"c.mp4"_qs, u"selected.mp4"_qs}));
    ASSERT_TRUE(fetch(cache, server.url(QStringLiteral("d.mp4"))).isSuccess());
    EXPECT_EQ(videos(dir), (QStringList{u"c.mp4"_qs, u"d.mp4"_qs, u"selected.mp4"_qs}));
    EXPECT_LE(cache.usedBytes(), 3 * kMiB);
    EXPECT_EQ(server.requests(), 5); // the second a came from the cache
}

TEST(CacheBudget, DownloadNobodyWaitsForStopsAndLeavesNothing)
{
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("cache"));
    CacheManager cache(dir);
    // 50 MiB at 64 KiB every 20 ms: about 16 s if nobody stops it.
    VideoServer server(50 * kMiB, 20ms);

    auto preview = std::make_unique<QObject>();
    bool answered = false;
    cache.getFile(server.url(QStringLiteral("long.mp4")), [&answered](const Result<QUrl> &) { answered = true; },
                  preview.get());
    ASSERT_TRUE(waitUntil([&] { return server.sent() > 256 * 1024; }));
    preview.reset(); // the preview closed

    ASSERT_TRUE(waitUntil([&] { return server.hungUp(); }));
    drainEvents();
    EXPECT_FALSE(answered);
    EXPECT_LT(server.sent(), 50 * kMiB);
    EXPECT_TRUE(videos(dir).isEmpty()) << videos(dir).join(u',').toStdString();
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(openFilesUnder(dir), 0);
}

// A small file system of its own stands in for a nearly full disk.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        ASSERT_TRUE(root_.isValid());
        mounted_ = ::mount("tmpfs", QFile::encodeName(root_.path()).constData(), "tmpfs", 0, "size=24m") == 0;
        if (!mounted_)
            GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(QFile::encodeName(root_.path()).constData(), MNT_DETACH);
    }
    QString dir() const { return root_.filePath(QStringLiteral("cache")); }

    QTemporaryDir root_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, BrowsingManyDesignsNeverFillsIt)
{
    CacheManager cache(dir());
    // A tenth of 24 MiB: room for one 2 MiB video at a time.
    EXPECT_LE(cache.budget(), 3 * kMiB);
    VideoServer server(2 * kMiB);
    for (int i = 0; i < 15; ++i) {
        const Result<QUrl> got = fetch(cache, server.url(QStringLiteral("design%1.mp4").arg(i)));
        ASSERT_TRUE(got.isSuccess()) << i << ": " << got.error().toStdString();
        EXPECT_LE(cache.usedBytes(), cache.budget());
    }
    EXPECT_EQ(videos(dir()), QStringList{QStringLiteral("design14.mp4")});
}

TEST_F(SmallDisk, AFullDiskIsSaidAsTheSystemSaysIt)
{
    CacheManager cache(dir());
    cache.setBudget(1024 * kMiB); // more than the disk holds
    VideoServer server(40 * kMiB);
    const Result<QUrl> got = fetch(cache, server.url(QStringLiteral("huge.mp4")));
    ASSERT_TRUE(got.isFailure());
    EXPECT_TRUE(got.error().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << got.error().toStdString();
    EXPECT_TRUE(videos(dir()).isEmpty());
}

} // namespace
