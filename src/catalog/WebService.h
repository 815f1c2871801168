#pragma once

#include "catalog/BaseResponse.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// The app's only client of the catalog server. Requests go to the API base
// address followed by the path, carry the X-PushID, Accept-Language and
// Accept headers, and must answer 2xx with a JSON content type and a body
// that decodes as the catalog. Success prints the catalog and calls the
// completion on the main thread; failure prints one "Failure Response: "
// line and calls nothing.
//
// Lives on the main thread and must be used from it. The network work is
// asynchronous (QNetworkAccessManager), so the main thread never waits.
class WebService : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const BaseResponse &)>;

    static WebService &shared();

    // GET with parameters puts them in the query string (form encoding; an
    // empty map adds no "?"); other methods send them as a JSON body.
    // The completion is kept until the answer is delivered. When a context
    // is given, the completion is skipped if the context is gone by then.
    void request(const QString &path, const QByteArray &method, const std::optional<QVariantMap> &parameters,
                 Completion completion, QObject *context = nullptr);

    // Qt has no transfer timeout of its own: a server that stops sending
    // would hold the request forever. This ends it in the failure path.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds transferTimeout() const;

    // Bodies above this size fail without being read to the end.
    void setMaxBodySize(qint64 bytes);
    qint64 maxBodySize() const;

    // The current locale's language code; "en" when the locale has none
    // (the C locale).
    static QString acceptLanguage();

    static constexpr std::chrono::milliseconds defaultTransferTimeout{15000};
    static constexpr qint64 defaultMaxBodySize = 16 * 1024 * 1024;

private:
    explicit WebService(QObject *parent = nullptr);

    QNetworkAccessManager *network_;
    std::chrono::milliseconds transferTimeout_ = defaultTransferTimeout;
    qint64 maxBodySize_ = defaultMaxBodySize;
};
