#include "media/Player.h"
#include "media/H264Decoder.h"
#include "media/Logging.h"

#include "core/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

// What the pipeline's threads share with the player. One per pipeline: a
// rebuilt pipeline gets a new one, and the old one's owner is cleared, so
// nothing of a retired pipeline reaches the player.
struct Player::Shared {
    std::mutex mutex;
    Player *owner = nullptr;
    // The newest frame not yet taken by the GUI thread; older ones are
    // dropped, so the streaming thread never waits for the GUI.
    VideoFrame pending;
    bool queued = false;
    // The next preroll frame is shown (the first picture, or the one after a
    // seek); the same buffer rendered again once playing is not.
    bool showPreroll = true;
    VideoFrame prerolled;
    GstElement *queue = nullptr;
    // Where each pass ends, in nanoseconds (-1: the end of the file). A
    // segment that ends there makes the next one start a whole last frame
    // later, not where that frame starts.
    std::atomic<gint64> stopNs{-1};
    // The decoded stream's timeline (streaming thread only). A demuxer
    // starts the pass it queues behind the last where that pass's last
    // frame starts, not where it ends, which would show the frame for no
    // time at all: the next pass's segments are moved back by the
    // difference.
    GstSegment segment{};
    bool haveSegment = false;
    GstClockTime endRunning = GST_CLOCK_TIME_NONE;
    GstClockTimeDiff offset = 0;
    // Hardware decoders decodebin tried on this pipeline, in order, and
    // those the player refuses since one failed on its design (fixed when
    // the pipeline is built).
    QStringList triedHardware;
    std::set<std::string> refused;

    void deliver(VideoFrame frame, bool preroll)
    {
        std::lock_guard lock(mutex);
        if (!owner || !frame.isValid())
            return;
        if (preroll) {
            if (!showPreroll)
                return;
            showPreroll = false;
            prerolled = frame;
        } else if (prerolled.isValid()) {
            const bool again = frame.sameBuffer(prerolled);
            prerolled = VideoFrame();
            if (again)
                return;
        }
        pending = std::move(frame);
        if (!queued) {
            queued = true;
            Player *player = owner;
            QMetaObject::invokeMethod(player, [player] { player->takeFrame(); }, Qt::QueuedConnection);
        }
    }

    void forward(GstMessage *message)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        Player *player = owner;
        std::shared_ptr<GstMessage> held(gst_message_ref(message), gst_message_unref);
        QMetaObject::invokeMethod(
            player,
            [player, held, self = this] {
                if (player->shared_.get() == self)
                    player->onMessage(held.get());
            },
            Qt::QueuedConnection);
    }
};

