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
// several threads; QSettings merges on sync under a lock file, so two
// processes writing different keys lose nothing.
//
// Every write goes to disk at once. One that cannot (a read-only folder, a
// directory where the file should be) keeps the value for this process and
// prints one line on stderr per kind of failure; sync() then returns false.
// A file that would not read back cleanly (say, a hand edit with a stray
// quote, which makes the INI reader swallow every line after it) is copied
// to "<file>.bad", with the file's own permissions, before it is written
// over; what this store wrote itself is never copied there. A link at the
// file's name is replaced by a file of the store's own, never written
// through.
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

    // Writes what is still unsaved and picks up what other processes wrote.
    // False while something written through this store is not on disk.
    bool sync();

    QString filePath() const;

    // Whether INI text would come back from the reader as it stands: no
    // quoted value runs past the end of its line, and every line is a
    // comment, a "[section]" or "key=value".
    static bool readsBackCleanly(const QByteArray &iniText);

private:
    enum Failure : unsigned {
        NoFolder = 1u << 0,
        NotAFile = 1u << 1,
        FileReadOnly = 1u << 2,
        FolderReadOnly = 1u << 3,
        WriteFailed = 1u << 4,
    };

    // Which file is at the path, to tell whether a write replaced it.
    struct FileStamp {
        bool exists = false;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 size = 0;
        bool operator==(const FileStamp &) const = default;
    };

    void store(const QString &key, const QVariant &value);
    bool flushLocked();
    void keepCopyIfUnreadableLocked();
    void unlinkIfLinkLocked();
    FileStamp stampLocked() const;
    Failure diagnoseLocked() const;
    // The system's reason why a file cannot be written in the folder now.
    QString probeWriteErrorLocked() const;
    // Empty when written; else the system's reason.
    static QString writeCopy(const QString &copy, const QByteArray &text, unsigned mode);

    const QString path_;
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    bool unsaved_ = false;
    unsigned reported_ = 0;
    QByteArray copiedAsBad_;
    QByteArray writtenByUs_;
};
