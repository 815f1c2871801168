#pragma once

#include "media/VideoFrame.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <set>
#include <string>

class QTimer;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstObject GstObject;

// Plays one local video file, muted (what AVPlayer is to the charging
// screen), on a GStreamer pipeline of its own: the file's video stream is
// decoded into raw frames in system memory, and the newest is handed to the
// GUI thread. A hardware decoder GStreamer would autoplug (rank at least
// marginal, "Hardware" in its klass) goes first, whatever its rank against
// our own H.264 element; it copies each picture from its surface into system
// memory. Where none opens, software decodes (our element, then libav's) and
// frames stay in the decoder's buffers. Which decoder plays is said once at
// info level in ampora.media; a hardware decoder that failed on the design
// (could not open its device, or errored while decoding: the pipeline is
// rebuilt without it) is a warning, once per player. There is no audio branch: audio streams are never decoded, so
// the player is silent whatever the muted flag says; the flag is kept
// because the screens set it.
//
// Passes loop with segment seeks: as the demuxer reaches the end of the
// file, the next pass is queued behind it without a flush, so the first
// frame of a pass follows the last at the frame rate.
//
// The end-of-play notification is posted on the default notification centre
// with currentItem() as its sender, once per pass, as the last frame of the
// pass is presented. A looping player (setLooping) goes on into the next
// pass by itself while it plays (cheap: the next pass is already on its
// way); so does one whose observer calls seekToZero() and play() from the
// notice. Otherwise playback stops on that last frame, and play() starts
// again from the first.
//
// Designs larger than kMaxSide pixels on a side are refused before any frame
// is decoded. An error from the pipeline once frames have shown rebuilds it
// (a few times in a row at most), the loop going on from the start. So does
// a stall: no new frame for several frame times while playing (a file whose
// index holds fewer frames than its data leaves the demuxer spinning on the
// first). Stalls in a row with no pass between them fail the file, said in
// one line.
//
// Destroying the player stops playback at once; the pipeline itself winds
// down on a GStreamer thread, without blocking the caller.
class Player : public QObject {
    Q_OBJECT
public:
    // Why playback failed: the file itself (no playable streams, damaged
    // beyond its first frames, stalling again and again), a codec this
    // machine has no decoder for, or anything else.
    enum class Failure { none, unplayableFile, missingDecoder, other };
    Q_ENUM(Failure)

    static constexpr int kMaxSide = 4096;
    // What the pipeline's threads share with the player (Player.cpp).
    struct Shared;

    explicit Player(const QUrl &localFile, QObject *parent = nullptr);
    ~Player() override;

    void setMuted(bool muted) { muted_ = muted; }
    bool isMuted() const { return muted_; }
    // Always false: the pipeline has no audio branch.
    bool hasAudioOutput() const { return false; }

    void play();
    void pause();
    void seekToZero();
    bool isPlaying() const;
    // Plays pass after pass for as long as it plays.
    void setLooping(bool looping) { repeat_ = looping; }
    bool isLooping() const { return repeat_; }

    // Stands for the player item: the sender of the end-of-play notification.
    QObject *currentItem() const { return item_; }

    QUrl url() const { return url_; }
    bool hasVideo() const { return hasVideo_; }
    // Milliseconds; 0 until the media is loaded.
    qint64 duration() const;
    // Milliseconds into the current pass.
    qint64 position() const;

    // The file could not be opened or decoded, is too large, or is no
    // regular file (a FIFO or a device is never opened). failed() is emitted
    // once, from the event loop, so a failure found while constructing still
    // reaches connections made afterwards.
    bool hasFailed() const { return failed_; }
    QString errorString() const { return errorString_; }
    // Valid once failed() is emitted.
    Failure failure() const { return failure_; }
    // The codec without a decoder (e.g. "AV1") when failure() is
    // missingDecoder.
    QString missingCodec() const { return missingCodec_; }

    // The newest decoded frame; it stays valid across loops and seeks so a
    // view never has to show an empty one.
    VideoFrame currentFrame() const { return frame_; }
    quint64 framesPresented() const { return framesPresented_; }
    // Times the media played to its end.
    quint64 loopsCompleted() const { return loopsCompleted_; }

Q_SIGNALS:
    void framePresented();
    void failed();

private:
    void build();
    void retire();
    void takeFrame();
    void present(const VideoFrame &frame, bool progressed);
    bool isLastOfPass(const VideoFrame &frame) const;
    bool endPass();
    void onMessage(GstMessage *message);
    void onPrerolled();
    void restartFromZero();
    void setPipelineState(bool playing);
    void onError(const QString &message, Failure kind);
    void sayDecoder();
    bool refuseHardware(GstObject *source, const QString &message);
    void fail(const QString &message, Failure kind);
    void watchForStall(bool progressed);
    void onStall();

    QUrl url_;
    QObject *item_ = nullptr;
    QTimer *loadWatchdog_ = nullptr;
    // Restarted by every frame while playing; runs out when they stop.
    QTimer *stallWatch_ = nullptr;
    // Frame times without a new frame that make a stall, and the least wait.
    static constexpr int kStallFrames = 15;
    static constexpr int kStallMinMs = 500;
    static constexpr int kLoadTimeoutMs = 5000;
    std::shared_ptr<Shared> shared_;
    GstElement *pipeline_ = nullptr;
    VideoFrame frame_;
    QString errorString_;
    Failure failure_ = Failure::none;
    QString missingCodec_;
    quint64 framesPresented_ = 0;
    quint64 loopsCompleted_ = 0;
    // Stream duration in microseconds, once known.
    qint64 durationUs_ = -1;
    // The pipeline is in segment mode (its first seek is done).
    bool segmentMode_ = false;
    bool repeat_ = false;
    // Segment base of the pass on screen, -1 after a flush.
    qint64 passBase_ = -1;
    // The latest stream time shown in this pass (microseconds), and whether
    // the pass has shown its last frame.
    qint64 passProgressUs_ = -1;
    bool passReachedEnd_ = false;
    // The notice of this pass is out.
    bool endPosted_ = false;
    // Inside the notice: seekToZero() asks for the queued next pass.
    bool inNotice_ = false;
    bool loopAsked_ = false;
    // Stopped on the last frame of a pass; frames after it are not shown.
    bool atEnd_ = false;
    bool hasVideo_ = false;
    bool muted_ = false;
    bool failed_ = false;
    // Pipelines rebuilt after an error since the last pass that ended well,
    // and how many of them for a stall.
    int recoveries_ = 0;
    int stalls_ = 0;
    // play() was asked for since the last pause().
    bool wantsPlay_ = false;
    static constexpr int kMaxRecoveries = 3;
    // The decoder last named in the log, whether this pipeline's has been,
    // and hardware decoders that failed on this design (never tried again
    // by this player).
    QString decoder_;
    bool decoderKnown_ = false;
    bool warnedFallback_ = false;
    std::set<std::string> refusedHardware_;
};
