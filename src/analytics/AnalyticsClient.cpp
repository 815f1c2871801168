#include "analytics/AnalyticsClient.h"
#include "analytics/Logging.h"
#include "prefs/BuildConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace {
AnalyticsClient *g_main = nullptr;

nlohmann::json toJson(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QVariantMap: {
        nlohmann::json o = nlohmann::json::object();
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o[it.key().toStdString()] = toJson(it.value());
        return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        nlohmann::json a = nlohmann::json::array();
        for (const QVariant &x : v.toList())
            a.push_back(toJson(x));
        return a;
    }
    default:
        return v.toString().toStdString();
    }
}
} // namespace

AnalyticsClient *AnalyticsClient::initialize(const AnalyticsSettings &settings)
{
    auto *client = new AnalyticsClient(settings);
    if (settings.instanceName.isEmpty() && !g_main)
        g_main = client;
    return client;
}

AnalyticsClient *AnalyticsClient::mainInstance()
{
    return g_main;
}

QString AnalyticsClient::defaultStorageDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ampora/analytics");
}

AnalyticsClient::AnalyticsClient(const AnalyticsSettings &settings, QObject *parent)
    : QObject(parent)
    , settings_(settings)
    , dir_(settings.storageDir.isEmpty() ? defaultStorageDir() : settings.storageDir)
{
    QDir().mkpath(dir_);
    QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bool firstOpen = false;
    loadOrCreateDistinctId(&firstOpen);
    loadQueue();

    flushTimer_.setInterval(std::max(1, settings_.flushIntervalSeconds) * 1000);
    connect(&flushTimer_, &QTimer::timeout, this, &AnalyticsClient::flush);
    if (!settings_.serverURL.isEmpty())
        flushTimer_.start();

    if (settings_.trackAutomaticEvents && firstOpen)
        track(QStringLiteral("$ae_first_open"));
}

AnalyticsClient::~AnalyticsClient()
{
    if (g_main == this)
        g_main = nullptr;
}

QString AnalyticsClient::queueFilePath() const
{
    return dir_ + QStringLiteral("/events.jsonl");
}

void AnalyticsClient::loadOrCreateDistinctId(bool *created)
{
    const QString path = dir_ + QStringLiteral("/distinct_id");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromUtf8(f.read(128)).trimmed();
        if (!QUuid::fromString(id).isNull()) {
            distinctId_ = id;
            *created = false;
            return;
        }
    }
    // Random, made once per installation; nothing about the device goes in.
    distinctId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(distinctId_.toUtf8() + '\n');
        out.commit();
    }
    *created = true;
}

void AnalyticsClient::loadQueue()
{
    QFile f(queueFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return;
    bool dropped = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(64 * 1024).trimmed();
        if (line.isEmpty())
            continue;
        // Keep only lines that are whole events; a torn last line is dropped.
        auto parsed = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("event")) {
            dropped = true;
            continue;
        }
        queue_.append(line);
    }
    if (queue_.size() > kMaxQueuedEvents) {
        queue_.erase(queue_.begin(), queue_.begin() + (queue_.size() - kMaxQueuedEvents));
        dropped = true;
    }
    if (dropped)
        rewriteQueue();
}

void AnalyticsClient::rewriteQueue()
{
    QSaveFile out(queueFilePath());
    if (!out.open(QIODevice::WriteOnly))
        return;
    for (const QByteArray &line : std::as_const(queue_)) {
        out.write(line);
        out.write("\n", 1);
    }
    out.commit();
}

void AnalyticsClient::appendLine(const QByteArray &line)
{
    queue_.append(line);
    if (queue_.size() > kMaxQueuedEvents) {
        // Drop the oldest tenth in one rewrite rather than one per event.
        queue_.erase(queue_.begin(), queue_.begin() + kMaxQueuedEvents / 10);
        rewriteQueue();
        return;
    }
    QFile f(queueFilePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(line + '\n');
}

void AnalyticsClient::track(const QString &event, const QVariantMap &properties)
{
    if (settings_.optOutTrackingByDefault)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    nlohmann::json props = nlohmann::json::object();
    for (auto it = settings_.superProperties.begin(); it != settings_.superProperties.end(); ++it)
        props[it.key().toStdString()] = toJson(it.value());
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props[it.key().toStdString()] = toJson(it.value());
    props["$os"] = QSysInfo::productType().toStdString();
    props["$app_version_string"] = BuildConfig::version;

    nlohmann::json line = {
        {"event", event.toStdString()},
        {"properties", props},
        {"time", now},
        {"distinct_id", distinctId_.toStdString()},
        {"insert_id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
    };
    appendLine(QByteArray::fromStdString(line.dump()));
}

void AnalyticsClient::flush()
{
    if (settings_.serverURL.isEmpty() || inFlight_ || queue_.isEmpty())
        return;
    const int count = int(std::min<qsizetype>(queue_.size(), kMaxBatch));
    nlohmann::json batch = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        auto e = nlohmann::json::parse(queue_[i].constBegin(), queue_[i].constEnd(), nullptr, false);
        if (e.is_discarded())
            continue;
        e["properties"]["token"] = settings_.token.toStdString();
        e["properties"]["distinct_id"] = distinctId_.toStdString();
        e["properties"]["time"] = e.value("time", 0LL);
        batch.push_back(std::move(e));
    }

    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(settings_.serverURL)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(30'000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network_->post(request, QByteArray::fromStdString(batch.dump()));
    inFlight_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, count] { onReply(reply, count); });
}

void AnalyticsClient::onReply(QNetworkReply *reply, int count)
{
    reply->deleteLater();
    inFlight_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!ok)
        qCInfo(lcAnalytics).noquote() << "events not sent, kept for the next round:"
                                      << (status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
    if (ok) {
        queue_.erase(queue_.begin(), queue_.begin() + std::min<qsizetype>(count, queue_.size()));
        rewriteQueue();
    }
    Q_EMIT flushFinished(ok, ok ? count : 0);
}
