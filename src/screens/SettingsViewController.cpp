/*
 * Builds the settings as a list of rows that carry their own actions, and serves that list to a
 * table view. The list is rebuilt each time the screen is about to appear, and a tap looks up its
 * row and runs the action. One row mirrors the shared ChargerWatchControl: a tap or a switch flip
 * changes that object, and its changed signal brings the new state back through updateWatchRow.
 * The other rows lead to further screens, web pages, sharing or rating.
 */
#include "screens/SettingsViewController.h"

#include "ui_SettingsViewController.h"

#include "catalog/Favorites.h"
#include "core/Trace.h"
#include "ui/ActivityViewController.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Images.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/StoreReview.h"
#include "ui/Storyboard.h"
#include "ui/Switch.h"
#include "ui/WebPageViewController.h"
#include "config/Constants.h"
#include "screens/AllViewController.h"
#include "screens/ChargerWatchControl.h"
#include "screens/HowtoViewController.h"
#include "screens/SettingsCell.h"

#include <QLabel>

namespace {
constexpr qreal kRowHeight = 65;
constexpr qreal kRowHeightWithSubtitle = 115;
const QSize kIndicatorSize(20, 20);
// One text for the row's title and for the switch's accessible name and tooltip, so the three
// cannot drift apart.
const QString kWatchTitle = QStringLiteral("Start the show when I plug in");
// Room the text leaves at the trailing edge: for the indicator (as laid
// out), or for a switch.
constexpr int kTextTrailing = 48;

// Text the way a URL is made from it: absent when it is not one.
std::optional<QUrl> urlFromText(const QString &text)
{
    // Strict mode refuses malformed text where the default would try to repair it. The scheme
    // check is separate because relative text such as "terms/page" is a valid QUrl with no scheme.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}
} // namespace

SettingsViewController *SettingsViewController::instantiate()
{
    return Storyboard::named(QStringLiteral("Main"))
        .instantiate<SettingsViewController>(QStringLiteral("SettingsViewController"));
}

SettingsViewController::SettingsViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("SettingsViewController"));
}

SettingsViewController::~SettingsViewController() = default;

void SettingsViewController::loadView()
{
    ui_ = std::make_unique<Ui::SettingsViewController>();
    ui_->setupUi(this);
    tableView = ui_->tableView;
}

void SettingsViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    setTitle(QStringLiteral("Settings"));
    tableView->registerCell(SettingsCell::kReuseIdentifier, [] { return new SettingsCell; });
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    // With this screen as the receiver, Qt drops the connection when the screen is destroyed.
    connect(&ChargerWatchControl::shared(), &ChargerWatchControl::changed, this,
            &SettingsViewController::updateWatchRow);
}

void SettingsViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    Trace::mark("settings-visible");
}

void SettingsViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // The list is rebuilt before the refresh, so that updateWatchRow finds its row even if changed
    // is emitted during the call.
    loadList();
    ChargerWatchControl::shared().refresh();
}

void SettingsViewController::loadList()
{
    // Row order carries meaning: tableViewCellForRowAt gives rows 0 and 1 the indicator, and
    // kWatchRow has to be the index of the watch row, appended last. Moving or inserting a row
    // means adjusting both.
    list.clear();
    list.append({QStringLiteral("ic_favorite"), QStringLiteral("Favorite Animations"), std::nullopt,
                 [this] { openFavorites(); }});
    list.append({QStringLiteral("ic_howto"), QStringLiteral("How to Use"), std::nullopt, [this] { openGuide(); }});
    list.append({QStringLiteral("ic_rate"), QStringLiteral("Rate Us"), std::nullopt, [] { rateApp(); }});
    list.append({QStringLiteral("ic_share"), QStringLiteral("Share the App"), std::nullopt, [this] { shareApp(); }});
    list.append({QStringLiteral("ic_terms"), QStringLiteral("Terms of Use"), std::nullopt,
                 [this] { openWebPage(Constants::Links::termsURL()); }});
    list.append({QStringLiteral("ic_privacy"), QStringLiteral("Privacy Policy"), std::nullopt,
                 [this] { openWebPage(Constants::Links::privacyURL()); }});
    // The summary is read while the list is built; later changes arrive through updateWatchRow.
    // The action reads the state at the moment of the tap, so it flips the current value and not
    // the one from when the row was made.
    list.append({QStringLiteral("ic_plug"), kWatchTitle, ChargerWatchControl::shared().summary(), [] {
                     ChargerWatchControl &watch = ChargerWatchControl::shared();
                     watch.setOn(!watch.isOn());
                 }});
    tableView->reloadData();
}

int SettingsViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(list.size());
}

