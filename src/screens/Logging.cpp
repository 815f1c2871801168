/*
 * Defines the screens' log category, with debug messages off by default.
 */
#include "screens/Logging.h"

Q_LOGGING_CATEGORY(lcScreens, "ampora.screens", QtInfoMsg)
