// `cmake --install` of this build into a throw-away root: every file of a
// desktop install in place, and the entries valid by the standard tools;
// the installed program finds the designs installed with it. An install
// given its own prefix stays inside it.
#include "AppProcess.h"
#include "FakePowerService.h"
#include "TestEnvironment.h"

#include "config/Constants.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs a tool to its end; its exit code (-1 when it could not run) and output.
int runTool(const QString &program, const QStringList &args, QString *output = nullptr,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Tools may print their complaints on stderr. Merging the channels puts them in the text that
    // the failing assertions show.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // False comes back both for a program that never started and for one still running after two
    // minutes. The return happens before the output is read, so the caller's string keeps its old
    // content.
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // The exit code means something only after a normal exit. A crashed tool gives -1, so
    // comparing the result with 0 cannot take a crash for success.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Installs this build under root (as DESTDIR); the install log.
bool install(const QString &root, QString *log)
{
    // absolutePath() drops the last component, so a binary folder /b/bin gives /b, the folder
    // `cmake --install` is pointed at. Both install helpers and the manifest lookup rely on the
    // programs lying one level below it.
    const QString buildDir = QFileInfo(TestEnvironment::binaryDir()).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the configured prefix instead of replacing it: with prefix
    // /usr, the program lands in root/usr/bin. Callers don't learn the prefix, so they look files
    // up by the end of their path.
    env.insert(QStringLiteral("DESTDIR"), root);
    return runTool(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir}, log, env) == 0;
}

// Installs this build with `--prefix prefix` (no DESTDIR); the install log.
bool installWithPrefix(const QString &prefix, QString *log)
{
    const QString buildDir = QFileInfo(TestEnvironment::binaryDir()).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A DESTDIR inherited from the caller's environment, as in a package build, would be put in
    // front of the prefix too, and the files would not be where the tests look.
    env.remove(QStringLiteral("DESTDIR"));
    return runTool(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix},
                   log, env)
        == 0;
}

