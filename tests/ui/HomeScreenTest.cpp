// Home and all-designs screens against a loopback catalog.
#include "LoopbackCatalog.h"
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "analytics/AnalyticsClient.h"
#include "app/MainStoryboard.h"
#include "charging/PreviewViewController.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "ui/ImageView.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "ui/Window.h"
#include "config/Constants.h"
#include "screens/AllViewController.h"
#include "screens/CollectionCell.h"
#include "screens/DesignCell.h"
#include "screens/HomeViewController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

// Runs the home screen, the grid of all designs and the preview against a catalog served on
// loopback, and checks rows, cell geometry, titles, analytics events and cover pictures. Each test
// sets the catalog's answer before start() shows the window, because home asks for it on
// appearing, and then waits for the list or the catalog state before it looks at cells.
// catalogJson writes such an answer from pairs of title and design count, and rows() turns the
// table into a list of laid-out cells. Navigation without animation lets many checks follow
// directly on a push or pop.
std::string catalogJson(const QList<QPair<QString, int>> &collections)
{
    std::string out = "{\"collections\":[";
    // Ids run on across collections: with two designs in the first, the second starts at 3.
    int id = 1;
    const char *names[] = {"plasma", "aurora", "synthwave", "fireflies", "vortex", "ocean", "nebula", "lava", "prism"};
    for (qsizetype c = 0; c < collections.size(); ++c) {
        out += c ? "," : "";
        // The title goes in as it is, so callers pass names without quotes or backslashes.
        out += "{\"title\":\"" + collections[c].first.toStdString() + "\",\"designs\":[";
        for (int i = 0; i < collections[c].second; ++i) {
            // The 9 is the length of names; a tenth design would be plasma again, under a new id.
            const std::string n = names[i % 9];
            out += i ? "," : "";
            out += "{\"id\":" + std::to_string(id++) + ",\"image\":\"" + n + ".jpg\",\"video\":\"" + n + ".mp4\"}";
        }
        out += "]}";
    }
    return out + "]}";
}

using ScreenTestSupport::eventNames;

class HomeScreen : public ::testing::Test {
protected:
    void SetUp() override { ScreenTestSupport::freshApp(true); }

    HomeViewController *start()
    {
        window = std::make_unique<Window>();
        nav = qobject_cast<NavigationController *>(
            Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
        window->setRootViewController(nav);
        window->show();
        auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(waitUntil([&] { return home->isAppeared(); }));
        return home;
    }

    // Collects the cells from top to bottom by scrolling to each row in turn. A row that yields no
    // CollectionCell is left out, so the result can be shorter than numberOfRows().
    QList<CollectionCell *> rows(HomeViewController *home)
    {
        home->tableView->layoutIfNeeded();
        QList<CollectionCell *> out;
        for (int r = 0; r < home->tableView->numberOfRows(); ++r) {
            home->tableView->scrollToRow(IndexPath{0, r}, false);
            home->tableView->layoutIfNeeded();
            if (auto *cell = qobject_cast<CollectionCell *>(home->tableView->cellForRow(IndexPath{0, r}))) {
                // The strip is laid out as well, so that callers can ask for its items and their
                // rectangles at once.
                cell->collectionView->layoutIfNeeded();
                out.append(cell);
            }
        }
        return out;
    }

    // Declared before window, so it is destroyed after it and the server outlives the screens that
    // ask it.
    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
    NavigationController *nav = nullptr;
};

} // namespace

