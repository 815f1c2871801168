/*
 * Loads images for views through a memory cache, then a network manager with a disk cache. Views
 * asking for the same address share one entry in requests_, which goes from transfer to decoding
 * on a worker thread and then to decoded or fail. pending_ records what each view currently waits
 * for, and its token shows whether a waiter is still current. Only decoding leaves the loader's
 * thread; its result returns as a queued call.
 */
#include "platform/ui/ImageLoader.h"

#include "platform/ui/ImageView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <algorithm>

namespace {

ImageLoader *sharedInstance = nullptr;
constexpr int kDefaultExpiryDays = 7;

// Runs on a worker thread, so it works on its arguments alone. Returns a null image when the data
// cannot be read.
QImage decode(QByteArray data, int maxSide)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // Scaling is requested before reading, so a large picture need not be handed back at full
    // size: 3000 by 1500 with a limit of 1000 becomes 1000 by 500. If the size is not known in
    // advance, the image is read unscaled.
    if (size.isValid() && std::max(size.width(), size.height()) > maxSide)
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The formats the raster painter draws fastest.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

} // namespace

ImageLoader &ImageLoader::shared()
{
    if (!sharedInstance) {
        sharedInstance = new ImageLoader;
        // Gone with the application, before the network layer it uses.
        qAddPostRoutine([] {
            delete sharedInstance;
            sharedInstance = nullptr;
        });
    }
    return *sharedInstance;
}

ImageLoader::ImageLoader(QObject *parent)
    : ImageLoader(Options{}, parent)
{
}

ImageLoader::ImageLoader(const Options &options, QObject *parent)
    : QObject(parent)
    , options_(options)
{
    // The cache's cost unit is bytes, matching the cost given in decoded.
    memory_.setMaxCost(options_.memoryCacheBytes);
    decoders_.setMaxThreadCount(2);
}

ImageLoader::~ImageLoader()
{
    // Decoders post their results to this object: let them finish first.
    decoders_.clear();
    decoders_.waitForDone();
    for (const QMetaObject::Connection &c : std::as_const(watched_))
        disconnect(c);
    for (const Request &r : std::as_const(requests_)) {
        if (r.reply) {
            // Aborting emits finished at once. Disconnecting first keeps replyFinished from
            // changing requests_ during this loop.
            r.reply->disconnect(this);
            r.reply->abort();
        }
    }
}

// Created on first use, so the manager and disk cache do not exist until a transfer is needed.
QNetworkAccessManager *ImageLoader::network()
{
    if (network_)
        return network_;
    network_ = new QNetworkAccessManager(this);
    diskCache_ = new QNetworkDiskCache(this);
    QString dir = options_.diskCacheDirectory;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/covers");
    QDir().mkpath(dir);
    diskCache_->setCacheDirectory(dir);
    diskCache_->setMaximumCacheSize(options_.diskCacheBytes);
    network_->setCache(diskCache_);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    network_->setTransferTimeout(options_.transferTimeoutMs);
    return network_;
}

void ImageLoader::load(const QUrl &url, ImageView *view, int crossDissolveMs)
{
    if (!view)
        return;
    // A view waits for one address at most, so its earlier request is dropped first, even when the
    // new address turns out to be empty or invalid.
    forget(view);
    if (!url.isValid() || url.isEmpty())
        return;

    if (const QImage *hit = memory_.object(url)) {
        ++memoryHits_;
        // Shown at once without a dissolve; finished is not emitted on this path.
        view->setImage(*hit, 0);
        return;
    }

    watch(view);
    const quint64 token = nextToken_++;
    pending_.insert(view, Pending{token, url});
    Request &request = requests_[url];
    request.waiters.append(Waiter{view, view, token, crossDissolveMs});
    // A transfer or decode already under way serves this view too, so a second one is not started.
    if (!request.reply && !request.decoding)
        start(url);
}

void ImageLoader::cancel(ImageView *view)
{
    if (view)
        forget(view);
}

QImage ImageLoader::cachedImage(const QUrl &url) const
{
    const QImage *image = memory_.object(url);
    return image ? *image : QImage();
}

void ImageLoader::clearMemoryCache()
{
    memory_.clear();
}

void ImageLoader::watch(ImageView *view)
{
    if (watched_.contains(view))
        return;
    // By the time destroyed arrives the ImageView part is gone, so the pointer serves only as a
    // key. One connection lasts for the view's lifetime, across many loads.
    watched_.insert(view, connect(view, &QObject::destroyed, this, [this](QObject *gone) {
                        watched_.remove(gone);
                        forget(gone);
                    }));
}

