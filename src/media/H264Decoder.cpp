/*
 * Implements a GStreamer video decoder element on top of libavcodec and registers it for H.264.
 * setFormat() opens a codec context for the stream; handleFrame() sends it one packet per frame,
 * and receive() pulls out whatever pictures are ready. Each picture carries its frame's number in
 * pts, by which output() finds the GStreamer frame again, settles the caps and attaches the
 * pixels, wrapped in place or copied. drain() pushes out what libav still holds, while flush()
 * discards it. Log messages arrive through one process-wide callback, which recognises these
 * decoders by a mutex-guarded set filled in start() and emptied in stop().
 */
#include "media/H264Decoder.h"
#include "media/Logging.h"

#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// A picture libav did not give back within this many later frames never
// will (the reorder depth of H.264 is at most 16): its frame is let go, so a
// damaged stream cannot pile them up.
constexpr guint32 kGhostDistance = 40;
// Pictures up to this many pixels (a phone design, a 1080p film) decode on
// one thread.
constexpr gint64 kOneThreadPixels = gint64(1920) * 1088;

// An instance of the GObject type. GObject allocates it and runs no C++ constructor, so members
// must be plain data set up by instanceInit(). parent has to stay first: the casts between Decoder
// and GstVideoDecoder depend on it.
struct Decoder {
    GstVideoDecoder parent;
    AVCodecContext *context;
    AVFrame *picture;
    GstVideoCodecState *input;
    gboolean videoMeta; // downstream maps frames by their meta
    // What the output caps say, to renegotiate only when it changes.
    int width, height;
    AVPixelFormat format;
    AVColorRange range;
    AVColorSpace space;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
};

// Adds nothing to the base class; it gives decoderType() a class size to register.
struct DecoderClass {
    GstVideoDecoderClass parent;
};

GType decoderType();
Decoder *self(GstVideoDecoder *decoder)
{
    return reinterpret_cast<Decoder *>(decoder);
}

// Takes length-prefixed H.264 with one whole access unit per buffer, the parameter sets coming in
// the caps' codec_data.
GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format = (string) avc, alignment = (string) au, "
                    "profile = (string) { constrained-baseline, baseline, main, extended, high, progressive-high, "
                    "constrained-high }"));

// I420 is the one format offered, so output() has to refuse pictures of another layout.
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                            GST_STATIC_CAPS("video/x-raw, format = (string) I420"));

// One picture's planes, wrapped in GStreamer memory: the picture goes back
// to libav's pool when the last plane is released.
struct Held {
    // A reference of its own to the picture's buffers, made in wrap() and freed with the last
    // plane.
    AVFrame *frame;
    std::atomic<int> planes{3};
};

void releasePlane(gpointer data)
{
    auto *held = static_cast<Held *>(data);
    // Planes may be released on different threads. fetch_sub() returns the count before the
    // subtraction, so the three calls see 3, 2 and 1, and just the one that sees 1 frees the
    // picture.
    if (held->planes.fetch_sub(1) == 1) {
        av_frame_free(&held->frame);
        delete held;
    }
}

// libavcodec's messages. Those of our decoders' contexts (and of their
// threads' copies, which keep `opaque`) go to ampora.media: the first of a
// design at warning level, later ones at debug, so a damaged design that
// loops all night says so once. Set again whenever a decoder opens: loading
// GStreamer's libav plugin replaces it.
// Never destroyed: pipelines may still wind down on GStreamer's threads
// while the process exits and its statics go.
std::mutex &g_logMutex = *new std::mutex;
// The decoders between start() and stop(). A pointer found in a context's opaque is looked up here
// before it is used as an object.
std::set<const Decoder *> &g_decoders = *new std::set<const Decoder *>;
// Designs that have had their warning. Entries stay for the life of the process.
std::set<std::string> &g_designsLogged = *new std::set<std::string>;

