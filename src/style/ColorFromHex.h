#pragma once

#include <QColor>
#include <QString>

// A colour from hex text: 3 digits (RGB), 6 (RRGGBB) or 8 (AARRGGBB), with
// any leading "#" or other non-alphanumeric characters at either end
// ignored. Digits are scanned up to the first non-hex character (an
// optional "0x" first); any other length gives opaque black.
QColor colorFromHex(const QString &text);
