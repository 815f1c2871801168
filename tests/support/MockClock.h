#pragma once

#include "core/Clock.h"

// A clock the test sets and moves; installed for the life of the object.
class MockClock : public Clock {
public:
    explicit MockClock(const QDateTime &start)
        : now_(start.toUTC())
    {
        setInstance(this);
    }
    ~MockClock() override { setInstance(nullptr); }
    MockClock(const MockClock &) = delete;
    MockClock &operator=(const MockClock &) = delete;

    void set(const QDateTime &when) { now_ = when.toUTC(); }
    void advanceSecs(qint64 secs) { now_ = now_.addSecs(secs); }

protected:
    QDateTime now() const override { return now_; }

private:
    QDateTime now_;
};
