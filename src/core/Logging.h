#pragma once

#include <QLoggingCategory>

// Diagnostics of this layer ("ampora.platform"); QT_LOGGING_RULES turns them on or off.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
