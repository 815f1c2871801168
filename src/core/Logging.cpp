/*
 * Defines the lcPlatform logging category, with debug messages off by default.
 */
#include "core/Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "ampora.platform", QtInfoMsg)
