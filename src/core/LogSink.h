#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

// Where the app's diagnostics go when nobody reads its terminal. Started by
// `ampora charge` or the watcher, its stderr is /dev/null: there they go to
// the journal where one runs, else to a file under $XDG_STATE_HOME/ampora/
// that is rotated by size. On a terminal (or a stderr the journal already
// reads) Qt's own handler is left alone. Every line still reaches stderr.
class LogSink {
public:
    enum class Target { Console, Journal, File };

    struct Place {
        QString journalSocket = QStringLiteral("/run/systemd/journal/socket");
        QString folder; // of the file; empty: $XDG_STATE_HOME/ampora
        qint64 maxFileBytes = 1024 * 1024;
        int keptFiles = 2; // ampora.log.1 .. ampora.log.<keptFiles>
    };

    // Console on a terminal or the journal's own stream; otherwise the
    // journal when its socket is there, else the file. AMPORA_LOG=console,
    // journal or file chooses outright.
    static Target choose(const Place &place, int stderrFd);
    static QString defaultFolder();

    // Sends this process's Qt messages to the chosen place (and on to the
    // handler before it). Returns where they go.
    static Target install(const QString &identifier);
    static Target install(const QString &identifier, const Place &place);

    LogSink(Target target, Place place, QString identifier);
    ~LogSink();
    Q_DISABLE_COPY(LogSink)

    Target target() const { return target_; }
    QString fileName() const;
    // One message; false when it could be written nowhere.
    bool write(QtMsgType type, const QMessageLogContext &context, const QString &message);

private:
    bool sendToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message);
    bool appendToFile(QtMsgType type, const QMessageLogContext &context, const QString &message);
    bool openFileLocked();
    void rotateLocked();

    Target target_;
    Place place_;
    QByteArray identifier_;
    QMutex mutex_;
    int journalFd_ = -1;
    int fileFd_ = -1;
    qint64 fileSize_ = 0;
};
