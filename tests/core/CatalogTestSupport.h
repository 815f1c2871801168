#pragma once

// What the catalog client and media cache tests share: pointing the client
// at a loopback server, one request with its console output, one getFile
// call, and raw answers a hostile server gives.

#include "catalog/CacheManager.h"
#include "catalog/WebService.h"

#include "RawServer.h"
#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "Wait.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QLocale>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace CatalogTesting {

inline const QString kFailurePrefix = QStringLiteral("Failure Response: ");

inline std::string apiBase(const QString &serverBase)
{
    return QString(serverBase + QStringLiteral("/charge/api/")).toStdString();
}

// Points the client at a server for the life of the object, with the
// test's push id (none: the key is removed) and locale; puts the client's
// limits back afterwards.
class ClientSetup {
public:
    explicit ClientSetup(const QString &serverBase, std::optional<QString> pushId = std::nullopt,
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
        WebService::shared().setRequestDeadline(WebService::defaultRequestDeadline);
        WebService::shared().setMaxBodySize(WebService::defaultMaxBodySize);
    }

    Q_DISABLE_COPY(ClientSetup)

private:
    TestHelpers::ScopedEnv env_;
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
inline Outcome run(const QString &path = QStringLiteral("collections"), const QByteArray &method = "GET",
                   const std::optional<QVariantMap> &parameters = QVariantMap())
{
    auto outcome = std::make_shared<Outcome>();
    TestHelpers::StdoutCapture capture;
    WebService::shared().request(path, method, parameters, [outcome](const BaseResponse &response) {
        ++outcome->calls;
        outcome->response = response;
    });
    TestHelpers::waitUntil([&] { return outcome->calls > 0 || !capture.linesStartingWith(kFailurePrefix).isEmpty(); });
    // Anything else that would come (a second call, a late completion)
    // has had its chance.
    TestHelpers::drainEvents();
    outcome->failureLines = capture.linesStartingWith(kFailurePrefix);
    outcome->lines = capture.lines();
    capture.restore();
    return *outcome;
}

inline std::string answer(int status, const char *contentType, const std::string &body)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (contentType)
        text += std::string("Content-Type: ") + contentType + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string jsonAnswer(const std::string &body)
{
    return answer(200, "application/json", body);
}

// A server that sends `head`, then `body` one byte every `every`, and
// closes. `hungUp` turns true when the client went away first.
inline TestHelpers::RawServer::Behaviour drip(std::string head, std::string body, std::chrono::milliseconds every,
                                              std::shared_ptr<std::atomic<bool>> hungUp)
{
    return [head = std::move(head), body = std::move(body), every, hungUp](int fd, const std::string &) {
        if (!TestHelpers::writeAll(fd, head))
            return false;
        for (const char byte : body) {
            std::this_thread::sleep_for(every);
            if (!TestHelpers::writeAll(fd, std::string(1, byte))) {
                *hungUp = true;
                return false;
            }
        }
        return false;
    };
}

// One getFile call: when and how it was answered.
struct Call {
    int calls = 0;
    bool returned = false;
    bool answeredBeforeReturn = false;
    std::optional<Result<QUrl>> result;
};

inline std::shared_ptr<Call> startGet(CacheManager &cache, const QString &url)
{
    auto call = std::make_shared<Call>();
    cache.getFile(url, [call](const Result<QUrl> &result) {
        ++call->calls;
        call->answeredBeforeReturn = !call->returned;
        call->result = result;
    });
    call->returned = true;
    return call;
}

inline void finish(const std::shared_ptr<Call> &call)
{
    TestHelpers::waitUntil([&] { return call->calls > 0; });
    TestHelpers::drainEvents(); // a second answer would show up here
}

} // namespace CatalogTesting