// Can be called from libav's own threads, so the shared sets are touched only under g_logMutex.
// The lock is given up before Qt's logging is called, so a message handler never runs while it is
// held.
void logLibav(void *avcl, int level, const char *format, va_list args)
{
    const AVClass *cls = avcl ? *static_cast<const AVClass *const *>(avcl) : nullptr;
    const Decoder *d = nullptr;
    // libav's logging contexts begin with a pointer to their AVClass. The class name is checked
    // first because opaque can be read only from an AVCodecContext.
    if (cls && std::strcmp(cls->class_name, "AVCodecContext") == 0)
        d = static_cast<const Decoder *>(static_cast<AVCodecContext *>(avcl)->opaque);
    if (level > av_log_get_level())
        return;
    std::unique_lock lock(g_logMutex);
    if (!d || !g_decoders.count(d)) {
        // Other users of libavcodec in this process (GStreamer's libav
        // elements): at debug level, as that plugin's own logger would.
        lock.unlock();
        if (lcMedia().isDebugEnabled()) {
            char line[512];
            std::vsnprintf(line, sizeof line, format, args);
            qCDebug(lcMedia, "libav: %s", qPrintable(QString::fromUtf8(line).trimmed()));
        }
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    const QString text = QString::fromUtf8(line).trimmed();
    // Read with the lock still held: stop() needs the same lock to take d out of the set, so the
    // element cannot finish stopping in between.
    const gchar *design = static_cast<const gchar *>(g_object_get_data(G_OBJECT(d), H264Decoder::kDesignKey));
    const std::string key = design ? design : "";
    // The level is tested first, so a message below warning level does not use up the design's
    // single warning. Videos without a design name share one entry.
    if (level <= AV_LOG_WARNING && g_designsLogged.insert(key).second) {
        lock.unlock();
        qCWarning(lcMedia, "H.264 decoder on %s: %s (said once per design)", design ? design : "a video",
                  qPrintable(text));
        return;
    }
    lock.unlock();
    qCDebug(lcMedia, "H.264 decoder on %s: %s", design ? design : "a video", qPrintable(text));
}

// Also forgets the negotiated size and format, so the first picture of the next context goes
// through negotiate() in full. The colour fields may keep old values, as a width of 0 matches no
// picture.
void closeContext(Decoder *d)
{
    avcodec_free_context(&d->context);
    d->width = d->height = 0;
    d->format = AV_PIX_FMT_NONE;
}

gboolean start(GstVideoDecoder *decoder)
{
    Decoder *d = self(decoder);
    {
        // Entered before setFormat() opens a context, so messages from the opening are already
        // recognised as this decoder's.
        std::lock_guard lock(g_logMutex);
        g_decoders.insert(d);
    }
    if (!d->picture)
        d->picture = av_frame_alloc();
    return d->picture != nullptr;
}

gboolean stop(GstVideoDecoder *decoder)
{
    Decoder *d = self(decoder);
    // The context closes while the decoder is still in the set, so what libav logs while closing
    // is still credited to it.
    closeContext(d);
    {
        std::lock_guard lock(g_logMutex);
        g_decoders.erase(d);
    }
    av_frame_free(&d->picture);
    g_clear_pointer(&d->input, gst_video_codec_state_unref);
    return TRUE;
}

// Each change of input format starts with a fresh context. The input state is kept because
// negotiate() passes it on as the reference for the output caps, which take over details such as
// the frame rate.
gboolean setFormat(GstVideoDecoder *decoder, GstVideoCodecState *state)
{
    Decoder *d = self(decoder);
    g_clear_pointer(&d->input, gst_video_codec_state_unref);
    d->input = gst_video_codec_state_ref(state);
    closeContext(d);

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    d->context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!d->context)
        return FALSE;
    // Set before avcodec_open2(), which can already log.
    d->context->opaque = d;
    av_log_set_callback(logLibav);
    if (state->codec_data) {
        GstMapInfo map;
        if (!gst_buffer_map(state->codec_data, &map, GST_MAP_READ))
            return FALSE;
        // libav requires zeroed padding after the extradata because its readers may run past the
        // end. The context owns this memory and frees it when it is closed.
        d->context->extradata = static_cast<uint8_t *>(av_mallocz(map.size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (d->context->extradata) {
            memcpy(d->context->extradata, map.data, map.size);
            d->context->extradata_size = int(map.size);
        }
        // Unmapped before the allocation is checked, so both outcomes release the map.
        gst_buffer_unmap(state->codec_data, &map);
        if (!d->context->extradata)
            return FALSE;
    }
    // A design of phone size decodes in a fraction of its frame time on one
    // core, and frame threads would add only their hand-offs (a tenth more
    // CPU here) and a frame of delay each. Bigger pictures get a thread per
    // core, frames in parallel, as libav's own element does.
    const gint64 pixels = gint64(state->info.width) * state->info.height;
    // The limit is 2088960 pixels: 1920x1080 has 2073600 and gets one thread, 2560x1440 gets one
    // per core up to 16. An unknown size gives 0 pixels and is treated like a big one.
    d->context->thread_count
        = pixels > 0 && pixels <= kOneThreadPixels ? 1 : int(std::min(g_get_num_processors(), 16u));
    d->context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(d->context, codec, nullptr) < 0) {
        closeContext(d);
        return FALSE;
    }
    return TRUE;
}

gboolean decideAllocation(GstVideoDecoder *decoder, GstQuery *query)
{
    // Remembered for output(): planes with libav's own strides can be passed on only if downstream
    // reads the video meta that describes them.
    self(decoder)->videoMeta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    // The base class still has to set up the buffer pool, which copy() draws from.
    return GST_VIDEO_DECODER_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(decoder)))
        ->decide_allocation(decoder, query);
}

