/*
 * Queues analytics events in memory and in a line-per-event JSON file, and posts them in batches
 * to a server when a timer fires. An event goes from track() through appendEntry() to the queue
 * and the file, and leaves both only after onReply() sees a successful answer to the batch that
 * held it. A file left by an earlier run is read on a separate thread; until finishLoading() takes
 * over that result, new events wait in pending_. The loaded_ flag decides which of the two paths
 * an event takes, so code that needs the full queue calls ensureLoaded() first. Failed posts keep
 * their events and stretch the timer.
 */
#include "analytics/AnalyticsClient.h"
#include "analytics/Logging.h"
#include "core/BoundedRequest.h"
#include "config/BuildConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {
AnalyticsClient *g_main = nullptr;

// Recurses through maps and lists. Types without a case of their own go out as text, so a QVariant
// holding the unsigned int 5 becomes the string "5", while the int 5 stays a number.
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

// The first client with an empty instance name becomes the main one; named or later ones are only
// returned. The client is made without a parent and nothing here deletes it, so its lifetime is up
// to the caller.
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
    // The folder must exist before the id is stored in it, and the id and the loading state must
    // be set before the first-open event is tracked, because track() uses both.
    QDir().mkpath(dir_);
    QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bool firstOpen = false;
    loadOrCreateDistinctId(&firstOpen);
    startLoading();

    flushTimer_.setInterval(baseIntervalMs());
    connect(&flushTimer_, &QTimer::timeout, this, &AnalyticsClient::flush);
    if (!settings_.serverURL.isEmpty())
        flushTimer_.start();

    if (settings_.trackAutomaticEvents && firstOpen)
        track(QStringLiteral("$ae_first_open"));
}

// The loader thread writes to members of this object, so it has to be joined before they go away;
// ensureLoaded() does that and also saves what is still in pending_.
AnalyticsClient::~AnalyticsClient()
{
    if (g_main == this)
        g_main = nullptr;
    // Events tracked while the file was read still go to it.
    ensureLoaded();
}

int AnalyticsClient::baseIntervalMs() const
{
    // A positive millisecond setting wins. Otherwise seconds are used with a floor of one: 0 ms
    // and 0 s give 1000 ms, so the timer never runs with a zero interval.
    return settings_.flushIntervalMs > 0 ? settings_.flushIntervalMs
                                         : std::max(1, settings_.flushIntervalSeconds) * 1000;
}

QString AnalyticsClient::queueFilePath() const
{
    return dir_ + QStringLiteral("/events.jsonl");
}

// Can block until the queue file is read, so that stored events are counted too.
int AnalyticsClient::queuedCount()
{
    ensureLoaded();
    return int(queue_.size());
}

// Reuses the stored id if it parses as a non-null UUID; a missing, empty or damaged file leads to
// a new one. created reports which case it was and so drives the first-open event.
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
    // QSaveFile replaces the file only on commit, so an interrupted write cannot leave half an id
    // behind.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(distinctId_.toUtf8() + '\n');
        out.commit();
    }
    *created = true;
}

// Runs on the loader thread, so it works on its argument and a local result and leaves the
// client's members alone. rewrite tells finishLoading() that the file differs from the entries
// returned and must be written anew.
AnalyticsClient::Loaded AnalyticsClient::readQueueFile(const QString &path)
{
    Loaded out;
    const QFileInfo info(path);
    if (!info.exists())
        return out;
    out.rewrite = true; // until it proves clean
    // Whatever else sits at the name (a FIFO would block) is replaced.
    if (!info.isFile())
        return out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const qint64 size = f.size();
    // Only the tail is read from an oversized file, since new events are appended at the end. If
    // the file is 10 bytes over the limit, reading starts at offset 10.
    const qint64 from = std::max<qint64>(0, size - kMaxQueueReadBytes);
    if (!f.seek(from))
        return out;
    QByteArray data = f.read(size - from);
    out.bytesRead = data.size();
    bool clean = from == 0;
    if (from > 0) {
        // Started mid-line: the first whole line follows the next newline.
        const qsizetype nl = data.indexOf('\n');
        // With no newline in the tail there is no whole line to keep, so everything is removed.
        data.remove(0, nl < 0 ? data.size() : nl + 1);
    }
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Keep only lines that are whole events; a torn last line is dropped.
        auto parsed = line.size() > kMaxLineBytes
            ? nlohmann::json()
            : nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
        // An oversized line was given a null value above instead of being parsed; null is not an
        // object, so it is dropped here together with malformed lines.
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("event")) {
            clean = false;
            continue;
        }
        const auto id = parsed.find("insert_id");
        if (id == parsed.end() || !id->is_string() || id->get<std::string>().empty()
            || id->get<std::string>().size() > 36) {
            // Queued by a build that gave no id: one now, kept from here on.
            parsed["insert_id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
            // The stored line has to carry the same id as its entry, or the next start would make
            // up another one for this event.
            line = QByteArray::fromStdString(parsed.dump());
            clean = false;
        }
        out.entries.append({line, QByteArray::fromStdString(parsed["insert_id"].get<std::string>())});
    }
    if (out.entries.size() > kMaxQueuedEvents) {
        // Entries are in file order, so cutting from the front loses the oldest.
        out.entries.erase(out.entries.begin(), out.entries.begin() + (out.entries.size() - kMaxQueuedEvents));
        clean = false;
    }
    out.rewrite = !clean;
    return out;
}

