#pragma once

#include <QPoint>
#include <QSize>

// Where a long-lived overlay sits, as an offset from its place, so that
// hours of the same clock do not leave a ghost on the panel. The offset is
// a pure function of the wall-clock minute: a slow Lissajous orbit inside
// a square of +-amplitude pixels that moves at most one pixel per axis from
// one minute to the next and covers the square over the days.
class BurnInShift {
public:
    explicit BurnInShift(int amplitude = 0);

    // Pixels of travel each way for a window of that size: 7 at 1080 on
    // the shorter side, in proportion elsewhere, within [1, kMaxAmplitude];
    // 0 for an empty size.
    static int amplitudeFor(QSize windowSize);

    int amplitude() const { return amplitude_; }
    void setAmplitude(int amplitude);

    // The offset during a given minute since the epoch.
    QPoint offsetAt(qint64 minutesSinceEpoch) const;
    // The offset now, by the platform clock.
    QPoint current() const;

    // Largest amplitude for which one minute never moves more than a pixel
    // per axis (2*pi*amplitude / period <= 1 for the shorter period).
    static constexpr int kMaxAmplitude = 15;

private:
    int amplitude_ = 0;
};
