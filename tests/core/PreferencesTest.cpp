// The preference store: defaults, types, restarts, two writers, writes that
// cannot reach the disk, files that would not read back.
#include "TestEnvironment.h"

#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {
// Starts with a slash because it is appended straight to a folder's path.
const QString kFile = QStringLiteral("/preferences.ini");

// What this process prints on stderr while alive.
class StderrCapture {
public:
    // Swaps the descriptor itself, not just the stdio stream, so output that bypasses stdio is
    // caught too. The flush comes first so that text already buffered still goes to the old place.
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Reads through a second open file with its own position; seeking in file_ would move the
    // position that stderr is writing at.
    QStringList lines()
    {
        std::fflush(stderr);
        QFile reader(file_.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(reader.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Can be called more than once: the first call sets saved_ to -1 and later ones return early.
    // Tests call it before their expectations, and the destructor covers the ways out that skip
    // it.
    void restore()
    {
        if (saved_ < 0)
            return;
        // Whatever is still buffered belongs to the capture, so it is flushed before the old
        // descriptor comes back.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// A missing file reads as empty bytes, which the tests below use to stand for "no such file".
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Also false on a short write. The folder must exist, since opening a file does not make one.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A message with %1 for the file and %2 for its folder.
QString expand(QString line, const QString &file)
{
    // For /t/ampora/preferences.ini, %2 becomes /t/ampora. QString::arg() would not do here: it
    // fills the lowest marker present, so a line with only %2 would get the file's path.
    return line.replace(QStringLiteral("%1"), file).replace(QStringLiteral("%2"), QFileInfo(file).absolutePath());
}

// A few writes of every kind; each one fails the same way.
void writeSome(UserDefaults &d)
{
    // sync() is left to the caller, which checks its result. The tests compare the color and the
    // flag with these exact values later.
    d.setBool(true, Constants::UD::charge);
    d.setObject(QStringLiteral("#123456"), Constants::UD::colorIcon);
    d.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/v.mp4")), Constants::UD::selectedVideo);
    d.setBool(true, Constants::UD::onboarding);
}
} // namespace

TEST(Preferences, FreshStoreReadsEveryDefault)
{
    QTemporaryDir dir;
    // Nothing has been written yet, so the file does not exist, and opening a store on it must
    // still work.
    UserDefaults d(dir.path() + kFile);
    using UD = Constants::UD;
    // An absent flag and one stored as false look the same through boolForKey(); the texts and the
    // address below come back as an empty optional instead.
    for (const QString &flag : {UD::charge, UD::onboarding, UD::visibilityPercentage, UD::visibilityIcon})
        EXPECT_FALSE(d.boolForKey(flag)) << qPrintable(flag);
    // Readers substitute the defaults for absent texts.
    EXPECT_EQ(d.stringForKey(UD::colorPercentage).value_or(Constants::Defaults::colorPercentage),
              QStringLiteral("#ffffff"));
    EXPECT_EQ(d.stringForKey(UD::fontPercentage).value_or(Constants::Defaults::fontPercentage),
              QStringLiteral("Avenir-Heavy"));
    EXPECT_EQ(d.stringForKey(UD::imageIcon).value_or(Constants::Defaults::imageIcon), QStringLiteral("ic_charge1"));
    EXPECT_EQ(d.stringForKey(UD::colorIcon).value_or(Constants::Defaults::colorIcon), QStringLiteral("#ffffff"));
    EXPECT_FALSE(d.urlForKey(UD::selectedVideo).has_value());
    EXPECT_FALSE(d.valueForKey(UD::favorites).has_value());
    EXPECT_EQ(d.stringForKey(UD::pushId).value_or(QString()), QString());
}

TEST(Preferences, EveryTypeReadsBackAsWrittenAfterARestart)
{
    QTemporaryDir dir;
    // The %20 must survive as it is; an address decoded on the way would compare unequal.
    const QUrl video(QStringLiteral("http://127.0.0.1:9/charge/designs/a%20b.mp4"));
    // The id is 2^53 + 1, which a double would round to 9007199254740992. The byte 0xff is not
    // valid UTF-8, so a trip through text would change it.
    const QByteArray favorites = QByteArrayLiteral("[{\"id\":9007199254740993}]\n\x01\xff");
    {
        // The block ends this store before the next one opens the same file, which stands in for
        // the restart.
        UserDefaults d(dir.path() + kFile);
        d.setBool(true, Constants::UD::onboarding);
        d.setBool(false, Constants::UD::charge);
        d.setObject(QStringLiteral("#ee28a0 ünïcode = ; [x]"), Constants::UD::colorIcon);
        d.setUrl(video, Constants::UD::selectedVideo);
        d.setObject(favorites, Constants::UD::favorites);
        d.sync();
    }
    UserDefaults d(dir.path() + kFile);
    EXPECT_TRUE(d.boolForKey(Constants::UD::onboarding));
    EXPECT_FALSE(d.boolForKey(Constants::UD::charge));
    EXPECT_EQ(d.stringForKey(Constants::UD::colorIcon), QStringLiteral("#ee28a0 ünïcode = ; [x]"));
    EXPECT_EQ(d.urlForKey(Constants::UD::selectedVideo), video);
    // The raw value is fetched because a typed getter could convert it and hide that the type had
    // changed.
    const auto stored = d.valueForKey(Constants::UD::favorites);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->typeId(), QMetaType::QByteArray) << "bytes stay bytes";
    EXPECT_EQ(stored->toByteArray(), favorites);
    EXPECT_EQ(d.valueForKey(Constants::UD::selectedVideo)->typeId(), QMetaType::QUrl) << "an address stays an address";
}

TEST(Preferences, TwoWritersOfTheSameFileLoseNothing)
{
    QTemporaryDir dir;
    const QString path = dir.path() + kFile;
    // This store stays open while the other one writes, so it has to keep a change that was made
    // after it was opened.
    UserDefaults a(path);
    a.setBool(true, Constants::UD::onboarding);
    a.sync();
    // A second writer on another thread, as the charge action writes.
    std::thread([&] {
        UserDefaults b(path);
        b.setBool(true, Constants::UD::charge);
        b.sync();
    }).join();
    // join() has already returned, so the order is fixed: a, then b, then a again. Writing the
    // file from a's older view alone would drop the charge flag.
    a.setObject(QStringLiteral("#000000"), Constants::UD::colorIcon);
    a.sync();
    UserDefaults check(path);
    EXPECT_TRUE(check.boolForKey(Constants::UD::onboarding));
    EXPECT_TRUE(check.boolForKey(Constants::UD::charge));
    EXPECT_EQ(check.stringForKey(Constants::UD::colorIcon), QStringLiteral("#000000"));
}

TEST(Preferences, WhatTheStoreWritesReadsBackCleanly)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path() + kFile);
    // Each value holds characters that mean something in an INI file: quotes, '=', ';', brackets,
    // backslashes, line ends and a trailing space. Any of them left unescaped could end the value
    // early or spoil the lines after it.
    d.setObject(QStringLiteral("#ee28a0 \"quoted\" = ; [x] \\ end "), Constants::UD::colorIcon);
    d.setObject(QStringLiteral("two\nlines\r\n\""), Constants::UD::fontPercentage);
    d.setObject(QByteArrayLiteral("[{\"id\":1}]\n\x01\xff\"\\"), Constants::UD::favorites);
    d.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/a%20b.mp4?q=\"x\"")), Constants::UD::selectedVideo);
    d.setBool(true, Constants::UD::charge);
    ASSERT_TRUE(d.sync());
    // Checks the bytes on disk rather than the values, because this same test decides whether a
    // file counts as damaged. If the store's own output failed it, a later write would set that
    // output aside as .bad.
    EXPECT_TRUE(UserDefaults::readsBackCleanly(readAll(d.filePath()))) << readAll(d.filePath()).toStdString();
    EXPECT_FALSE(QFile::exists(d.filePath() + QStringLiteral(".bad")));
}

