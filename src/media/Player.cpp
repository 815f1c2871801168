#include "media/Player.h"
#include "media/Logging.h"

#include "platform/core/NotificationCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QVideoSink>

namespace {

// Qt 6.4's GStreamer sink holds its streaming thread until the GUI thread has
// taken each frame (for up to 300 ms), prerolled frames included. Stopping a
// playing pipeline needs a preroll, so tearing it down from the GUI thread
// stalls the GUI for those 300 ms. Pausing first lets the preroll arrive
// through the event loop, after which the pipeline goes down in a few ms.
class Retiree : public QObject {
public:
    Retiree(QMediaPlayer *media, QVideoSink *sink)
        : QObject(QCoreApplication::instance())
        , media_(media)
        , sink_(sink)
    {
        media->setParent(this);
        sink->setParent(this);
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            if (frame.isValid())
                deleteLater();
        });
        // A pipeline that never prerolls (an error on the way) goes anyway.
        QTimer::singleShot(1000, this, &QObject::deleteLater);
        media->pause();
    }
    ~Retiree() override
    {
        delete media_;
        delete sink_;
    }

private:
    QMediaPlayer *media_;
    QVideoSink *sink_;
};

} // namespace

void Player::connectMedia()
{
    connect(media_, &QMediaPlayer::mediaStatusChanged, this, &Player::onStatus);
    connect(media_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &message) {
        if (error != QMediaPlayer::NoError)
            onError(message);
    });
}

void Player::onError(const QString &message)
{
    // A file that has played to its end once is sound: an error after that
    // is the pipeline's (seen now and then under load, at a loop's seek),
    // and a fresh pipeline carries on from the start. A file that never got
    // that far fails as before.
    if (!failed_ && loopsCompleted_ > 0 && recoveries_ < kMaxRecoveries) {
        recover(message);
        return;
    }
    fail(message);
}

void Player::recover(const QString &message)
{
    ++recoveries_;
    qCWarning(lcMedia, "Video playback error after %llu frames, starting the video again: %s",
              static_cast<unsigned long long>(framesPresented_), qPrintable(message));
    QMediaPlayer *old = media_;
    old->disconnect(this);
    old->setVideoSink(nullptr);
    old->deleteLater();
    endTimer_->stop();
    endPosted_ = lateEndPossible_ = restartPending_ = playPending_ = false;
    firstStartUs_ = -1;
    media_ = new QMediaPlayer(this);
    connectMedia();
    media_->setVideoSink(sink_);
    media_->setSource(url_);
    if (wantsPlay_)
        media_->play();
    else
        media_->pause(); // shows the first frame
}

void Player::preferGStreamerBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

Player::Player(const QUrl &localFile, QObject *parent)
    : QObject(parent)
    , url_(localFile)
    , item_(new QObject(this))
    , sink_(new QVideoSink(this))
    , media_(new QMediaPlayer(this))
{
    item_->setObjectName(QStringLiteral("PlayerItem"));

    // The sink reports frames on the thread that owns it (ours); each one is
    // counted and kept, the empty frames of stops and flushes are not.
    connect(sink_, &QVideoSink::videoFrameChanged, this, &Player::onFrame);
    connectMedia();

    endTimer_ = new QTimer(this);
    endTimer_->setSingleShot(true);
    endTimer_->setTimerType(Qt::PreciseTimer);
    connect(endTimer_, &QTimer::timeout, this, [this] {
        // Too late, and the pipeline may have reported its end already (the
        // report would then land on the next pass): leave it to that report.
        if (isPlaying() && lastFrameShown_.nsecsElapsed() < lastFrameNs_ - kEndReportMarginNs)
            postEnd();
    });

    media_->setVideoSink(sink_);
    if (!localFile.isValid() || localFile.isEmpty()) {
        fail(QStringLiteral("No media address"));
        return;
    }
    // The pipeline opens its source on this thread, blocking: a FIFO or a
    // device there would freeze the GUI for good. Only regular files play,
    // told by stat() without opening anything.
    const QFileInfo file(localFile.isLocalFile() ? localFile.toLocalFile() : QString());
    if (!localFile.isLocalFile() || !file.isFile()) {
        fail(file.exists() ? QStringLiteral("Not a regular file: %1").arg(file.filePath())
                           : QStringLiteral("No such file: %1").arg(localFile.toDisplayString()));
        return;
    }
    // Some damaged files (an MP4 cut short, say) leave Qt 6.4's GStreamer
    // player loading for ever, with no error. A local file loads in well
    // under a second; one that has not after several has failed.
    loadWatchdog_ = new QTimer(this);
    loadWatchdog_->setSingleShot(true);
    connect(loadWatchdog_, &QTimer::timeout, this, [this] {
        const QMediaPlayer::MediaStatus status = media_->mediaStatus();
        if (framesPresented_ == 0
            && (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia
                || status == QMediaPlayer::StalledMedia))
            fail(QStringLiteral("The media did not load"));
    });
    loadWatchdog_->start(kLoadTimeoutMs);
    media_->setSource(localFile);
}

