/*
 * Works out which part of a picture to draw and where in the view, using one scale for both sides
 * unless the picture is stretched.
 */
#include "video/VideoPlacement.h"

#include <algorithm>

namespace VideoPlacement {

void place(VideoGravity gravity, QSize image, QRect bounds, QRectF *source, QRectF *target)
{
    *source = QRectF(QPointF(0, 0), QSizeF(image));
    *target = QRectF(bounds);
    // The full rectangles already mean a stretch; an empty size also stops here, before the
    // divisions.
    if (gravity == VideoGravity::Resize || image.isEmpty() || bounds.isEmpty())
        return;
    const double sx = double(bounds.width()) / image.width();
    const double sy = double(bounds.height()) / image.height();
    if (gravity == VideoGravity::ResizeAspectFill) {
        // Crop the image, centred, to the view's shape.
        const double s = std::max(sx, sy);
        // A 200x100 image in a 100x100 view has s = 1, so visible is 100x100 from x = 50.
        const QSizeF visible(bounds.width() / s, bounds.height() / s);
        *source
            = QRectF(QPointF((image.width() - visible.width()) / 2, (image.height() - visible.height()) / 2), visible);
    } else {
        const double s = std::min(sx, sy);
        const QSizeF shown(image.width() * s, image.height() * s);
        *target = QRectF(QPointF(bounds.x() + (bounds.width() - shown.width()) / 2,
                                 bounds.y() + (bounds.height() - shown.height()) / 2),
                         shown);
    }
}

} // namespace VideoPlacement
