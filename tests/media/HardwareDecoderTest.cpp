// Which decoder plays a design when GStreamer has a hardware one: stand-in
// "hardware" decoders registered here (klass "Hardware", decoding by
// wrapping libav's software decoder), one that works, one whose device does
// not open, one that errors after some pictures. Real clips made with ffmpeg,
// played by the player's own pipeline.
#include "LogCapture.h"
#include "TestClip.h"
#include "Wait.h"

#include "media/H264Decoder.h"
#include "media/Player.h"
#include "video/FrameScaler.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using TestHelpers::waitUntil;

namespace {

enum class Device { decodes, doesNotOpen, failsMidway };

// How each registered stand-in behaves, by factory name.
std::mutex g_devicesMutex;
std::map<std::string, Device> g_devices;

// Pictures a failing device decodes before it errors.
constexpr int kPicturesBeforeFailing = 10;

struct StandIn {
    GstBin bin;
    GstElement *inner;
    std::atomic<int> pictures;
};

struct StandInClass {
    GstBinClass parent;
};

GstElementClass *g_binClass = nullptr;

Device deviceOf(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    std::lock_guard lock(g_devicesMutex);
    const auto it = factory ? g_devices.find(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)))
                            : g_devices.end();
    return it == g_devices.end() ? Device::decodes : it->second;
}

GstStaticPadTemplate standInSink = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264, stream-format=(string)avc, alignment=(string)au"));
GstStaticPadTemplate standInSrc
    = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

GstStateChangeReturn standInChangeState(GstElement *element, GstStateChange transition)
{
    // As a VA-API decoder on a machine whose driver does not load.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && deviceOf(element) == Device::doesNotOpen) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ_WRITE, ("Could not open the decoding device"), (nullptr));
        return GST_STATE_CHANGE_FAILURE;
    }
    return g_binClass->change_state(element, transition);
}

GstPadProbeReturn countPicture(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto *self = static_cast<StandIn *>(data);
    if (deviceOf(GST_ELEMENT(self)) != Device::failsMidway || ++self->pictures <= kPicturesBeforeFailing)
        return GST_PAD_PROBE_OK;
    if (self->pictures == kPicturesBeforeFailing + 1)
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The decoding device stopped"), (nullptr));
    return GST_PAD_PROBE_DROP;
}

void standInClassInit(gpointer klass, gpointer)
{
    g_binClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &standInSink);
    gst_element_class_add_static_pad_template(element, &standInSrc);
    gst_element_class_set_static_metadata(element, "Stand-in hardware H.264 decoder", "Codec/Decoder/Video/Hardware",
                                          "Decodes with libav, as a hardware decoder would", "Ampora tests");
    element->change_state = standInChangeState;
}

void standInInit(GTypeInstance *instance, gpointer klass)
{
    auto *self = reinterpret_cast<StandIn *>(instance);
    self->pictures = 0;
    self->inner = gst_element_factory_make("avdec_h264", nullptr);
    if (!self->inner)
        return;
    gst_bin_add(GST_BIN(self), self->inner);
    for (const char *name : {"sink", "src"}) {
        GstPad *target = gst_element_get_static_pad(self->inner, name);
        GstPad *ghost = gst_ghost_pad_new_from_template(
            name, target, gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), name));
        if (g_str_equal(name, "src"))
            gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_BUFFER, countPicture, self, nullptr);
        gst_object_unref(target);
        gst_element_add_pad(GST_ELEMENT(self), ghost);
    }
}

// A type of its own per stand-in: an element's factory is found through its
// type.
GType standInType(const std::string &factory)
{
    const GTypeInfo info{sizeof(StandInClass), nullptr, nullptr, standInClassInit, nullptr, nullptr,
                         sizeof(StandIn),      0,       standInInit, nullptr};
    return g_type_register_static(GST_TYPE_BIN, ("AmporaTestStandIn_" + factory).c_str(), &info, GTypeFlags(0));
}

