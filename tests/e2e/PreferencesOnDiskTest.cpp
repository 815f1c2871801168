// Preference writes that cannot reach the disk, seen from the real program:
// `ampora charge` fails and says why; the app says once that it could not
// clear the request it showed.
#include "AppProcess.h"
#include "Processes.h"

#include "config/Constants.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using TestHelpers::waitUntil;

namespace {

// Root writes whatever the permission bits say. A test running as root
// runs the program as "nobody" instead, over a sandbox that user owns.
struct OrdinaryUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString unavailable; // why the program cannot run that way
};

OrdinaryUser ordinaryUser(const AppProcess &sandbox)
{
    OrdinaryUser user{::geteuid(), ::getegid(), {}};
    if (user.uid != 0)
        return user;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        user.unavailable = QStringLiteral("there is no user nobody");
        return user;
    }
    for (QFileInfo f(TestHelpers::AppSandbox::program());; f = QFileInfo(f.absolutePath())) {
        if (!(f.permissions() & QFileDevice::ExeOther)) {
            user.unavailable = f.absoluteFilePath() + QStringLiteral(" is closed to other users");
            return user;
        }
        if (f.isRoot())
            break;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    const QString root = QFileInfo(sandbox.path(QStringLiteral("config"))).absolutePath();
    ::lchown(QFile::encodeName(root).constData(), user.uid, user.gid);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid);
    return user;
}

void runAs(QProcess &p, const OrdinaryUser &user)
{
    if (::geteuid() != 0)
        return;
    p.setChildProcessModifier([uid = user.uid, gid = user.gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    });
}

// Puts permissions back, so that the sandbox can be removed.
struct PermissionsBack {
    QString path;
    QFileDevice::Permissions before = QFile::permissions(path);
    ~PermissionsBack() { QFile::setPermissions(path, before); }
};

QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// Runs `ampora charge` over a store it cannot write; expects it to refuse
// with the store's line (%1 the file, %2 its folder) and its own.
void expectChargeRefused(AppProcess &app, const OrdinaryUser *user, const QString &storeLine)
{
    QProcess charge;
    app.prepare(charge);
    if (user)
        runAs(charge, *user);
    charge.start(TestHelpers::AppSandbox::program(), {QStringLiteral("charge")});
    ASSERT_TRUE(charge.waitForFinished(30000));
    const QString out = QString::fromUtf8(charge.readAll());
    EXPECT_EQ(charge.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(charge.exitCode(), 1) << qPrintable(out);
    const QString file = app.preferencesFile();
    const QStringList expected = {
        QString(storeLine)
            .replace(QStringLiteral("%1"), file)
            .replace(QStringLiteral("%2"), QFileInfo(file).absolutePath()),
        QStringLiteral("ampora: the charge request could not be stored"),
    };
    EXPECT_EQ(lines(out).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_TRUE(app.instancePids().isEmpty()) << "no app opened for a request that was not stored";
}

} // namespace

TEST(PreferencesOnDisk, ChargeCommandFailsAndSaysWhyWhenItCannotStoreTheRequest)
{
    struct Case {
        const char *name;
        std::function<void(AppProcess &)> prepare;
        QString line;
    };
    const QList<Case> cases = {
        {"a directory where the file should be", [](AppProcess &app) { QDir().mkpath(app.preferencesFile()); },
         QStringLiteral("ampora.core: preferences not saved: %1 is not a file")},
        {"a regular file where the folder should be",
         [](AppProcess &app) { app.writeFile(QStringLiteral("config/ampora"), "not a folder"); },
         QStringLiteral("ampora.core: preferences not saved: the folder %2 cannot be made")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppProcess app;
        c.prepare(app);
        expectChargeRefused(app, nullptr, c.line);
    }
}

TEST(PreferencesOnDisk, ChargeCommandFailsOnAFileWithoutWritePermission)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    const OrdinaryUser user = ordinaryUser(app);
    if (!user.unavailable.isEmpty())
        GTEST_SKIP() << "cannot run the program as an ordinary user: " << qPrintable(user.unavailable);
    ASSERT_TRUE(QFile::setPermissions(app.preferencesFile(), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    expectChargeRefused(app, &user, QStringLiteral("ampora.core: preferences not saved: %1 is read-only"));
    EXPECT_FALSE(app.boolValue(Constants::UD::charge));
}

// With the config folder read-only the request can never be cleared, so
// every start shows the charging display again: the app must say why.
TEST(PreferencesOnDisk, AppSaysOnceThatItCouldNotClearTheChargeRequest)
{
    AppProcess app;
    app.setBool(Constants::UD::onboarding, true);
    app.setBool(Constants::UD::charge, true);
    const OrdinaryUser user = ordinaryUser(app);
    if (!user.unavailable.isEmpty())
        GTEST_SKIP() << "cannot run the program as an ordinary user: " << qPrintable(user.unavailable);
    const QString folder = QFileInfo(app.preferencesFile()).absolutePath();
    PermissionsBack back{folder};
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QProcess shown;
    app.prepare(shown);
    shown.setStandardOutputFile(app.logFile());
    runAs(shown, user);
    shown.start(TestHelpers::AppSandbox::program(), {});
    ASSERT_TRUE(shown.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return app.eventNames().contains(QStringLiteral("Charge-View")); }))
        << qPrintable(app.output());
    EXPECT_EQ(lines(app.output()).filter(QStringLiteral("preferences not saved")).join(u'\n').toStdString(),
              QStringLiteral("ampora.core: preferences not saved: the folder %1 is read-only").arg(folder).toStdString());
    EXPECT_TRUE(app.boolValue(Constants::UD::charge)) << "the request is still on disk";
    TestHelpers::stopProcess(shown);
}
