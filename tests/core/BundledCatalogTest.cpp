// The starter catalog shipped with the program: where it is found, what it
// holds, which names it answers, and the media cache falling back on it
// when a download fails, against real loopback servers.
#include "catalog/BundledCatalog.h"
#include "catalog/CacheManager.h"
#include "catalog/CatalogJson.h"

#include "CatalogTestSupport.h"
#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "ScopedEnv.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestHelpers;
using namespace CatalogTesting;

namespace {

// Differs from kServedClip, so the content of a stored file shows which source it came from.
const QByteArray kBundledClip = "bundled clip bytes";
const QByteArray kServedClip = "served clip bytes";
const QByteArray kBundledCatalog
    = R"({"collections":[{"title":"Starter","designs":[{"id":1,"image":"clip.jpg","video":"clip.mp4"}]}]})";

// Creates missing parent folders and replaces a file that is already there, which a later test
// uses to spoil a good catalog. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that can't be opened distinct from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A bundle of our own in a temporary folder, named by AMPORA_BUNDLED_DIR.
class Bundle {
public:
    // dir_ is declared before env_ because its path is the variable's value. Destruction runs the
    // other way round, so env_ goes while the folder still exists.
    Bundle()
        : env_("AMPORA_BUNDLED_DIR", dir_.path().toUtf8())
    {
        writeFile(path(QStringLiteral("catalog/collections.json")), kBundledCatalog);
        writeFile(path(QStringLiteral("designs/clip.mp4")), kBundledClip);
    }
    QString path(const QString &sub) const { return dir_.filePath(sub); }
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// A loopback port nobody listens on: connections to it are refused.
int closedPort()
{
    int port = 0;
    // The socket is bound only to obtain a port number. It is closed before returning, as an open
    // listener would accept connections into its backlog and the client would wait instead of
    // being refused.
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

} // namespace

TEST(BundledCatalog, TheBuildTreeHoldsItBesideThePrograms)
{
    // nullopt removes the variable, which is not the same as setting it empty: the next test shows
    // that empty turns the lookup off.
    ScopedEnv unset("AMPORA_BUNDLED_DIR", std::nullopt);
    const std::optional<QString> dir = BundledCatalog::directory();
    ASSERT_TRUE(dir);
    // Both sides are cleaned because the expected path contains a \"..\" step and the comparison
    // is by text.
    EXPECT_EQ(QDir::cleanPath(*dir),
              QDir::cleanPath(TestEnvironment::binaryDir() + QStringLiteral("/../share/ampora")));

    // The sample catalog, decoded as the served one is.
    QFile sample(TestEnvironment::sampleDir() + QStringLiteral("/catalog/collections.json"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const Result<BaseResponse> served = CatalogJson::decodeBaseResponse(sample.readAll());
    ASSERT_TRUE(served) << served.error().toStdString();
    const std::optional<BaseResponse> bundled = BundledCatalog::load();
    ASSERT_TRUE(bundled);
    EXPECT_EQ(*bundled, served.value());
    // Guards the dereference in the loop below, and keeps an empty catalog from passing with
    // nothing checked.
    ASSERT_TRUE(bundled->collections && !bundled->collections->isEmpty());

    // Every cover and video it names is there, and the default video too.
    QStringList names{QStringLiteral("default.mp4")};
    // A design without an image or video adds an empty name. localFile() refuses that, so the gap
    // fails the test rather than being skipped.
    for (const CollectionModel &collection : *bundled->collections) {
        for (const DesignModel &design : collection.designs.value_or(QList<DesignModel>()))
            names << design.image.value_or(QString()) << design.video.value_or(QString());
    }
    for (const QString &name : names) {
        const std::optional<QString> file = BundledCatalog::localFile(name);
        ASSERT_TRUE(file) << name.toStdString();
        // Compares contents, not paths, as the bundle's copy and the sample lie in different
        // folders.
        EXPECT_EQ(readFile(*file), readFile(TestEnvironment::sampleDir() + QStringLiteral("/designs/") + name));
    }
}

TEST(BundledCatalog, FoundInTheDataFoldersAndNowhereWhenTurnedOff)
{
    QTemporaryDir data;
    // The bundle sits in an \"ampora\" subfolder because XDG_DATA_DIRS lists parent folders shared
    // by many programs; the variable AMPORA_BUNDLED_DIR names the bundle itself.
    ASSERT_TRUE(writeFile(data.filePath(QStringLiteral("ampora/catalog/collections.json")), kBundledCatalog));
    ASSERT_TRUE(writeFile(data.filePath(QStringLiteral("ampora/designs/clip.mp4")), kBundledClip));
    {
        // The data folders are looked at after the program's own: with the
        // variable naming a folder without a bundle, nothing is found...
        ScopedEnv only("AMPORA_BUNDLED_DIR", data.filePath(QStringLiteral("nothing-here")).toUtf8());
        // The build tree's bundle is still on disk, as the test above shows, yet it is not found:
        // a set variable replaces the other places instead of adding to them.
        EXPECT_FALSE(BundledCatalog::directory());
        EXPECT_FALSE(BundledCatalog::load());
        EXPECT_FALSE(BundledCatalog::localFile(QStringLiteral("default.mp4")));
    }
    {
        // ...and set but empty, none at all.
        ScopedEnv none("AMPORA_BUNDLED_DIR", QByteArray(""));
        EXPECT_TRUE(BundledCatalog::candidates().isEmpty());
        EXPECT_FALSE(BundledCatalog::directory());
    }
    // A bundle in an XDG data folder counts as one.
    ScopedEnv unset("AMPORA_BUNDLED_DIR", std::nullopt);
    ScopedEnv dataDirs("XDG_DATA_DIRS", data.path().toUtf8());
    // Read only after both variables are in place, since the list depends on them.
    const QStringList candidates = BundledCatalog::candidates();
    EXPECT_TRUE(candidates.contains(data.filePath(QStringLiteral("ampora")))) << candidates.join(u' ').toStdString();
    EXPECT_LT(candidates.indexOf(QDir::cleanPath(TestEnvironment::binaryDir() + QStringLiteral("/../share/ampora"))),
              candidates.indexOf(data.filePath(QStringLiteral("ampora"))))
        << "the program's own bundle first";
}

TEST(BundledCatalog, AnswersOnlyPlainNamesOfRegularFilesInItsDesignsFolder)
{
    // Points the lookup at this folder for the whole test, so each name below is resolved against
    // its designs folder.
    Bundle bundle;
    // This and the next files really exist, so a refusal of the paths leading to them comes from
    // the form of the name and not from a missing file.
    ASSERT_TRUE(writeFile(bundle.path(QStringLiteral("catalog/secret.mp4")), "not a design"));
    ASSERT_TRUE(writeFile(bundle.path(QStringLiteral("outside.mp4")), "not a design"));
    ASSERT_TRUE(QDir().mkpath(bundle.path(QStringLiteral("designs/folder.mp4"))));
    // The link's target is a readable regular file, so following the link would succeed; it must
    // be refused for being a link.
    ASSERT_TRUE(
        QFile::link(bundle.path(QStringLiteral("outside.mp4")), bundle.path(QStringLiteral("designs/link.mp4"))));
    // Opening a fifo for reading blocks until a writer appears, so code that opened it to find out
    // what it is could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(bundle.path(QStringLiteral("designs/fifo.mp4"))).constData(), 0600), 0);

    // The control for the list below: the same bundle does answer a plain name, so the refusals
    // are not due to a broken setup.
    EXPECT_EQ(BundledCatalog::localFile(QStringLiteral("clip.mp4")), bundle.path(QStringLiteral("designs/clip.mp4")));
    const struct {
        const char *name;
        // Some of these lead to clip.mp4 itself, such as \"./clip.mp4\" and its absolute path, and
        // are refused all the same. The NUL name would be cut to \"clip.mp4\" by a C file call and
        // so find a real file.
        QString fileName;
    } refused[] = {
        {"parent", QStringLiteral("../outside.mp4")},
        {"parent of a sibling", QStringLiteral("../catalog/secret.mp4")},
        {"dot dot", QStringLiteral("..")},
        {"dot", QStringLiteral(".")},
        {"empty", QString()},
        {"sub path", QStringLiteral("a/b")},
        {"sub path that exists", QStringLiteral("./clip.mp4")},
        {"absolute", bundle.path(QStringLiteral("designs/clip.mp4"))},
        {"absolute elsewhere", QStringLiteral("/etc/hostname")},
        {"NUL", QStringLiteral("clip.mp4") + QChar(u'\0') + QStringLiteral("x")},
        {"missing", QStringLiteral("missing.mp4")},
        {"folder", QStringLiteral("folder.mp4")},
        {"link", QStringLiteral("link.mp4")},
        {"fifo", QStringLiteral("fifo.mp4")},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(BundledCatalog::localFile(c.fileName)) << c.name;

    // A bundle whose document does not decode is no catalog.
    EXPECT_TRUE(BundledCatalog::load());
    // The comma after the array makes this invalid JSON. It overwrites the catalog that loaded
    // just before, so only the content has changed.
    ASSERT_TRUE(writeFile(bundle.path(QStringLiteral("catalog/collections.json")), R"({"collections":[{"id":"x"}],})"));
    EXPECT_FALSE(BundledCatalog::load());
}

namespace {

// How a download of "clip.mp4" fails.
struct FailureKind {
    const char *name;
    // Any other value is sent by the test's handler. 200 is a failure here too, when the content
    // type is not a video's.
    int status; // 0: nothing listens
    // The 500 case carries video/mp4 on purpose, so that the status alone has to fail it. For
    // status 0 it is never sent.
    const char *contentType; // of a 200 answer or an error page
};

void PrintTo(const FailureKind &kind, std::ostream *os)
{
    *os << kind.name;
}

// Members are destroyed in reverse order: the cache goes first, then its folder, then the bundle
// it falls back on.
class MediaFallback : public ::testing::TestWithParam<FailureKind> {
protected:
    // The cache is built here and not in a constructor because ASSERT_TRUE returns from the
    // function it is in, which a constructor doesn't allow.
    void SetUp() override
    {
        ASSERT_TRUE(cacheRoot_.isValid());
        cache_ = std::make_unique<CacheManager>(cacheRoot_.path());
        cache_->setFallback(&BundledCatalog::localFile);
    }
    Bundle bundle_;
    QTemporaryDir cacheRoot_;
    std::unique_ptr<CacheManager> cache_;
};

} // namespace

TEST_P(MediaFallback, AFailedDownloadPlaysTheBundledFileAndTheNextTriesAgain)
{
    const FailureKind &kind = GetParam();
    HttpServer http;
    // Atomic, like the counter, because the handler runs on the server's threads while the test
    // reads and changes both.
    std::atomic<bool> serving{false};
    std::atomic<int> requests{0};
    // Registered before start(), so no request can arrive ahead of the route. It reads serving on
    // every request, which lets one URL fail first and succeed later.
    http.server().Get("/charge/designs/clip.mp4", [&](const httplib::Request &, httplib::Response &res) {
        ++requests;
        if (serving) {
            res.set_content(kServedClip.toStdString(), "video/mp4");
            return;
        }
        res.status = kind.status;
        res.set_content("<html>no</html>", kind.contentType);
    });
    http.start();
    // For a refused connection the URL names a closed port; the server still runs but must see no
    // request, which the count below checks.
    const QString base = kind.status == 0 ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : http.base();
    const QString url = base + QStringLiteral("/charge/designs/clip.mp4");

    const auto failed = startGet(*cache_, url);
    finish(failed);
    // The failed download and the fallback must reach the caller as one answer, not as an error
    // followed by a success.
    ASSERT_EQ(failed->calls, 1);
    ASSERT_TRUE(failed->result->isSuccess()) << failed->result->error().toStdString();
    EXPECT_EQ(failed->result->value(), QUrl::fromLocalFile(bundle_.path(QStringLiteral("designs/clip.mp4"))));
    // Hidden files are listed too, so a partial download left under a dot name would also be
    // noticed.
    EXPECT_TRUE(QDir(cacheRoot_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing copied";
    // Exactly one request when the server is reachable: the failure is not retried behind the
    // caller's back.
    EXPECT_EQ(requests.load(), kind.status == 0 ? 0 : 1);

    // A name the bundle does not have still fails.
    const auto absent = startGet(*cache_, base + QStringLiteral("/charge/designs/other.mp4"));
    finish(absent);
    ASSERT_TRUE(absent->result);
    EXPECT_TRUE(absent->result->isFailure());

    // Reachable again: the served file is stored and wins from then on.
    if (kind.status == 0)
        return;
    // Only the server's answer changes; cache and URL stay the same. Success now shows that the
    // earlier fallback was not remembered as the result for this URL.
    serving = true;
    const auto served = startGet(*cache_, url);
    finish(served);
    ASSERT_TRUE(served->result && served->result->isSuccess());
    const QString local = cacheRoot_.path() + QStringLiteral("/clip.mp4");
    EXPECT_EQ(served->result->value(), QUrl::fromLocalFile(local));
    EXPECT_EQ(readFile(local), kServedClip);
    // From here a new download would fail and give the bundled path, so getting the local path
    // shows that the stored file was used.
    serving = false;
    const auto cached = startGet(*cache_, url);
    // No finish() is needed: a stored file is answered while startGet() is still running.
    EXPECT_TRUE(cached->answeredBeforeReturn);
    EXPECT_EQ(cached->result->value(), QUrl::fromLocalFile(local));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaFallback,
                         ::testing::Values(FailureKind{"ConnectionRefused", 0, ""},
                                           FailureKind{"NotFound", 404, "text/html"},
                                           FailureKind{"ServerError", 500, "video/mp4"},
                                           FailureKind{"WrongContentType", 200, "text/html"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MediaFallbackTimeout, AStalledDownloadEndsInTheBundledFile)
{
    Bundle bundle;
    QTemporaryDir cacheRoot;
    CacheManager cache(cacheRoot.path());
    cache.setFallback(&BundledCatalog::localFile);
    // Short enough to keep the test quick; the server goes silent at once, so this is what ends
    // the download.
    cache.setTransferTimeout(std::chrono::milliseconds(300));
    // Answers the head, then says nothing more.
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n\r\nabc");
        return true;
    });
    const auto call = startGet(cache, server.base() + QStringLiteral("/charge/designs/clip.mp4"));
    finish(call);
    ASSERT_TRUE(call->result && call->result->isSuccess()) << call->result->error().toStdString();
    EXPECT_EQ(call->result->value(), QUrl::fromLocalFile(bundle.path(QStringLiteral("designs/clip.mp4"))));
    EXPECT_TRUE(QDir(cacheRoot.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(MediaFallbackShared, TheSharedCacheFallsBackOnTheBundleButNotPastWhatItRefuses)
{
    Bundle bundle;
    // No setFallback() call here, unlike the tests above: the shared cache has to come with the
    // bundle as its fallback.
    CacheManager &cache = CacheManager::shared();
    const QString base = QStringLiteral("http://127.0.0.1:%1/charge/designs/").arg(closedPort());

    const auto call = startGet(cache, base + QStringLiteral("clip.mp4"));
    finish(call);
    ASSERT_TRUE(call->result && call->result->isSuccess()) << call->result->error().toStdString();
    EXPECT_EQ(call->result->value(), QUrl::fromLocalFile(bundle.path(QStringLiteral("designs/clip.mp4"))));
    // Also shows that the name is still free, which mkfifo() below needs, as it fails on an
    // existing path.
    EXPECT_FALSE(QFile::exists(cache.mainDirectoryUrl() + QStringLiteral("/clip.mp4")));

    // Something other than a file under that name in the cache is refused
    // before any download: no bundled file stands in for it.
    const QString fifo = cache.mainDirectoryUrl() + QStringLiteral("/clip.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The same request succeeded a moment ago through the fallback; the fifo is the only
    // difference.
    const auto refused = startGet(cache, base + QStringLiteral("clip.mp4"));
    finish(refused);
    // Removed before the assertions, because a failing ASSERT_TRUE returns at once and would leave
    // the fifo in the folder of a cache that outlives this test.
    QFile::remove(fifo);
    ASSERT_TRUE(refused->result);
    EXPECT_TRUE(refused->result->isFailure());
}