void AnalyticsClient::startLoading()
{
    const QString path = queueFilePath();
    if (!QFileInfo::exists(path)) {
        loaded_ = true; // nothing to read: no thread for it
        return;
    }
    // The result is stored before loaderDone_ is set, and the queued call brings the hand-over
    // back to this object's thread.
    loader_ = std::thread([this, path] {
        auto result = std::make_unique<Loaded>(readQueueFile(path));
        loadResult_ = std::move(result);
        loaderDone_ = true;
        QMetaObject::invokeMethod(this, &AnalyticsClient::finishLoading, Qt::QueuedConnection);
    });
}

// Blocks until the file is read. Once the join returns, loaderDone_ is set, so finishLoading()
// does not turn back early.
void AnalyticsClient::ensureLoaded()
{
    if (loaded_)
        return;
    // Bounded: the loader reads at most kMaxQueueReadBytes.
    if (loader_.joinable())
        loader_.join();
    finishLoading();
}

// Reached from the loader's queued call, from ensureLoaded() and from track(); whichever comes
// first does the work and the others return at once.
void AnalyticsClient::finishLoading()
{
    if (loaded_ || !loaderDone_)
        return;
    if (loader_.joinable())
        loader_.join();
    // Must be set before the tracked events are appended below, or appendEntry() would put them
    // straight back into pending_.
    loaded_ = true;
    Loaded result = std::move(*loadResult_);
    loadResult_.reset();
    bytesRead_ = result.bytesRead;
    queue_ = std::move(result.entries);
    const QList<Entry> tracked = std::exchange(pending_, {});
    // A file that needs rewriting takes the waiting events in the same single write; a clean one
    // just gets them appended.
    if (result.rewrite) {
        queue_.append(tracked);
        if (queue_.size() > kMaxQueuedEvents)
            queue_.erase(queue_.begin(), queue_.begin() + (queue_.size() - kMaxQueuedEvents));
        rewriteQueue();
    } else {
        for (const Entry &e : tracked)
            appendEntry(e);
    }
    Q_EMIT queueLoaded();
}

// Writes the whole queue to a temporary file that takes the old one's place on commit. After a
// failed write there is no commit, so the previous file stays as it was.
void AnalyticsClient::rewriteQueue()
{
    QSaveFile out(queueFilePath());
    bool ok = out.open(QIODevice::WriteOnly);
    for (const Entry &e : std::as_const(queue_)) {
        if (!ok)
            break;
        ok = out.write(e.line) == e.line.size() && out.write("\n", 1) == 1;
    }
    if (ok && out.commit())
        writeFailureSaid_ = false;
    else
        writeFailed(out.errorString());
}

void AnalyticsClient::appendEntry(Entry entry)
{
    if (!loaded_) {
        // The file is still being read; it gets these once it is.
        pending_.append(std::move(entry));
        return;
    }
    // Copied before the entry is moved into the queue. The queue comes first, so an event whose
    // file write fails can still be sent during this run.
    const QByteArray line = entry.line + '\n';
    queue_.append(std::move(entry));
    if (queue_.size() > kMaxQueuedEvents) {
        // Drop the oldest tenth in one rewrite rather than one per event.
        queue_.erase(queue_.begin(), queue_.begin() + kMaxQueuedEvents / 10);
        rewriteQueue();
        return;
    }
    QFile f(queueFilePath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(line) == line.size() && f.flush())
        writeFailureSaid_ = false;
    else
        writeFailed(f.errorString());
}

void AnalyticsClient::writeFailed(const QString &why)
{
    // Once until a write works again: every event would say it otherwise.
    if (writeFailureSaid_)
        return;
    writeFailureSaid_ = true;
    qCWarning(lcAnalytics, "cannot write the analytics queue %s (%s); events are kept only while the app runs",
              qPrintable(queueFilePath()), qPrintable(why));
}