TEST_F(HomeScreen, ShowsPlaceholdersUntilTheCatalogThenItsCollections)
{
    // Without designs shipped with the app, a failure keeps the placeholders.
    const TestHelpers::ScopedEnv noBundle("AMPORA_BUNDLED_DIR", QByteArray(""));
    catalog.setAnswer({500, "application/json", "{\"error\":\"down\"}"});
    HomeViewController *home = start();
    // Looking at the rows earlier would only show the state during loading, not what a failure
    // leaves behind.
    ASSERT_TRUE(waitUntil([&] { return home->catalogState() == HomeViewController::CatalogState::Failed; }));
    QStringList titles;
    for (CollectionCell *row : rows(home)) {
        titles << row->lbTitle->text();
        EXPECT_EQ(row->collectionView->numberOfItems(), 0);
    }
    EXPECT_EQ(
        titles,
        (QStringList{QStringLiteral("Trend"), QStringLiteral("Fun"), QStringLiteral("Mood"), QStringLiteral("Nature")}))
        << "a failed request keeps the placeholders";
    EXPECT_EQ(home->tableViewHeightForRowAt(home->tableView, {}), 250);
    EXPECT_EQ(eventNames(), QStringList{QStringLiteral("Home-View")});

    // "All" on a placeholder opens an empty grid titled with its name.
    home->tableView->scrollToRow(IndexPath{0, 1}, false);
    home->tableView->layoutIfNeeded();
    // Row 1 is the second placeholder, "Fun", which is the title the grid must take over.
    qobject_cast<CollectionCell *>(home->tableView->cellForRow(IndexPath{0, 1}))->btnAll->click();
    auto *all = qobject_cast<AllViewController *>(nav->topViewController());
    ASSERT_TRUE(all);
    ASSERT_TRUE(waitUntil([&] { return all->isAppeared(); }));
    EXPECT_EQ(all->title(), QStringLiteral("Fun"));
    all->collectionView->layoutIfNeeded();
    EXPECT_EQ(all->collectionView->numberOfItems(), 0);

    // Coming back asks again; this time the catalog arrives.
    catalog.setCatalog(catalogJson({{QStringLiteral("Two"), 2}, {QStringLiteral("Nine"), 9}}));
    // Taken before the pop, since returning to home sends the request; a count read later could
    // already include it, and the wait below would run out.
    const int asked = catalog.catalogRequests;
    nav->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return catalog.catalogRequests > asked; }));
    // The request count rises when the server is asked, which is before home has taken in the
    // answer, so the list needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 2; }));
    const QList<CollectionCell *> cells = rows(home);
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->lbTitle->text(), QStringLiteral("Two"));
    EXPECT_EQ(cells[0]->collectionView->numberOfItems(), 2);
    EXPECT_EQ(cells[1]->collectionView->numberOfItems(), 5) << "a strip shows the first five";
    const QRectF first = cells[1]->collectionView->layoutRectForItem(IndexPath{0, 0});
    // The width follows the strip, 200 in one 600 wide, while the height and the left inset are
    // fixed.
    EXPECT_DOUBLE_EQ(first.width(), cells[1]->collectionView->width() / 3.0);
    EXPECT_DOUBLE_EQ(first.height(), 200);
    EXPECT_DOUBLE_EQ(first.left(), 15);

    // A later failure keeps what is shown; a 200 without collections empties it.
    catalog.setAnswer({200, "text/html", "<html></html>"});
    home->navigationItem(); // nothing to do but appear again
    const int before = catalog.catalogRequests;
    // Covering home with an empty controller and uncovering it makes it appear again, and so ask
    // again.
    nav->pushViewController(new ViewController, false);
    nav->popViewController(false);
    // The count shows that a new request went out, the state that its answer was turned down:
    // status 200 is not enough when the body is HTML.
    ASSERT_TRUE(waitUntil([&] {
        return catalog.catalogRequests > before && home->catalogState() == HomeViewController::CatalogState::Failed;
    }));
    EXPECT_EQ(home->list.size(), 2);
    // Unlike the HTML, this is a valid answer that names no collections, so it replaces the two
    // shown.
    catalog.setCatalog("{}");
    nav->pushViewController(new ViewController, false);
    nav->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return home->list.isEmpty(); }));
    home->tableView->layoutIfNeeded();
    // No rows at all: the placeholders do not come back for an empty catalog.
    EXPECT_EQ(home->tableView->numberOfRows(), 0);
}

TEST_F(HomeScreen, StripTapReportsAndOpensThePreviewButGridTapOnlyOpens)
{
    catalog.setCatalog(catalogJson({{QStringLiteral("Nine"), 9}}));
    HomeViewController *home = start();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 1; }));
    CollectionCell *row = rows(home).first();
    row->collectionView->selectItem(IndexPath{0, 1});
    auto *preview = qobject_cast<PreviewViewController *>(nav->topViewController());
    ASSERT_TRUE(preview);
    // Item 1 is the second design, and ids start at 1, so its id is 2.
    EXPECT_EQ(preview->design->id, 2);
    EXPECT_EQ(
        eventNames(),
        (QStringList{QStringLiteral("Home-View"), QStringLiteral("Design-Click"), QStringLiteral("Preview-View")}));
    ASSERT_TRUE(waitUntil([&] { return preview->isAppeared(); }));
    nav->popViewController(false);

    // Fetched afresh, because home asked for the catalog again on its return and the earlier cell
    // may no longer be the one in use.
    row = rows(home).first();
    row->btnAll->click();
    auto *all = qobject_cast<AllViewController *>(nav->topViewController());
    ASSERT_TRUE(all);
    ASSERT_TRUE(waitUntil([&] { return all->isAppeared(); }));
    all->collectionView->layoutIfNeeded();
    EXPECT_EQ(all->collectionView->numberOfItems(), 9) << "the grid shows every design";
    const qreal width = all->collectionView->width();
    // A third of the grid less 20, so 200 in a grid 660 wide.
    EXPECT_DOUBLE_EQ(all->collectionView->layoutRectForItem(IndexPath{0, 0}).width(), width / 3 - 20);
    EXPECT_DOUBLE_EQ(all->collectionView->layoutRectForItem(IndexPath{0, 0}).left(), 15);
    // Item 3 is the first on the second line if three fit: it starts one line spacing below item
    // 0.
    EXPECT_DOUBLE_EQ(all->collectionView->layoutRectForItem(IndexPath{0, 3}).top(),
                     all->collectionView->layoutRectForItem(IndexPath{0, 0}).bottom()
                         + all->collectionView->minimumLineSpacing())
        << "three to a line";

    // Title: its name, one space while covered, its name again.
    EXPECT_EQ(all->title(), QStringLiteral("Nine"));
    // Events up to here include the strip's Design-Click; mid(before) leaves only those the grid
    // tap adds.
    const int before = eventNames().size();
    all->collectionView->selectItem(IndexPath{0, 4});
    ASSERT_TRUE(qobject_cast<PreviewViewController *>(nav->topViewController()));
    EXPECT_EQ(all->title(), QStringLiteral(" "));
    EXPECT_EQ(eventNames().mid(before), QStringList{QStringLiteral("Preview-View")}) << "no Design-Click from the grid";
    nav->popViewController(false);
    EXPECT_EQ(all->title(), QStringLiteral("Nine"));
}

