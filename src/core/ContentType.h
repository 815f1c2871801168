#pragma once

#include <QByteArray>

namespace ContentType {
// Error and login pages come back as text documents (text/*, JSON, XML,
// HTML, scripts); media never does. No type at all is no document.
bool isDocument(const QByteArray &contentType);
} // namespace ContentType
