#pragma once

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace rlottie {
class Animation;
}

// Plays a Lottie animation from the app's resources with rlottie. Frames
// advance at the file's frame rate times the speed, and only while the view
// is visible; the content is fitted to the view keeping its aspect.
class AnimationView : public QWidget {
    Q_OBJECT
public:
    enum class LoopMode { PlayOnce, Loop };
    enum class ContentMode { ScaleAspectFit, ScaleAspectFill, ScaleToFill };

    // The animation resources/animations/<name>.json; an empty view when
    // there is none or it does not parse.
    static AnimationView *named(const QString &name, QWidget *parent = nullptr);
    explicit AnimationView(QWidget *parent = nullptr);
    ~AnimationView() override;

    bool loadFromData(const QByteArray &json, const QString &cacheKey);
    bool isLoaded() const { return animation_ != nullptr; }

    void setLoopMode(LoopMode mode) { loopMode_ = mode; }
    LoopMode loopMode() const { return loopMode_; }
    void setAnimationSpeed(double speed);
    double animationSpeed() const { return speed_; }
    void setContentMode(ContentMode mode);
    ContentMode contentMode() const { return contentMode_; }

    // A solid colour behind the animation: the view then paints every pixel
    // itself, so what lies beneath is not repainted at each frame.
    void setBackgroundColor(const QColor &color);

    void play();
    void stop();
    bool isAnimationPlaying() const { return playing_; }
    // True while frames are being produced (playing and visible).
    bool isTicking() const { return timer_.isActive(); }

    double frameRate() const;
    size_t totalFrames() const;
    size_t currentFrame() const { return frame_; }
    // Milliseconds between two rendered frames at the current speed.
    int frameIntervalMs() const;
    quint64 renderedFrames() const { return rendered_; }

    // The current frame as drawn, for checks and screenshots.
    QImage currentImage() const { return image_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTimer();
    void advance();
    void render();
    QRect targetRect() const;

    std::unique_ptr<rlottie::Animation> animation_;
    LoopMode loopMode_ = LoopMode::PlayOnce;
    ContentMode contentMode_ = ContentMode::ScaleAspectFit;
    double speed_ = 1.0;
    QColor background_;
    bool playing_ = false;
    size_t frame_ = 0;
    quint64 rendered_ = 0;
    QImage image_;
    QTimer timer_;
};
