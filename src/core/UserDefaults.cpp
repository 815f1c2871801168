#include "core/UserDefaults.h"
#include "core/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// QSettings escapes '/' as a group separator; our keys never contain one,
// but a stray one must not create a group.
QString settingsKey(const QString &key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('_'));
    return k;
}

std::unique_ptr<QSettings> openSettings(const QString &path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // No event loop flushes it behind our back, on whatever thread it was
    // made: every write goes through flushLocked(), under the mutex.
    settings->moveToThread(nullptr);
    return settings;
}
} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults store(standardFilePath());
    return store;
}

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/ampora/preferences.ini");
}

UserDefaults::UserDefaults(const QString &filePath)
    : path_(QFileInfo(filePath).absoluteFilePath())
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    settings_ = openSettings(path_);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return path_;
}

bool UserDefaults::boolForKey(const QString &key) const
{
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(settingsKey(key));
    if (!v.isValid())
        return false;
    // INI keeps everything as text: "true"/"false", or numbers written by hand.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes"))
            return true;
        bool ok = false;
        const int n = s.toInt(&ok);
        return ok && n != 0;
    }
    return v.toBool();
}

void UserDefaults::setBool(bool value, const QString &key)
{
    store(key, value);
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(settingsKey(key));
    if (!v.isValid())
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QUrl:
        return v.toUrl().toString();
    default:
        return std::nullopt;
    }
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    store(key, value);
}

std::optional<QVariant> UserDefaults::valueForKey(const QString &key) const
{
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(settingsKey(key));
    if (!v.isValid())
        return std::nullopt;
    return v;
}

std::optional<QUrl> UserDefaults::urlForKey(const QString &key) const
{
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(settingsKey(key));
    QUrl url;
    if (v.typeId() == QMetaType::QUrl)
        url = v.toUrl();
    else if (v.typeId() == QMetaType::QString)
        url = QUrl(v.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

void UserDefaults::setUrl(const QUrl &url, const QString &key)
{
    store(key, url);
}

void UserDefaults::removeAll()
{
    std::lock_guard lock(mutex_);
    settings_->clear();
    unsaved_ = true;
    flushLocked();
}

bool UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    return flushLocked();
}

void UserDefaults::store(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(settingsKey(key), value);
    unsaved_ = true;
    // Written through: another process (the charge command) may read the
    // file any moment, and a failure is noticed where it happens.
    flushLocked();
}

bool UserDefaults::flushLocked()
{
    if (unsaved_) {
        keepCopyIfUnreadableLocked();
        unlinkIfLinkLocked();
    }
    const FileStamp before = stampLocked();
    if (settings_->status() == QSettings::NoError) {
        settings_->sync();
    } else {
        // QSettings keeps the first error it met for good. A new one over the
        // same file shares the unsaved values (Qt caches a file's data per
        // process) and, opening, tries to write them again: its status tells
        // this attempt's outcome.
        settings_ = openSettings(path_);
    }
    if (!unsaved_)
        return true;
    bool saved = settings_->status() == QSettings::NoError;
    const FileStamp after = stampLocked();
    if (settings_->status() == QSettings::FormatError) {
        // A read error hides a later write error. Qt writes a new file and
        // renames it into place: a file that is not the one before was
        // written.
        saved = after.exists && after != before;
    }
    if (saved && after.exists) {
        // What we wrote is never mistaken for the user's damaged file.
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly))
            writtenByUs_ = f.readAll();
    }
    if (saved) {
        unsaved_ = false;
        reported_ = 0;
        return true;
    }
    const Failure failure = diagnoseLocked();
    if (reported_ & failure)
        return false;
    reported_ |= failure;
    const QString folder = QFileInfo(path_).absolutePath();
    QString line;
    switch (failure) {
    case NoFolder:
        line = QStringLiteral("the folder %1 cannot be made").arg(folder);
        break;
    case NotAFile:
        line = QStringLiteral("%1 is not a file").arg(path_);
        break;
    case FileReadOnly:
        line = QStringLiteral("%1 is read-only").arg(path_);
        break;
    case FolderReadOnly:
        line = QStringLiteral("the folder %1 is read-only").arg(folder);
        break;
    case WriteFailed:
        line = QStringLiteral("could not write %1").arg(path_);
        if (const QString why = probeWriteErrorLocked(); !why.isEmpty())
            line += QStringLiteral(": ") + why;
        break;
    }
    qCWarning(lcCore, "preferences not saved: %s", qPrintable(QDir::toNativeSeparators(line)));
    return false;
}

UserDefaults::Failure UserDefaults::diagnoseLocked() const
{
    const QFileInfo file(path_);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return NoFolder;
    if (file.exists() && !file.isFile())
        return NotAFile;
    if (file.exists() && !file.isWritable())
        return FileReadOnly;
    if (!folder.isWritable())
        return FolderReadOnly;
    return WriteFailed;
}

