/*
 * Turns one reading of the battery, either a UPower property map or a folder of supply files, into
 * a state, a percentage, a time to full and a rate, then into one line of text. Both factories
 * fill the same fields, and text() works from those alone, so it does not depend on the source. A
 * reading with no battery keeps the field defaults, whose unknown state gives an empty text.
 */
#include "core/ChargeDetails.h"

#include "core/PowerSupplyFiles.h"

#include <QDir>

#include <cmath>

namespace {

// UPower's numbering of its State property. A missing property reads as 0 through toUInt() and
// ends up unknown, like any number not listed.
ChargeDetails::State upowerState(uint state)
{
    switch (state) {
    case 1:
        return ChargeDetails::State::charging;
    case 2:
        return ChargeDetails::State::discharging;
    case 3:
        return ChargeDetails::State::empty;
    case 4:
        return ChargeDetails::State::full;
    case 5:
        return ChargeDetails::State::pendingCharge;
    case 6:
        return ChargeDetails::State::pendingDischarge;
    default:
        return ChargeDetails::State::unknown;
    }
}

double finiteOr(const QVariant &value, double fallback)
{
    // The conversion alone is not enough: a QVariant may hold a NaN or an infinity and still
    // convert with ok set.
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok && std::isfinite(d) ? d : fallback;
}

// A number from a supply file; nullopt-like NAN when absent or not a number.
double number(const QString &dir, const char *file)
{
    bool ok = false;
    const double v = PowerSupplyFiles::read(dir + QLatin1Char('/') + QLatin1String(file)).toDouble(&ok);
    return ok && std::isfinite(v) ? v : NAN;
}

// 7.46 gives "7.5 W", 44.6 gives "45 W".
QString wattsText(double watts)
{
    // A tenth of a watt matters on a phone charger, not on a laptop's.
    return watts < 10.0 ? QString::number(watts, 'f', 1) + QStringLiteral(" W")
                        : QString::number(qRound(watts)) + QStringLiteral(" W");
}

QString durationText(qint64 secs)
{
    // Rounds to the nearest minute but never down to zero: 4790 s gives 4820 / 60 = 80, so "1 h 20
    // min"; 20 s gives 0, raised to 1.
    const qint64 minutes = qMax<qint64>(1, (secs + 30) / 60);
    const qint64 h = minutes / 60;
    const qint64 m = minutes % 60;
    if (h == 0)
        return QStringLiteral("%1 min").arg(m);
    if (m == 0)
        return QStringLiteral("%1 h").arg(h);
    return QStringLiteral("%1 h %2 min").arg(h).arg(m);
}

} // namespace

ChargeDetails ChargeDetails::fromUPower(const QVariantMap &p)
{
    ChargeDetails d;
    // Only an IsPresent that is there and false rules the battery out; a map without that key is
    // still read.
    if (p.isEmpty() || (p.contains(QStringLiteral("IsPresent")) && !p.value(QStringLiteral("IsPresent")).toBool()))
        return d;
    d.state = upowerState(p.value(QStringLiteral("State")).toUInt());
    const double percent = finiteOr(p.value(QStringLiteral("Percentage")), -1.0);
    // Any negative figure becomes the one value -1.0, so that operator== sees no change between
    // two unknowns.
    d.percentage = percent < 0 ? -1.0 : qMin(percent, 100.0);
    d.secondsToFull = qMax<qint64>(0, p.value(QStringLiteral("TimeToFull")).toLongLong());
    // Only the size of the rate is kept; the direction is in the state.
    d.watts = std::fabs(finiteOr(p.value(QStringLiteral("EnergyRate")), 0.0));
    d.rateKnown = d.watts > 0;
    if (p.value(QStringLiteral("ChargeThresholdEnabled")).toBool()) {
        const int end = p.value(QStringLiteral("ChargeEndThreshold")).toInt();
        // A limit of 100 is no limit, so chargeLimit stays 0 and text() falls back to the
        // percentage.
        if (end > 0 && end < 100)
            d.chargeLimit = end;
    }
    return d;
}

