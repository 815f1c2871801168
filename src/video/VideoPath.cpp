#include "video/VideoPath.h"

#include "video/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

namespace {

QString forcedPath()
{
    return qEnvironmentVariable("AMPORA_VIDEO_PATH").trimmed().toLower();
}

// Hardware OpenGL goes through a device node: a DRM one for Mesa's drivers,
// NVIDIA's own, or WSL's. Without any, only a software rasteriser could
// answer the probe, and loading one costs about a quarter of a second and
// 60 MB of memory on the first show.
bool hasGpuDevice()
{
    const QDir dri(QStringLiteral("/dev/dri"));
    if (!dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System).isEmpty())
        return true;
    return !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("nvidia[0-9]*")}, QDir::System).isEmpty()
        || QFileInfo::exists(QStringLiteral("/dev/dxg"));
}

// QOpenGLWidget needs a platform that composes widget windows through
// OpenGL: the desktop ones. Offscreen, minimal, VNC and framebuffer
// platforms refuse it and the video would not show.
bool composesThroughGl()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland")) || name == QLatin1String("eglfs");
}

} // namespace

bool VideoPath::isSoftwareRenderer(const QString &renderer)
{
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString VideoPath::probeRenderer()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    // The default format is what QOpenGLWidget asks for, so the renderer is
    // the one the window would get.
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QStringLiteral("unknown renderer");
    context.doneCurrent();
    return renderer;
}

VideoPath::Decision VideoPath::decide(const QString &forced, const QString &renderer)
{
    Decision d;
    d.renderer = renderer;
    if (forced == QLatin1String("cpu")) {
        d.reason = QStringLiteral("forced by AMPORA_VIDEO_PATH");
    } else if (renderer.isEmpty()) {
        d.reason = QStringLiteral("no OpenGL context");
    } else if (forced == QLatin1String("gpu")) {
        d.kind = Kind::Gpu;
        d.reason = QStringLiteral("forced by AMPORA_VIDEO_PATH");
    } else if (isSoftwareRenderer(renderer)) {
        d.reason = QStringLiteral("OpenGL renders in software");
    } else {
        d.kind = Kind::Gpu;
        d.reason = QStringLiteral("OpenGL renders in hardware");
    }
    return d;
}

const VideoPath::Decision &VideoPath::current()
{
    static const Decision decision = [] {
        const QString forced = forcedPath();
        if (!forced.isEmpty() && forced != QLatin1String("cpu") && forced != QLatin1String("gpu"))
            qCWarning(lcVideo).noquote() << "AMPORA_VIDEO_PATH must be gpu or cpu, not" << forced << "- ignored";
        // Forced to the CPU, or with no graphics device, nothing of OpenGL
        // is loaded at all.
        const bool platform = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && composesThroughGl();
        const bool device = forced == QLatin1String("gpu") || hasGpuDevice();
        const bool probe = forced != QLatin1String("cpu") && platform && device;
        const QString renderer = probe ? probeRenderer() : QString();
        Decision d = decide(forced, renderer);
        if (forced != QLatin1String("cpu") && !platform)
            d.reason = QStringLiteral("the %1 platform does not compose widgets through OpenGL")
                           .arg(QGuiApplication::platformName());
        else if (forced != QLatin1String("cpu") && !device)
            d.reason = QStringLiteral("no graphics device (/dev/dri, /dev/nvidia*, /dev/dxg)");
        qCInfo(lcVideo).noquote() << "video frames are presented on the"
                                  << (d.kind == Kind::Gpu ? "GPU path (textures and a shader)" : "CPU path")
                                  << "- GL renderer:"
                                  << (!probe ? QStringLiteral("not probed")
                                             : renderer.isEmpty() ? QStringLiteral("none") : renderer)
                                  << "-" << d.reason;
        return d;
    }();
    return decision;
}
