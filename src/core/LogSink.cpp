/*
 * Carries Qt's log messages to the systemd journal or to a log file of its own. install() chooses
 * the target once; for the console it changes nothing, otherwise it puts handler() in front of the
 * handler already there. Each message then goes through write(), which holds mutex_ while it tries
 * the journal and, if that fails, appends to the file. The file functions rely on that lock, as
 * they share the descriptor and the running size.
 */
#include "core/LogSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The journal takes datagrams; a long message is cut rather than lost.
constexpr qsizetype kMaxMessageBytes = 48 * 1024;

std::unique_ptr<LogSink> installed;
QtMessageHandler previousHandler = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (installed)
        installed->write(type, context, message);
    // The replaced handler still gets each message, after the sink has written it.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Syslog priorities: the lower the number, the more urgent. An unlisted type counts as info.
int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

// One field of the journal's native protocol: KEY=value, or, when the
// value holds a newline, KEY, its length as 64-bit little endian, value.
void appendField(QByteArray &out, const char *key, const QByteArray &value)
{
    out += key;
    if (!value.contains('\n')) {
        out += '=';
        out += value;
    } else {
        out += '\n';
        quint64 n = quint64(value.size());
        // Low byte first whatever the machine's own order: a length of 258 goes out as 2, 1 and
        // six zeros.
        for (int i = 0; i < 8; ++i, n >>= 8)
            out += char(n & 0xff);
        out += value;
    }
    out += '\n';
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    // write() may take only part of the data, so the rest is offered again from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

bool isTerminalOrJournalStream(int fd)
{
    if (::isatty(fd))
        return true;
    // Started by systemd with its output in the journal: stderr is read there.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream.isEmpty() || ::fstat(fd, &st) != 0)
        return false;
    // The variable holds "device:inode" of the stream systemd set up. Child processes inherit it,
    // so it counts only if this descriptor is still that same stream and was not redirected.
    return stream == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

} // namespace

// AMPORA_LOG decides first; an unrecognised value is ignored. Then comes a stderr that someone
// reads, then the journal if its socket exists, then the file. Only the presence of the socket is
// checked here; write() deals with one that does not answer.
LogSink::Target LogSink::choose(const Place &place, int stderrFd)
{
    const QByteArray wanted = qgetenv("AMPORA_LOG");
    if (wanted == "console")
        return Target::Console;
    if (wanted == "journal")
        return Target::Journal;
    if (wanted == "file")
        return Target::File;
    if (isTerminalOrJournalStream(stderrFd))
        return Target::Console;
    struct stat st {};
    const bool journal = ::stat(QFile::encodeName(place.journalSocket).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
    return journal ? Target::Journal : Target::File;
}

QString LogSink::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path is ignored, as the log would otherwise move with the working directory.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/ampora");
}

LogSink::Target LogSink::install(const QString &identifier)
{
    return install(identifier, Place{});
}

LogSink::Target LogSink::install(const QString &identifier, const Place &place)
{
    const Target target = choose(place, STDERR_FILENO);
    if (target == Target::Console)
        return target;
    // The sink must exist before the handler is installed, so that the first message already finds
    // it.
    installed = std::make_unique<LogSink>(target, place, identifier);
    // Meant to happen once per process: what is kept here must be the handler from before, as
    // handler() would otherwise call itself.
    previousHandler = qInstallMessageHandler(handler);
    return target;
}

LogSink::LogSink(Target target, Place place, QString identifier)
    : target_(target)
    , place_(std::move(place))
    , identifier_(identifier.toUtf8())
{
    if (place_.folder.isEmpty())
        place_.folder = defaultFolder();
    if (target_ == Target::Journal) {
        // Close-on-exec keeps the socket out of programs this process starts.
        journalFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const QByteArray path = QFile::encodeName(place_.journalSocket);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Strictly shorter, so the zeroed address keeps a closing zero after the path. With a
        // longer path the socket stays unconnected, sends fail and the file takes the messages.
        if (journalFd_ >= 0 && size_t(path.size()) < sizeof(addr.sun_path)) {
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            if (::connect(journalFd_, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
                ::close(journalFd_);
                // -1 makes sendToJournal() give up at once, so each message goes to the file.
                journalFd_ = -1;
            }
        }
    }
}

LogSink::~LogSink()
{
    if (journalFd_ >= 0)
        ::close(journalFd_);
    if (fileFd_ >= 0)
        ::close(fileFd_);
}

QString LogSink::fileName() const
{
    return place_.folder + QStringLiteral("/ampora.log");
}

bool LogSink::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Held for the whole message, so lines from several threads do not mix and a rotation cannot
    // close the file under another writer.
    QMutexLocker lock(&mutex_);
    if (target_ == Target::Journal && sendToJournal(type, context, message))
        return true;
    // No journal after all (gone, or refusing): the file keeps the line.
    return target_ != Target::Console && appendToFile(type, context, message);
}

bool LogSink::sendToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (journalFd_ < 0)
        return false;
    QByteArray datagram;
    appendField(datagram, "PRIORITY", QByteArray::number(journalPriority(type)));
    appendField(datagram, "SYSLOG_IDENTIFIER", identifier_);
    // Qt calls the category of plain qDebug() and its like "default"; it says nothing, so it is
    // left out.
    if (context.category && std::strcmp(context.category, "default") != 0)
        appendField(datagram, "QT_CATEGORY", context.category);
    // Qt leaves file, line and function empty in release builds unless told otherwise, so these
    // fields are optional.
    if (context.file) {
        appendField(datagram, "CODE_FILE", context.file);
        appendField(datagram, "CODE_LINE", QByteArray::number(context.line));
    }
    if (context.function)
        appendField(datagram, "CODE_FUNC", context.function);
    appendField(datagram, "MESSAGE", message.toUtf8().left(kMaxMessageBytes));
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a vanished journal into an error return; a SIGPIPE could end the
        // process.
        n = ::send(journalFd_, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == datagram.size();
}

bool LogSink::openFileLocked()
{
    // The file stays open between messages; only the first one and the one after a rotation go
    // further.
    if (fileFd_ >= 0)
        return true;
    const QByteArray folder = QFile::encodeName(place_.folder);
    if (!QDir().mkpath(place_.folder))
        return false;
    ::chmod(folder.constData(), 0700);
    // Never through a link someone put in its place.
    fileFd_ = ::open(QFile::encodeName(fileName()).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     0600);
    struct stat st {};
    // O_NOFOLLOW stops links only. A pipe or a device under that name is turned down here, since
    // appending and counting bytes make sense only for a regular file.
    if (fileFd_ >= 0 && (::fstat(fileFd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fileFd_);
        fileFd_ = -1;
    }
    // Starts from what the file already holds, so the size limit also spans restarts.
    fileSize_ = fileFd_ >= 0 ? qint64(st.st_size) : 0;
    return fileFd_ >= 0;
}

// Needs mutex_ held and the file open; leaves it closed, so the caller must open it again. With
// three kept files, .3 is deleted, .2 becomes .3, .1 becomes .2 and the current log becomes .1.
void LogSink::rotateLocked()
{
    ::close(fileFd_);
    fileFd_ = -1;
    const QString base = fileName();
    const auto numbered = [&](int n) { return QFile::encodeName(base + u'.' + QString::number(n)); };
    ::unlink(numbered(place_.keptFiles).constData());
    // From the highest number down; the other way round, each rename would overwrite a file not
    // yet moved.
    for (int n = place_.keptFiles - 1; n >= 1; --n)
        ::rename(numbered(n).constData(), numbered(n + 1).constData());
    // With none to keep, the full log is simply deleted.
    if (place_.keptFiles > 0)
        ::rename(QFile::encodeName(base).constData(), numbered(1).constData());
    else
        ::unlink(QFile::encodeName(base).constData());
}

bool LogSink::appendToFile(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!openFileLocked())
        return false;
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ' + identifier_ + '[' + QByteArray::number(qint64(::getpid())) + "] " + levelName(type) + ' ';
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += QByteArray(context.category) + ": ";
    line += message.toUtf8().left(kMaxMessageBytes);
    line += '\n';
    // At a limit of 1000 with 950 written, a line of 50 bytes still fits and one of 51 rotates. An
    // empty file takes a line of any length, since rotating would gain no room for it.
    if (fileSize_ > 0 && fileSize_ + line.size() > place_.maxFileBytes) {
        rotateLocked();
        if (!openFileLocked())
            return false;
    }
    if (!writeAll(fileFd_, line))
        return false;
    // Counting along saves asking the file system for the size before each line.
    fileSize_ += line.size();
    return true;
}
