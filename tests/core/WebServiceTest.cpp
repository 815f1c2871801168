/*
 * Sends real HTTP requests from the shared catalog client to loopback servers inside the test
 * process, and checks what goes out on the wire and what comes back: one completion or one printed
 * failure line. ClientSetup points the client at a server first; tests that need other timeouts or
 * another body cap set them after it. run() then makes the request and hands back the calls,
 * printed lines and decoded response as an Outcome. RawServer writes an answer's bytes by hand
 * where their exact form matters, HttpServer builds the ordinary ones. The asset tests at the end
 * need no server, only a base address in the environment.
 */
#include "catalog/WebService.h"
#include "catalog/AssetURL.h"
#include "catalog/CatalogJson.h"

#include "CatalogTestSupport.h"
#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "Wait.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

using namespace TestHelpers;
using namespace CatalogTesting;
using namespace std::chrono_literals;

namespace {

// Gives the value of the first line that starts with exactly the name and a colon, so "Accept"
// does not match "Accept-Language: en". The comparison is case-sensitive and only leading spaces
// are cut. An absent header gives "<missing>", which keeps it apart from one sent with an empty
// value, as X-PushID is when no id is stored.
std::string headerValue(const std::vector<std::string> &headers, const std::string &name)
{
    for (const std::string &line : headers) {
        if (line.size() > name.size() && line.compare(0, name.size() + 1, name + ":") == 0) {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            return value;
        }
    }
    return "<missing>";
}

struct HeaderCase {
    const char *name;
    // Empty optional: no push id is stored, and the header is still expected, with an empty value.
    std::optional<QString> pushId;
    QLocale locale;
    std::string expectedPushId;
    std::string expectedLanguage;
};

void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebServiceHeaders : public ::testing::TestWithParam<HeaderCase> { };

TEST_P(WebServiceHeaders, ExactAddressAndHeadersInOrder)
{
    const HeaderCase &c = GetParam();
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, jsonAnswer("{}"));
        return false;
    });
    ASSERT_TRUE(server.listening());
    ClientSetup setup(server.base(), c.pushId, c.locale);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.failureLines.isEmpty()) << outcome.failureLines.join(u'|').toStdString();
    // The address text is printed as one line.
    EXPECT_TRUE(outcome.lines.contains(QString::fromStdString(apiBase(server.base()) + "collections")))
        << outcome.lines.join(u'|').toStdString();

    const std::vector<std::string> requests = server.requests();
    // Exactly one: a repeated request would show up here.
    ASSERT_EQ(requests.size(), 1u);
    // An empty parameter map adds no "?".
    EXPECT_EQ(requestLine(requests[0]), "GET /charge/api/collections HTTP/1.1");

    const std::vector<std::string> headers = headerLines(requests[0]);
    EXPECT_EQ(headerValue(headers, "X-PushID"), c.expectedPushId);
    EXPECT_EQ(headerValue(headers, "Accept-Language"), c.expectedLanguage);
    EXPECT_EQ(headerValue(headers, "Accept"), "application/json");
    // Nothing compressed: the size cap is on what arrives, and nothing is inflated on the main thread.
    EXPECT_EQ(headerValue(headers, "Accept-Encoding"), "identity");

    // Keeps the three names in the order they arrived and skips the other headers. Names are
    // compared whole, so Accept-Encoding is not taken for Accept.
    std::vector<std::string> ours;
    for (const std::string &line : headers) {
        const std::string name = line.substr(0, line.find(':'));
        if (name == "X-PushID" || name == "Accept-Language" || name == "Accept")
            ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-PushID", "Accept-Language", "Accept"}));
}

