#pragma once

#include <QDBusConnection>
#include <QObject>

// Follows the system going to sleep and waking, from logind's
// PrepareForSleep signal on the system bus. Without a bus or logind it
// never fires.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    explicit SleepWatch(QObject *parent = nullptr);
    SleepWatch(const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~SleepWatch() override;

    bool isAsleep() const { return asleep_; }

Q_SIGNALS:
    void aboutToSleep();
    void wokeUp();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    bool asleep_ = false;
};
