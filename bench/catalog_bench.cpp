// Catalog decode time for a catalog of about 1 MB, and the favourites round
// trip (add N designs one by one, write the store, read the list back from
// the file).

#include "BenchSupport.h"
#include "TestEnvironment.h"

#include "catalog/CatalogJson.h"
#include "catalog/Favorites.h"
#include "core/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

// A catalog shaped like the real one: titled collections of designs with
// an id, a cover and a video, plus a few members the app ignores.
QByteArray makeCatalog(std::size_t targetBytes, int &designCount)
{
    nlohmann::json collections = nlohmann::json::array();
    // Ids run on across collections, 24 in each, so no two designs share one: collection 1 starts
    // 24 above this value.
    std::int64_t id = 9007199254740000;
    designCount = 0;
    std::size_t approx = 0;
    // The size is tested only between whole collections, so the result overshoots the target by up
    // to about one collection, and a target of 0 gives an empty list.
    for (int c = 0; approx < targetBytes; ++c) {
        nlohmann::json designs = nlohmann::json::array();
        for (int d = 0; d < 24; ++d, ++id, ++designCount) {
            const std::string stem = "design-" + std::to_string(c) + "-" + std::to_string(d);
            // Each inner pair starts with a string, so nlohmann builds an object here; the tags
            // hold plain strings rather than pairs and stay an array.
            designs.push_back({{"id", id},
                               {"image", stem + "-cover.jpg"},
                               {"video", stem + "-loop.mp4"},
                               {"duration", 4.5},
                               {"tags", {"neon", "loop"}}});
        }
        nlohmann::json collection = {{"title", "Collection " + std::to_string(c)}, {"designs", designs}};
        // The extra byte is the comma between collections; the outer object's few bytes are not
        // counted.
        approx += collection.dump().size() + 1;
        collections.push_back(std::move(collection));
    }
    const std::string text = nlohmann::json{{"error", nullptr}, {"collections", collections}}.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void BM_DecodeCatalog1MB(benchmark::State &state)
{
    int designs = 0;
    // Built once ahead of the loop, so generating the JSON is not part of the measured time.
    const QByteArray document = makeCatalog(1024 * 1024, designs);
    for (auto _ : state) {
        Result<BaseResponse> decoded = CatalogJson::decodeBaseResponse(document);
        if (!decoded) {
            // After SkipWithError the loop has to be left by hand.
            state.SkipWithError("catalog did not decode");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Bytes over all iterations, from which the library reports a decode rate.
    state.SetBytesProcessed(state.iterations() * document.size());
    state.counters["doc_KiB"] = static_cast<double>(document.size()) / 1024.0;
    state.counters["designs"] = designs;
}
BENCHMARK(BM_DecodeCatalog1MB)->Unit(benchmark::kMillisecond);

void BM_FavoritesRoundTrip(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.ini"));
    std::size_t loaded = 0;
    for (auto _ : state) {
        // Deleting the old file and opening the store stay off the clock. Without the delete, each
        // iteration would start with the favourites of the one before.
        state.PauseTiming();
        QFile::remove(path);
        auto store = std::make_unique<UserDefaults>(path);
        state.ResumeTiming();

        for (int i = 0; i < count; ++i) {
            // Ids 0 to count - 1 are distinct, so the list read back should hold exactly count
            // entries.
            addFavorite(DesignModel{i, QStringLiteral("cover-%1.jpg").arg(i), QStringLiteral("loop-%1.mp4").arg(i)},
                        *store);
        }
        store->sync();
        // The writing store is synced and destroyed before a second one opens the same path, so
        // the read depends on what reached the file.
        store.reset();
        UserDefaults reopened(path);
        const QList<DesignModel> favorites = loadFavorites(reopened);
        loaded = static_cast<std::size_t>(favorites.size());
        benchmark::DoNotOptimize(favorites);
    }
    // Checks the length only, and only of the last iteration's list.
    if (loaded != static_cast<std::size_t>(count))
        state.SkipWithError("favourites did not come back");
    state.counters["favorites"] = count;
}
BENCHMARK(BM_FavoritesRoundTrip)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Nothing of a real user's folders is touched.
    TestEnvironment::isolateUserFolders();
    // Created after the folders are redirected and kept alive until the benchmarks have run.
    QCoreApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
