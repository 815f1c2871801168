// When a change of external power is a plug-in worth a charge request, in
// process: the power source's signals fed straight to the watcher, then a
// power source on a stand-in UPower; the watcher's clock is the test's, so
// the settle time passes at a word. The end-to-end ChargerWatch tests keep
// `ampora watch` as a process.
#include "FakePowerService.h"
#include "ScopedEnv.h"
#include "Wait.h"

#include "app/ChargerWatcher.h"
#include "core/PowerSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = PowerSource::State;

// One thing that happens to the watcher.
struct Step {
    enum Kind { in, out, gone, serviceBack, wait } kind;
    qint64 ms = 0; // for wait
};

constexpr Step kIn{Step::in};
constexpr Step kOut{Step::out};
// The power service went away: nothing is known.
constexpr Step kGone{Step::gone};
// It came back (or another source took over).
constexpr Step kServiceBack{Step::serviceBack};
constexpr Step waitMs(qint64 ms)
{
    return Step{Step::wait, ms};
}
constexpr Step kSettled = waitMs(ChargerWatcher::kSettleMs);

struct Sequence {
    const char *name;
    std::vector<Step> steps;
    int requests;
};

class PlugIns : public ::testing::TestWithParam<Sequence> { };

} // namespace

TEST_P(PlugIns, OnlyAChangeFromOutToInAsksAndABounceAsksOnce)
{
    // A source with no supply to read: it stays unknown and silent, so all
    // it says is what the test makes it say.
    PowerSource source;
    ASSERT_EQ(source.state(), State::unknown);
    qint64 now = 1'000'000;
    int asked = 0;
    ChargerWatcher watcher(&source, [&] { ++asked; }, nullptr, [&] { return now; });

    for (const Step &step : GetParam().steps) {
        switch (step.kind) {
        case Step::in:
            Q_EMIT source.stateChanged(State::connected);
            break;
        case Step::out:
            Q_EMIT source.stateChanged(State::disconnected);
            break;
        case Step::gone:
            Q_EMIT source.stateChanged(State::unknown);
            break;
        case Step::serviceBack:
            Q_EMIT source.backendChanged(PowerSource::Backend::upower);
            break;
        case Step::wait:
            now += step.ms;
            break;
        }
    }
    EXPECT_EQ(asked, GetParam().requests);
    EXPECT_EQ(watcher.requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PlugIns,
    ::testing::Values(
        // What the source says first is where things stand.
        Sequence{"plugged_in_at_start", {kIn}, 0},
        Sequence{"plugged_in_at_start_after_a_while", {kSettled, kIn, kSettled}, 0},
        Sequence{"a_plug_in_asks_at_once", {kOut, kIn}, 1},
        Sequence{"out_then_in_at_once_after_a_quiet_start", {kIn, kSettled, kOut, kIn}, 1},
        Sequence{"pulled_out_is_no_request", {kIn, kOut}, 0},
        Sequence{"a_bouncing_connector_asks_once", {kOut, kIn, kOut, kIn, kOut, kIn, kOut, kIn, kOut, kIn}, 1},
        Sequence{"bounces_a_moment_apart_still_ask_once",
                 {kOut, kIn, waitMs(40), kOut, waitMs(40), kIn, waitMs(40), kOut, waitMs(40), kIn},
                 1},
        // Each change starts the settle time again.
        Sequence{"a_bounce_that_lasts_longer_than_the_settle_time_asks_once",
                 {kOut, kIn, waitMs(2000), kOut, waitMs(2000), kIn, waitMs(2000), kOut, waitMs(2000), kIn},
                 1},
        Sequence{"just_short_of_the_settle_time_is_the_same_bounce",
                 {kOut, kIn, waitMs(ChargerWatcher::kSettleMs - 1), kOut, kIn},
                 1},
        Sequence{"after_power_stayed_put_the_next_plug_in_asks_again", {kOut, kIn, kSettled, kOut, kIn}, 2},
        Sequence{"each_settled_plug_in_asks", {kOut, kIn, kSettled, kOut, kIn, kSettled, kOut, kIn}, 3},
        // A gap in what is known is no change either way.
        Sequence{"out_a_gap_then_in_is_a_plug_in", {kOut, kGone, kIn}, 1},
        Sequence{"in_a_gap_then_in_is_nothing", {kOut, kIn, kSettled, kGone, kSettled, kIn}, 1},
        // The first reading after the service (re)appears is where things
        // stand; the next real plug-in asks.
        Sequence{"the_service_back_with_the_charger_in_is_no_plug_in", {kOut, kGone, kServiceBack, kIn}, 0},
        Sequence{"a_plug_in_after_the_service_came_back_asks", {kOut, kGone, kServiceBack, kIn, kOut, kIn}, 1},
        Sequence{"the_service_back_with_the_charger_out_then_in_asks", {kIn, kGone, kServiceBack, kOut, kIn}, 1}),
    [](const ::testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });

// The real power source on a stand-in UPower on a private system bus (so
// this test needs a process of its own, as ctest runs each test): being
// plugged in when the watcher starts, or when the service comes back, is
// no plug-in; the next real one is, and the one after only once settled.
TEST(PlugInsOnUPower, TheStateFoundAtStartOrOnTheServicesReturnIsNoPlugIn)
{
    TestHelpers::FakePowerService upower;
    ASSERT_FALSE(upower.address().isEmpty()) << "dbus-daemon did not start";
    upower.presetOnline(true);
    ASSERT_TRUE(upower.start());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", upower.address().toUtf8());
    TestHelpers::ScopedEnv noFiles("AMPORA_POWER_SUPPLY_ROOT", std::nullopt);

    PowerSource source;
    qint64 now = 1'000'000;
    int asked = 0;
    ChargerWatcher watcher(&source, [&] { ++asked; }, nullptr, [&] { return now; });
    const auto becomes = [&](PowerSource::Backend backend, State state) {
        return TestHelpers::waitUntil([&] { return source.backend() == backend && source.state() == state; });
    };
    ASSERT_TRUE(becomes(PowerSource::Backend::upower, State::connected))
        << "the buses were opened before this test: run it in a process of its own";
    EXPECT_EQ(asked, 0) << "plugged in at start";

    upower.stop();
    ASSERT_TRUE(becomes(PowerSource::Backend::none, State::unknown));
    ASSERT_TRUE(upower.start());
    ASSERT_TRUE(becomes(PowerSource::Backend::upower, State::connected));
    EXPECT_EQ(asked, 0) << "plugged in when the service came back";

    const auto replug = [&] {
        upower.setOnline(false);
        ASSERT_TRUE(becomes(PowerSource::Backend::upower, State::disconnected));
        upower.setOnline(true);
        ASSERT_TRUE(becomes(PowerSource::Backend::upower, State::connected));
    };
    replug();
    EXPECT_EQ(asked, 1) << "the next real plug-in";
    now += ChargerWatcher::kSettleMs - 1;
    replug();
    EXPECT_EQ(asked, 1) << "a bounce";
    now += ChargerWatcher::kSettleMs;
    replug();
    EXPECT_EQ(asked, 2) << "settled";
}
