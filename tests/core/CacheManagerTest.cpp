/*
 * Drives a CacheManager through loopback HTTP exchanges and checks both the answer given and what
 * is left in its directory. The fixture makes a cache inside a fresh temporary folder; a test
 * starts a request with startGet, lets finish bring in the answer, then compares the recorded call
 * with the files on disk. FileServer serves whole bodies from a table and counts requests, while
 * RawServer writes responses by hand for cut, stalled or slow transfers. The fsync defined here
 * records what is flushed while a test has installed a record list, under a mutex shared with that
 * test. Downloads in progress are looked up through /proc/self/fd, because a file without a name
 * is missing from directory listings.
 */
#include "catalog/CacheManager.h"
#include "catalog/AssetURL.h"

#include "CatalogTestSupport.h"
#include "Files.h"
#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "ScopedEnv.h"
#include "Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace TestHelpers;
using namespace CatalogTesting;
using namespace std::chrono_literals;

namespace {

// What an fsync() saw: the file's size and where it lived then, and
// whether the name the cache was to give it existed yet.
struct SyncRecord {
    qint64 size = 0;
    // The text of the descriptor's /proc link. For a file without a name Linux appends a
    // "(deleted)" mark to the path, so this is compared by its leading directory and not as a
    // whole.
    QString target;
    bool destinationExisted = false;
};

// Guards the two variables below: fsync may be called from a thread other than the one running the
// test.
std::mutex syncMutex;
// Borrowed from a test's local vector, so it has to go back to null before that vector is
// destroyed.
std::vector<SyncRecord> *syncRecords = nullptr; // set while a test watches
// Encoded path of the final name whose existence is sampled at each recorded fsync; set under the
// lock together with syncRecords.
QByteArray syncDestination;

} // namespace

// The program's own fsync() comes before the C library's, so the cache's
// calls land here; each is recorded and passed on.
extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    // RTLD_NEXT finds the definition after this one in the search order. Calling fsync by name
    // here would recurse without end.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    {
        // The inner block releases the mutex before the real flush, which can be slow and needs
        // none of the shared state.
        std::lock_guard lock(syncMutex);
        if (syncRecords) {
            // Zero-initialised, so a failed fstat is recorded as size 0.
            struct stat info { };
            ::fstat(fd, &info);
            char target[PATH_MAX] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            // readlink adds no terminator and returns -1 on failure, hence the explicit length
            // below and the fallback to an empty target.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            // Existence is sampled before the real flush runs, so a record tells whether the name
            // was already there when the flush was asked for.
            syncRecords->push_back(SyncRecord{static_cast<qint64>(info.st_size),
                                              QString::fromLocal8Bit(target, n > 0 ? n : 0),
                                              ::access(syncDestination.constData(), F_OK) == 0});
        }
    }
    // The real result goes back unchanged, so the cache sees a genuine flush failure as it would
    // without the recording.
    return real(fd);
}

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened from comparing equal to an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Makes a body in which lost or shifted bytes show up in a comparison. The step of 7 runs through
// all 26 letters (a, h, o, v, c and so on), and i / 251 moves the sequence on by one letter every
// 251 bytes, so equal-sized blocks do not simply repeat. At i = 251 the sum is 1757 + 1, which
// gives 'q' where the plain step would give 'p'.
std::string pattern(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// Files of this process open under a directory, named or unnamed, with
// their sizes: where a download in progress keeps its bytes.
std::vector<qint64> openFileSizesUnder(const QString &directory)
{
    std::vector<qint64> sizes;
    // Link targets in /proc are resolved paths, so the directory must be resolved too or a
    // symbolic link on the way to it would hide every match. The closing slash keeps a sibling
    // such as "caches2" out. The directory has to exist: the canonical path of a missing one is
    // empty, and the prefix would shrink to "/".
    const QString prefix = QFileInfo(directory).canonicalFilePath() + u'/';
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because the link of an unnamed file points at a path that does not
    // exist, and Qt lists such broken links only with that flag.
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = fds.filePath(fd);
        if (!QFileInfo(link).symLinkTarget().startsWith(prefix))
            continue;
        struct stat info { };
        // stat through the /proc link reaches the open file itself, even one with no name. A
        // descriptor closed since the listing fails here and is left out.
        if (::stat(QFile::encodeName(link).constData(), &info) == 0)
            sizes.push_back(static_cast<qint64>(info.st_size));
    }
    return sizes;
}