namespace {

constexpr const char *kOversized = "ampora-oversized";

// Formats the frame converter reads in place, in the order decoders are
// asked for them.
constexpr const char *kSinkCaps = "video/x-raw, format=(string){ I420, NV12, YV12, NV21, Y42B, YUY2, UYVY, BGRx, "
                                  "RGBx, xRGB, xBGR }";

void deleteShared(gpointer data)
{
    delete static_cast<std::shared_ptr<Player::Shared> *>(data);
}

template <typename T> T *sharedOf(gpointer data)
{
    return static_cast<std::shared_ptr<T> *>(data)->get();
}

GstFlowReturn onSample(GstAppSink *sink, gpointer data)
{
    if (GstSample *sample = gst_app_sink_pull_sample(sink)) {
        sharedOf<Player::Shared>(data)->deliver(VideoFrame::fromSample(sample), false);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

GstFlowReturn onPreroll(GstAppSink *sink, gpointer data)
{
    if (GstSample *sample = gst_app_sink_pull_preroll(sink)) {
        sharedOf<Player::Shared>(data)->deliver(VideoFrame::fromSample(sample), true);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

GstPadProbeReturn onStream(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    Player::Shared *s = sharedOf<Player::Shared>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (s->haveSegment && s->segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(pts)) {
            GstClockTime end = gst_segment_to_running_time(&s->segment, GST_FORMAT_TIME, pts);
            if (GST_CLOCK_TIME_IS_VALID(end)) {
                if (GST_BUFFER_DURATION_IS_VALID(buffer))
                    end += GST_BUFFER_DURATION(buffer);
                if (!GST_CLOCK_TIME_IS_VALID(s->endRunning) || end > s->endRunning)
                    s->endRunning = end;
            }
        }
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        s->haveSegment = false;
        s->endRunning = GST_CLOCK_TIME_NONE;
        s->offset = 0;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        GstSegment segment;
        gst_event_copy_segment(event, &segment);
        if (segment.format == GST_FORMAT_TIME) {
            if (GST_CLOCK_TIME_IS_VALID(s->endRunning) && GstClockTimeDiff(segment.base) + s->offset < GstClockTimeDiff(s->endRunning))
                s->offset = GstClockTimeDiff(s->endRunning) - GstClockTimeDiff(segment.base);
            if (s->offset != 0) {
                segment.base = guint64(GstClockTimeDiff(segment.base) + s->offset);
                GstEvent *moved = gst_event_new_segment(&segment);
                gst_event_set_seqnum(moved, gst_event_get_seqnum(event));
                gst_event_unref(event);
                GST_PAD_PROBE_INFO_DATA(info) = moved;
            }
            s->segment = segment;
            s->haveSegment = true;
        }
    }
    return GST_PAD_PROBE_OK;
}

// Decides, per stream the demuxer finds, whether it is decoded: sound and
// subtitles never are, and neither is a picture too large to hold. That is
// known from the stream's caps, before any frame is decoded or allocated.
gboolean onAutoplugContinue(GstElement *bin, GstPad *, GstCaps *caps, gpointer)
{
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return TRUE;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const gchar *name = gst_structure_get_name(s);
    if (!g_str_has_prefix(name, "video/") && !g_str_has_prefix(name, "image/")
        && !g_str_has_prefix(name, "application/") && !g_str_has_prefix(name, "unknown/"))
        return FALSE;
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    if (width > Player::kMaxSide || height > Player::kMaxSide) {
        GstStructure *what = gst_structure_new(kOversized, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                               nullptr);
        gst_element_post_message(bin, gst_message_new_application(GST_OBJECT(bin), what));
        return FALSE;
    }
    return TRUE;
}

// A video decoder whose element metadata says it runs on hardware (klass
// "Codec/Decoder/Video/Hardware", as GStreamer's VA-API, NVDEC and V4L2
// decoders say).
bool isHardwareDecoder(GstElementFactory *factory)
{
    if (!factory
        || !gst_element_factory_list_is_type(factory,
                                             GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
        return false;
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (!klass)
        return false;
    gchar **parts = g_strsplit(klass, "/", -1);
    bool hardware = false;
    for (gchar **p = parts; *p && !hardware; ++p)
        hardware = g_str_equal(*p, "Hardware");
    g_strfreev(parts);
    return hardware;
}

bool isVideoDecoder(GstElementFactory *factory)
{
    return factory
        && gst_element_factory_list_is_type(factory,
                                            GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO);
}

const gchar *factoryName(GstElementFactory *factory)
{
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

// decodebin tries factories in rank order, names breaking ties: our H.264
// element shares its rank with hardware decoders (it must stay above
// libav's), and "amporah264dec" sorts before "vaapih264dec". So hardware
// decoders go first here, each group in GStreamer's order. One that fails to
// open its device is left, and the next is tried.
GValueArray *onAutoplugSort(GstElement *, GstPad *, GstCaps *, GValueArray *factories, gpointer)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    bool any = false;
    for (guint i = 0; i < factories->n_values && !any; ++i)
        any = isHardwareDecoder(GST_ELEMENT_FACTORY(g_value_get_object(g_value_array_get_nth(factories, i))));
    if (!any)
        return nullptr;
    GValueArray *sorted = g_value_array_new(factories->n_values);
    for (const bool hardware : {true, false}) {
        for (guint i = 0; i < factories->n_values; ++i) {
            GValue *value = g_value_array_get_nth(factories, i);
            if (isHardwareDecoder(GST_ELEMENT_FACTORY(g_value_get_object(value))) == hardware)
                g_value_array_append(sorted, value);
        }
    }
    return sorted;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// decodebin's GstAutoplugSelectResult (not in a public header).
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugSkip = 2;

int onAutoplugSelect(GstElement *, GstPad *, GstCaps *, GstElementFactory *factory, gpointer data)
{
    if (!isHardwareDecoder(factory))
        return kAutoplugTry;
    Player::Shared *shared = sharedOf<Player::Shared>(data);
    std::lock_guard lock(shared->mutex);
    const gchar *name = factoryName(factory);
    if (shared->refused.count(name))
        return kAutoplugSkip;
    shared->triedHardware << QString::fromUtf8(name);
    return kAutoplugTry;
}

// A decoder not yet linked asks what downstream takes: the sink's formats,
// in system memory. A hardware decoder then downloads its pictures instead
// of offering surfaces the sink cannot map.
gboolean onAutoplugQuery(GstElement *, GstPad *pad, GstElement *child, GstQuery *query, gpointer)
{
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS || GST_PAD_DIRECTION(pad) != GST_PAD_SRC
        || !isVideoDecoder(gst_element_get_factory(child)))
        return FALSE;
    GstCaps *filter = nullptr;
    gst_query_parse_caps(query, &filter);
    GstCaps *caps = gst_caps_from_string(kSinkCaps);
    if (filter) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return TRUE;
}

void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    Player::Shared *shared = sharedOf<Player::Shared>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool raw = caps && !gst_caps_is_empty(caps)
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-raw");
    if (caps)
        gst_caps_unref(caps);
    if (!raw)
        return;
    GstPad *sink = gst_element_get_static_pad(shared->queue, "sink");
    if (!gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer file)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    // Our decoder names the design in what it says of damaged pictures.
    if (name && g_str_equal(name, H264Decoder::kElementName))
        g_object_set_data_full(G_OBJECT(element), H264Decoder::kDesignKey, g_strdup(static_cast<const gchar *>(file)),
                               g_free);
    // libav's decoders: as many threads as there are cores.
    if (name && g_str_has_prefix(name, "avdec_")
        && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", 0, nullptr);
}

// The next pass, queued behind the end of this one without a flush. Runs
// on a GStreamer thread, so the loop does not wait for a busy GUI thread.
bool seekPass(GstElement *pipeline, GstSeekFlags flags, gint64 stopNs)
{
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(flags | GST_SEEK_FLAG_SEGMENT),
                            GST_SEEK_TYPE_SET, 0, stopNs > 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                            stopNs > 0 ? stopNs : gint64(GST_CLOCK_TIME_NONE));
}

// Sent up from the queue rather than through the pipeline, which would
// hold the pipeline's state lock until the demuxer takes the seek: with the
// sink waiting paused and the demuxer blocked on full queues, that never
// happens, and play() would wait on the lock for good.
void loopAgain(GstElement *, gpointer data)
{
    Player::Shared *shared = sharedOf<Player::Shared>(data);
    GstPad *pad = gst_element_get_static_pad(shared->queue, "sink");
    const gint64 stopNs = shared->stopNs;
    const bool sent = gst_pad_push_event(
        pad, gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                                stopNs > 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                stopNs > 0 ? stopNs : gint64(GST_CLOCK_TIME_NONE)));
    gst_object_unref(pad);
    if (!sent)
        qCDebug(lcMedia, "The video could not be queued for its next pass");
}

GstBusSyncReply onBus(GstBus *, GstMessage *message, gpointer data)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_SEGMENT_DONE:
        if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message))) {
            // The pipeline: the message has come up from the demuxer to it.
            GstObject *top = GST_MESSAGE_SRC(message);
            while (GstObject *parent = gst_object_get_parent(top)) {
                if (top != GST_MESSAGE_SRC(message))
                    gst_object_unref(top);
                top = parent;
            }
            if (GST_IS_PIPELINE(top))
                gst_element_call_async(GST_ELEMENT(top), loopAgain,
                                       new std::shared_ptr<Player::Shared>(
                                           *static_cast<std::shared_ptr<Player::Shared> *>(data)),
                                       deleteShared);
            if (top != GST_MESSAGE_SRC(message))
                gst_object_unref(top);
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message))
            sharedOf<Player::Shared>(data)->forward(message);
        break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_APPLICATION:
        sharedOf<Player::Shared>(data)->forward(message);
        break;
    default:
        break;
    }
    // Nothing is left on the bus (nobody pops it); a dropped message is the
    // handler's to release.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The codec a missing-plugin message asks a decoder for ("AV1"), or what
