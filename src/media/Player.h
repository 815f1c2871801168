#pragma once

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVideoFrame>

class QTimer;
class QVideoSink;

// Plays one local video file, muted, into a video sink (what AVPlayer is to
// the charging screen). Video only: no audio output is ever attached, so the
// player is silent whatever the muted flag says; the flag is kept because the
// screens set it.
//
// When the media reaches its end, the end-of-play notification is posted on
// the default notification centre with currentItem() as its sender, once per
// pass. Playback then stops on the last frame; an observer that calls
// seekToZero() and play() makes it loop.
//
// The notice comes early, half way through the last frame's time on screen:
// the first frame of the next pass is a seek and a decode away, and waiting
// for the pipeline's own end report would show the last frame a whole frame
// too long at every loop.
//
// Destroying the player stops playback at once; the pipeline itself is
// released from the event loop moments later, without blocking the caller.
class Player : public QObject {
    Q_OBJECT
public:
    // Qt picks its media backend once per process, on first use. Call this
    // before the application object exists: only GStreamer can loop well in
    // Qt 6.4. An explicit QT_MEDIA_BACKEND in the environment wins.
    static void preferGStreamerBackend();

    explicit Player(const QUrl &localFile, QObject *parent = nullptr);
    ~Player() override;

    void setMuted(bool muted) { muted_ = muted; }
    bool isMuted() const { return muted_; }
    // Always false: the player never gets an audio output.
    bool hasAudioOutput() const;

    void play();
    void pause();
    void seekToZero();
    bool isPlaying() const;

    // Stands for the player item: the sender of the end-of-play notification.
    QObject *currentItem() const { return item_; }

    QUrl url() const { return url_; }
    bool hasVideo() const;
    // Milliseconds; 0 until the media is loaded.
    qint64 duration() const;
    qint64 position() const;
    QVideoSink *videoSink() const { return sink_; }

    // The file could not be opened or decoded, or is no regular file (a
    // FIFO or a device is never opened). failed() is emitted once, from
    // the event loop, so a failure found while constructing still reaches
    // connections made afterwards.
    bool hasFailed() const { return failed_; }
    QString errorString() const { return errorString_; }

    // The newest decoded frame; it stays valid across a loop's seek so a view
    // never has to show an empty one.
    QVideoFrame currentFrame() const { return frame_; }
    quint64 framesPresented() const { return framesPresented_; }
    // Times the media played to its end.
    quint64 loopsCompleted() const { return loopsCompleted_; }

Q_SIGNALS:
    void framePresented();
    void failed();

private:
    void onFrame(const QVideoFrame &frame);
    void onStatus(QMediaPlayer::MediaStatus status);
    void connectMedia();
    void onError(const QString &message);
    void recover(const QString &message);
    void fail(const QString &message);
    bool isLastFrame(const QVideoFrame &frame) const;
    void postEnd();
    void restart();

    QUrl url_;
    QObject *item_ = nullptr;
    // Owned; handed over at destruction to be wound down (see Player.cpp).
    QVideoSink *sink_ = nullptr;
    QMediaPlayer *media_ = nullptr;
    QTimer *loadWatchdog_ = nullptr;
    QTimer *endTimer_ = nullptr;
    QElapsedTimer lastFrameShown_;
    qint64 lastFrameNs_ = 0;
    static constexpr qint64 kEndReportMarginNs = 4'000'000;
    static constexpr int kLoadTimeoutMs = 5000;
    QVideoFrame frame_;
    QString errorString_;
    quint64 framesPresented_ = 0;
    quint64 loopsCompleted_ = 0;
    // Stream time of the first frame: timestamps need not start at zero.
    qint64 firstStartUs_ = -1;
    // The notice of this pass is out.
    bool endPosted_ = false;
    // A pass was restarted before the pipeline reported its end.
    bool lateEndPossible_ = false;
    // seekToZero() (and play()) wait for the end report in flight.
    bool restartPending_ = false;
    bool playPending_ = false;
    static constexpr int kRestartFallbackMs = 250;
    bool muted_ = false;
    bool failed_ = false;
    // Pipelines rebuilt after an error since the last pass that ended well.
    int recoveries_ = 0;
    // play() was asked for since the last pause().
    bool wantsPlay_ = false;
    static constexpr int kMaxRecoveries = 3;
};
