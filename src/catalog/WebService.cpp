/*
 * Sends requests to the catalog server and turns each into one decoded answer or one failure text.
 * request() builds the URL, headers and body and keeps the callbacks in a shared Pending; the
 * finished handler then tests bounds, status, transport error and content type in that order. A
 * good body goes through decodeAndDeliver() to the worker while its Pending waits in decoding_
 * under an id, and deliver() takes it back on the client's own thread. The limits are read as a
 * request is sent, so changing them leaves earlier requests alone.
 */
#include "catalog/WebService.h"

#include "catalog/CatalogJson.h"
#include "core/BoundedRequest.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// Developer console lines go to stdout, one line each, flushed at once so
// whoever reads the output sees them in order.
void printLine(const QString &text)
{
    // Control characters are written out as \x and two hex digits, so a line feed inside the text
    // cannot start a second line: it prints as \x0a.
    QString line;
    line.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u == 0x7f)
            line += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else
            line += ch;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printFailure(const QString &description)
{
    printLine(QStringLiteral("Failure Response: ") + description);
}

QString escapeQueryPart(const QString &text)
{
    // Everything but the unreserved characters, '/' and '?' is escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/?")));
}

// Form encoding of one parameter: nested maps as key[sub], lists as key[],
// Booleans as 1 and 0; keys in sorted order.
void appendQueryComponents(const QString &key, const QVariant &value, QStringList &out)
{
    // Recurses until it reaches single values, growing the key on the way: {"a": {"b": [1, true]}}
    // gives a%5Bb%5D%5B%5D=1 twice, as the brackets are escaped along with the rest of the key. An
    // empty map or list adds nothing.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            appendQueryComponents(key + u'[' + it.key() + u']', it.value(), out);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        for (const QVariant &element : list)
            appendQueryComponents(key + QStringLiteral("[]"), element, out);
        return;
    }
    // Needs its own case, since QVariant would turn a Boolean into the text true or false.
    case QMetaType::Bool:
        out.append(escapeQueryPart(key) + u'=' + (value.toBool() ? u'1' : u'0'));
        return;
    default:
        out.append(escapeQueryPart(key) + u'=' + escapeQueryPart(value.toString()));
        return;
    }
}

QString formEncode(const QVariantMap &parameters)
{
    QStringList components;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        appendQueryComponents(it.key(), it.value(), components);
    return components.join(u'&');
}

bool isJsonContentType(const QByteArray &contentType)
{
    // Parameters after the semicolon and letter case do not count: "Application/JSON;
    // charset=utf-8" passes, "application/problem+json" does not.
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray mediaType = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    return mediaType == "application/json";
}

} // namespace

// One request in flight. Holds the caller's completion until delivery.
struct WebService::Pending {
    WebService::Completion completion;
    WebService::FailureHandler failure;
    QPointer<QObject> context;
    // Tells a request made without a context from one whose context has died; the QPointer is null
    // in both cases.
    bool hasContext = false;
    QByteArray body;
    BoundedRequest *bounds = nullptr;
};

WebService &WebService::shared()
{
    // Kept for the life of the process; never destroyed, so no network
    // object outlives the application object during exit.
    static WebService *instance = new WebService;
    return *instance;
}

WebService::WebService(QObject *parent)
    : QObject(parent)
    , network_(new QNetworkAccessManager(this))
    , decoder_(new QThreadPool(this))
{
    // One at a time: answers are decoded in the order they finished.
    decoder_->setMaxThreadCount(1);
}

WebService::~WebService() = default;

void WebService::setRequestDeadline(std::chrono::milliseconds deadline)
{
    requestDeadline_ = deadline;
}

std::chrono::milliseconds WebService::requestDeadline() const
{
    return requestDeadline_;
}

void WebService::setTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeout_ = timeout;
}

std::chrono::milliseconds WebService::transferTimeout() const
{
    return transferTimeout_;
}

