#pragma once

#include "catalog/Result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// Local copies of design videos, named by the remote address's last path
// component, directly in the per-user cache directory. No index: a file of
// that name existing is the whole state, and its modification time says
// when it was last served.
//
// Nothing else clears a cache directory on Linux, so the cache keeps to a
// budget: once a new file is stored (or announced), the least recently
// served files go until the rest fit, except the ones keep() names (the
// selected design, the default).
//
// getFile answers a cached file at once, inside the call: a regular file of
// that name (not a folder, socket, FIFO or link, which would block or fool
// the player). A missing file is downloaded and the answer comes later on
// the main thread. The download
// streams through QNetworkAccessManager's asynchronous transfer on the main
// thread, which never blocks it, into a temporary file in the cache
// directory that gets the final name only when complete, checked and
// flushed to disk: the final name never holds a partial file, even after a
// power loss. Where the system allows, that file is unnamed until then, so
// a killed process leaves nothing behind.
//
// Refused, answered later with a failure and without touching the network:
// text that is not an http(s) address, and a last component that is empty,
// "." or "..", holds '/' or NUL once percent-decoded, is not valid UTF-8
// once decoded (two different names would map to one file), is one of
// reservedNames() or looks like one of our temporary files; and a name
// taken by something other than a regular file.
// Not stored: an answer outside 2xx, a text document (an error or login
// page served with 200), an empty body, a body shorter than its announced
// length, a transfer that breaks off, stalls, exceeds the size cap or
// misses its deadline.
//
// A download whose caller has gone (the context given to getFile was
// destroyed) is cancelled and leaves nothing behind.
//
// A download that fails (no connection, an answer not stored, a cache
// directory that cannot be written) answers with the fallback's local file
// of the same name when there is one. It is served where it is, not copied
// into the cache, so the next request tries the network again and a copy
// that arrives wins from then on. The shared instance falls back on the
// bundled designs (BundledCatalog).
class CacheManager : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const Result<QUrl> &)>;
    // A local file to serve for a file name that could not be downloaded.
    using Fallback = std::function<std::optional<QString>(const QString &fileName)>;

    static CacheManager &shared();

    // A cache over a given directory; empty means the per-user cache
    // location. The directory is created when missing. Temporary files that
    // an earlier process left behind are removed.
    explicit CacheManager(const QString &directory = QString(), QObject *parent = nullptr);
    ~CacheManager() override;

    // Must be called on the main thread; the completion is called exactly
    // once with the local file's URL or a failure, unless a context is
    // given and is destroyed first: then it is never called, and a
    // download under way for it stops.
    void getFile(const QString &remoteUrl, Completion completion, QObject *context = nullptr);

    // Removes the cached copy of a remote address (one that would not
    // play), so the next getFile fetches it again. Only a regular file of
    // ours is removed.
    void discard(const QString &remoteUrl);

    // Bytes the cached videos may take together; 0 means defaultBudget().
    void setBudget(qint64 bytes);
    qint64 budget() const;
    // 2 GiB, or a tenth of the space the cache could use (free space plus
    // what it holds already), whichever is smaller.
    qint64 defaultBudget() const;
    // Names of files never evicted.
    using Keep = std::function<QStringList()>;
    void setKeep(Keep keep);
    // Bytes the cached videos take now.
    qint64 usedBytes() const;

    // None by default; the shared instance's is BundledCatalog::localFile.
    void setFallback(Fallback fallback);

    // Absolute path of the cache directory.
    QString mainDirectoryUrl() const;

    // Ends a download after this long without a byte.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    void setMaxFileSize(qint64 bytes);

    // The transfer timeout alone lets a server that drips a byte now and
    // then hold a download for ever. Each download also has a deadline:
    // the base time plus its size (announced, or received so far when
    // larger) at the minimum rate. A steady transfer at that rate or faster
    // always makes it; the longest any download can last is
    // base + max file size / rate.
    void setDeadline(std::chrono::milliseconds base, qint64 minimumBytesPerSecond);

    // Prefix of the temporary files of downloads in progress.
    static QString tempFilePrefix();

    // Names of the app's own entries that may sit in the same directory
    // (the cover cache folder and, without a runtime folder, the charge
    // socket and its locks): never a catalog file's.
    static QStringList reservedNames();

    static constexpr std::chrono::milliseconds defaultTransferTimeout{60000};
    static constexpr qint64 defaultMaxFileSize = 512LL * 1024 * 1024;
    // 60 s plus the size at 256 KiB/s (2 Mbit/s, a poor mobile link): a
    // 10 MB video gets 100 s; no download lasts longer than about 35 min.
    static constexpr std::chrono::milliseconds defaultDeadlineBase{60000};
    static constexpr qint64 defaultMinimumBytesPerSecond = 256 * 1024;
    static constexpr qint64 maxDefaultBudget = 2LL * 1024 * 1024 * 1024;
    // Temporary files untouched this long belong to no live download.
    static constexpr std::chrono::minutes staleTempAge{10};

private:
    struct Download;

    void download(const QUrl &remote, const QString &destination, Completion completion, QObject *context);
    // Evicts until `incoming` more bytes fit the budget; `incoming` names
    // the file being stored, which is never evicted for itself.
    void makeRoom(qint64 incoming, const QString &incomingName);
    void removeStaleTempFiles();
    void answerLater(Result<QUrl> result, Completion completion);
    // The fallback's file for the destination's name, else the failure.
    Result<QUrl> failedDownload(const QString &destination, const QString &why) const;

    QString directory_;
    QNetworkAccessManager *network_;
    Fallback fallback_;
    std::chrono::milliseconds transferTimeout_ = defaultTransferTimeout;
    qint64 maxFileSize_ = defaultMaxFileSize;
    std::chrono::milliseconds deadlineBase_ = defaultDeadlineBase;
    qint64 minimumBytesPerSecond_ = defaultMinimumBytesPerSecond;
    qint64 budget_ = 0;
    Keep keep_;
};
