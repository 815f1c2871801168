#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Our push-notification client: log levels, launch options, application
// id and the notification permission. The permission is asked once and
// the answer remembered; a later prompt answers from memory.
class PushClient : public QObject {
    Q_OBJECT
public:
    // Shows the question and calls back with the user's answer.
    using Presenter = std::function<void(std::function<void(bool)> answer)>;

    static PushClient &shared();
    explicit PushClient(const QString &stateFile, QObject *parent = nullptr);

    void setLogLevel(int console, int visual);
    void initialize(const std::optional<QVariantMap> &launchOptions);
    void setAppId(const QString &appId);
    void promptForPushNotifications(std::function<void(bool accepted)> completion);

    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

    QString appId() const { return appId_; }
    int consoleLogLevel() const { return consoleLevel_; }
    int visualLogLevel() const { return visualLevel_; }
    std::optional<bool> rememberedPermission() const;

    static QString defaultStateFile();

private:
    void log(int level, const QString &text) const;

    QString stateFile_;
    QString appId_;
    int consoleLevel_ = 0;
    int visualLevel_ = 0;
    Presenter presenter_;
};
