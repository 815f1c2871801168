// The cover loader against a real HTTP server on 127.0.0.1: network and
// cache paths, failures, reused and destroyed views.
#include "Wait.h"

#include "platform/ui/ImageLoader.h"
#include "platform/ui/ImageView.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using TestHelpers::waitUntil;

namespace {

QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage solid(QColor color, QSize size = {60, 90})
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

// Covers at /covers/<name>; /gate/<name> answers only once the test opens
// the gate; /to/<name> redirects to the cover. Counts requests per path.
class CoverServer {
public:
    struct File {
        std::string body;
        std::string type;
        int status = 200;
    };

    CoverServer()
    {
        server_.Get(R"(/covers/(.+))",
                    [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
        server_.Get(R"(/gate/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            std::unique_lock lock(mutex_);
            gateWaiting_++;
            opened_.wait(lock, [this] { return gateOpen_; });
            lock.unlock();
            serve(req, res);
        });
        server_.Get(R"(/to/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            count(req.path);
            res.set_redirect("/covers/" + req.matches[1].str());
        });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }

    ~CoverServer()
    {
        openGate();
        server_.stop();
        thread_.join();
    }

    void add(const std::string &name, const QByteArray &body, const std::string &type, int status = 200)
    {
        std::lock_guard lock(mutex_);
        files_[name] = File{body.toStdString(), type, status};
    }
    QUrl url(const std::string &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(QString::fromStdString(path)));
    }
    int hits(const std::string &path)
    {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    int gateWaiting()
    {
        std::lock_guard lock(mutex_);
        return gateWaiting_;
    }
    void openGate()
    {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        opened_.notify_all();
    }

private:
    void count(const std::string &path)
    {
        std::lock_guard lock(mutex_);
        ++hits_[path];
    }
    void serve(const httplib::Request &req, httplib::Response &res)
    {
        count(req.path);
        File f;
        {
            std::lock_guard lock(mutex_);
            const auto it = files_.find(req.matches[1].str());
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            f = it->second;
        }
        res.status = f.status;
        res.set_content(f.body, f.type.c_str());
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool gateOpen_ = false;
    int gateWaiting_ = 0;
    std::map<std::string, File> files_;
    std::map<std::string, int> hits_;
};

class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cacheDir.isValid());
        server.add("red.png", encode(solid(Qt::red), "PNG"), "image/png");
        server.add("green.jpg", encode(solid(Qt::green), "JPEG", 95), "image/jpeg");
        server.add("blue.png", encode(solid(Qt::blue), "PNG"), "image/png");
        server.add("page.html", "<html><body>not a cover</body></html>", "text/html");
        server.add("liar.png", "GIF89a but not really an image at all", "image/png");
        server.add("gone.png", encode(solid(Qt::red), "PNG"), "image/png", 500);
        loader = std::make_unique<ImageLoader>(options());
        QObject::connect(loader.get(), &ImageLoader::finished, [this](const QUrl &url, bool ok) {
            done.append({url, ok});
        });
    }

    ImageLoader::Options options() const
    {
        ImageLoader::Options o;
        o.diskCacheDirectory = cacheDir.path();
        return o;
    }
    bool finished(const QUrl &url)
    {
        return waitUntil([&] {
            for (const auto &d : done)
                if (d.first == url)
                    return true;
            return false;
        });
    }
    static QColor centre(const ImageView &view)
    {
        const QImage img = view.image();
        return img.pixelColor(img.width() / 2, img.height() / 2);
    }
    static bool near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
            && std::abs(a.blue() - b.blue()) < 12;
    }

    CoverServer server;
    QTemporaryDir cacheDir;
    std::unique_ptr<ImageLoader> loader;
    QList<std::pair<QUrl, bool>> done;
};

} // namespace

TEST_F(ImageLoaderTest, LoadsCoversFromTheNetworkWithAFade)
{
    const struct {
        const char *name;
        QColor colour;
    } cases[] = {{"red.png", Qt::red}, {"green.jpg", Qt::green}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageView view;
        const QUrl url = server.url(std::string("covers/") + c.name);
        // A long fade, so it is surely still running when looked at.
        loader->load(url, &view, 60000);
        EXPECT_TRUE(view.image().isNull());
        ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
        EXPECT_EQ(view.image().size(), QSize(60, 90));
        EXPECT_TRUE(near(centre(view), c.colour));
        EXPECT_TRUE(view.isTransitioning());
        EXPECT_EQ(server.hits(std::string("/covers/") + c.name), 1);
    }
    EXPECT_EQ(loader->networkRequestsStarted(), 2);
    EXPECT_EQ(loader->memoryHits(), 0);
    EXPECT_EQ(loader->diskCacheHits(), 0);
}

TEST_F(ImageLoaderTest, CachedCoversAreSetAtOnceWithoutAFade)
{
    const QUrl url = server.url("covers/blue.png");
    ImageView first;
    loader->load(url, &first, 60000);
    ASSERT_TRUE(waitUntil([&] { return !first.image().isNull(); }));

    // From memory: set before load() returns, no fade, no request.
    ImageView second;
    loader->load(url, &second, 60000);
    EXPECT_TRUE(near(centre(second), Qt::blue));
    EXPECT_FALSE(second.isTransitioning());
    EXPECT_EQ(loader->memoryHits(), 1);
    EXPECT_EQ(loader->networkRequestsStarted(), 1);

    // From the disk cache, in a loader that starts afresh (as after a
    // restart): no fade, and the server is not asked again.
    ImageLoader restarted(options());
    ImageView third;
    restarted.load(url, &third, 60000);
    ASSERT_TRUE(waitUntil([&] { return !third.image().isNull(); }));
    EXPECT_TRUE(near(centre(third), Qt::blue));
    EXPECT_FALSE(third.isTransitioning());
    EXPECT_EQ(restarted.diskCacheHits(), 1);
    EXPECT_EQ(restarted.memoryHits(), 0);
    EXPECT_EQ(server.hits("/covers/blue.png"), 1);
}

