/*
 * Places and paints a list's scroll bar. Each flash works out the bar's length and place from the
 * offset, shows it and restarts a single-shot timer; when that runs out without another flash, the
 * bar hides.
 */
#include "ui/ScrollIndicator.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr int kHideMs = 700;
constexpr int kThickness = 3;
constexpr int kMinLength = 24;

} // namespace

ScrollIndicator::ScrollIndicator(QWidget *viewport)
    : QWidget(viewport)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    hide_.setSingleShot(true);
    hide_.setInterval(kHideMs);
    connect(&hide_, &QTimer::timeout, this, &QWidget::hide);
}

void ScrollIndicator::flash(QSize vp, qreal content, qreal pos, Qt::Orientation axis)
{
    const bool vertical = axis == Qt::Vertical;
    const qreal extent = vertical ? vp.height() : vp.width();
    // Content up to half a pixel longer counts as fitting. Past this test max is above 0, so it
    // can be divided by below.
    if (content <= extent + 0.5 || extent <= 0) {
        hide();
        return;
    }
    const qreal track = extent - 4;
    const qreal max = content - extent;
    // Shrinks while the content is pulled past an end.
    const qreal over = pos < 0 ? -pos : (pos > max ? pos - max : 0);
    // For an extent of 400 and content of 1000 at offset 300: track 396, max 600, length 158.4,
    // start 120.8. At offset -50 the length drops to 108.4.
    const qreal len = std::max<qreal>(kMinLength, track * extent / content - over);
    const qreal at = 2 + (track - len) * std::clamp<qreal>(pos / max, 0, 1);
    if (vertical)
        setGeometry(vp.width() - kThickness - 2, qRound(at), kThickness, qRound(len));
    else
        setGeometry(qRound(at), vp.height() - kThickness - 2, qRound(len), kThickness);
    if (isHidden()) {
        show();
        raise();
    }
    hide_.start();
}

void ScrollIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    const qreal r = std::min(width(), height()) / 2.0;
    p.drawRoundedRect(QRectF(rect()), r, r);
}
