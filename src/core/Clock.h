#pragma once

#include <QDateTime>

// The one source of wall-clock time for everything that shows or records
// it. A replacement instance can be installed by a subclass (tests drive a
// day in seconds that way); the default reads the system clock.
class Clock {
public:
    virtual ~Clock();

    static QDateTime currentDateTimeUtc();
    static QDateTime currentDateTime();
    static qint64 currentMSecsSinceEpoch();

protected:
    Clock() = default;
    virtual QDateTime now() const;

    // Not owned: the installer keeps it alive and puts back null (the
    // system clock) before it goes.
    static void setInstance(Clock *clock);

private:
    static const Clock &instance();
};
