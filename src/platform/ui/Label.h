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
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
    explicit Label(const QString &text, QWidget *parent = nullptr);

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
        bool operator==(const Key &) const = default;
    };
    bool cacheable() const;
    Key currentKey() const;

    QPixmap cache_;
    QPoint cacheOrigin_;
    Key key_;
    quint64 renders_ = 0;
};