// Only the language part of the locale is sent: Swiss German gives "de", without a region. The C
// locale names no language of its own, and "en" stands in for it.
INSTANTIATE_TEST_SUITE_P(Cases, WebServiceHeaders,
                         ::testing::Values(HeaderCase{"NoPushIdStored", std::nullopt,
                                                      QLocale(QLocale::English, QLocale::UnitedStates), "", "en"},
                                           HeaderCase{"StoredPushId", QStringLiteral("push-7f3a"),
                                                      QLocale(QLocale::French, QLocale::France), "push-7f3a", "fr"},
                                           HeaderCase{"GermanLocale", QStringLiteral("x"),
                                                      QLocale(QLocale::German, QLocale::Switzerland), "x", "de"},
                                           HeaderCase{"CLocaleSendsEnglish", std::nullopt, QLocale::c(), "", "en"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WebServiceRequest, PushIdReadAfreshForEachRequest)
{
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, jsonAnswer("{}"));
        return false;
    });
    ClientSetup setup(server.base(), QStringLiteral("first"));
    EXPECT_EQ(run().calls, 1);
    // Changed between two requests under the same setup, so a client that kept the id from its
    // first request would send "first" twice.
    UserDefaults::standard().setObject(QStringLiteral("second"), Constants::UD::pushId);
    EXPECT_EQ(run().calls, 1);

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(headerValue(headerLines(requests[0]), "X-PushID"), "first");
    EXPECT_EQ(headerValue(headerLines(requests[1]), "X-PushID"), "second");
}

// The expected target is the path and query as sent, still percent-encoded. An empty expectedBody
// means the request must carry no body at all.
struct ParameterCase {
    const char *name;
    QByteArray method;
    std::optional<QVariantMap> parameters;
    std::string expectedTarget;
    std::string expectedBody;
};

void PrintTo(const ParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebServiceParameters : public ::testing::TestWithParam<ParameterCase> { };

TEST_P(WebServiceParameters, EncodedByMethod)
{
    const ParameterCase &c = GetParam();
    HttpServer http;
    std::mutex mutex;
    std::string target, body, contentType, method;
    const auto handler = [&](const httplib::Request &req, httplib::Response &res) {
        // The handler runs on a server thread while the test's thread waits in run(), so both
        // sides take the lock around the strings.
        std::lock_guard lock(mutex);
        // The undecoded form of the address; decoded parameters would hide how they were escaped.
        target = req.target;
        body = req.body;
        method = req.method;
        contentType = req.get_header_value("Content-Type");
        res.set_content("{}", "application/json");
    };
    http.server().Get(".*", handler);
    http.server().Post(".*", handler);
    http.start();
    ClientSetup setup(http.base());

    const Outcome outcome = run(QStringLiteral("collections"), c.method, c.parameters);
    EXPECT_EQ(outcome.calls, 1) << outcome.failureLines.join(u'|').toStdString();
    std::lock_guard lock(mutex);
    EXPECT_EQ(method, c.method.toStdString());
    EXPECT_EQ(target, c.expectedTarget);
    if (c.expectedBody.empty()) {
        EXPECT_TRUE(body.empty()) << body;
    } else {
        // Compared as parsed JSON, so the order of keys and the spacing are free to differ.
        EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json::parse(c.expectedBody));
        EXPECT_EQ(contentType, "application/json");
    }
}

