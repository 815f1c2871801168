#include "catalog/CacheManager.h"
#include "catalog/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// The local file name of a remote address: its last path component,
// percent-decoded. Anything that is not a plain name inside the cache
// directory is refused.
Result<QString> localName(const QUrl &url)
{
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString last = encodedPath.mid(encodedPath.lastIndexOf(u'/') + 1);
    const QString name = QUrl::fromPercentEncoding(last.toUtf8());
    // Our own temporary names are refused too: start-up cleaning removes them.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(u'\0'))
        || name.startsWith(CacheManager::tempFilePrefix()))
        return Result<QString>::failure(QStringLiteral("No usable file name in %1").arg(url.toDisplayString()));
    return Result<QString>::success(name);
}

bool isSuccessStatus(const QVariant &status)
{
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

} // namespace

struct CacheManager::Download {
    Completion completion;
    QString destination;
    std::unique_ptr<QTemporaryFile> file;
    qint64 announcedLength = -1;
    qint64 received = 0; // every body byte, error pages included: bounded by the cap
    qint64 written = 0;
    QString failure; // set once the transfer is known to fail
    bool aborted = false;
};

CacheManager &CacheManager::shared()
{
    // Kept for the life of the process, like the app itself.
    static CacheManager *instance = new CacheManager;
    return *instance;
}

CacheManager::CacheManager(const QString &directory, QObject *parent)
    : QObject(parent)
    , directory_(directory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : directory)
    , network_(new QNetworkAccessManager(this))
{
    // A phone always has its caches directory; a desktop user may not have
    // one yet.
    QDir().mkpath(directory_);
    directory_ = QDir(directory_).absolutePath();
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    removeStaleTempFiles();
}

CacheManager::~CacheManager() = default;

QString CacheManager::mainDirectoryUrl() const
{
    return directory_;
}

QString CacheManager::tempFilePrefix()
{
    return QStringLiteral(".ampora-part-");
}

void CacheManager::setTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeout_ = timeout;
}

void CacheManager::setMaxFileSize(qint64 bytes)
{
    maxFileSize_ = bytes;
}

void CacheManager::removeStaleTempFiles()
{
    // A process killed mid-download leaves its temporary file behind. One
    // untouched for a while belongs to no live download, ours or another
    // instance's.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(staleTempAge).count());
    const QDir dir(directory_);
    const QFileInfoList entries
        = dir.entryInfoList({tempFilePrefix() + u'*'}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.lastModified().toUTC() < cutoff)
            QFile::remove(entry.absoluteFilePath());
    }
}

void CacheManager::answerLater(Result<QUrl> result, Completion completion)
{
    QTimer::singleShot(0, this,
                       [result = std::move(result), completion = std::move(completion)] { completion(result); });
}

void CacheManager::getFile(const QString &remoteUrl, Completion completion)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QUrl remote(remoteUrl, QUrl::StrictMode);
    const QString scheme = remote.scheme().toLower();
    if (!remote.isValid() || (scheme != u"http" && scheme != u"https") || remote.host().isEmpty()) {
        answerLater(Result<QUrl>::failure(QStringLiteral("Not a remote address: ") + remoteUrl), std::move(completion));
        return;
    }
    const Result<QString> name = localName(remote);
    if (!name) {
        answerLater(Result<QUrl>::failure(name.error()), std::move(completion));
        return;
    }

    const QString destination = directory_ + u'/' + name.value();
    if (QFileInfo::exists(destination)) {
        // Served as it is: no size or content check, no look at the remote.
        qCDebug(lcCatalog) << "cached:" << name.value();
        completion(Result<QUrl>::success(QUrl::fromLocalFile(destination)));
        return;
    }
    qCDebug(lcCatalog) << "downloading" << remote.toDisplayString();
    download(remote, destination, std::move(completion));
}

