/*
 * Keeps the user's notification answer in an INI file and decides whether a prompt has to ask at
 * all. A prompt looks in the file first, then turns to the presenter, which must be set
 * beforehand. A new answer is written out before the caller hears it, while log levels and the
 * application id live in memory only.
 */
#include "analytics/PushClient.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace {
const QString kPermissionKey = QStringLiteral("permission");
}

PushClient &PushClient::shared()
{
    static PushClient *client = new PushClient(defaultStateFile());
    return *client;
}

QString PushClient::defaultStateFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ampora/push.ini");
}

PushClient::PushClient(const QString &stateFile, QObject *parent)
    : QObject(parent)
    , stateFile_(stateFile)
{
}

void PushClient::log(int level, const QString &text) const
{
    // Lower levels matter more: at the initial console level 0 a level 6 message is dropped, after
    // setLogLevel(6, 0) it prints.
    if (level <= consoleLevel_) {
        std::fprintf(stderr, "[push] %s\n", text.toUtf8().constData());
        std::fflush(stderr);
    }
}

void PushClient::setLogLevel(int console, int visual)
{
    consoleLevel_ = console;
    visualLevel_ = visual;
}

void PushClient::initialize(const std::optional<QVariantMap> &launchOptions)
{
    log(6, QStringLiteral("initialize with %1 launch option(s)").arg(launchOptions ? launchOptions->size() : 0));
}

void PushClient::setAppId(const QString &appId)
{
    appId_ = appId;
    log(6, QStringLiteral("application id set"));
}

std::optional<bool> PushClient::rememberedPermission() const
{
    QSettings state(stateFile_, QSettings::IniFormat);
    const QVariant v = state.value(kPermissionKey);
    if (!v.isValid())
        return std::nullopt;
    // Compared as text because an INI file gives values back as strings. Anything stored other
    // than "true" counts as a refusal; only a missing key means not yet asked.
    return v.toString() == QLatin1String("true");
}

void PushClient::promptForPushNotifications(std::function<void(bool)> completion)
{
    if (const auto remembered = rememberedPermission()) {
        completion(*remembered);
        return;
    }
    if (!presenter_) {
        // Nobody to ask: not an answer, so nothing is remembered.
        completion(false);
        return;
    }
    const QString file = stateFile_;
    // The callback holds its own copy of the path and the completion, not this object, so it can
    // run after this call has returned.
    presenter_([file, completion = std::move(completion)](bool accepted) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QSettings state(file, QSettings::IniFormat);
        state.setValue(kPermissionKey, accepted);
        state.sync();
        completion(accepted);
    });
}
