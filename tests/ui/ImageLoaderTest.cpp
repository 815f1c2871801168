// The cover loader against a real HTTP server on 127.0.0.1: network and
// cache paths, failures, reused and destroyed views.
#include "RawServer.h"
#include "Wait.h"
#include "ZeroPng.h"

#include "ui/ImageLoader.h"
#include "ui/ImageView.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using TestHelpers::waitUntil;

namespace {

// Returns the image as the bytes of a file in the given format. A quality of -1 leaves the choice
// to Qt.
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
    // The status is separate from the body, so a perfectly good picture can be sent with an error
    // code.
    struct File {
        std::string body;
        std::string type;
        int status = 200;
    };

    // Returns only once the server is running, so a test can request a URL straight away. Handlers
    // run on the server's own threads, which is why the state they share with the test is locked.
    CoverServer()
    {
        // The group in the pattern becomes req.matches[1], the name under which serve() looks the
        // file up.
        server_.Get(R"(/covers/(.+))",
                    [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
        server_.Get(R"(/gate/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so a test can tell that a request has reached the server
            // and is held there. The number counts arrivals and does not fall when the gate opens.
            gateWaiting_++;
            // The wait gives up the mutex while it sleeps. The condition lets requests that come
            // after the opening straight through and ignores spurious wakeups.
            opened_.wait(lock, [this] { return gateOpen_; });
            // serve() locks the same mutex, which is not recursive; keeping it here would
            // deadlock.
            lock.unlock();
            serve(req, res);
        });
        server_.Get(R"(/to/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            // Only the redirect is counted here. The request that follows it is counted by serve()
            // under its own /covers/ path.
            count(req.path);
            res.set_redirect("/covers/" + req.matches[1].str());
        });
        // One request per connection, so no server thread stays tied to an idle connection.
        server_.set_keep_alive_max_count(1);
        // The system picks a free port. Binding before the thread starts means port_ is set before
        // anything can read it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }

    // The gate opens first because a handler still waiting at it would keep the server from
    // finishing, and join() would then block. The thread must be joined before the members it uses
    // are destroyed.
    ~CoverServer()
    {
        openGate();
        server_.stop();
        thread_.join();
    }

    // Adding a name again replaces its file, which lets a test change the server's answer between
    // two loads.
    void add(const std::string &name, const QByteArray &body, const std::string &type, int status = 200)
    {
        std::lock_guard lock(mutex_);
        files_[name] = File{body.toStdString(), type, status};
    }
    // Takes the path without its leading slash, whereas hits() wants it as the server sees it:
    // url("covers/red.png") is counted under "/covers/red.png".
    QUrl url(const std::string &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(QString::fromStdString(path)));
    }
    int hits(const std::string &path)
    {
        std::lock_guard lock(mutex_);
        // A path that was never requested gets a fresh entry of 0.
        return hits_[path];
    }
    int gateWaiting()
    {
        std::lock_guard lock(mutex_);
        return gateWaiting_;
    }
    // Opens for good: nothing sets gateOpen_ back, so a test has one chance to hold requests. The
    // lock is released before the notify so that the woken handlers can take it.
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
    // Shared by all three routes, directly or through the redirect. The file is copied under the
    // lock and the answer built from the copy, so add() may replace the entry meanwhile.
    void serve(const httplib::Request &req, httplib::Response &res)
    {
        // Counted before the lookup, so requests that end in a 404 show up in hits() too.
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
    // Guards the gate's two fields and both maps, which the test thread and the handlers use at
    // once.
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
        // Keeps every result in the order it came, so done.last() is the most recent one.
        QObject::connect(loader.get(), &ImageLoader::finished, [this](const QUrl &url, bool ok) {
            done.append({url, ok});
        });
    }

