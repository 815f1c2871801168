/*
 * Draws the latest video frame with OpenGL, leaving the colour conversion and scaling to a
 * fragment shader. setFrame() stores a frame and asks for a repaint. The upload and the drawing
 * happen inside paintGL(), where the context is current. upload() copies the pixels into textures
 * and records their layout, size and colours, which the rest of paintGL() turns into shader
 * uniforms. Later paints without a new frame reuse those textures, so the decoder's buffer isn't
 * needed after an upload. Pixel formats that can't go up as planes are first converted to an RGB
 * image on the CPU.
 */
#include "video/GpuVideoView.h"

#include "core/Trace.h"
#include "video/FrameScaler.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cmath>

#ifndef GL_RED
// OpenGL ES 2 headers lack some of these names. They are defined here so the code compiles there
// too, and the choice whether to use them is made at run time in initializeGL().
#define GL_RED 0x1903
#endif
#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace {

using Format = VideoFrame::PixelFormat;

// Chroma subsampling of the layouts taken as planes, as log2 across, down.
QPoint chromaShift(Format format)
{
    // Must agree with takesPlanes(): a subsampled format added there needs its shift here too. The
    // default also serves Format::Invalid, which upload() records for RGB pictures, so their crop
    // isn't moved.
    switch (format) {
    case Format::I420:
    case Format::YV12:
    case Format::NV12:
    case Format::NV21:
        return {1, 1};
    case Format::Y42B:
        return {1, 0};
    default:
        return {0, 0};
    }
}

// The sampling follows our CPU kernel's exactly: pixel centres mapped
// through the crop, samples clamped to the crop's edge, and 4:2:0 chroma
// co-sited with the left luma column and between two luma rows.
const char *const kVertex = R"(
attribute vec2 position;
uniform vec4 lumaRect; // left, top, right, bottom, in luma texture coordinates
varying vec2 lumaCoord;
void main()
{
    vec2 t = position * 0.5 + 0.5;
    lumaCoord = vec2(mix(lumaRect.x, lumaRect.z, t.x), mix(lumaRect.w, lumaRect.y, t.y));
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// One source for all layouts: program() puts RGB, SEMIPLANAR and CHROMA defines in front of it.
// Neutral chroma is the byte 128, hence the 128.0 / 255.0 taken off before scaling.
const char *const kFragment = R"(
#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#endif
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform vec4 lumaClamp;
uniform vec4 chromaClamp;
uniform vec2 chromaScale;
uniform vec2 chromaOffset;
uniform vec3 range; // luma offset, luma scale, chroma scale
uniform vec4 matrix; // R from V, G from U, G from V, B from U
uniform bool swapUV;
varying vec2 lumaCoord;
void main()
{
    vec2 lc = clamp(lumaCoord, lumaClamp.xy, lumaClamp.zw);
#ifdef RGB
    gl_FragColor = vec4(texture2D(planeY, lc).bgr, 1.0);
#else
    vec2 cc = clamp(lumaCoord * chromaScale + chromaOffset, chromaClamp.xy, chromaClamp.zw);
    float y = (texture2D(planeY, lc).r - range.x) * range.y;
#ifdef SEMIPLANAR
    vec2 uv = texture2D(planeU, cc).CHROMA;
#else
    vec2 uv = vec2(texture2D(planeU, cc).r, texture2D(planeV, cc).r);
#endif
    if (swapUV)
        uv = uv.yx;
    uv = (uv - 128.0 / 255.0) * range.z;
    gl_FragColor = vec4(y + matrix.x * uv.y, y - matrix.y * uv.x - matrix.z * uv.y, y + matrix.w * uv.x, 1.0);
#endif
}
)";

// Clip-space corners in triangle strip order. The quad fills the viewport, so paintGL() places the
// picture through glViewport and not through these numbers.
constexpr GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

} // namespace

GpuVideoView::GpuVideoView(QWidget *parent)
    : QOpenGLWidget(parent)
{
    // Until a frame comes the parent shows through, as with the CPU path.
    hide();
}

GpuVideoView::~GpuVideoView()
{
    // Textures and programs can only be deleted with their context current. There is no context if
    // the widget was never shown, and then there is nothing to delete.
    if (context()) {
        makeCurrent();
        releaseGl();
        doneCurrent();
    }
}

// Formats refused here still get displayed, through the CPU conversion in upload().
bool GpuVideoView::takesPlanes(Format format)
{
    switch (format) {
    case Format::I420:
    case Format::YV12:
    case Format::Y42B:
    case Format::NV12:
    case Format::NV21:
        return true;
    default:
        return false;
    }
}

