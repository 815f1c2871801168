#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace TestHelpers {

// Spins the event loop until pred holds. The deadline only keeps a broken
// build from hanging; nothing asserts how long it took.
inline bool waitUntil(const std::function<bool()> &pred, int safetyMs = 20000)
{
    QDeadlineTimer deadline(safetyMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// Lets the event loop run for a while (for "nothing happens" checks).
inline void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// The events an analytics queue file holds, in order.
inline QList<QJsonObject> queuedEvents(const QString &queueFile)
{
    QList<QJsonObject> out;
    QFile f(queueFile);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

inline QStringList queuedEventNames(const QString &queueFile)
{
    QStringList names;
    for (const QJsonObject &e : queuedEvents(queueFile))
        names.append(e.value(QStringLiteral("event")).toString());
    return names;
}

// Captures what the process writes to standard output.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        char name[] = "/tmp/ampora-stdout-XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        saved_ = dup(1);
        dup2(fd_, 1);
    }
    ~StdoutCapture() { restore(); }

    QString text()
    {
        std::fflush(stdout);
        QFile f(QString::fromStdString(path_));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }
    QStringList lines() { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(fd_);
        saved_ = -1;
        unlink(path_.c_str());
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

} // namespace TestHelpers
