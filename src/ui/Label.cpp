/*
 * Draws plain label text from a cached pixmap and leaves other content to QLabel. Each paint
 * compares a key of what affects the drawing with the key of the stored pixmap, and lays out the
 * text again only when they differ. The font may be shrunk on the way so that a single line fits
 * the width.
 */
#include "ui/Label.h"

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

void Label::setAdjustsFontSizeToFitWidth(bool fit)
{
    if (fitWidth_ == fit)
        return;
    fitWidth_ = fit;
    // minimumSizeHint() depends on this flag, so the layout has to ask again.
    updateGeometry();
    update();
}

void Label::setMinimumScaleFactor(qreal factor)
{
    minimumScale_ = std::clamp(factor, 0.01, 1.0);
    update();
}

QFont Label::fittedFont() const
{
    QFont f = font();
    if (!fitWidth_ || wordWrap() || text().contains(QLatin1Char('\n')))
        return f;
    const int m = margin();
    const int room = contentsRect().width() - 2 * m;
    const int wide = QFontMetrics(f).horizontalAdvance(text());
    if (room <= 0 || wide <= room)
        return f;
    // Sizes do not scale text widths exactly (hinting): step down until it fits.
    qreal scale = std::max(minimumScale_, qreal(room) / wide);
    // pixelSize() is -1 for a font set in points, so the size is scaled in whichever unit the font
    // uses.
    const bool pixels = f.pixelSize() > 0;
    const qreal base = pixels ? f.pixelSize() : f.pointSizeF();
    // Text 200 wide in 150 of room starts at 0.75, turning 20 pixels into 15; if that is still too
    // wide, 0.7275 gives 14. The loop ends at the minimum scale or after eight tries, even if the
    // text does not fit yet.
    for (int i = 0; i < 8; ++i) {
        if (pixels)
            f.setPixelSize(std::max(1, int(base * scale)));
        else
            f.setPointSizeF(std::max(1.0, base * scale));
        if (scale <= minimumScale_ || QFontMetrics(f).horizontalAdvance(text()) <= room)
            break;
        scale = std::max(minimumScale_, scale * 0.97);
    }
    return f;
}

QSize Label::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // Shrinking text asks for no width of its own.
    if (fitWidth_)
        hint.setWidth(std::min(hint.width(), 2 * margin() + 1));
    return hint;
}

bool Label::cacheable() const
{
    // A label showing a picture has no text, so the first test covers that case.
    if (text().isEmpty() || indent() >= 0 || frameWidth() > 0 || textFormat() == Qt::RichText
        || textFormat() == Qt::MarkdownText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text())))
        return false;
    // Selectable or linked text paints a cursor and selection of its own.
    return textInteractionFlags() == Qt::NoTextInteraction || textInteractionFlags() == Qt::LinksAccessibleByMouse;
}

Label::Key Label::currentKey() const
{
    // Resolves leading and trailing alignment for the layout direction, so the flags hold real
    // left or right.
    const int flags
        = int(QStyle::visualAlignment(layoutDirection(), alignment())) | (wordWrap() ? Qt::TextWordWrap : 0);
    return Key{text(),
               font(),
               palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()),
               size(),
               devicePixelRatioF(),
               flags,
               isEnabled(),
               fitWidth_,
               minimumScale_};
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
        const QFont drawn = fittedFont();
        const QFontMetrics metrics(drawn);
        // A quarter of the line height, at least 2: a 20 pixel line gets 5 on each side, cut off
        // at the label's edge.
        const int pad = std::max(2, metrics.height() / 4);
        const QRect inked
            = metrics.boundingRect(box, key.flags, text()).adjusted(-pad, -pad, pad, pad).intersected(rect());
        const QSize px = (QSizeF(inked.size()) * key.dpr).toSize();
        // A pixmap of the right size is reused, so a change of text or colour alone may need no
        // new allocation.
        if (cache_.size() != px)
            cache_ = QPixmap(px);
        // Set before painting, so the painter below works in the label's logical coordinates.
        cache_.setDevicePixelRatio(key.dpr);
        cache_.fill(Qt::transparent);
        if (!inked.isEmpty()) {
            QPainter p(&cache_);
            // Shifts label coordinates so the kept area starts at the pixmap's origin; the text is
            // still laid out in the full box, and cacheOrigin_ puts it back in place.
            p.translate(-inked.topLeft());
            p.setFont(drawn);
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