// A file that cannot be opened reads as an empty string, so callers need a check of their own to
// notice a missing file.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of a unit's key, as the unit file gives it.
QString unitValue(const QString &unit, const QString &key)
{
    // The first matching line wins, whatever its section. The "=" belongs to the match so that
    // ExecStart does not pick up ExecStartPre. For ExecStart (9 characters) the value starts at
    // index 10. A key that is absent gives an empty string.
    for (const QString &line : readText(unit).split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

// The sample catalog's files, as the bundle installs them.
QStringList bundledFiles()
{
    // The designs are listed from the sample folder at run time, so one added there is expected in
    // the install without a change here. entryList() gives bare names and does not descend into
    // subfolders.
    QStringList out{QStringLiteral("/share/ampora/catalog/collections.json")};
    const QDir designs(TestEnvironment::sampleDir() + QStringLiteral("/designs"));
    for (const QString &name : designs.entryList({QStringLiteral("*.mp4"), QStringLiteral("*.jpg")}, QDir::Files))
        out << QStringLiteral("/share/ampora/designs/") + name;
    return out;
}

} // namespace

// Checks the layout in both directions: each expected path is found exactly once, and the totals
// agree, so an extra file fails as well as a missing one. The entries are then validated where
// they were installed.
TEST(DesktopInstall, LaysOutEveryFileAndTheEntriesValidate)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString log;
    ASSERT_TRUE(install(root.path(), &log)) << qPrintable(log);

    QStringList installed;
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << it.next();
    // Returns every hit, not just the first, so that a size of 1 rules out both a missing file and
    // a second copy under another folder.
    const auto find = [&](const QString &suffix) {
        QStringList hits;
        for (const QString &f : installed) {
            if (f.endsWith(suffix))
                hits << f;
        }
        return hits;
    };
    // These are path endings, since the prefix is left open. The leading slash matters:
    // "/bin/ampora" does not match a file in an sbin folder, while "bin/ampora" would.
    const QStringList expected = QStringList{
        QStringLiteral("/bin/ampora"),
        QStringLiteral("/share/applications/app.ampora.Ampora.desktop"),
        QStringLiteral("/share/metainfo/app.ampora.Ampora.metainfo.xml"),
        QStringLiteral("/share/icons/hicolor/scalable/apps/app.ampora.Ampora.svg"),
        QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop"),
        QStringLiteral("/lib/systemd/user/ampora-watch.service"),
        QStringLiteral("/share/man/man1/ampora.1.gz"),
        QStringLiteral("/share/doc/ampora/copyright"),
        QStringLiteral("/share/doc/ampora/changelog.Debian.gz"),
    } + bundledFiles();
    // With a wrong or empty sample folder, bundledFiles() would hold only collections.json and the
    // comparison would ask for no designs. More than 10 means at least ten design files besides
    // it.
    ASSERT_GT(bundledFiles().size(), 10) << "the sample designs";
    for (const QString &suffix : expected)
        EXPECT_EQ(find(suffix).size(), 1) << qPrintable(suffix) << "\n"
                                          << qPrintable(installed.join(QLatin1Char('\n')));
    // Each ending above matched one file, so equal totals leave no room for an installed file that
    // is not on the list.
    EXPECT_EQ(installed.size(), expected.size()) << qPrintable(installed.join(QLatin1Char('\n')));
    // value(0) gives an empty string when nothing was found, so a missing file fails the check
    // instead of indexing past the end of the list.
    EXPECT_TRUE(QFileInfo(find(QStringLiteral("/bin/ampora")).value(0)).isExecutable());

    for (const QString &entry : {QStringLiteral("/share/applications/app.ampora.Ampora.desktop"),
                                 QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop")}) {
        QString out;
        EXPECT_EQ(runTool(QStringLiteral("desktop-file-validate"), {find(entry).value(0)}, &out), 0) << qPrintable(out);
    }
    QString out;
    // --no-net keeps the validator from trying the links in the metainfo, so the result does not
    // depend on a network.
    EXPECT_EQ(runTool(QStringLiteral("appstreamcli"),
                      {QStringLiteral("validate"), QStringLiteral("--no-net"),
                       find(QStringLiteral("/share/metainfo/app.ampora.Ampora.metainfo.xml")).value(0)},
                      &out),
              0)
        << qPrintable(out);

    // The app's charge action is the shortcut's, and the unit starts the
    // watcher from where the program went.
    QSettings app(find(QStringLiteral("/share/applications/app.ampora.Ampora.desktop")).value(0), QSettings::IniFormat);
    // A desktop entry is read here as an INI file: the group [Desktop Action Voltique] becomes the
    // part of the key before the slash.
    EXPECT_EQ(app.value(QStringLiteral("Desktop Action Voltique/Name")).toString(), QStringLiteral("Voltique"));
    EXPECT_EQ(app.value(QStringLiteral("Desktop Action Voltique/Exec")).toString(), QStringLiteral("ampora charge"));
    QFile unit(find(QStringLiteral("/lib/systemd/user/ampora-watch.service")).value(0));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The text looked for includes the quote that closes the program's path, so an unquoted path
    // fails. What comes before bin depends on the prefix and is left out.
    EXPECT_TRUE(unit.readAll().contains("bin/ampora\" watch"));
}

TEST(DesktopInstall, TheInstalledProgramPlaysItsOwnDesignsWithNoServer)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString log;
    ASSERT_TRUE(install(root.path(), &log)) << qPrintable(log);
    QString program;
    QDirIterator it(root.path(), {QStringLiteral("ampora")}, QDir::Files | QDir::Executable,
                    QDirIterator::Subdirectories);
    // Folders named ampora are filtered out by QDir::Files. The check on the ending makes sure the
    // hit is the program in bin, and the loop stops at the first one.
    while (it.hasNext() && program.isEmpty()) {
        const QString file = it.next();
        if (file.endsWith(QStringLiteral("/bin/ampora")))
            program = file;
    }
    ASSERT_FALSE(program.isEmpty());
    // For /r/usr/bin/ampora this gives /r/usr/share/ampora/designs/default.mp4. The ".." has to be
    // folded away because the path is compared as text with the app's output below.
    const QString installedVideo
        = QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/../share/ampora/designs/default.mp4"));
    ASSERT_TRUE(QFileInfo::exists(installedVideo));

    // A first charge, no catalog server: the installed default video plays,
    // from where it was installed, and nothing is copied into the cache.
    const QString built = TestEnvironment::binaryDir();
    // The folder is state shared by the whole test process, and install() derives the build folder
    // from it. It points at the installed program only while the app is started.
    TestEnvironment::setBinaryDir(QFileInfo(program).path());
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    app.env().remove(QStringLiteral("AMPORA_BUNDLED_DIR"));
    // Only the install's own folder may hold a bundle.
    app.env().insert(QStringLiteral("XDG_DATA_DIRS"), app.path(QStringLiteral("no-data")));
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    // The result is kept and asserted after the folder is put back: ASSERT_TRUE returns from the
    // test at once, and later tests would be left with a folder in a deleted temporary root.
    const bool started = app.start();
    TestEnvironment::setBinaryDir(built);
    ASSERT_TRUE(started);
    EXPECT_TRUE(TestHelpers::waitUntil([&] { return app.traced("first-video-frame") > 0; }, 30000))
        << qPrintable(app.output());
    // A video frame alone would not tell which copy was played. The app's own line names the file,
    // which must be the installed one.
    EXPECT_TRUE(app.output().contains(QStringLiteral("serving ") + installedVideo + QStringLiteral(" instead")))
        << qPrintable(app.output());
    EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("cache/ampora/default.mp4"))));
    app.stop();
}

