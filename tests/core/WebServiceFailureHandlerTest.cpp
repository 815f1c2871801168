// The catalog request's failure handler: called once, on the main thread,
// with the very reason the "Failure Response: " line prints, whatever the
// failure; never on success, and not at all for a caller that went away.
#include "catalog/WebService.h"

#include "CatalogTestSupport.h"
#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "StdoutCapture.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace TestHelpers;
using namespace CatalogTesting;

namespace {

// What one request was heard to do. The flags add up over calls: failureOnMainThread starts true
// and one call on another thread turns it false, so it says nothing until failures has an entry;
// calledInside turns true if either callback runs before request() has returned.
struct Heard {
    int completions = 0;
    QStringList failures;
    bool failureOnMainThread = true;
    bool calledInside = false;
    QStringList failureLines;
};

Heard request(const QString &path = QStringLiteral("collections"), QObject *context = nullptr,
              std::function<void()> beforeAnswer = {})
{
    // Shared with both callbacks instead of captured by reference: if the wait below gives up, a
    // late callback still writes to live memory.
    auto heard = std::make_shared<Heard>();
    auto returned = std::make_shared<bool>(false);
    StdoutCapture capture;
    WebService::shared().request(
        path, "GET", QVariantMap(),
        [heard, returned](const BaseResponse &) {
            ++heard->completions;
            heard->calledInside = heard->calledInside || !*returned;
        },
        context,
        [heard, returned](const QString &description) {
            heard->failures << description;
            heard->failureOnMainThread
                = heard->failureOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            heard->calledInside = heard->calledInside || !*returned;
        });
    *returned = true;
    // Runs once the request is under way but before this thread's event loop turns again, so it
    // comes ahead of the answer's delivery.
    if (beforeAnswer)
        beforeAnswer();
    // Either sign ends the wait: a completion, or the printed line, which comes even when no
    // callback is left to run. Draining events afterwards lets a late or second call be counted,
    // so the results are read only then.
    waitUntil([&] { return heard->completions > 0 || !capture.linesStartingWith(kFailurePrefix).isEmpty(); });
    drainEvents();
    heard->failureLines = capture.linesStartingWith(kFailurePrefix);
    capture.restore();
    return *heard;
}

struct Case {
    const char *name;
    // Empty: nothing listens on the port.
    std::string answer;
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the
// struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class WebServiceFailureHandler : public ::testing::TestWithParam<Case> { };

} // namespace

TEST_P(WebServiceFailureHandler, HearsTheReasonThatIsPrinted)
{
    const Case &c = GetParam();
    RawServer server([&c](int fd, const std::string &) {
        writeAll(fd, c.answer);
        return false;
    });
    QString base = server.base();
    // The port is taken and given up at once, so its number is known but a connection to it is
    // refused; the server above goes unused for this row.
    if (c.answer.empty()) {
        int port = 0;
        ::close(listenOnLoopback(port));
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    ClientSetup setup(base);

    const Heard heard = request();
    EXPECT_EQ(heard.completions, 0);
    ASSERT_EQ(heard.failureLines.size(), 1);
    ASSERT_EQ(heard.failures.size(), 1);
    EXPECT_EQ(kFailurePrefix + heard.failures[0], heard.failureLines[0]);
    EXPECT_TRUE(heard.failureOnMainThread);
    EXPECT_FALSE(heard.calledInside);
}

// The rows fail at different stages: connecting, status, content type, decoding. ServerError
// carries JSON in the expected shape, so its status has to fail it; in DoesNotDecode the id is the
// string "1", not a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebServiceFailureHandler,
    ::testing::Values(Case{"ConnectionRefused", ""}, Case{"NotFound", answer(404, "application/json", "{}")},
                      Case{"ServerError", answer(500, "application/json", R"({"collections":[]})")},
                      Case{"WrongContentType", answer(200, "text/html", "<html>{}</html>")},
                      Case{"NoContentType", answer(200, nullptr, "{}")},
                      Case{"EmptyBody", answer(200, "application/json", "")},
                      Case{"DoesNotDecode", jsonAnswer(R"({"collections":[{"designs":[{"id":"1"}]}]})")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WebServiceFailureHandlerCases, InvalidAddressAndDeadlineAreHeardToo)
{
    {
        ClientSetup setup(QStringLiteral("http://127.0.0.1:1"));
        const Heard heard = request(QStringLiteral("collections with spaces"));
        ASSERT_EQ(heard.failures.size(), 1);
        EXPECT_EQ(kFailurePrefix + heard.failures[0], heard.failureLines.value(0));
        EXPECT_FALSE(heard.calledInside);
    }
    // Accepts, reads, never answers: the request's own deadline ends it.
    RawServer server([](int, const std::string &) { return true; });
    ClientSetup setup(server.base());
    WebService::shared().setRequestDeadline(std::chrono::milliseconds(300));
    const Heard heard = request();
    EXPECT_EQ(heard.completions, 0);
    ASSERT_EQ(heard.failures.size(), 1);
    // The word tells this end apart from the transfer timeout, whose reason says "timed out".
    EXPECT_TRUE(heard.failures[0].contains(QStringLiteral("deadline"))) << heard.failures[0].toStdString();
}

TEST(WebServiceFailureHandlerCases, SuccessNeverCallsItAndAGoneCallerHearsNothing)
{
    RawServer ok([](int fd, const std::string &) {
        writeAll(fd, jsonAnswer(R"({"collections":[]})"));
        return false;
    });
    {
        ClientSetup setup(ok.base());
        const Heard heard = request();
        EXPECT_EQ(heard.completions, 1);
        EXPECT_TRUE(heard.failures.isEmpty());
    }
    RawServer failing([](int fd, const std::string &) {
        writeAll(fd, answer(500, "application/json", "{}"));
        return false;
    });
    ClientSetup setup(failing.base());
    auto *context = new QObject;
    // The context dies after request() has returned and before the answer is handled, so neither
    // callback may run; the wait inside ends on the printed line.
    const Heard heard = request(QStringLiteral("collections"), context, [&] { delete context; });
    EXPECT_EQ(heard.failureLines.size(), 1) << "the console line stays";
    EXPECT_TRUE(heard.failures.isEmpty());
    EXPECT_EQ(heard.completions, 0);
}
