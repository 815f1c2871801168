// Where diagnostics go when nobody reads the terminal: a real datagram
// socket stands in for the journal's, real files for the rotated log.
#include "ScopedEnv.h"

#include "core/LogSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using TestHelpers::ScopedEnv;

namespace {

// A bound datagram socket where the journal's would be.
class JournalSocket {
public:
    // Binding creates the socket's file at the path, so the folder must already exist. A failure
    // is only recorded, which is why the tests check bound() before they rely on the socket.
    explicit JournalSocket(const QString &path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The zeroed struct supplies the terminator that the copy below leaves out, which lets
        // bind() take the full sizeof(addr).
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    }
    // Closing does not remove the socket's file from the folder. A later bind to the same path
    // fails until that file is deleted.
    ~JournalSocket() { ::close(fd_); }
    bool bound() const { return bound_; }

    // The fields of the next datagram, in either of the protocol's forms.
    std::map<std::string, std::string> receive() const
    {
        char buf[65536];
        // With no datagram waiting, recv() returns -1 at once and the map stays empty, so a
        // message that never arrived fails the expectations instead of hanging the test.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        std::map<std::string, std::string> fields;
        ssize_t i = 0;
        while (n > 0 && i < n) {
            ssize_t end = i;
            // The byte that ends the key decides the form: '=' for plain text up to the line's
            // end, a newline for a value with its length in front.
            while (end < n && buf[end] != '=' && buf[end] != '\n')
                ++end;
            const std::string key(buf + i, size_t(end - i));
            if (end < n && buf[end] == '=') {
                ssize_t stop = end + 1;
                while (stop < n && buf[stop] != '\n')
                    ++stop;
                // For "PRIORITY=6\n", end is 8 and stop is 10, so the value is the one byte at 9
                // and the next field starts at 11.
                fields[key] = std::string(buf + end + 1, size_t(stop - end - 1));
                i = stop + 1;
            } else {
                quint64 len = 0;
                // The length is eight bytes, least significant first, so the loop starts from the
                // last one. With the key MESSAGE, end is 7; a length of 5 puts the value at 16 to
                // 20, its closing newline at 21 and the next field at 22.
                for (int b = 7; b >= 0; --b)
                    len = (len << 8) | quint8(buf[end + 1 + b]);
                fields[key] = std::string(buf + end + 9, size_t(len));
                i = end + 9 + ssize_t(len) + 1;
            }
        }
        return fields;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(LogSinkJournal, EachMessageIsOneEntryWithItsPriorityCategoryAndPlace)
{
    QTemporaryDir dir;
    LogSink::Place place;
    place.journalSocket = dir.filePath(QStringLiteral("journal.sock"));
    place.folder = dir.filePath(QStringLiteral("state"));
    // The socket has to be bound before the first write, or the sink would find nobody at that
    // path and use the file.
    JournalSocket journal(place.journalSocket);
    ASSERT_TRUE(journal.bound());
    LogSink sink(LogSink::Target::Journal, place, QStringLiteral("ampora"));

    // The warning's text has a newline, which the plain form cannot carry, so it arrives whole
    // only with its length in front. The last message is not ASCII and is compared as UTF-8.
    const struct {
        QtMsgType type;
        const char *priority;
        QString message;
    } cases[] = {
        {QtDebugMsg, "7", QStringLiteral("a debug line")},
        {QtInfoMsg, "6", QStringLiteral("serving the bundled video")},
        {QtWarningMsg, "4", QStringLiteral("two\nlines, with = in them")},
        {QtCriticalMsg, "3", QStringLiteral("caf\u00e9 not found")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.priority);
        const QMessageLogContext context("src/Where.cpp", 42, "void where()", "ampora.test");
        ASSERT_TRUE(sink.write(c.type, context, c.message));
        // One receive() for each write: an entry split over two datagrams would lack some of the
        // fields below. Looking up a missing field in the map gives an empty string, which then
        // fails its comparison.
        auto fields = journal.receive();
        EXPECT_EQ(fields["PRIORITY"], c.priority);
        EXPECT_EQ(fields["MESSAGE"], c.message.toStdString());
        EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "ampora");
        EXPECT_EQ(fields["QT_CATEGORY"], "ampora.test");
        EXPECT_EQ(fields["CODE_FILE"], "src/Where.cpp");
        EXPECT_EQ(fields["CODE_LINE"], "42");
    }
    EXPECT_FALSE(QFile::exists(sink.fileName())) << "the journal took every line";
}

TEST(LogSinkJournal, WithTheJournalGoneTheLinesGoToTheFile)
{
    QTemporaryDir dir;
    LogSink::Place place;
    // Nothing is bound at this path. The log's folder is two levels deep and does not exist
    // either, so the sink has to make both levels before it can write.
    place.journalSocket = dir.filePath(QStringLiteral("no-journal.sock"));
    place.folder = dir.filePath(QStringLiteral("state/ampora"));
    LogSink sink(LogSink::Target::Journal, place, QStringLiteral("ampora"));
    const QMessageLogContext context(nullptr, 0, nullptr, "ampora.media");
    ASSERT_TRUE(sink.write(QtWarningMsg, context, QStringLiteral("no decoder for av1")));
    const QString text = readAll(place.folder + QStringLiteral("/ampora.log"));
    // Only the end of the line is pinned down, from the space before the level to the newline;
    // whatever stands in front of it is left open.
    EXPECT_TRUE(text.contains(QStringLiteral(" warning ampora.media: no decoder for av1\n"))) << qPrintable(text);
    // The log may hold private details, so neither the group nor others may have the read bit.
    EXPECT_EQ(QFile::permissions(sink.fileName()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(LogSinkFile, RotatesBySizeKeepingTheNewestLinesInOrder)
{
    QTemporaryDir dir;
    LogSink::Place place;
    place.folder = dir.filePath(QStringLiteral("ampora"));
    place.maxFileBytes = 300;
    place.keptFiles = 2;
    LogSink sink(LogSink::Target::File, place, QStringLiteral("ampora"));
    const QMessageLogContext context(nullptr, 0, nullptr, "ampora.app");
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(sink.write(QtInfoMsg, context, QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0'))));

    const QStringList files = QDir(place.folder).entryList(QDir::Files, QDir::Name);
    // keptFiles counts the rotated files beside the current one: 2 allows .1 and .2, and a .3
    // would fail here.
    EXPECT_EQ(files, (QStringList{QStringLiteral("ampora.log"), QStringLiteral("ampora.log.1"),
                                   QStringLiteral("ampora.log.2")}));
    QStringList numbers;
    // Read from the oldest file to the newest, so the numbers should rise across the file
    // boundaries too.
    for (const QString &name : {QStringLiteral("ampora.log.2"), QStringLiteral("ampora.log.1"),
                                QStringLiteral("ampora.log")}) {
        const QString text = readAll(place.folder + u'/' + name);
        EXPECT_LE(text.toUtf8().size(), place.maxFileBytes) << qPrintable(name);
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            numbers << line.section(QStringLiteral("line "), 1);
    }
    // The newest lines, none lost between the files, none repeated.
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_EQ(numbers.last(), QStringLiteral("059"));
    // The first number is left open, because how many lines fit depends on the length of their
    // prefix.
    for (int i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i].toInt(), numbers[i - 1].toInt() + 1) << qPrintable(numbers.join(u' '));
    // The loop above proves nothing about a list with a single entry, so a minimum is needed as
    // well.
    EXPECT_GT(numbers.size(), 10);
}

TEST(LogSinkFile, NeverWritesThroughALinkAtTheLogsName)
{
    QTemporaryDir dir;
    LogSink::Place place;
    place.folder = dir.filePath(QStringLiteral("ampora"));
    ASSERT_TRUE(QDir().mkpath(place.folder));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    // QFile::link() takes the target first and the link's name second. The folder was made
    // beforehand because the link has to be there before the sink opens its log.
    ASSERT_TRUE(QFile::link(victim, place.folder + QStringLiteral("/ampora.log")));
    LogSink sink(LogSink::Target::File, place, QStringLiteral("ampora"));
    const QMessageLogContext context(nullptr, 0, nullptr, "ampora.app");
    // The sink must refuse and say so by returning false; a true here would claim that the line
    // had been kept.
    EXPECT_FALSE(sink.write(QtWarningMsg, context, QStringLiteral("should not land")));
    EXPECT_EQ(readAll(victim), QStringLiteral("precious\n"));
}

// Where the lines go, by what stderr is and what the machine has.
TEST(LogSinkChoice, ATerminalKeepsTheConsoleAndElseTheJournalOrTheFile)
{
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("journal.sock"));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A pseudo-terminal gives a real terminal device even where the tests run without one.
    // grantpt() and unlockpt() must come before the other end is opened, and O_NOCTTY keeps it
    // from becoming this process's controlling terminal.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    const int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(pipeFds[1], &st), 0);
    // JOURNAL_STREAM names a stream as device:inode in decimal. When it matches the descriptor,
    // the journal is already reading what goes there.
    const QByteArray pipeStream = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));

    // The cases fix an order of precedence. AMPORA_LOG wins even over a terminal or a missing
    // journal; then a terminal or a stream the journal reads keeps the console; then a running
    // journal is used, and the file comes last.
    const struct {
        const char *name;
        int fd;
        bool journalRuns;
        std::optional<QByteArray> ampora_log;
        std::optional<QByteArray> journalStream;
        LogSink::Target expected;
    } cases[] = {
        {"a terminal", terminal, true, std::nullopt, std::nullopt, LogSink::Target::Console},
        {"a pipe, journal running", pipeFds[1], true, std::nullopt, std::nullopt, LogSink::Target::Journal},
        {"a pipe, no journal", pipeFds[1], false, std::nullopt, std::nullopt, LogSink::Target::File},
        {"a pipe the journal reads", pipeFds[1], true, std::nullopt, pipeStream, LogSink::Target::Console},
        {"a pipe, another stream", pipeFds[1], true, std::nullopt, QByteArray("1:2"), LogSink::Target::Journal},
        {"asked for the console", pipeFds[1], true, QByteArray("console"), std::nullopt, LogSink::Target::Console},
        {"asked for the file", terminal, true, QByteArray("file"), std::nullopt, LogSink::Target::File},
        {"asked for the journal", terminal, false, QByteArray("journal"), std::nullopt, LogSink::Target::Journal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv log("AMPORA_LOG", c.ampora_log);
        ScopedEnv stream("JOURNAL_STREAM", c.journalStream);
        std::optional<JournalSocket> journal;
        if (c.journalRuns) {
            ASSERT_TRUE(journal.emplace(socketPath).bound());
        }
        LogSink::Place place;
        place.journalSocket = socketPath;
        EXPECT_EQ(LogSink::choose(place, c.fd), c.expected);
        // The socket's file outlives the socket. Left in place, it would make the next bind fail
        // and could pass for a journal in the case that has none.
        journal.reset();
        QFile::remove(socketPath);
    }
    ::close(terminal);
    ::close(pty);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(LogSinkChoice, TheFileLivesInTheStateFolder)
{
    // A relative XDG_STATE_HOME counts as unset, so the third case falls back to the home folder
    // just as the second does.
    const struct {
        std::optional<QByteArray> state;
        QString expected;
    } cases[] = {
        {QByteArray("/srv/state"), QStringLiteral("/srv/state/ampora")},
        {std::nullopt, QDir::homePath() + QStringLiteral("/.local/state/ampora")},
        {QByteArray("relative/state"), QDir::homePath() + QStringLiteral("/.local/state/ampora")},
    };
    for (const auto &c : cases) {
        ScopedEnv state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(LogSink::defaultFolder().toStdString(), c.expected.toStdString());
    }
}
