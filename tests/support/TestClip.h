#pragma once

#include <QSize>
#include <QString>

namespace TestHelpers {

// Writes a portrait H.264 test pattern clip (30 fps, no sound) with ffmpeg;
// false when ffmpeg is missing or fails.
bool makeTestClip(const QString &path, QSize size, double seconds);

} // namespace TestHelpers
