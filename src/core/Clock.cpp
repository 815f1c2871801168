/*
 * Answers each request for the time from the installed clock, or from a built-in system clock
 * while none is installed, converting now() to the form asked for.
 */
#include "core/Clock.h"

#include <atomic>

namespace {
std::atomic<const Clock *> installed{nullptr};

class SystemClock : public Clock { };
} // namespace

Clock::~Clock() = default;

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

void Clock::setInstance(Clock *clock)
{
    installed.store(clock);
}

const Clock &Clock::instance()
{
    static const SystemClock system;
    // Loaded once, so the test and the use see the same pointer.
    const Clock *clock = installed.load();
    return clock ? *clock : static_cast<const Clock &>(system);
}

QDateTime Clock::currentDateTimeUtc()
{
    return instance().now().toUTC();
}

QDateTime Clock::currentDateTime()
{
    return instance().now().toLocalTime();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return instance().now().toMSecsSinceEpoch();
}