bool negotiate(Decoder *d, const AVFrame *picture)
{
    // The usual case, nothing changed since the last picture. The pad is checked too, since it can
    // lose its caps while the picture's properties stay the same.
    if (d->width == picture->width && d->height == picture->height && d->format == picture->format
        && d->range == picture->color_range && d->space == picture->colorspace
        && d->primaries == picture->color_primaries && d->transfer == picture->color_trc
        && gst_pad_has_current_caps(GST_VIDEO_DECODER_SRC_PAD(&d->parent)))
        return true;
    GstVideoCodecState *out = gst_video_decoder_set_output_state(&d->parent, GST_VIDEO_FORMAT_I420, picture->width,
                                                                 picture->height, d->input);
    if (!out)
        return false;
    // What the stream says of its colours wins over the container's defaults.
    GstVideoColorimetry &c = out->info.colorimetry;
    if (picture->color_range == AVCOL_RANGE_JPEG || picture->format == AV_PIX_FMT_YUVJ420P)
        c.range = GST_VIDEO_COLOR_RANGE_0_255;
    else if (picture->color_range == AVCOL_RANGE_MPEG)
        c.range = GST_VIDEO_COLOR_RANGE_16_235;
    // Unspecified and reserved values are skipped, so what the output state already holds stays in
    // place.
    if (picture->colorspace != AVCOL_SPC_UNSPECIFIED && picture->colorspace != AVCOL_SPC_RESERVED)
        c.matrix = gst_video_color_matrix_from_iso(guint(picture->colorspace));
    if (picture->color_primaries != AVCOL_PRI_UNSPECIFIED && picture->color_primaries != AVCOL_PRI_RESERVED)
        c.primaries = gst_video_color_primaries_from_iso(guint(picture->color_primaries));
    if (picture->color_trc != AVCOL_TRC_UNSPECIFIED && picture->color_trc != AVCOL_TRC_RESERVED)
        c.transfer = gst_video_transfer_function_from_iso(guint(picture->color_trc));
    if (GST_VIDEO_INFO_FPS_N(&out->info) > 0) {
        // libav can hold back its reorder depth plus one frame per thread. With a depth of 2 and
        // one thread at 30 fps that is 3 frames, reported as 100 ms.
        const int frames = d->context->has_b_frames + d->context->thread_count;
        const GstClockTime latency = gst_util_uint64_scale_ceil(
            guint64(frames) * GST_SECOND, guint64(GST_VIDEO_INFO_FPS_D(&out->info)), guint64(GST_VIDEO_INFO_FPS_N(&out->info)));
        gst_video_decoder_set_latency(&d->parent, latency, latency);
    }
    // Released only here because c refers to data inside it.
    gst_video_codec_state_unref(out);
    if (!gst_video_decoder_negotiate(&d->parent))
        return false;
    // Recorded only after success, so a failed negotiation is tried again with the next picture.
    d->width = picture->width;
    d->height = picture->height;
    d->format = AVPixelFormat(picture->format);
    d->range = picture->color_range;
    d->space = picture->colorspace;
    d->primaries = picture->color_primaries;
    d->transfer = picture->color_trc;
    return true;
}