    // Every loader built from these options uses the same cache folder, so a second loader can
    // stand for the app after a restart.
    ImageLoader::Options options() const
    {
        ImageLoader::Options o;
        o.diskCacheDirectory = cacheDir.path();
        return o;
    }
    // Waits for a result of either kind. It searches all results so far, so a URL that finished
    // earlier in the test matches at once; a repeated load has to be awaited by some other sign.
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
    // JPEG does not keep colours exactly, so each channel may be off by up to 11: 244 passes for
    // 255, 243 does not.
    static bool near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
            && std::abs(a.blue() - b.blue()) < 12;
    }

    // Members are destroyed in reverse order, so the loader goes while its cache folder and the
    // server still exist.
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
        // An uncached cover cannot be there yet when load() returns; it arrives through the event
        // loop, which the next line runs.
        EXPECT_TRUE(view.image().isNull());
        ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
        EXPECT_EQ(view.image().size(), QSize(60, 90));
        EXPECT_TRUE(near(centre(view), c.colour));
        EXPECT_TRUE(view.isTransitioning());
        EXPECT_EQ(server.hits(std::string("/covers/") + c.name), 1);
    }
    // Totals for both passes, as the loader is shared between them: one request for each cover and
    // no help from a cache.
    EXPECT_EQ(loader->networkRequestsStarted(), 2);
    EXPECT_EQ(loader->memoryHits(), 0);
    EXPECT_EQ(loader->diskCacheHits(), 0);
}

TEST_F(ImageLoaderTest, CachedCoversAreSetAtOnceWithoutAFade)
{
    const QUrl url = server.url("covers/blue.png");
    ImageView first;
    // This load fills both the memory and the disk cache for the steps below.
    loader->load(url, &first, 60000);
    ASSERT_TRUE(waitUntil([&] { return !first.image().isNull(); }));

    // From memory: set before load() returns, no fade, no request.
    ImageView second;
    loader->load(url, &second, 60000);
    // There is no wait before this check on purpose: running the event loop here would hide a
    // cover that was set late.
    EXPECT_TRUE(near(centre(second), Qt::blue));
    EXPECT_FALSE(second.isTransitioning());
    EXPECT_EQ(loader->memoryHits(), 1);
    EXPECT_EQ(loader->networkRequestsStarted(), 1);

    // From the disk cache, in a loader that starts afresh (as after a
    // restart): no fade, and the server is not asked again.
    ImageLoader restarted(options());
    ImageView third;
    restarted.load(url, &third, 60000);
    // Unlike a cover from memory, one from the disk may take a turn of the event loop to arrive.
    ASSERT_TRUE(waitUntil([&] { return !third.image().isNull(); }));
    EXPECT_TRUE(near(centre(third), Qt::blue));
    EXPECT_FALSE(third.isTransitioning());
    EXPECT_EQ(restarted.diskCacheHits(), 1);
    EXPECT_EQ(restarted.memoryHits(), 0);
    // Counted by the server itself, so it holds whatever the loaders' own counters say.
    EXPECT_EQ(server.hits("/covers/blue.png"), 1);
}

TEST_F(ImageLoaderTest, FailuresLeaveTheViewAsItIs)
{
    // In order: a 404, a page with status 200, bytes that are no PNG despite their type, and a
    // real PNG sent with status 500.
    const struct {
        const char *path;
    } cases[] = {{"covers/missing.png"}, {"covers/page.html"}, {"covers/liar.png"}, {"covers/gone.png"}};
    // Unlike any of the covers in size and colour, so an equal image afterwards means that the
    // view was not touched.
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
    // Eight loads but four failures: they are counted per request, not per waiting view.
    EXPECT_EQ(loader->failures(), 4);
    // One request per URL for its two views.
    EXPECT_EQ(loader->networkRequestsStarted(), 4);

    // Nothing failed stays cached: asking again asks the server again.
    ImageView again;
    loader->load(server.url("covers/missing.png"), &again);
    // Waits for the fifth failure rather than for finished(), which would match the earlier result
    // for the same URL at once.
    ASSERT_TRUE(waitUntil([&] { return loader->failures() == 5; }));
    EXPECT_EQ(server.hits("/covers/missing.png"), 2);
}

