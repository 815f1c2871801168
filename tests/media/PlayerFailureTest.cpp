// How the player fails, and what it says: files that cannot play, codecs
// with no decoder here, videos that stop after their first frames. Real
// files made with ffmpeg, played by the player's own pipeline.
#include "LogCapture.h"
#include "TestClip.h"
#include "Wait.h"

#include "media/Player.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

bool hasDecoderFor(const char *caps)
{
    GstCaps *c = gst_caps_from_string(caps);
    GList *all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList *found = gst_element_factory_list_filter(all, c, GST_PAD_SINK, FALSE);
    const bool yes = found != nullptr;
    gst_plugin_feature_list_free(found);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(c);
    return yes;
}

class PlayerFailureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    QString path(const QString &name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

} // namespace

// Each kind of failure as the cache and the screens need to tell them
// apart: a file to fetch again, a codec this machine lacks, or neither.
TEST_F(PlayerFailureTest, FailuresSayWhetherTheFileOrTheMachineIsAtFault)
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(TestHelpers::makeTestClip(path(QStringLiteral("whole.mp4")), QSize(160, 288), 1));
    // A copy cut short before its index: no playable streams.
    {
        QFile whole(path(QStringLiteral("whole.mp4"))), cut(path(QStringLiteral("truncated.mp4")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        cut.write(whole.readAll().left(int(whole.size() / 2)));
    }
    {
        QFile noise(path(QStringLiteral("noise.mp4")));
        ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (char &b : bytes)
            b = char(gen.bounded(256));
        noise.write(bytes);
    }
    const bool av1 = TestHelpers::makeAv1Clip(path(QStringLiteral("av1.mp4")), QSize(320, 240));
    ASSERT_TRUE(av1) << "ffmpeg could not write AV1";
    const bool av1Decodes = hasDecoderFor("video/x-av1");

    const struct {
        const char *file;
        Player::Failure failure;
        const char *codec;
    } cases[] = {
        {"truncated.mp4", Player::Failure::unplayableFile, ""},
        {"noise.mp4", Player::Failure::unplayableFile, ""},
        {"gone.mp4", Player::Failure::unplayableFile, ""},
        {"av1.mp4", Player::Failure::missingDecoder, "AV1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        if (c.failure == Player::Failure::missingDecoder && av1Decodes) {
            std::printf("this machine decodes AV1: the missing-decoder case is not tried\n");
            continue;
        }
        TestHelpers::LogCapture log("ampora.media", TestHelpers::LogCapture::Levels::withDebug);
        Player player(QUrl::fromLocalFile(path(QString::fromLatin1(c.file))));
        int failedSignals = 0;
        Player::Failure atSignal = Player::Failure::none;
        QObject::connect(&player, &Player::failed, [&] {
            ++failedSignals;
            atSignal = player.failure();
        });
        player.play();
        ASSERT_TRUE(waitUntil([&] { return failedSignals > 0; }));
        EXPECT_FALSE(waitUntil([&] { return failedSignals > 1; }, 200));
        EXPECT_EQ(failedSignals, 1);
        EXPECT_EQ(atSignal, c.failure);
        EXPECT_EQ(player.failure(), c.failure);
        EXPECT_EQ(player.missingCodec(), QString::fromLatin1(c.codec));
        EXPECT_EQ(player.framesPresented(), 0u);
        // One line on the console, at warning level; for a missing decoder
        // it names the codec.
        const QStringList warnings = log.said(QtWarningMsg);
        EXPECT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
        if (*c.codec) {
            EXPECT_EQ(log.said(QtWarningMsg, QString::fromLatin1(c.codec)).size(), 1);
        }
    }
}

// A file whose index declares one frame while its data holds 180: the
// picture froze after that frame while the demuxer spun. The player sees
// no new frame while it plays, starts the video again a few times, then
// says so once and fails the file. Paused, it waits as long as it is told.
TEST_F(PlayerFailureTest, AVideoThatStopsAfterItsFirstFrameIsStartedAgainThenFailed)
{
    ASSERT_TRUE(dir_.isValid());
    const QString file = path(QStringLiteral("one-frame-index.mp4"));
    ASSERT_TRUE(TestHelpers::makeUnderIndexedClip(file, QSize(160, 288), 6));

    TestHelpers::LogCapture log("ampora.media", TestHelpers::LogCapture::Levels::withDebug);
    Player player(QUrl::fromLocalFile(file));
    player.setLooping(true); // as the charging display loops it
    int failedSignals = 0;
    QObject::connect(&player, &Player::failed, [&] { ++failedSignals; });

    // Not playing (as when the display is hidden): no frames due, no stall.
    ASSERT_TRUE(waitUntil([&] { return player.framesPresented() > 0 || player.hasFailed(); }));
    ASSERT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    EXPECT_FALSE(waitUntil(
        [&] { return player.hasFailed() || !log.said(QtDebugMsg, QStringLiteral("No new frame")).isEmpty(); }, 1500));

    player.play();
    ASSERT_TRUE(waitUntil([&] { return failedSignals > 0; }, 60000))
        << "frames " << player.framesPresented() << ", passes " << player.loopsCompleted() << ", duration "
        << player.duration() << " ms";
    EXPECT_FALSE(waitUntil([&] { return failedSignals > 1; }, 200));
    EXPECT_EQ(failedSignals, 1);
    EXPECT_EQ(player.failure(), Player::Failure::unplayableFile);
    EXPECT_TRUE(player.missingCodec().isEmpty());
    // Started again three times, each showing its first frame.
    EXPECT_EQ(log.said(QtDebugMsg, QStringLiteral("No new frame")).size(), 3);
    EXPECT_GE(player.framesPresented(), 4u);
    // Said once.
    const QStringList warnings = log.said(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("stalled"))) << warnings.first().toStdString();
}