// the message says of it.
QString missingCodecOf(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    const GValue *detail = s ? gst_structure_get_value(s, "detail") : nullptr;
    if (detail && G_VALUE_HOLDS(detail, GST_TYPE_CAPS)) {
        if (gchar *codec = gst_pb_utils_get_codec_description(gst_value_get_caps(detail))) {
            const QString name = QString::fromUtf8(codec);
            g_free(codec);
            return name;
        }
    }
    gchar *text = gst_missing_plugin_message_get_description(message);
    const QString name = QString::fromUtf8(text ? text : "an unknown codec");
    g_free(text);
    return name;
}

// What an error from the pipeline says of the file.
Player::Failure kindOf(const GError *error)
{
    if (!error)
        return Player::Failure::other;
    if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)
        return Player::Failure::missingDecoder;
    if (error->domain == GST_STREAM_ERROR)
        return error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND ? Player::Failure::missingDecoder
                                                               : Player::Failure::unplayableFile;
    return Player::Failure::other;
}

QString describe(GError *error, const gchar *debug)
{
    QString text = QString::fromUtf8(error ? error->message : "Unknown error");
    if (debug && *debug)
        qCDebug(lcMedia, "%s", debug);
    return text;
}

} // namespace

Player::Player(const QUrl &localFile, QObject *parent)
    : QObject(parent)
    , url_(localFile)
    , item_(new QObject(this))
{
    item_->setObjectName(QStringLiteral("PlayerItem"));
    if (!localFile.isValid() || localFile.isEmpty()) {
        fail(QStringLiteral("No media address"), Failure::other);
        return;
    }
    // The source opens the file on this thread, blocking: a FIFO or a device
    // there would freeze the GUI for good. Only regular files play, told by
    // stat() without opening anything.
    const QFileInfo file(localFile.isLocalFile() ? localFile.toLocalFile() : QString());
    if (!localFile.isLocalFile() || !file.isFile()) {
        // Either way there is no file here to play: a fresh copy may be.
        fail(file.exists() ? QStringLiteral("Not a regular file: %1").arg(file.filePath())
                           : QStringLiteral("No such file: %1").arg(localFile.toDisplayString()),
             Failure::unplayableFile);
        return;
    }
    if (!gst_is_initialized()) {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            fail(describe(error, nullptr), Failure::other);
            g_clear_error(&error);
            return;
        }
    }
    gst_pb_utils_init();
    H264Decoder::registerElement();
    // A damaged file may leave the pipeline waiting for data for ever. A
    // local file shows its first frame in well under a second; one that
    // has not after several has failed.
    loadWatchdog_ = new QTimer(this);
    loadWatchdog_->setSingleShot(true);
    connect(loadWatchdog_, &QTimer::timeout, this, [this] {
        if (framesPresented_ == 0)
            fail(QStringLiteral("The media did not load"), Failure::unplayableFile);
    });
    loadWatchdog_->start(kLoadTimeoutMs);
    stallWatch_ = new QTimer(this);
    stallWatch_->setSingleShot(true);
    connect(stallWatch_, &QTimer::timeout, this, &Player::onStall);
    build();
}

