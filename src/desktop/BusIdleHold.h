#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QVariant>

// An idle hold asked of a session-bus service. Every call is asynchronous,
// so an absent or slow service never holds up the GUI; each inhibit() is
// answered once through settled(), and the hold is given back on release(),
// also when the service's answer comes after the release.
class BusIdleHold : public QObject {
    Q_OBJECT
public:
    void inhibit(const QString &reason);
    void release();

    bool isRequested() const { return requested_; }

Q_SIGNALS:
    // Once per inhibit(): whether the service took the hold, and if not why.
    void settled(bool held, const QString &why);

protected:
    explicit BusIdleHold(QObject *parent = nullptr);

    // Asks the service for the hold, on the session bus.
    virtual QDBusPendingCall holdCall(const QString &reason) const = 0;
    // Gives back what that call answered (its first value).
    virtual void giveBack(const QVariant &answer) const = 0;
    // The service's bus name, for the log.
    virtual QString service() const = 0;
    // The answer while the hold stands; invalid otherwise.
    const QVariant &answer() const { return answer_; }

    // Subclasses release in their own destructor: from here giveBack()
    // would no longer reach them.

private:
    bool requested_ = false;
    QVariant answer_;
    quint64 generation_ = 0;
};
