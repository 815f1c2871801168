/*
 * Keeps lists of handlers by notification name and calls them when that name is posted.
 * Registrations sit in entries_, while watched_ holds one destroyed connection per observer to
 * clear them out. On the center's own thread post() runs the handlers before it returns; from
 * another thread it queues the work to that thread's event loop. Both ways end in deliver().
 */
#include "core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never deleted, so it outlasts static destructors. It belongs to the thread of the first
    // call, and handlers run there.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
}

void NotificationCenter::addObserver(QObject *observer, const QString &name, Handler handler, const QObject *sender)
{
    Q_ASSERT(observer);
    entries_[name].push_back(Entry{nextId_++, observer, sender, std::move(handler)});
    // One connection serves all of an observer's names. QPointers are already null when destroyed
    // is emitted, so the cleanup looks for null observers, not for a matching address.
    if (!watched_.contains(observer)) {
        watched_.insert(observer, connect(observer, &QObject::destroyed, this, [this, observer] {
                            watched_.remove(observer);
                            for (auto &list : entries_) {
                                list.erase(std::remove_if(list.begin(), list.end(),
                                                          [](const Entry &e) { return e.observer.isNull(); }),
                                           list.end());
                            }
                            Q_UNUSED(observer);
                        }));
    }
}

void NotificationCenter::removeObserver(QObject *observer)
{
    for (auto &list : entries_) {
        list.erase(
            std::remove_if(list.begin(), list.end(), [observer](const Entry &e) { return e.observer == observer; }),
            list.end());
    }
    if (auto it = watched_.find(observer); it != watched_.end()) {
        disconnect(*it);
        watched_.erase(it);
    }
}

// watched_ keeps its entry, since the observer may still be registered under other names.
void NotificationCenter::removeObserver(QObject *observer, const QString &name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        return;
    it->erase(std::remove_if(it->begin(), it->end(), [observer](const Entry &e) { return e.observer == observer; }),
              it->end());
}

int NotificationCenter::observerCount(const QString &name) const
{
    const auto it = entries_.constFind(name);
    if (it == entries_.constEnd())
        return 0;
    return int(std::count_if(it->begin(), it->end(), [](const Entry &e) { return !e.observer.isNull(); }));
}

void NotificationCenter::post(const QString &name, const QObject *object, const QVariantMap &userInfo)
{
    Notification n{name, object, userInfo};
    if (QThread::currentThread() == thread()) {
        deliver(n);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, n] { deliver(n); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification &n)
{
    const auto it = entries_.constFind(n.name);
    if (it == entries_.constEnd())
        return;
    // Handlers may add or remove observers, or destroy themselves: work on
    // a snapshot and check each entry is still registered before calling.
    const std::vector<Entry> snapshot = *it;
    for (const Entry &e : snapshot) {
        if (e.sender && e.sender != n.object)
            continue;
        // Looked up afresh each round, as a handler's addObserver() can rehash entries_.
        const auto live = entries_.constFind(n.name);
        if (live == entries_.constEnd())
            return;
        // Matched by id: if handler 1 removes observer 2 and adds it again as id 3, the copy with
        // id 2 is skipped and id 3 waits for the next post.
        const bool stillThere = std::any_of(live->begin(), live->end(),
                                            [&](const Entry &x) { return x.id == e.id && !x.observer.isNull(); });
        if (stillThere)
            e.handler(n);
    }
}
