#pragma once

#include <QSize>
#include <QString>

namespace TestHelpers {

// Writes a portrait H.264 test pattern clip (30 fps, no sound) with ffmpeg;
// false when ffmpeg is missing or fails.
bool makeTestClip(const QString &path, QSize size, double seconds);

// The same clip with its index (moov) before its pictures, then edited so
// that the index declares one frame while the data holds them all: what a
// broken muxer leaves, and what leaves a demuxer spinning on that frame.
bool makeUnderIndexedClip(const QString &path, QSize size, double seconds);

// A short AV1 clip (libaom), for a codec with no GStreamer decoder here.
bool makeAv1Clip(const QString &path, QSize size);

} // namespace TestHelpers
