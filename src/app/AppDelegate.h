/*
 * Declares the launch hooks, called in order: service set-up first, then the configuration for a
 * scene role.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

struct SceneConfiguration {
    QString name;
    QString role;
};

using LaunchOptions = std::optional<QVariantMap>;

// Launch set-up of the service clients, and the scene configuration.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString kSceneRoleApplication = QStringLiteral("UIWindowSceneSessionRoleApplication");

    explicit AppDelegate(QObject *parent = nullptr);

    // The options are empty on a plain start and carry source = charge after a charge start.
    bool applicationDidFinishLaunchingWithOptions(const LaunchOptions &launchOptions);
    SceneConfiguration applicationConfigurationForConnectingSceneSession(const QString &sessionRole);
    void applicationDidDiscardSceneSessions();
};