TEST_F(HomeScreen, PendingChargeReplacesACoveredHomeWhenTheAppBecomesActive)
{
    catalog.setCatalog(catalogJson({{QStringLiteral("Two"), 2}}));
    HomeViewController *home = start();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 1; }));
    rows(home).first()->btnAll->click();
    // Home is covered by the grid now, the case in which the charging display has to replace both.
    ASSERT_EQ(nav->viewControllers().size(), 2);
    // Set before the notification is posted, since the request must be pending when the app
    // becomes active.
    UserDefaults::standard().setBool(true, Constants::UD::charge);
    NotificationCenter::defaultCenter().post(Notifications::applicationDidBecomeActive);
    // Checked without a wait: the stack has to be replaced by the time post() returns.
    ASSERT_EQ(nav->viewControllers().size(), 1);
    auto *charging = qobject_cast<PreviewViewController *>(nav->topViewController());
    ASSERT_TRUE(charging);
    // No design means the charging display itself and not a preview of one picked from the
    // catalog.
    EXPECT_FALSE(charging->design.has_value());
}

TEST_F(HomeScreen, CoversLoadIntoTheirOwnCells)
{
    catalog.setCatalog(catalogJson({{QStringLiteral("Nine"), 9}}));
    HomeViewController *home = start();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 1; }));
    CollectionCell *row = rows(home).first();
    QList<DesignCell *> cells;
    // Items without a cell at the moment are skipped, so this may gather fewer than the strip has.
    for (int i = 0; i < row->collectionView->numberOfItems(); ++i) {
        if (auto *cell = qobject_cast<DesignCell *>(row->collectionView->cellForItem(IndexPath{0, i})))
            cells << cell;
    }
    // all_of is true for an empty list, so without this check the test could pass with no cover
    // compared.
    ASSERT_FALSE(cells.isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(cells.begin(), cells.end(), [](DesignCell *c) { return !c->ivCover->image().isNull(); });
    }));
    // Each cover is its own design's picture: compare with the file itself.
    for (DesignCell *cell : cells) {
        // The name is looked up by the cell's own index, so a picture that landed in a
        // neighbouring cell shows up as a mismatch.
        const QString name = row->items->at(cell->indexPath().row()).image.value();
        const QImage expected(TestEnvironment::sampleDir() + QStringLiteral("/designs/") + name);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(cell->ivCover->image().size(), expected.size()) << qPrintable(name);
        // Compares the centre pixel, with the file first converted to the cover's format so that a
        // difference in format alone does not count as another colour.
        EXPECT_EQ(cell->ivCover->image().pixel(expected.width() / 2, expected.height() / 2),
                  expected.convertToFormat(cell->ivCover->image().format())
                      .pixel(expected.width() / 2, expected.height() / 2))
            << qPrintable(name);
    }
}

TEST_F(HomeScreen, StripShowsItsCoversWhole)
{
    // Two collections, so that a row further down is measured as well as the first.
    catalog.setCatalog(catalogJson({{QStringLiteral("Three"), 3}, {QStringLiteral("Two"), 2}}));
    HomeViewController *home = start();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 2; }));
    for (CollectionCell *row : rows(home)) {
        CollectionView *strip = row->collectionView;
        auto *cover = qobject_cast<DesignCell *>(strip->cellForItem(IndexPath{0, 0}));
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->height(), 200);
        // Every row of the cover's pixels lies inside the strip, so its
        // rounded corners show.
        const QRect inStrip(cover->mapTo(strip, QPoint(0, 0)), cover->size());
        EXPECT_GE(inStrip.top(), 0) << row->lbTitle->text().toStdString();
        // QRect's bottom is top + height - 1: a cover 200 high at the top of a strip 200 high ends
        // at 199, which just fits.
        EXPECT_LE(inStrip.bottom(), strip->height() - 1) << row->lbTitle->text().toStdString();
        // With covers 200 high, this leaves at most 50 for the rest of the row.
        EXPECT_LE(row->geometry().height(), 250);
    }
}