void GpuVideoView::setFrame(const VideoFrame &frame)
{
    if (!frame.isValid())
        return;
    // A frame that arrives before the last one was painted replaces it, so just the newest is
    // uploaded. An invalid frame changes nothing and the current picture stays.
    pending_ = frame;
    pendingImage_ = QImage();
    dirty_ = true;
    if (isHidden())
        show();
    update();
}

void GpuVideoView::releaseFrame()
{
    // Not uploaded yet: keep a picture of it instead of the buffer.
    if (pending_.isValid())
        pendingImage_ = FrameScaler::toImage(pending_);
    // After an upload pending_ is already empty, so no conversion is made and the textures go on
    // showing the picture. dirty_ is left as it was: a frame still waiting is uploaded from
    // pendingImage_ at the next paint.
    pending_ = VideoFrame();
}

void GpuVideoView::setVideoGravity(VideoGravity gravity)
{
    if (gravity_ == gravity)
        return;
    gravity_ = gravity;
    update();
}

void GpuVideoView::initializeGL()
{
    // A new context (the widget moved to another window): nothing of the
    // old one is valid.
    textures_ = {};
    textureSizes_ = {};
    textureChannels_ = {};
    for (auto &p : programs_)
        p.reset();
    layout_ = Layout::None;
    // Anything still waiting has to go up into the new context, even if dirty_ was clear.
    dirty_ = dirty_ || pending_.isValid() || !pendingImage_.isNull();
    // Qt may destroy the context before this widget, for example when it changes window, so the GL
    // objects are released while that context still exists.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGl();
        doneCurrent();
    });
    initializeOpenGLFunctions();
    QOpenGLContext *ctx = context();
    const int major = ctx->format().majorVersion();
    if (ctx->isOpenGLES()) {
        // One- and two-channel textures (GL_RED, GL_RG) need ES 3, desktop GL 3 or the extension.
        // Without them uploadPlane() falls back to luminance formats.
        redGreen_ = major >= 3;
        rowLength_ = major >= 3 || ctx->hasExtension("GL_EXT_unpack_subimage");
    } else {
        redGreen_ = major >= 3 || ctx->hasExtension("GL_ARB_texture_rg");
        rowLength_ = true;
    }
}

void GpuVideoView::releaseGl()
{
    for (GLuint &t : textures_) {
        if (t)
            glDeleteTextures(1, &t);
        t = 0;
    }
    for (auto &p : programs_)
        p.reset();
    // With no layout, upload() reports nothing to draw until new pixels have gone up.
    layout_ = Layout::None;
}

QOpenGLShaderProgram *GpuVideoView::program(Layout layout)
{
    auto &slot = programs_[size_t(layout)];
    if (slot)
        return slot.get();
    // GLSL 1.00/1.10 as compatibility and ES contexts take it: Qt's default
    // format, which QOpenGLWidget asks for.
    QByteArray defines;
    if (layout == Layout::Rgb)
        defines += "#define RGB\n";
    // Luminance-alpha textures return their second byte in alpha, not green, so the swizzle has to
    // match the format uploadPlane() picks.
    if (layout == Layout::SemiPlanar)
        defines += redGreen_ ? "#define SEMIPLANAR\n#define CHROMA rg\n" : "#define SEMIPLANAR\n#define CHROMA ra\n";
    auto p = std::make_unique<QOpenGLShaderProgram>();
    if (!p->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex)
        || !p->addShaderFromSourceCode(QOpenGLShader::Fragment, defines + kFragment)) {
        return nullptr;
    }
    // Attribute locations take effect at link time, so this has to come before link().
    p->bindAttributeLocation("position", 0);
    if (!p->link())
        return nullptr;
    p->bind();
    p->setUniformValue("planeY", 0);
    p->setUniformValue("planeU", 1);
    p->setUniformValue("planeV", 2);
    // Cached only once linked. After a failure the slot stays empty, and the next paint tries
    // again.
    slot = std::move(p);
    return slot.get();
}

