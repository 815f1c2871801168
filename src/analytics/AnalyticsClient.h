#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class QNetworkAccessManager;
#include <QNetworkReply>

struct AnalyticsSettings {
    QString token;
    bool trackAutomaticEvents = true;
    int flushIntervalSeconds = 60;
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
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueuedEvents = 2000;
    static constexpr int kMaxBatch = 50;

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
    int queuedCount() const { return int(queue_.size()); }
    bool isSending() const { return inFlight_ != nullptr; }

    static QString defaultStorageDir();

Q_SIGNALS:
    void flushFinished(bool success, int sent);

private:
    void loadQueue();
    void rewriteQueue();
    void appendLine(const QByteArray &line);
    void loadOrCreateDistinctId(bool *created);
    void onReply(QNetworkReply *reply, int count);

    AnalyticsSettings settings_;
    QString dir_;
    QString distinctId_;
    QList<QByteArray> queue_; // one JSON object per entry, as in the file
    QTimer flushTimer_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> inFlight_;
};
