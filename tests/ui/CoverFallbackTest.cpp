// Covers that cannot be loaded come from the bundled designs, by file name,
// against a real loopback server; a server that answers again wins.
#include "LoopbackHttpServer.h"
#include "RawServer.h"
#include "ScopedEnv.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include "catalog/BundledCatalog.h"
#include "ui/ImageLoader.h"
#include "ui/ImageView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

using TestHelpers::ScopedEnv;
using TestHelpers::waitUntil;

namespace {

// Encodes a 40 by 60 picture of one colour. PNG is lossless, so a test can compare the decoded
// pixel with the colour exactly.
QByteArray png(QColor color)
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Samples the middle pixel, (20, 30) for the picture made above. A null image gives an invalid
// QColor, which equals none of the expected colours, so an empty view fails the comparison instead
// of reading outside the image.
QColor centre(const ImageView &view)
{
    const QImage image = view.image();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Creates the parent directories first, since QFile does not. A short write counts as failure, and
// the file is flushed and closed when f goes out of scope.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Listens just long enough to be given a port, then closes the socket, so a connection to that
// port is refused.
int closedPort()
{
    int port = 0;
    ::close(TestHelpers::listenOnLoopback(port));
    return port;
}

struct FailureKind {
    const char *name;
    int status; // 0: nothing listens
    const char *contentType;
    bool imageBody; // else an HTML page
};

// GoogleTest finds this through the type's namespace and prints the name instead of the struct's
// raw bytes.
void PrintTo(const FailureKind &kind, std::ostream *os)
{
    *os << kind.name;
}

class CoverFallback : public ::testing::TestWithParam<FailureKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bundle.isValid() && diskCache.isValid());
        ASSERT_TRUE(writeFile(bundle.filePath(QStringLiteral("catalog/collections.json")), "{}"));
        ASSERT_TRUE(writeFile(bundle.filePath(QStringLiteral("designs/cover.png")), png(Qt::blue)));
        ASSERT_TRUE(writeFile(bundle.filePath(QStringLiteral("designs/broken.png")), "not an image"));
        // Set before the loader exists, so the bundle directory is in place for the first fallback
        // lookup.
        env.emplace("AMPORA_BUNDLED_DIR", bundle.path().toUtf8());
        ImageLoader::Options options;
        options.diskCacheDirectory = diskCache.path();
        options.fallback = &BundledCatalog::localFile;
        loader = std::make_unique<ImageLoader>(options);
        QObject::connect(loader.get(), &ImageLoader::finished, [this](const QUrl &url, bool ok) {
            done.append({url, ok});
        });
    }

    // Counts the reports for url since the test began, not since the last load. A second load of
    // the same url must therefore wait for times = 2, a third for 3.
    bool finished(const QUrl &url, int times = 1)
    {
        return waitUntil([&] {
            return std::count_if(done.begin(), done.end(), [&](const auto &d) { return d.first == url; }) >= times;
        });
    }

    // Members are destroyed in reverse order, so the loader is gone before the temporary
    // directories are deleted.
    QTemporaryDir bundle;
    QTemporaryDir diskCache;
    std::optional<ScopedEnv> env;
    std::unique_ptr<ImageLoader> loader;
    QList<std::pair<QUrl, bool>> done;
};

} // namespace