// A stand-in registered for one test, and no longer autoplugged after it
// (elements of older pipelines may still be winding down: it stays in the
// registry).
struct RegisteredStandIn {
    std::string name;
    RegisteredStandIn(const std::string &factory, Device device, guint rank)
        : name(factory)
    {
        {
            std::lock_guard lock(g_devicesMutex);
            g_devices[name] = device;
        }
        registered = gst_element_register(nullptr, name.c_str(), rank, standInType(name));
    }
    ~RegisteredStandIn()
    {
        if (GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name.c_str())) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            gst_object_unref(feature);
        }
    }
    bool registered = false;
};

struct Case {
    const char *name;
    Device device;
    // Against our H.264 element's rank: the same rank leaves the choice to
    // the order of names, where "amporah264dec" comes first.
    int rankOverOurs;
    // The decoders the info lines name, in order.
    std::vector<std::string> decoders;
    bool warned;
};

class HardwareDecoderTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    QTemporaryDir dir_;
};

} // namespace

TEST_P(HardwareDecoderTest, AHardwareDecoderThatOpensPlaysAndTheChoiceIsSaid)
{
    const Case &c = GetParam();
    if (GstElementFactory *libav = gst_element_factory_find("avdec_h264"))
        gst_object_unref(libav);
    else
        GTEST_SKIP() << "GStreamer's libav element, which the stand-in wraps, is not installed";
    ASSERT_TRUE(H264Decoder::registerElement());
    ASSERT_TRUE(dir_.isValid());
    const QString clip = dir_.filePath(QStringLiteral("design.mp4"));
    ASSERT_TRUE(TestHelpers::makeTestClip(clip, QSize(176, 320), 1));

    const std::string standIn = std::string("standin") + c.name + "h264dec";
    RegisteredStandIn hardware(standIn, c.device, guint(GST_RANK_PRIMARY + 1 + c.rankOverOurs));
    ASSERT_TRUE(hardware.registered);

    TestHelpers::LogCapture log("ampora.media");
    {
        Player player(QUrl::fromLocalFile(clip));
        player.setLooping(true);
        player.play();
        ASSERT_TRUE(waitUntil([&] { return player.hasFailed() || player.loopsCompleted() >= 2; }));
        EXPECT_FALSE(player.hasFailed()) << qPrintable(player.errorString());
        // The hardware decoder's pictures come the way software's do: whole
        // pictures in system memory, in a layout the window's converter reads.
        EXPECT_EQ(player.currentFrame().size(), QSize(176, 320));
        EXPECT_FALSE(FrameScaler::toImage(player.currentFrame()).isNull());
    }

    const QStringList said = log.said(QtInfoMsg, QStringLiteral("Decoding "));
    ASSERT_EQ(said.size(), qsizetype(c.decoders.size())) << qPrintable(said.join(QLatin1Char('\n')));
    for (size_t i = 0; i < c.decoders.size(); ++i) {
        const bool isHardware = c.decoders[i] == "standin";
        const QString expected = QStringLiteral("with %1 (%2)")
                                     .arg(QString::fromStdString(isHardware ? standIn : c.decoders[i]),
                                          isHardware ? QStringLiteral("hardware") : QStringLiteral("software"));
        EXPECT_TRUE(said[qsizetype(i)].contains(expected)) << qPrintable(said[qsizetype(i)]);
        EXPECT_TRUE(said[qsizetype(i)].contains(clip)) << qPrintable(said[qsizetype(i)]);
    }
    const QStringList warnings = log.said(QtWarningMsg, QStringLiteral("Hardware video decoding failed"));
    EXPECT_EQ(warnings.size(), c.warned ? 1 : 0) << qPrintable(warnings.join(QLatin1Char('\n')));
    if (c.warned) {
        EXPECT_TRUE(warnings.value(0).contains(QString::fromStdString(standIn))) << qPrintable(warnings.value(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HardwareDecoderTest,
    ::testing::Values(Case{"ranked", Device::decodes, 1, {"standin"}, false},
                      Case{"tied", Device::decodes, 0, {"standin"}, false},
                      Case{"nodevice", Device::doesNotOpen, 1, {H264Decoder::kElementName}, true},
                      Case{"midway", Device::failsMidway, 1, {"standin", H264Decoder::kElementName}, true}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