ChargeDetails ChargeDetails::fromSupplyFiles(const QString &root)
{
    // Summed over all batteries, as UPower's display device does.
    ChargeDetails d;
    const QDir dir(root);
    double energyNow = 0, energyFull = 0, power = 0;
    bool anyEnergy = false;
    double toGoWh = 0, chargingWatts = 0;
    qint64 slowestSecs = 0;
    double capacitySum = 0;
    int capacityCount = 0;
    int charging = 0, discharging = 0, full = 0, held = 0, batteries = 0;
    const auto supplies = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : supplies) {
        const QString s = dir.filePath(name);
        if (PowerSupplyFiles::read(s + QStringLiteral("/type")) != QLatin1String("Battery"))
            continue;
        // Only a plain "0" skips the battery; one without a readable "present" file counts.
        if (PowerSupplyFiles::read(s + QStringLiteral("/present")) == QLatin1String("0"))
            continue;
        ++batteries;
        const QString status = PowerSupplyFiles::read(s + QStringLiteral("/status"));
        if (status == QLatin1String("Charging"))
            ++charging;
        else if (status == QLatin1String("Discharging"))
            ++discharging;
        else if (status == QLatin1String("Full"))
            ++full;
        else if (status == QLatin1String("Not charging"))
            ++held;

        // Energy in µWh and power in µW; or charge in µAh and current in
        // µA, which give watts only with the voltage.
        double now = number(s, "energy_now"), whole = number(s, "energy_full"), rate = number(s, "power_now");
        double toWatts = 1e-6;
        // The three numbers are replaced together, so the amounts and the rate of one battery stay
        // in matching units.
        if (std::isnan(now) || std::isnan(whole)) {
            now = number(s, "charge_now");
            whole = number(s, "charge_full");
            rate = number(s, "current_now");
            const double volts = number(s, "voltage_now") / 1e6;
            // Zero marks charge units without a usable voltage: the rate is still known but adds
            // no watts. With 2000000 µA at 5 V the factor is 5e-6 and the rate 10 W.
            toWatts = std::isnan(volts) || volts <= 0 ? 0.0 : 1e-6 * volts;
        }
        if (!std::isnan(now) && !std::isnan(whole) && whole > 0) {
            energyNow += now;
            energyFull += whole;
            anyEnergy = true;
        }
        // Some drivers sign the rate by direction.
        rate = std::isnan(rate) ? 0.0 : std::fabs(rate);
        if (rate > 0) {
            d.rateKnown = true;
            power += rate * toWatts;
            if (status == QLatin1String("Charging") && !std::isnan(now) && !std::isnan(whole) && whole > now) {
                // Batteries charging side by side: what is left over what
                // comes in, as UPower sums them; in charge units, the
                // slowest battery.
                if (toWatts > 0) {
                    // With 10 Wh missing at 5 W this battery alone would need 2 h; the sums are
                    // divided only after the loop.
                    toGoWh += (whole - now) * toWatts;
                    chargingWatts += rate * toWatts;
                } else {
                    // The micro-units cancel: 2000000 µAh missing at 1000000 µA is 2 h, or 7200 s.
                    slowestSecs = qMax(slowestSecs, qint64((whole - now) / rate * 3600.0));
                }
            }
        }
        const double capacity = number(s, "capacity");
        if (!std::isnan(capacity)) {
            capacitySum += qBound(0.0, capacity, 100.0);
            ++capacityCount;
        }
        const double limit = number(s, "charge_control_end_threshold");
        // One limit is kept for all batteries: the last valid one in name order.
        if (!std::isnan(limit) && limit > 0 && limit < 100)
            d.chargeLimit = int(limit);
    }
    if (batteries == 0)
        return d;
    // Dividing the sums weighs each battery by its size: 10 of 40 and 50 of 60 give 60%, where the
    // mean of their percentages would be about 54%. The capacity files count only when no battery
    // gave amounts.
    if (anyEnergy && energyFull > 0)
        d.percentage = qBound(0.0, energyNow / energyFull * 100.0, 100.0);
    else if (capacityCount > 0)
        d.percentage = capacitySum / capacityCount;
    d.watts = power;
    d.secondsToFull = slowestSecs;
    // Batteries timed in watts and those timed in charge units finish separately, so the later of
    // the two counts.
    if (chargingWatts > 0)
        d.secondsToFull = qMax(d.secondsToFull, qint64(toGoWh / chargingWatts * 3600.0));

    // One charging battery decides for the whole set, then one discharging; full needs all of
    // them. A status outside the four counted ones can leave the state unknown.
    if (charging > 0)
        d.state = State::charging;
    else if (discharging > 0)
        d.state = State::discharging;
    else if (full == batteries)
        d.state = State::full;
    else if (held > 0)
        // Not charging on a charger: held at its limit, or simply full.
        d.state = d.chargeLimit > 0 || d.percentage < 99.0 ? State::pendingCharge : State::full;
    return d;
}

QString ChargeDetails::text() const
{
    switch (state) {
    case State::full:
        return QStringLiteral("Fully charged");
    case State::pendingCharge: {
        // The configured limit is named before the measured level, which may sit a little beside
        // it. With neither known, at is -1 and the text is empty; a level of 100 without a limit
        // reads as full.
        const int at = chargeLimit > 0 ? chargeLimit : (percentage >= 0 ? int(percentage) : -1);
        if (at >= 100)
            return QStringLiteral("Fully charged");
        return at > 0 ? QStringLiteral("Held at %1%").arg(at) : QString();
    }
    case State::charging: {
        // Right after plug-in the rate is zero and any time is a guess:
        // "0 min", "1639 h".
        if (!rateKnown || secondsToFull <= 0 || secondsToFull > kLongestEstimateSecs)
            return QStringLiteral("Estimating\u2026");
        const QString time = durationText(secondsToFull) + QStringLiteral(" to full");
        // The watts are 0 here when a current was read without a voltage; the time still holds, so
        // it stands alone.
        return watts > 0 ? time + QStringLiteral(" \u00b7 ") + wattsText(watts) : time;
    }
    case State::unknown:
    case State::discharging:
    case State::empty:
    case State::pendingDischarge:
        break;
    }
    return {};
}
