// Settings, its rows and what they open: favourites, the guide, the share
// sheet and the in-app web pages; the home screen's two bar buttons.
#include "LoopbackHttpServer.h"
#include "ScopedEnv.h"
#include "ScreenTestSupport.h"
#include "Wait.h"

#include "catalog/Favorites.h"
#include "ui/ActivityViewController.h"
#include "ui/ImageView.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/Storyboard.h"
#include "ui/WebPageViewController.h"
#include "ui/Window.h"
#include "screens/AllViewController.h"
#include "screens/HomeViewController.h"
#include "screens/HowtoViewController.h"
#include "screens/SettingsCell.h"
#include "screens/SettingsViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

using TestHelpers::ScopedEnv;
using TestHelpers::waitUntil;

namespace {

// Receives what the app hands to the system browser or mail client.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // QDesktopServices calls the handler by its name through the meta-object, so open has to stay
    // a slot with that exact name. While a sink lives, links of these three schemes land in it and
    // no real browser or mail client starts.
    UrlSink()
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The handlers are registered for the whole process, so a sink on a test's stack has to take
    // them back before a later test opens a link.
    ~UrlSink() override
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in order of arrival; tests compare the whole list, so an extra or reordered link fails
    // them.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Each test starts from clean preferences and its own local web server, then calls open() to reach
// settings the way a user does, through the home screen's bar button. The rows are read back from
// the drawn cells, not just from the controller's list.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Onboarding counts as done, because open() takes the first screen on the navigation stack
        // to be the home screen.
        ScreenTestSupport::freshApp(true);
        // The style rule and the relative link are there to be checked: the reader has to drop the
        // first and resolve the second against this page's address.
        http.server().Get("/terms.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<html><head><title>Terms</title><style>body{color:red}</style></head>"
                            "<body><h1>Terms of use</h1><p>Be kind.</p><a href=\"/more.html\">more</a>"
                            "<img src=\"file:///etc/hostname\"></body></html>",
                            "text/html; charset=utf-8");
        });
        // Answers successfully but with an image type, so a failure here comes from the content
        // and not from the status. No route is added for /missing.html, which a test asks for on
        // purpose.
        http.server().Get(
            "/blob", [](const httplib::Request &, httplib::Response &res) { res.set_content("\x89PNG", "image/png"); });
        http.start();
    }

    // The home screen with settings pushed over it, in a window of size.
    SettingsViewController *open(QSize size = QSize(414, 860))
    {
        window = std::make_unique<Window>();
        window->resize(size);
        // The name resolves because freshApp() registered the main storyboard in SetUp().
        nav = qobject_cast<NavigationController *>(
            Storyboard::named(QStringLiteral("Main")).instantiateInitialViewController());
        window->setRootViewController(nav);
        window->show();
        Application::shared().setKeyWindow(window.get());
        auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
        EXPECT_TRUE(waitUntil([&] { return home->isAppeared(); }));
        nav->navigationBar()->rightButton()->click();
        // Both conditions matter: settings is already on top while the push is still running, and
        // a row chosen then would act in mid-transition.
        EXPECT_TRUE(waitUntil([&] {
            return qobject_cast<SettingsViewController *>(nav->topViewController()) && !nav->isTransitioning();
        }));
        auto *settings = qobject_cast<SettingsViewController *>(nav->topViewController());
        // EXPECT and not ASSERT, since ASSERT returns without a value and this method returns a
        // pointer. A failed cast therefore reaches the caller as null.
        EXPECT_TRUE(settings && settings->isAppeared());
        return settings;
    }

    // The rows as drawn: title, height, font, subtitle shown, accessory.
    struct Row {
        QString title;
        qreal height;
        int fontPixels;
        QFont::Weight weight;
        bool subtitleVisible;
        bool indicator;
        // Lets EXPECT_EQ compare whole lists of rows, so one differing field in one row is enough
        // to fail.
        bool operator==(const Row &) const = default;
    };
    // Lays the table out first so that the cells exist, then reads each one. A row without a
    // SettingsCell is skipped, which shows as a count lower than the table's, so tests check the
    // size as well.
    QList<Row> rows(SettingsViewController *vc)
    {
        vc->tableView->layoutIfNeeded();
        QList<Row> out;
        for (int r = 0; r < vc->tableView->numberOfRows(); ++r) {
            auto *cell = qobject_cast<SettingsCell *>(vc->tableView->cellForRow(IndexPath{0, r}));
            if (!cell)
                continue;
            // The indicator counts only when the accessory is an ImageView; another kind of
            // accessory, or none, gives false. The subtitle's isVisible() also depends on its
            // parents, so the window must be on screen.
            out.append({cell->lbTitle->text(), vc->tableView->rectForRow(IndexPath{0, r}).height(),
                        cell->lbTitle->font().pixelSize(), QFont::Weight(cell->lbTitle->font().weight()),
                        cell->lbSubtitle->isVisible(), qobject_cast<ImageView *>(cell->accessoryView()) != nullptr});
        }
        return out;
    }

    // Rows are addressed by position in section 0: 0 favourites, 1 guide, 3 share, 4 terms. The
    // first test pins that order, so a row inserted among them shifts the numbers used here.
    void choose(SettingsViewController *vc, int row) { vc->tableView->selectRow(IndexPath{0, row}); }

    TestHelpers::HttpServer http;
    // Declared after the server, so it is destroyed first and no page outlives the server it loads
    // from.
    std::unique_ptr<Window> window;
    // Belongs to the window of the latest open(); after window.reset() it must not be used until
    // open() has set it again.
    NavigationController *nav = nullptr;
};

} // namespace

