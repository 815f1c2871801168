/*
 * Offers a login manager with one session on the caller's bus. Client calls land in the session
 * object, whose counters and flags the getters read back, while the setters write to that same
 * object. Both objects live until the destructor, so counts and flags last across stop() and a new
 * start().
 */
#include "FakeLoginService.h"

#include "LoginSessionAdaptor.h"
#include "StandInObjects.h"

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
} // namespace

FakeLoginService::FakeLoginService(const QDBusConnection &bus)
    : bus_(bus)
    , manager_(new FakeLoginManager(kSessionPath))
    , session_(new FakeLoginSession)
{
}

FakeLoginService::~FakeLoginService()
{
    // Takes the name and paths off the bus while the objects still exist.
    stop();
    delete session_;
    delete manager_;
}

bool FakeLoginService::start()
{
    // The objects go up before the name, so a client that waits for the name finds both paths
    // answering.
    bus_.registerObject(kPath, manager_);
    bus_.registerObject(kSessionPath, session_);
    started_ = bus_.registerService(kService);
    return started_;
}

void FakeLoginService::stop()
{
    if (!started_)
        return;
    started_ = false;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kSessionPath);
    bus_.unregisterObject(kPath);
}

int FakeLoginService::lockRequests() const
{
    return session_->locks;
}

void FakeLoginService::setLockAllowed(bool allowed)
{
    session_->allowed = allowed;
}

void FakeLoginService::setLocked(bool locked)
{
    // Stored before the signal goes out, so a client that reads LockedHint on hearing it gets the
    // new value.
    session_->locked = locked;
    sendPropertiesChanged(bus_, kSessionPath, interfaceOf<LoginSessionAdaptor>(),
                          {{QStringLiteral("LockedHint"), locked}});
}

bool FakeLoginService::isLocked() const
{
    return session_->locked;
}

void FakeLoginService::prepareForSleep(bool sleeping)
{
    Q_EMIT manager_->PrepareForSleep(sleeping);
}

} // namespace TestHelpers