TEST_F(ImageLoaderTest, OversizedDownloadsAreRefused)
{
    // Noise does not compress: well over the cap below.
    QImage noise(300, 300, QImage::Format_RGB32);
    // Every pixel gets 24 random bits of colour, 300 x 300 x 3 = 270,000 bytes in all, more than
    // thirteen times the cap of 20,000.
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
    // One refused download must not leave the loader stuck or turn the next answer away.
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
}

TEST_F(ImageLoaderTest, FollowsSameSchemeRedirects)
{
    ImageView view;
    // With a fade time of 0 the cover is set without a transition.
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
    // One arrival for two loads: the second view joined the request that was already under way.
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 1; }));

    // The view is empty now and red is held at the gate, so only blue can end the wait below.
    reused.setImage(QImage());
    loader->load(blue, &reused, 0);
    ASSERT_TRUE(waitUntil([&] { return !reused.image().isNull(); }));
    EXPECT_TRUE(near(centre(reused), Qt::blue));

    // Opened only once blue is shown, so the outdated red answer comes last, the order in which it
    // could overwrite the newer cover.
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
    // Cancelling must meet a transfer in progress, so the request has to be at the server first.
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 1; }));
    loader->cancel(&view);
    // The wait below is meant to run out: for 300 ms neither the view nor the loader's cached
    // image may turn up.
    server.openGate();
    // Whatever the server sends now is not wanted by anyone.
    EXPECT_FALSE(waitUntil([&] { return !view.image().isNull() || !loader->cachedImage(slowRed).isNull(); }, 300));
}

// Three views on two requests: red is shared by one view that dies and one that stays, while blue
// has only a view that dies.
TEST_F(ImageLoaderTest, ViewsDestroyedMidLoadAreForgotten)
{
    const QUrl slowRed = server.url("gate/red.png");
    ImageView survivor;
    auto *doomed = new ImageView;
    auto *alone = new ImageView;
    loader->load(slowRed, doomed);
    loader->load(slowRed, &survivor);
    loader->load(server.url("gate/blue.png"), alone);
    // Two requests are held for the three loads, so both deletions below hit a transfer that has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return server.gateWaiting() == 2; }));
    // Deleted without cancel(), so the loader has to notice by itself. Red must carry on for the
    // survivor.
    delete doomed;
    delete alone;
    server.openGate();
    ASSERT_TRUE(finished(slowRed));
    EXPECT_TRUE(near(centre(survivor), Qt::red));
    // The aborted transfers of the views that went end without them.
    TestHelpers::drainEvents();
}

TEST_F(ImageLoaderTest, TheSharedLoaderKeepsCoversInTheCachesFolder)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/covers");
    ImageView view;
    // The shared loader outlives a single test and may have made requests before, so only the
    // difference is checked.
    const int before = ImageLoader::shared().networkRequestsStarted();
    ImageLoader::shared().load(server.url("covers/green.jpg"), &view);
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_EQ(ImageLoader::shared().networkRequestsStarted(), before + 1);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

namespace {

// Files the disk cache holds, in whatever folders it keeps them.
int filesUnder(const QString &directory)
{
    int count = 0;
    // Hidden files count as well, but folders do not: an empty folder structure is still an empty
    // cache.
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Builds a complete answer by hand, with a Content-Length that matches the body. A null type
// leaves the Content-Type header out.
std::string rawAnswer(int status, const char *type, const QByteArray &body)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (type)
        text += std::string("Content-Type: ") + type + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
        + body.toStdString();
}

} // namespace

