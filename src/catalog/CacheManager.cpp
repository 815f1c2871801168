#include "catalog/CacheManager.h"
#include "catalog/BundledCatalog.h"
#include "catalog/Logging.h"
#include "platform/core/ContentType.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The local file name of a remote address: its last path component,
// percent-decoded. Anything that is not a plain name inside the cache
// directory is refused.
Result<QString> localName(const QUrl &url)
{
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString last = encodedPath.mid(encodedPath.lastIndexOf(u'/') + 1);
    const QByteArray bytes = QByteArray::fromPercentEncoding(last.toUtf8());
    // Bytes that are not UTF-8 would become replacement characters, and
    // "%FF.mp4" and "%FE.mp4" one file. A leading BOM is kept, not dropped.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString name = utf8.decode(bytes);
    const auto refuse = [&url](const QString &why) {
        return Result<QString>::failure(
            QStringLiteral("No usable file name in %1: %2").arg(url.toDisplayString(), why));
    };
    if (utf8.hasError())
        return refuse(QStringLiteral("not UTF-8"));
    // Our own temporary names are refused too: start-up cleaning removes them.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(u'\0'))
        || name.startsWith(CacheManager::tempFilePrefix()))
        return refuse(QStringLiteral("not a plain file name"));
    if (CacheManager::reservedNames().contains(name))
        return refuse(QStringLiteral("the name of one of the app's own files"));
    return Result<QString>::success(name);
}

enum class Entry { Absent, RegularFile, Other };

// Links are not followed: the cache never makes one, and one could point
// at a FIFO or a device. A name the system cannot look up counts as absent;
// storing under it fails later.
Entry entryAt(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::Absent;
    return S_ISREG(info.st_mode) ? Entry::RegularFile : Entry::Other;
}

// Makes a rename in the directory survive a power loss.
void syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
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
    QElapsedTimer started;
    qint64 deadlineMs = 0; // from started
};

CacheManager &CacheManager::shared()
{
    // Kept for the life of the process, like the app itself.
    static CacheManager *instance = [] {
        auto *cache = new CacheManager;
        cache->setFallback(&BundledCatalog::localFile);
        return cache;
    }();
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

QStringList CacheManager::reservedNames()
{
    // The cover loader's folder, and the charge socket and its lock files
    // (the current one, and the one earlier versions left), which sit here
    // when there is no runtime folder.
    return {QStringLiteral("covers"), QStringLiteral("ampora.sock"), QStringLiteral("ampora.lock"),
            QStringLiteral("ampora.sock.lock")};
}

void CacheManager::setFallback(Fallback fallback)
{
    fallback_ = std::move(fallback);
}

Result<QUrl> CacheManager::failedDownload(const QString &destination, const QString &why) const
{
    const QString name = QFileInfo(destination).fileName();
    if (fallback_) {
        if (const std::optional<QString> local = fallback_(name)) {
            qCInfo(lcCatalog).noquote() << "serving" << *local << "instead";
            return Result<QUrl>::success(QUrl::fromLocalFile(*local));
        }
    }
    return Result<QUrl>::failure(why);
}

void CacheManager::setDeadline(std::chrono::milliseconds base, qint64 minimumBytesPerSecond)
{
    deadlineBase_ = base;
    minimumBytesPerSecond_ = minimumBytesPerSecond;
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
    switch (entryAt(destination)) {
    case Entry::RegularFile:
        // Served as it is: no size or content check, no look at the remote.
        qCDebug(lcCatalog) << "cached:" << name.value();
        completion(Result<QUrl>::success(QUrl::fromLocalFile(destination)));
        return;
    case Entry::Other:
        // Not ours to replace, and nothing the player could read.
        answerLater(Result<QUrl>::failure(QStringLiteral("Not a regular file: ") + destination), std::move(completion));
        return;
    case Entry::Absent:
        break;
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
        const QString why = QStringLiteral("Cannot write in the cache directory: ") + state->file->errorString();
        qCInfo(lcCatalog).noquote() << "cannot download" << remote.toDisplayString() << why;
        answerLater(failedDownload(destination, why), std::move(state->completion));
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

    // Gone with the reply. Moved later, never earlier, as the size grows.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [state, giveUp] {
        giveUp(QStringLiteral("The download timed out: not complete within its deadline of %1 ms.")
                   .arg(state->deadlineMs));
    });
    const qint64 baseMs = deadlineBase_.count();
    const qint64 rate = minimumBytesPerSecond_;
    const auto extendDeadline = [state, deadline, baseMs, rate, limit](qint64 bytes) {
        const qint64 allowance = rate > 0 ? std::clamp<qint64>(bytes, 0, limit) * 1000 / rate : 0;
        const qint64 ms = baseMs + allowance;
        if (deadline->isActive() && ms <= state->deadlineMs)
            return;
        state->deadlineMs = ms;
        deadline->start(static_cast<int>(std::clamp<qint64>(ms - state->started.elapsed(), 0, INT_MAX)));
    };
    state->started.start();
    extendDeadline(0);

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, state, limit, giveUp, extendDeadline] {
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
        const QByteArray contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
        if (ContentType::isDocument(contentType)) {
            giveUp(QStringLiteral("Not a video: Content-Type %1").arg(QString::fromLatin1(contentType)));
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            state->announcedLength = length.toLongLong();
            if (state->announcedLength > limit)
                giveUp(QStringLiteral("File larger than %1 bytes").arg(limit));
            else
                extendDeadline(state->announcedLength);
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, state, limit, giveUp, extendDeadline] {
        const QByteArray chunk = reply->readAll();
        state->received += chunk.size();
        if (state->received > limit) {
            giveUp(QStringLiteral("File larger than %1 bytes").arg(limit));
            return;
        }
        extendDeadline(state->received);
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
    connect(reply, &QNetworkReply::finished, this, [this, reply, state, maxFileSize = limit] {
        reply->deleteLater();
        const auto fail = [this, state, reply](const QString &why) {
            qCInfo(lcCatalog).noquote() << "download of" << reply->url().toDisplayString() << "failed:" << why;
            // The temporary file goes with it; nothing under the final name.
            state->file.reset();
            Completion completion = std::move(state->completion);
            completion(failedDownload(state->destination, why));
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
        // Served for good once stored, so nothing is better than nothing.
        if (state->written == 0)
            return fail(QStringLiteral("Empty body"));
        // On disk before it has its name: after a power loss the name must
        // not be left on a file whose data never got there.
        if (!state->file->flush() || ::fsync(state->file->handle()) != 0)
            return fail(QStringLiteral("Cannot write the cached file: ") + state->file->errorString());

        // rename() never replaces: when a concurrent download of the same
        // name got there first, its copy is served.
        state->file->setAutoRemove(false);
        if (state->file->rename(state->destination)) {
            syncDirectory(QFileInfo(state->destination).absolutePath());
        } else {
            // Closed by now; an unnamed file has no name and is already gone.
            const QString leftover = state->file->fileName();
            if (!leftover.isEmpty())
                QFile::remove(leftover);
            if (entryAt(state->destination) != Entry::RegularFile)
                return fail(QStringLiteral("Cannot store the cached file: ") + state->file->errorString());
        }
        state->file.reset();
        const QUrl local = QUrl::fromLocalFile(state->destination);
        Completion completion = std::move(state->completion);
        // Already on the main thread, in a later turn of its event loop.
        completion(Result<QUrl>::success(local));
    });
}