Player::~Player()
{
    retire();
}

void Player::build()
{
    auto shared = std::make_shared<Shared>();
    shared->owner = this;
    shared->refused = refusedHardware_;
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("filesrc", nullptr);
    GstElement *decode = gst_element_factory_make("decodebin", "decode");
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !source || !decode || !queue || !sink) {
        for (GstElement *e : {pipeline, source, decode, queue, sink}) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        fail(QStringLiteral("GStreamer lacks the elements to play video (filesrc, decodebin, queue, appsink)"),
             Failure::other);
        return;
    }
    shared->queue = queue;
    const QByteArray path = QFile::encodeName(url_.toLocalFile());
    g_object_set(source, "location", path.constData(), nullptr);
    // A few decoded frames ahead of the display: the decoder keeps working
    // while the sink waits for a frame's time, so the frames that open a
    // pass (a keyframe, and the decoder filling its threads) are ready when
    // the last one of the previous pass has been shown.
    g_object_set(queue, "max-size-buffers", 4u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    GstCaps *caps = gst_caps_from_string(kSinkCaps);
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline), source, decode, queue, sink, nullptr);
    gst_element_link(source, decode);
    gst_element_link(queue, sink);

    const auto hold = [&shared] { return static_cast<gpointer>(new std::shared_ptr<Shared>(shared)); };
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = onPreroll;
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, hold(), deleteShared);
    GstPad *queuePad = gst_element_get_static_pad(queue, "sink");
    gst_pad_add_probe(queuePad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                      | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      onStream, hold(), deleteShared);
    gst_object_unref(queuePad);
    VideoFrame::takeAnyLayout(sink);
    g_signal_connect_data(decode, "pad-added", G_CALLBACK(onPadAdded), hold(),
                          [](gpointer data, GClosure *) { deleteShared(data); }, GConnectFlags(0));
    g_signal_connect(decode, "autoplug-continue", G_CALLBACK(onAutoplugContinue), nullptr);
    g_signal_connect(decode, "autoplug-sort", G_CALLBACK(onAutoplugSort), nullptr);
    g_signal_connect(decode, "autoplug-query", G_CALLBACK(onAutoplugQuery), nullptr);
    g_signal_connect_data(decode, "autoplug-select", G_CALLBACK(onAutoplugSelect), hold(),
                          [](gpointer data, GClosure *) { deleteShared(data); }, GConnectFlags(0));
    g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(onElementAdded),
                          g_strdup(path.constData()), [](gpointer data, GClosure *) { g_free(data); },
                          GConnectFlags(0));
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBus, hold(), deleteShared);
    gst_object_unref(bus);

    shared_ = std::move(shared);
    pipeline_ = pipeline;
    segmentMode_ = false;
    passBase_ = -1;
    endPosted_ = atEnd_ = false;
    decoderKnown_ = false;
    watchForStall(false);
    // Paused first: the first frame shows, and once it has the pipeline is
    // put into segment mode (onPrerolled) and plays if asked to.
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        onError(QStringLiteral("The media cannot be opened"), Failure::unplayableFile);
}