TEST_F(ImageLoaderTest, DecompressionBombsAreRefusedBeforeDecoding)
{
    // Small files that would unpack to huge pictures. The sizes follow from the bytes per pixel:
    // 6000 x 6000 x 4 is 144 MB, and 3000 x 3000 x 8 is 72 MB.
    const struct {
        const char *name;
        QByteArray png;
    } bombs[] = {
        // Declares 40 GB of pixels; only the start of them is sent.
        {"enormous.png", TestHelpers::zeroPng(100000, 100000, 6, 8, 1 << 20)},
        // Complete, and under Qt's own 256 MB allocation limit: 144 MB.
        {"large.png", TestHelpers::zeroPng(6000, 6000)},
        // 16 bits a channel: 72 MB for 3000 x 3000.
        {"deep.png", TestHelpers::zeroPng(3000, 3000, 6, 16)},
    };
    for (const auto &bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        // Keeps the case honest: the trouble has to lie in the decoded size and not in the length
        // of the download.
        ASSERT_LT(bomb.png.size(), 2 * 1024 * 1024); // small on the wire
        server.add(bomb.name, bomb.png, "image/png");
        const QUrl url = server.url(std::string("covers/") + bomb.name);
        ImageView view;
        loader->load(url, &view);
        ASSERT_TRUE(finished(url));
        EXPECT_FALSE(done.last().second);
        EXPECT_TRUE(view.image().isNull());
        EXPECT_TRUE(loader->cachedImage(url).isNull());
    }
    // Must come before the ordinary cover below, which is accepted and may well be stored. Up to
    // here nothing was, so a single file means that a refused picture was kept.
    EXPECT_EQ(filesUnder(cacheDir.path()), 0);

    // A cover of zeros of an ordinary size is just a black cover.
    server.add("small.png", TestHelpers::zeroPng(600, 900), "image/png");
    ImageView view;
    loader->load(server.url("covers/small.png"), &view, 0);
    ASSERT_TRUE(waitUntil([&] { return !view.image().isNull(); }));
    // At 4 bytes a pixel this is 600 x 900 x 4, about 2.2 MB, far below the sizes refused above.
    EXPECT_EQ(view.image().size(), QSize(600, 900));
}

TEST_F(ImageLoaderTest, AnswerThatFailedIsNotServedFromTheDiskCache)
{
    // A 200 whose bytes are no image: stored by the disk cache on the way.
    ImageView view;
    const QUrl url = server.url("covers/liar.png");
    loader->load(url, &view);
    // The first loader has to be done with the bad answer before the server's file is replaced, or
    // it might receive the good one.
    ASSERT_TRUE(finished(url));
    EXPECT_FALSE(done.last().second);

    // The server puts it right; the next start asks it again.
    server.add("liar.png", encode(solid(Qt::red), "PNG"), "image/png");
    ImageLoader restarted(options());
    ImageView again;
    // This loader shares the cache folder but has an empty memory, so a bad answer left on disk
    // would be played back to it here.
    restarted.load(url, &again, 0);
    EXPECT_TRUE(waitUntil([&] { return !again.image().isNull(); }));
    EXPECT_TRUE(near(centre(again), Qt::red));
    // One request from each loader; a count of 1 would mean that the second was answered from the
    // disk.
    EXPECT_EQ(server.hits("/covers/liar.png"), 2);
}

struct HostileCover {
    const char *name;
    // Gets the open socket and writes whatever it likes to it, so an answer may break HTTP in ways
    // a regular server would not.
    std::function<bool(int fd)> behaviour; // true: hold the connection
};