TEST(DesktopInstall, AnInstallWithItsOwnPrefixWritesNothingOutsideIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Symbolic links in the temporary path are resolved first, because the prefix is compared as
    // text with the manifest and the unit. The root exists already, which canonicalPath() needs;
    // opt/ampora is left to the install to create.
    const QString prefix = QDir(root.path()).canonicalPath() + QStringLiteral("/opt/ampora");
    QString log;
    ASSERT_TRUE(installWithPrefix(prefix, &log)) << qPrintable(log);

    const QString buildDir = QFileInfo(TestEnvironment::binaryDir()).absolutePath();
    // CMake writes this manifest anew in the build folder on each install, so it describes the
    // install just made only if no other one runs in between.
    const QStringList manifest
        = readText(buildDir + QStringLiteral("/install_manifest.txt")).split(u'\n', Qt::SkipEmptyParts);
    // An unreadable manifest gives an empty list, and the loop below would then pass without
    // checking a single file.
    ASSERT_GT(manifest.size(), 10) << qPrintable(log);
    for (const QString &file : manifest) {
        // The added slash keeps a sibling such as /opt/ampora-extra from counting as inside
        // /opt/ampora.
        EXPECT_TRUE(file.startsWith(prefix + u'/')) << qPrintable(file);
        EXPECT_TRUE(QFileInfo::exists(file)) << qPrintable(file);
    }
    for (const QString &wanted : {QStringLiteral("/bin/ampora"), QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop"),
                                  QStringLiteral("/lib/systemd/user/ampora-watch.service")})
        EXPECT_TRUE(manifest.contains(prefix + wanted)) << qPrintable(wanted) << "\n" << qPrintable(manifest.join(u'\n'));
    // The unit runs the program where this install put it.
    const QString unit = prefix + QStringLiteral("/lib/systemd/user/ampora-watch.service");
    // With prefix /r/opt/ampora the value must be "/r/opt/ampora/bin/ampora" watch, quotes around
    // the path included. Both sides become std::string so that a mismatch is printed as readable
    // text.
    EXPECT_EQ(unitValue(unit, QStringLiteral("ExecStart")).toStdString(),
              QString(QLatin1Char('"') + prefix + QStringLiteral("/bin/ampora\" watch")).toStdString());
}