// The picture's own planes, described by a video meta.
GstBuffer *wrap(const AVFrame *picture)
{
    // The clone shares the pixel buffers and adds a reference, which keeps libav from reusing them
    // while downstream still reads.
    AVFrame *frame = av_frame_clone(picture);
    if (!frame)
        return nullptr;
    auto *held = new Held{frame};
    GstBuffer *buffer = gst_buffer_new();
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    gsize at = 0;
    for (int i = 0; i < 3; ++i) {
        // Chroma rows round up: a height of 405 has 203 of them.
        const gsize rows = gsize(i == 0 ? frame->height : (frame->height + 1) / 2);
        const gsize size = gsize(frame->linesize[i]) * rows;
        // Read-only, because libav may still predict later pictures from this one. Each plane's
        // memory carries the same Held and releases its share through releasePlane().
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, frame->data[i], size, 0,
                                                                size, held, releasePlane));
        // Offsets count through the whole buffer, across its separate memories. At 1080 rows with
        // strides of 1920, 960 and 960 they are 0, 2073600 and 2592000.
        offsets[i] = at;
        strides[i] = frame->linesize[i];
        at += size;
    }
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, guint(frame->width),
                                   guint(frame->height), 3, offsets, strides);
    return buffer;
}

// Into a buffer of the negotiated pool, for a downstream that ignores metas.
GstFlowReturn copy(Decoder *d, GstVideoCodecFrame *frame, const AVFrame *picture)
{
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(&d->parent, frame);
    if (ret != GST_FLOW_OK)
        return ret;
    GstVideoCodecState *state = gst_video_decoder_get_output_state(&d->parent);
    GstVideoFrame out;
    const bool mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped)
        return GST_FLOW_ERROR;
    // Source and destination strides can differ, so each plane is copied row by row at its visible
    // width.
    for (int i = 0; i < 3; ++i)
        av_image_copy_plane(static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&out, i)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&out, i), picture->data[i], picture->linesize[i],
                            GST_VIDEO_FRAME_COMP_WIDTH(&out, i), GST_VIDEO_FRAME_COMP_HEIGHT(&out, i));
    gst_video_frame_unmap(&out);
    return GST_FLOW_OK;
}

// Drops pending frames that are too far behind the one being shown. The list holds a reference to
// each frame: releasing hands that reference to the base class, and the other branch gives it
// back.
void letGhostsGo(Decoder *d, guint32 shown)
{
    GList *frames = gst_video_decoder_get_frames(&d->parent);
    for (GList *l = frames; l; l = l->next) {
        auto *frame = static_cast<GstVideoCodecFrame *>(l->data);
        // The distance is added on the left because shown - kGhostDistance would wrap around for
        // the first frames. With 100 shown, frame 59 is let go and frame 60 stays.
        if (frame->system_frame_number + kGhostDistance < shown)
            gst_video_decoder_release_frame(&d->parent, frame);
        else
            gst_video_codec_frame_unref(frame);
    }
    g_list_free(frames);
}

