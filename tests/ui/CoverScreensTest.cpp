// The home strips and the all-designs grid as desktop lists: covers sized
// from the window, named for assistive technology, reached and opened from
// the keyboard; the grid's empty state.
#include "LoopbackCatalog.h"
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "charging/PreviewViewController.h"
#include "flowlayout/FlowLayout.h"
#include "ui/ImageView.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Storyboard.h"
#include "ui/Window.h"
#include "screens/AllViewController.h"
#include "screens/CollectionCell.h"
#include "screens/DesignCell.h"
#include "screens/HomeViewController.h"
#include "screens/SettingsViewController.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using TestHelpers::waitUntil;

namespace {

// Both builders below pick names by position modulo 9, so item 9 is "plasma" again and a position
// gives the expected title.
const char *const kNames[]
    = {"plasma", "aurora", "synthwave", "fireflies", "vortex", "ocean", "nebula", "lava", "prism"};

// Ids count up from firstId: designs(12, 100) gives 100 to 111, with item 6 being id 106,
// "nebula".
QList<DesignModel> designs(int n, qint64 firstId = 1)
{
    QList<DesignModel> out;
    for (int i = 0; i < n; ++i) {
        const QString name = QString::fromLatin1(kNames[i % 9]);
        out.append(DesignModel{firstId + i, name + QStringLiteral(".jpg"), name + QStringLiteral(".mp4")});
    }
    return out;
}

// Ids run on across collections while names start over in each one. With each = 7, item i of
// collection c has id 7c + i + 1, so item 3 of collection 2 is id 18, "fireflies". Equal names in
// different strips are thus told apart by id.
std::string catalogJson(int collections, int each)
{
    std::string out = "{\"collections\":[";
    int id = 1;
    for (int c = 0; c < collections; ++c) {
        out += c ? "," : "";
        out += "{\"title\":\"Collection " + std::to_string(c) + "\",\"designs\":[";
        for (int i = 0; i < each; ++i) {
            const std::string n = kNames[i % 9];
            out += i ? "," : "";
            out += "{\"id\":" + std::to_string(id++) + ",\"image\":\"" + n + ".jpg\",\"video\":\"" + n + ".mp4\"}";
        }
        out += "]}";
    }
    return out + "]}";
}

// Sends a key press straight to the focused widget and handles it before returning, so callers can
// check the result on the next line. A key event starts out accepted; false means that nothing had
// the focus or that the press was ignored.
bool type(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return false;
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(focused, &press);
    return press.isAccepted();
}

class Covers : public ::testing::Test {
protected:
    void SetUp() override { ScreenTestSupport::freshApp(true); }

    void showWindow(ViewController *root, QSize size)
    {
        // Replacing the pointer destroys the previous window, so a test that opens several in a
        // loop must not go on using widgets from an earlier round.
        window = std::make_unique<Window>();
        window->resize(size);
        // The storyboard's root may already be a navigation controller; a plain screen such as the
        // grid gets wrapped in one. Either way nav ends up as the window's root.
        nav = qobject_cast<NavigationController *>(root);
        if (!nav)
            nav = new NavigationController(root);
        window->setRootViewController(nav);
        window->show();
        window->activateWindow();
        // QApplication::focusWidget() reports a widget of the active window only, so type()
        // depends on this wait. It is an EXPECT because GoogleTest's ASSERT macros cannot be used
        // in the value-returning helpers below, and this one is kept alike.
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }

    AllViewController *openGrid(const QList<DesignModel> &items, const std::optional<QString> &title,
                                QSize size = QSize(414, 860))
    {
        AllViewController *all = AllViewController::instantiate(items, title);
        showWindow(all, size);
        EXPECT_TRUE(waitUntil([&] { return all->isAppeared(); }));
        // Lays the grid out now, so that item rectangles and cells can be read as soon as this
        // returns.
        all->collectionView->layoutIfNeeded();
        return all;
    }

    // A test that needs particular collections sets the catalogue before calling this. Returning
    // means the screen has appeared, not that its list is filled, so tests wait for list.size()
    // themselves.
    HomeViewController *openHome(QSize size = QSize(414, 860))
    {
        showWindow(Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController(), size);
        auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
        EXPECT_TRUE(waitUntil([&] { return home->isAppeared(); }));
        return home;
    }

    // Declared before the window, so it is destroyed after it and the server side is still there
    // while the screens close.
    LoopbackCatalog catalog;
    std::unique_ptr<Window> window;
    NavigationController *nav = nullptr;
};

} // namespace

