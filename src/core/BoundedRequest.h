#pragma once

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <chrono>

class QNetworkReply;
class QTimer;

// The limits every request of the app lives under, and their watch over one
// reply. A server can harm a client in three ways that Qt alone does not
// stop: by silence (Qt's transfer timeout), by dripping a byte now and
// then (only an overall deadline ends that), and by sending without end
// (a size cap, checked on the announced length and on what arrives).
// Redirects never go from https to http, and bodies come as served
// (identity encoding) so the cap and the announced length count the same
// bytes.
class BoundedRequest : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // Ends a transfer after this long without a byte.
        std::chrono::milliseconds transferTimeout{15000};
        // The whole request, from sending to the last byte...
        std::chrono::milliseconds deadline{30000};
        // ...plus the body's size at this rate, when above zero: a large
        // file on a slow link still arrives, a drip never does.
        qint64 minimumBytesPerSecond = 0;
        // Bodies above this size are cut off.
        qint64 maxBytes = 2 * 1024 * 1024;
    };

    enum class Stop { none, tooLarge, deadline, byCaller };
    Q_ENUM(Stop)

    // Sets the request's timeout, redirect policy and encoding.
    static void prepare(QNetworkRequest &request, const Limits &limits);

    // Watches a reply made from a prepared request; the watch is the
    // reply's child and goes with it. Aborts the reply, once, when a limit
    // is passed; stop() then says which.
    static BoundedRequest *watch(QNetworkReply *reply, const Limits &limits);

    // Ends the transfer for a reason of the caller's own.
    void giveUp();

    Stop stop() const { return stop_; }
    // Milliseconds from the start that the request has, as of now.
    qint64 deadlineMs() const { return deadlineMs_; }
    const Limits &limits() const { return limits_; }

private:
    BoundedRequest(QNetworkReply *reply, const Limits &limits);
    void onProgress(qint64 received, qint64 total);
    void extendDeadline(qint64 bytes);
    void end(Stop why);

    QNetworkReply *reply_;
    Limits limits_;
    QTimer *deadline_;
    QElapsedTimer started_;
    qint64 deadlineMs_ = 0;
    Stop stop_ = Stop::none;
};
