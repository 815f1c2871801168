// The overlay's burn-in offset over simulated days, read through the
// platform clock the way the charging display reads it.
#include "MockClock.h"

#include "core/BurnInShift.h"

#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Amplitude {
    QSize window;
    int pixels;
};

class BurnInShiftSizes : public ::testing::TestWithParam<Amplitude> { };

TEST_P(BurnInShiftSizes, ScalesWithTheWindowsShorterSide)
{
    EXPECT_EQ(BurnInShift::amplitudeFor(GetParam().window), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(Windows, BurnInShiftSizes,
                         ::testing::Values(Amplitude{{1920, 1080}, 7}, Amplitude{{1080, 1920}, 7},
                                           Amplitude{{3840, 2160}, 14}, Amplitude{{414, 860}, 3},
                                           Amplitude{{100, 100}, 1}, Amplitude{{7680, 4320}, 15},
                                           Amplitude{{0, 1080}, 0}),
                         [](const ::testing::TestParamInfo<Amplitude> &info) {
                             return "Window" + std::to_string(info.param.window.width()) + "x"
                                 + std::to_string(info.param.window.height());
                         });

class BurnInShiftDay : public ::testing::TestWithParam<int> { };

// A day of minutes (and the minutes round midnight of the next), read from
// the clock: always inside the square, never more than a pixel per axis from
// one minute to the next, and moving through much of the square.
TEST_P(BurnInShiftDay, StaysInsideAndStepsAPixelAtMost)
{
    const int amplitude = GetParam();
    const BurnInShift shift(amplitude);
    ASSERT_EQ(shift.amplitude(), amplitude);
    MockClock clock(QDateTime(QDate(2026, 3, 29), QTime(0, 0, 30), Qt::UTC));

    QPoint previous = shift.current();
    QSet<int> xs, ys;
    for (int minute = 1; minute <= 24 * 60 + 30; ++minute) {
        clock.advanceSecs(60);
        const QPoint now = shift.current();
        ASSERT_LE(std::abs(now.x()), amplitude) << "minute " << minute;
        ASSERT_LE(std::abs(now.y()), amplitude) << "minute " << minute;
        ASSERT_LE(std::abs(now.x() - previous.x()), 1) << "minute " << minute;
        ASSERT_LE(std::abs(now.y() - previous.y()), 1) << "minute " << minute;
        xs.insert(now.x());
        ys.insert(now.y());
        previous = now;
    }
    // Every column and row of the square is visited in a day.
    EXPECT_EQ(xs.size(), 2 * amplitude + 1);
    EXPECT_EQ(ys.size(), 2 * amplitude + 1);
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, BurnInShiftDay, ::testing::Values(1, 3, 7, BurnInShift::kMaxAmplitude),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Amplitude" + std::to_string(info.param);
                         });

TEST(BurnInShift, IsAFunctionOfTheMinuteAlone)
{
    const BurnInShift shift(7);
    MockClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC));
    const qint64 minute = Clock::currentMSecsSinceEpoch() / 60000;
    const QPoint start = shift.current();
    EXPECT_EQ(start, shift.offsetAt(minute));
    clock.advanceSecs(59);
    EXPECT_EQ(shift.current(), start) << "no move within a minute";
    // The same minute gives the same offset whenever it is asked, and an
    // empty window does not move at all.
    EXPECT_EQ(BurnInShift(7).offsetAt(minute + 1000), shift.offsetAt(minute + 1000));
    EXPECT_EQ(BurnInShift(0).offsetAt(minute + 1000), QPoint());
    EXPECT_EQ(BurnInShift(40).amplitude(), BurnInShift::kMaxAmplitude);
}

} // namespace
