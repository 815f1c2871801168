#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

// Shows one image (stands for UIImageView). Honours the cornerRadius,
// borderWidth and borderColor view properties in its own painting, with
// antialiased corners, so ViewProperties leaves it to do that itself.
// The scaled picture is cached per size and device pixel ratio.
class ImageView : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("paintsViewProperties", "true")
    Q_PROPERTY(ContentMode contentMode READ contentMode WRITE setContentMode)
    Q_PROPERTY(QColor tintColor READ tintColor WRITE setTintColor)
public:
    enum class ContentMode { ScaleAspectFill, ScaleAspectFit, Center };
    Q_ENUM(ContentMode)

    explicit ImageView(QWidget *parent = nullptr);
    ~ImageView() override;

    QImage image() const { return image_; }
    void setImage(const QImage &image);
    // Fades from the current picture to the new one over crossDissolveMs;
    // 0 sets it at once.
    void setImage(const QImage &image, int crossDissolveMs);
    // A cross-dissolve is running.
    bool isTransitioning() const;

    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode mode);

    // Recolours the image's alpha, as with template images; an invalid
    // colour shows the image as it is.
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    // A picture rendered at the widget's size, corners clipped.
    struct Rendered {
        QPixmap pixmap;
        QSize size;
        qreal dpr = 0;
        qreal radius = -1;
        bool valid = false;
    };
    const QPixmap &rendered(const QImage &image, Rendered &cache) const;
    void invalidate();

    QImage image_;
    QImage previous_;
    ContentMode mode_ = ContentMode::ScaleAspectFill;
    QColor tint_;
    mutable Rendered current_;
    mutable Rendered old_;
    QVariantAnimation *fade_ = nullptr;
};
