#include "platform/core/UserDefaults.h"
#include "platform/core/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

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
    if (unsaved_)
        keepCopyIfUnreadableLocked();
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
    if (settings_->status() == QSettings::FormatError) {
        // A read error hides a later write error; what Qt writes always reads
        // back cleanly, so a file that still does not was not written.
        QFile f(path_);
        saved = f.open(QIODevice::ReadOnly) && readsBackCleanly(f.readAll());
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
        break;
    }
    qCWarning(lcPlatform, "preferences not saved: %s", qPrintable(QDir::toNativeSeparators(line)));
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

void UserDefaults::keepCopyIfUnreadableLocked()
{
    QFile f(path_);
    if (!QFileInfo(path_).isFile() || !f.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = f.readAll();
    if (readsBackCleanly(text) || text == copiedAsBad_)
        return;
    // Once per version of the file, even while writes keep failing.
    copiedAsBad_ = text;
    const QString copy = path_ + QStringLiteral(".bad");
    QSaveFile out(copy);
    const bool kept = out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
    if (kept)
        qCWarning(lcPlatform,
                  "%s does not read back cleanly (a quote left open, or a line that is not key=value); "
                  "kept it as %s before writing over it",
                  qPrintable(QDir::toNativeSeparators(path_)), qPrintable(QDir::toNativeSeparators(copy)));
    else
        qCWarning(lcPlatform, "%s does not read back cleanly and no copy could be kept as %s",
                  qPrintable(QDir::toNativeSeparators(path_)), qPrintable(QDir::toNativeSeparators(copy)));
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