void Player::retire()
{
    if (!pipeline_)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
        shared_->pending = VideoFrame();
        shared_->prerolled = VideoFrame();
    }
    GstElement *pipeline = pipeline_;
    pipeline_ = nullptr;
    segmentMode_ = false;
    if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
        // Stopping joins the decoder's threads: a GStreamer thread does
        // it, and drops the last reference after.
        gst_element_call_async(
            pipeline, [](GstElement *p, gpointer) { gst_element_set_state(p, GST_STATE_NULL); }, nullptr, nullptr);
    } else {
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    gst_object_unref(pipeline);
}

void Player::setPipelineState(bool playing)
{
    if (pipeline_ && segmentMode_)
        gst_element_set_state(pipeline_, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void Player::play()
{
    if (failed_)
        return;
    wantsPlay_ = true;
    if (atEnd_)
        restartFromZero();
    setPipelineState(true);
    watchForStall(false);
}

void Player::pause()
{
    wantsPlay_ = false;
    if (!failed_)
        setPipelineState(false);
    watchForStall(false);
}

void Player::seekToZero()
{
    if (failed_ || !pipeline_)
        return;
    // From the end-of-play notice: the next pass is queued already.
    if (inNotice_) {
        loopAsked_ = true;
        return;
    }
    restartFromZero();
}

void Player::restartFromZero()
{
    atEnd_ = endPosted_ = false;
    passBase_ = -1;
    // Before the pipeline is in segment mode its first seek goes to the
    // start anyway.
    if (!pipeline_ || !segmentMode_)
        return;
    seekPass(pipeline_, GST_SEEK_FLAG_FLUSH, shared_->stopNs);
    // The flush is done when the seek returns: what is pending is from
    // before it.
    std::lock_guard lock(shared_->mutex);
    shared_->pending = VideoFrame();
    shared_->showPreroll = true;
    shared_->prerolled = VideoFrame();
}

bool Player::isPlaying() const
{
    return wantsPlay_ && !atEnd_ && !failed_;
}

qint64 Player::duration() const
{
    return durationUs_ > 0 ? durationUs_ / 1000 : 0;
}

qint64 Player::position() const
{
    gint64 ns = 0;
    if (!pipeline_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &ns) || ns < 0)
        return frame_.startTime() > 0 ? frame_.startTime() / 1000 : 0;
    return ns / 1'000'000;
}

void Player::onPrerolled()
{
    gint64 ns = 0;
    if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns > 0) {
        durationUs_ = ns / 1000;
        shared_->stopNs = ns;
    }
    // Segment mode: the demuxer reports the end of the file instead of
    // ending the stream, and the next pass is queued behind it.
    if (!seekPass(pipeline_, GST_SEEK_FLAG_FLUSH, shared_->stopNs))
        qCWarning(lcMedia, "The video does not take segment seeks; it plays once");
    segmentMode_ = true;
    passBase_ = -1;
    setPipelineState(wantsPlay_ && !atEnd_);
    watchForStall(false);
}

