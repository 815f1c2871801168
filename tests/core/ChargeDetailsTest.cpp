// What the charging display says under the percentage, from recorded
// UPower display-device properties and from power-supply folders written as
// real files, the faulty readings that peers show as "0 min" or "1639 h"
// included; and power-supply files that are no regular files.
#include "core/ChargeDetails.h"
#include "core/PowerSupplyFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Checks the line of text ChargeDetails gives for a battery, over two routes: a property map
// handed to fromUPower, and a folder of small files handed to fromSupplyFiles. Each route has a
// case struct, a builder for what its cases have in common, a fixture that carries one case as its
// parameter, a single test body and a table. Cases share no state, so they may run alone or in
// another order. The last test goes below both routes and calls PowerSupplyFiles::read on paths of
// several kinds.
const QString kEstimating = QStringLiteral("Estimating\u2026");

struct UPowerCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits and underscores, as GoogleTest requires.
    const char *name;
    QVariantMap properties;
    // Empty where the display should say nothing; QString compares a null and an empty string as
    // equal.
    QString text;
};

// Times are in seconds and rates in watts, as UPower gives them. The states used here are 1
// charging, 2 discharging, 4 fully charged, 5 pending charge and 0 unknown.
QVariantMap device(uint state, double percent, qlonglong toFull, double rate, QVariantMap more = {})
{
    // The argument types matter, since each value goes into a QVariant as it is: an unsigned
    // state, a 64-bit time and doubles, matching the types UPower sends over D-Bus.
    QVariantMap m{{QStringLiteral("IsPresent"), true},
                  {QStringLiteral("State"), state},
                  {QStringLiteral("Percentage"), percent},
                  {QStringLiteral("TimeToFull"), toFull},
                  {QStringLiteral("EnergyRate"), rate}};
    // Goes in after the base properties, because insert replaces an existing key: the no_battery
    // case turns IsPresent from true to false this way.
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

class ChargeDetailsFromUPower : public ::testing::TestWithParam<UPowerCase> { };

} // namespace

TEST_P(ChargeDetailsFromUPower, SaysWhatTheReadingBacks)
{
    // One comparison covers wording, rounding and separator together. For held batteries the
    // percentage is cut, not rounded (79.6 gives 79%), and a threshold of 80 that is switched off
    // is ignored, so a battery at 60 says 60%.
    EXPECT_EQ(ChargeDetails::fromUPower(GetParam().properties).text(), GetParam().text);
}

// 4800 s are 80 minutes, hence 1 h 20 min. Spare seconds are dropped (2110 s give 35 min) and so
// are zero minutes (7220 s give 2 h), but 20 s still say 1 min, not 0. Small rates keep one
// decimal (7.46 gives 7.5 W), larger ones none (45.2 gives 45 W). Without a positive rate a time
// counts for nothing, even a plausible 3600 s, and one minute over 24 hours is already too long to
// show.
INSTANTIATE_TEST_SUITE_P(
    Recorded, ChargeDetailsFromUPower,
    ::testing::Values(
        UPowerCase{"laptop_mid_charge", device(1, 55.0, 4800, 45.2), QStringLiteral("1 h 20 min to full \u00b7 45 W")},
        UPowerCase{"phone_sized_rate", device(1, 90.0, 35 * 60 + 10, 7.46), QStringLiteral("35 min to full \u00b7 7.5 W")},
        UPowerCase{"whole_hours", device(1, 20.0, 2 * 3600 + 20, 30.0), QStringLiteral("2 h to full \u00b7 30 W")},
        UPowerCase{"last_seconds", device(1, 99.0, 20, 3.0), QStringLiteral("1 min to full \u00b7 3.0 W")},
        // Just plugged in: no rate yet, and a time from nothing.
        UPowerCase{"plug_in_zero_rate_zero_time", device(1, 40.0, 0, 0.0), kEstimating},
        UPowerCase{"plug_in_zero_rate_stale_time", device(1, 40.0, 3600, 0.0), kEstimating},
        UPowerCase{"tiny_rate_1639_h", device(1, 40.0, 1639LL * 3600, 0.02), kEstimating},
        UPowerCase{"just_over_a_day", device(1, 40.0, 24 * 3600 + 60, 1.0), kEstimating},
        UPowerCase{"rate_not_a_number", device(1, 40.0, 3600, std::nan("")), kEstimating},
        UPowerCase{"negative_time", device(1, 40.0, -5, 20.0), kEstimating},
        UPowerCase{"fully_charged", device(4, 100.0, 0, 0.0), QStringLiteral("Fully charged")},
        // Held at the charge limit, with and without the limit said.
        UPowerCase{"pending_charge_at_threshold",
                   device(5, 80.0, 0, 0.0,
                          {{QStringLiteral("ChargeThresholdEnabled"), true},
                           {QStringLiteral("ChargeEndThreshold"), 80u}}),
                   QStringLiteral("Held at 80%")},
        UPowerCase{"pending_charge_no_threshold", device(5, 79.6, 0, 0.0), QStringLiteral("Held at 79%")},
        UPowerCase{"threshold_off_is_no_limit",
                   device(5, 60.0, 0, 0.0,
                          {{QStringLiteral("ChargeThresholdEnabled"), false},
                           {QStringLiteral("ChargeEndThreshold"), 80u}}),
                   QStringLiteral("Held at 60%")},
        UPowerCase{"pending_charge_at_100", device(5, 100.0, 0, 0.0), QStringLiteral("Fully charged")},
        UPowerCase{"discharging_says_nothing", device(2, 50.0, 0, 12.0), QString()},
        UPowerCase{"unknown_state_says_nothing", device(0, 50.0, 0, 0.0), QString()},
        UPowerCase{"no_battery", device(1, 0.0, 3600, 10.0, {{QStringLiteral("IsPresent"), false}}), QString()},
        UPowerCase{"nothing_read", QVariantMap(), QString()}),
    [](const ::testing::TestParamInfo<UPowerCase> &info) { return std::string(info.param.name); });

