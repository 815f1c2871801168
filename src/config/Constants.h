#pragma once

#include <QString>

// Fixed configuration. Keys and Links are deployment values: build-time
// defaults that the environment can override at run time with
// AMPORA_<NAME> (for example AMPORA_API_BASE_URL), so the app can meet a
// local catalog server.
namespace Constants {

// Reads AMPORA_<NAME> from the environment, else the build-time default.
QString deploymentValue(const char *envName, const char *buildDefault);

struct Keys {
    static QString analyticsToken();
    static QString pushAppId();
};

struct Links {
    static QString apiBaseURL();
    static QString designsBaseURL();
    static QString privacyURL();
    static QString termsURL();
    static QString storeURL();
    // Where analytics batches go; empty keeps them on this machine.
    static QString analyticsServerURL();
};

// Preference key texts.
struct UD {
    static inline const QString charge = QStringLiteral("charge");
    static inline const QString onboarding = QStringLiteral("onboarding");
    static inline const QString visibilityPercentage = QStringLiteral("visibility_percentage");
    static inline const QString visibilityIcon = QStringLiteral("visibility_icon");
    static inline const QString colorPercentage = QStringLiteral("color_percentage");
    static inline const QString fontPercentage = QStringLiteral("font_percentage");
    static inline const QString imageIcon = QStringLiteral("image_icon");
    static inline const QString colorIcon = QStringLiteral("color_icon");
    static inline const QString selectedVideo = QStringLiteral("selected_video");
    static inline const QString favorites = QStringLiteral("favorites");
    static inline const QString pushId = QStringLiteral("push_id");
    // Ours: whether the charging display steps aside when the charger is
    // pulled out (absent means yes).
    static inline const QString leaveOnUnplug = QStringLiteral("leave_on_unplug");
    // Ours: megabytes the cached videos may take (absent or 0: the
    // cache's own default).
    static inline const QString videoCacheMegabytes = QStringLiteral("video_cache_mb");
    // Ours: whether the line under the percentage (time to full, rate, held
    // at a limit) shows with it (absent means yes).
    static inline const QString chargeDetails = QStringLiteral("charge_details");
    // Ours: seconds of idleness before the charging display asks the session
    // to lock; 0 never. Absent: the desktop's own delay, else 10 minutes.
    static inline const QString lockDelay = QStringLiteral("lock_delay");
};

// Defaults of the style keys when absent.
struct Defaults {
    static inline const QString colorPercentage = QStringLiteral("#ffffff");
    static inline const QString fontPercentage = QStringLiteral("Avenir-Heavy");
    static inline const QString imageIcon = QStringLiteral("ic_charge1");
    static inline const QString colorIcon = QStringLiteral("#ffffff");
    static inline const QString defaultVideo = QStringLiteral("default.mp4");
};

} // namespace Constants
