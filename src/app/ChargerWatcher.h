#pragma once

#include "core/PowerSource.h"

#include <QObject>

#include <functional>

// Turns "a charger was plugged in" into a charge request. Only a change
// from disconnected to connected counts: the state found at start, and the
// first reading after the power service (re)appears, do not. A bouncing
// connector gives one request: the first plug-in acts at once, and further
// ones count again only once power has stayed put for kSettleMs.
class ChargerWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSettleMs = 3000;

    using Request = std::function<void()>;
    // Milliseconds on a clock that only goes forward: the steady clock
    // unless another is given.
    using Milliseconds = std::function<qint64()>;
    ChargerWatcher(PowerSource *source, Request request, QObject *parent = nullptr, Milliseconds now = {});

    int requests() const { return requests_; }

private:
    void onState(PowerSource::State state);

    PowerSource *source_;
    Request request_;
    Milliseconds now_;
    PowerSource::State lastKnown_ = PowerSource::State::unknown;
    qint64 lastChange_ = 0;
    bool recentRequest_ = false;
    bool baseline_ = false;
    int requests_ = 0;
};

// `ampora watch [--enable | --disable | --status]`.
int runWatchCommand(int argc, char **argv);