// A GET puts its parameters in the query, sorted by key: true becomes 1, a space %20 and "&" %26.
// Nested values use brackets, themselves escaped: the list ids of 1 and 2 goes out as
// ids[]=1&ids[]=2, the map f as f[k]=v. No parameters and an empty map look the same, without a
// "?". A POST leaves the address bare and sends JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebServiceParameters,
    ::testing::Values(
        ParameterCase{"GetEmptyMapNoQuery", "GET", QVariantMap(), "/charge/api/collections", ""},
        ParameterCase{"GetNoParameters", "GET", std::nullopt, "/charge/api/collections", ""},
        ParameterCase{"GetFormEncodedSorted", "GET",
                      QVariantMap{{QStringLiteral("q"), QStringLiteral("a b&c")},
                                  {QStringLiteral("n"), 2},
                                  {QStringLiteral("flag"), true}},
                      "/charge/api/collections?flag=1&n=2&q=a%20b%26c", ""},
        ParameterCase{"GetNestedValues", "GET",
                      QVariantMap{{QStringLiteral("ids"), QVariantList{1, 2}},
                                  {QStringLiteral("f"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
                      "/charge/api/collections?f%5Bk%5D=v&ids%5B%5D=1&ids%5B%5D=2", ""},
        ParameterCase{"PostJsonBody", "POST",
                      QVariantMap{{QStringLiteral("id"), 5}, {QStringLiteral("name"), QStringLiteral("x")}},
                      "/charge/api/collections", R"({"id":5,"name":"x"})"}),
    [](const auto &info) { return std::string(info.param.name); });

// An answer that lacks the collections member still counts as a success. The member stays an empty
// optional, distinct from an empty list, and a caller gets its empty catalog through value_or; the
// error text arrives as plain data and produces no failure line.
TEST(WebServiceRequest, AnswerWithoutCollectionsDeliversEmptyCatalog)
{
    HttpServer http;
    http.server().Get("/charge/api/collections", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"error":"nothing today","other":1})", "application/json");
    });
    http.start();
    ClientSetup setup(http.base());

    const Outcome outcome = run();
    // Ends the test if nothing was delivered, since the lines below dereference the response.
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.failureLines.isEmpty());
    EXPECT_FALSE(outcome.response->collections.has_value());
    EXPECT_EQ(outcome.response->error, QStringLiteral("nothing today"));
    EXPECT_TRUE(outcome.response->collections.value_or(QList<CollectionModel>()).isEmpty());
    // The decoded catalog is printed before delivery.
    bool printed = false;
    for (const QString &line : outcome.lines)
        printed = printed || line.contains(QStringLiteral("nothing today"));
    EXPECT_TRUE(printed) << outcome.lines.join(u'|').toStdString();
}

struct AcceptedCase {
    const char *name;
    const char *contentType;
};

class WebServiceAccepted : public ::testing::TestWithParam<AcceptedCase> { };

// The id is 2^53 + 1, which a double cannot hold: read through one it would come back as
// 9007199254740992. Equality at the end therefore also shows that ids are decoded as whole 64-bit
// numbers.
TEST_P(WebServiceAccepted, JsonContentTypesWithParametersAccepted)
{
    const std::string contentType = GetParam().contentType;
    HttpServer http;
    http.server().Get(".*", [contentType](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"collections":[{"title":"A","designs":[{"id":9007199254740993}]}]})", contentType.c_str());
    });
    http.start();
    ClientSetup setup(http.base());

    const Outcome outcome = run();
    ASSERT_EQ(outcome.calls, 1) << outcome.failureLines.join(u'|').toStdString();
    ASSERT_TRUE(outcome.response->collections.has_value());
    ASSERT_EQ(outcome.response->collections->size(), 1);
    EXPECT_EQ(outcome.response->collections->at(0).designs->at(0).id, Q_INT64_C(9007199254740993));
}

