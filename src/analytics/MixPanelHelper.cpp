/*
 * Forwards events to the main analytics client; while none exists they are dropped silently.
 */
#include "analytics/MixPanelHelper.h"

#include "analytics/AnalyticsClient.h"

void MixPanelHelper::logEvent(const QString &event, const QVariantMap &properties)
{
    if (AnalyticsClient *client = AnalyticsClient::mainInstance())
        client->track(event, properties);
}