void Player::takeFrame()
{
    VideoFrame frame;
    {
        std::lock_guard lock(shared_->mutex);
        frame = std::move(shared_->pending);
        shared_->pending = VideoFrame();
        shared_->queued = false;
    }
    if (!frame.isValid() || failed_ || atEnd_)
        return;
    const bool newPass = passBase_ >= 0 && frame.segmentBase() != passBase_;
    if (newPass) {
        // A new pass, its predecessor's last frame having been dropped on
        // the way (a busy GUI thread): its notice is due first.
        if (!endPosted_ && !endPass())
            return;
        endPosted_ = false;
    }
    // Progress is a later picture of this pass, or a new pass after one that
    // played to its end: passes that stop after their first frame are not.
    const bool progressed
        = passBase_ < 0 || (newPass ? passReachedEnd_ : frame.startTime() > passProgressUs_);
    if (passBase_ < 0 || newPass) {
        passProgressUs_ = -1;
        passReachedEnd_ = false;
    }
    passBase_ = frame.segmentBase();
    passProgressUs_ = std::max(passProgressUs_, frame.startTime());
    passReachedEnd_ = passReachedEnd_ || isLastOfPass(frame);
    present(frame, progressed);
    if (!endPosted_ && isLastOfPass(frame))
        endPass();
}

void Player::present(const VideoFrame &frame, bool progressed)
{
    if (framesPresented_ == 0 && loadWatchdog_)
        loadWatchdog_->stop();
    hasVideo_ = true;
    if (!decoderKnown_)
        sayDecoder();
    frame_ = frame;
    ++framesPresented_;
    watchForStall(progressed);
    Q_EMIT framePresented();
}

bool Player::isLastOfPass(const VideoFrame &frame) const
{
    const qint64 frameUs = frame.endTime() - frame.startTime();
    if (durationUs_ <= 0 || frame.startTime() < 0 || frameUs <= 0)
        return false;
    return frame.endTime() >= durationUs_ - frameUs / 2;
}

bool Player::endPass()
{
    endPosted_ = true;
    ++loopsCompleted_;
    // Only a pass that played to its end shows the file sound.
    if (passReachedEnd_)
        recoveries_ = 0;
    inNotice_ = true;
    loopAsked_ = false;
    QPointer<Player> alive(this);
    NotificationCenter::defaultCenter().post(Notifications::playerItemDidPlayToEndTime, item_);
    if (!alive)
        return false;
    inNotice_ = false;
    if (repeat_)
        loopAsked_ = true;
    if (loopAsked_ && wantsPlay_)
        return true;
    // Nobody loops: stop on this frame. The pipeline may be a frame or so
    // into the next pass already; those frames are not shown.
    atEnd_ = true;
    setPipelineState(false);
    watchForStall(false);
    return false;
}

