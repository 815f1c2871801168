#include "platform/ui/Label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

Label::Label(QWidget *parent)
    : QLabel(parent)
{
}

Label::Label(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

bool Label::cacheable() const
{
    if (text().isEmpty() || indent() >= 0 || frameWidth() > 0 || textFormat() == Qt::RichText
        || textFormat() == Qt::MarkdownText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
        return false;
    // Selectable or linked text paints a cursor and selection of its own.
    return textInteractionFlags() == Qt::NoTextInteraction || textInteractionFlags() == Qt::LinksAccessibleByMouse;
}

Label::Key Label::currentKey() const
{
    const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | (wordWrap() ? Qt::TextWordWrap : 0);
    return Key{text(),   font(), palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()),
               size(),   devicePixelRatioF(), flags, isEnabled()};
}

void Label::changeEvent(QEvent *event)
{
    // Style sheets and styles can change what is drawn without changing the key.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutDirectionChange)
        key_ = {};
    QLabel::changeEvent(event);
}

void Label::paintEvent(QPaintEvent *event)
{
    if (!cacheable()) {
        cache_ = QPixmap();
        key_ = {};
        QLabel::paintEvent(event);
        return;
    }
    const Key key = currentKey();
    if (!(key == key_) || cache_.isNull()) {
        const int m = margin();
        const QRect box = contentsRect().adjusted(m, m, -m, -m);
        // Only the text's own box (with room for glyphs that reach past
        // their advance) is kept and blended at each repaint, not the
        // label's empty width around it.
        const QFontMetrics metrics(font());
        const int pad = std::max(2, metrics.height() / 4);
        const QRect inked =
            metrics.boundingRect(box, key.flags, text()).adjusted(-pad, -pad, pad, pad).intersected(rect());
        const QSize px = (QSizeF(inked.size()) * key.dpr).toSize();
        if (cache_.size() != px)
            cache_ = QPixmap(px);
        cache_.setDevicePixelRatio(key.dpr);
        cache_.fill(Qt::transparent);
        if (!inked.isEmpty()) {
            QPainter p(&cache_);
            p.translate(-inked.topLeft());
            p.setFont(font());
            p.setLayoutDirection(layoutDirection());
            style()->drawItemText(&p, box, key.flags, palette(), isEnabled(), text(), foregroundRole());
        }
        cacheOrigin_ = inked.topLeft();
        key_ = key;
        ++renders_;
    }
    if (cache_.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(cacheOrigin_, cache_);
}