TEST_F(ImageLoaderTest, HostileAnswersFailAndLeaveNothingCached)
{
    const QByteArray red = encode(solid(Qt::red), "PNG");
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QFile file(local.filePath(QStringLiteral("cover.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A real picture, so a redirect to it that was followed would show in the view and fail the
    // case.
    file.write(red);
    file.close();
    const std::string fileUrl = QUrl::fromLocalFile(file.fileName()).toString().toStdString();
    // The inner lambda keeps its own copy of the text, since it runs long after the argument is
    // gone. Returning false lets the connection go once the text is sent.
    const auto sends = [](std::string text) {
        return [text](int fd) {
            TestHelpers::writeAll(fd, text);
            return false;
        };
    };
    const auto redirect = [&sends](const std::string &location) {
        return sends("HTTP/1.1 302 Found\r\nLocation: " + location
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    // Promises the full length of the picture. The cases that use it send less, stop partway or
    // send it very slowly.
    const std::string pngHead
        = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(red.size()) + "\r\n\r\n";
    const HostileCover cases[] = {
        {"EmptyBody", sends(rawAnswer(200, "image/png", QByteArray()))},
        {"NoContent", sends("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")},
        {"ShortBody", sends(pngHead + red.left(red.size() / 2).toStdString())},
        {"StalledBody",
         [&](int fd) {
             // Twenty bytes and then silence on an open connection, so it is up to the loader's
             // transfer timeout to end it.
             TestHelpers::writeAll(fd, pngHead + red.left(20).toStdString());
             return true;
         }},
        // A byte every 100 ms never trips the 400 ms transfer timeout.
        {"DrippingBody",
         [&](int fd) {
             // A failed write means that the loader has hung up, so there is no point in going on.
             if (!TestHelpers::writeAll(fd, pngHead))
                 return false;
             // At ten bytes a second the picture would take far longer than the 1000 ms deadline,
             // which is what has to end this case.
             for (const char byte : red) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 if (!TestHelpers::writeAll(fd, std::string(1, byte)))
                     return false;
             }
             return false;
         }},
        {"RedirectToLocalFile", redirect(fileUrl)},
        {"RedirectToFtp", redirect("ftp://127.0.0.1/cover.png")},
        {"ImageAsHtml", sends(rawAnswer(200, "text/html", red))},
        {"ImageAsJson", sends(rawAnswer(200, "application/json", red))},
        // Decoding is left to the cover formats, whatever the server claims.
        {"SvgAsPng",
         sends(rawAnswer(200, "image/png",
                         R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90">)"
                         R"(<rect width="60" height="90" fill="red"/></svg>)"))},
    };
    // Short limits keep the stalled cases quick. The deadline is the longer of the two, so each
    // limit can be the one that acts.
    ImageLoader::Options o = options();
    o.transferTimeoutMs = 400;
    o.requestDeadlineMs = 1000;
    ImageLoader hostile(o);
    for (const HostileCover &c : cases) {
        SCOPED_TRACE(c.name);
        TestHelpers::RawServer raw([&c](int fd, const std::string &) { return c.behaviour(fd); });
        ASSERT_TRUE(raw.listening());
        const QUrl url(raw.base() + QStringLiteral("/covers/x.png"));
        // Stays empty until a result comes, which tells a load that failed from one that never
        // ended.
        std::optional<bool> ok;
        // The loader outlives each pass, but this lambda refers to the pass's own url and ok. It
        // is disconnected below before they go out of scope.
        const QMetaObject::Connection connection
            = QObject::connect(&hostile, &ImageLoader::finished, [&](const QUrl &u, bool result) {
                  if (u == url)
                      ok = result;
              });
        ImageView view;
        hostile.load(url, &view);
        // Not fatal on purpose: an ASSERT would return before the disconnect below and leave the
        // lambda attached to dead variables.
        EXPECT_TRUE(waitUntil([&] { return ok.has_value(); }));
        QObject::disconnect(connection);
        EXPECT_EQ(ok, std::optional<bool>(false));
        EXPECT_TRUE(view.image().isNull());
        EXPECT_TRUE(hostile.cachedImage(url).isNull());
        // All cases share one loader and one cache folder. Checking after each one pins a leftover
        // file on the case that left it.
        EXPECT_EQ(filesUnder(cacheDir.path()), 0);
    }
}
