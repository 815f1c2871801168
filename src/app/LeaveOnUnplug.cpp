#include "app/LeaveOnUnplug.h"

#include "app/Logging.h"
#include "charging/PreviewViewController.h"
#include "core/UserDefaults.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "config/Constants.h"
#include "screens/HomeViewController.h"

#include <QCoreApplication>

#include <utility>

LeaveOnUnplug::LeaveOnUnplug(Window *window, PowerSource *power, bool launchedByCharge, QObject *parent,
                             int settleMs)
    : QObject(parent)
    , window_(window)
    , power_(power)
    , launchedByCharge_(launchedByCharge)
{
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &LeaveOnUnplug::checkAgain);
    connect(power_, &PowerSource::stateChanged, this, &LeaveOnUnplug::onPowerChanged);
    connect(power_, &PowerSource::refreshed, this, [this] {
        if (std::exchange(checking_, false))
            stepAside();
    });
}

void LeaveOnUnplug::checkAgain()
{
    // The last reading may be older than the settle time (a polled source):
    // a charger put back meanwhile must be seen before anything is done.
    if (!chargingDisplayShows())
        return;
    checking_ = true;
    power_->refresh();
}

void LeaveOnUnplug::onPowerChanged(PowerSource::State state)
{
    // Only a charger seen going away counts: unknown (the power service
    // restarting, say) is no unplug.
    if (state == PowerSource::State::disconnected && chargingDisplayShows())
        settle_.start();
    else
        settle_.stop();
}

bool LeaveOnUnplug::chargingDisplayShows() const
{
    auto *nav = window_ ? qobject_cast<NavigationController *>(window_->rootViewController()) : nullptr;
    auto *top = nav ? qobject_cast<PreviewViewController *>(nav->topViewController()) : nullptr;
    return top && !top->design;
}

void LeaveOnUnplug::stepAside()
{
    if (power_->state() != PowerSource::State::disconnected || !chargingDisplayShows())
        return;
    UserDefaults &defaults = UserDefaults::standard();
    defaults.sync(); // it may have been changed by hand meanwhile
    const auto leave = defaults.valueForKey(Constants::UD::leaveOnUnplug);
    if (leave && !leave->toBool()) {
        qCInfo(lcApp) << "charger unplugged; the charging display stays (leave_on_unplug=false)";
        return;
    }
    if (launchedByCharge_) {
        qCInfo(lcApp) << "charger unplugged; quitting, as the charge request started the app";
        QCoreApplication::quit();
        return;
    }
    qCInfo(lcApp) << "charger unplugged; back to home";
    auto *nav = qobject_cast<NavigationController *>(window_->rootViewController());
    nav->setViewControllers({HomeViewController::instantiate()}, false);
}