void WebService::setMaxBodySize(qint64 bytes)
{
    maxBodySize_ = bytes;
}

qint64 WebService::maxBodySize() const
{
    return maxBodySize_;
}

QString WebService::acceptLanguage()
{
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return QStringLiteral("en");
    const QString code = QLocale::languageToCode(language);
    return code.isEmpty() ? QStringLiteral("en") : code;
}

void WebService::request(const QString &path, const QByteArray &method, const std::optional<QVariantMap> &parameters,
                         Completion completion, QObject *context, FailureHandler failure)
{
    // decoding_ and nextId_ have no lock, so calls have to come on the thread the client lives on;
    // this checks it only where Q_ASSERT is enabled.
    Q_ASSERT(QThread::currentThread() == thread());
    const QString address = Constants::Links::apiBaseURL() + path;

    // X-PushID goes out even when empty; a null array would drop the header.
    QByteArray pushId = UserDefaults::standard().stringForKey(Constants::UD::pushId).value_or(QString()).toUtf8();
    if (pushId.isNull())
        pushId = QByteArray("");

    const bool isGet = method == "GET";
    // StrictMode leaves a malformed address invalid instead of repairing it, and the validity
    // check before sending turns it into a failure.
    QUrl url(address, QUrl::StrictMode);
    QByteArray body;
    bool hasBody = false;
    if (parameters && isGet) {
        if (!parameters->isEmpty() && url.isValid()) {
            // A query already in the path is kept in front: "a=1" and {b: 2} become "a=1&b=2".
            const QString existing = url.query(QUrl::FullyEncoded);
            const QString encoded = formEncode(*parameters);
            url.setQuery(existing.isEmpty() ? encoded : existing + u'&' + encoded, QUrl::StrictMode);
        }
    } else if (parameters) {
        // An empty map still sends a body, "{}", with its content type; absent parameters send
        // none.
        body = QJsonDocument(QJsonObject::fromVariantMap(*parameters)).toJson(QJsonDocument::Compact);
        hasBody = true;
    }

    printLine(address);

    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    pending->failure = std::move(failure);
    pending->context = context;
    pending->hasContext = context != nullptr;

    // isRelative() also catches an address without a scheme, which QUrl accepts as valid. The zero
    // timer puts the failure off until the event loop runs, as callers are promised no callback
    // inside request().
    if (!url.isValid() || url.isRelative()) {
        const QString description = QStringLiteral("Invalid URL: ") + address;
        QTimer::singleShot(0, this, [pending, description] { fail(pending, description); });
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("X-PushID"), pushId);
    request.setRawHeader(QByteArrayLiteral("Accept-Language"), acceptLanguage().toUtf8());
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    BoundedRequest::Limits limits;
    limits.transferTimeout = transferTimeout_;
    limits.deadline = requestDeadline_;
    limits.maxBytes = maxBodySize_;
    // The limits go in twice: prepare() has to see the request before it is sent, watch() needs
    // the reply that sending returns.
    BoundedRequest::prepare(request, limits);

    QNetworkReply *reply = isGet ? network_->get(request) : network_->sendCustomRequest(request, method, body);
    pending->bounds = BoundedRequest::watch(reply, limits);

    // Taken piece by piece as it arrives, and only while no bound has stopped the request, so the
    // body does not grow after that.
    connect(reply, &QNetworkReply::readyRead, this, [reply, pending] {
        if (pending->bounds->stop() == BoundedRequest::Stop::none)
            pending->body += reply->readAll();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, pending] {
        // Deferred, because this runs inside a signal of the reply itself.
        reply->deleteLater();
        // Asked before the reply's own error, so a request ended by a bound is reported with its
        // limit and not in general terms. Bytes gathered so far are dropped.
        switch (pending->bounds->stop()) {
        case BoundedRequest::Stop::tooLarge:
            pending->body.clear();
            fail(pending, QStringLiteral("Response body larger than %1 bytes").arg(pending->bounds->limits().maxBytes));
            return;
        case BoundedRequest::Stop::deadline:
            pending->body.clear();
            fail(pending, QStringLiteral("The request timed out: no complete answer within its deadline of %1 ms.")
                              .arg(pending->bounds->deadlineMs()));
            return;
        case BoundedRequest::Stop::byCaller:
        case BoundedRequest::Stop::none:
            break;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Comes before the error test, since Qt reports a 404 as an error as well; this way the
        // text names the code. 200 to 299 pass.
        if (status.isValid()) {
            const int code = status.toInt();
            if (code < 200 || code > 299) {
                fail(pending, QStringLiteral("Response status code was unacceptable: %1.").arg(code));
                return;
            }
        }
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            // Nobody else cancels: it was the transfer timeout.
            fail(pending, QStringLiteral("The request timed out."));
            return;
        }
        // A reply without an HTTP status fails too, even with no error, as a file: URL would give.
        if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
            fail(pending, reply->errorString());
            return;
        }
        const QByteArray contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
        if (contentType.isEmpty()) {
            fail(pending, QStringLiteral("Response Content-Type was missing."));
            return;
        }
        if (!isJsonContentType(contentType)) {
            fail(
                pending,
                QStringLiteral("Response Content-Type \"%1\" was unacceptable.").arg(QString::fromLatin1(contentType)));
            return;
        }
        pending->body += reply->readAll();
        if (pending->body.isEmpty()) {
            fail(pending, QStringLiteral("Response could not be decoded: the body is empty."));
            return;
        }
        decodeAndDeliver(pending);
    });
}

