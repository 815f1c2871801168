/*
 * Chooses between phone and tablet layout from the shorter side of the visible key window, or of
 * the primary screen when there is no such window.
 */
#include "ui/Screen.h"

#include "ui/Application.h"
#include "ui/Window.h"

#include <QGuiApplication>
#include <QScreen>

namespace Screen {

QRectF mainBounds()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(QPointF(0, 0), screen->size()) : QRectF();
}

UserInterfaceIdiom idiomForSize(const QSizeF &size)
{
    // The limit is inclusive: 1024 x 768 gives pad, 1024 x 700 gives phone.
    return qMin(size.width(), size.height()) >= kTabletShorterSide ? UserInterfaceIdiom::pad
                                                                   : UserInterfaceIdiom::phone;
}

UserInterfaceIdiom userInterfaceIdiom()
{
    if (const Window *window = Application::shared().keyWindow(); window && window->isVisible())
        return idiomForSize(window->size());
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without any screen the answer falls back to phone.
    return screen ? idiomForSize(screen->availableSize()) : UserInterfaceIdiom::phone;
}

} // namespace Screen