// Serves /<anything> from a table of bodies and counts every request.
// Routes given to the constructor come first.
class FileServer {
public:
    explicit FileServer(const std::function<void(httplib::Server &)> &routes = {})
    {
        // Runs before routing, so requests that end in 404, both hops of a redirect and the routes
        // given by a test are counted alike. Unhandled lets the normal routing go on.
        http_.server().set_pre_routing_handler([this](const httplib::Request &, httplib::Response &) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // httplib tries GET patterns in the order they were added, so these have to be registered
        // ahead of the catch-all below.
        if (routes)
            routes(http_.server());
        // The table is looked up by req.path, which httplib has already percent-decoded: a request
        // for /d/my%20clip.mp4 finds the key "/d/my clip.mp4".
        http_.server().Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex_);
            const auto found = files_.find(req.path);
            if (found == files_.end()) {
                res.status = 404;
                res.set_content("<html>not here</html>", "text/html");
                return;
            }
            // The body is copied into the response while the lock is held, so a later put cannot
            // change an answer under way.
            res.set_content(found->second, "video/mp4");
        });
        // Started last, once every handler is in place, since handlers are not meant to be added
        // while requests are being served.
        http_.start();
    }

    // Adds or replaces a body, also while the server runs. The path is the decoded one, unlike the
    // one url() takes.
    void put(const std::string &path, std::string body)
    {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(body);
    }

    // Appends the path as it stands, without encoding it, so a test can ask for exactly the
    // escapes it wants to try.
    QString url(const std::string &path) const { return http_.base() + QString::fromStdString(path); }
    int requests() const { return requests_; }
    httplib::Server &server() { return http_.server(); }

private:
    HttpServer http_;
    // Incremented on the server's threads and read on the test's.
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

// Gives each test its own cache in a "caches" folder below a temporary root. The extra level lets
// a test look beside the cache for files written outside it.
class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        cacheDir_ = root_.filePath(QStringLiteral("caches"));
        cache_ = std::make_unique<CacheManager>(cacheDir_);
    }

    CacheManager &cache() { return *cache_; }
    QString cacheDir() const { return cacheDir_; }
    QString localPath(const QString &name) const { return cacheDir_ + u'/' + name; }
    QStringList entries() const { return directoryEntries(cacheDir_); }

    // Checks for one successful answer that names the expected local file. The ASSERT checks
    // return from this helper only, so the calling test carries on after they fail.
    void expectSuccess(const Call &call, const QString &name)
    {
        ASSERT_EQ(call.calls, 1);
        ASSERT_TRUE(call.result->isSuccess()) << call.result->error().toStdString();
        EXPECT_EQ(call.result->value(), QUrl::fromLocalFile(localPath(name)));
    }

    // Checks that a get failed once, after getFile had returned, and left neither a file nor an
    // open descriptor. It expects an empty directory, so the cache must have held nothing before
    // the call.
    void expectFailureAndNothingStored(const Call &call)
    {
        EXPECT_EQ(call.calls, 1);
        // Holds for refusals that need no network as well: failures too are delivered after
        // getFile has returned.
        EXPECT_FALSE(call.answeredBeforeReturn);
        ASSERT_TRUE(call.result.has_value());
        EXPECT_TRUE(call.result->isFailure());
        EXPECT_TRUE(entries().isEmpty()) << entries().join(u',').toStdString();
        EXPECT_TRUE(openFileSizesUnder(cacheDir()).empty()); // no temporary file kept open
    }

    // Declared before cache_, so the cache is destroyed first and its directory is removed
    // afterwards.
    QTemporaryDir root_;
    QString cacheDir_;
    std::unique_ptr<CacheManager> cache_;
};

TEST_F(CacheManagerTest, CreatesItsDirectory)
{
    EXPECT_TRUE(QFileInfo(cacheDir()).isDir());
    // The value is a plain path without a file: scheme, despite the name.
    EXPECT_EQ(cache().mainDirectoryUrl(), cacheDir());
}