// The autostart entry and the unit may both be on: the unit's condition
// keeps it from starting a second watcher (which would fail, and be started
// again every few seconds) while one runs.
TEST(DesktopInstall, TheUnitStaysOutWhileAWatcherRuns)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString prefix = QDir(root.path()).canonicalPath() + QStringLiteral("/usr");
    QString log;
    ASSERT_TRUE(installWithPrefix(prefix, &log)) << qPrintable(log);
    const QString condition
        = unitValue(prefix + QStringLiteral("/lib/systemd/user/ampora-watch.service"), QStringLiteral("ExecCondition"));
    // An empty command makes `sh -c` exit with 0, so without this check a unit lacking the
    // condition would pass the first expectation below.
    ASSERT_FALSE(condition.isEmpty());

    TestHelpers::FakePowerService power;
    ASSERT_TRUE(power.start());
    AppProcess app;
    app.env().insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), power.address());
    app.env().remove(QStringLiteral("AMPORA_POWER_SUPPLY_ROOT"));
    // systemd splits the line as the shell does for these quotes.
    const auto conditionHolds = [&] {
        QProcess sh;
        app.prepare(sh);
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), condition});
        sh.waitForFinished(30000);
        return sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
    };
    EXPECT_EQ(conditionHolds(), 0) << "no watcher runs: the unit starts one";

    // The watcher has to stay alive while the condition is tried, so it gets its own QProcess
    // instead of going through app.run(), which gives back an exit code.
    QProcess watcher;
    app.prepare(watcher);
    watcher.start(prefix + QStringLiteral("/bin/ampora"), {QStringLiteral("watch")});
    ASSERT_TRUE(watcher.waitForStarted(5000));
    // waitForStarted() only says that the process was launched. The status is polled until it
    // reports a running watcher; asked earlier, the condition could still hold.
    ASSERT_TRUE(TestHelpers::waitUntil([&] {
        QString out;
        app.run({QStringLiteral("watch"), QStringLiteral("--status")}, &out);
        return out.contains(QStringLiteral("watcher: running"));
    })) << qPrintable(QString::fromUtf8(watcher.readAll()));
    // 1 to 254: skipped, neither failed nor started again.
    const int skipped = conditionHolds();
    EXPECT_GE(skipped, 1);
    EXPECT_LE(skipped, 254);

    watcher.terminate();
    // The condition may be asked again only once the process has ended; terminate() just sends the
    // request and returns.
    ASSERT_TRUE(watcher.waitForFinished(5000));
    EXPECT_EQ(conditionHolds(), 0) << "the watcher is gone: the unit may start one";
}

// The help is the reference: words are collected from its output and each is looked up in the
// installed page. The check goes one way, so a word found only in the page does not fail.
TEST(DesktopInstall, TheManPageNamesEveryCommandAndOptionOfTheHelp)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString log;
    ASSERT_TRUE(installWithPrefix(root.path(), &log)) << qPrintable(log);
    QString page;
    ASSERT_EQ(runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), root.filePath(QStringLiteral("share/man/man1/ampora.1.gz"))},
                      &page),
              0);
    // troff writes a hyphen in an option as "\-".
    page.replace(QStringLiteral("\\-"), QStringLiteral("-"));

    QString help;
    ASSERT_EQ(runTool(TestHelpers::AppSandbox::program(), {QStringLiteral("--help")}, &help), 0);
    QStringList words;
    // The lookbehind lets a match start only where no word character or hyphen comes before. So
    // "no-net" yields nothing, and "--status" is taken whole, not a second time as "-status".
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"));
    for (auto it = option.globalMatch(help); it.hasNext();)
        words << it.next().captured(1);
    // Commands carry no hyphen in front, so the pattern cannot find them. A new command has to be
    // added here by hand.
    words << QStringLiteral("charge") << QStringLiteral("watch");
    // The help may name an option several times; without this, repeats would count towards the
    // minimum below.
    words.removeDuplicates();
    ASSERT_GE(words.size(), 12) << qPrintable(help);
    // The word must stand alone in the page: "--status" is not satisfied by "--status-all", nor
    // "-h" by "--help".
    for (const QString &word : words)
        EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(word)
                                                     + QStringLiteral("(?![\\w-])"))))
            << qPrintable(word);
}
