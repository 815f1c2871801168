#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {
// QSettings escapes '/' as a group separator; our keys never contain one,
// but a stray one must not create a group.
QString settingsKey(const QString &key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('_'));
    return k;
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
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return settings_->fileName();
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
    std::lock_guard lock(mutex_);
    settings_->setValue(settingsKey(key), value);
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
    std::lock_guard lock(mutex_);
    settings_->setValue(settingsKey(key), value);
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
    std::lock_guard lock(mutex_);
    settings_->setValue(settingsKey(key), url);
}

void UserDefaults::removeAll()
{
    std::lock_guard lock(mutex_);
    settings_->clear();
    settings_->sync();
}

void UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
}
