/*
 * Draws a row of page dots from one fractional position, which is either set directly or driven by
 * an animation; both ways end in a repaint.
 */
#include "ui/PageControl.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr double kDot = 8.0;
constexpr double kCurrentWidth = 24.0;
constexpr double kGap = 8.0;
} // namespace

PageControl::PageControl(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    anim_.setDuration(260);
    anim_.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        progress_ = v.toDouble();
        update();
    });
}

void PageControl::setNumberOfPages(int pages)
{
    pages_ = std::max(0, pages);
    // Pulls the position back onto the last page, or to 0 when no pages are left.
    if (progress_ > pages_ - 1)
        progress_ = std::max(0, pages_ - 1);
    updateGeometry();
    update();
}

int PageControl::currentPage() const
{
    // Follows the moving position: animating from 0 to 1, it reports 1 from the halfway point on.
    return int(std::lround(progress_));
}

void PageControl::setCurrentPage(int page, bool animated)
{
    if (page < 0 || page > pages_ - 1)
        return;
    // Also needed for the direct jump, or a running animation would overwrite the new position.
    anim_.stop();
    if (!animated) {
        progress_ = page;
        update();
        return;
    }
    // Starting from the shown position keeps an interrupted move free of jumps.
    anim_.setStartValue(progress_);
    anim_.setEndValue(double(page));
    anim_.start();
}

QSize PageControl::sizeHint() const
{
    // One wide dot plus narrow ones: three pages need 2 * 16 + 24 = 56, giving a width of 60.
    const double w = pages_ > 0 ? (pages_ - 1) * (kDot + kGap) + kCurrentWidth : 0;
    return QSize(int(std::ceil(w)) + 4, 20);
}

void PageControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double total = pages_ > 0 ? (pages_ - 1) * (kDot + kGap) + kCurrentWidth : 0;
    double x = (width() - total) / 2.0;
    const double y = (height() - kDot) / 2.0;
    for (int i = 0; i < pages_; ++i) {
        // Each dot widens and brightens as the position nears it.
        const double nearness = std::max(0.0, 1.0 - std::fabs(progress_ - i));
        // Widths trade off, so the row keeps its length: at position 0.25 the first two dots are
        // 20 and 12 wide.
        const double w = kDot + (kCurrentWidth - kDot) * nearness;
        QColor c;
        c.setRgbF(dot_.redF() + (current_.redF() - dot_.redF()) * nearness,
                  dot_.greenF() + (current_.greenF() - dot_.greenF()) * nearness,
                  dot_.blueF() + (current_.blueF() - dot_.blueF()) * nearness,
                  dot_.alphaF() + (current_.alphaF() - dot_.alphaF()) * nearness);
        QPainterPath path;
        path.addRoundedRect(QRectF(x, y, w, kDot), kDot / 2, kDot / 2);
        p.fillPath(path, c);
        x += w + kGap;
    }
}
