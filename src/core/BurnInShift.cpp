#include "core/BurnInShift.h"

#include "core/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Periods in minutes, coprime so the figure closes only after
// kPeriodX * kPeriodY minutes (about nine days) and fills its square.
constexpr qint64 kPeriodX = 97;
constexpr qint64 kPeriodY = 127;
constexpr double kPhaseX = 0.9;
// Travel at 1080 pixels on the shorter side.
constexpr double kAmplitudeAt1080 = 7.0;

int toPixel(double v)
{
    return int(std::lround(v));
}
} // namespace

BurnInShift::BurnInShift(int amplitude)
{
    setAmplitude(amplitude);
}

void BurnInShift::setAmplitude(int amplitude)
{
    amplitude_ = std::clamp(amplitude, 0, kMaxAmplitude);
}

int BurnInShift::amplitudeFor(QSize windowSize)
{
    const int shorter = std::min(windowSize.width(), windowSize.height());
    if (shorter <= 0)
        return 0;
    return std::clamp(toPixel(kAmplitudeAt1080 * shorter / 1080.0), 1, kMaxAmplitude);
}

QPoint BurnInShift::offsetAt(qint64 minutesSinceEpoch) const
{
    if (amplitude_ == 0)
        return {};
    constexpr double tau = 2 * std::numbers::pi;
    // Reduce first: a double holds the minute exactly, but the phase of a
    // huge angle would lose its fractional part.
    const double phaseX = double(minutesSinceEpoch % kPeriodX) / kPeriodX;
    const double phaseY = double(minutesSinceEpoch % kPeriodY) / kPeriodY;
    return {toPixel(amplitude_ * std::sin(tau * phaseX + kPhaseX)), toPixel(amplitude_ * std::sin(tau * phaseY))};
}

QPoint BurnInShift::current() const
{
    const qint64 ms = Clock::currentMSecsSinceEpoch();
    // Floor, not truncation, so minutes before the epoch step the same way.
    const qint64 minute = ms >= 0 ? ms / 60000 : -((-ms + 59999) / 60000);
    return offsetAt(minute);
}
