// `cmake --install` of this build into a throw-away root: every file of a
// desktop install in place, and the entries valid by the standard tools;
// the installed program finds the designs installed with it.
#include "AppProcess.h"
#include "TestEnvironment.h"

#include "prefs/Constants.h"

#include <QDir>
#include <QDirIterator>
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
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Installs this build under root (as DESTDIR); the install log.
bool install(const QString &root, QString *log)
{
    const QString buildDir = QFileInfo(TestEnvironment::binaryDir()).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root);
    return runTool(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir}, log, env) == 0;
}

// The sample catalog's files, as the bundle installs them.
QStringList bundledFiles()
{
    QStringList out{QStringLiteral("/share/ampora/catalog/collections.json")};
    const QDir designs(TestEnvironment::sampleDir() + QStringLiteral("/designs"));
    for (const QString &name : designs.entryList({QStringLiteral("*.mp4"), QStringLiteral("*.jpg")}, QDir::Files))
        out << QStringLiteral("/share/ampora/designs/") + name;
    return out;
}

} // namespace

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
    const auto find = [&](const QString &suffix) {
        QStringList hits;
        for (const QString &f : installed) {
            if (f.endsWith(suffix))
                hits << f;
        }
        return hits;
    };
    const QStringList expected = QStringList{
        QStringLiteral("/bin/ampora"),
        QStringLiteral("/share/applications/app.ampora.Ampora.desktop"),
        QStringLiteral("/share/metainfo/app.ampora.Ampora.metainfo.xml"),
        QStringLiteral("/share/icons/hicolor/scalable/apps/app.ampora.Ampora.svg"),
        QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop"),
        QStringLiteral("/lib/systemd/user/ampora-watch.service"),
    } + bundledFiles();
    ASSERT_GT(bundledFiles().size(), 10) << "the sample designs";
    for (const QString &suffix : expected)
        EXPECT_EQ(find(suffix).size(), 1) << qPrintable(suffix) << "\n"
                                          << qPrintable(installed.join(QLatin1Char('\n')));
    EXPECT_EQ(installed.size(), expected.size()) << qPrintable(installed.join(QLatin1Char('\n')));
    EXPECT_TRUE(QFileInfo(find(QStringLiteral("/bin/ampora")).value(0)).isExecutable());

    for (const QString &entry : {QStringLiteral("/share/applications/app.ampora.Ampora.desktop"),
                                 QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop")}) {
        QString out;
        EXPECT_EQ(runTool(QStringLiteral("desktop-file-validate"), {find(entry).value(0)}, &out), 0) << qPrintable(out);
    }
    QString out;
    EXPECT_EQ(runTool(QStringLiteral("appstreamcli"),
                      {QStringLiteral("validate"), QStringLiteral("--no-net"),
                       find(QStringLiteral("/share/metainfo/app.ampora.Ampora.metainfo.xml")).value(0)},
                      &out),
              0)
        << qPrintable(out);

    // The app's charge action is the shortcut's, and the unit starts the
    // watcher from where the program went.
    QSettings app(find(QStringLiteral("/share/applications/app.ampora.Ampora.desktop")).value(0), QSettings::IniFormat);
    EXPECT_EQ(app.value(QStringLiteral("Desktop Action Voltique/Name")).toString(), QStringLiteral("Voltique"));
    EXPECT_EQ(app.value(QStringLiteral("Desktop Action Voltique/Exec")).toString(), QStringLiteral("ampora charge"));
    QFile unit(find(QStringLiteral("/lib/systemd/user/ampora-watch.service")).value(0));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unit.readAll().contains("bin/ampora watch"));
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
    while (it.hasNext() && program.isEmpty()) {
        const QString file = it.next();
        if (file.endsWith(QStringLiteral("/bin/ampora")))
            program = file;
    }
    ASSERT_FALSE(program.isEmpty());
    const QString installedVideo
        = QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/../share/ampora/designs/default.mp4"));
    ASSERT_TRUE(QFileInfo::exists(installedVideo));

    // A first charge, no catalog server: the installed default video plays,
    // from where it was installed, and nothing is copied into the cache.
    const QString built = TestEnvironment::binaryDir();
    TestEnvironment::setBinaryDir(QFileInfo(program).path());
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    app.env().remove(QStringLiteral("AMPORA_BUNDLED_DIR"));
    // Only the install's own folder may hold a bundle.
    app.env().insert(QStringLiteral("XDG_DATA_DIRS"), app.path(QStringLiteral("no-data")));
    ASSERT_TRUE(app.writeFile(QStringLiteral("data/ampora/push.ini"), "[General]\npermission=true\n"));
    const bool started = app.start();
    TestEnvironment::setBinaryDir(built);
    ASSERT_TRUE(started);
    EXPECT_TRUE(TestHelpers::waitUntil([&] { return app.traced("first-video-frame") > 0; }, 30000))
        << qPrintable(app.output());
    EXPECT_TRUE(app.output().contains(QStringLiteral("serving ") + installedVideo + QStringLiteral(" instead")))
        << qPrintable(app.output());
    EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("cache/ampora/default.mp4"))));
    app.stop();
}