UserDefaults::FileStamp UserDefaults::stampLocked() const
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path_).constData(), &info) != 0)
        return {};
    return FileStamp{true, quint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     qint64(info.st_size)};
}

void UserDefaults::unlinkIfLinkLocked()
{
    const QByteArray path = QFile::encodeName(path_);
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return;
    // Qt's writer would follow the link and rewrite whatever it points at.
    // The link goes; the store gets a file of its own and the target is
    // left as it was.
    const QString target = QFileInfo(path_).symLinkTarget();
    if (::unlink(path.constData()) == 0)
        qCWarning(lcCore, "%s was a link; the preferences are now kept in a file of their own there, "
                              "and %s is left as it was",
                  qPrintable(QDir::toNativeSeparators(path_)), qPrintable(QDir::toNativeSeparators(target)));
}

QString UserDefaults::probeWriteErrorLocked() const
{
    // Qt's writer keeps the system's reason to itself: the same write in the
    // same folder gives it back.
    const QByteArray folder = QFile::encodeName(QFileInfo(path_).absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat info { };
    const qint64 size = ::stat(QFile::encodeName(path_).constData(), &info) == 0 ? qint64(info.st_size) : 0;
    const QByteArray block(int(std::max<qint64>(size, 4096)), '\n');
    QString why;
    if (::write(fd, block.constData(), size_t(block.size())) != block.size() || ::fsync(fd) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return why;
}

void UserDefaults::keepCopyIfUnreadableLocked()
{
    const QByteArray path = QFile::encodeName(path_);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info { };
    QFile f;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !f.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const QByteArray text = f.readAll();
    f.close();
    // Our own output is never the user's original, whatever it reads like.
    if (readsBackCleanly(text) || text == copiedAsBad_ || text == writtenByUs_)
        return;
    // Once per version of the file, even while writes keep failing.
    copiedAsBad_ = text;
    const QString copy = path_ + QStringLiteral(".bad");
    const QString why = writeCopy(copy, text, info.st_mode & 07777);
    if (why.isEmpty())
        qCWarning(lcCore,
                  "%s does not read back cleanly (a quote left open, or a line that is not key=value); "
                  "kept it as %s before writing over it",
                  qPrintable(QDir::toNativeSeparators(path_)), qPrintable(QDir::toNativeSeparators(copy)));
    else
        qCWarning(lcCore, "%s does not read back cleanly and no copy could be kept as %s: %s",
                  qPrintable(QDir::toNativeSeparators(path_)), qPrintable(QDir::toNativeSeparators(copy)),
                  qPrintable(why));
}

QString UserDefaults::writeCopy(const QString &copy, const QByteArray &text, unsigned mode)
{
    // A new file renamed into place: a link at the copy's name is replaced,
    // never followed, and the copy is as private as the original.
    QByteArray temp = QFile::encodeName(copy) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QString why;
    qint64 done = 0;
    while (why.isEmpty() && done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno != EINTR)
            why = QString::fromLocal8Bit(std::strerror(errno));
        else if (n > 0)
            done += n;
    }
    if (why.isEmpty() && (::fchmod(fd, mode_t(mode)) != 0 || ::fsync(fd) != 0))
        why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (why.isEmpty() && ::rename(temp.constData(), QFile::encodeName(copy).constData()) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty())
        ::unlink(temp.constData());
    return why;
}

bool UserDefaults::readsBackCleanly(const QByteArray &text)
{
    // Walks the text the way Qt's INI reader splits it into lines.
    const qsizetype n = text.size();
    qsizetype i = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    while (i < n) {
        const char first = text.at(i);
        if (first == ' ' || first == '\t' || isLineEnd(first)) {
            ++i;
            continue;
        }
        if (first == ';') {
            while (i < n && !isLineEnd(text.at(i)))
                ++i;
            continue;
        }
        bool inQuotes = false;
        bool hasEquals = false;
        bool hasBracket = false;
        for (; i < n; ++i) {
            const char c = text.at(i);
            if (c == '\\') {
                // An escape; before a line end it joins the next line.
                if (i + 2 < n && isLineEnd(text.at(i + 1)) && isLineEnd(text.at(i + 2))
                    && text.at(i + 1) != text.at(i + 2))
                    ++i;
                ++i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (isLineEnd(c)) {
                // The reader would carry the value on into the next line.
                if (inQuotes)
                    return false;
                break;
            } else if (inQuotes) {
                continue;
            } else if (c == '=') {
                hasEquals = true;
            } else if (c == ']') {
                hasBracket = true;
            } else if (c == ';') {
                while (i < n && !isLineEnd(text.at(i)))
                    ++i;
                break;
            }
        }
        if (inQuotes)
            return false;
        if (first == '[' ? !hasBracket : !hasEquals)
            return false;
    }
    return true;
}
