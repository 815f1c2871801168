// The limits every client's requests live under, against a raw loopback
// server that answers too much, too slowly or not at all.

#include "core/BoundedRequest.h"

#include "RawServer.h"
#include "Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

// Each value picks one branch of serve(), which writes the raw answer; what the client must make
// of it is stated apart, in the Case.
enum class Serve { whole, announcedHuge, unannouncedHuge, drip, stall };

struct Case {
    const char *name;
    Serve serve;
    // The length announced by whole, drip and stall, and the size the reply must hold after a
    // clean finish. The two huge answers ignore it and pass 0.
    qint64 bodyBytes;
    // Extra time earned by size. At 10, the 30 announced bytes add 3 s to the 800 ms deadline, so
    // 3.8 s covers a 1.5 s drip; at 0 the deadline stays 800 ms.
    qint64 minimumBytesPerSecond;
    // Checked together with error, because a tripped limit and Qt's own timeout both end in
    // OperationCanceledError; only this value tells them apart.
    BoundedRequest::Stop expected;
    QNetworkReply::NetworkError error;
};

// Lets gtest print a failing parameter by name instead of dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

// Sends the answer a case calls for.
bool serve(const Case &c, int fd)
{
    const std::string body(size_t(c.bodyBytes), 'x');
    const std::string length = "Content-Length: " + std::to_string(c.bodyBytes) + "\r\n";
    switch (c.serve) {
    case Serve::whole:
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n" + length + "Connection: close\r\n\r\n" + body);
        return false;
    case Serve::announcedHuge:
        // Announces far more than it will ever send.
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000000000\r\n\r\nxxxx");
        return true;
    case Serve::unannouncedHuge: {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
        const std::string chunk(64 * 1024, 'y');
        // Up to 64 chunks of 64 KiB, 4 MiB in all; the second already passes the 100 KiB cap. With
        // no Content-Length the client can only find out by counting. A failed write means it has
        // hung up, so the loop ends.
        for (int i = 0; i < 64; ++i) {
            if (!writeAll(fd, chunk))
                break;
        }
        return false;
    }
    case Serve::drip:
        // A byte every 50 ms: never silent long enough for the timeout.
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n" + length + "Connection: close\r\n\r\n");
        for (qint64 i = 0; i < c.bodyBytes; ++i) {
            if (!writeAll(fd, "x"))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    case Serve::stall:
        // Two bytes of the announced body, then silence, so the reply can neither complete nor
        // reach the cap.
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n" + length + "\r\nxx");
        return true;
    }
    return false;
}

class BoundedRequestCases : public ::testing::TestWithParam<Case> { };

TEST_P(BoundedRequestCases, EndsWhereItsLimitsSay)
{
    const Case c = GetParam();
    RawServer server([c](int fd, const std::string &) { return serve(c, fd); });
    ASSERT_TRUE(server.listening());

    BoundedRequest::Limits limits;
    // Must stay below the deadline: the stalled answer has to end at about 600 ms by this timeout,
    // before 800 ms would report a deadline stop instead.
    limits.transferTimeout = 600ms;
    limits.deadline = 800ms;
    limits.minimumBytesPerSecond = c.minimumBytesPerSecond;
    limits.maxBytes = 100 * 1024;
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.base() + QStringLiteral("/file.mp4")));
    // Has to come before get(), since the reply works from the request as it was when sent.
    BoundedRequest::prepare(request, limits);
    QNetworkReply *reply = network.get(request);
    // Attached before the event loop runs again, so no signal of the reply is missed.
    BoundedRequest *bounds = BoundedRequest::watch(reply, limits);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));

    EXPECT_EQ(bounds->stop(), c.expected);
    EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
    // Both conditions are needed: the stalled case also has Stop::none, but its body is
    // incomplete.
    if (c.expected == BoundedRequest::Stop::none && c.error == QNetworkReply::NoError) {
        EXPECT_EQ(reply->readAll().size(), c.bodyBytes);
    }
    // What arrived is never held past the cap.
    EXPECT_LE(reply->bytesAvailable(), limits.maxBytes);

    ASSERT_FALSE(server.requests().empty());
    const std::vector<std::string> headers = headerLines(server.requests().front());
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Accept-Encoding: identity"), headers.end());
    // Deleted only after the last look at the reply. If an assertion returns earlier, the manager,
    // as its parent, deletes it.
    delete reply;
}

// The last argument turns each name into part of the test's name, so names must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, BoundedRequestCases,
    ::testing::Values(
        Case{"WholeBodyUnderTheCap", Serve::whole, 50 * 1024, 0, BoundedRequest::Stop::none,
             QNetworkReply::NoError},
        Case{"AnnouncedLengthOverTheCap", Serve::announcedHuge, 0, 0, BoundedRequest::Stop::tooLarge,
             QNetworkReply::OperationCanceledError},
        Case{"UnannouncedBodyOverTheCap", Serve::unannouncedHuge, 0, 0, BoundedRequest::Stop::tooLarge,
             QNetworkReply::OperationCanceledError},
        // 30 bytes at 50 ms: 1.5 s, past the 0.8 s deadline.
        Case{"DripPastTheDeadline", Serve::drip, 30, 0, BoundedRequest::Stop::deadline,
             QNetworkReply::OperationCanceledError},
        // The same drip where the size buys time: 30 bytes at 10 B/s add 3 s.
        Case{"DripWithinTheDeadlineItsSizeBuys", Serve::drip, 30, 10, BoundedRequest::Stop::none,
             QNetworkReply::NoError},
        // Silence is Qt's transfer timeout, not one of ours.
        Case{"SilenceIsTheTransferTimeout", Serve::stall, 100, 0, BoundedRequest::Stop::none,
             QNetworkReply::OperationCanceledError}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
