#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <optional>

class ImageView;
class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;

// Loads cover images into image views: a memory cache of decoded images
// (by byte cost), a bounded disk cache of the responses, one request per
// URL however many views wait for it, decoding off the main thread.
// An image from the network fades in; one from either cache is set at once.
// A new load for a view replaces its previous one, so a reused cell only
// ever shows the last URL asked for it. Failures leave the view as it is,
// and an answer that failed is not kept in the disk cache either.
//
// Against hostile servers: a download is bounded in size, in silence
// (transferTimeoutMs) and in total time (requestDeadlineMs, which a server
// dripping bytes cannot stretch); text documents are refused whatever the
// bytes; only PNG, JPEG, GIF and WebP are decoded; and an image whose
// decoding would hold more than maximumDecodeBytes is refused before any
// pixel is allocated (a PNG of zeros a few hundred KB long can declare
// gigabytes of pixels).
//
// A cover that cannot be had (no connection, an error status, a document or
// something that does not decode) is taken from the fallback's local file
// of the same name when there is one: the app's bundled covers. Only the
// image is kept (in memory, by its file); the next load asks the network
// again, so a reachable server's cover wins.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // A local file to show for a cover file name that could not be loaded.
    using Fallback = std::function<std::optional<QString>(const QString &fileName)>;

    struct Options {
        // Empty: QStandardPaths::CacheLocation + "/covers".
        QString diskCacheDirectory;
        qint64 diskCacheBytes = 100 * 1024 * 1024;
        qint64 memoryCacheBytes = 64 * 1024 * 1024;
        int transferTimeoutMs = 20000;
        // A cover at the download cap still arrives at 2.7 Mbit/s.
        int requestDeadlineMs = 60000;
        qint64 maximumDownloadBytes = 20 * 1024 * 1024;
        // Larger images are decoded scaled down to fit this many pixels a side.
        int maximumImageSide = 2048;
        // Pixels held at once by all decodes together (the image as read,
        // its scaled and converted copies); decodes wait for their share.
        // 64 MB holds a 2048 x 2048 cover three times over.
        qint64 maximumDecodeBytes = 64 * 1024 * 1024;
        // None: a failed load leaves the view as it is.
        Fallback fallback;
    };

    static ImageLoader &shared();
    // The shared loader's fallback (this layer cannot know where the app's
    // own files are; the app tells it).
    static void setSharedFallback(Fallback fallback);

    explicit ImageLoader(QObject *parent = nullptr);
    explicit ImageLoader(const Options &options, QObject *parent = nullptr);
    ~ImageLoader() override;

    void load(const QUrl &url, ImageView *view, int crossDissolveMs = 500);
    void cancel(ImageView *view);

    // A decoded image already in memory, or a null image.
    QImage cachedImage(const QUrl &url) const;
    void clearMemoryCache();

    // Counters: requests handed to the network layer (including those the
    // disk cache answers), loads answered from memory, responses that came
    // from the disk cache, failed requests, and failed requests that the
    // fallback answered.
    int networkRequestsStarted() const { return requestsStarted_; }
    int memoryHits() const { return memoryHits_; }
    int diskCacheHits() const { return diskHits_; }
    int failures() const { return failures_; }
    int fallbacks() const { return fallbacks_; }

Q_SIGNALS:
    // One per request, after the waiting views were served; ok when they
    // got an image (the fallback's counts).
    void finished(const QUrl &url, bool ok);

private:
    struct Waiter {
        QPointer<ImageView> view;
        const QObject *key = nullptr;
        quint64 token = 0;
        int crossDissolveMs = 0;
    };
    struct Request {
        QNetworkReply *reply = nullptr;
        bool decoding = false;
        QList<Waiter> waiters;
    };
    // The last load asked of a view; answers for older ones are dropped.
    struct Pending {
        quint64 token = 0;
        QUrl url;
    };

    QNetworkAccessManager *network();
    void start(const QUrl &url);
    void replyFinished(QNetworkReply *reply, const QUrl &url);
    void keepWithoutExpiry(const QUrl &url);
    void decoded(const QUrl &url, const QImage &image, bool fromCache);
    void serve(const QUrl &url, const QImage &image, bool instantly);
    // Tries the fallback, else gives up.
    void fail(const QUrl &url);
    void giveUp(const QUrl &url);
    // Drops a failed answer from the disk cache, or the next load would
    // take it from there instead of asking again.
    void forgetAnswer(const QUrl &url, const QUrl &finalUrl);
    void forget(const QObject *view);
    void watch(ImageView *view);

    Options options_;
    QNetworkAccessManager *network_ = nullptr;
    QNetworkDiskCache *diskCache_ = nullptr;
    QCache<QUrl, QImage> memory_;
    QHash<QUrl, Request> requests_;
    QHash<const QObject *, Pending> pending_;
    QHash<const QObject *, QMetaObject::Connection> watched_;
    quint64 nextToken_ = 1;
    QThreadPool decoders_;
    QSemaphore decodeBudget_; // in KiB

    int requestsStarted_ = 0;
    int memoryHits_ = 0;
    int diskHits_ = 0;
    int failures_ = 0;
    int fallbacks_ = 0;
};
