#pragma once

#include "catalog/Result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

// Local copies of design videos, named by the remote address's last path
// component, directly in the per-user cache directory. No index and no
// eviction: a file of that name existing is the whole state.
//
// getFile answers a cached file at once, inside the call. A missing file is
// downloaded and the answer comes later on the main thread. The download
// streams through QNetworkAccessManager's asynchronous transfer on the main
// thread, which never blocks it, into a temporary file in the cache
// directory that gets the final name only when complete and checked: the
// final name never holds a partial file. Where the system allows, that file
// is unnamed until then, so a killed process leaves nothing behind.
//
// Refused, answered later with a failure and without touching the network:
// text that is not an http(s) address, and a last component that is empty,
// "." or "..", holds '/' or NUL once percent-decoded, or looks like one of
// our temporary files.
// Not stored: an answer outside 2xx, a body shorter than its announced
// length, a transfer that breaks off, stalls or exceeds the size cap.
class CacheManager : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const Result<QUrl> &)>;

    static CacheManager &shared();

    // A cache over a given directory; empty means the per-user cache
    // location. The directory is created when missing. Temporary files that
    // an earlier process left behind are removed.
    explicit CacheManager(const QString &directory = QString(), QObject *parent = nullptr);
    ~CacheManager() override;

    // Must be called on the main thread; the completion is called exactly
    // once with the local file's URL or a failure.
    void getFile(const QString &remoteUrl, Completion completion);

    // Absolute path of the cache directory.
    QString mainDirectoryUrl() const;

    void setTransferTimeout(std::chrono::milliseconds timeout);
    void setMaxFileSize(qint64 bytes);

    // Prefix of the temporary files of downloads in progress.
    static QString tempFilePrefix();

    static constexpr std::chrono::milliseconds defaultTransferTimeout{60000};
    static constexpr qint64 defaultMaxFileSize = 512LL * 1024 * 1024;
    // Temporary files untouched this long belong to no live download.
    static constexpr std::chrono::minutes staleTempAge{10};

private:
    struct Download;

    void download(const QUrl &remote, const QString &destination, Completion completion);
    void removeStaleTempFiles();
    void answerLater(Result<QUrl> result, Completion completion);

    QString directory_;
    QNetworkAccessManager *network_;
    std::chrono::milliseconds transferTimeout_ = defaultTransferTimeout;
    qint64 maxFileSize_ = defaultMaxFileSize;
};