TEST_P(CoverFallback, AFailedCoverShowsTheBundledOneAndTheServerWinsOnceItAnswers)
{
    const FailureKind &kind = GetParam();
    TestHelpers::HttpServer http;
    // The handler runs on the server's own thread while the test body changes and reads these
    // values, hence the atomics.
    std::atomic<bool> serving{false};
    std::atomic<int> hits{0};
    http.server().Get(R"(/charge/designs/(.+))", [&](const httplib::Request &, httplib::Response &res) {
        ++hits;
        if (serving) {
            res.set_content(png(Qt::red).toStdString(), "image/png");
            return;
        }
        // Two kinds answer 200 and still have to count as failures, one for its content type and
        // one for a body that does not decode.
        res.status = kind.status;
        res.set_content(kind.imageBody ? std::string("\x89PNG but cut short") : std::string("<html>no</html>"),
                        kind.contentType);
    });
    http.start();
    const QString base = kind.status == 0 ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : http.base();
    const QUrl url(base + QStringLiteral("/charge/designs/cover.png"));

    ImageView view;
    loader->load(url, &view);
    ASSERT_TRUE(finished(url));
    // A bundled cover counts as success for the caller, while failures() still records that the
    // server's cover did not load.
    EXPECT_TRUE(done.last().second);
    EXPECT_EQ(centre(view), QColor(Qt::blue));
    EXPECT_EQ(loader->failures(), 1);
    EXPECT_EQ(loader->fallbacks(), 1);
    EXPECT_TRUE(loader->cachedImage(url).isNull()) << "kept by its own file, not the cover's address";

    // A name the bundle lacks, and one it holds that is no image: as before.
    for (const QString &name : {QStringLiteral("other.png"), QStringLiteral("broken.png")}) {
        // The server's pattern matches these names too, so each adds one hit when the server is in
        // use.
        const QUrl missing(base + QStringLiteral("/charge/designs/") + name);
        ImageView untouched;
        loader->load(missing, &untouched);
        ASSERT_TRUE(finished(missing));
        EXPECT_FALSE(done.last().second) << name.toStdString();
        EXPECT_TRUE(untouched.image().isNull());
    }

    // The bundled image is in memory now: a second failure shows it at once.
    ImageView again;
    loader->load(url, &again, 60000);
    ASSERT_TRUE(finished(url, 2));
    EXPECT_EQ(centre(again), QColor(Qt::blue));
    EXPECT_FALSE(again.isTransitioning());

    if (kind.status == 0)
        return;
    // The server answers: its cover, asked for afresh.
    serving = true;
    ImageView served;
    loader->load(url, &served);
    ASSERT_TRUE(finished(url, 3));
    EXPECT_EQ(centre(served), QColor(Qt::red));
    // Every request reached the server: cover.png, other.png, broken.png, cover.png again and the
    // one served, 1 + 1 + 1 + 1 + 1 = 5. A cover remembered under the server's address would make
    // this smaller.
    EXPECT_EQ(hits.load(), 5);
}

// The last argument turns each name into part of the test's name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CoverFallback,
                         ::testing::Values(FailureKind{"ConnectionRefused", 0, "", false},
                                           FailureKind{"NotFound", 404, "text/html", false},
                                           FailureKind{"ServerError", 500, "image/png", true},
                                           FailureKind{"WrongContentType", 200, "text/html", false},
                                           FailureKind{"NotAnImage", 200, "image/png", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CoverFallbackShared, TheAppsLoaderTakesTheBundledCoversOnceTold)
{
    ScopedEnv unset("AMPORA_BUNDLED_DIR", std::nullopt);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/charge/designs/default.jpg").arg(closedPort()));
    QImage bundled(TestEnvironment::sampleDir() + QStringLiteral("/designs/default.jpg"));
    ASSERT_FALSE(bundled.isNull());

    // Untold, a failed cover stays empty.
    std::optional<bool> ok;
    const QMetaObject::Connection heard
        = QObject::connect(&ImageLoader::shared(), &ImageLoader::finished, [&](const QUrl &u, bool result) {
              if (u == url)
                  ok = result;
          });
    ImageView before;
    ImageLoader::shared().load(url, &before);
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    // The lambda refers to the local ok, and the shared loader outlives this test, so the
    // connection must go before the function returns.
    QObject::disconnect(heard);
    EXPECT_FALSE(*ok);
    EXPECT_TRUE(before.image().isNull());

    ImageLoader::setSharedFallback(&BundledCatalog::localFile);
    // The shared loader keeps its count across tests in the process, so only the difference is
    // checked.
    const int fallbacks = ImageLoader::shared().fallbacks();
    ImageView after;
    ImageLoader::shared().load(url, &after, 0);
    const bool shown = waitUntil([&] { return !after.image().isNull(); });
    // Put back before the assertion, because a failing ASSERT_TRUE returns at once and would leave
    // the fallback set for later tests.
    ImageLoader::setSharedFallback(nullptr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(after.image().size(), bundled.size());
    EXPECT_EQ(ImageLoader::shared().fallbacks(), fallbacks + 1);
}