TEST_F(Settings, SixRowsInOrderRebuiltAtEveryAppearance)
{
    SettingsViewController *vc = open();
    EXPECT_EQ(vc->title(), QStringLiteral("Settings"));
    EXPECT_TRUE(nav->navigationBar()->backButton()->isVisible());
    // Height 65, a 17 pixel normal font and a hidden subtitle are common to the six rows; only
    // title and indicator differ.
    const auto row = [](const char *title, bool indicator) {
        return Row{QString::fromUtf8(title), 65, 17, QFont::Normal, false, indicator};
    };
    const QList<Row> expected{
        row("Favorite Animations", true), row("How to Use", true),    row("Rate Us", false),
        row("Share the App", false),      row("Terms of Use", false), row("Privacy Policy", false)};
    // The six, then the charger watcher's row.
    EXPECT_EQ(rows(vc).mid(0, 6), expected);
    EXPECT_EQ(rows(vc).size(), 7);
    EXPECT_EQ(vc->list.size(), 7);

    // Back from the favourites: the same rows, none twice, and reused
    // cells keep no stale indicator.
    choose(vc, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<AllViewController *>(nav->topViewController()) && !nav->isTransitioning(); }));
    nav->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return vc->isAppeared(); }));
    // Appending on return without clearing first would give 14 here instead of 7.
    EXPECT_EQ(vc->list.size(), 7);
    EXPECT_EQ(rows(vc).mid(0, 6), expected);
    EXPECT_EQ(rows(vc).size(), 7);
}

TEST_F(Settings, FavoritesOpenTheGridWithWhatIsStored)
{
    const DesignModel plasma{7, QStringLiteral("plasma.jpg"), QStringLiteral("plasma.mp4")};
    const DesignModel aurora{9, QStringLiteral("aurora.jpg"), QStringLiteral("aurora.mp4")};
    const struct {
        QList<DesignModel> stored;
    } cases[] = {{{}}, {{plasma, aurora}}};
    for (const auto &c : cases) {
        // This clears the onboarding flag along with the previous case's favourites, so the flag
        // has to be set again before open().
        UserDefaults::standard().removeAll();
        UserDefaults::standard().setBool(true, Constants::UD::onboarding);
        for (const DesignModel &d : c.stored)
            addFavorite(d);
        SettingsViewController *vc = open();
        choose(vc, 0);
        ASSERT_TRUE(waitUntil(
            [&] { return qobject_cast<AllViewController *>(nav->topViewController()) && !nav->isTransitioning(); }));
        auto *grid = qobject_cast<AllViewController *>(nav->topViewController());
        // Compares order as well as content: plasma, added first, must come first. The empty case
        // expects an empty grid, not a refusal to open.
        EXPECT_EQ(grid->items, c.stored);
        EXPECT_EQ(grid->title(), QStringLiteral("Favorite Animations"));
        grid->collectionView->layoutIfNeeded();
        EXPECT_EQ(grid->collectionView->numberOfItems(), c.stored.size());
        window.reset();
    }

    // Outside a navigation stack the row does nothing.
    auto *loose = SettingsViewController::instantiate();
    Window bare;
    bare.setRootViewController(loose);
    bare.show();
    ASSERT_TRUE(waitUntil([&] { return loose->isAppeared(); }));
    choose(loose, 0);
    EXPECT_FALSE(loose->presentedViewController());
}