namespace {

// The outer map lets one case hold several supplies, such as two batteries or a charger alone.
// File contents are raw bytes, written to disk unchanged.
struct FilesCase {
    const char *name;
    // Supply folder -> file -> contents.
    QMap<QString, QMap<QString, QByteArray>> supplies;
    QString text;
};

class ChargeDetailsFromFiles : public ::testing::TestWithParam<FilesCase> { };

// Takes the extra files by value, so the copy can be completed and returned. Type and status go in
// last and therefore win over entries of the same name in `more`.
QMap<QString, QByteArray> battery(const char *status, QMap<QString, QByteArray> more)
{
    // These two end in a newline, as the kernel's own files do, while the numbers passed in `more`
    // have none; the reader has to cope with both forms.
    more.insert(QStringLiteral("type"), "Battery\n");
    more.insert(QStringLiteral("status"), QByteArray(status) + "\n");
    return more;
}

} // namespace

TEST_P(ChargeDetailsFromFiles, SaysWhatTheFilesBack)
{
    // A fresh root for each case, deleted with the object. Supplies left from an earlier case
    // would be summed into this one, as two_batteries_summed shows.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (auto s = GetParam().supplies.constBegin(); s != GetParam().supplies.constEnd(); ++s) {
        ASSERT_TRUE(QDir().mkpath(root.filePath(s.key())));
        for (auto f = s->constBegin(); f != s->constEnd(); ++f) {
            // The QFile goes out of scope at the end of each round, which flushes and closes it,
            // so all contents are on disk before the folder is read below.
            QFile file(root.filePath(s.key() + QLatin1Char('/') + f.key()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.value());
        }
    }
    // Only the root is passed: finding the supplies in it and telling batteries from chargers by
    // their type file is part of what is tested.
    EXPECT_EQ(ChargeDetails::fromSupplyFiles(root.path()).text(), GetParam().text);
}