// A regular file under the right name is the answer, even when it is empty or differs from the
// server's copy; the cache neither validates nor refreshes it.
TEST_F(CacheManagerTest, ExistingCopyAnsweredInsideTheCallWhateverItHolds)
{
    FileServer server;
    server.put("/d/clip.mp4", "fresh remote bytes");
    // The damaged body is given with its length, 9, because it starts with a zero byte and would
    // otherwise be taken as empty.
    const std::pair<QString, QByteArray> existing[] = {
        {QStringLiteral("empty.mp4"), QByteArray()},
        {QStringLiteral("damaged.mp4"), QByteArray("\x00\x01garbage", 9)},
        {QStringLiteral("clip.mp4"), QByteArray("old local bytes")},
    };
    for (const auto &[name, bytes] : existing) {
        QFile file(localPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const auto call = startGet(cache(), server.url("/d/" + name.toStdString()));
        EXPECT_TRUE(call->answeredBeforeReturn) << name.toStdString();
        expectSuccess(*call, name);
        EXPECT_EQ(readFile(localPath(name)), bytes); // served unchanged
    }
    // Only clip.mp4 exists on the server, but none of the three gets may ask for anything.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CacheManagerTest, MissingFileDownloadedThenAnsweredLater)
{
    FileServer server;
    // The odd 17 bytes make 3145745 in all, so the transfer does not end on a round buffer size
    // and a lost tail would show.
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    server.put("/charge/designs/neon.mp4", body);

    const auto first = startGet(cache(), server.url("/charge/designs/neon.mp4"));
    EXPECT_EQ(first->calls, 0); // getFile returned first
    finish(first);
    EXPECT_FALSE(first->answeredBeforeReturn);
    expectSuccess(*first, QStringLiteral("neon.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("neon.mp4"))).toStdString(), body);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("neon.mp4")}); // no temporary file left

    const auto again = startGet(cache(), server.url("/charge/designs/neon.mp4"));
    EXPECT_TRUE(again->answeredBeforeReturn);
    expectSuccess(*again, QStringLiteral("neon.mp4"));
    // Still one request after two gets: the second was answered from disk, inside the call.
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(CacheManagerTest, LocalNameIsTheDecodedLastComponent)
{
    FileServer server;
    // Stored with a space and requested with %20, so both the server lookup and the local name
    // depend on decoding.
    server.put("/d/my clip.mp4", "spaced");
    const auto call = startGet(cache(), server.url("/d/my%20clip.mp4"));
    finish(call);
    expectSuccess(*call, QStringLiteral("my clip.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("my clip.mp4"))), QByteArray("spaced"));
}

TEST_F(CacheManagerTest, SameLastComponentSharesOneCopy)
{
    FileServer server;
    server.put("/one/clip.mp4", "first");
    server.put("/two/clip.mp4", "second");

    const auto first = startGet(cache(), server.url("/one/clip.mp4"));
    finish(first);
    expectSuccess(*first, QStringLiteral("clip.mp4"));

    // The local name is the whole key: the rest of the address plays no part, so /two's bytes are
    // never requested and the first copy stands for both.
    const auto second = startGet(cache(), server.url("/two/clip.mp4"));
    EXPECT_TRUE(second->answeredBeforeReturn);
    expectSuccess(*second, QStringLiteral("clip.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("clip.mp4"))), QByteArray("first"));
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(CacheManagerTest, FailedFetchIsNotRememberedAndRefetches)
{
    FileServer server;
    const QString url = server.url("/d/late.mp4");

    const auto failed = startGet(cache(), url); // not there yet: 404
    finish(failed);
    expectFailureAndNothingStored(*failed);

    server.put("/d/late.mp4", "now here");
    // The same address again, now that the server has it. A remembered failure would answer
    // without the second request counted below.
    const auto retried = startGet(cache(), url);
    EXPECT_FALSE(retried->answeredBeforeReturn);
    finish(retried);
    expectSuccess(*retried, QStringLiteral("late.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("late.mp4"))), QByteArray("now here"));
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(CacheManagerTest, AnswerOutside2xxIsNotStored)
{
    // Each response is complete and its length correct, so the status is the only thing that can
    // make the get fail.
    for (const int status : {404, 500, 403, 410, 503}) {
        SCOPED_TRACE(status);
        RawServer server([status](int fd, const std::string &) {
            const std::string page = "<html>error page</html>";
            writeAll(fd,
                     "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\nContent-Length: "
                         + std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            return false;
        });
        const auto call = startGet(cache(), server.base() + QStringLiteral("/d/clip.mp4"));
        finish(call);
        expectFailureAndNothingStored(*call);
        // One request per status: a refused answer is not retried.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(CacheManagerTest, BodyShorterThanAnnouncedIsNotStored)
{
    RawServer server([](int fd, const std::string &) {
        // The status is 200 and the type is right, so the missing 990 bytes are the only sign that
        // the file is incomplete.
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n\r\n0123456789");
        return false; // closes after 10 of 1000 bytes
    });
    const auto call = startGet(cache(), server.base() + QStringLiteral("/d/short.mp4"));
    finish(call);
    expectFailureAndNothingStored(*call);
}

TEST_F(CacheManagerTest, StalledTransferTimesOutAndIsNotStored)
{
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n\r\n0123456789");
        return true; // then silence, connection held open
    });
    // Shortened so that the silence ends the get quickly.
    cache().setTransferTimeout(300ms);
    const auto call = startGet(cache(), server.base() + QStringLiteral("/d/stalled.mp4"));
    finish(call);
    expectFailureAndNothingStored(*call);
    // The wording tells a timeout apart from a closed connection, which would fail the get as
    // well.
    EXPECT_TRUE(call->result->error().contains(QStringLiteral("timed out"))) << call->result->error().toStdString();
}

TEST_F(CacheManagerTest, FilesOverTheSizeCapAreNotStored)
{
    FileServer server([](httplib::Server &http) {
        // Chunked, so the size is only known while reading.
        http.Get("/d/chunked.mp4", [](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("video/mp4", [](size_t offset, httplib::DataSink &sink) {
                // Pieces of 500 bytes pass the cap of 1000 with the third one, long before the
                // body would end at 5000.
                if (offset >= 5000) {
                    sink.done();
                    return true;
                }
                const std::string piece(500, 'y');
                return sink.write(piece.data(), piece.size());
            });
        });
    });
    // Sent with a Content-Length of 5000, so this one can be turned down from its headers.
    server.put("/d/announced.mp4", std::string(5000, 'x'));
    server.put("/d/small.mp4", std::string(1000, 'z'));
    cache().setMaxFileSize(1000);
    for (const char *path : {"/d/announced.mp4", "/d/chunked.mp4"}) {
        SCOPED_TRACE(path);
        const auto call = startGet(cache(), server.url(path));
        finish(call);
        expectFailureAndNothingStored(*call);
    }
    // Both addresses were asked for once: the size is learnt from the response and not before.
    EXPECT_EQ(server.requests(), 2);

    // Exactly at the cap is fine.
    const auto atCap = startGet(cache(), server.url("/d/small.mp4"));
    finish(atCap);
    expectSuccess(*atCap, QStringLiteral("small.mp4"));
}

TEST_F(CacheManagerTest, RedirectFollowedAndStoredUnderTheRequestedName)
{
    FileServer server([](httplib::Server &http) {
        http.Get("/old/wanted.mp4", [](const httplib::Request &, httplib::Response &res) {
            // The redirect carries a body of its own, which must not end up in the stored file.
            res.set_content("redirect page", "text/plain");
            res.set_redirect("/new/target.mp4");
        });
    });
    server.put("/new/target.mp4", "moved bytes");
    const auto call = startGet(cache(), server.url("/old/wanted.mp4"));
    finish(call);
    expectSuccess(*call, QStringLiteral("wanted.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("wanted.mp4"))), QByteArray("moved bytes"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("wanted.mp4")});
    // One request for the old address and one for the new.
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(CacheManagerTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    FileServer server;
    // The name is judged after decoding: %2e%2e becomes "..", a%2Fb becomes "a/b" and x%00.mp4
    // contains a zero byte. A name with the temporary prefix is refused too, and so are an empty
    // last component and addresses that are not complete web addresses.
    const QStringList urls = {
        server.url("/a/"),
        server.url("/a/."),
        server.url("/a/.."),
        server.url("/a/%2e%2e"),
        server.url("/a/%2E%2E"),
        server.url("/a/..%2Fx"),
        server.url("/a/a%2Fb"),
        server.url("/a/%2F"),
        server.url("/a/x%00.mp4"),
        server.url("/a/%2e%2e%2f%2e%2e%2fescaped.mp4"),
        server.url("/a/") + CacheManager::tempFilePrefix() + QStringLiteral("abc123"),
        server.url(""),
        QStringLiteral("not an address"),
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("ftp://127.0.0.1/x.mp4"),
        QStringLiteral("/relative/x.mp4"),
        QString(),
    };
    // A name such as ..%2Fx would put its file beside the cache directory, where looking inside
    // the cache would not show it; this listing would.
    const QStringList outsideBefore = directoryEntries(root_.path());
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        const auto call = startGet(cache(), url);
        finish(call);
        expectFailureAndNothingStored(*call);
    }
    // Each refusal comes before the network is used.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(directoryEntries(root_.path()), outsideBefore);
}

TEST_F(CacheManagerTest, NameTooLongForTheFileSystemFailsCleanly)
{
    FileServer server;
    // Built by appending: GCC 12 warns wrongly about operator+ on a
    // temporary string here (its bug 105329).
    std::string longName(300, 'n');
    // The name is now 304 bytes long, above the 255 that common Linux file systems allow.
    longName += ".mp4";
    server.put("/d/" + longName, "bytes");
    const auto call = startGet(cache(), server.url("/d/" + longName));
    finish(call);
    expectFailureAndNothingStored(*call);
    // Unlike the refused names, this one is well formed, so it is fetched and the failure comes
    // from the file system.
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(CacheManagerTest, ConcurrentGetsOfTheSameMissingFileBothSucceed)
{
    FileServer server;
    const std::string body = pattern(256 * 1024);
    server.put("/d/both.mp4", body);

    const auto first = startGet(cache(), server.url("/d/both.mp4"));
    // Started before the first has been answered, so there is no copy yet to serve. Whichever
    // download ends last finds the name already there and must still report success.
    const auto second = startGet(cache(), server.url("/d/both.mp4"));
    finish(first);
    finish(second);
    expectSuccess(*first, QStringLiteral("both.mp4"));
    expectSuccess(*second, QStringLiteral("both.mp4"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("both.mp4"))).toStdString(), body);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("both.mp4")});
    EXPECT_EQ(server.requests(), 2); // not merged
}

// Kills the serving process on scope exit, whatever happened.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        // Zero means there is nothing left to kill. The check also matters because kill gives 0
        // and negative numbers a wider meaning: a process group or several processes.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(CacheManagerTest, ServingProcessKilledMidTransferLeavesNoFile)
{
    int port = 0;
    // Made before fork so the child inherits the listening socket; the port comes back through the
    // argument.
    const int listenFd = listenOnLoopback(port);
    ASSERT_GE(listenFd, 0);
    // The child writes one byte here once the head and the first part of the body have been sent.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

    // Everything the child writes is made before fork: after it, the child
    // makes system calls only.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 50000000\r\n\r\n";
    // 256 KiB out of the 50000000 bytes announced, so the transfer cannot be complete when the
    // child dies.
    const std::string part = pattern(256 * 1024);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int client = ::accept(listenFd, nullptr, nullptr);
        char request[8192];
        size_t got = 0;
        while (got < sizeof request) {
            const ssize_t n = ::read(client, request + got, sizeof request - got);
            if (n <= 0)
                ::_exit(1);
            got += static_cast<size_t>(n);
            // The request may arrive in several reads, so the blank line that ends its headers is
            // searched for in everything received so far. The buffer has no terminator, hence
            // memmem.
            if (::memmem(request, got, "\r\n\r\n", 4))
                break;
        }
        if (!writeAll(client, head) || !writeAll(client, part))
            ::_exit(1);
        const char sent = 1;
        if (::write(ready[1], &sent, 1) != 1)
            ::_exit(1);
        // Keeps the connection open and silent until SIGKILL; leaving the process here would close
        // it too early.
        for (;;)
            ::pause();
    }
    // In place before any further check, so the child is killed and reaped however the test ends.
    ChildGuard guard{pid};
    ::close(listenFd);
    ::close(ready[1]);

    const QString finalPath = localPath(QStringLiteral("big.mp4"));
    const auto call = startGet(cache(), QStringLiteral("http://127.0.0.1:%1/d/big.mp4").arg(port));

    // The child has sent part of the body, and part of it sits in a
    // temporary file (named or not) in the cache directory: the transfer
    // is under way.
    const bool childSent = waitUntil([&] {
        // A zero timeout makes this a quick look and leaves the waiting to waitUntil.
        pollfd p{ready[0], POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    });
    const bool partOnDisk = waitUntil([&] {
        for (const qint64 size : openFileSizesUnder(cacheDir())) {
            if (size > 0)
                return true;
        }
        return false;
    });
    ::close(ready[0]);
    EXPECT_TRUE(childSent);
    EXPECT_TRUE(partOnDisk);
    EXPECT_EQ(call->calls, 0);
    EXPECT_FALSE(QFileInfo::exists(finalPath)); // never a partial file under the final name
    for (const QString &name : entries()) // and no other visible partial file either
        EXPECT_TRUE(name.startsWith(CacheManager::tempFilePrefix())) << name.toStdString();

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped and its number may be given to another process, which the guard
    // must not kill.
    guard.pid = 0;

    finish(call);
    expectFailureAndNothingStored(*call);
    EXPECT_FALSE(QFileInfo::exists(finalPath));
}

TEST_F(CacheManagerTest, StaleTemporaryFilesRemovedAtStart)
{
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Leaves a file last modified at the given time, or now if the time is invalid, as with the {}
    // passed for the live download.
    const auto make = [&](const QString &name, const QDateTime &modified) {
        QFile file(localPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.flush(); // or closing would write it, and stamp the file with now
        if (modified.isValid()) {
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    };
    make(CacheManager::tempFilePrefix() + QStringLiteral("abc123"), old); // left by a killed process
    make(CacheManager::tempFilePrefix() + QStringLiteral("def456"), {}); // a live download's
    make(QStringLiteral("clip.mp4"), old); // a real cached copy
    make(QStringLiteral("ampora-part-lookalike.mp4"), old); // not ours

    // The clean-up is part of construction, so a second manager over the same directory plays the
    // restarted program. Both the name and the age count: the new temporary file and the old
    // ordinary files stay.
    CacheManager restarted(cacheDir());
    EXPECT_EQ(entries(),
              (QStringList{CacheManager::tempFilePrefix() + QStringLiteral("def456"),
                           QStringLiteral("ampora-part-lookalike.mp4"), QStringLiteral("clip.mp4")}));
}

TEST_F(CacheManagerTest, BytesReachTheDiskBeforeTheFileGetsItsName)
{
    FileServer server;
    const std::string body = pattern(300 * 1024 + 5);
    server.put("/d/durable.mp4", body);
    std::vector<SyncRecord> records;
    {
        // The destination and the list are set in one locked step, so no fsync can be recorded
        // against an empty destination.
        std::lock_guard lock(syncMutex);
        syncDestination = QFile::encodeName(localPath(QStringLiteral("durable.mp4")));
        syncRecords = &records;
    }
    const auto call = startGet(cache(), server.url("/d/durable.mp4"));
    finish(call);
    {
        std::lock_guard lock(syncMutex);
        // Cleared before the first check, since records is about to be read without the lock and
        // goes away with the test.
        syncRecords = nullptr;
    }
    expectSuccess(*call, QStringLiteral("durable.mp4"));

    // The temporary file (unnamed or hidden, in the cache directory) was
    // flushed whole while the final name did not exist yet.
    const QString directory = QFileInfo(cacheDir()).canonicalFilePath() + u'/';
    bool flushedBeforeNamed = false;
    for (const SyncRecord &record : records) {
        // One call has to meet all three conditions: a file in the cache directory, all 307205
        // bytes present, and the final name not there yet. Other flushes may be recorded too and
        // do not matter.
        if (record.target.startsWith(directory) && record.size == static_cast<qint64>(body.size())
            && !record.destinationExisted)
            flushedBeforeNamed = true;
    }
    EXPECT_TRUE(flushedBeforeNamed) << records.size() << " fsync calls";
}

TEST_F(CacheManagerTest, EntriesThatAreNotRegularFilesAreNeverServed)
{
    FileServer server;
    const QString elsewhere = root_.filePath(QStringLiteral("elsewhere"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere + QStringLiteral(".fifo")).constData(), 0600), 0);
    QFile regular(elsewhere + QStringLiteral(".mp4"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.write("bytes of a file outside the cache");
    regular.close();

    std::vector<int> sockets;
    const auto makeSocket = [&sockets](const QString &path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // A socket address has room for a short path only. At most one byte less than that is
        // copied, so the zeroed structure keeps its terminator.
        std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        // The descriptors stay open while the cases run and are closed together at the end.
        sockets.push_back(fd);
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    };
    const struct {
        const char *name;
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"folder.mp4", [](const QString &path) { return QDir().mkdir(path); }},
        // Opening a FIFO for reading blocks until a writer comes: the player would hang.
        {"pipe.mp4", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"socket.mp4", makeSocket},
        {"link-to-fifo.mp4",
         [&](const QString &path) { return QFile::link(elsewhere + QStringLiteral(".fifo"), path); }},
        // The cache never makes links; one that is there is not its copy.
        {"link-to-file.mp4",
         [&](const QString &path) { return QFile::link(elsewhere + QStringLiteral(".mp4"), path); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        // The server does have each file, so a cache that ignored the odd entry and downloaded
        // over it would succeed and be caught below.
        server.put(std::string("/d/") + c.name, "remote bytes");
        ASSERT_TRUE(c.make(localPath(name)));
        struct stat before { };
        // lstat describes a link itself and not its target, so replacing a link would show as
        // well.
        ASSERT_EQ(::lstat(QFile::encodeName(localPath(name)).constData(), &before), 0);

        const auto call = startGet(cache(), server.url(std::string("/d/") + c.name));
        finish(call);
        EXPECT_FALSE(call->answeredBeforeReturn);
        ASSERT_TRUE(call->result.has_value());
        EXPECT_TRUE(call->result->isFailure());
        // Left as it was.
        struct stat after { };
        ASSERT_EQ(::lstat(QFile::encodeName(localPath(name)).constData(), &after), 0);
        // Same type, same permissions and same inode: the entry was neither replaced nor altered.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    for (const int fd : sockets)
        ::close(fd);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CacheManagerTest, TheAppsOwnNamesAreNeverCatalogFiles)
{
    FileServer server;
    const QStringList reserved = CacheManager::reservedNames();
    ASSERT_TRUE(reserved.contains(QStringLiteral("covers")));
    ASSERT_TRUE(reserved.contains(QStringLiteral("ampora.sock")));
    ASSERT_TRUE(reserved.contains(QStringLiteral("ampora.sock.lock")));
    ASSERT_TRUE(reserved.contains(QStringLiteral("ampora.lock")));
    for (const QString &name : reserved)
        server.put("/d/" + name.toStdString(), "catalog bytes");

    // Neither before the app made its own entries (nothing is stored under
    // those names) nor after (they are not served).
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "app's entries present" : "app's entries absent");
        // Only the second pass creates entries. In the first the directory is empty, so the
        // comparison at the end of the pass shows that nothing was stored.
        if (present) {
            ASSERT_TRUE(QDir().mkdir(localPath(QStringLiteral("covers"))));
            for (const QString &name : {QStringLiteral("ampora.sock.lock"), QStringLiteral("ampora.lock")}) {
                QFile lock(localPath(name));
                ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
                lock.write("4242\nampora\n");
            }
        }
        // Taken after the set-up of this pass and compared once every reserved name has been asked
        // for.
        const QStringList before = entries();
        for (const QString &name : reserved) {
            SCOPED_TRACE(name.toStdString());
            const auto call = startGet(cache(), server.url("/d/" + name.toStdString()));
            finish(call);
            ASSERT_TRUE(call->result.has_value());
            EXPECT_TRUE(call->result->isFailure());
            EXPECT_FALSE(call->answeredBeforeReturn);
        }
        EXPECT_EQ(entries(), before);
    }
    // The listing compares names only; the contents are checked here to show that the lock files
    // were not overwritten.
    EXPECT_EQ(readFile(localPath(QStringLiteral("ampora.sock.lock"))), QByteArray("4242\nampora\n"));
    EXPECT_EQ(readFile(localPath(QStringLiteral("ampora.lock"))), QByteArray("4242\nampora\n"));
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CacheManagerTest, NamesThatAreNotUtf8AreRefused)
{
    FileServer server;
    // Each would decode with a replacement character; the first two to the same name.
    const char *const refused[]
        = {"%FF.mp4", "%FE.mp4", "%C0%AF.mp4", "%E2%82.mp4", "%ED%A0%80.mp4", "%F4%90%80%80.mp4", "a%80b.mp4"};
    // The cases are bytes that never occur in UTF-8 (FF, FE), an overlong slash (C0 AF), a
    // sequence cut short (E2 82), a surrogate (ED A0 80), a value above U+10FFFF (F4 90 80 80) and
    // a continuation byte on its own (80).
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        server.put(std::string("/d/") + name, "bytes");
        const auto call = startGet(cache(), server.url(std::string("/d/") + name));
        finish(call);
        expectFailureAndNothingStored(*call);
    }
    EXPECT_EQ(server.requests(), 0);

    // Valid UTF-8 is stored under the decoded name, a leading BOM kept.
    const struct {
        // Used in the address and also as the body, so each stored file can be told from the
        // others.
        const char *encoded;
        std::string decoded;
    } accepted[]
        = {{"%C3%A9t%C3%A9.mp4", "\xc3\xa9t\xc3\xa9.mp4"}, {"%EF%BB%BFx.mp4", "\xef\xbb\xbfx.mp4"}, {"x.mp4", "x.mp4"}};
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.encoded);
        // Decoded without QString::fromUtf8, which drops a leading BOM.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString local = decoder.decode(QByteArray::fromStdString(a.decoded));
        // Makes sure the expected name itself kept its BOM before it is used to judge the cache.
        ASSERT_EQ(local.toUtf8().toStdString(), a.decoded);
        server.put("/d/" + a.decoded, a.encoded);
        const auto call = startGet(cache(), server.url(std::string("/d/") + a.encoded));
        finish(call);
        expectSuccess(*call, local);
        EXPECT_EQ(readFile(localPath(local)), QByteArray(a.encoded));
    }
}

TEST_F(CacheManagerTest, SteadyDownloadGetsTimeForItsSize)
{
    // 4000 bytes over about 0.6 s against a base deadline of 0.2 s: the
    // size, announced or not, buys 2 s more at 2000 bytes/s.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        const std::string body = pattern(4000);
        // Holds body by reference; body is declared before the server and so outlives it.
        RawServer server([&body, announced](int fd, const std::string &) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n";
            // Without a length the end of the body is marked by closing the connection, which
            // returning false does.
            head += announced ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "Connection: close\r\n";
            if (!writeAll(fd, head + "\r\n"))
                return false;
            // Eight pieces of 500 bytes, 75 ms apart, make the 0.6 s. With 4000 / 2000 = 2 s added
            // to the base, the limit is 2.2 s.
            for (size_t offset = 0; offset < body.size(); offset += 500) {
                std::this_thread::sleep_for(75ms);
                if (!writeAll(fd, body.substr(offset, 500)))
                    return false;
            }
            return false;
        });
        // A manager of its own for each pass, over the fixture's directory. The file names differ,
        // so the second pass cannot be answered from the first one's copy.
        CacheManager cache(cacheDir());
        cache.setDeadline(200ms, 2000);
        const QString name = announced ? QStringLiteral("announced.mp4") : QStringLiteral("unannounced.mp4");
        const auto call = startGet(cache, server.base() + QStringLiteral("/d/") + name);
        finish(call);
        expectSuccess(*call, name);
        EXPECT_EQ(readFile(localPath(name)).toStdString(), body);
    }
}

TEST(CacheManagerShared, DefaultVideoStoredByNameInTheUserCacheDirectory)
{
    FileServer server;
    server.put("/charge/designs/default.mp4", "default video bytes");
    // Set before defaultVideoURL is called, so that the address it builds leads to this server.
    ScopedEnv env("AMPORA_DESIGNS_BASE_URL", server.url("/charge/designs/").toUtf8());

    CacheManager &cache = CacheManager::shared();
    EXPECT_EQ(&cache, &CacheManager::shared());
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    EXPECT_EQ(cache.mainDirectoryUrl(), directory);
    const QString local = directory + QStringLiteral("/default.mp4");
    // This directory outlives the test run, and a copy left by an earlier one would be served
    // without a download.
    QFile::remove(local);

    const auto call = startGet(cache, defaultVideoURL().toString());
    finish(call);
    // The result is optional, so its presence is tested before it is read, in the message as well.
    ASSERT_TRUE(call->result && call->result->isSuccess()) << (call->result ? call->result->error().toStdString() : "");
    EXPECT_EQ(call->result->value(), QUrl::fromLocalFile(local));
    EXPECT_EQ(readFile(local), QByteArray("default video bytes"));
    QFile::remove(local);
}

} // namespace