TEST_F(Settings, ShareSheetCarriesExactlyTheStorePage)
{
    // Set before the screen is opened, so that the address is in place whenever the app reads it.
    ScopedEnv store("AMPORA_STORE_URL", QByteArrayLiteral("https://store.example/app/ampora?id=42"));
    UrlSink sink;
    SettingsViewController *vc = open();
    choose(vc, 3);
    // Read straight after the choice: the sheet must already be presented by then, and only its
    // appearance is waited for.
    auto *sheet = qobject_cast<ActivityViewController *>(vc->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->isAppeared(); }));
    EXPECT_EQ(sheet->activityItems(), QList<QUrl>{QUrl(QStringLiteral("https://store.example/app/ampora?id=42"))});
    EXPECT_TRUE(sheet->applicationActivities().isEmpty());

    sheet->findChild<QPushButton *>(QStringLiteral("btnCopyLink"))->click();
    // Copying has to leave the sheet up, because the email button is pressed on the same sheet
    // next.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://store.example/app/ampora?id=42"));
    sheet->findChild<QPushButton *>(QStringLiteral("btnSendByEmail"))->click();
    // ASSERT, because the lines below index the first entry.
    ASSERT_EQ(sink.opened.size(), 1);
    EXPECT_EQ(sink.opened[0].scheme(), QStringLiteral("mailto"));
    // The link has a ? and an = of its own inside the mail's query, so it is compared fully
    // decoded; it must come back whole, with id=42 still part of the body.
    EXPECT_EQ(QUrlQuery(sink.opened[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("https://store.example/app/ampora?id=42"));
    EXPECT_TRUE(waitUntil([&] { return !vc->presentedViewController(); })) << "sending closes the sheet";
}

TEST_F(Settings, WebPagesPointAtTheScreenOnlyOnTablets)
{
    ScopedEnv terms("AMPORA_TERMS_URL", (http.base() + QStringLiteral("/terms.html")).toUtf8());
    // The anchor is worked out from the screen, not the window. On a 1200 by 900 screen the
    // expected rectangle starts at 400, 600 and measures 400 by 400. QSizeF keeps the fractions
    // that whole-number division would drop.
    const QSizeF screen = QGuiApplication::primaryScreen()->size();
    const struct {
        QSize window;
        UserInterfaceIdiom idiom;
        bool anchored;
    } cases[] = {
        {QSize(414, 860), UserInterfaceIdiom::phone, false},
        {QSize(1024, 800), UserInterfaceIdiom::pad, true},
        {QSize(767, 1024), UserInterfaceIdiom::phone, false},
    };
    // The idiom follows the window opened for the case. At 767 by 1024 it is still a phone, so a
    // height of 1024 alone does not make a tablet.
    for (const auto &c : cases) {
        SettingsViewController *vc = open(c.window);
        EXPECT_EQ(Screen::userInterfaceIdiom(), c.idiom) << c.window.width();
        choose(vc, 4);
        auto *page = qobject_cast<WebPageViewController *>(vc->presentedViewController());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->url(), QUrl(http.base() + QStringLiteral("/terms.html")));
        EXPECT_TRUE(page->configuration().entersReaderIfAvailable);
        // The style is Popover in all three cases; on a phone the page has no anchor and fills the
        // window instead.
        EXPECT_EQ(page->modalPresentationStyle(), ViewController::ModalPresentationStyle::Popover);
        PopoverPresentationController *popover = page->popoverPresentationController();
        ASSERT_TRUE(popover);
        ASSERT_TRUE(waitUntil([&] { return page->isAppeared(); }));
        if (c.anchored) {
            EXPECT_EQ(popover->sourceView(), vc);
            EXPECT_EQ(popover->sourceRect(), QRectF(screen.width() / 3, screen.height() / 1.5, 400, 400));
            EXPECT_LT(page->width(), window->width()) << "a panel, not the whole window";
        } else {
            EXPECT_EQ(popover->sourceView(), nullptr);
            EXPECT_TRUE(popover->sourceRect().isNull());
            EXPECT_EQ(page->geometry(), window->rect());
        }
        // Waits for any end of loading, so a failed load is reported at once by the next check and
        // not as a timeout.
        ASSERT_TRUE(waitUntil([&] { return page->state() != WebPageViewController::State::Loading; }));
        EXPECT_EQ(page->state(), WebPageViewController::State::Loaded);
        auto *view = page->findChild<QTextBrowser *>(QStringLiteral("pageView"));
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("Be kind.")));
        window.reset();
    }
}

