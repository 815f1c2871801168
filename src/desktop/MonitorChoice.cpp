/*
 * Picks a monitor or moves a frame from Qt's current screen list, taking the monitor under a
 * frame's centre as the one it is on.
 */
#include "desktop/MonitorChoice.h"

#include <QGuiApplication>
#include <QScreen>

namespace MonitorChoice {

QScreen *fullScreenTarget(QRect frame, QScreen *shownOn, bool primary)
{
    QScreen *main = QGuiApplication::primaryScreen();
    if (primary)
        return main;
    if (QScreen *screen = QGuiApplication::screenAt(frame.center()))
        return screen;
    // shownOn may be a monitor that is gone, so its pointer is only compared with the current
    // list, not dereferenced.
    return shownOn && QGuiApplication::screens().contains(shownOn) ? shownOn : main;
}

QRect placeOn(QRect frame, QScreen *screen)
{
    if (!screen || QGuiApplication::screenAt(frame.center()) == screen)
        return frame;
    frame.moveCenter(screen->availableGeometry().center());
    return frame;
}

QScreen *afterRemoval(QRect was)
{
    QScreen *now = QGuiApplication::screenAt(was.center());
    // The centre alone is not enough: a 1920x1080 frame at 0,0 has its centre on a 1280x1024
    // monitor there, yet is not contained, so it moves.
    if (now && now->geometry().contains(was) && QGuiApplication::screens().contains(now))
        return nullptr;
    return QGuiApplication::primaryScreen();
}

QRect placeToReturnTo(QRect place, QScreen *shownOn)
{
    if (QGuiApplication::screenAt(place.center()))
        return place;
    QScreen *to = shownOn && QGuiApplication::screens().contains(shownOn) ? shownOn : QGuiApplication::primaryScreen();
    if (!to)
        return {};
    place.moveCenter(to->availableGeometry().center());
    return place;
}

} // namespace MonitorChoice