TEST_F(ImageLoaderTest, FailuresLeaveTheViewAsItIs)
{
    const struct {
        const char *path;
    } cases[] = {{"covers/missing.png"}, {"covers/page.html"}, {"covers/liar.png"}, {"covers/gone.png"}};
    QImage marker = solid(Qt::yellow, {4, 4});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl url = server.url(c.path);
        ImageView empty;
        ImageView marked;
        marked.setImage(marker);
        loader->load(url, &empty);
        loader->load(url, &marked);
        ASSERT_TRUE(finished(url));
        EXPECT_FALSE(done.last().second);
        EXPECT_TRUE(empty.image().isNull());
        EXPECT_EQ(marked.image(), marker);
        EXPECT_TRUE(loader->cachedImage(url).isNull());
    }
    EXPECT_EQ(loader->failures(), 4);
    // One request per URL for its two views.
    EXPECT_EQ(loader->networkRequestsStarted(), 4);

    // Nothing failed stays cached: asking again asks the server again.
    ImageView again;
    loader->load(server.url("covers/missing.png"), &again);
    ASSERT_TRUE(waitUntil([&] { return loader->failures() == 5; }));
    EXPECT_EQ(server.hits("/covers/missing.png"), 2);
}

TEST_F(ImageLoaderTest, OversizedDownloadsAreRefused)
{
    // Noise does not compress: well over the cap below.
    QImage noise(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    server.add("huge.png", encode(noise, "PNG"), "image/png");

    ImageLoader::Options small = options();
    small.maximumDownloadBytes = 20000;
    ImageLoader capped(small);
    bool failed = false;
    QObject::connect(&capped, &ImageLoader::finished, [&](const QUrl &, bool ok) { failed = !ok; });
    ImageView view;
    capped.load(server.url("covers/huge.png"), &view);
    ASSERT_TRUE(waitUntil([&] { return capped.failures() == 1; }));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(view.image().isNull());

    // Within the cap the same loader loads.
    capped.load(server.url("covers/red.png"), &view);
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
}

TEST_F(ImageLoaderTest, FollowsSameSchemeRedirects)
{
    ImageView view;
    loader->load(server.url("to/green.jpg"), &view, 0);
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_TRUE(near(centre(view), Qt::green));
    EXPECT_EQ(server.hits("/to/green.jpg"), 1);
    EXPECT_EQ(server.hits("/covers/green.jpg"), 1);
}

TEST_F(ImageLoaderTest, AReusedViewEndsWithItsLastUrl)
{
    const QUrl slowRed = server.url("gate/red.png");
    const QUrl blue = server.url("covers/blue.png");
    // Another view keeps the slow request going, so its answer does arrive.
    ImageView other;
    ImageView reused;
    loader->load(slowRed, &other);
    loader->load(slowRed, &reused);
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 1; }));

    reused.setImage(QImage());
    loader->load(blue, &reused, 0);
    ASSERT_TRUE(waitUntil([&] { return !reused.image().isNull(); }));
    EXPECT_TRUE(near(centre(reused), Qt::blue));

    server.openGate();
    ASSERT_TRUE(finished(slowRed));
    EXPECT_TRUE(near(centre(other), Qt::red));
    EXPECT_TRUE(near(centre(reused), Qt::blue));
    // Both views shared one request.
    EXPECT_EQ(server.hits("/gate/red.png"), 1);
}

TEST_F(ImageLoaderTest, ACancelledLoadNeverArrives)
{
    const QUrl slowRed = server.url("gate/red.png");
    ImageView view;
    loader->load(slowRed, &view);
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 1; }));
    loader->cancel(&view);
    server.openGate();
    // Whatever the server sends now is not wanted by anyone.
    TestHelpers::spin(300);
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(loader->cachedImage(slowRed).isNull());
}

TEST_F(ImageLoaderTest, ViewsDestroyedMidLoadAreForgotten)
{
    const QUrl slowRed = server.url("gate/red.png");
    ImageView survivor;
    auto *doomed = new ImageView;
    auto *alone = new ImageView;
    loader->load(slowRed, doomed);
    loader->load(slowRed, &survivor);
    loader->load(server.url("gate/blue.png"), alone);
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 2; }));
    delete doomed;
    delete alone;
    server.openGate();
    ASSERT_TRUE(finished(slowRed));
    EXPECT_TRUE(near(centre(survivor), Qt::red));
    TestHelpers::spin(100);
}

TEST_F(ImageLoaderTest, TheSharedLoaderKeepsCoversInTheCachesFolder)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/covers");
    ImageView view;
    const int before = ImageLoader::shared().networkRequestsStarted();
    ImageLoader::shared().load(server.url("covers/green.jpg"), &view);
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_EQ(ImageLoader::shared().networkRequestsStarted(), before + 1);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
