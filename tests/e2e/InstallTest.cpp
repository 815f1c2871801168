// `cmake --install` of this build into a throw-away root: every file of a
// desktop install in place, and the entries valid by the standard tools.
#include "TestEnvironment.h"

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

} // namespace

TEST(DesktopInstall, LaysOutEveryFileAndTheEntriesValidate)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString buildDir = QFileInfo(TestEnvironment::binaryDir()).absolutePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root.path());
    QString log;
    ASSERT_EQ(runTool(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir}, &log, env), 0)
        << qPrintable(log);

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
    const QStringList expected{
        QStringLiteral("/bin/ampora"),
        QStringLiteral("/share/applications/app.ampora.Ampora.desktop"),
        QStringLiteral("/share/metainfo/app.ampora.Ampora.metainfo.xml"),
        QStringLiteral("/share/icons/hicolor/scalable/apps/app.ampora.Ampora.svg"),
        QStringLiteral("/etc/xdg/autostart/ampora-watch.desktop"),
        QStringLiteral("/lib/systemd/user/ampora-watch.service"),
    };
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
