/*
 * Draws the switch from knob_, which runs from 0 (off) to 1 (on) and sets both the knob's place
 * and the track's colour. A click changes the checked state, whose toggled signal starts the
 * slide; setOn silences that signal and so moves the knob itself.
 */
#include "ui/Switch.h"

#include <QPainter>
#include <QPainterPath>

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    anim_.setDuration(160);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        knob_ = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        anim_.stop();
        // Starting from where the knob is now lets a change in mid-slide turn back without a jump.
        anim_.setStartValue(knob_);
        anim_.setEndValue(on ? 1.0 : 0.0);
        anim_.start();
    });
}

void Switch::setOn(bool on, bool animated)
{
    const bool blocked = blockSignals(true);
    setChecked(on);
    blockSignals(blocked);
    // A slide still running would overwrite knob_ on its next tick.
    anim_.stop();
    if (animated) {
        anim_.setStartValue(knob_);
        anim_.setEndValue(on ? 1.0 : 0.0);
        anim_.start();
    } else {
        knob_ = on ? 1.0 : 0.0;
        update();
    }
}

void Switch::nextCheckState()
{
    setChecked(!isChecked());
}

QSize Switch::sizeHint() const
{
    return QSize(51, 31);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double r = track.height() / 2;
    QColor off(0x39, 0x40, 0x4d), on(0x34, 0xc7, 0x59);
    QColor c;
    c.setRgbF(off.redF() + (on.redF() - off.redF()) * knob_, off.greenF() + (on.greenF() - off.greenF()) * knob_,
              off.blueF() + (on.blueF() - off.blueF()) * knob_);
    QPainterPath path;
    path.addRoundedRect(track, r, r);
    p.fillPath(path, c);
    const double d = track.height() - 4;
    // At 51 by 31 the track is 49 by 29 and d is 25, so x runs from 3 to 23.
    const double x = track.left() + 2 + (track.width() - 4 - d) * knob_;
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}