// A hand-edited file that the INI reader would fold or drop is kept as it
// was before the next write replaces it, and that is said once.
TEST(Preferences, AFileThatDoesNotReadBackIsKeptBeforeItIsWrittenOver)
{
    struct Case {
        const char *name;
        QByteArray text;
        bool kept;
    };
    // In the first case the open quote takes in b and onboarding, so both keys would be lost in a
    // rewrite. The last two look odd but are valid: a quoted ';', an escaped quote and an escaped
    // line end lose nothing, so no copy is made.
    const QList<Case> cases = {
        {"a quote left open swallows the lines after it", "[General]\na=\"x\nb=2\nonboarding=true\n", true},
        {"a quote left open on the last line", "[General]\nb=2\na=\"x", true},
        {"a line that is not key=value", "[General]\nb=2\njust words\nc=3\n", true},
        {"a section header left open", "[General\nb=2\n", true},
        {"quotes, escapes, comments and blank lines", "; mine\n\n[General]\na=\"x;y\"\nb=say \\\"hi\nc=1 ; note\n",
         false},
        {"an escaped line end", "[General]\na=one\\\ntwo\nb=2\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + kFile;
        ASSERT_TRUE(writeAll(path, c.text));
        // Capturing starts before the store is opened, so the message is caught whether it comes
        // on opening or on writing.
        StderrCapture err;
        {
            UserDefaults d(path);
            d.setBool(true, Constants::UD::charge);
            d.setObject(QStringLiteral("#000000"), Constants::UD::colorIcon);
            EXPECT_TRUE(d.sync());
        }
        const QStringList said = err.lines();
        err.restore();
        // A .bad file that does not exist reads as empty, which is what the clean cases expect.
        EXPECT_EQ(readAll(path + QStringLiteral(".bad")).toStdString(), c.kept ? c.text.toStdString() : "");
        if (c.kept) {
            // The whole output is compared, so a second copy of the message fails as well,
            // although two values were set.
            EXPECT_EQ(said.join(u'\n').toStdString(),
                      QStringLiteral("ampora.core: %1 does not read back cleanly (a quote left open, or a line that is "
                                     "not key=value); kept it as %1.bad before writing over it")
                          .arg(path)
                          .toStdString());
        } else {
            EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
        }
        EXPECT_TRUE(UserDefaults(path).boolForKey(Constants::UD::charge));
    }
}

// Failures every user meets, root included: each is said once, however
// many writes meet it, and sync() reports the values are not on disk.
TEST(PreferencesWriteFailures, EachKindIsSaidOnceAndSyncReportsIt)
{
    struct Case {
        const char *name;
        // Puts the obstacle in the way and returns the path that the store is to be opened with.
        std::function<QString(const QString &dir)> prepare; // the store's file
        QString line; // %1 the file, %2 its folder
    };
    const QList<Case> cases = {
        {"a directory where the file should be",
         [](const QString &dir) -> QString {
             // mkpath() makes a folder that is itself named preferences.ini.
             QDir().mkpath(dir + kFile);
             return dir + kFile;
         },
         QStringLiteral("ampora.core: preferences not saved: %1 is not a file")},
        {"the folder is a regular file",
         [](const QString &dir) -> QString {
             // A path cannot lead through a regular file, so the store can neither find its folder
             // nor make it.
             writeAll(dir + QStringLiteral("/ampora"), "not a folder");
             return dir + QStringLiteral("/ampora") + kFile;
         },
         QStringLiteral("ampora.core: preferences not saved: the folder %2 cannot be made")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = c.prepare(dir.path());
        StderrCapture err;
        UserDefaults d(path);
        writeSome(d);
        // Four values and two calls of sync() meet the same obstacle, and the comparison below
        // allows a single line for all of them.
        EXPECT_FALSE(d.sync());
        EXPECT_FALSE(d.sync());
        const QStringList said = err.lines();
        err.restore();
        EXPECT_EQ(said.join(u'\n').toStdString(), expand(c.line, path).toStdString());
        // This process goes on with what it wrote.
        EXPECT_TRUE(d.boolForKey(Constants::UD::charge));
        EXPECT_EQ(d.stringForKey(Constants::UD::colorIcon), QStringLiteral("#123456"));
    }
}

TEST(PreferencesWriteFailures, UnsavedValuesReachTheDiskOnceTheyCanAndANewFailureIsSaidAgain)
{
    QTemporaryDir dir;
    const QString path = dir.path() + kFile;
    // A folder at the file's own path blocks each save until it is removed.
    QDir().mkpath(path);
    StderrCapture err;
    UserDefaults d(path);
    writeSome(d);
    EXPECT_FALSE(d.sync());

    ASSERT_TRUE(QDir(path).removeRecursively());
    // No value has been set since the failure, so this call has to write what was still waiting.
    // The one after it has nothing left to write and must report success too.
    EXPECT_TRUE(d.sync());
    EXPECT_TRUE(d.sync());
    EXPECT_EQ(UserDefaults(path).stringForKey(Constants::UD::colorIcon), QStringLiteral("#123456"));
    // The raw text is checked as well, since another store in this process could answer from
    // values held in memory.
    EXPECT_TRUE(readAll(path).contains("charge=true"));

    ASSERT_TRUE(QFile::remove(path));
    QDir().mkpath(path);
    // A changed value gives the store something to save again. The success in between ended the
    // first failure, so this one is said anew and the same line is expected twice.
    d.setBool(false, Constants::UD::charge);
    EXPECT_FALSE(d.sync());
    const QStringList said = err.lines();
    err.restore();
    const QString line = QStringLiteral("ampora.core: preferences not saved: %1 is not a file").arg(path);
    EXPECT_EQ(said.join(u'\n').toStdString(), QString(line + u'\n' + line).toStdString());
}

// Permission bits: root writes regardless, so these run for other users only.
TEST(PreferencesWriteFailures, AReadOnlyFileOrFolderIsSaid)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes whatever the permission bits say";
    struct Case {
        const char *name;
        bool folder;
        QString line;
    };
    const QList<Case> cases = {
        {"a read-only file", false, QStringLiteral("ampora.core: preferences not saved: %1 is read-only")},
        {"a read-only folder", true, QStringLiteral("ampora.core: preferences not saved: the folder %2 is read-only")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + kFile;
        ASSERT_TRUE(writeAll(path, "[General]\ncharge=true\n"));
        // The permissions are taken from either the folder or the file, never both, so each
        // message can be traced to one cause.
        const QString locked = c.folder ? dir.path() : path;
        const auto before = QFile::permissions(locked);
        // Execute permission keeps a locked folder passable: the file inside can still be read,
        // and only writing is refused.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        StderrCapture err;
        {
            UserDefaults d(path);
            d.setBool(false, Constants::UD::charge);
            d.setBool(true, Constants::UD::onboarding);
            EXPECT_FALSE(d.sync());
            // The store answers with the new value although the file still holds true, as the raw
            // read below confirms.
            EXPECT_FALSE(d.boolForKey(Constants::UD::charge));
        }
        const QStringList said = err.lines();
        err.restore();
        // Put back before the temporary folder is cleaned up, since files cannot be deleted from a
        // folder without write permission. The checks before this line do not return early, so it
        // is reached even when they fail.
        QFile::setPermissions(locked, before);
        EXPECT_EQ(said.join(u'\n').toStdString(), expand(c.line, path).toStdString());
        // Read raw: a store in this process would share the unsaved values.
        EXPECT_TRUE(readAll(path).contains("charge=true")) << "still the request on disk";
    }
}

TEST(Preferences, StandardStoreFollowsTheUserConfigFolder)
{
    // XDG_CONFIG_HOME has to be set before this runs; without it the expected path would begin at
    // /ampora.
    EXPECT_EQ(UserDefaults::standardFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ampora/preferences.ini"));
}

TEST(DeploymentSettings, EnvironmentOverridesTheBuiltInValues)
{
    // Taken while the override is unset, and compared again at the end to show that the built-in
    // value comes back.
    const QString builtIn = Constants::Links::apiBaseURL();
    EXPECT_TRUE(builtIn.endsWith(QStringLiteral("charge/api/")));
    // The variable is set after the first call and must still take effect, so the address cannot
    // be remembered from that call. It is unset again below so that later tests do not inherit it.
    qputenv("AMPORA_API_BASE_URL", "http://127.0.0.1:1/x/charge/api/");
    EXPECT_EQ(Constants::Links::apiBaseURL(), QStringLiteral("http://127.0.0.1:1/x/charge/api/"));
    qunsetenv("AMPORA_API_BASE_URL");
    EXPECT_EQ(Constants::Links::apiBaseURL(), builtIn);
    // Only the lengths are checked, so replacing a key with another of the same size does not
    // break the test.
    EXPECT_EQ(Constants::Keys::analyticsToken().size(), 32);
    EXPECT_EQ(Constants::Keys::pushAppId().size(), 36);
}
