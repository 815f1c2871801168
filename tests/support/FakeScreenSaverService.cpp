/*
 * Puts a screen saver object on the caller's bus and reads its state back for the test. Clients
 * change it by D-Bus calls and the test by setActive(), so isActive() tells what either did last.
 */
#include "FakeScreenSaverService.h"

#include "StandInObjects.h"

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

// The first Inhibit is answered with cookie 41, the next with 42.
FakeScreenSaverService::FakeScreenSaverService(const QDBusConnection &bus)
    : bus_(bus)
    , saver_(new FakeScreenSaver(41))
{
}

FakeScreenSaverService::~FakeScreenSaverService()
{
    stop();
    delete saver_;
}

bool FakeScreenSaverService::start()
{
    bus_.registerObject(kPath, saver_);
    started_ = bus_.registerService(kService);
    return started_;
}

void FakeScreenSaverService::stop()
{
    if (!started_)
        return;
    started_ = false;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
}

int FakeScreenSaverService::holds() const
{
    // After two Inhibit calls and one cookie given back this is 1, while inhibits() stays at 2.
    return int(saver_->cookies.size());
}

int FakeScreenSaverService::inhibits() const
{
    return saver_->inhibits;
}

int FakeScreenSaverService::lockRequests() const
{
    return saver_->locks;
}

bool FakeScreenSaverService::isActive() const
{
    return saver_->active;
}

void FakeScreenSaverService::setActive(bool active)
{
    saver_->setActive(active);
}

} // namespace TestHelpers