// Later assignments win: event properties replace super properties of the same name, and the two
// built-in ones set last replace both. With tracking opted out, nothing is queued.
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

    const QByteArray insertId = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    nlohmann::json line = {
        {"event", event.toStdString()},
        {"properties", props},
        {"time", now},
        {"distinct_id", distinctId_.toStdString()},
        {"insert_id", insertId.toStdString()},
    };
    // The loader may be done while its queued call still waits in the event loop; taking the
    // result now lets this event go directly to the file.
    if (!loaded_ && loaderDone_)
        finishLoading();
    appendEntry({QByteArray::fromStdString(line.dump()), insertId});
}

// Sends at most kMaxBatch events from the front, one request at a time. They stay queued until
// onReply() confirms them, and a longer queue waits for later calls.
void AnalyticsClient::flush()
{
    if (settings_.serverURL.isEmpty() || inFlight_)
        return;
    ensureLoaded();
    if (queue_.isEmpty())
        return;
    const int count = int(std::min<qsizetype>(queue_.size(), kMaxBatch));
    nlohmann::json batch = nlohmann::json::array();
    QSet<QByteArray> sent;
    for (int i = 0; i < count; ++i) {
        const Entry &entry = queue_[i];
        auto e = nlohmann::json::parse(entry.line.constBegin(), entry.line.constEnd(), nullptr, false);
        if (e.is_discarded())
            continue;
        // Added to the outgoing copy only; the queued line stays as track() wrote it.
        e["properties"]["token"] = settings_.token.toStdString();
        e["properties"]["distinct_id"] = distinctId_.toStdString();
        e["properties"]["time"] = e.value("time", 0LL);
        // The same on every try: the server keeps one of each.
        e["properties"]["$insert_id"] = entry.insertId.toStdString();
        batch.push_back(std::move(e));
        sent.insert(entry.insertId);
    }

    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(settings_.serverURL)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    BoundedRequest::Limits limits;
    limits.transferTimeout = std::chrono::milliseconds(30'000);
    limits.deadline = sendDeadline_;
    limits.maxBytes = kMaxAnswerBytes;
    BoundedRequest::prepare(request, limits);
    QNetworkReply *reply = network_->post(request, QByteArray::fromStdString(batch.dump()));
    // The body is never needed: dropped as it comes, never held whole.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    BoundedRequest::watch(reply, limits);
    inFlight_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, sent] { onReply(reply, sent); });
}

void AnalyticsClient::onReply(QNetworkReply *reply, const QSet<QByteArray> &sent)
{
    reply->deleteLater();
    // Cleared before flushFinished is emitted, so a slot on that signal can call flush() again.
    inFlight_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto *bounds = reply->findChild<BoundedRequest *>();
    const BoundedRequest::Stop stop = bounds ? bounds->stop() : BoundedRequest::Stop::none;
    // Needs both no network error and a 2xx status; without an HTTP answer the status is 0 and the
    // error text is logged instead.
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!ok) {
        QString why = status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString();
        if (stop == BoundedRequest::Stop::tooLarge)
            why = QStringLiteral("an answer larger than %1 bytes").arg(kMaxAnswerBytes);
        else if (stop == BoundedRequest::Stop::deadline)
            why = QStringLiteral("no complete answer within %1 ms").arg(bounds->deadlineMs());
        qCInfo(lcAnalytics).noquote() << "events not sent, kept for the next round:" << why;
    }
    if (ok) {
        // Exactly those sent: the queue may have dropped some of them, and
        // taken new ones, while the batch was on its way.
        const qsizetype before = queue_.size();
        queue_.removeIf([&](const Entry &e) { return sent.contains(e.insertId); });
        if (queue_.size() != before)
            rewriteQueue();
        failures_ = 0;
    } else {
        // Failures double the delay up to kMaxBackoffFactor: on a 10 s base, three in a row give
        // 80 s if the cap allows it. One success returns to the base.
        failures_ = std::min(failures_ + 1, 30);
    }
    // A server that is down or slow is asked less and less often.
    const qint64 factor = std::min<qint64>(qint64(1) << std::min(failures_, 30), kMaxBackoffFactor);
    // The product is computed in 64 bits and then clamped, because the timer takes an int.
    const int delay = int(std::min<qint64>(baseIntervalMs() * factor, std::numeric_limits<int>::max()));
    if (flushTimer_.interval() != delay) {
        flushTimer_.setInterval(delay);
        if (flushTimer_.isActive())
            flushTimer_.start();
    }
    Q_EMIT flushFinished(ok, ok ? int(sent.size()) : 0);
}
