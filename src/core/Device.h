#pragma once

#include "core/ChargeDetails.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class PowerSource;
class PropertiesProxy;
class SleepWatch;

// The battery as the screens see it: a level from 0.0 to 1.0, or -1.0 when
// this machine cannot tell. Read from UPower's display device on the system
// bus; without UPower, from /sys/class/power_supply (its root can be moved
// with AMPORA_POWER_SUPPLY_ROOT, which then is the only source). UPower is
// asked without waiting (all properties at once, then its change signal);
// until it answers, the files speak.
class Device : public QObject {
    Q_OBJECT
public:
    static Device &current();

    float batteryLevel() const;

    // While monitoring is on, a change of level posts the battery-level
    // notification on the default centre.
    void setBatteryMonitoringEnabled(bool enabled);
    bool isBatteryMonitoringEnabled() const { return monitoring_; }

    // Checks the level now (monitoring also does this on its own).
    void refresh();

    // Time to full, rate, full or held at a limit: from the same source as
    // the level. chargeDetailsChanged() follows each change while
    // monitoring is on.
    ChargeDetails chargeDetails() const;

    // Whether a charger is connected, followed from first use on; a change
    // posts the external-power notification on the default centre.
    PowerSource &powerSource();

Q_SIGNALS:
    void chargeDetailsChanged();

private Q_SLOTS:
    void onDisplayDeviceChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    Device();
    void askUPower();
    float readLevel() const;
    float readUPower() const;
    float readSysfs() const;

    bool monitoring_ = false;
    bool useUPower_ = false;
    float lastLevel_ = -1.0f;
    ChargeDetails lastDetails_;
    // UPower's display device (the batteries as one); null without a bus.
    PropertiesProxy *displayDevice_ = nullptr;
    // Its properties as UPower last gave them.
    QVariantMap display_;
    quint64 askGeneration_ = 0;
    SleepWatch *sleep_ = nullptr;
    QTimer poll_;
    PowerSource *power_ = nullptr;
};

// The battery label's text: level × 100 in single precision, truncated, then
// "%". An unknown level (-1.0) gives no text, never "100%".
QString batteryText(float level);
QString batteryText();
