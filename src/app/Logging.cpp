/*
 * Defines the app's log category; debug messages are off by default.
 */
#include "app/Logging.h"

Q_LOGGING_CATEGORY(lcApp, "ampora.app", QtInfoMsg)
