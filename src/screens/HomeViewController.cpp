/*
 * Runs the home screen: a battery panel with an animation, and a table of design collections. Each
 * appearance calls requestCatalog(), whose answer replaces list and reloads the table; a failure
 * brings in the bundled designs and starts a timer that asks again at growing intervals. These
 * steps share requestInFlight_, haveCatalog_, showsBundled_ and failures_. Separately,
 * openCharger() reads a stored flag when the screen appears or the app becomes active and, if it
 * is set, replaces the navigation stack with the charging display.
 */
#include "screens/HomeViewController.h"

#include "ui_HomeViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/BundledCatalog.h"
#include "catalog/WebService.h"
#include "charging/PreviewViewController.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/Trace.h"
#include "core/UserDefaults.h"
#include "ui/AnimationView.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/Storyboard.h"
#include "ui/Theme.h"
#include "config/Constants.h"
#include "screens/AllViewController.h"
#include "screens/CollectionCell.h"
#include "screens/HowtoViewController.h"
#include "screens/OnboardingViewController.h"
#include "screens/Logging.h"
#include "screens/SettingsViewController.h"
#include "ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkInformation>
#include <QPushButton>
#include <QVBoxLayout>

HomeViewController *HomeViewController::instantiate()
{
    return Storyboard::named(QStringLiteral("Main"))
        .instantiate<HomeViewController>(QStringLiteral("HomeViewController"));
}

HomeViewController::HomeViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("HomeViewController"));
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &HomeViewController::reloadCatalog);
}

// The wait doubles with each failure in a row: 5 s after the first, 10 s after the second, 160 s
// after the sixth. The seventh would give 320 s and is held at 300 s.
int HomeViewController::retryDelayMs(int failures)
{
    constexpr int kFirstMs = 5000;
    constexpr int kMostMs = 5 * 60 * 1000;
    if (failures <= 0)
        return kFirstMs;
    // Failures can go on piling up, and shifting a 64-bit value by 64 or more is undefined, so the
    // shift stops at 16, well past the point where the upper limit applies.
    const int shift = qMin(failures - 1, 16);
    return int(qMin<qint64>(qint64(kFirstMs) << shift, kMostMs));
}

HomeViewController::~HomeViewController() = default;

void HomeViewController::loadView()
{
    ui_ = std::make_unique<Ui::HomeViewController>();
    ui_->setupUi(this);
    tableView = ui_->tableView;
    viewCharge = ui_->viewCharge;
    lbBattery = ui_->lbBattery;
    tableView->setDataSource(this);
    tableView->setDelegate(this);

    // One line above the collections says where the catalog stands.
    statusView_ = new QWidget(this);
    // The style sheet below selects by this object name, so renaming it here alone would drop the
    // styling.
    statusView_->setObjectName(QStringLiteral("catalogStatus"));
    statusView_->setAttribute(Qt::WA_StyledBackground, true);
    statusView_->setStyleSheet(QStringLiteral(
        "#catalogStatus { background: #1B2029; border-radius: 12px; }"
        "#catalogStatus QLabel { color: #c9d1dc; }"
        "#catalogStatus QPushButton { color: #111316; background: white; border: none; border-radius: 14px;"
        " padding: 5px 16px; font-weight: 600; }"
        "#catalogStatus QPushButton:focus { border: 2px solid #4fc3f7; }"));
    auto *row = new QHBoxLayout(statusView_);
    row->setContentsMargins(14, 8, 10, 8);
    row->setSpacing(12);
    statusText_ = new QLabel(statusView_);
    statusText_->setObjectName(QStringLiteral("lbCatalogStatus"));
    statusText_->setWordWrap(true);
    retryButton_ = new QPushButton(tr("Retry"), statusView_);
    retryButton_->setObjectName(QStringLiteral("btnRetryCatalog"));
    retryButton_->setCursor(Qt::PointingHandCursor);
    connect(retryButton_, &QPushButton::clicked, this, &HomeViewController::reloadCatalog);
    row->addWidget(statusText_, 1);
    row->addWidget(retryButton_, 0, Qt::AlignVCenter);
    // The holder carries the outer margins. setCatalogState() hides it rather than the strip
    // inside, so no empty gap stays above the table.
    statusHolder_ = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(statusHolder_);
    holderLayout->setContentsMargins(16, 0, 16, 8);
    holderLayout->addWidget(statusView_);
    // Inserting at the table's own index puts the line directly above it. This relies on the table
    // sitting directly in rootLayout; otherwise indexOf() gives -1 and the line is appended at the
    // end.
    ui_->rootLayout->insertWidget(ui_->rootLayout->indexOf(tableView), statusHolder_);
    statusHolder_->hide();
}

void HomeViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    MixPanelHelper::logEvent(QStringLiteral("Home-View"), {});

    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.boolForKey(Constants::UD::onboarding)) {
        setTitle(QString());
        tableView->registerCell(CollectionCell::kReuseIdentifier, [] { return new CollectionCell; });
        // Placeholder rows with titles and no covers, which stand until the catalog or the bundled
        // designs replace the list.
        list = {
            CollectionModel{QStringLiteral("Trend"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Fun"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Mood"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Nature"), QList<DesignModel>{}},
        };
        tableView->reloadData();
    } else {
        // This replaces the stack the screen belongs to, yet the rest of viewDidLoad() still runs
        // and uses its members, so the object has to outlive the call.
        if (NavigationController *nav = navigationController())
            nav->setViewControllers({OnboardingViewController::instantiate()}, false);
        defaults.setBool(true, Constants::UD::visibilityIcon);
        defaults.setBool(true, Constants::UD::visibilityPercentage);
    }

    animationView_ = AnimationView::named(QStringLiteral("Home-animation"), viewCharge);
    // The animation is sized by hand, here once and then in eventFilter() whenever viewCharge is
    // resized.
    animationView_->setGeometry(viewCharge->rect());
    animationView_->setContentMode(AnimationView::ContentMode::ScaleAspectFit);
    animationView_->setLoopMode(AnimationView::LoopMode::Loop);
    animationView_->setAnimationSpeed(0.5);
    animationView_->setBackgroundColor(Theme::background);
    animationView_->show();
    animationView_->play();
    viewCharge->installEventFilter(this);

    // Monitoring is switched on before the first reading. That reading is made directly, because
    // the observer below hears of later changes and not of the present level.
    Device::current().setBatteryMonitoringEnabled(true);
    batteryLevelDidChange();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, Notifications::batteryLevelDidChange,
                       [this](const Notification &) { batteryLevelDidChange(); });
    // The flag may be set while the app is in the background with home already on screen.
    // viewDidAppear() need not run again then, so becoming active checks it too.
    center.addObserver(this, Notifications::applicationDidBecomeActive,
                       [this](const Notification &) { openCharger(); });
    watchNetwork();
}

void HomeViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // A home that follows the charging display gets its bar back.
    if (NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    auto *howto
        = new BarButtonItem(QStringLiteral("ic_howto"), BarButtonItem::Style::Plain, [this] { actionHowto(); });
    howto->setToolTip(tr("How to Use"));
    navigationItem()->setLeftBarButtonItem(howto);
    auto *settings
        = new BarButtonItem(QStringLiteral("ic_settings"), BarButtonItem::Style::Plain, [this] { actionSettings(); });
    settings->setToolTip(tr("Settings"));
    navigationItem()->setRightBarButtonItem(settings);

    requestCatalog();
}

// A request under way is not cancelled. Its answer still fills the table, and catalogFailed()
// checks isAppeared() so that a late failure does not restart the timer.
void HomeViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // The next appearance asks again anyway.
    retryTimer_.stop();
}

void HomeViewController::reloadCatalog()
{
    requestCatalog();
}

void HomeViewController::requestCatalog()
{
    // This request takes the place of the scheduled one. If another is already in flight, its own
    // outcome decides whether the timer starts again.
    retryTimer_.stop();
    if (requestInFlight_)
        return;
    requestInFlight_ = true;
    // Once a catalog has arrived, later requests run silently behind it. Bundled designs do not
    // count as one, so the loading line returns while they are shown.
    if (!haveCatalog_)
        setCatalogState(CatalogState::Loading);
    WebService::shared().request(
        QStringLiteral("collections"), QByteArrayLiteral("GET"), QVariantMap{},
        [this](const BaseResponse &response) {
            requestInFlight_ = false;
            // The next failure starts again from the shortest delay.
            failures_ = 0;
            haveCatalog_ = true;
            showsBundled_ = false;
            // An answer without collections still counts as loaded and leaves the table with no
            // rows.
            list = response.collections.value_or(QList<CollectionModel>{});
            tableView->reloadData();
            setCatalogState(CatalogState::Loaded);
            Trace::mark("catalog-loaded");
        },
        this, [this](const QString &) { catalogFailed(); });
}

void HomeViewController::catalogFailed()
{
    requestInFlight_ = false;
    ++failures_;
    // With nothing better on screen, the designs that ship with the app.
    if (!haveCatalog_ || showsBundled_) {
        // A catalog fetched earlier is left in place, as it is better than the bundled one. If the
        // bundled one cannot be loaded either, the list stays as it is and the message speaks of
        // the connection instead.
        if (const std::optional<BaseResponse> bundled = BundledCatalog::load()) {
            list = bundled->collections.value_or(QList<CollectionModel>{});
            showsBundled_ = true;
            // True just for the first failure since the start or the last success, so repeated
            // retries do not fill the log.
            if (failures_ == 1)
                qCInfo(lcScreens) << "catalog unreachable; showing the" << list.size() << "collections that ship with the app";
            tableView->reloadData();
            Trace::mark("catalog-bundled");
        }
    }
    // Comes after the bundled designs are tried, because the wording depends on showsBundled_.
    setCatalogState(CatalogState::Failed);
    Trace::mark("catalog-failed");
    // A hidden screen does not keep asking; its next appearance sends a request anyway. failures_
    // is already raised, so the first failure waits 5 s.
    if (isAppeared())
        retryTimer_.start(retryDelayMs(failures_));
}