void WebService::decodeAndDeliver(const std::shared_ptr<Pending> &pending)
{
    const quint64 id = nextId_++;
    decoding_.insert(id, pending);
    // The worker gets the bytes and nothing of the caller's: whatever the
    // completion holds is never released off the main thread.
    QByteArray body = std::move(pending->body);
    pending->body = QByteArray();
    decoder_->start([this, id, body = std::move(body)]() mutable {
        // Decoding and describing both happen here on the worker, which leaves the printing and
        // the callback to the main thread. The raw bytes are freed in between, before the
        // description is built.
        Result<BaseResponse> decoded = CatalogJson::decodeBaseResponse(body);
        body = QByteArray();
        const QString description = decoded ? describe(decoded.value()) : QString();
        QMetaObject::invokeMethod(
            this, [this, id, decoded = std::move(decoded), description] { deliver(id, decoded, description); },
            Qt::QueuedConnection);
    });
}

void WebService::deliver(quint64 id, const Result<BaseResponse> &decoded, const QString &description)
{
    // take() also removes the entry, so an id is delivered once and the Pending is released on
    // this thread.
    const std::shared_ptr<Pending> pending = decoding_.take(id);
    if (!pending)
        return;
    if (!decoded) {
        fail(pending, QStringLiteral("Response could not be decoded: ") + decoded.error());
        return;
    }
    printLine(description);
    pending->failure = nullptr;
    if (pending->hasContext && pending->context.isNull())
        return;
    // Called once; dropping it afterwards releases what it holds.
    WebService::Completion completion = std::move(pending->completion);
    // Emptied by hand, since a moved-from std::function is left in an unspecified state.
    pending->completion = nullptr;
    if (completion)
        completion(decoded.value());
}

void WebService::fail(const std::shared_ptr<Pending> &pending, const QString &description)
{
    // Comes first, so the line appears even with a dead context or no handler. The completion is
    // dropped uncalled, which keeps the two callbacks exclusive.
    printFailure(description);
    pending->completion = nullptr;
    if (pending->hasContext && pending->context.isNull())
        return;
    WebService::FailureHandler failure = std::move(pending->failure);
    pending->failure = nullptr;
    if (failure)
        failure(description);
}
