#pragma once

#include "catalog/BaseResponse.h"
#include "catalog/Result.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThreadPool;

// The app's only client of the catalog server. Requests go to the API base
// address followed by the path, carry the X-PushID, Accept-Language and
// Accept headers, and must answer 2xx with a JSON content type and a body
// that decodes as the catalog. Success prints the catalog and calls the
// completion on the main thread; failure prints one "Failure Response: "
// line and calls the failure handler, when one is given, with the same
// description.
//
// Lives on the main thread and must be used from it. The network work is
// asynchronous (QNetworkAccessManager) and the body is decoded on the
// client's own worker thread, so the main thread never waits; the console
// line and the completion come on the main thread.
class WebService : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const BaseResponse &)>;
    // The text printed after "Failure Response: ".
    using FailureHandler = std::function<void(const QString &description)>;

    static WebService &shared();

    // GET with parameters puts them in the query string (form encoding; an
    // empty map adds no "?"); other methods send them as a JSON body.
    // Exactly one of completion and failure is called, once, on the main
    // thread, and never inside this call; both are kept until then. When a
    // context is given, neither is called if the context is gone by then.
    void request(const QString &path, const QByteArray &method, const std::optional<QVariantMap> &parameters,
                 Completion completion, QObject *context = nullptr, FailureHandler failure = nullptr);

    // Qt has no transfer timeout of its own: a server that stops sending
    // would hold the request forever. This ends it in the failure path.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds transferTimeout() const;

    // The transfer timeout only fires after that long without a byte: one
    // byte every few seconds would keep a request open for ever. The
    // deadline bounds the whole request, from sending to the last byte.
    void setRequestDeadline(std::chrono::milliseconds deadline);
    std::chrono::milliseconds requestDeadline() const;

    // Bodies above this size fail without being read to the end.
    void setMaxBodySize(qint64 bytes);
    qint64 maxBodySize() const;

    // The current locale's language code; "en" when the locale has none
    // (the C locale).
    static QString acceptLanguage();

    static constexpr std::chrono::milliseconds defaultTransferTimeout{15000};
    // A catalog at the largest size below arrives in 30 s at 560 kbit/s; the
    // real one, a few KB, in well under a second on any working connection.
    static constexpr std::chrono::milliseconds defaultRequestDeadline{30000};
    // The sample catalog is 2 KB; one at the decoder's count bounds
    // (CatalogJson::maxDesigns designs with ordinary file names) is under
    // 1 MB. 2 MB leaves room for that and keeps a hostile body small.
    static constexpr qint64 defaultMaxBodySize = 2 * 1024 * 1024;

private:
    struct Pending;

    explicit WebService(QObject *parent = nullptr);
    ~WebService() override;

    void decodeAndDeliver(const std::shared_ptr<Pending> &pending);
    static void fail(const std::shared_ptr<Pending> &pending, const QString &description);
    void deliver(quint64 id, const Result<BaseResponse> &decoded, const QString &description);

    QNetworkAccessManager *network_;
    QThreadPool *decoder_;
    // Requests whose body is being decoded, by id. Only the main thread
    // touches them, so the caller's completion is also released there.
    QHash<quint64, std::shared_ptr<Pending>> decoding_;
    quint64 nextId_ = 1;
    std::chrono::milliseconds transferTimeout_ = defaultTransferTimeout;
    std::chrono::milliseconds requestDeadline_ = defaultRequestDeadline;
    qint64 maxBodySize_ = defaultMaxBodySize;
};
