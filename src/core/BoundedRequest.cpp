#include "core/BoundedRequest.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <climits>

void BoundedRequest::prepare(QNetworkRequest &request, const Limits &limits)
{
    request.setTransferTimeout(static_cast<int>(std::clamp<qint64>(limits.transferTimeout.count(), 0, INT_MAX)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Qt would otherwise ask for gzip and inflate on the main thread, past
    // the cap on what came over the wire.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
}

BoundedRequest *BoundedRequest::watch(QNetworkReply *reply, const Limits &limits)
{
    return new BoundedRequest(reply, limits);
}

BoundedRequest::BoundedRequest(QNetworkReply *reply, const Limits &limits)
    : QObject(reply)
    , reply_(reply)
    , limits_(limits)
    , deadline_(new QTimer(this))
{
    started_.start();
    // Qt's network thread would otherwise take in a whole fast answer
    // before the first progress signal reaches us: past the cap, it stops
    // reading and the cap is noticed.
    reply->setReadBufferSize(limits.maxBytes + 1);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] { end(Stop::deadline); });
    extendDeadline(0);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            onProgress(0, length.toLongLong());
    });
    // Counts what arrives whether or not the caller has read it yet: Qt
    // buffers an unread body without limit.
    connect(reply, &QNetworkReply::downloadProgress, this, &BoundedRequest::onProgress);
}

void BoundedRequest::onProgress(qint64 received, qint64 total)
{
    if (stop_ != Stop::none)
        return;
    if (received > limits_.maxBytes || total > limits_.maxBytes) {
        end(Stop::tooLarge);
        return;
    }
    extendDeadline(std::max(received, total));
}

void BoundedRequest::extendDeadline(qint64 bytes)
{
    const qint64 rate = limits_.minimumBytesPerSecond;
    const qint64 allowance = rate > 0 ? std::clamp<qint64>(bytes, 0, limits_.maxBytes) * 1000 / rate : 0;
    const qint64 ms = limits_.deadline.count() + allowance;
    // Moved later, never earlier.
    if (deadline_->isActive() && ms <= deadlineMs_)
        return;
    deadlineMs_ = ms;
    const qint64 left = ms - started_.elapsed();
    deadline_->start(static_cast<int>(std::clamp<qint64>(left, 0, INT_MAX)));
}

void BoundedRequest::giveUp()
{
    end(Stop::byCaller);
}

void BoundedRequest::end(Stop why)
{
    if (stop_ != Stop::none)
        return;
    stop_ = why;
    deadline_->stop();
    if (!reply_->isFinished())
        reply_->abort();
}