// The image name is tried first, then the video name, then the id, then plain "Design". Path,
// query and extension are dropped, and dashes and underscores become spaces:
// "covers/deep-sea_blue.png?v=2" gives "Deep sea blue". Names with nothing left, such as ".jpg" or
// "__.jpg", fall through to the next source, and capitals inside a name are kept.
TEST(DesignTitle, ComesFromTheCoverOrVideoFileName)
{
    const struct {
        DesignModel design;
        const char *title;
    } cases[] = {
        {{1, QStringLiteral("aurora.jpg"), QStringLiteral("aurora.mp4")}, "Aurora"},
        {{2, std::nullopt, QStringLiteral("neon_city.mp4")}, "Neon city"},
        {{3, QStringLiteral("covers/deep-sea_blue.png?v=2"), std::nullopt}, "Deep sea blue"},
        {{4, QStringLiteral(".jpg"), QStringLiteral("lava.mp4")}, "Lava"},
        {{5, QStringLiteral("NeonCity.JPG"), std::nullopt}, "NeonCity"},
        {{7, std::nullopt, std::nullopt}, "Design 7"},
        {{7, QStringLiteral("__.jpg"), QStringLiteral("")}, "Design 7"},
        {{std::nullopt, std::nullopt, std::nullopt}, "Design"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesignCell::titleFor(c.design), QString::fromUtf8(c.title)) << c.title;
}

TEST_F(Covers, EmptyGridSaysWhyInsteadOfABlankPage)
{
    // The favourites wording hangs on the title text alone; another title, or none, gets the
    // general headline without a detail line.
    const struct {
        std::optional<QString> title;
        const char *headline;
        const char *detail; // nullptr: none shown
    } cases[] = {
        {QStringLiteral("Favorite Animations"), "No favourites yet",
         "Open a design and tap the heart to keep it here."},
        {QStringLiteral("Fun"), "No designs here yet", nullptr},
        {std::nullopt, "No designs here yet", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headline);
        AllViewController *all = openGrid({}, c.title);
        EXPECT_TRUE(all->viewEmpty->isVisible());
        EXPECT_FALSE(all->collectionView->isVisible());
        EXPECT_TRUE(all->lbEmptyTitle->isVisible());
        EXPECT_EQ(all->lbEmptyTitle->text(), QString::fromUtf8(c.headline));
        EXPECT_EQ(all->lbEmptyDetail->isVisible(), c.detail != nullptr);
        if (c.detail) {
            EXPECT_EQ(all->lbEmptyDetail->text(), QString::fromUtf8(c.detail));
        }
        // In the middle of the page, whole, and large enough to read.
        const QRect headline(all->lbEmptyTitle->mapTo(all, QPoint(0, 0)), all->lbEmptyTitle->size());
        EXPECT_NEAR(headline.center().x(), all->width() / 2, 2);
        EXPECT_GT(headline.center().y(), all->height() / 3);
        EXPECT_LT(headline.center().y(), all->height() * 2 / 3);
        EXPECT_TRUE(all->rect().contains(headline));
        // QFontInfo gives the pixel size of the font really used, whereas QFont::pixelSize() is -1
        // for a font set in points.
        EXPECT_GE(QFontInfo(all->lbEmptyTitle->font()).pixelSize(), 16);
        EXPECT_EQ(all->lbEmptyTitle->sizeHint().width() <= all->width() || all->lbEmptyTitle->wordWrap(), true);
    }

    // The favourites title again, now with items: the item count decides whether the empty view
    // shows, not the title.
    AllViewController *full = openGrid(designs(2), QStringLiteral("Favorite Animations"));
    EXPECT_FALSE(full->viewEmpty->isVisible());
    EXPECT_TRUE(full->collectionView->isVisible());
    EXPECT_EQ(full->collectionView->numberOfItems(), 2);
}

TEST_F(Covers, GridColumnsFollowTheWindowAndCoversStayPortrait)
{
    const struct {
        QSize window;
        int columns;
    } cases[] = {{{414, 860}, 3}, {{800, 700}, 4}, {{1280, 800}, 5}, {{1920, 1080}, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window.width());
        AllViewController *all = openGrid(designs(20), QStringLiteral("Nine"), c.window);
        CollectionView *cv = all->collectionView;
        // Columns follow the grid's width, so the expected counts hold only if the grid spans the
        // whole window.
        ASSERT_EQ(cv->width(), c.window.width());
        const QRectF first = cv->layoutRectForItem(IndexPath{0, 0});
        int columns = 0;
        // Counts the items that share the first one's top edge. Twenty items are more than the
        // widest case's eight columns, so the first line is always full and the loop ends where
        // the second begins.
        while (columns < 20 && cv->layoutRectForItem(IndexPath{0, columns}).top() == first.top())
            ++columns;
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(first.left(), 15);
        EXPECT_NEAR(cv->layoutRectForItem(IndexPath{0, columns - 1}).right(), cv->width() - 15, 0.01);
        // Covers may be taller than the phone's 138 by 200 but not squatter: one 150 wide must be
        // at least about 217.4 high. The small slack absorbs rounding in the division.
        EXPECT_GE(first.height() / first.width(), 200 / 138.0 - 1e-9);
        // The 414 case is left out because its three columns share 414 - 30 = 384, at most 128
        // each, which is under the lower bound. At 1920, eight columns share 1890, at most 236.25
        // each.
        if (c.window.width() > 414) {
            EXPECT_GE(first.width(), 150);
            EXPECT_LE(first.width(), 240);
        }
        // And their pictures arrive.
        const QList<CollectionViewCell *> cells = cv->visibleCells();
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(cells.begin(), cells.end(), [](CollectionViewCell *cell) {
                return !static_cast<DesignCell *>(cell)->ivCover->image().isNull();
            });
        }));
    }
}

