#pragma once

#include <QColor>

class QApplication;

// The app's look: a dark palette and the shared colours.
namespace Theme {
inline const QColor background{0x11, 0x13, 0x16};
inline const QColor panel{0x1B, 0x20, 0x29};
inline const QColor textSecondary{0x9a, 0xa3, 0xb2};
inline const QColor accent{0x3e, 0xe6, 0xff};

void apply(QApplication &app);
} // namespace Theme
