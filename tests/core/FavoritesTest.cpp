/*
 * Exercises adding, removing and loading favourite designs against a UserDefaults store kept in a
 * temporary ini file. Tests write through addFavorite and removeFavorite, then compare what
 * loadFavorites gives for the live store and, where persistence matters, for a second store opened
 * over the same file. Parameterised suites feed in removal cases and stored values that cannot be
 * read as a list. The last test leaves the temporary file and works on the process-wide standard
 * store, which the functions use when no store is passed.
 */
#include "catalog/Favorites.h"

#include "catalog/CatalogJson.h"
#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

namespace {

DesignModel design(std::optional<qint64> id, std::optional<QString> image = std::nullopt,
                   std::optional<QString> video = std::nullopt)
{
    return DesignModel{id, std::move(image), std::move(video)};
}

// Each test gets its own directory and store, so favourites do not leak between tests. dir_ is
// declared before store_, so the store is destroyed first, while its directory still exists.
class FavoritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so store() is not called while
        // store_ is still null.
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<UserDefaults>(path());
    }

    QString path() const { return dir_.filePath(QStringLiteral("prefs.ini")); }
    UserDefaults &store() { return *store_; }

    // A second store over the same file, as after a restart.
    std::unique_ptr<UserDefaults> reopened()
    {
        // Pending changes must reach the file before the second store reads it. The first store
        // stays open, so a test can go on using both.
        store_->sync();
        return std::make_unique<UserDefaults>(path());
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<UserDefaults> store_;
};

TEST_F(FavoritesTest, NothingStoredIsEmpty)
{
    EXPECT_TRUE(loadFavorites(store()).isEmpty());
}

TEST_F(FavoritesTest, AddedDesignsReadBackInOrderWithAbsentFieldsAbsent)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: an id passed through one would
    // come back as 9007199254740992 and fail the comparison.
    const QList<DesignModel> added = {
        design(3, QStringLiteral("c.jpg"), QStringLiteral("c.mp4")),
        design(Q_INT64_C(9007199254740993)),
        design(std::nullopt, std::nullopt, QStringLiteral("no-id.mp4")),
        design(1, QStringLiteral("a.jpg")),
    };
    for (const DesignModel &d : added)
        addFavorite(d, store());

    EXPECT_EQ(loadFavorites(store()), added);
    EXPECT_EQ(loadFavorites(*reopened()), added);

    // Stored as bytes of a JSON array; absent fields have no member at all.
    const std::optional<QVariant> raw = store().valueForKey(Constants::UD::favorites);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->typeId(), QMetaType::QByteArray);
    // None of the added strings contains "null", so a hit could only be a JSON null written for an
    // absent field.
    EXPECT_FALSE(raw->toByteArray().contains("null")) << raw->toByteArray().toStdString();
}

TEST_F(FavoritesTest, StoredUnderFavoritesKeyAsByteArray)
{
    addFavorite(design(8), store());
    store().sync();
    QFile ini(path());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // @ByteArray( is how QSettings marks a byte array in an ini file; a value stored as text would
    // lack it.
    EXPECT_TRUE(text.contains("favorites=@ByteArray(")) << text.toStdString();
}

struct RemovalCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char *name;
    QList<DesignModel> stored;
    std::optional<qint64> removedId;
    QList<DesignModel> remaining;
};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.name;
}

class FavoritesRemoval : public FavoritesTest, public ::testing::WithParamInterface<RemovalCase> { };

TEST_P(FavoritesRemoval, RemovesEveryMatchAndKeepsOrder)
{
    const RemovalCase &c = GetParam();
    for (const DesignModel &d : c.stored)
        addFavorite(d, store());
    removeFavorite(c.removedId, store());
    EXPECT_EQ(loadFavorites(store()), c.remaining);
    EXPECT_EQ(loadFavorites(*reopened()), c.remaining);
}

const DesignModel kA = design(1, QStringLiteral("a.jpg"), QStringLiteral("a.mp4"));
const DesignModel kB = design(2, QStringLiteral("b.jpg"));
// The two designs without an id differ in their other fields, so a comparison shows which of them
// survived and in what order.
const DesignModel kNoId1 = design(std::nullopt, QStringLiteral("x.jpg"));
const DesignModel kNoId2 = design(std::nullopt, std::nullopt, QStringLiteral("y.mp4"));
const DesignModel kZero = design(0);

