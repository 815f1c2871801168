#pragma once

#include <QRectF>

class QWidget;

// What kind of device the screens are laid out for. The desktop has no
// fixed answer: a window whose shorter side is at least 768 logical pixels
// (the narrowest tablet in portrait) gets the tablet idiom, anything
// smaller the phone idiom. Without a window, the primary screen's
// available area decides the same way.
enum class UserInterfaceIdiom { phone, pad };

namespace Screen {

inline constexpr qreal kTabletShorterSide = 768;

// The primary screen's bounds in points (logical pixels), origin 0,0.
QRectF mainBounds();

// The idiom for the application's key window.
UserInterfaceIdiom userInterfaceIdiom();
// The idiom a window of this size gets.
UserInterfaceIdiom idiomForSize(const QSizeF &size);

} // namespace Screen