void Player::onMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        if (!segmentMode_ && !failed_)
            onPrerolled();
        break;
    case GST_MESSAGE_EOS:
        // Only when segment seeks are refused: the file played once.
        passReachedEnd_ = true;
        if (!endPosted_)
            endPass();
        else if (!atEnd_ && wantsPlay_)
            restartFromZero();
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure *s = gst_message_get_structure(message);
        int width = 0, height = 0;
        if (s && gst_structure_has_name(s, kOversized) && gst_structure_get_int(s, "width", &width)
            && gst_structure_get_int(s, "height", &height) && !failed_) {
            // fail() says it once, as a warning.
            const QString file = QDir::toNativeSeparators(url_.toLocalFile());
            fail(QStringLiteral("%1 is %2x%3; designs larger than %4 pixels on a side are not played")
                     .arg(file)
                     .arg(width)
                     .arg(height)
                     .arg(kMaxSide),
                 Failure::other);
        }
        break;
    }
    case GST_MESSAGE_ELEMENT:
        // Comes before decodebin's error that no stream can be decoded.
        if (missingCodec_.isEmpty())
            missingCodec_ = missingCodecOf(message);
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = describe(error, debug);
        Failure kind = kindOf(error);
        if (!missingCodec_.isEmpty() && framesPresented_ == 0)
            kind = Failure::missingDecoder;
        qCDebug(lcMedia, "Error from %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
        g_clear_error(&error);
        g_free(debug);
        if (refuseHardware(GST_MESSAGE_SRC(message), text))
            break;
        onError(text, kind);
        break;
    }
    default:
        break;
    }
}

void Player::sayDecoder()
{
    decoderKnown_ = true;
    QString name;
    bool hardware = false;
    if (GstElement *decode = pipeline_ ? gst_bin_get_by_name(GST_BIN(pipeline_), "decode") : nullptr) {
        // decodebin holds what it plugged; decoders that failed to open are
        // gone from it.
        GstIterator *it = gst_bin_iterate_elements(GST_BIN(decode));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
            if (isVideoDecoder(factory) && name.isEmpty()) {
                name = QString::fromUtf8(factoryName(factory));
                hardware = isHardwareDecoder(factory);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        gst_object_unref(decode);
    }
    if (name.isEmpty())
        return;
    QStringList failedHardware;
    {
        std::lock_guard lock(shared_->mutex);
        failedHardware = shared_->triedHardware;
    }
    failedHardware.removeAll(name);
    const QString file = QDir::toNativeSeparators(url_.toLocalFile());
    if (name != decoder_) {
        decoder_ = name;
        qCInfo(lcMedia, "Decoding %s with %s (%s)", qPrintable(file), qPrintable(name),
               hardware ? "hardware" : "software");
    }
    if (failedHardware.isEmpty())
        return;
    if (hardware) {
        qCDebug(lcMedia, "%s did not open; %s decodes instead", qPrintable(failedHardware.join(QStringLiteral(", "))),
                qPrintable(name));
    } else if (!warnedFallback_) {
        warnedFallback_ = true;
        qCWarning(lcMedia, "Hardware video decoding failed (%s could not open its device); %s decodes %s in software",
                  qPrintable(failedHardware.join(QStringLiteral(", "))), qPrintable(name), qPrintable(file));
    }
}

bool Player::refuseHardware(GstObject *source, const QString &message)
{
    // The error's element, or the bin it belongs to, is a hardware decoder.
    QString name;
    for (GstObject *o = source ? GST_OBJECT(gst_object_ref(source)) : nullptr; o;) {
        if (GST_IS_ELEMENT(o) && name.isEmpty()) {
            GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(o));
            if (isHardwareDecoder(factory))
                name = QString::fromUtf8(factoryName(factory));
        }
        GstObject *parent = gst_object_get_parent(o);
        gst_object_unref(o);
        o = parent;
    }
    if (name.isEmpty() || failed_ || !refusedHardware_.insert(name.toStdString()).second)
        return false;
    // This player decodes in software from now on: a fresh pipeline skips
    // the decoder that failed, the loop going on from the start.
    if (!warnedFallback_) {
        warnedFallback_ = true;
        qCWarning(lcMedia, "Hardware video decoding failed (%s: %s); decoding %s in software from now on",
                  qPrintable(name), qPrintable(message), qPrintable(QDir::toNativeSeparators(url_.toLocalFile())));
    }
    retire();
    build();
    return true;
}

