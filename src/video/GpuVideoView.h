#pragma once

#include "media/VideoFrame.h"
#include "video/VideoPlacement.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <array>
#include <memory>

class QOpenGLShaderProgram;

// The GPU way to show video frames: the planes of a decoded frame go up as
// textures as they are (Y, U and V, or Y and interleaved UV) and a shader
// converts them to RGB with the frame's matrix and range and scales them
// bilinearly, placed by the same gravities as PlayerLayer. Layouts it cannot
// take as planes are converted on the CPU at their own size and only scaled
// here.
//
// A QOpenGLWidget rather than QRhi: QRhi is private API in Qt 6.4 (no
// compatibility between minor versions, and a build tied to one exact Qt),
// and widgets compose through OpenGL anyway. A QOpenGLWidget renders into a
// texture that Qt composes with the window's backing store, so the labels
// painted above it stay visible, which a native child window would hide.
//
// It is a child of a PlayerLayer, which chooses it (see VideoPath) and hands
// it the frames. Hidden until the first frame, so that the parent shows
// through until then. Qt moves the whole window to GL composition as soon as
// the view is its child (recreating a window already shown), and keeps it
// there after the view is gone.
class GpuVideoView : public QOpenGLWidget, private QOpenGLFunctions {
    Q_OBJECT
public:
    explicit GpuVideoView(QWidget *parent = nullptr);
    ~GpuVideoView() override;

    // Whether a frame's planes go up as they are; other layouts are
    // converted on the CPU first.
    static bool takesPlanes(VideoFrame::PixelFormat format);

    // Shows this frame from the next paint. Its buffer is held until it has
    // been uploaded.
    void setFrame(const VideoFrame &frame);
    // Lets go of the frame's buffer, keeping its picture on screen.
    void releaseFrame();
    void setVideoGravity(VideoGravity gravity);

    // Paints that drew a frame.
    quint64 paints() const { return paints_; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    enum class Layout { None, Planar, SemiPlanar, Rgb };
    bool upload();
    void uploadPlane(int index, int width, int height, int channels, const uchar *bits, int stride);
    QOpenGLShaderProgram *program(Layout layout);
    void releaseGl();

    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    // Waiting for upload: a frame, or a picture of one already released.
    VideoFrame pending_;
    QImage pendingImage_;
    bool dirty_ = false;

    // What the textures hold.
    Layout layout_ = Layout::None;
    QSize size_;
    QSize chromaSize_;
    VideoFrame::PixelFormat format_ = VideoFrame::PixelFormat::Invalid;
    YuvColours colours_;
    bool swapUV_ = false;

    bool redGreen_ = false; // GL_R8/GL_RG8, else luminance (+ alpha) textures
    bool rowLength_ = false; // GL_UNPACK_ROW_LENGTH
    std::array<GLuint, 3> textures_{};
    std::array<QSize, 3> textureSizes_{};
    std::array<int, 3> textureChannels_{};
    std::array<std::unique_ptr<QOpenGLShaderProgram>, 4> programs_;
    quint64 paints_ = 0;
};
