#include "charging/PreviewViewController.h"

#include "ui_PreviewViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/AssetURL.h"
#include "catalog/CacheManager.h"
#include "charging/ColorFromHex.h"
#include "charging/StyleCell.h"
#include "platform/core/Device.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Trace.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Application.h"
#include "media/AudioSession.h"
#include "platform/core/DateTimeText.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "media/Player.h"
#include "platform/ui/PlayerLayer.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Window.h"
#include "prefs/Constants.h"
#include "catalog/Favorites.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

namespace {
const QString kCellBackground = QStringLiteral("#1B2029");
const QString kSelectedTabTitle = QStringLiteral("#111316");
constexpr int kTimeFontSize = 110;
constexpr int kBatteryFontSize = 26;
constexpr int kSampleFontSize = 15;

void styleTab(QPushButton *tab, const QColor &background, const QColor &title)
{
    tab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 15px; "
                                      "padding: 0 16px; font-weight: 600; }")
                           .arg(background.name(), title.name()));
}

int tagOf(const QObject *sender)
{
    bool ok = false;
    const int tag = sender ? sender->property("tag").toInt(&ok) : 0;
    return ok ? tag : 0;
}
} // namespace

PreviewViewController *PreviewViewController::instantiate(const std::optional<DesignModel> &design)
{
    auto *vc = Storyboard::named(QStringLiteral("Main"))
                   .instantiate<PreviewViewController>(QStringLiteral("PreviewViewController"));
    vc->design = design;
    return vc;
}

PreviewViewController::PreviewViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("PreviewViewController"));
    setFocusPolicy(Qt::StrongFocus);
}

PreviewViewController::~PreviewViewController()
{
    // The screen's own teardown: clock, player and the screen-saver hold go
    // with it; its observers end with the object.
    timer.stop();
    delete playerLayer_;
    delete player_;
    if (isViewLoaded())
        Application::shared().releaseIdleTimer();
    setFullScreen(false);
}

void PreviewViewController::loadView()
{
    ui_ = std::make_unique<Ui::PreviewViewController>();
    ui_->setupUi(this);
    lbDate = ui_->lbDate;
    lbTime = ui_->lbTime;
    videoView = ui_->videoView;
    lbBattery = ui_->lbBattery;
    ivIcon = ui_->ivIcon;
    collectionView = ui_->collectionView;
    viewConfig = ui_->viewConfig;
    lbConfigTitle = ui_->lbConfigTitle;
    viewTools = ui_->viewTools;
    configTab = QList<QPushButton *>{ui_->tabStyle, ui_->tabColor};
    btnSelect = ui_->btnSelect;
    swVisibility = ui_->swVisibility;

    ui_->btnIcon->setIcon(Images::icon(QStringLiteral("ic_charge1"), Qt::white));
    viewConfig->hide();
    // The style tab (tag 0) is the one in force until another is tapped.
    for (QPushButton *tab : *configTab)
        styleTab(tab, QColor(kCellBackground), Qt::white);
    styleTab(ui_->tabStyle, Qt::white, QColor(kSelectedTabTitle));

    connect(btnSelect, &QPushButton::clicked, this, [this] { actionSelect(btnSelect); });
    connect(ui_->btnPercentage, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnPercentage); });
    connect(ui_->btnIcon, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnIcon); });
    connect(ui_->btnConfigClose, &QPushButton::clicked, this, [this] { actionConfigClose(ui_->btnConfigClose); });
    for (QPushButton *tab : *configTab)
        connect(tab, &QPushButton::clicked, this, [this, tab] { actionConfigTab(tab); });
    connect(swVisibility, &Switch::toggled, this, [this] { actionConfigVisibility(swVisibility); });

    collectionView->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    collectionView->setMinimumInteritemSpacing(10);
    collectionView->setMinimumLineSpacing(10);
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
}

QUrl PreviewViewController::selectedVideoURL()
{
    if (auto stored = UserDefaults::standard().urlForKey(Constants::UD::selectedVideo))
        return *stored;
    return defaultVideoURL();
}

void PreviewViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    Application::shared().holdIdleTimer();
    // Another process sets this flag: write it through at once, so a pending
    // local write can never overwrite a newer request on disk.
    UserDefaults::standard().setBool(false, Constants::UD::charge);
    UserDefaults::standard().sync();

    if (!design) {
        const QUrl v = selectedVideoURL();
        MixPanelHelper::logEvent(QStringLiteral("Charge-View"), {{QStringLiteral("Video"), v.fileName()}});
        url = v;
        if (NavigationController *nav = navigationController())
            nav->setNavigationBarHidden(true, false);
        viewConfig->hide();
        viewTools->hide();
    } else {
        updateFavoriteButton();
        url = assetURL(design->video);
        btnSelect->setText(url && selectedVideoURL() == *url ? QStringLiteral("Selected") : QStringLiteral("Select"));
        MixPanelHelper::logEvent(QStringLiteral("Preview-View"),
                                 {{QStringLiteral("Video"), url ? url->fileName() : QString()}});
    }

    // A design without a usable video address shows no video; the rest of
    // the screen works as usual.
    if (url) {
        QPointer<PreviewViewController> self(this);
        CacheManager::shared().getFile(url->toString(QUrl::FullyEncoded), [self](const Result<QUrl> &result) {
            if (self)
                self->playVideo(result);
        });
    }

    connect(&timer, &QTimer::timeout, this, &PreviewViewController::setTime);
    timer.start(1000);

    lbTime->setFont(Fonts::systemFont(kTimeFontSize, QFont::Medium, true));
    // A 12-hour time at this size is wider than a phone-sized window: drawn
    // smaller there rather than cut off.
    ui_->lbTime->setAdjustsFontSizeToFitWidth(true);
    setTime();

    Device::current().setBatteryMonitoringEnabled(true);
    lbBattery->setText(batteryText());
    NotificationCenter::defaultCenter().addObserver(this, Notifications::batteryLevelDidChange,
                                                    [this](const Notification &) { batteryLevelDidChange(); });

    collectionView->registerCell(StyleCell::kReuseIdentifier, [] { return new StyleCell; });
    applyStyleFromPreferences();
    loadStyleOptions();
}

void PreviewViewController::applyStyleFromPreferences()
{
    UserDefaults &d = UserDefaults::standard();
    lbBattery->setVisible(d.boolForKey(Constants::UD::visibilityPercentage));
    QPalette p = lbBattery->palette();
    p.setColor(QPalette::WindowText,
               colorFromHex(d.stringForKey(Constants::UD::colorPercentage).value_or(Constants::Defaults::colorPercentage)));
    lbBattery->setPalette(p);
    const QString fontName = d.stringForKey(Constants::UD::fontPercentage).value_or(Constants::Defaults::fontPercentage);
    QFont batteryFont = Fonts::fontWithName(fontName, kBatteryFontSize).value_or(QFont());
    batteryFont.setPixelSize(kBatteryFontSize);
    lbBattery->setFont(batteryFont);

    ivIcon->setVisible(d.boolForKey(Constants::UD::visibilityIcon));
    const QString iconName = d.stringForKey(Constants::UD::imageIcon).value_or(Constants::Defaults::imageIcon);
    ivIcon->setImage(Images::image(iconName, QSize(128, 128)));
    ivIcon->setTintColor(colorFromHex(d.stringForKey(Constants::UD::colorIcon).value_or(Constants::Defaults::colorIcon)));
}

void PreviewViewController::loadStyleOptions()
{
    colors = {QStringLiteral("#ffffff"), QStringLiteral("#000000"), QStringLiteral("#ee28a0"), QStringLiteral("#ffc0cb"),
              QStringLiteral("#ff7373"), QStringLiteral("#40e0d0"), QStringLiteral("#c6e2ff"), QStringLiteral("#d3ffce"),
              QStringLiteral("#b0e0e6"), QStringLiteral("#003366"), QStringLiteral("#fff68f")};
    icons = {QStringLiteral("ic_charge1"), QStringLiteral("ic_charge2"), QStringLiteral("ic_charge3"),
             QStringLiteral("ic_charge4"), QStringLiteral("ic_charge5"), QStringLiteral("ic_charge6")};
    fonts = Fonts::allFontNames();
}

void PreviewViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    Trace::mark(design ? "preview-visible" : "charging-visible");
    // The charging display takes the whole screen; the window system's own
    // ways out (and Esc) still work.
    if (!design)
        setFullScreen(true);
    setFocus();
}

void PreviewViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    setFullScreen(false);
}

void PreviewViewController::setFullScreen(bool on)
{
    Window *window = Window::of(this);
    if (!window || fullScreen_ == on)
        return;
    fullScreen_ = on;
    if (on)
        window->showFullScreen();
    else
        window->showNormal();
}

void PreviewViewController::keyPressEvent(QKeyEvent *event)
{
    if (!design && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F11)) {
        setFullScreen(!fullScreen_ && event->key() == Qt::Key_F11);
        return;
    }
    ViewController::keyPressEvent(event);
}

bool PreviewViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A desktop window changes size (and goes full screen): the video keeps
    // filling its view.
    if (watched == videoView && event->type() == QEvent::Resize && playerLayer_)
        playerLayer_->setGeometry(videoView->rect());
    return ViewController::eventFilter(watched, event);
}

void PreviewViewController::setTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    lbTime->setText(DateTimeText::shortTime(now));
    lbDate->setText(DateTimeText::mediumDate(now));
}

void PreviewViewController::batteryLevelDidChange()
{
    lbBattery->setText(batteryText());
}

void PreviewViewController::playVideo(const Result<QUrl> &result)
{
    if (!result)
        return;
    player_ = new Player(result.value(), this);
    player_->setMuted(true);
    player_->play();

    playerLayer_ = new PlayerLayer(player_, videoView);
    playerLayer_->setVideoGravity(PlayerLayer::VideoGravity::ResizeAspectFill);
    playerLayer_->setGeometry(videoView->rect());
    playerLayer_->show();
    videoView->installEventFilter(this);

    QString error;
    AudioSession &session = AudioSession::shared();
    if (session.setCategory(AudioSession::Category::Playback, AudioSession::Mode::Default,
                            AudioSession::Options::MixWithOthers, &error)) {
        if (!session.setActive(true, AudioSession::Options::None, &error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(error));
    }

    NotificationCenter &center = NotificationCenter::defaultCenter();
    for (const QString &name : {Notifications::applicationWillResignActive, Notifications::applicationDidBecomeActive}) {
        center.addObserver(this, name, [this](const Notification &n) { openAndCloseActivity(n.name); });
    }
    QPointer<PreviewViewController> weak(this);
    center.addObserver(
        this, Notifications::playerItemDidPlayToEndTime,
        [weak](const Notification &) {
            if (weak && weak->player_) {
                weak->player_->seekToZero();
                weak->player_->play();
            }
        },
        player_->currentItem());
}

void PreviewViewController::openAndCloseActivity(const QString &notificationName)
{
    if (notificationName == Notifications::applicationDidBecomeActive && player_)
        player_->play();
}

bool PreviewViewController::isFavorite() const
{
    if (!design)
        return false;
    const QList<DesignModel> favorites = loadFavorites();
    return std::any_of(favorites.begin(), favorites.end(), [this](const DesignModel &d) { return d.id == design->id; });
}

QString PreviewViewController::favoriteImageName() const
{
    const BarButtonItem *item = const_cast<PreviewViewController *>(this)->navigationItem()->rightBarButtonItem();
    return item ? item->imageName() : QString();
}

void PreviewViewController::updateFavoriteButton()
{
    navigationItem()->setRightBarButtonItem(new BarButtonItem(
        isFavorite() ? QStringLiteral("ic_like_1") : QStringLiteral("ic_like_0"), BarButtonItem::Style::Plain,
        [this] { actionFavorite(); }));
}

void PreviewViewController::actionFavorite()
{
    if (!design)
        return;
    if (isFavorite())
        removeFavorite(design->id);
    else
        addFavorite(*design);
    updateFavoriteButton();
}

void PreviewViewController::actionSelect(QAbstractButton *sender)
{
    MixPanelHelper::logEvent(QStringLiteral("Preview-Click"), {});
    requestStoreReview();
    if (url)
        UserDefaults::standard().setUrl(*url, Constants::UD::selectedVideo);
    if (sender)
        sender->setText(QStringLiteral("Selected"));
}

void PreviewViewController::actionConfig(QAbstractButton *sender)
{
    viewTools->hide();
    viewConfig->show();
    collectionView->reloadData();

    QString title, key;
    switch (tagOf(sender)) {
    case 1:
        styleChange = StyleChange::icon;
        title = QStringLiteral("Icon");
        key = Constants::UD::visibilityIcon;
        break;
    case 0:
        styleChange = StyleChange::percentage;
        title = QStringLiteral("Percentage");
        key = Constants::UD::visibilityPercentage;
        break;
    default:
        return;
    }
    lbConfigTitle->setText(title);
    swVisibility->setOn(UserDefaults::standard().boolForKey(key), false);
}

void PreviewViewController::actionConfigClose(QAbstractButton *)
{
    viewConfig->hide();
    viewTools->show();
}

void PreviewViewController::actionConfigTab(QAbstractButton *sender)
{
    if (configTab) {
        for (QPushButton *tab : *configTab)
            styleTab(tab, QColor(kCellBackground), Qt::white);
    }
    if (auto *button = qobject_cast<QPushButton *>(sender))
        styleTab(button, Qt::white, QColor(kSelectedTabTitle));
    selectedTab = tagOf(sender);
    collectionView->reloadData();
}

void PreviewViewController::actionConfigVisibility(Switch *sender)
{
    if (!styleChange || !sender)
        return;
    const bool on = sender->isOn();
    if (*styleChange == StyleChange::percentage) {
        lbBattery->setVisible(on);
        UserDefaults::standard().setBool(on, Constants::UD::visibilityPercentage);
    } else {
        ivIcon->setVisible(on);
        UserDefaults::standard().setBool(on, Constants::UD::visibilityIcon);
    }
}

int PreviewViewController::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    if (!styleChange)
        return 0;
    if (selectedTab != 0)
        return int(colors.size());
    return int(*styleChange == StyleChange::percentage ? fonts.size() : icons.size());
}