void GpuVideoView::uploadPlane(int index, int width, int height, int channels, const uchar *bits, int stride)
{
    GLuint &texture = textures_[size_t(index)];
    GLenum format = GL_RGBA;
    GLint internal = GL_RGBA;
    if (channels == 1) {
        format = redGreen_ ? GL_RED : GL_LUMINANCE;
        internal = redGreen_ ? GL_R8 : GL_LUMINANCE;
    } else if (channels == 2) {
        format = redGreen_ ? GL_RG : GL_LUMINANCE_ALPHA;
        internal = redGreen_ ? GL_RG8 : GL_LUMINANCE_ALPHA;
    }
    glActiveTexture(GL_TEXTURE0 + GLenum(index));
    if (!texture)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const QSize size(width, height);
    // Storage is allocated again only when the size or channel count changes, as when plane 0 goes
    // from one-byte luma to four-byte RGB. Otherwise the upload below overwrites the existing
    // texture.
    if (textureSizes_[size_t(index)] != size || textureChannels_[size_t(index)] != channels) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
        textureSizes_[size_t(index)] = size;
        textureChannels_[size_t(index)] = channels;
    }
    // GL assumes rows start on 4-byte boundaries by default: a tight one-channel plane 1001 wide
    // would be read as if its rows were 1004 bytes apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const int rowBytes = width * channels;
    // Read in place from the decoder's buffer, whatever its row padding.
    if (stride == rowBytes || (rowLength_ && stride % channels == 0)) {
        // Row length counts pixels, not bytes: a two-channel plane 1000 wide with a stride of 2048
        // gives 1024. It goes back to 0 afterwards because tight planes are uploaded without
        // setting it.
        if (stride != rowBytes)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / channels);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, bits);
        if (stride != rowBytes)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        for (int y = 0; y < height; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, format, GL_UNSIGNED_BYTE, bits + qsizetype(y) * stride);
    }
}

bool GpuVideoView::upload()
{
    if (!dirty_)
        return layout_ != Layout::None;
    dirty_ = false;
    // Taken out of the members, so this reference to the decoder's buffer ends with the function.
    // glTexSubImage2D has copied the pixels by then.
    const VideoFrame frame = std::exchange(pending_, VideoFrame());
    QImage image = std::exchange(pendingImage_, QImage());
    if (frame.isValid() && takesPlanes(frame.pixelFormat())) {
        const Format format = frame.pixelFormat();
        const QPoint shift = chromaShift(format);
        const QSize size = frame.size();
        // Rounded up, so an odd last column or row keeps its chroma: 5 luma columns at shift 1
        // give (5 + 1) >> 1 = 3 samples.
        const QSize chroma((size.width() + (1 << shift.x()) - 1) >> shift.x(),
                           (size.height() + (1 << shift.y()) - 1) >> shift.y());
        const bool semi = format == Format::NV12 || format == Format::NV21;
        if (frame.planeCount() < (semi ? 2 : 3))
            return false;
        uploadPlane(0, size.width(), size.height(), 1, frame.bits(0), frame.bytesPerLine(0));
        if (semi) {
            uploadPlane(1, chroma.width(), chroma.height(), 2, frame.bits(1), frame.bytesPerLine(1));
        } else {
            // YV12 keeps V before U: bind them where U and V are expected.
            const int u = format == Format::YV12 ? 2 : 1, v = 3 - u;
            uploadPlane(1, chroma.width(), chroma.height(), 1, frame.bits(u), frame.bytesPerLine(u));
            uploadPlane(2, chroma.width(), chroma.height(), 1, frame.bits(v), frame.bytesPerLine(v));
        }
        layout_ = semi ? Layout::SemiPlanar : Layout::Planar;
        // NV21 interleaves V before U, which can't be solved by choosing planes as for YV12, so
        // the shader swaps the pair.
        swapUV_ = format == Format::NV21;
        size_ = size;
        chromaSize_ = chroma;
        format_ = format;
        colours_ = frame.colours();
        return true;
    }
    // Packed and RGB layouts: converted on the CPU at their own size.
    if (frame.isValid())
        image = FrameScaler::toImage(frame);
    if (image.isNull())
        return layout_ != Layout::None;
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    // On little-endian machines Format_RGB32 lies in memory as B, G, R, X. It is uploaded as RGBA,
    // and the shader's .bgr puts red and blue back in place.
    uploadPlane(0, image.width(), image.height(), 4, image.constBits(), int(image.bytesPerLine()));
    layout_ = Layout::Rgb;
    swapUV_ = false;
    size_ = image.size();
    chromaSize_ = size_;
    format_ = Format::Invalid;
    return true;
}