void HomeViewController::setCatalogState(CatalogState state)
{
    // Kept beyond this call because watchNetwork() checks it when the connection returns.
    catalogState_ = state;
    switch (state) {
    case CatalogState::Loading:
        statusText_->setText(tr("Loading designs\u2026"));
        retryButton_->hide();
        statusHolder_->show();
        break;
    case CatalogState::Loaded:
        statusHolder_->hide();
        break;
    case CatalogState::Failed:
        statusText_->setText(showsBundled_
                                 ? tr("Can\u2019t reach the catalog. Showing the designs that come with Ampora.")
                                 : tr("Can\u2019t reach the catalog. Check your connection and try again."));
        retryButton_->show();
        statusHolder_->show();
        break;
    }
}

void HomeViewController::watchNetwork()
{
    // One backend for the process; without one, the backoff alone retries.
    static const bool loaded
        = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation *info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return;
    // Back online: try again at once instead of waiting out the backoff.
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
        // In the other states a request is already running or the catalog has arrived. A hidden
        // screen is left out too, since appearing makes its own request.
        if (r == QNetworkInformation::Reachability::Online && catalogState_ == CatalogState::Failed && isAppeared())
            reloadCatalog();
    });
}


void HomeViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    Trace::mark("home-visible");
    openCharger();
}

void HomeViewController::openCharger()
{
    UserDefaults &defaults = UserDefaults::standard();
    // The request is written by another process.
    defaults.sync();
    // The flag is read here and not cleared, so home hands over again on later appearances for as
    // long as it stays set.
    if (!defaults.boolForKey(Constants::UD::charge))
        return;
    NavigationController *nav = navigationController();
    if (!nav)
        return;
    // Whatever is presented over the stack (the guide, a web page, the share
    // sheet) goes too: the display must not open underneath it.
    if (Window *window = Window::of(this))
        window->dismissPresented();
    // The whole stack is replaced, leaving no home screen beneath the display to go back to. The
    // empty optional means that no particular design is passed.
    nav->setViewControllers({PreviewViewController::instantiate(std::nullopt)}, false);
}

void HomeViewController::actionHowto()
{
    presentViewController(HowtoViewController::instantiate(), true);
}

void HomeViewController::actionSettings()
{
    if (NavigationController *nav = navigationController())
        nav->pushViewController(SettingsViewController::instantiate(), true);
}

int HomeViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(list.size());
}

qreal HomeViewController::tableViewHeightForRowAt(TableView *tv, const IndexPath &)
{
    // Rows grow with the window so covers stay whole portraits; a phone-wide
    // window keeps the phone's 250 points.
    return CollectionCell::rowHeightForWidth(tv->viewport()->width());
}

// A tap on the row itself does nothing; the covers and the "All" button handle their own clicks.
void HomeViewController::tableViewDidSelectRowAt(TableView *, const IndexPath &)
{
}

TableViewCell *HomeViewController::tableViewCellForRowAt(TableView *tv, const IndexPath &ip)
{
    TableViewCell *dequeued = tv->dequeueReusableCell(CollectionCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<CollectionCell *>(dequeued);
    // The row is checked against the current list, which a new catalog may have made shorter. Such
    // a row shows whatever cell was dequeued, or a blank one.
    if (!cell || ip.row() >= list.size())
        return dequeued ? dequeued : new TableViewCell;
    const CollectionModel &collection = list.at(ip.row());
    // A collection without designs is shown as an empty one.
    const QList<DesignModel> designs = collection.designs.value_or(QList<DesignModel>{});
    const std::optional<QString> title = collection.title;
    cell->configure(title, designs, this);
    // The row keeps its callback for later, so it holds a guarded pointer to this screen and its
    // own copies of the designs and title. "All" therefore opens what the row was filled with,
    // even after list has been replaced, and QList shares its data, which keeps the copies cheap.
    QPointer<HomeViewController> home(this);
    cell->actionAllTapped = [home, designs, title] {
        if (!home)
            return;
        if (NavigationController *nav = home->navigationController())
            nav->pushViewController(AllViewController::instantiate(designs, title), true);
    };
    return cell;
}

void HomeViewController::batteryLevelDidChange()
{
    // No number for a level nobody can tell.
    const QString text = batteryText();
    lbBattery->setText(text);
    lbBattery->setVisible(!text.isEmpty());
    // The caption is looked up by name and skipped if the form has none. It stays visible when the
    // level is unknown and explains why the number is gone.
    if (auto *caption = findChild<QLabel *>(QStringLiteral("lbBatteryCaption")))
        caption->setText(text.isEmpty() ? tr("Battery level unknown") : tr("Battery"));
}

bool HomeViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewCharge && event->type() == QEvent::Resize && animationView_)
        animationView_->setGeometry(viewCharge->rect());
    // The resize is observed and not consumed, so viewCharge still handles it as usual.
    return ViewController::eventFilter(watched, event);
}
