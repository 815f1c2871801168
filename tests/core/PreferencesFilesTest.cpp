// The preference store and the files around it: links are never written
// through, the copy of a damaged file keeps the original's permissions and
// is never replaced by the store's own output.

#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writePrivate(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
}

unsigned modeOf(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
}

bool isLink(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

TEST(PreferenceFiles, LinksAreReplacedNeverWrittenThrough)
{
    for (const bool linkedStore : {true, false}) {
        SCOPED_TRACE(linkedStore ? "the store's file is a link" : "the damaged file's copy would go to a link");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        const QString victim = dir.filePath(QStringLiteral("someone-elses"));
        const QByteArray theirs("[General]\nkeep=me\n");
        writePrivate(victim, theirs);
        const QByteArray damaged("[General]\nx=\"open\nkeep=me\n");
        const QString link = linkedStore ? path : path + QStringLiteral(".bad");
        if (!linkedStore)
            writePrivate(path, damaged);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
        {
            UserDefaults d(path);
            d.setBool(true, Constants::UD::charge);
            EXPECT_TRUE(d.sync());
        }
        EXPECT_EQ(readAll(victim), theirs);
        EXPECT_FALSE(isLink(link));
        EXPECT_TRUE(UserDefaults(path).boolForKey(Constants::UD::charge));
        if (!linkedStore) {
            EXPECT_EQ(readAll(path + QStringLiteral(".bad")), damaged);
            EXPECT_EQ(modeOf(path + QStringLiteral(".bad")), 0600u);
        }
    }
}

TEST(PreferenceFiles, TheDamagedOriginalSurvivesEveryLaterWrite)
{
    // Random bytes make the store's own rewrite odd; whatever it wrote, the
    // user's original stays in the copy, as private as it was, and every
    // write that reached the disk is reported as saved.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        QByteArray original(2048, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(original.data()), original.size() / 4);
        if (UserDefaults::readsBackCleanly(original))
            continue;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        writePrivate(path, original);
        for (int round = 0; round < 3; ++round) {
            UserDefaults d(path);
            d.setBool(round % 2 == 0, Constants::UD::charge);
            d.setObject(QStringLiteral("#12345%1").arg(round), Constants::UD::colorIcon);
            EXPECT_TRUE(d.sync()) << "round " << round;
        }
        EXPECT_EQ(readAll(path + QStringLiteral(".bad")), original);
        EXPECT_EQ(modeOf(path + QStringLiteral(".bad")), 0600u);
        EXPECT_EQ(UserDefaults(path).stringForKey(Constants::UD::colorIcon), QStringLiteral("#123452"));
    }
}
