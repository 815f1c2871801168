#include "catalog/WebService.h"
#include "catalog/AssetURL.h"

#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "Wait.h"
#include "platform/core/UserDefaults.h"
#include "prefs/Constants.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

const QString kFailurePrefix = QStringLiteral("Failure Response: ");

std::string apiBase(const QString &serverBase)
{
    return QString(serverBase + QStringLiteral("/charge/api/")).toStdString();
}

// Points the client at a server for the life of the object, with the
// test's push id (none: the key is removed) and locale.
class ClientSetup {
public:
    ClientSetup(const QString &serverBase, std::optional<QString> pushId = std::nullopt,
                QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
        : env_("AMPORA_API_BASE_URL", QByteArray::fromStdString(apiBase(serverBase)))
    {
        UserDefaults::standard().setObject(QVariant(), Constants::UD::pushId);
        if (pushId)
            UserDefaults::standard().setObject(*pushId, Constants::UD::pushId);
        QLocale::setDefault(locale);
    }
    ~ClientSetup()
    {
        UserDefaults::standard().setObject(QVariant(), Constants::UD::pushId);
        QLocale::setDefault(QLocale::system());
        WebService::shared().setTransferTimeout(WebService::defaultTransferTimeout);
        WebService::shared().setMaxBodySize(WebService::defaultMaxBodySize);
    }

private:
    ScopedEnv env_;
};

// One request, its console output and whether (and with what) the
// completion ran.
struct Outcome {
    int calls = 0;
    std::optional<BaseResponse> response;
    QStringList failureLines;
    QStringList lines;
};

// Sends the request and waits until it has been answered one way or the
// other: a failure line printed, or the completion called.
Outcome run(const QString &path = QStringLiteral("collections"), const QByteArray &method = "GET",
            const std::optional<QVariantMap> &parameters = QVariantMap())
{
    auto outcome = std::make_shared<Outcome>();
    StdoutCapture capture;
    WebService::shared().request(path, method, parameters, [outcome](const BaseResponse &response) {
        ++outcome->calls;
        outcome->response = response;
    });
    waitUntil([&] { return outcome->calls > 0 || !capture.linesStartingWith(kFailurePrefix).isEmpty(); });
    // Anything else that would come (a second call, a late completion)
    // has had its chance.
    drainEvents();
    outcome->failureLines = capture.linesStartingWith(kFailurePrefix);
    outcome->lines = capture.lines();
    capture.restore();
    return *outcome;
}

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

std::string jsonAnswer(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

struct HeaderCase {
    const char *name;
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
    ASSERT_EQ(requests.size(), 1u);
    // An empty parameter map adds no "?".
    EXPECT_EQ(requestLine(requests[0]), "GET /charge/api/collections HTTP/1.1");

    const std::vector<std::string> headers = headerLines(requests[0]);
    EXPECT_EQ(headerValue(headers, "X-PushID"), c.expectedPushId);
    EXPECT_EQ(headerValue(headers, "Accept-Language"), c.expectedLanguage);
    EXPECT_EQ(headerValue(headers, "Accept"), "application/json");

    std::vector<std::string> ours;
    for (const std::string &line : headers) {
        const std::string name = line.substr(0, line.find(':'));
        if (name == "X-PushID" || name == "Accept-Language" || name == "Accept")
            ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-PushID", "Accept-Language", "Accept"}));
}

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
    UserDefaults::standard().setObject(QStringLiteral("second"), Constants::UD::pushId);
    EXPECT_EQ(run().calls, 1);

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(headerValue(headerLines(requests[0]), "X-PushID"), "first");
    EXPECT_EQ(headerValue(headerLines(requests[1]), "X-PushID"), "second");
}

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
        std::lock_guard lock(mutex);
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
        EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json::parse(c.expectedBody));
        EXPECT_EQ(contentType, "application/json");
    }
}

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

TEST(WebServiceRequest, AnswerWithoutCollectionsDeliversEmptyCatalog)
{
    HttpServer http;
    http.server().Get("/charge/api/collections", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"error":"nothing today","other":1})", "application/json");
    });
    http.start();
    ClientSetup setup(http.base());

    const Outcome outcome = run();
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
    EXPECT_EQ(server.requests().size(), 1u);
}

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
    EXPECT_TRUE(outcome.failureLines[0].contains(QStringLiteral("500"))) << outcome.failureLines[0].toStdString();
}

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
    const int fd = listenOnLoopback(port);
    ASSERT_GE(fd, 0);
    ::close(fd); // nothing listens there any more
    ClientSetup setup(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const Outcome outcome = run();
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(outcome.failureLines.size(), 1);
}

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
    const std::weak_ptr<int> watch = token;
    WebService::shared().request(QStringLiteral("collections"), "GET", QVariantMap(),
                                 [token, &calls](const BaseResponse &) { ++calls; });
    token.reset();
    ASSERT_FALSE(watch.expired()); // held by the request, not by us

    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(calls, 1); // it ran once before being let go
}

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
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *GetParam().expected);
}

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
    ScopedEnv env("AMPORA_DESIGNS_BASE_URL", "https://cdn.example.test/charge/designs/");
    EXPECT_EQ(defaultVideoURL().toString().toStdString(), "https://cdn.example.test/charge/designs/default.mp4");
}

} // namespace
