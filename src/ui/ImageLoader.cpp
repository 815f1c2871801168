/*
 * Brings images from URLs into ImageViews, by way of a memory cache, a disk cache behind the
 * network, and a local fallback file when the download or its decode fails. load enters the view
 * as a waiter on the request for its URL, so views that want the same address share one transfer
 * and one decode. From there start, replyFinished, decoded and serve follow each other; fail tries
 * the fallback and giveUp ends the request without an image. Worker threads only read and decode,
 * then post the result back, so the maps and caches are used on the loader's own thread. Tokens
 * tell a view's latest load from earlier ones.
 */
#include "ui/ImageLoader.h"
#include "core/BoundedRequest.h"

#include "core/ContentType.h"
#include "ui/ImageView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// Neither global has a lock, so shared and setSharedFallback belong on one thread.
ImageLoader *sharedInstance = nullptr;
ImageLoader::Fallback sharedFallback;
constexpr int kDefaultExpiryDays = 7;

// Covers come in these. The other image plugins (SVG above all, which
// renders whatever size a document asks for) never see what a server sends.
bool isCoverFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif" || format == "webp";
}

// Most bytes a decode holds at once, from the header alone: the image at
// its full size (PNG and GIF cannot decode smaller, and a handler that can
// is not relied on), plus two copies of the result (scaled or turned, and
// converted).
qint64 decodeCost(const QImageReader &reader, QSize size, QSize result)
{
    // An unknown format is reckoned at 8 bytes a pixel, and formats under 8 bits at one byte
    // instead of zero. For 4000x3000 at 32 bits, reduced to 1000x750, this gives 48,000,000 + 2 *
    // 3,000,000 = 54,000,000 bytes. The casts come first so that the products do not overflow an
    // int.
    const QImage::Format format = reader.imageFormat();
    const qint64 bytesPerPixel
        = format == QImage::Format_Invalid ? 8 : std::max(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
    return qint64(size.width()) * size.height() * bytesPerPixel + 2 * qint64(result.width()) * result.height() * 4;
}

// Runs on a decoder thread. Whatever is refused or unreadable comes back as a null image, which
// callers treat as failure.
QImage decode(QByteArray data, int maxSide, QSemaphore &budget, qint64 budgetKiB)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    if (!isCoverFormat(reader.format()))
        return {};
    // Without a size from the header the cost cannot be reckoned, so such an image is refused.
    const QSize size = reader.size();
    if (size.isEmpty())
        return {};
    QSize result = size;
    // Only ever shrinks: with a limit of 1500, 3000x2000 becomes 1500x1000 and 800x600 stays as it
    // is.
    if (std::max(size.width(), size.height()) > maxSide) {
        result = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
        reader.setScaledSize(result);
    }
    const qint64 costKiB = (decodeCost(reader, size, result) + 1023) / 1024;
    // Must come before acquire: the semaphore holds budgetKiB permits in all, so a larger request
    // would wait forever.
    if (costKiB > budgetKiB)
        return {};
    // Decodes share the budget, so two large ones at once wait in turn.
    budget.acquire(static_cast<int>(costKiB));
    QImage image = reader.read();
    // The formats the raster painter draws fastest; in place where it can.
    if (!image.isNull())
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Reached after a failed read too. A return between acquire and here would shrink the budget
    // for good.
    budget.release(static_cast<int>(costKiB));
    return image;
}

} // namespace

ImageLoader &ImageLoader::shared()
{
    if (!sharedInstance) {
        Options options;
        options.fallback = sharedFallback;
        sharedInstance = new ImageLoader(options);
        // Gone with the application, before the network layer it uses.
        qAddPostRoutine([] {
            delete sharedInstance;
            sharedInstance = nullptr;
        });
    }
    return *sharedInstance;
}

void ImageLoader::setSharedFallback(Fallback fallback)
{
    // Copied here before the move below; the other way round the global would be left with an
    // emptied function.
    sharedFallback = fallback;
    if (sharedInstance)
        sharedInstance->options_.fallback = std::move(fallback);
}

ImageLoader::ImageLoader(QObject *parent)
    : ImageLoader(Options{}, parent)
{
}

ImageLoader::ImageLoader(const Options &options, QObject *parent)
    : QObject(parent)
    , options_(options)
{
    memory_.setMaxCost(options_.memoryCacheBytes);
    decoders_.setMaxThreadCount(2);
    // Fills the semaphore, counted in KiB so that the budget fits its int: 256 MiB become 262,144
    // permits.
    decodeBudget_.release(static_cast<int>(options_.maximumDecodeBytes / 1024));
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
            // abort emits finished at once; still connected, replyFinished would change requests_
            // during this loop.
            r.reply->disconnect(this);
            r.reply->abort();
        }
    }
}