// A sound video loops pass after pass with no stall seen, including while
// it is paused and played again.
TEST_F(PlayerFailureTest, ASoundVideoNeverStalls)
{
    ASSERT_TRUE(dir_.isValid());
    const QString file = path(QStringLiteral("sound.mp4"));
    ASSERT_TRUE(TestHelpers::makeTestClip(file, QSize(160, 288), 0.5));
    TestHelpers::LogCapture log("ampora.media", TestHelpers::LogCapture::Levels::withDebug);
    Player player(QUrl::fromLocalFile(file));
    player.setLooping(true); // as the charging display loops it
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 2 || player.hasFailed(); }));
    player.pause();
    EXPECT_FALSE(waitUntil([&] { return player.hasFailed(); }, 1000)) << "a pause is no stall";
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 5 || player.hasFailed(); }));
    EXPECT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    EXPECT_EQ(player.failure(), Player::Failure::none);
    EXPECT_TRUE(log.said(QtDebugMsg, QStringLiteral("No new frame")).isEmpty());
    EXPECT_TRUE(log.said(QtWarningMsg).isEmpty()) << log.said(QtWarningMsg).join(QLatin1Char('\n')).toStdString();
}

// A design damaged in the middle: libavcodec complains at every pass; the
// console hears it once.
TEST_F(PlayerFailureTest, ADamagedDesignSaysItsDecoderLineOnce)
{
    ASSERT_TRUE(dir_.isValid());
    const QString file = path(QStringLiteral("damaged.mp4"));
    ASSERT_TRUE(TestHelpers::makeTestClip(file, QSize(202, 360), 1));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        ASSERT_TRUE(f.seek(qint64(double(size) * 0.3)));
        f.write(QByteArray(1500, char(0x5a)));
    }
    TestHelpers::LogCapture log("ampora.media", TestHelpers::LogCapture::Levels::withDebug);
    Player player(QUrl::fromLocalFile(file));
    player.setLooping(true); // as the charging display loops it
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.loopsCompleted() >= 4 || player.hasFailed(); }, 60000));
    EXPECT_FALSE(player.hasFailed()) << player.errorString().toStdString();
    const QStringList lines = log.said(QtWarningMsg, QStringLiteral("H.264 decoder"));
    EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // It did complain again on later passes, quietly.
    EXPECT_GT(log.said(QtDebugMsg, QStringLiteral("H.264 decoder")).size(), 1);
}
