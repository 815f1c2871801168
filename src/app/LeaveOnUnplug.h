#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "core/PowerSource.h"

class Window;

// The charging display steps aside once the charger has been pulled out
// and stayed out for a moment (a bouncing connector is no unplug): an app
// the charge request started quits, any other goes back to a new home
// screen, which leaves full screen and ends the screen-saver hold with the
// display. The power source is read again before stepping aside. The
// "leave_on_unplug" preference (on unless set to false) turns this off.
class LeaveOnUnplug : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 2000;

    LeaveOnUnplug(Window *window, PowerSource *power, bool launchedByCharge, QObject *parent = nullptr,
                  int settleMs = kSettleMs);

private:
    void onPowerChanged(PowerSource::State state);
    void checkAgain();
    void stepAside();
    bool chargingDisplayShows() const;

    QPointer<Window> window_;
    PowerSource *power_;
    bool launchedByCharge_;
    QTimer settle_;
    bool checking_ = false;
};