// Sends one picture downstream. The frame fetched here must be handed back on each path, by
// dropping or by finishing it; the picture remains the caller's.
GstFlowReturn output(Decoder *d, const AVFrame *picture)
{
    GstVideoCodecFrame *frame = gst_video_decoder_get_frame(&d->parent, int(picture->pts));
    if (!frame)
        return GST_FLOW_OK; // its frame was let go already
    if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) {
        gst_video_decoder_drop_frame(&d->parent, frame);
        GST_ELEMENT_ERROR(&d->parent, STREAM, DECODE, ("Unsupported picture format"),
                          ("libav pixel format %d", picture->format));
        return GST_FLOW_ERROR;
    }
    if (!negotiate(d, picture)) {
        gst_video_decoder_drop_frame(&d->parent, frame);
        // A flushing pad, as during a seek, makes negotiation fail without anything being wrong
        // with the format, so it is reported as flushing.
        return GST_PAD_IS_FLUSHING(GST_VIDEO_DECODER_SRC_PAD(&d->parent)) ? GST_FLOW_FLUSHING
                                                                           : GST_FLOW_NOT_NEGOTIATED;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    // libav allows negative line sizes for pictures stored bottom-up. wrap() computes unsigned
    // sizes from them, so such pictures are copied.
    if (d->videoMeta && picture->linesize[0] > 0 && picture->linesize[1] > 0 && picture->linesize[2] > 0)
        frame->output_buffer = wrap(picture);
    // Also reached when wrap() could not get its reference to the picture.
    if (!frame->output_buffer)
        ret = copy(d, frame, picture);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(&d->parent, frame);
        return ret;
    }
    if (picture->flags & AV_FRAME_FLAG_CORRUPT)
        GST_BUFFER_FLAG_SET(frame->output_buffer, GST_BUFFER_FLAG_CORRUPTED);
    // Comes before finishing, since gst_video_decoder_finish_frame() takes over the frame whose
    // number is read here.
    letGhostsGo(d, frame->system_frame_number);
    return gst_video_decoder_finish_frame(&d->parent, frame);
}

// One packet can yield no picture or several, so this loops until libav wants more input (EAGAIN)
// or has been drained (EOF).
GstFlowReturn receive(Decoder *d)
{
    for (;;) {
        const int r = avcodec_receive_frame(d->context, d->picture);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return GST_FLOW_OK;
        if (r < 0) {
            GstFlowReturn ret = GST_FLOW_OK;
            // The macro counts errors against the element's limit: ret stays GST_FLOW_OK while
            // they are tolerated and turns into an error beyond it.
            GST_VIDEO_DECODER_ERROR(&d->parent, 1, STREAM, DECODE, (nullptr), ("Video decoding error %d", r), ret);
            return ret;
        }
        const GstFlowReturn ret = output(d, d->picture);
        // Released before the result is looked at, so d->picture is empty again on either path.
        av_frame_unref(d->picture);
        if (ret != GST_FLOW_OK)
            return ret;
    }
}

GstFlowReturn handleFrame(GstVideoDecoder *decoder, GstVideoCodecFrame *frame)
{
    Decoder *d = self(decoder);
    // Without a context, setFormat() has not run or could not open the codec.
    if (!d->context) {
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }
    AVPacket *packet = av_packet_alloc();
    // Stands if the packet cannot be allocated, so that case is reported below like a rejected
    // packet.
    int sent = AVERROR(ENOMEM);
    if (packet) {
        // Not reference-counted: libav copies it into padded memory.
        packet->data = map.data;
        packet->size = int(map.size);
        // libav hands pts back with the decoded picture, even when pictures come out in another
        // order than the packets went in; output() looks the frame up by it.
        packet->pts = frame->system_frame_number;
        if (GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame))
            packet->flags |= AV_PKT_FLAG_KEY;
        sent = avcodec_send_packet(d->context, packet);
        av_packet_free(&packet);
    }
    gst_buffer_unmap(frame->input_buffer, &map);
    // Gives up this call's reference only. The base class keeps the frame pending until output()
    // fetches it by number or letGhostsGo() releases it.
    gst_video_codec_frame_unref(frame);
    GstFlowReturn ret = receive(d);
    // Pictures that are ready go out before a bad packet is reported, and a failure from receive()
    // takes precedence.
    if (ret == GST_FLOW_OK && sent < 0 && sent != AVERROR(EAGAIN))
        GST_VIDEO_DECODER_ERROR(decoder, 1, STREAM, DECODE, (nullptr), ("Invalid input packet %d", sent), ret);
    return ret;
}