void CacheManager::download(const QUrl &remote, const QString &destination, Completion completion)
{
    auto state = std::make_shared<Download>();
    state->completion = std::move(completion);
    state->destination = destination;
    // On Linux this is an unnamed file (O_TMPFILE) that gets its name only
    // when complete; elsewhere a hidden named one, removed by the next start
    // if this process dies. Its fileName() must not be asked while open: that
    // would give the unnamed file a name.
    state->file = std::make_unique<QTemporaryFile>(directory_ + u'/' + tempFilePrefix() + QStringLiteral("XXXXXX"));
    if (!state->file->open()) {
        answerLater(
            Result<QUrl>::failure(QStringLiteral("Cannot write in the cache directory: ") + state->file->errorString()),
            std::move(state->completion));
        return;
    }

    QNetworkRequest request(remote);
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Bytes exactly as served, so Content-Length can be checked against them.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    QNetworkReply *reply = network_->get(request);
    const qint64 limit = maxFileSize_;

    // Ends the transfer early. The reason stays the first one given.
    const auto giveUp = [reply, state](const QString &why) {
        if (state->failure.isEmpty())
            state->failure = why;
        if (!state->aborted) {
            state->aborted = true;
            reply->abort();
        }
    };

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, state, limit, giveUp] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.toInt();
        if (code >= 300 && code <= 399)
            return; // a redirect being followed
        if (!isSuccessStatus(status)) {
            // Qt has already flagged the error; the page is read and dropped.
            if (state->failure.isEmpty())
                state->failure = QStringLiteral("HTTP status %1").arg(code);
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            state->announcedLength = length.toLongLong();
            if (state->announcedLength > limit)
                giveUp(QStringLiteral("File larger than %1 bytes").arg(limit));
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, state, limit, giveUp] {
        const QByteArray chunk = reply->readAll();
        state->received += chunk.size();
        if (state->received > limit) {
            giveUp(QStringLiteral("File larger than %1 bytes").arg(limit));
            return;
        }
        if (!state->failure.isEmpty())
            return;
        if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
            return; // a redirect's own body
        if (state->file->write(chunk) != chunk.size()) {
            giveUp(QStringLiteral("Cannot write the cached file: ") + state->file->errorString());
            return;
        }
        state->written += chunk.size();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, state, maxFileSize = limit] {
        reply->deleteLater();
        const auto fail = [state, reply](const QString &why) {
            qCInfo(lcCatalog).noquote() << "download of" << reply->url().toDisplayString() << "failed:" << why;
            // The temporary file goes with it; nothing under the final name.
            state->file.reset();
            Completion completion = std::move(state->completion);
            completion(Result<QUrl>::failure(why));
        };
        if (!state->failure.isEmpty())
            return fail(state->failure);
        // Only the transfer timeout cancels without a reason of ours.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return fail(QStringLiteral("The request timed out."));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return fail(reply->errorString());
        if (!isSuccessStatus(status))
            return fail(QStringLiteral("HTTP status %1").arg(status.toInt()));
        if (reply->error() != QNetworkReply::NoError)
            return fail(reply->errorString());
        const QByteArray rest = reply->readAll();
        if (state->received + rest.size() > maxFileSize)
            return fail(QStringLiteral("File larger than %1 bytes").arg(maxFileSize));
        if (!rest.isEmpty() && state->file->write(rest) != rest.size())
            return fail(QStringLiteral("Cannot write the cached file: ") + state->file->errorString());
        state->written += rest.size();
        if (state->announcedLength >= 0 && state->written != state->announcedLength)
            return fail(QStringLiteral("Body of %1 bytes where %2 were announced")
                            .arg(state->written)
                            .arg(state->announcedLength));
        if (!state->file->flush())
            return fail(QStringLiteral("Cannot write the cached file: ") + state->file->errorString());

        // rename() never replaces: when a concurrent download of the same
        // name got there first, its copy is served.
        state->file->setAutoRemove(false);
        if (!state->file->rename(state->destination)) {
            // Closed by now; an unnamed file has no name and is already gone.
            const QString leftover = state->file->fileName();
            if (!leftover.isEmpty())
                QFile::remove(leftover);
            if (!QFileInfo::exists(state->destination))
                return fail(QStringLiteral("Cannot store the cached file: ") + state->file->errorString());
        }
        state->file.reset();
        const QUrl local = QUrl::fromLocalFile(state->destination);
        Completion completion = std::move(state->completion);
        // Already on the main thread, in a later turn of its event loop.
        completion(Result<QUrl>::success(local));
    });
}
