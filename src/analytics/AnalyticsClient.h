#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <chrono>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <thread>

class QNetworkAccessManager;
#include <QNetworkReply>

struct AnalyticsSettings {
    QString token;
    bool trackAutomaticEvents = true;
    int flushIntervalSeconds = 60;
    // Overrides flushIntervalSeconds when above 0 (tests want short rounds).
    int flushIntervalMs = 0;
    QString instanceName; // empty: becomes the main instance
    bool optOutTrackingByDefault = false;
    bool useDeviceIdAsDistinctId = false; // never derived from the device here
    QVariantMap superProperties;
    QString serverURL; // empty: events stay in the local queue
    QString storageDir; // empty: the per-user data location
};

// Our product-analytics client. Events go to a bounded JSON Lines queue
// file first and are sent in batches every flush interval; with no server
// configured they stay queued (the oldest dropped past the bound). Sending
// is asynchronous and a failed send keeps the events.
//
// Each event gets an insert id when it is queued, kept in the queue file and
// sent as "$insert_id", so a server can drop a batch it already took (a
// reply lost to a timeout, say). After a failed send the next one waits
// twice as long, up to kMaxBackoffFactor flush intervals; a success goes
// back to the flush interval.
//
// The queue file left by earlier runs is read on a thread of its own, and
// only its newest kMaxQueueReadBytes: a huge or damaged file costs little.
// Events tracked meanwhile wait in memory and are written once it is read.
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueuedEvents = 2000;
    static constexpr int kMaxBatch = 50;
    // Our events take a few hundred bytes: room for several times the bound.
    static constexpr qint64 kMaxQueueReadBytes = 2 * 1024 * 1024;
    static constexpr int kMaxLineBytes = 64 * 1024;
    static constexpr int kMaxBackoffFactor = 16;
    // The server's answer is only looked at for its status: a larger body
    // fails the send, whatever its status, rather than fill memory.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    // One send, from connecting to the answer's last byte.
    static constexpr std::chrono::milliseconds kDefaultSendDeadline{60000};

    // The first client made without an instance name becomes the main one.
    static AnalyticsClient *initialize(const AnalyticsSettings &settings);
    static AnalyticsClient *mainInstance();

    explicit AnalyticsClient(const AnalyticsSettings &settings, QObject *parent = nullptr);
    ~AnalyticsClient() override;

    void track(const QString &event, const QVariantMap &properties = {});
    // Sends one batch now, if a server is configured and none is in flight.
    void flush();

    QString queueFilePath() const;
    QString distinctId() const { return distinctId_; }
    // Waits for the queue file to be read, if it still is.
    int queuedCount();
    bool isSending() const { return inFlight_ != nullptr; }
    // Time until the next automatic send: the flush interval, or more after
    // failed sends.
    int flushDelayMs() const { return flushTimer_.interval(); }
    // Bytes read from the queue file left by earlier runs (0 until read).
    qint64 queueBytesRead() const { return bytesRead_; }

    static QString defaultStorageDir();

    void setSendDeadline(std::chrono::milliseconds deadline) { sendDeadline_ = deadline; }

Q_SIGNALS:
    void flushFinished(bool success, int sent);
    void queueLoaded();

private:
    struct Entry {
        QByteArray line; // one JSON object, as in the file
        QByteArray insertId;
    };
    struct Loaded {
        QList<Entry> entries;
        bool rewrite = false; // the file holds more, or other, than entries
        qint64 bytesRead = 0;
    };
    static Loaded readQueueFile(const QString &path);

    void startLoading();
    void finishLoading();
    void ensureLoaded();
    void rewriteQueue();
    void appendEntry(Entry entry);
    void writeFailed(const QString &why);
    void loadOrCreateDistinctId(bool *created);
    void onReply(QNetworkReply *reply, const QSet<QByteArray> &sent);
    int baseIntervalMs() const;

    AnalyticsSettings settings_;
    QString dir_;
    QString distinctId_;
    QList<Entry> queue_; // oldest first, as in the file
    QTimer flushTimer_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> inFlight_;
    int failures_ = 0;
    std::chrono::milliseconds sendDeadline_ = kDefaultSendDeadline;
    bool writeFailureSaid_ = false;
    qint64 bytesRead_ = 0;

    // Reading the queue file of earlier runs.
    bool loaded_ = false;
    std::thread loader_;
    std::atomic<bool> loaderDone_{false};
    std::unique_ptr<Loaded> loadResult_; // the loader's, until loaderDone_
    QList<Entry> pending_; // tracked before the file was read
};
