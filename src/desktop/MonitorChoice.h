#pragma once

#include <QRect>

class QScreen;

// Which monitor a window's full screen takes, and where the window goes so
// that a window manager gives it that one. Only monitors Qt knows now are
// ever chosen.
namespace MonitorChoice {

// The monitor of a window whose frame is at `frame`: where its centre is
// (or was, when minimised), else the one it was last shown on, else the
// primary. `primary` forces the primary (a start by a charge, which the
// user did not place).
QScreen *fullScreenTarget(QRect frame, QScreen *shownOn, bool primary);

// Where a frame goes to be on `screen`, keeping its size: centred in the
// monitor's available area; the frame itself when it is there already.
QRect placeOn(QRect frame, QScreen *screen);

// After a monitor went away: the one a full-screen frame that was at `was`
// moves to, or nullptr when it is still wholly on a monitor that remains.
QScreen *afterRemoval(QRect was);

// A window's place before full screen, to go back to: the place itself
// while a monitor holds its centre, else centred on `shownOn` (or the
// primary). Null when there is no monitor at all.
QRect placeToReturnTo(QRect place, QScreen *shownOn);

} // namespace MonitorChoice
