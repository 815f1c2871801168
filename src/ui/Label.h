#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>

// A QLabel (stands for UILabel) that keeps its plain text as a picture and
// repaints from it. Labels drawn over video or an animation repaint with
// every frame beneath them; large text is not in Qt's glyph cache, so each
// of those repaints used to lay out and rasterise the outlines afresh.
// Rich text, pictures, indents and frames are painted by QLabel as usual.
//
// Like UILabel's adjustsFontSizeToFitWidth, a single line of plain text can
// be drawn smaller than its font, down to minimumScaleFactor, when it is
// wider than the label; font() stays as set.
class Label : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool adjustsFontSizeToFitWidth READ adjustsFontSizeToFitWidth WRITE setAdjustsFontSizeToFitWidth)
    Q_PROPERTY(qreal minimumScaleFactor READ minimumScaleFactor WRITE setMinimumScaleFactor)
public:
    explicit Label(QWidget *parent = nullptr);
    explicit Label(const QString &text, QWidget *parent = nullptr);

    bool adjustsFontSizeToFitWidth() const { return fitWidth_; }
    void setAdjustsFontSizeToFitWidth(bool fit);
    qreal minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(qreal factor);
    // The font the text is drawn with at the label's current width.
    QFont fittedFont() const;

    QSize minimumSizeHint() const override;

    // Times the text was rendered into the picture (checks and benchmarks).
    quint64 renders() const { return renders_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Key {
        QString text;
        QFont font;
        QColor color;
        QSize size;
        qreal dpr = 0;
        int flags = 0;
        bool enabled = true;
        bool fit = false;
        qreal minimumScale = 0;
        bool operator==(const Key &) const = default;
    };
    bool cacheable() const;
    Key currentKey() const;

    bool fitWidth_ = false;
    qreal minimumScale_ = 0.25;
    QPixmap cache_;
    QPoint cacheOrigin_;
    Key key_;
    quint64 renders_ = 0;
};