// Counters are in millionths of a unit. The trickle case has 40000000 to go at 10000, which is
// 4000 hours and so no usable time. A current of -3000000 gives the same text as 3000000, since
// only its size counts. Without a voltage the time can still be worked out from charge and
// current, but the watts cannot and are left out. "Not charging" reads as held at 80% but as fully
// charged at 100%.
INSTANTIATE_TEST_SUITE_P(
    Folders, ChargeDetailsFromFiles,
    ::testing::Values(
        // 40 Wh to go at 30 W: 1 h 20 min.
        FilesCase{"energy_family",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("energy_now"), "20000000"},
                                         {QStringLiteral("energy_full"), "60000000"},
                                         {QStringLiteral("power_now"), "30000000"}})}},
                  QStringLiteral("1 h 20 min to full \u00b7 30 W")},
        // 1.5 Ah to go at 3 A: 30 min; 3 A at 12 V is 36 W.
        FilesCase{"charge_family_with_voltage",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("charge_now"), "2500000"},
                                         {QStringLiteral("charge_full"), "4000000"},
                                         {QStringLiteral("current_now"), "3000000"},
                                         {QStringLiteral("voltage_now"), "12000000"}})}},
                  QStringLiteral("30 min to full \u00b7 36 W")},
        FilesCase{"charge_family_without_voltage",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("charge_now"), "2500000"},
                                         {QStringLiteral("charge_full"), "4000000"},
                                         {QStringLiteral("current_now"), "3000000"}})}},
                  QStringLiteral("30 min to full")},
        FilesCase{"signed_current",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("charge_now"), "2500000"},
                                         {QStringLiteral("charge_full"), "4000000"},
                                         {QStringLiteral("current_now"), "-3000000"},
                                         {QStringLiteral("voltage_now"), "12000000"}})}},
                  QStringLiteral("30 min to full \u00b7 36 W")},
        FilesCase{"zero_rate_after_plug_in",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("energy_now"), "20000000"},
                                         {QStringLiteral("energy_full"), "60000000"},
                                         {QStringLiteral("power_now"), "0"}})}},
                  kEstimating},
        FilesCase{"trickle_rate_days_to_full",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("energy_now"), "20000000"},
                                         {QStringLiteral("energy_full"), "60000000"},
                                         {QStringLiteral("power_now"), "10000"}})}},
                  kEstimating},
        FilesCase{"no_rate_file", {{QStringLiteral("BAT0"), battery("Charging", {{QStringLiteral("capacity"), "40"}})}},
                  kEstimating},
        FilesCase{"held_at_threshold",
                  {{QStringLiteral("BAT0"),
                    battery("Not charging", {{QStringLiteral("capacity"), "80"},
                                             {QStringLiteral("charge_control_end_threshold"), "80"}})}},
                  QStringLiteral("Held at 80%")},
        FilesCase{"not_charging_when_full", {{QStringLiteral("BAT0"), battery("Not charging", {{QStringLiteral("capacity"), "100"}})}},
                  QStringLiteral("Fully charged")},
        FilesCase{"full", {{QStringLiteral("BAT0"), battery("Full", {{QStringLiteral("capacity"), "100"}})}},
                  QStringLiteral("Fully charged")},
        FilesCase{"discharging", {{QStringLiteral("BAT0"), battery("Discharging", {{QStringLiteral("capacity"), "50"}})}},
                  QString()},
        // Two batteries as one: 60 Wh to go at 45 W.
        FilesCase{"two_batteries_summed",
                  {{QStringLiteral("BAT0"),
                    battery("Charging", {{QStringLiteral("energy_now"), "10000000"},
                                         {QStringLiteral("energy_full"), "50000000"},
                                         {QStringLiteral("power_now"), "30000000"}})},
                   {QStringLiteral("BAT1"),
                    battery("Charging", {{QStringLiteral("energy_now"), "10000000"},
                                         {QStringLiteral("energy_full"), "30000000"},
                                         {QStringLiteral("power_now"), "15000000"}})}},
                  QStringLiteral("1 h 20 min to full \u00b7 45 W")},
        FilesCase{"battery_not_present",
                  {{QStringLiteral("BAT0"), battery("Charging", {{QStringLiteral("present"), "0"}})}}, QString()},
        FilesCase{"charger_only",
                  {{QStringLiteral("AC"), {{QStringLiteral("type"), "Mains\n"}, {QStringLiteral("online"), "1\n"}}}},
                  QString()}),
    [](const ::testing::TestParamInfo<FilesCase> &info) { return std::string(info.param.name); });

// A FIFO, a folder or a missing file where a value should be reads as
// nothing, at once: a FIFO opened for reading would wait for a writer.
TEST(PowerSupplyFiles, ReadsOnlyRegularFilesAndNeverWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("online"));
    // Asserted because a missing path reads as empty too: if the FIFO were not created, the next
    // check would pass without testing anything. Mode 0600 lets the owner read, so the empty
    // answer is not down to a refused permission.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(PowerSupplyFiles::read(fifo), QString());

    // Asserted for the same reason as the FIFO.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    EXPECT_EQ(PowerSupplyFiles::read(dir.filePath(QStringLiteral("folder"))), QString());
    EXPECT_EQ(PowerSupplyFiles::read(dir.filePath(QStringLiteral("missing"))), QString());

    // The counterpart: a regular file does give its text, so the empty answers above are not
    // simply what read returns for everything.
    QFile regular(dir.filePath(QStringLiteral("type")));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    // The leading space and the newline both have to be gone from the result.
    regular.write(" Mains\n");
    // QFile buffers writes, so the text may not be on disk until the file is closed. The file name
    // stays available afterwards.
    regular.close();
    EXPECT_EQ(PowerSupplyFiles::read(regular.fileName()), QStringLiteral("Mains"));
}