void Player::onError(const QString &message, Failure kind)
{
    // A file that has shown frames is sound: an error after that is the
    // pipeline's, and a fresh pipeline carries on from the start, a few
    // times in a row at most. A file that never got that far fails.
    if (!failed_ && (framesPresented_ > 0 || loopsCompleted_ > 0) && recoveries_ < kMaxRecoveries) {
        ++recoveries_;
        qCWarning(lcMedia, "Video playback error after %llu frames, starting the video again: %s",
                  static_cast<unsigned long long>(framesPresented_), qPrintable(message));
        retire();
        build();
        return;
    }
    fail(message, kind);
}

void Player::watchForStall(bool progressed)
{
    if (!stallWatch_)
        return;
    if (failed_ || !pipeline_ || !segmentMode_ || !isPlaying() || framesPresented_ == 0) {
        stallWatch_->stop();
        return;
    }
    // Only progress restarts the wait: play() asked again at every pass of a
    // video that shows its first frame only must not.
    if (stallWatch_->isActive() && !progressed)
        return;
    const qint64 frameUs = frame_.endTime() - frame_.startTime();
    const qint64 ms = (frameUs > 0 ? frameUs : 1'000'000 / 30) * kStallFrames / 1000;
    stallWatch_->start(int(std::clamp<qint64>(ms, kStallMinMs, 10'000)));
}

void Player::onStall()
{
    if (failed_ || !pipeline_ || !isPlaying())
        return;
    {
        // A frame waiting for a busy GUI thread is no stall.
        std::lock_guard lock(shared_->mutex);
        if (shared_->queued) {
            stallWatch_->start();
            return;
        }
    }
    ++stalls_;
    if (recoveries_ < kMaxRecoveries) {
        ++recoveries_;
        qCDebug(lcMedia, "No new frame for %d ms after %llu frames; starting the video again", stallWatch_->interval(),
                static_cast<unsigned long long>(framesPresented_));
        retire();
        build();
        return;
    }
    fail(QStringLiteral("The video stalled %1 times in a row: %2")
             .arg(stalls_)
             .arg(QDir::toNativeSeparators(url_.toLocalFile())),
         Failure::unplayableFile);
}

void Player::fail(const QString &message, Failure kind)
{
    if (failed_)
        return;
    failed_ = true;
    failure_ = kind;
    errorString_ = message;
    if (kind == Failure::missingDecoder) {
        if (missingCodec_.isEmpty())
            missingCodec_ = QStringLiteral("an unknown codec");
        qCWarning(lcMedia, "No decoder for %s video on this machine: %s", qPrintable(missingCodec_),
                  qPrintable(QDir::toNativeSeparators(url_.toLocalFile())));
    } else {
        missingCodec_.clear();
        // The status is the pipeline's state (GstState: 0 without a
        // pipeline, 3 paused, 4 playing).
        GstState state = GST_STATE_VOID_PENDING;
        if (pipeline_)
            gst_element_get_state(pipeline_, &state, nullptr, 0);
        qCWarning(lcMedia, "Video playback failed after %llu frames (status %d): %s",
                  static_cast<unsigned long long>(framesPresented_), int(state), qPrintable(message));
    }
    if (loadWatchdog_)
        loadWatchdog_->stop();
    if (stallWatch_)
        stallWatch_->stop();
    retire();
    QMetaObject::invokeMethod(this, &Player::failed, Qt::QueuedConnection);
}