INSTANTIATE_TEST_SUITE_P(
    Cases, FavoritesRemoval,
    ::testing::Values(
        RemovalCase{"AbsentIdRemovesOnlyIdlessEntries", {kNoId1, kA, kNoId2, kZero}, std::nullopt, {kA, kZero}},
        RemovalCase{"SameDesignTwiceBothRemoved", {kA, kB, kA}, 1, {kB}},
        RemovalCase{"PresentIdNeverMatchesAbsent", {kNoId1, kB, kNoId2}, 2, {kNoId1, kNoId2}},
        RemovalCase{"ZeroIsNotAbsent", {kZero, kNoId1}, std::nullopt, {kZero}},
        RemovalCase{"UnknownIdLeavesListAsItWas", {kA, kB}, 99, {kA, kB}},
        RemovalCase{"RemovingFromEmptyStaysEmpty", {}, 1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FavoritesTest, SameDesignAddedTwiceGivesTwoEntries)
{
    addFavorite(kA, store());
    addFavorite(kA, store());
    // Adding appends without looking for an equal entry; the removal case with kA stored twice
    // relies on this.
    EXPECT_EQ(loadFavorites(store()), (QList<DesignModel>{kA, kA}));
}

struct UnreadableCase {
    const char *name;
    QVariant stored;
};

void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class FavoritesUnreadable : public FavoritesTest, public ::testing::WithParamInterface<UnreadableCase> { };

TEST_P(FavoritesUnreadable, ReadsEmptyAndNextAdditionReplacesIt)
{
    // Written past addFavorite, which could not produce such values.
    store().setObject(GetParam().stored, Constants::UD::favorites);
    // Also after a restart, when the value comes back from the file.
    EXPECT_TRUE(loadFavorites(store()).isEmpty());
    EXPECT_TRUE(loadFavorites(*reopened()).isEmpty());

    addFavorite(kB, store());
    // The list holds kB alone: nothing of the unreadable value is salvaged or kept beside it.
    EXPECT_EQ(loadFavorites(store()), QList<DesignModel>{kB});
    EXPECT_EQ(loadFavorites(*reopened()), QList<DesignModel>{kB});
}

// The two cases with a NUL pass their length, since QByteArray would otherwise stop at the NUL:
// "[]", NUL and "[1]" make 2 + 1 + 3 = 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoritesUnreadable,
    ::testing::Values(UnreadableCase{"BytesNotJson", QVariant(QByteArray("not json at all"))},
                      UnreadableCase{"BytesJsonObject", QVariant(QByteArray(R"({"id":1})"))},
                      UnreadableCase{"BytesWithStringId", QVariant(QByteArray(R"([{"id":"1"}])"))},
                      UnreadableCase{"BytesTruncated", QVariant(QByteArray(R"([{"id":1},)"))},
                      UnreadableCase{"BytesInvalidUtf8", QVariant(QByteArray("[{\"image\":\"\xff\"}]"))},
                      UnreadableCase{"TextNotBytes", QVariant(QStringLiteral(R"([{"id":1}])"))},
                      // A raw NUL would end the parse: what comes after must not be ignored.
                      UnreadableCase{"BytesEmptyListThenNul", QVariant(QByteArray("[]\0[1]", 6))},
                      UnreadableCase{"BytesListThenNul", QVariant(QByteArray("[{\"id\":1}]\0garbage", 18))},
                      UnreadableCase{"Number", QVariant(42)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FavoritesStandardStore, DefaultOperationsUseTheStandardStore)
{
    UserDefaults &standard = UserDefaults::standard();
    // This store outlives the test, so it starts from an explicit empty list whatever was there
    // before.
    standard.setObject(QVariant(QByteArray("[]")), Constants::UD::favorites);

    addFavorite(kA);
    addFavorite(kNoId1);
    standard.sync();
    UserDefaults sameFile(UserDefaults::standardFilePath());
    EXPECT_EQ(loadFavorites(sameFile), (QList<DesignModel>{kA, kNoId1}));

    // Takes out kNoId1 and leaves kA, whose id 1 the next removal names.
    removeFavorite(std::nullopt);
    EXPECT_EQ(loadFavorites(), QList<DesignModel>{kA});
    removeFavorite(1);
    EXPECT_TRUE(loadFavorites().isEmpty());
}

} // namespace
