// The catalog client and the media cache against servers that misbehave on
// purpose: huge counts, long texts, deep nesting, NUL bytes, empty, short,
// stalled and dripping bodies, redirects to other schemes and wrong content
// types. Each ends in one "Failure Response: " line (catalog) or a failure
// with nothing stored (cache), and neither crashes nor waits for ever.

#include "catalog/CacheManager.h"
#include "catalog/CatalogJson.h"
#include "catalog/WebService.h"

#include "CatalogTestSupport.h"
#include "Files.h"
#include "RawServer.h"
#include "Wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace TestHelpers;
using namespace CatalogTesting;
using namespace std::chrono_literals;

namespace {

// Short limits, so stalled and dripping servers are over quickly: silence
// ends a request after the timeout, the deadline ends it whatever arrives.
constexpr auto kTransferTimeout = 400ms;
// Longer than the timeout, so a silent server is ended by the timeout and only one that keeps
// sending lasts until the deadline. The cases tell the two apart by the failure text.
constexpr auto kDeadline = 1000ms;
constexpr auto kDripEvery = 100ms; // often enough that the timeout never fires

// Joins copies with commas and leaves none at the end, so the text can stand inside a JSON array:
// "{}" three times gives "{},{},{}".
std::string repeated(const std::string &element, size_t count)
{
    std::string text;
    text.reserve(count * (element.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += element;
    }
    return text;
}

std::string redirectTo(const std::string &location)
{
    // Content-Length 5 is the length of "moved": the redirect is a complete answer, so nothing but
    // its status can make the request fail.
    return "HTTP/1.1 302 Found\r\nLocation: " + location
        + "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
}

// What the server does: write `reply`, or drip `body` after `head` when set,
// or hold the connection after `reply` when `stall`.
struct Hostile {
    std::string reply;
    bool stall = false;
    // A non-empty head selects dripping; serve() then ignores reply and stall.
    std::string dripHead;
    std::string dripBody;
};

Hostile sends(std::string reply)
{
    Hostile h;
    h.reply = std::move(reply);
    return h;
}

Hostile stalls(std::string reply)
{
    Hostile h;
    h.reply = std::move(reply);
    h.stall = true;
    return h;
}

Hostile drips(std::string head, std::string body)
{
    return Hostile{{}, false, std::move(head), std::move(body)};
}

struct Case {
    const char *name;
    Hostile server;
    // Matched as a substring. It has to name the expected cause, since a request that failed for
    // another reason must not pass the case.
    const char *reason; // part of the failure's text
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the hostile server for one case; `hungUp` tells whether a dripping
// body was cut off by the client before it was all sent.
std::unique_ptr<RawServer> serve(const Hostile &hostile, std::shared_ptr<std::atomic<bool>> hungUp)
{
    // The flag is shared between the server and the test, which reads it after the client has
    // given up.
    if (!hostile.dripHead.empty())
        return std::make_unique<RawServer>(drip(hostile.dripHead, hostile.dripBody, kDripEvery, std::move(hungUp)));
    // The handler runs after serve() has returned, so it keeps its own copy of the case. Its
    // result tells the server whether to hold the connection open: true stalls, false lets it
    // close.
    return std::make_unique<RawServer>([hostile](int fd, const std::string &) {
        writeAll(fd, hostile.reply);
        return hostile.stall;
    });
}

// A file a redirect may point at; whatever it holds must not be taken.
QString localFile(const QByteArray &bytes)
{
    // Static, so the files exist until the process ends. The constants below are built before any
    // test runs, and tests use their paths much later.
    static QTemporaryDir dir;
    // Named by a hash of the contents, so the two files written here get separate names.
    const QString path = dir.filePath(QStringLiteral("local-%1").arg(qHash(bytes)));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// The file holds well-formed JSON, so if the redirect were followed, the failure would not be the
// status 302 that the case expects.
const std::string kCatalogFile = "file://" + localFile(R"({"error":"from a local file"})").toStdString();
const std::string kVideoFile = "file://" + localFile("local file bytes").toStdString();

// ---------------------------------------------------------------- catalog

class HostileCatalog : public ::testing::TestWithParam<Case> { };

TEST_P(HostileCatalog, OneFailureLineAndNoCompletion)
{
    const Case &c = GetParam();
    auto hungUp = std::make_shared<std::atomic<bool>>(false);
    const std::unique_ptr<RawServer> server = serve(c.server, hungUp);
    ASSERT_TRUE(server->listening());
    ClientSetup setup(server->base());
    // The client is one object shared by the whole process, so each case sets both limits itself
    // instead of relying on what ran before.
    WebService::shared().setTransferTimeout(kTransferTimeout);
    WebService::shared().setRequestDeadline(kDeadline);

    const Outcome outcome = run();
    // A failed request must not also call the completion.
    EXPECT_EQ(outcome.calls, 0);
    // Fatal, because the next check reads the first line. The text is cut to 500 characters, as
    // some cases send very long bodies.
    ASSERT_EQ(outcome.failureLines.size(), 1) << outcome.lines.join(u'|').left(500).toStdString();
    EXPECT_TRUE(outcome.failureLines[0].contains(QString::fromUtf8(c.reason)))
        << outcome.failureLines[0].left(300).toStdString();
    // Cut off, not served to the end: the server sees it at its next byte.
    if (!c.server.dripHead.empty()) {
        EXPECT_TRUE(waitUntil([&] { return hungUp->load(); }));
    }
}

// 202 is the length of the dripped body: a brace, 200 spaces and a brace. The answer would be
// complete, valid JSON if left to finish, so only the deadline can end it.
const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 202\r\n\r\n";

// Each body is shaped to hit one limit and no other. The 600000 designs take about 1.8 million
// bytes, under the cap of 2097152, so the count is what refuses them. ShortBody and StalledBody
// send the same bytes; one connection then closes and the other stays open, giving "closed" and
// "timed out.". AnnouncedOverTheCap sends a single byte and stalls, so it must be refused on its
// announced length, before the timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCatalog,
    ::testing::Values(
        Case{"MillionsOfDesigns",
             sends(jsonAnswer(R"({"collections":[{"designs":[)" + repeated("{}", 600000) + "]}]}")),
             "more than 1000 designs in one collection"},
        Case{"ManyCollections", sends(jsonAnswer(R"({"collections":[)" + repeated("{}", 100000) + "]}")),
             "more than 200 collections"},
        Case{"LongTitle", sends(jsonAnswer(R"({"collections":[{"title":")" + std::string(100000, 't') + R"("}]})")),
             "text longer than 1024 bytes"},
        Case{"DeepNesting", sends(jsonAnswer(R"({"x":)" + std::string(100000, '['))), "nesting deeper than"},
        Case{"NulBetweenDocuments", sends(jsonAnswer(R"({"error":"a"})" + std::string(1, '\0') + R"({"error":"b"})")),
             "NUL byte"},
        Case{"EmptyBody", sends(jsonAnswer("")), "the body is empty"},
        Case{"NoContent",
             sends("HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"),
             "the body is empty"},
        Case{"ShortBody",
             sends("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"error\":"),
             "closed"},
        Case{"StalledBody",
             stalls("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"error\":"),
             "timed out."},
        Case{"DrippingBody", drips(kJsonHead, "{" + std::string(200, ' ') + "}"), "deadline of 1000 ms"},
        Case{"AnnouncedOverTheCap",
             stalls("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3000000\r\n\r\n{"),
             "larger than 2097152 bytes"},
        // Not followed: the redirect itself is the answer, and not a 2xx.
        Case{"RedirectToLocalFile", sends(redirectTo(kCatalogFile)), "status code was unacceptable: 302"},
        Case{"RedirectToFtp", sends(redirectTo("ftp://127.0.0.1/collections")), "status code was unacceptable: 302"},
        Case{"RedirectToData", sends(redirectTo(R"(data:application/json,{"error":"x"})")),
             "status code was unacceptable: 302"},
        Case{"HtmlType", sends(answer(200, "text/html", "{}")), "Content-Type \"text/html\" was unacceptable"},
        Case{"OctetStreamType", sends(answer(200, "application/octet-stream", "{}")),
             "Content-Type \"application/octet-stream\" was unacceptable"},
        Case{"HtmlBodyAsJson", sends(jsonAnswer("<html><body>login</body></html>")), "could not be decoded"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- media cache

class HostileVideo : public ::testing::TestWithParam<Case> { };

TEST_P(HostileVideo, FailsAndStoresNothing)
{
    const Case &c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A directory of its own below the root, so whatever is found in it at the end was put there
    // by the cache.
    const QString directory = root.filePath(QStringLiteral("caches"));
    CacheManager cache(directory);
    cache.setTransferTimeout(kTransferTimeout);
    // The cast comes before the shift because 1 << 40 does not fit in an int.
    cache.setDeadline(kDeadline, qint64(1) << 40); // the size buys no time here
    // 1048576 bytes, the number the AnnouncedOverTheCap case looks for; that case announces
    // 2000000.
    cache.setMaxFileSize(1024 * 1024);
    auto hungUp = std::make_shared<std::atomic<bool>>(false);
    const std::unique_ptr<RawServer> server = serve(c.server, hungUp);
    ASSERT_TRUE(server->listening());

    const auto call = startGet(cache, server->base() + QStringLiteral("/d/clip.mp4"));
    finish(call);
    // The callback must come exactly once. Fatal, because the result read next exists only after a
    // call.
    ASSERT_EQ(call->calls, 1);
    ASSERT_TRUE(call->result->isFailure());
    EXPECT_TRUE(call->result->error().contains(QString::fromUtf8(c.reason))) << call->result->error().toStdString();
    // No entry of any name may remain, so a partly written file left behind by a failed download
    // fails the test too.
    EXPECT_TRUE(directoryEntries(directory).isEmpty()) << directoryEntries(directory).join(u',').toStdString();
    if (!c.server.dripHead.empty()) {
        // The server learns of the hang-up only when it next writes, which may be after the client
        // has reported its failure, hence a wait and not a single check.
        EXPECT_TRUE(waitUntil([&] { return hungUp->load(); }));
    }
}

// 200 matches the dripped body's length, so the download would succeed if it were not cut off.
const std::string kVideoHead = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 200\r\n\r\n";

// An empty body is tried in several framings: an empty 200 answer, a 204, a lone zero-length
// chunk, and a connection closed right after the headers. In DrippingBodyOfNoAnnouncedLength only
// the closing connection would mark the end, so a body cut off at the deadline must not be
// mistaken for a complete one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileVideo,
    ::testing::Values(
        Case{"EmptyBody", sends(answer(200, "video/mp4", "")), "Empty body"},
        Case{"NoContent", sends("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"), "Empty body"},
        Case{"EmptyChunkedBody",
             sends("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
             "Empty body"},
        Case{"EmptyBodyEndedByClose", sends("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n"),
             "Empty body"},
        Case{"ShortBody", sends("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n\r\n0123456789"),
             "closed"},
        Case{"StalledBody",
             stalls("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n\r\n0123456789"),
             "timed out."},
        Case{"DrippingBody", drips(kVideoHead, std::string(200, 'v')), "deadline of 1000 ms"},
        Case{"DrippingBodyOfNoAnnouncedLength",
             drips("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n", std::string(200, 'v')),
             "deadline of 1000 ms"},
        Case{"AnnouncedOverTheCap",
             stalls("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 2000000\r\n\r\nv"),
             "larger than 1048576 bytes"},
        Case{"RedirectToLocalFile", sends(redirectTo(kVideoFile)), "HTTP status 302"},
        Case{"RedirectToFtp", sends(redirectTo("ftp://127.0.0.1/clip.mp4")), "HTTP status 302"},
        // A login or error page answered with 200 is no video.
        Case{"HtmlPage", sends(answer(200, "text/html", "<html>sign in to the network</html>")),
             "Not a video: Content-Type text/html"},
        Case{"PlainText", sends(answer(200, "text/plain; charset=utf-8", "error")), "Not a video"},
        Case{"JsonError", sends(answer(200, "application/json", R"({"error":"quota"})")), "Not a video"},
        Case{"XhtmlPage", sends(answer(200, "application/xhtml+xml", "<html/>")), "Not a video"}),
    [](const auto &info) { return std::string(info.param.name); });

// The type check refuses documents, not the ways video is served.
TEST(HostileVideoTypes, BinaryBodiesOfAnyVideoLikeTypeAreStored)
{
    // The length 12 is given because the text starts with NUL bytes, where a plain literal would
    // end at once. The literal is split after \x18 because the f that follows is a hex digit and
    // would be read as part of the escape.
    const std::string body = std::string("\0\0\0\x18"
                                         "ftypmp42",
                                         12)
        + std::string(1000, '\0');
    // The null entry is an answer with no Content-Type, which must be accepted as well.
    const char *const types[]
        = {"video/mp4", "application/octet-stream", "binary/octet-stream", "video/quicktime", nullptr};
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    CacheManager cache(root.path());
    int index = 0;
    for (const char *type : types) {
        SCOPED_TRACE(type ? type : "no type");
        RawServer server([&](int fd, const std::string &) {
            writeAll(fd, answer(200, type, body));
            return false;
        });
        // A new name for each type, so a file stored in an earlier round cannot satisfy a later
        // one. The cache keeps the file under the last part of the URL's path, which is where it
        // is read back below.
        const QString name = QStringLiteral("clip-%1.mp4").arg(index++);
        const auto call = startGet(cache, server.base() + QStringLiteral("/d/") + name);
        finish(call);
        ASSERT_TRUE(call->result && call->result->isSuccess()) << call->result->error().toStdString();
        QFile stored(root.filePath(name));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // Compared as std::string, which keeps the NUL bytes, so all 1012 bytes count.
        EXPECT_EQ(stored.readAll().toStdString(), body);
    }
}

} // namespace