// The media type is matched without regard to case, and what follows the semicolon does not
// matter, with or without a space before it.
INSTANTIATE_TEST_SUITE_P(Cases, WebServiceAccepted,
                         ::testing::Values(AcceptedCase{"Plain", "application/json"},
                                           AcceptedCase{"Charset", "application/json; charset=utf-8"},
                                           AcceptedCase{"UpperCase", "Application/JSON;charset=UTF-8"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    int status;
    const char *contentType; // nullptr: no Content-Type header
    std::string body;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebServiceFailure : public ::testing::TestWithParam<FailureCase> { };

// The answer is put together by hand so that the Content-Type header can be left out altogether.
// Content-Length is the body's true size, 2 for "{}", so no row fails for a cut-off body; what
// fails it is the status, the type or the content.
TEST_P(WebServiceFailure, PrintsOneFailureLineAndNeverCompletes)
{
    const FailureCase &c = GetParam();
    RawServer server([&c](int fd, const std::string &) {
        std::string answer = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n";
        if (c.contentType)
            answer += std::string("Content-Type: ") + c.contentType + "\r\n";
        answer += "Content-Length: " + std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body;
        writeAll(fd, answer);
        return false;
    });
    ClientSetup setup(server.base());

    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(outcome.failureLines.size(), 1) << outcome.lines.join(u'|').toStdString();
    // A failed request is not sent again.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Each row but the ones about the body itself carries something harmless there, so that the status
// or type has to be the cause. "application/jsonp" begins like the accepted type and would pass a
// mere prefix check. DeepNesting opens 200000 arrays: a parser that recursed once per level could
// run out of stack and take the whole test program down, where a failure line is wanted. The two
// id rows give a string and a fraction where a whole number belongs.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebServiceFailure,
    ::testing::Values(
        FailureCase{"ServerErrorWithJsonBody", 500, "application/json", R"({"collections":[]})"},
        FailureCase{"NotFoundWithJsonBody", 404, "application/json", "{}"},
        FailureCase{"HtmlAnswer", 200, "text/html", "<html><body>{}</body></html>"},
        FailureCase{"JsonLookalikeType", 200, "application/jsonp", "{}"},
        FailureCase{"TextPlainJson", 200, "text/plain", "{}"}, FailureCase{"NoContentType", 200, nullptr, "{}"},
        FailureCase{"MalformedBody", 200, "application/json", R"({"collections":[)"},
        FailureCase{"EmptyBody", 200, "application/json", ""},
        FailureCase{"WrongTypedId", 200, "application/json", R"({"collections":[{"designs":[{"id":"1"}]}]})"},
        FailureCase{"FractionalId", 200, "application/json", R"({"collections":[{"designs":[{"id":1.5}]}]})"},
        FailureCase{"DeepNesting", 200, "application/json", std::string(200000, '[')},
        FailureCase{"TrailingComma", 200, "application/json", R"({"collections":[],})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WebServiceRequest, FailureLineCarriesTheReason)
{
    RawServer server([](int fd, const std::string &) {
        writeAll(fd,
                 "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                 "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
        return false;
    });
    ClientSetup setup(server.base());
    const Outcome outcome = run();
    ASSERT_EQ(outcome.failureLines.size(), 1);
    // Only the status number is looked for, which leaves the wording around it free to change.
    EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("500"))) << outcome.failureLines[0].toStdString();
}

// Returning true without writing leaves the connection open and silent, so nothing but the
// client's own timeout can end the request. It is cut to 300 ms to keep the test short, and the
// reason must say "timed out".
TEST(WebServiceRequest, HungServerEndsInFailureAfterTransferTimeout)
{
    // Accepts, reads the request, never answers.
    RawServer server([](int, const std::string &) { return true; });
    ClientSetup setup(server.base());
    WebService::shared().setTransferTimeout(300ms);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_EQ(outcome.failureLines.size(), 1);
    EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("timed out"))) << outcome.failureLines[0].toStdString();
}

// Here the headers and 6 of the 100 announced bytes arrive before the silence. The timeout has to
// cover a transfer that has already begun, not just the wait for a first byte.
TEST(WebServiceRequest, ServerStallingMidBodyEndsInFailure)
{
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"coll");
        return true;
    });
    ClientSetup setup(server.base());
    WebService::shared().setTransferTimeout(300ms);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_EQ(outcome.failureLines.size(), 1);
    EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("timed out"))) << outcome.failureLines[0].toStdString();
}

// The server announces 100 bytes, sends 2 and returns false, which closes the connection instead
// of leaving it open. The "{}" that did arrive would decode on its own, so the missing bytes must
// be noticed before decoding, or the caller would get an empty catalog as if all were well.
TEST(WebServiceRequest, TruncatedBodyEndsInFailure)
{
    RawServer server([](int fd, const std::string &) {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{}");
        return false;
    });
    ClientSetup setup(server.base());
    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(outcome.failureLines.size(), 1);
}