TEST_F(Covers, GridCoversAreNamedAndOpenFromTheKeyboard)
{
    // Ids start at 100 so that an id cannot be mistaken for an item's index in the last check.
    AllViewController *all = openGrid(designs(12, 100), QStringLiteral("Nine"), QSize(1280, 800));
    CollectionView *cv = all->collectionView;
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(cv);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Nine"));
    ASSERT_GE(grid->childCount(), 3);
    const QStringList expected = {QStringLiteral("Plasma"), QStringLiteral("Aurora"), QStringLiteral("Synthwave")};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *cover = grid->child(i);
        EXPECT_EQ(cover->role(), QAccessible::ListItem);
        EXPECT_EQ(cover->text(QAccessible::Name), expected[i]);
        EXPECT_EQ(static_cast<QWidget *>(cover->object())->toolTip(), expected[i]);
    }

    // The grid took the focus with the window: no ring until a key.
    ASSERT_TRUE(waitUntil([&] { return cv->hasFocus(); }));
    EXPECT_FALSE(cv->showsFocusRing());
    ASSERT_EQ(cv->currentItem().item, 0);
    // Right goes from item 0 to 1, and Down then adds one line of five, giving 6. Both keys must
    // be accepted for the sum to hold.
    ASSERT_TRUE(type(Qt::Key_Right));
    EXPECT_TRUE(cv->showsFocusRing());
    ASSERT_TRUE(type(Qt::Key_Down)); // five a line at 1280: item 6
    EXPECT_EQ(cv->currentItem().item, 6);
    // Goes from the item to its cell and from there to the accessible child, rather than taking
    // the child's number to be the item's.
    EXPECT_TRUE(grid->child(grid->indexOfChild(QAccessible::queryAccessibleInterface(cv->cellForItem({0, 6}))))
                    ->state()
                    .focused);
    ASSERT_TRUE(type(Qt::Key_Return));
    auto *preview = qobject_cast<PreviewViewController *>(nav->topViewController());
    ASSERT_TRUE(preview) << "Return opens the design as a click does";
    EXPECT_EQ(preview->design->id, 106);
}

