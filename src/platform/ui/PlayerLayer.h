#pragma once

#include <QImage>
#include <QPointer>
#include <QVideoFrame>
#include <QWidget>

#include <vector>

class Player;

// Shows a player's frames (what AVPlayerLayer is to the charging screen). An
// ordinary child widget painted with QPainter, not a native window, so the
// labels drawn over it stay visible; it places itself below its siblings.
// Transparent until the first frame; afterwards the newest frame stays on
// screen, also while a loop seeks back and after the player is gone.
class PlayerLayer : public QWidget {
    Q_OBJECT
public:
    enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

    explicit PlayerLayer(Player *player, QWidget *parent = nullptr);

    Player *player() const { return player_; }
    void setVideoGravity(VideoGravity gravity);
    VideoGravity videoGravity() const { return gravity_; }

    // The newest frame as an image (empty before the first one), for checks
    // that do not depend on a screen.
    QImage lastFrameImage() const;
    // Paint events that drew a frame.
    quint64 paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onFrame();
    void updateOpacity();
    const QImage &image() const;

    QPointer<Player> player_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    // Converted lazily, at paint time: frames that arrive while nothing is
    // painted (hidden view) cost no conversion.
    mutable QVideoFrame pending_;
    mutable QImage image_;
    mutable std::vector<int> scratch_;
    QSize frameSize_;
    quint64 paints_ = 0;
};