TEST(WebServiceRequest, ConnectionRefusedEndsInFailure)
{
    int port = 0;
    // Listening first is how a port number is obtained; closing the socket again makes a
    // connection to that port be refused.
    const int fd = listenOnLoopback(port);
    ASSERT_GE(fd, 0);
    ::close(fd); // nothing listens there any more
    ClientSetup setup(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(outcome.failureLines.size(), 1);
}

// The body is 10 + 8192 + 2 = 8204 bytes of valid JSON against a cap lowered to 4096, so its size
// is the only ground for refusing it. The reason must name the cap in force.
TEST(WebServiceRequest, OversizedBodyFailsWithoutCompleting)
{
    HttpServer http;
    http.server().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        std::string body = R"({"error":")" + std::string(8192, 'x') + R"("})";
        res.set_content(body, "application/json");
    });
    http.start();
    ClientSetup setup(http.base());
    WebService::shared().setMaxBodySize(4096);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_EQ(outcome.failureLines.size(), 1);
    EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("4096"))) << outcome.failureLines[0].toStdString();
}

// Checks both sides of the limit: a body of exactly 2097152 bytes is delivered, one byte more is
// refused. Each size goes out twice, once with its length announced and once chunked, where the
// client can learn the size only by counting what arrives.
TEST(WebServiceRequest, DefaultBodyCapIsTwoMegabytes)
{
    // Padded in a member the records ignore, so only the size matters.
    const auto padded = [](qint64 size) {
        const std::string head = R"({"pad":")";
        return head + std::string(static_cast<size_t>(size) - head.size() - 2, 'x') + R"("})";
    };
    const qint64 cap = 2 * 1024 * 1024;
    ASSERT_EQ(WebService::defaultMaxBodySize, cap);
    const struct {
        qint64 size;
        bool chunked;
        bool delivered;
    } cases[] = {{cap, false, true}, {cap + 1, false, false}, {cap, true, true}, {cap + 1, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : " announced"));
        // Declared ahead of the server, whose handlers hold a reference to it, so that it is
        // destroyed after the server.
        const std::string body = padded(c.size);
        HttpServer http;
        http.server().Get(".*", [&body, chunked = c.chunked](const httplib::Request &, httplib::Response &res) {
            if (!chunked) {
                res.set_content(body, "application/json");
                return;
            }
            // Called again and again with the offset reached so far, each time writing at most 64
            // KiB. A body at the cap takes 32 full pieces; one byte more needs a 33rd piece of a
            // single byte. Once the offset reaches the end, done() closes the chunked body.
            res.set_chunked_content_provider("application/json", [&body](size_t offset, httplib::DataSink &sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min<size_t>(64 * 1024, body.size() - offset));
            });
        });
        http.start();
        ClientSetup setup(http.base());

        const Outcome outcome = run();
        EXPECT_EQ(outcome.calls, c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_TRUE(outcome.failureLines.isEmpty()) << outcome.failureLines.join(u'|').toStdString();
        } else {
            ASSERT_EQ(outcome.failureLines.size(), 1);
            EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("larger than 2097152 bytes")))
                << outcome.failureLines[0].toStdString();
        }
    }
}

