#pragma once

#include "core/PowerSource.h"

#include <QElapsedTimer>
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
    ChargerWatcher(PowerSource *source, Request request, QObject *parent = nullptr);

    int requests() const { return requests_; }

private:
    void onState(PowerSource::State state);

    PowerSource *source_;
    Request request_;
    PowerSource::State lastKnown_ = PowerSource::State::unknown;
    QElapsedTimer sinceChange_;
    bool recentRequest_ = false;
    bool baseline_ = false;
    int requests_ = 0;
};

// `ampora watch [--enable | --disable | --status]`.
int runWatchCommand(int argc, char **argv);
