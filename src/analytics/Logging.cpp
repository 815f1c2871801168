/*
 * Defines the analytics log category, silent below info level by default.
 */
#include "analytics/Logging.h"

Q_LOGGING_CATEGORY(lcAnalytics, "ampora.analytics", QtInfoMsg)
