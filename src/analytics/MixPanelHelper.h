#pragma once

#include <QString>
#include <QVariantMap>

// The app's one way to report an event: hands it to the analytics client's
// main instance, unchanged. Returns at once; never fails.
class MixPanelHelper {
public:
    static void logEvent(const QString &event, const QVariantMap &properties = {});
};