Player::~Player()
{
    // Nothing may call back into a half-destroyed player, and no frame of
    // ours may outlive the sink it came from.
    media_->disconnect(this);
    sink_->disconnect(this);
    frame_ = QVideoFrame();
    if (!failed_ && media_->playbackState() == QMediaPlayer::PlayingState && QCoreApplication::instance()
        && !QCoreApplication::closingDown()) {
        new Retiree(media_, sink_);
        return;
    }
    // Paused, stopped or failed pipelines go down at once; the sink after
    // the player so that nothing renders into a dead sink.
    delete media_;
    delete sink_;
}

bool Player::hasAudioOutput() const
{
    return media_->audioOutput() != nullptr;
}

void Player::play()
{
    if (failed_)
        return;
    wantsPlay_ = true;
    if (restartPending_) {
        playPending_ = true;
        return;
    }
    media_->play();
}

void Player::pause()
{
    wantsPlay_ = false;
    endTimer_->stop();
    playPending_ = false;
    if (!failed_)
        media_->pause();
}

void Player::seekToZero()
{
    if (failed_ || restartPending_)
        return;
    endTimer_->stop();
    if (endPosted_ && isPlaying() && media_->mediaStatus() != QMediaPlayer::EndOfMedia) {
        // Restarting ahead of the pipeline's own end report, as the early
        // notice invites. A seek cancels the report unless it is already on
        // its way; it then stops whatever plays when it lands (with a 300 ms
        // stall in Qt 6.4), so the seek waits for it.
        endPosted_ = false;
        if (lastFrameShown_.nsecsElapsed() >= lastFrameNs_ - kEndReportMarginNs) {
            restartPending_ = true;
            playPending_ = false;
            QTimer::singleShot(kRestartFallbackMs, this, [this] {
                if (restartPending_)
                    restart();
            });
            return;
        }
        lateEndPossible_ = true;
    }
    endPosted_ = false;
    media_->setPosition(0);
}

void Player::restart()
{
    restartPending_ = false;
    media_->setPosition(0);
    if (playPending_)
        media_->play();
    playPending_ = false;
}

bool Player::isPlaying() const
{
    return media_->playbackState() == QMediaPlayer::PlayingState;
}

bool Player::hasVideo() const
{
    return media_->hasVideo();
}

qint64 Player::duration() const
{
    return media_->duration();
}

qint64 Player::position() const
{
    return media_->position();
}

void Player::onFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    if (framesPresented_ == 0 && loadWatchdog_)
        loadWatchdog_->stop();
    frame_ = frame;
    if (frame.startTime() >= 0 && (firstStartUs_ < 0 || frame.startTime() < firstStartUs_))
        firstStartUs_ = frame.startTime();
    ++framesPresented_;
    Q_EMIT framePresented();
    if (!endPosted_ && !endTimer_->isActive() && isPlaying() && isLastFrame(frame)) {
        lastFrameShown_.start();
        lastFrameNs_ = (frame.endTime() - frame.startTime()) * 1000;
        endTimer_->start(int(lastFrameNs_ / 2'000'000));
    }
}

bool Player::isLastFrame(const QVideoFrame &frame) const
{
    const qint64 durationUs = media_->duration() * 1000;
    const qint64 frameUs = frame.endTime() - frame.startTime();
    if (durationUs <= 0 || firstStartUs_ < 0 || frame.startTime() < 0 || frameUs <= 0)
        return false;
    return frame.endTime() - firstStartUs_ >= durationUs - frameUs / 2;
}

void Player::postEnd()
{
    if (endPosted_)
        return;
    endPosted_ = true;
    lateEndPossible_ = false;
    endTimer_->stop();
    ++loopsCompleted_;
    recoveries_ = 0;
    NotificationCenter::defaultCenter().post(Notifications::playerItemDidPlayToEndTime, item_);
}

void Player::onStatus(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        if (loadWatchdog_)
            loadWatchdog_->stop();
        break;
    case QMediaPlayer::EndOfMedia:
        if (restartPending_) {
            restart();
        } else if (lateEndPossible_ && media_->position() < media_->duration() / 2) {
            // Not expected: the end report of a pass already restarted has
            // stopped the next one. Carry on.
            lateEndPossible_ = false;
            media_->play();
        } else {
            postEnd();
        }
        break;
    case QMediaPlayer::InvalidMedia:
        onError(media_->errorString().isEmpty() ? QStringLiteral("The media cannot be played") : media_->errorString());
        break;
    default:
        break;
    }
}

void Player::fail(const QString &message)
{
    if (failed_)
        return;
    failed_ = true;
    errorString_ = message;
    qCWarning(lcMedia, "Video playback failed after %llu frames (status %d): %s",
              static_cast<unsigned long long>(framesPresented_), int(media_->mediaStatus()), qPrintable(message));
    QMetaObject::invokeMethod(this, &Player::failed, Qt::QueuedConnection);
}