TEST(WebServiceRequest, LargestCatalogDeliveredOnTheMainThreadWithAShortConsoleLine)
{
    // At every count bound, with file names of a realistic length.
    std::string collections;
    const qsizetype perCollection = CatalogJson::maxDesignsPerCollection;
    // The count of designs checked further down holds only if maxDesigns is a multiple of
    // maxDesignsPerCollection; a remainder dropped by this division would leave the catalog short.
    const qsizetype collectionCount = CatalogJson::maxDesigns / perCollection;
    for (qsizetype c = 0; c < collectionCount; ++c) {
        collections
            += (c ? ",{" : "{") + std::string(R"("title":"Collection )") + std::to_string(c) + R"(","designs":[)";
        for (qsizetype d = 0; d < perCollection; ++d) {
            // The ids run on across collections, c * perCollection + d, from 0 to maxDesigns - 1
            // without repeats.
            const std::string stem = "design-" + std::to_string(c) + "-" + std::to_string(d);
            collections += (d ? "," : "") + std::string(R"({"id":)") + std::to_string(c * perCollection + d)
                + R"(,"image":")" + stem + R"(.jpg","video":")" + stem + R"(.mp4"})";
        }
        collections += "]}";
    }
    const std::string body = R"({"collections":[)" + collections + "]}";
    // Makes sure that a catalog at the count bounds also fits the default byte cap; otherwise the
    // request would fail for its size and say nothing about the counts.
    ASSERT_LE(static_cast<qint64>(body.size()), WebService::defaultMaxBodySize);
    RawServer server([&body](int fd, const std::string &) {
        writeAll(fd, jsonAnswer(body));
        return false;
    });
    ClientSetup setup(server.base());

    // Empty until the completion runs, then whether that was on the main thread, so one variable
    // serves as both signal and result. Both values are shared with the completion, which may
    // outlive this test if the wait below fails and returns early.
    auto onMainThread = std::make_shared<std::optional<bool>>();
    auto designs = std::make_shared<qsizetype>(0);
    StdoutCapture capture;
    WebService::shared().request(
        QStringLiteral("collections"), "GET", QVariantMap(), [onMainThread, designs](const BaseResponse &response) {
            *onMainThread = QThread::currentThread() == qApp->thread();
            for (const CollectionModel &collection : response.collections.value_or(QList<CollectionModel>()))
                *designs += collection.designs->size();
        });
    ASSERT_TRUE(waitUntil([&] { return onMainThread->has_value(); }));
    const QStringList lines = capture.lines();
    capture.restore();

    EXPECT_TRUE(onMainThread->value());
    EXPECT_EQ(*designs, CatalogJson::maxDesigns);
    // The address, then the description: cut, with the counts of the whole.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').left(500).toStdString();
    // The 80 characters leave room for the closing note with the counts, which comes on top of the
    // cut description.
    EXPECT_LE(lines[1].size(), maxDescriptionLength + 80);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("BaseResponse(error: nil, collections: [CollectionModel(title: ")))
        << lines[1].left(100).toStdString();
    // The note must give the totals of the whole catalog, not of the part that survived the cut.
    const QString counts
        = QStringLiteral("(cut; %1 collections, %2 designs in all)").arg(collectionCount).arg(CatalogJson::maxDesigns);
    EXPECT_TRUE(lines[1].endsWith(counts)) << lines[1].right(100).toStdString();
}

TEST(WebServiceRequest, InvalidAddressFailsWithoutRequest)
{
    ClientSetup setup(QStringLiteral("http://127.0.0.1:1"));
    const Outcome outcome = run(QStringLiteral("collections with spaces"));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(outcome.failureLines.size(), 1);
}

TEST(WebServiceRequest, CompletionKeptAliveUntilDeliveredThenReleased)
{
    HttpServer http;
    http.server().Get(
        ".*", [](const httplib::Request &, httplib::Response &res) { res.set_content("{}", "application/json"); });
    http.start();
    ClientSetup setup(http.base());

    int calls = 0;
    auto token = std::make_shared<int>(0); // stands for what a screen's completion holds
    // Sees the token without keeping it alive, so it expires exactly when the last copy of the
    // completion is gone.
    const std::weak_ptr<int> watch = token;
    WebService::shared().request(QStringLiteral("collections"), "GET", QVariantMap(),
                                 [token, &calls](const BaseResponse &) { ++calls; });
    // From here on only the completion's copy holds the token. The event loop has not turned since
    // the request was made, so the check that follows cannot be overtaken by the answer.
    token.reset();
    ASSERT_FALSE(watch.expired()); // held by the request, not by us

    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(calls, 1); // it ran once before being let go
}