void ImageLoader::forget(const QObject *view)
{
    const auto pending = pending_.constFind(view);
    if (pending == pending_.constEnd())
        return;
    // Copied, because erasing the entry would destroy it.
    const QUrl url = pending->url;
    pending_.erase(pending);
    const auto it = requests_.find(url);
    if (it == requests_.end())
        return;
    it->waiters.removeIf([view](const Waiter &w) { return w.key == view; });
    // Nobody waits any more: stop the transfer. A decode under way still
    // finishes and fills the memory cache.
    if (it->waiters.isEmpty() && it->reply) {
        QNetworkReply *reply = it->reply;
        requests_.erase(it);
        // With the signals cut, replyFinished does not run for this reply, so it has to be
        // released here.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// Expects load to have made the entry in requests_ already. Redirects are limited to five and may
// not go from HTTPS to HTTP.
void ImageLoader::start(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(options_.transferTimeoutMs);
    request.setRawHeader("Accept", "image/*");

    QNetworkReply *reply = network()->get(request);
    ++requestsStarted_;
    requests_[url].reply = reply;
    const qint64 cap = options_.maximumDownloadBytes;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, cap](qint64 received, qint64 total) {
        // Stops an oversized download early, by its announced total or, when that is unknown, by
        // the bytes received. The abort ends in replyFinished as an error and so in fail.
        if (received > cap || total > cap)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { replyFinished(reply, url); });
}

void ImageLoader::replyFinished(QNetworkReply *reply, const QUrl &url)
{
    reply->deleteLater();
    const auto it = requests_.find(url);
    // Ignores a reply that is no longer the current one for its address.
    if (it == requests_.end() || it->reply != reply)
        return;
    it->reply = nullptr;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Replies without an HTTP status, as from non-HTTP schemes, are judged by error() alone.
    const bool statusOk = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    if (reply->error() != QNetworkReply::NoError || !statusOk) {
        fail(url);
        return;
    }
    const QByteArray data = reply->readAll();
    if (data.isEmpty() || data.size() > options_.maximumDownloadBytes) {
        fail(url);
        return;
    }
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (fromCache)
        ++diskHits_;
    else
        keepWithoutExpiry(reply->url());

    // With reply now null, this flag is what keeps load from starting a second transfer during the
    // decode.
    it->decoding = true;
    const int maxSide = options_.maximumImageSide;
    // Everything is captured by value, and the destructor waits for running decoders, so this
    // stays valid inside the task.
    decoders_.start([this, url, data, fromCache, maxSide] {
        const QImage image = decode(data, maxSide);
        QMetaObject::invokeMethod(
            this, [this, url, image, fromCache] { decoded(url, image, fromCache); }, Qt::QueuedConnection);
    });
}

void ImageLoader::keepWithoutExpiry(const QUrl &url)
{
    // Without an expiry from the server the cache would count the entry
    // stale at once and ask again every time. A cover keeps its address
    // for as long as it looks the same, so keep it for a while.
    QNetworkCacheMetaData meta = diskCache_->metaData(url);
    // Nothing to do when the reply was not cached or already carries an expiry; a max-age from the
    // server is respected below as well.
    if (!meta.isValid() || meta.expirationDate().isValid())
        return;
    for (const auto &[name, value] : meta.rawHeaders()) {
        if (name.compare("Cache-Control", Qt::CaseInsensitive) == 0 && value.contains("max-age"))
            return;
    }
    meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(kDefaultExpiryDays));
    diskCache_->updateMetaData(meta);
}

void ImageLoader::decoded(const QUrl &url, const QImage &image, bool fromCache)
{
    if (image.isNull()) {
        fail(url);
        return;
    }
    // The entry is removed and the image cached before any view is called, so a load made from
    // within setImage sees finished state.
    const QList<Waiter> waiters = requests_.take(url).waiters;
    // The cache owns the copy and may delete it at once if it exceeds the limit, so the views
    // below get image instead. A 1000 by 500 picture at 4 bytes per pixel costs 2,000,000.
    memory_.insert(url, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    for (const Waiter &w : waiters) {
        const auto pending = pending_.constFind(w.key);
        // Skips a view that has moved on: a waiter with token 5 is stale once the view's pending
        // entry holds token 8.
        if (pending == pending_.constEnd() || pending->token != w.token)
            continue;
        pending_.erase(pending);
        if (w.view)
            w.view->setImage(image, fromCache ? 0 : w.crossDissolveMs);
    }
    Q_EMIT finished(url, true);
}

// Clears the waiters without touching their views. The failure is not remembered, so the next load
// of this address tries again.
void ImageLoader::fail(const QUrl &url)
{
    ++failures_;
    const QList<Waiter> waiters = requests_.take(url).waiters;
    for (const Waiter &w : waiters) {
        const auto pending = pending_.constFind(w.key);
        if (pending != pending_.constEnd() && pending->token == w.token)
            pending_.erase(pending);
    }
    Q_EMIT finished(url, false);
}