// Everything libav still holds goes out; it is then ready for a new stream
// (the next pass of a loop starts at a keyframe).
GstFlowReturn drain(GstVideoDecoder *decoder)
{
    Decoder *d = self(decoder);
    if (!d->context)
        return GST_FLOW_OK;
    GstFlowReturn ret = GST_FLOW_OK;
    // A null packet puts libav into draining mode, in which it returns its remaining pictures and
    // then EOF.
    if (avcodec_send_packet(d->context, nullptr) == 0)
        ret = receive(d);
    // Done even if receive() failed, because a drained context accepts no packets until it is
    // flushed.
    avcodec_flush_buffers(d->context);
    return ret;
}

// Pictures still inside libav are discarded, not shown. The context stays open with its parameter
// sets, so decoding can resume without setFormat().
gboolean flush(GstVideoDecoder *decoder)
{
    Decoder *d = self(decoder);
    if (d->context)
        avcodec_flush_buffers(d->context);
    return TRUE;
}

void classInit(gpointer klass, gpointer)
{
    auto *element = GST_ELEMENT_CLASS(klass);
    auto *video = GST_VIDEO_DECODER_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(element, "H.264 decoder (libavcodec, no copy)", "Codec/Decoder/Video",
                                          "Decodes H.264 with libavcodec into its own memory", "Ampora");
    video->start = start;
    video->stop = stop;
    video->set_format = setFormat;
    video->handle_frame = handleFrame;
    video->decide_allocation = decideAllocation;
    video->drain = drain;
    // End of stream needs the same as a drain in mid-stream: the held pictures go out.
    video->finish = drain;
    video->flush = flush;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    Decoder *d = reinterpret_cast<Decoder *>(instance);
    d->context = nullptr;
    d->picture = nullptr;
    d->input = nullptr;
    d->videoMeta = FALSE;
    d->width = d->height = 0;
    d->format = AV_PIX_FMT_NONE;
    // Input arrives as whole access units, so the base class passes buffers straight to
    // handleFrame() without a parsing step.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(instance), TRUE);
    // Makes the base class refuse data until caps have arrived, so setFormat() comes before the
    // first frame.
    gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(instance), TRUE);
}

GType decoderType()
{
    static GType type = 0;
    static std::once_flag once;
    // A type name can be registered only once per process, and this may be asked from several
    // threads.
    std::call_once(once, [] {
        const GTypeInfo info{sizeof(DecoderClass), nullptr, nullptr, classInit, nullptr, nullptr,
                             sizeof(Decoder),      0,       instanceInit, nullptr};
        type = g_type_register_static(GST_TYPE_VIDEO_DECODER, "AmporaH264Decoder", &info, GTypeFlags(0));
    });
    return type;
}

} // namespace

bool H264Decoder::registerElement()
{
    // A function-local static: the first call does the work, later calls return the same answer.
    static const bool registered = [] {
        // Without an H.264 decoder in libavcodec nothing is registered. The rank, one above
        // primary, makes automatic element selection prefer this one to decoders of primary rank.
        const bool ok = avcodec_find_decoder(AV_CODEC_ID_H264)
            && gst_element_register(nullptr, kElementName, GST_RANK_PRIMARY + 1, decoderType());
        if (ok)
            av_log_set_callback(logLibav);
        if (!ok)
            qCWarning(lcMedia) << "libavcodec has no H.264 decoder; GStreamer's own elements decode";
        return ok;
    }();
    return registered;
}