// The answer is a good one, so the missing completion can only come from the deleted context. A
// caller that went away is no failure either: no failure line may be printed.
TEST(WebServiceRequest, GoneContextSkipsCompletion)
{
    HttpServer http;
    http.server().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"error":"context test"})", "application/json");
    });
    http.start();
    ClientSetup setup(http.base());
    StdoutCapture capture;

    int calls = 0;
    auto *context = new QObject;
    WebService::shared().request(
        QStringLiteral("collections"), "GET", QVariantMap(), [&calls](const BaseResponse &) { ++calls; }, context);
    delete context; // the screen went away before the answer
    // Waits for the printed catalog, the sign that the answer was received and decoded; a count of
    // 0 would mean nothing without it. The events drained afterwards give a completion that was
    // wrongly queued its chance to run and be counted.
    const bool answered = waitUntil([&] {
        for (const QString &line : capture.lines()) {
            if (line.contains(QStringLiteral("context test")))
                return true;
        }
        return false;
    });
    drainEvents();
    const QStringList failures = capture.linesStartingWith(kFailurePrefix);
    capture.restore();
    EXPECT_TRUE(answered);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(failures.isEmpty());
}

// An empty expected value means that the file name must yield no address at all.
struct AssetCase {
    const char *name;
    std::optional<QString> fileName;
    std::optional<std::string> expected;
};

void PrintTo(const AssetCase &c, std::ostream *os)
{
    *os << c.name;
}

class AssetAddress : public ::testing::TestWithParam<AssetCase> { };

TEST_P(AssetAddress, JoinedToDesignsBase)
{
    ScopedEnv env("AMPORA_DESIGNS_BASE_URL", "https://cdn.example.test/charge/designs/");
    const std::optional<QUrl> url = assetURL(GetParam().fileName);
    if (!GetParam().expected) {
        // The text after << is evaluated only when the expectation fails, that is when url does
        // hold a value, so the dereference is sound.
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    // Compared fully encoded, so that an escape such as %20 shows as it would be sent and not as a
    // space.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *GetParam().expected);
}

// Names are joined to the base as they are: a slash stays a slash, and %20 is neither decoded nor
// escaped again to %2520. Nothing is escaped on the caller's behalf, so a raw space or angle
// bracket gives no address, and neither does "%zz", whose digits are not hexadecimal.
INSTANTIATE_TEST_SUITE_P(Cases, AssetAddress,
                         ::testing::Values(AssetCase{"Absent", std::nullopt, std::nullopt},
                                           AssetCase{"PlainName", QStringLiteral("neon.mp4"),
                                                     "https://cdn.example.test/charge/designs/neon.mp4"},
                                           AssetCase{"SubFolderKept", QStringLiteral("a/b.jpg"),
                                                     "https://cdn.example.test/charge/designs/a/b.jpg"},
                                           AssetCase{"EncodedNameUnchanged", QStringLiteral("my%20clip.mp4"),
                                                     "https://cdn.example.test/charge/designs/my%20clip.mp4"},
                                           AssetCase{"SpaceMakesItInvalid", QStringLiteral("my clip.mp4"),
                                                     std::nullopt},
                                           AssetCase{"BadPercentEscape", QStringLiteral("clip%zz.mp4"), std::nullopt},
                                           AssetCase{"AngleBrackets", QStringLiteral("<clip>.mp4"), std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AssetAddressDefault, DefaultVideoUnderDesignsBase)
{
    // The fallback video follows the same environment variable as named assets, so another base
    // moves both.
    ScopedEnv env("AMPORA_DESIGNS_BASE_URL", "https://cdn.example.test/charge/designs/");
    EXPECT_EQ(defaultVideoURL().toString().toStdString(), "https://cdn.example.test/charge/designs/default.mp4");
}

} // namespace
