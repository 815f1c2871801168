#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

// The per-user key-value preference store. One INI file where Qt's standard
// config location puts it (XDG_CONFIG_HOME moves it). Safe to use from
// several threads; QSettings merges on sync, so two processes writing
// different keys lose nothing.
class UserDefaults {
public:
    static UserDefaults &standard();

    // A store over a given file; the standard store uses the per-user path.
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    static QString standardFilePath();

    bool boolForKey(const QString &key) const;
    void setBool(bool value, const QString &key);

    // Text under the key; none when absent or not text.
    std::optional<QString> stringForKey(const QString &key) const;
    // Stores text or bytes as they are.
    void setObject(const QVariant &value, const QString &key);
    // Whatever is stored, with its type; none when absent.
    std::optional<QVariant> valueForKey(const QString &key) const;

    std::optional<QUrl> urlForKey(const QString &key) const;
    void setUrl(const QUrl &url, const QString &key);

    // Forgets every key of this store (the app's whole domain).
    void removeAll();

    // Writes pending changes and picks up what other processes wrote.
    void sync();

    QString filePath() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};
