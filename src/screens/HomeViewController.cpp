#include "screens/HomeViewController.h"

#include "ui_HomeViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/WebService.h"
#include "charging/PreviewViewController.h"
#include "platform/core/Device.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Trace.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/AnimationView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Theme.h"
#include "prefs/Constants.h"
#include "screens/AllViewController.h"
#include "screens/CollectionCell.h"
#include "screens/HowtoViewController.h"
#include "screens/OnboardingViewController.h"
#include "screens/SettingsViewController.h"

HomeViewController *HomeViewController::instantiate()
{
    return Storyboard::named(QStringLiteral("Main"))
        .instantiate<HomeViewController>(QStringLiteral("HomeViewController"));
}

HomeViewController::HomeViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("HomeViewController"));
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
}

void HomeViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    MixPanelHelper::logEvent(QStringLiteral("Home-View"), {});

    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.boolForKey(Constants::UD::onboarding)) {
        setTitle(QString());
        tableView->registerCell(CollectionCell::kReuseIdentifier, [] { return new CollectionCell; });
        list = {
            CollectionModel{QStringLiteral("Trend"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Fun"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Mood"), QList<DesignModel>{}},
            CollectionModel{QStringLiteral("Nature"), QList<DesignModel>{}},
        };
        tableView->reloadData();
    } else {
        if (NavigationController *nav = navigationController())
            nav->setViewControllers({OnboardingViewController::instantiate()}, false);
        defaults.setBool(true, Constants::UD::visibilityIcon);
        defaults.setBool(true, Constants::UD::visibilityPercentage);
    }

    animationView_ = AnimationView::named(QStringLiteral("Home-animation"), viewCharge);
    animationView_->setGeometry(viewCharge->rect());
    animationView_->setContentMode(AnimationView::ContentMode::ScaleAspectFit);
    animationView_->setLoopMode(AnimationView::LoopMode::Loop);
    animationView_->setAnimationSpeed(0.5);
    animationView_->setBackgroundColor(Theme::background);
    animationView_->show();
    animationView_->play();
    viewCharge->installEventFilter(this);

    Device::current().setBatteryMonitoringEnabled(true);
    lbBattery->setText(batteryText());
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, Notifications::batteryLevelDidChange,
                       [this](const Notification &) { batteryLevelDidChange(); });
    center.addObserver(this, Notifications::applicationDidBecomeActive,
                       [this](const Notification &) { openCharger(); });
}

void HomeViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    navigationItem()->setLeftBarButtonItem(
        new BarButtonItem(QStringLiteral("ic_howto"), BarButtonItem::Style::Plain, [this] { actionHowto(); }));
    navigationItem()->setRightBarButtonItem(
        new BarButtonItem(QStringLiteral("ic_settings"), BarButtonItem::Style::Plain, [this] { actionSettings(); }));

    WebService::shared().request(
        QStringLiteral("collections"), QByteArrayLiteral("GET"), QVariantMap{},
        [this](const BaseResponse &response) {
            list = response.collections.value_or(QList<CollectionModel>{});
            tableView->reloadData();
        },
        this);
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
    if (!defaults.boolForKey(Constants::UD::charge))
        return;
    NavigationController *nav = navigationController();
    if (!nav)
        return;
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

qreal HomeViewController::tableViewHeightForRowAt(TableView *, const IndexPath &)
{
    return kRowHeight;
}

void HomeViewController::tableViewDidSelectRowAt(TableView *, const IndexPath &)
{
}

TableViewCell *HomeViewController::tableViewCellForRowAt(TableView *tv, const IndexPath &ip)
{
    TableViewCell *dequeued = tv->dequeueReusableCell(CollectionCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<CollectionCell *>(dequeued);
    if (!cell || ip.row() >= list.size())
        return dequeued ? dequeued : new TableViewCell;
    const CollectionModel &collection = list.at(ip.row());
    // A collection without designs is shown as an empty one.
    const QList<DesignModel> designs = collection.designs.value_or(QList<DesignModel>{});
    const std::optional<QString> title = collection.title;
    cell->configure(title, designs, this);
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
    lbBattery->setText(batteryText());
}

bool HomeViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewCharge && event->type() == QEvent::Resize && animationView_)
        animationView_->setGeometry(viewCharge->rect());
    return ViewController::eventFilter(watched, event);
}