TEST(CoverStrip, RowsSizeTheirCoversFromTheirWidth)
{
    // 250 is the lower limit for a row: 414 and the narrower 320 both give it, while wider rows
    // grow with their covers.
    EXPECT_EQ(CollectionCell::rowHeightForWidth(414), 250) << "the phone's row";
    EXPECT_EQ(CollectionCell::rowHeightForWidth(320), 250);
    EXPECT_EQ(CollectionCell::rowHeightForWidth(1280),
              CollectionCell::kHeaderHeight + int(std::ceil(CoverGeometry::stripItemSize(1280).height())));

    // The expected cover depends on both sides of the row. At 1280 wide the full row height allows
    // the larger strip size, while a row held at 250 brings the cover back to 138 by 200.
    const struct {
        QSize row;
        QSizeF cover;
    } cases[] = {
        {{414, 250}, {138, 200}},
        {{1280, CollectionCell::rowHeightForWidth(1280)}, CoverGeometry::stripItemSize(1280)},
        {{1920, CollectionCell::rowHeightForWidth(1920)}, CoverGeometry::stripItemSize(1920)},
        // A table that keeps 250 high rows: smaller covers, whole and portrait.
        {{1280, 250}, {138, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.row.width()) + "x" + std::to_string(c.row.height()));
        CollectionCell cell;
        cell.resize(c.row);
        cell.configure(QStringLiteral("Nine"), designs(9), nullptr);
        cell.show();
        cell.collectionView->layoutIfNeeded();
        // Nine designs go in, but the strip stops at five; the rest are left to the grid.
        EXPECT_EQ(cell.collectionView->numberOfItems(), 5);
        const QRectF first = cell.collectionView->layoutRectForItem(IndexPath{0, 0});
        EXPECT_NEAR(first.width(), c.cover.width(), 1e-6);
        EXPECT_NEAR(first.height(), c.cover.height(), 1e-6);
        EXPECT_EQ(first.left(), 15);
        // The strip is as tall as its covers, one line of them, inside the row.
        EXPECT_EQ(cell.collectionView->height(), int(std::ceil(c.cover.height())));
        EXPECT_EQ(cell.collectionView->layoutRectForItem(IndexPath{0, 1}).top(), first.top());
        const QRect strip(cell.collectionView->mapTo(&cell, QPoint(0, 0)), cell.collectionView->size());
        // QRect::bottom() is the last pixel inside, top + height - 1, so in a row of 250 the strip
        // may reach 249.
        EXPECT_LE(strip.bottom(), c.row.height() - 1);
        EXPECT_GE(strip.top(), cell.lbTitle->geometry().bottom());
    }
}

TEST_F(Covers, StripsAndTheirAllButtonsAreNamed)
{
    catalog.setCatalog(catalogJson(1, 9));
    HomeViewController *home = openHome();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 1; }));
    home->tableView->layoutIfNeeded();
    auto *row = qobject_cast<CollectionCell *>(home->tableView->cellForRow(IndexPath{0, 0}));
    ASSERT_TRUE(row);
    // The table's layout makes the row, and the row's own strip needs a layout too before its
    // covers exist as accessible children.
    row->collectionView->layoutIfNeeded();
    EXPECT_EQ(row->btnAll->accessibleName(), QStringLiteral("All designs in Collection 0"));
    EXPECT_EQ(row->btnAll->toolTip(), QStringLiteral("All designs in Collection 0"));
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(home->tableView);
    ASSERT_EQ(table->childCount(), 1);
    EXPECT_EQ(table->child(0)->text(QAccessible::Name), QStringLiteral("Collection 0"));
    QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(row->collectionView);
    EXPECT_EQ(strip->text(QAccessible::Name), QStringLiteral("Collection 0"));
    EXPECT_EQ(strip->role(), QAccessible::List);
    ASSERT_GE(strip->childCount(), 2);
    EXPECT_EQ(strip->child(1)->text(QAccessible::Name), QStringLiteral("Aurora"));
    EXPECT_EQ(strip->child(1)->role(), QAccessible::ListItem);
}

