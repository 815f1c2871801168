/*
 * Defines the catalog's log category; debug messages are off by default.
 */
#include "catalog/Logging.h"

Q_LOGGING_CATEGORY(lcCatalog, "ampora.catalog", QtInfoMsg)
