#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "video/FrameScaler.h"
#include "media/Player.h"
#include "media/VideoFrame.h"
#include "video/VideoPlacement.h"

class GpuVideoView;
class QPainter;

// Shows a player's frames (what AVPlayerLayer is to the charging screen). An
// ordinary child widget painted with QPainter, not a native window, so the
// labels drawn over it stay visible; it places itself below its siblings.
// Transparent until the first frame; afterwards the newest frame stays on
// screen, also while a loop seeks back and after the player is gone.
// Where VideoPath chooses the GPU, a GpuVideoView child shows the frames.
class PlayerLayer : public QWidget {
    Q_OBJECT
public:
    using VideoGravity = ::VideoGravity;

    explicit PlayerLayer(Player *player, QWidget *parent = nullptr);

    Player *player() const { return player_; }
    void setVideoGravity(VideoGravity gravity);
    VideoGravity videoGravity() const { return gravity_; }

    // The newest frame as an image (empty before the first one), for checks
    // that do not depend on a screen.
    QImage lastFrameImage() const;
    // Paint events that drew a frame.
    quint64 paints() const { return paints_; }
    // Of those, the ones that wrote the frame straight into the window's
    // backing store.
    quint64 directPaints() const { return directPaints_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onFrame();
    void releaseFrame();
    void updateOpacity();
    bool paintScaled(QPainter &painter);
    bool paintDirect(QPainter &painter, const QRectF &target, QRect crop, QSize sizePx);
    const QImage &image() const;

    QPointer<Player> player_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    // The newest frame, converted lazily at paint time (frames that arrive
    // while nothing is painted cost nothing) straight to the size it shows
    // at. Counted, so that a repaint without a new frame converts nothing.
    VideoFrame frame_;
    quint64 serial_ = 0;
    FrameScaler scaler_;
    QImage scaled_;
    quint64 scaledSerial_ = 0;
    QRect scaledCrop_;
    // The same frame at its own size, for lastFrameImage() and for what
    // FrameScaler does not take.
    mutable FrameScaler nativeScaler_;
    mutable QImage image_;
    mutable quint64 imageSerial_ = 0;
    QSize frameSize_;
    quint64 paints_ = 0;
    quint64 directPaints_ = 0;
    GpuVideoView *gpu_ = nullptr;
};