TEST_F(Settings, WebPageKeepsToTheWebAndFailsPolitely)
{
    // Installed before any page opens, so it can also prove that the failing pages hand nothing to
    // the browser on their own.
    UrlSink sink;
    // Text that is not a URL: nothing opens.
    SettingsViewController *vc = open();
    vc->openWebPage(QStringLiteral("not a url"));
    vc->openWebPage(QString());
    EXPECT_FALSE(vc->presentedViewController());

    // A page that is not a document, a missing page and a file address all
    // end in a short message with "Open in Browser" still there.
    const QStringList failing{http.base() + QStringLiteral("/blob"), http.base() + QStringLiteral("/missing.html"),
                              QStringLiteral("file:///etc/hostname")};
    for (const QString &address : failing) {
        vc->openWebPage(address);
        auto *page = qobject_cast<WebPageViewController *>(vc->presentedViewController());
        ASSERT_TRUE(page) << address.toStdString();
        ASSERT_TRUE(waitUntil([&] { return page->state() != WebPageViewController::State::Loading; }));
        EXPECT_EQ(page->state(), WebPageViewController::State::Failed) << address.toStdString();
        EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("pageStatus"))->isVisible());
        EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("btnOpenInBrowser"))->isVisible());
        // Each failed page has to be gone before the next address, or the next round could pick up
        // the old page.
        page->dismissViewController(false);
        ASSERT_TRUE(waitUntil([&] { return !vc->presentedViewController(); }));
    }
    EXPECT_TRUE(sink.opened.isEmpty());

    // Links inside a page go to the system browser, resolved against it;
    // the page itself loads nothing from disk.
    vc->openWebPage(http.base() + QStringLiteral("/terms.html"));
    auto *page = qobject_cast<WebPageViewController *>(vc->presentedViewController());
    ASSERT_TRUE(waitUntil([&] { return page->state() == WebPageViewController::State::Loaded; }));
    auto *view = page->findChild<QTextBrowser *>(QStringLiteral("pageView"));
    // Emits the view's signal directly, so no click position in the laid-out text is needed. The
    // address is relative, as in the page, and must arrive as the server's base plus /more.html.
    Q_EMIT view->anchorClicked(QUrl(QStringLiteral("/more.html")));
    page->findChild<QPushButton *>(QStringLiteral("btnOpenInBrowser"))->click();
    EXPECT_EQ(sink.opened,
              (QList<QUrl>{QUrl(http.base() + QStringLiteral("/more.html")),
                           QUrl(http.base() + QStringLiteral("/terms.html"))}));
    EXPECT_FALSE(view->toHtml().contains(QStringLiteral("color:red"))) << "reader mode drops the page's styles";
}

// Reaches the guide twice, from its settings row and from the home screen's left button; both must
// present it inside a navigation controller of its own. The right button is covered by open().
TEST_F(Settings, HomeButtonsOpenTheGuideAndSettings)
{
    SettingsViewController *vc = open();
    ASSERT_TRUE(vc);
    choose(vc, 1);
    auto *guideNav = qobject_cast<NavigationController *>(vc->presentedViewController());
    ASSERT_TRUE(guideNav);
    EXPECT_TRUE(qobject_cast<HowtoViewController *>(guideNav->topViewController()));
    guideNav->dismissViewController(false);
    ASSERT_TRUE(waitUntil([&] { return !vc->presentedViewController(); }));

    nav->popViewController(false);
    // The pop is not animated, so home is already the top controller here; only its appearance has
    // to be waited for before the button is pressed.
    auto *home = qobject_cast<HomeViewController *>(nav->topViewController());
    ASSERT_TRUE(waitUntil([&] { return home->isAppeared(); }));
    nav->navigationBar()->leftButton()->click();
    auto *fromHome = qobject_cast<NavigationController *>(home->presentedViewController());
    ASSERT_TRUE(fromHome);
    EXPECT_EQ(fromHome->modalPresentationStyle(), ViewController::ModalPresentationStyle::FullScreen);
    EXPECT_TRUE(qobject_cast<HowtoViewController *>(fromHome->topViewController()));
}

#include "SettingsScreenTest.moc"
