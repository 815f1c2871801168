#include "catalog/CacheManager.h"
#include "catalog/BundledCatalog.h"
#include "catalog/Logging.h"
#include "core/BoundedRequest.h"
#include "core/ContentType.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStorageInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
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

// Written straight to the descriptor, so a failure is told in the system's
// words ("No space left on device"): Qt's buffered writer loses them.
// Empty when all is written.
QString writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        done += n;
    }
    return {};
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
    QPointer<QObject> context;
    bool hasContext = false;
    QString destination;
    std::unique_ptr<QTemporaryFile> file;
    qint64 announcedLength = -1;
    qint64 written = 0;
    QString failure; // set once the transfer is known to fail
    BoundedRequest *bounds = nullptr;

    bool abandoned() const { return hasContext && context.isNull(); }
};

CacheManager &CacheManager::shared()
{
    // Kept for the life of the process, like the app itself.
    static CacheManager *instance = [] {
        auto *cache = new CacheManager;
        cache->setFallback(&BundledCatalog::localFile);
        UserDefaults &defaults = UserDefaults::standard();
        if (const auto mb = defaults.valueForKey(Constants::UD::videoCacheMegabytes))
            cache->setBudget(mb->toLongLong() * 1024 * 1024);
        cache->setKeep([] {
            QStringList keep{Constants::Defaults::defaultVideo};
            if (const auto selected = UserDefaults::standard().urlForKey(Constants::UD::selectedVideo))
                keep.append(selected->fileName());
            return keep;
        });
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

void CacheManager::getFile(const QString &remoteUrl, Completion completion, QObject *context)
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
        // Recently used: the last to be evicted.
        ::utimes(QFile::encodeName(destination).constData(), nullptr);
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
    download(remote, destination, std::move(completion), context);
}

void CacheManager::setBudget(qint64 bytes)
{
    budget_ = std::max<qint64>(bytes, 0);
}

qint64 CacheManager::budget() const
{
    return budget_ > 0 ? budget_ : defaultBudget();
}

qint64 CacheManager::defaultBudget() const
{
    const QStorageInfo storage(directory_);
    if (!storage.isValid())
        return maxDefaultBudget;
    return std::min(maxDefaultBudget, (storage.bytesAvailable() + usedBytes()) / 10);
}

void CacheManager::setKeep(Keep keep)
{
    keep_ = std::move(keep);
}

namespace {

struct CachedFile {
    QString path;
    QString name;
    qint64 size;
    qint64 usedNs;
};

// The videos: regular files, not our temporaries or the app's own entries.
std::vector<CachedFile> cachedFiles(const QString &directory)
{
    std::vector<CachedFile> files;
    const QStringList reserved = CacheManager::reservedNames();
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(CacheManager::tempFilePrefix()) || reserved.contains(name))
            continue;
        const QString path = dir.filePath(name);
        struct stat info { };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.push_back(CachedFile{path, name, static_cast<qint64>(info.st_size),
                                   qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
    }
    return files;
}

} // namespace

qint64 CacheManager::usedBytes() const
{
    qint64 total = 0;
    for (const CachedFile &f : cachedFiles(directory_))
        total += f.size;
    return total;
}

void CacheManager::makeRoom(qint64 incoming, const QString &incomingName)
{
    std::vector<CachedFile> files = cachedFiles(directory_);
    const qint64 limit = budget();
    qint64 used = incoming;
    for (const CachedFile &f : files)
        used += f.name == incomingName ? 0 : f.size;
    if (used <= limit)
        return;
    const QStringList keep = keep_ ? keep_() : QStringList();
    std::sort(files.begin(), files.end(), [](const CachedFile &a, const CachedFile &b) { return a.usedNs < b.usedNs; });
    for (const CachedFile &f : files) {
        if (used <= limit)
            break;
        if (f.name == incomingName || keep.contains(f.name))
            continue;
        // A player that has it open reads on; the name is free at once.
        if (QFile::remove(f.path)) {
            used -= f.size;
            qCInfo(lcCatalog).noquote() << "evicted" << f.name << "to keep the cache within" << limit << "bytes";
        }
    }
}

void CacheManager::discard(const QString &remoteUrl)
{
    const QUrl remote(remoteUrl, QUrl::StrictMode);
    const Result<QString> name = localName(remote);
    if (!name)
        return;
    const QString path = directory_ + u'/' + name.value();
    if (entryAt(path) == Entry::RegularFile && QFile::remove(path))
        qCInfo(lcCatalog).noquote() << "dropped the cached" << name.value() << "; it is fetched again next time";
}

void CacheManager::download(const QUrl &remote, const QString &destination, Completion completion, QObject *context)
{
    auto state = std::make_shared<Download>();
    state->completion = std::move(completion);
    state->context = context;
    state->hasContext = context != nullptr;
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

    BoundedRequest::Limits limits;
    limits.transferTimeout = transferTimeout_;
    limits.deadline = deadlineBase_;
    limits.minimumBytesPerSecond = minimumBytesPerSecond_;
    limits.maxBytes = maxFileSize_;
    QNetworkRequest request(remote);
    BoundedRequest::prepare(request, limits);
    QNetworkReply *reply = network_->get(request);
    state->bounds = BoundedRequest::watch(reply, limits);
    const QString name = QFileInfo(destination).fileName();

    // Ends the transfer early. The reason stays the first one given.
    const auto giveUp = [state](const QString &why) {
        if (state->failure.isEmpty())
            state->failure = why;
        state->bounds->giveUp();
    };
    if (context) {
        // Nobody waits any more: stop, and keep nothing.
        connect(context, &QObject::destroyed, reply, [giveUp] { giveUp(QStringLiteral("Nobody waits for it any more.")); });
    }

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, state, giveUp, name] {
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
            // Room before the bytes come, not after the disk is full.
            if (state->announcedLength <= state->bounds->limits().maxBytes)
                makeRoom(state->announcedLength, name);
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, state, giveUp] {
        const QByteArray chunk = reply->readAll();
        if (!state->failure.isEmpty() || state->bounds->stop() != BoundedRequest::Stop::none)
            return;
        if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
            return; // a redirect's own body
        if (const QString why = writeAll(state->file->handle(), chunk); !why.isEmpty()) {
            giveUp(QStringLiteral("Cannot write the cached file: ") + why);
            return;
        }
        state->written += chunk.size();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, state, name] {
        reply->deleteLater();
        const qint64 maxFileSize = state->bounds->limits().maxBytes;
        const auto fail = [this, state, reply](const QString &why) {
            // The temporary file goes with it; nothing under the final name.
            state->file.reset();
            if (state->abandoned()) {
                qCInfo(lcCatalog).noquote() << "download of" << reply->url().toDisplayString()
                                            << "cancelled: nobody waits for it";
                return;
            }
            qCInfo(lcCatalog).noquote() << "download of" << reply->url().toDisplayString() << "failed:" << why;
            Completion completion = std::move(state->completion);
            completion(failedDownload(state->destination, why));
        };
        if (!state->failure.isEmpty())
            return fail(state->failure);
        switch (state->bounds->stop()) {
        case BoundedRequest::Stop::tooLarge:
            return fail(QStringLiteral("File larger than %1 bytes").arg(maxFileSize));
        case BoundedRequest::Stop::deadline:
            return fail(QStringLiteral("The download timed out: not complete within its deadline of %1 ms.")
                            .arg(state->bounds->deadlineMs()));
        case BoundedRequest::Stop::byCaller:
        case BoundedRequest::Stop::none:
            break;
        }
        if (state->abandoned())
            return fail(QStringLiteral("Nobody waits for it any more."));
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
        if (state->written + rest.size() > maxFileSize)
            return fail(QStringLiteral("File larger than %1 bytes").arg(maxFileSize));
        if (const QString why = writeAll(state->file->handle(), rest); !why.isEmpty())
            return fail(QStringLiteral("Cannot write the cached file: ") + why);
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
        if (::fsync(state->file->handle()) != 0)
            return fail(QStringLiteral("Cannot write the cached file: ") + QString::fromLocal8Bit(::strerror(errno)));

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
        makeRoom(0, name);
        const QUrl local = QUrl::fromLocalFile(state->destination);
        if (state->abandoned())
            return;
        Completion completion = std::move(state->completion);
        // Already on the main thread, in a later turn of its event loop.
        completion(Result<QUrl>::success(local));
    });
}