QNetworkAccessManager *ImageLoader::network()
{
    // Manager and disk cache are made at the first transfer, so diskCache_ is null until then.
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
    // The manager becomes the cache's owner here.
    network_->setCache(diskCache_);
    return network_;
}

void ImageLoader::load(const QUrl &url, ImageView *view, int crossDissolveMs)
{
    if (!view)
        return;
    // A view waits for one image at a time. This precedes the URL check, so loading an empty or
    // invalid URL also cancels the earlier load.
    forget(view);
    if (!url.isValid() || url.isEmpty())
        return;

    // Served on the spot and without a fade; no request is made and finished is not emitted.
    if (const QImage *hit = memory_.object(url)) {
        ++memoryHits_;
        view->setImage(*hit, 0);
        return;
    }

    watch(view);
    const quint64 token = nextToken_++;
    pending_.insert(view, Pending{token, url});
    Request &request = requests_[url];
    request.waiters.append(Waiter{view, view, token, crossDissolveMs});
    // A transfer or decode already under way will serve this waiter as well.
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
    // Requests under way are untouched and will fill the cache again.
    memory_.clear();
}

void ImageLoader::watch(ImageView *view)
{
    // One connection per view, however often it loads.
    if (watched_.contains(view))
        return;
    // When destroyed arrives the ImageView part is already gone, so the pointer serves as a key
    // only. Dropping it from watched_ lets a new view at the same address be watched in turn.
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
    // Copied, because the erase below invalidates the iterator.
    const QUrl url = pending->url;
    pending_.erase(pending);
    const auto it = requests_.find(url);
    if (it == requests_.end())
        return;
    it->waiters.removeIf([view](const Waiter &w) { return w.key == view; });
    // Nobody waits any more: stop the transfer. A decode under way still
    // finishes and fills the memory cache.
    if (it->waiters.isEmpty() && it->reply) {
        // The entry goes before the abort, so a later load starts afresh. With replyFinished
        // disconnected, deleteLater has to be called here.
        QNetworkReply *reply = it->reply;
        requests_.erase(it);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void ImageLoader::start(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setRawHeader("Accept", "image/*");
    BoundedRequest::Limits limits;
    limits.transferTimeout = std::chrono::milliseconds(options_.transferTimeoutMs);
    limits.deadline = std::chrono::milliseconds(options_.requestDeadlineMs);
    limits.maxBytes = options_.maximumDownloadBytes;
    // The same limits are handed over twice: to the request before it is sent, and to the running
    // reply below.
    BoundedRequest::prepare(request, limits);

    QNetworkReply *reply = network()->get(request);
    ++requestsStarted_;
    // A set reply marks the transfer as under way; load and forget both go by it.
    requests_[url].reply = reply;
    BoundedRequest::watch(reply, limits);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { replyFinished(reply, url); });
}

void ImageLoader::replyFinished(QNetworkReply *reply, const QUrl &url)
{
    reply->deleteLater();
    const auto it = requests_.find(url);
    // A reply that its request no longer holds must not touch the newer state.
    if (it == requests_.end() || it->reply != reply)
        return;
    it->reply = nullptr;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Replies without an HTTP status, such as those for file URLs, are judged by their error
    // alone.
    const bool statusOk = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    const QUrl finalUrl = reply->url();
    if (reply->error() != QNetworkReply::NoError || !statusOk) {
        // A transfer cut short (cap, deadline) may have left a partial entry.
        forgetAnswer(url, finalUrl);
        fail(url);
        return;
    }
    const QByteArray data = reply->readAll();
    if (data.isEmpty() || data.size() > options_.maximumDownloadBytes
        || ContentType::isDocument(reply->rawHeader(QByteArrayLiteral("Content-Type")))) {
        // Dropped from disk as well, or the next load would read the same useless answer again.
        forgetAnswer(url, finalUrl);
        fail(url);
        return;
    }
    // Travels along to serve, where an image from disk is shown without a fade.
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (fromCache)
        ++diskHits_;
    else
        keepWithoutExpiry(finalUrl);

    // Takes over from reply as the sign of work under way: load joins instead of starting again,
    // and forget leaves the entry in place.
    it->decoding = true;
    // Copied so that the worker does not read options_, which belongs to the loader's thread.
    const int maxSide = options_.maximumImageSide;
    const qint64 budgetKiB = options_.maximumDecodeBytes / 1024;
    decoders_.start([this, url, finalUrl, data, fromCache, maxSide, budgetKiB] {
        const QImage image = decode(data, maxSide, decodeBudget_, budgetKiB);
        // The worker may use this because the destructor waits for running decodes. The queued
        // call moves the rest to the loader's thread.
        QMetaObject::invokeMethod(
            this,
            [this, url, finalUrl, image, fromCache] {
                if (image.isNull())
                    forgetAnswer(url, finalUrl);
                decoded(url, image, fromCache);
            },
            Qt::QueuedConnection);
    });
}

void ImageLoader::forgetAnswer(const QUrl &url, const QUrl &finalUrl)
{
    if (!diskCache_)
        return;
    // After a redirect the answer may be kept under either address.
    diskCache_->remove(url);
    if (finalUrl != url)
        diskCache_->remove(finalUrl);
}

void ImageLoader::keepWithoutExpiry(const QUrl &url)
{
    // Without an expiry from the server the cache would count the entry
    // stale at once and ask again every time. A cover keeps its address
    // for as long as it looks the same, so keep it for a while.
    QNetworkCacheMetaData meta = diskCache_->metaData(url);
    if (!meta.isValid() || meta.expirationDate().isValid())
        return;
    // A max-age is an expiry in its own right, so only entries with neither get the default of 7
    // days.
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
    // The cache owns this copy, which shares its pixels, and drops it at once if it costs more
    // than the whole cache. That is why serve gets the image itself and does not look it up.
    memory_.insert(url, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    serve(url, image, fromCache);
}

void ImageLoader::serve(const QUrl &url, const QImage &image, bool instantly)
{
    // Taken out before any view is called, so a load made from setImage or from finished does not
    // meet a request that is already over.
    const QList<Waiter> waiters = requests_.take(url).waiters;
    for (const Waiter &w : waiters) {
        const auto pending = pending_.constFind(w.key);
        // The view was cancelled or has asked for something else since, perhaps during this very
        // loop.
        if (pending == pending_.constEnd() || pending->token != w.token)
            continue;
        pending_.erase(pending);
        if (w.view)
            w.view->setImage(image, instantly ? 0 : w.crossDissolveMs);
    }
    Q_EMIT finished(url, true);
}

void ImageLoader::fail(const QUrl &url)
{
    ++failures_;
    // The fallback sees the file name only: "a.png" for a path "/covers/a.png". The request is
    // looked up after the call, so nothing the callback does can outdate the iterator.
    const std::optional<QString> local = options_.fallback ? options_.fallback(url.fileName()) : std::nullopt;
    const auto it = requests_.find(url);
    if (!local || it == requests_.end()) {
        giveUp(url);
        return;
    }
    ++fallbacks_;
    // Kept by its own address, never the cover's: that one is asked for again.
    const QUrl key = QUrl::fromLocalFile(*local);
    if (const QImage *hit = memory_.object(key)) {
        // Copied because hit points into the cache, which may drop the entry while views are being
        // served.
        const QImage image = *hit;
        serve(url, image, true);
        return;
    }
    it->decoding = true;
    const QString path = *local;
    const int maxSide = options_.maximumImageSide;
    const qint64 budgetKiB = options_.maximumDecodeBytes / 1024;
    const qint64 maxBytes = options_.maximumDownloadBytes;
    decoders_.start([this, url, key, path, maxSide, budgetKiB, maxBytes] {
        QFile file(path);
        // One byte beyond the limit reveals a file that is too large: with a limit of 1000,
        // getting 1001 bytes means refusal. A file that does not open gives no data and so a null
        // image.
        QByteArray data = file.open(QIODevice::ReadOnly) ? file.read(maxBytes + 1) : QByteArray();
        const QImage image
            = data.size() > maxBytes ? QImage() : decode(std::move(data), maxSide, decodeBudget_, budgetKiB);
        QMetaObject::invokeMethod(
            this,
            [this, url, key, image] {
                if (image.isNull()) {
                    // Not fail, which would try the same fallback again without end.
                    giveUp(url);
                    return;
                }
                memory_.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
                serve(url, image, false);
            },
            Qt::QueuedConnection);
    });
}

void ImageLoader::giveUp(const QUrl &url)
{
    // The waiting views are not called and keep what they show; only pending entries that still
    // carry the waiter's token are cleared.
    const QList<Waiter> waiters = requests_.take(url).waiters;
    for (const Waiter &w : waiters) {
        const auto pending = pending_.constFind(w.key);
        if (pending != pending_.constEnd() && pending->token == w.token)
            pending_.erase(pending);
    }
    Q_EMIT finished(url, false);
}