void GpuVideoView::paintGL()
{
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    // Clears the whole widget, so whatever the picture doesn't cover is black.
    glClear(GL_COLOR_BUFFER_BIT);
    if (!upload())
        return;
    QOpenGLShaderProgram *p = program(layout_);
    if (!p)
        return;

    QRectF source;
    QRectF target;
    VideoPlacement::place(gravity_, size_, rect(), &source, &target);
    // Placement is worked out in logical units, while the viewport needs device pixels.
    const qreal dpr = devicePixelRatioF();
    const QSize sizePx = (target.size() * dpr).toSize();
    const QPoint topLeft = (target.topLeft() * dpr).toPoint();
    if (sizePx.isEmpty())
        return;
    // The crop on whole pixels, starting on a chroma sample.
    QRect crop = source.toRect().intersected(QRect(QPoint(0, 0), size_));
    const QPoint shift = chromaShift(format_);
    const int right = crop.right(), bottom = crop.bottom();
    // Rounds down to a multiple of the subsampling, so at shift 1 a left edge of 7 becomes 6. The
    // right and bottom edges stay where they were.
    crop.setLeft(crop.left() & ~((1 << shift.x()) - 1));
    crop.setTop(crop.top() & ~((1 << shift.y()) - 1));
    crop.setRight(right);
    crop.setBottom(bottom);
    if (crop.isEmpty())
        return;

    const int fboHeight = int(std::lround(height() * dpr));
    // GL counts rows from the bottom: in a 1000-pixel-high buffer, a picture 600 high whose top is
    // at 100 starts at 1000 - 100 - 600 = 300.
    glViewport(topLeft.x(), fboHeight - topLeft.y() - sizePx.height(), sizePx.width(), sizePx.height());
    p->bind();
    const float w = float(size_.width()), h = float(size_.height());
    p->setUniformValue("lumaRect", QVector4D(float(crop.left()) / w, float(crop.top()) / h,
                                             float(crop.left() + crop.width()) / w,
                                             float(crop.top() + crop.height()) / h));
    // Half a texel inside the crop, so linear filtering at the edge doesn't blend in pixels from
    // outside it.
    p->setUniformValue("lumaClamp", QVector4D((float(crop.left()) + 0.5f) / w, (float(crop.top()) + 0.5f) / h,
                                              (float(crop.left() + crop.width()) - 0.5f) / w,
                                              (float(crop.top() + crop.height()) - 0.5f) / h));
    if (layout_ != Layout::Rgb) {
        const float cw = float(chromaSize_.width()), ch = float(chromaSize_.height());
        const int cx = crop.left() >> shift.x(), cy = crop.top() >> shift.y();
        const int cn = (crop.width() + (1 << shift.x()) - 1) >> shift.x();
        const int cm = (crop.height() + (1 << shift.y()) - 1) >> shift.y();
        // Luma coordinate t falls on chroma sample (t * w - 0.5) / 2 across
        // and (t * h - 1) / 2 down (4:2:0), in texture terms below.
        const bool halfDown = shift.y() == 1;
        // Adding 0.5 to a sample index gives its texel centre, so across it is t * w / 2 + 0.25
        // and down t * h / 2. The first luma column, t * w = 0.5, lands on 0.5, the centre of
        // chroma column 0.
        p->setUniformValue("chromaScale", QVector2D(w / 2 / cw, halfDown ? h / 2 / ch : 1.0f));
        p->setUniformValue("chromaOffset", QVector2D(0.25f / cw, 0.0f));
        p->setUniformValue("chromaClamp", QVector4D((float(cx) + 0.5f) / cw, (float(cy) + 0.5f) / ch,
                                                    (float(cx + cn) - 0.5f) / cw, (float(cy + cm) - 0.5f) / ch));
        const double kr = colours_.kr(), kb = colours_.kb(), kg = 1 - kr - kb;
        const bool full = colours_.fullRange;
        // Limited range puts luma at 16 to 235 and chroma at 16 to 240. Luma 235 becomes (235 -
        // 16) / 219 = 1, and chroma 240 becomes (240 - 128) / 224 = 0.5.
        p->setUniformValue("range", QVector3D(full ? 0.0f : 16.0f / 255.0f, full ? 1.0f : 255.0f / 219.0f,
                                              full ? 1.0f : 255.0f / 224.0f));
        // Derived from the frame's own luma weights: kr = 0.299 and kb = 0.114 give about 1.402,
        // 0.344, 0.714 and 1.772.
        p->setUniformValue("matrix", QVector4D(float(2 * (1 - kr)), float(2 * kb * (1 - kb) / kg),
                                               float(2 * kr * (1 - kr) / kg), float(2 * (1 - kb))));
        p->setUniformValue("swapUV", GLint(swapUV_ ? 1 : 0));
    }
    // Uploads happen only for new frames, so the bindings are set again for each paint. The RGB
    // shader samples unit 0 alone, whatever the other two hold.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, textures_[size_t(i)]);
    }
    p->enableAttributeArray(0);
    p->setAttributeArray(0, GL_FLOAT, kQuad, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p->disableAttributeArray(0);
    glActiveTexture(GL_TEXTURE0);
    // Counts only paints that reached the draw call, so the mark is made once, for the first
    // picture drawn.
    if (++paints_ == 1)
        Trace::mark("first-video-frame");
}
