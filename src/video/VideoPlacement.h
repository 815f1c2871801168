#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>

// How a picture fills a view, as AVLayerVideoGravity names it: whole and
// centred (letterboxed), cropped to the view's shape, or stretched.
enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

namespace VideoPlacement {

// Where a picture of `image`'s size goes in `bounds` (target) and which
// part of it shows (source), for a gravity.
void place(VideoGravity gravity, QSize image, QRect bounds, QRectF *source, QRectF *target);

} // namespace VideoPlacement
