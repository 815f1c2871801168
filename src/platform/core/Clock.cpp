/*
 * Gives the program its current time through one replaceable clock, falling back to the system's
 * when none is installed.
 */
#include "platform/core/Clock.h"

#include <memory>

namespace {
std::unique_ptr<Clock> &installed()
{
    static std::unique_ptr<Clock> clock;
    return clock;
}

class SystemClock : public Clock {};
} // namespace

Clock::~Clock() = default;

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

// Takes ownership and deletes the previous clock, so no reference from instance() may be kept
// across this call. Null restores the system clock.
void Clock::setInstance(Clock *clock)
{
    installed().reset(clock);
}

const Clock &Clock::instance()
{
    static const SystemClock system;
    const auto &clock = installed();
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
