#pragma once

#include <QString>
#include <QVariantMap>

// What the charging display says under the percentage: time to full and
// the charge rate, or that the battery is full or held at its charge
// limit. Built from one reading of UPower's display device or of the
// power supply files; the text never shows a figure the reading cannot
// back (a rate of zero, a time of days).
class ChargeDetails {
public:
    enum class State { unknown, charging, discharging, empty, full, pendingCharge, pendingDischarge };

    State state = State::unknown;
    // 0 to 100; negative when unknown.
    double percentage = -1.0;
    // 0 when unknown.
    qint64 secondsToFull = 0;
    // The charge rate in watts; 0 when unknown.
    double watts = 0.0;
    // A non-zero rate was read (a current without a voltage gives no watts).
    bool rateKnown = false;
    // Where charging stops short of full (1 to 99); 0 when there is none.
    int chargeLimit = 0;

    // Longer than this is no estimate.
    static constexpr qint64 kLongestEstimateSecs = 24 * 3600;

    // From the properties of UPower's display device (Device interface).
    static ChargeDetails fromUPower(const QVariantMap &properties);
    // From the batteries under a folder laid out like /sys/class/power_supply.
    static ChargeDetails fromSupplyFiles(const QString &root);

    // "1 h 20 min to full · 45 W", "Estimating…", "Fully charged",
    // "Held at 80%", or empty when there is nothing to say.
    QString text() const;

    bool operator==(const ChargeDetails &) const = default;
};
