#pragma once

#include <QString>

// Which way video frames reach the screen, decided once per process.
//
// Gpu: the frame's planes go up as textures and a shader converts and scales
// them (GpuVideoView). Cpu: our converter writes RGB into the window's
// backing store (PlayerLayer's own painting). The GPU path is only taken
// where OpenGL runs on graphics hardware: a software rasteriser (Mesa's
// llvmpipe, softpipe, swrast) would do on the processor what the CPU path
// already does better, and would also move the whole window to GL
// composition. Without a graphics device node, or on a platform that does
// not compose widgets through OpenGL (offscreen), nothing is probed.
// AMPORA_VIDEO_PATH=gpu or =cpu forces one (the GPU path still needs an
// OpenGL context of some kind).
class VideoPath {
public:
    enum class Kind { Cpu, Gpu };

    struct Decision {
        Kind kind = Kind::Cpu;
        // GL_RENDERER of the context probed; empty when none could be made
        // or none was probed (CPU forced, no graphics device, a platform
        // without GL composition).
        QString renderer;
        // Why, in a few words, for the log line.
        QString reason;
    };

    // The process's decision: made (and logged, one info line in
    // ampora.video) on the first call, the same afterwards.
    static const Decision &current();

    // The rule itself, for a forced value (the environment's, may be empty)
    // and a renderer (empty: no OpenGL context could be made).
    static Decision decide(const QString &forced, const QString &renderer);
    // Whether a GL_RENDERER string names a software rasteriser.
    static bool isSoftwareRenderer(const QString &renderer);
    // GL_RENDERER of a context made the way Qt makes one for a window here;
    // empty when the platform has no OpenGL or the context fails.
    static QString probeRenderer();
};
