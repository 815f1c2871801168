/*
 * Serves one portal object on the caller's bus and reports what clients asked of it. Each Inhibit
 * call adds to a list in that object, which the getters read, and setSetting() fills the map that
 * Read looks in. Neither is cleared by stop().
 */
#include "FakePortalService.h"

#include "StandInObjects.h"

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace

FakePortalService::FakePortalService(const QDBusConnection &bus)
    : bus_(bus)
    , portal_(new FakePortal(bus))
{
}

FakePortalService::~FakePortalService()
{
    stop();
    delete portal_;
}

bool FakePortalService::start()
{
    bus_.registerObject(kPath, portal_);
    started_ = bus_.registerService(kService);
    return started_;
}

void FakePortalService::stop()
{
    if (!started_)
        return;
    started_ = false;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
}

QList<FakePortalService::Hold> FakePortalService::holds() const
{
    QList<Hold> out;
    // Copies the close count as it is now; a list already returned does not follow later closes.
    for (const FakePortal::Hold &hold : std::as_const(portal_->holds))
        out.append({hold.flags, hold.reason, hold.handle, hold.request->closes});
    return out;
}

int FakePortalService::openHolds() const
{
    int open = 0;
    // Adds 1 for a request never closed and 0 otherwise: close counts of 0, 2 and 0 give 2.
    for (const FakePortal::Hold &hold : std::as_const(portal_->holds))
        open += hold.request->closes == 0;
    return open;
}

void FakePortalService::setSetting(const QString &settingsNamespace, const QString &key, const QVariant &value)
{
    portal_->settings.insert({settingsNamespace, key}, value);
}

} // namespace TestHelpers