CollectionViewCell *PreviewViewController::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(StyleCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<StyleCell *>(dequeued);
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (!styleChange)
        return cell;
    const int row = ip.row();
    if (selectedTab != 0) {
        if (row < colors.size())
            cell->configureColor(colors[row]);
    } else if (*styleChange == StyleChange::percentage) {
        if (row < fonts.size())
            cell->configureFont(Fonts::fontWithName(fonts[row], kSampleFontSize).value_or(QFont()));
    } else if (row < icons.size()) {
        cell->configureIcon(Images::image(icons[row], QSize(96, 96)));
    }
    return cell;
}

void PreviewViewController::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    if (!styleChange)
        return;
    const int row = ip.row();
    UserDefaults &d = UserDefaults::standard();
    if (selectedTab != 0) {
        if (row >= colors.size())
            return;
        const QString hex = colors[row];
        if (*styleChange == StyleChange::percentage) {
            QPalette p = lbBattery->palette();
            p.setColor(QPalette::WindowText, colorFromHex(hex));
            lbBattery->setPalette(p);
            d.setObject(hex, Constants::UD::colorPercentage);
        } else {
            ivIcon->setTintColor(colorFromHex(hex));
            d.setObject(hex, Constants::UD::colorIcon);
        }
    } else if (*styleChange == StyleChange::percentage) {
        if (row >= fonts.size())
            return;
        QFont font = Fonts::fontWithName(fonts[row], kBatteryFontSize).value_or(QFont());
        font.setPixelSize(kBatteryFontSize);
        lbBattery->setFont(font);
        d.setObject(fonts[row], Constants::UD::fontPercentage);
    } else {
        if (row >= icons.size())
            return;
        ivIcon->setImage(Images::image(icons[row], QSize(128, 128)));
        d.setObject(icons[row], Constants::UD::imageIcon);
    }
}

QSizeF PreviewViewController::collectionViewSizeForItemAt(CollectionView *, const IndexPath &)
{
    return QSizeF(60, 60);
}

QMargins PreviewViewController::collectionViewInsetForSection(CollectionView *, int)
{
    return QMargins(15, 0, 0, 0);
}
