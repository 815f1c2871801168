#include "FakeScreenSaverService.h"

#include <QDBusMessage>
#include <QList>
#include <QObject>

namespace TestHelpers {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(FakeScreenSaverService *service)
        : service_(service)
    {
    }
    bool active = false;
    uint nextCookie = 40;
    QList<uint> cookies;
    int inhibits = 0;
    int locks = 0;

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        ++inhibits;
        cookies << ++nextCookie;
        return nextCookie;
    }
    void UnInhibit(uint cookie) { cookies.removeAll(cookie); }
    bool GetActive() { return active; }
    void Lock()
    {
        ++locks;
        service_->setActive(true);
    }

private:
    FakeScreenSaverService *service_;
};

FakeScreenSaverService::FakeScreenSaverService(const QDBusConnection &bus)
    : bus_(bus)
    , saver_(new FakeScreenSaver(this))
{
}

FakeScreenSaverService::~FakeScreenSaverService()
{
    stop();
    delete saver_;
}

bool FakeScreenSaverService::start()
{
    bus_.registerObject(kPath, saver_, QDBusConnection::ExportAllSlots);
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
    saver_->active = active;
    QDBusMessage changed = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActiveChanged"));
    changed << active;
    bus_.send(changed);
}

} // namespace TestHelpers

#include "FakeScreenSaverService.moc"
