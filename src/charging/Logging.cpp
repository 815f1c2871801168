/*
 * Defines the layer's log category, with debug messages off by default.
 */
#include "charging/Logging.h"

Q_LOGGING_CATEGORY(lcCharging, "ampora.charging", QtInfoMsg)
