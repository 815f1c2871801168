/*
 * Defines the log category the media code shares.
 */
#include "media/Logging.h"

// Debug messages stay off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcMedia, "ampora.media", QtInfoMsg)
