#pragma once

#include <QLoggingCategory>

// Diagnostics of this layer ("ampora.charging"); QT_LOGGING_RULES turns them on or off.
Q_DECLARE_LOGGING_CATEGORY(lcCharging)