TEST_F(Covers, HomeIsWalkedWithTabAndArrowsRowByRow)
{
    // Six rows of 250 in a window that shows about two: rows are made and
    // reused while the keyboard walks down.
    catalog.setCatalog(catalogJson(6, 7));
    HomeViewController *home = openHome();
    ASSERT_TRUE(waitUntil([&] { return home->list.size() == 6; }));
    TableView *table = home->tableView;
    table->layoutIfNeeded();
    // Looked up again on each use, because rows are reused while scrolling and a kept pointer
    // could soon stand for another row. The result is null when the row has no cell at the moment.
    auto rowCell = [&](int r) { return qobject_cast<CollectionCell *>(table->cellForRow(IndexPath{0, r})); };
    // True only when the whole row lies inside the visible part of the table; both rectangles are
    // in content coordinates. A row without a cell counts as not shown.
    auto rowShown = [&](int r) {
        return rowCell(r)
            && QRectF(table->contentOffset(), QSizeF(table->viewport()->size()))
                   .contains(table->rectForRow(IndexPath{0, r}));
    };

    // Starts on the table itself, so the first Tab lands on row 0's button. Each row then takes
    // two Tabs, its button and then its strip, and twelve in all end on the strip of row 5.
    table->setFocus(Qt::TabFocusReason);
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(type(Qt::Key_Tab));
        ASSERT_TRUE(rowCell(r));
        EXPECT_EQ(QApplication::focusWidget(), rowCell(r)->btnAll);
        ASSERT_TRUE(type(Qt::Key_Tab));
        EXPECT_EQ(QApplication::focusWidget(), rowCell(r)->collectionView);
        EXPECT_TRUE(rowShown(r));
        EXPECT_TRUE(rowCell(r)->collectionView->showsFocusRing());
    }

    // Up from a strip goes to the strip above, brought into view.
    ASSERT_TRUE(type(Qt::Key_Up));
    ASSERT_TRUE(rowCell(4));
    EXPECT_EQ(QApplication::focusWidget(), rowCell(4)->collectionView);
    EXPECT_TRUE(rowShown(4));
    // The loop stops on row 1, so the Down after it lands on row 2, whose strip the rest of the
    // test uses.
    for (int r = 3; r >= 1; --r) {
        ASSERT_TRUE(type(Qt::Key_Up));
        ASSERT_TRUE(rowCell(r));
        EXPECT_EQ(QApplication::focusWidget(), rowCell(r)->collectionView) << r;
        EXPECT_TRUE(rowShown(r)) << r;
    }
    ASSERT_TRUE(type(Qt::Key_Down));
    EXPECT_EQ(QApplication::focusWidget(), rowCell(2)->collectionView);

    // Along the strip, then Return opens that design, as a click does.
    CollectionView *strip = rowCell(2)->collectionView;
    // End goes to the last of the five shown, item 4, and Left to item 3. Ending one short of the
    // edge shows that Return opens the current item and not simply the first or last.
    ASSERT_TRUE(type(Qt::Key_End));
    EXPECT_EQ(strip->currentItem().item, CollectionCell::kMaxStripItems - 1);
    ASSERT_TRUE(type(Qt::Key_Left));
    // Copied before Return, while the home screen is still on top and the row is sure to be there.
    const DesignModel expected = rowCell(2)->items->at(3);
    // Events already logged while the home screen opened are skipped by count. value(0) gives an
    // empty string if Return logged nothing, so the check fails without reading past the end.
    const int eventsBefore = int(ScreenTestSupport::eventNames().size());
    ASSERT_TRUE(type(Qt::Key_Return));
    auto *preview = qobject_cast<PreviewViewController *>(nav->topViewController());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->design, expected);
    EXPECT_EQ(ScreenTestSupport::eventNames().mid(eventsBefore).value(0), QStringLiteral("Design-Click"));
}

TEST_F(Covers, SettingsRowsAreNamedByTheirTitlesAndTakeTheKeyboard)
{
    openHome();
    nav->navigationBar()->rightButton()->click();
    // Waits for the transition to end as well, so that focus and keys go to a settled settings
    // screen.
    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<SettingsViewController *>(nav->topViewController()) && !nav->isTransitioning(); }));
    auto *settings = qobject_cast<SettingsViewController *>(nav->topViewController());
    TableView *table = settings->tableView;
    table->layoutIfNeeded();
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(table);
    // One accessible child for each row, so the child numbers used below are row numbers.
    ASSERT_EQ(rows->childCount(), table->numberOfRows());
    QStringList names;
    for (int i = 0; i < rows->childCount(); ++i) {
        EXPECT_EQ(rows->child(i)->role(), QAccessible::ListItem);
        names << rows->child(i)->text(QAccessible::Name);
    }
    // value() yields an empty string for a row that is not there, so a shorter table fails the
    // comparison instead of stopping the run.
    EXPECT_EQ(names.value(0), QStringLiteral("Favorite Animations"));
    EXPECT_EQ(names.value(1), QStringLiteral("How to Use"));
    EXPECT_EQ(names.value(5), QStringLiteral("Privacy Policy"));

    // Down to the favourites and Return opens them, as a tap does.
    table->setFocus(Qt::TabFocusReason);
    // Down then Up brings the current row back to the first and makes the focus ring appear, since
    // the keyboard has now been used.
    ASSERT_TRUE(type(Qt::Key_Down));
    ASSERT_TRUE(type(Qt::Key_Up));
    EXPECT_TRUE(rows->child(0)->state().focused);
    EXPECT_TRUE(table->showsFocusRing());
    ASSERT_TRUE(type(Qt::Key_Return));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AllViewController *>(nav->topViewController()) != nullptr; }));
    EXPECT_EQ(nav->topViewController()->title(), QStringLiteral("Favorite Animations"));
}
