/*
 * Holds the waiting loops of the tests: three keep the Qt event loop turning on the calling
 * thread, while pollUntil() only sleeps between checks.
 */
#include "Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

namespace TestHelpers {

bool waitUntil(const std::function<bool()> &pred, int safetyMs)
{
    QDeadlineTimer deadline(safetyMs);
    while (!pred()) {
        // Looked at only after pred has failed, so a condition met during the last turn still
        // counts, and pred runs at least once even with a limit of 0.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() alone may leave deleteLater() objects alive, so their deletion is
        // delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void drainEvents(int turns)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool pollUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace TestHelpers