TableViewCell *SettingsViewController::tableViewCellForRowAt(TableView *tv, const IndexPath &ip)
{
    TableViewCell *dequeued = tv->dequeueReusableCell(SettingsCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<SettingsCell *>(dequeued);
    // The bounds check comes before the list is read, so a row past the end gets an empty cell
    // instead of an invalid access.
    if (!cell || ip.row() >= list.size())
        return new TableViewCell;
    const SettingsModel &row = list.at(ip.row());
    cell->configure(row);

    // Set on every call, so a reused cell never keeps a stale indicator.
    if (ip.row() == 0 || ip.row() == 1) {
        auto *indicator = new ImageView;
        indicator->setContentMode(ImageView::ContentMode::ScaleAspectFit);
        // Requested at 40 by 40 for a view of 20 by 20, which leaves spare detail for a
        // high-density display.
        indicator->setImage(Images::image(QStringLiteral("ic_indicator"), kIndicatorSize * 2));
        indicator->resize(kIndicatorSize);
        cell->setAccessoryView(indicator);
        cell->setTextTrailing(kTextTrailing);
    } else if (ip.row() == kWatchRow) {
        auto *toggle = new Switch;
        toggle->setObjectName(QStringLiteral("swWatch"));
        toggle->resize(toggle->sizeHint());
        toggle->setAccessibleName(kWatchTitle);
        toggle->setToolTip(kWatchTitle);
        toggle->setOn(ChargerWatchControl::shared().isOn());
        // Only the user's flips reach this: Switch::setOn, which the screen
        // uses to show the watcher's state, says nothing.
        connect(toggle, &Switch::toggled, this, [](bool on) { ChargerWatchControl::shared().setOn(on); });
        cell->setAccessoryView(toggle);
        // The text stops short of the switch by its width plus a margin on either side: with a
        // margin of 10 and a switch 50 wide, that would be 70 pixels.
        cell->setTextTrailing(TableViewCell::kAccessoryMargin * 2 + toggle->width());
    } else {
        // Clears what a reused cell may still hold from an indicator or switch row.
        cell->setAccessoryView(nullptr);
        cell->setTextTrailing(kTextTrailing);
    }
    // A subtitle also selects the larger bold title. The font is set for both kinds of row, since
    // a reused cell keeps the last one.
    cell->lbTitle->setFont(row.subtitle ? Fonts::systemFont(22, QFont::Bold, false)
                                        : Fonts::systemFont(17, QFont::Normal, false));
    cell->setTintColor(Qt::white);
    return cell;
}

qreal SettingsViewController::tableViewHeightForRowAt(TableView *, const IndexPath &ip)
{
    // The range test and the subtitle test together form the condition, so the list is read only
    // for a row it has. A row with a subtitle is 115 high; one without, or past the end, is 65.
    return ip.row() < list.size() && list.at(ip.row()).subtitle ? kRowHeightWithSubtitle : kRowHeight;
}

void SettingsViewController::tableViewDidSelectRowAt(TableView *, const IndexPath &ip)
{
    // The action is tested as well as the range, because calling an empty std::function throws.
    if (ip.row() < list.size() && list.at(ip.row()).action)
        list.at(ip.row()).action();
}

void SettingsViewController::updateWatchRow()
{
    // The signal can arrive before the first loadList, while the list is still empty.
    if (list.size() <= kWatchRow)
        return;
    const ChargerWatchControl &watch = ChargerWatchControl::shared();
    // The model is updated before the cell is looked up, so the new summary is kept even when
    // there is no cell to change, and shows once one is configured.
    list[kWatchRow].subtitle = watch.summary();
    auto *cell = qobject_cast<SettingsCell *>(tableView->cellForRow(IndexPath{0, kWatchRow}));
    if (!cell)
        return;
    // The cell is rewritten in place instead of reloading the table, which would build a new
    // switch and lose the one being flipped.
    cell->configure(list.at(kWatchRow));
    // After a flip by the user the switch usually agrees with the watcher already and is left
    // alone. It is moved when the change came from elsewhere, such as a tap on the row, or when
    // the watcher did not take the flip.
    if (auto *toggle = qobject_cast<Switch *>(cell->accessoryView()); toggle && toggle->isOn() != watch.isOn())
        toggle->setOn(watch.isOn(), true);
}

void SettingsViewController::openFavorites()
{
    NavigationController *nav = navigationController();
    if (!nav)
        return;
    // Favorites are loaded at each tap, so the pushed screen starts from what is stored at that
    // moment.
    nav->pushViewController(AllViewController::instantiate(loadFavorites(), QStringLiteral("Favorite Animations")),
                            true);
}

void SettingsViewController::openGuide()
{
    presentViewController(HowtoViewController::instantiate(), true);
}

void SettingsViewController::shareApp()
{
    QList<QUrl> items;
    // A store link that does not parse is left out, and the share sheet is then presented with an
    // empty list.
    if (const std::optional<QUrl> store = urlFromText(Constants::Links::storeURL()))
        items.append(*store);
    presentViewController(new ActivityViewController(items), true);
}

void SettingsViewController::openWebPage(const QString &address)
{
    const std::optional<QUrl> url = urlFromText(address);
    // Text that is not a full URL ends here, and the tap opens nothing.
    if (!url)
        return;
    WebPageConfiguration configuration;
    configuration.entersReaderIfAvailable = true;
    auto *page = new WebPageViewController(*url, configuration);
    page->setModalPresentationStyle(ModalPresentationStyle::Popover);
    page->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    // On a tablet the popover needs a place to point at. The rectangle starts a third across and
    // two thirds down: with bounds of 1200 by 900 it begins at 400, 600 and measures 400 by 400.
    if (Screen::userInterfaceIdiom() == UserInterfaceIdiom::pad) {
        PopoverPresentationController *popover = page->popoverPresentationController();
        const QRectF bounds = Screen::mainBounds();
        popover->setSourceView(this);
        popover->setSourceRect(QRectF(bounds.width() / 3, bounds.height() / 1.5, 400, 400));
    }
    presentViewController(page, true);
}
