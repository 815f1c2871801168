#pragma once

class QObject;

// Loads the video stack (the media backend and the H.264 decoder, a hundred
// or so libraries) while the app is idle, by decoding one frame of a cached
// design, so that a charge request later does not wait for it.
void warmUpMediaStack(QObject *context);
