#include "charging/PreviewViewController.h"
#include "charging/Logging.h"

#include "ui_PreviewViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/AssetURL.h"
#include "catalog/CacheManager.h"
#include "catalog/Favorites.h"
#include "style/ColorFromHex.h"
#include "media/AudioSession.h"
#include "media/Player.h"
#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "desktop/ScreenSaverMonitor.h"
#include "desktop/SessionLock.h"
#include "core/SleepWatch.h"
#include "core/Trace.h"
#include "core/UserDefaults.h"
#include "ui/Application.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Images.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "video/PlayerLayer.h"
#include "ui/StoreReview.h"
#include "ui/Storyboard.h"
#include "ui/Switch.h"
#include "ui/Window.h"
#include "config/Constants.h"

#include <QDateTime>
#include <QGridLayout>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace {
constexpr int kTimeFontSize = 110;
constexpr int kDateFontSize = 22;
constexpr int kBatteryFontSize = 26;
constexpr int kDetailsFontSize = 17;

QFont batteryFont(const QString &fontName, int size = kBatteryFontSize)
{
    QFont font = Fonts::fontWithName(fontName, size).value_or(QFont());
    font.setPixelSize(size);
    return font;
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
    pointerTimer_.setSingleShot(true);
    pointerTimer_.setInterval(kPointerHideMs);
    connect(&pointerTimer_, &QTimer::timeout, this, &PreviewViewController::hidePointer);
}

PreviewViewController::~PreviewViewController()
{
    // The screen's own teardown: clock, player and the screen-saver hold go
    // with it; its observers end with the object.
    timer.stop();
    delete playerLayer_;
    delete player_;
    holdIdleTimer(false);
    if (promptHolder_)
        promptHolder_->holdPrompts(false);
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    if (watchedHandle_)
        watchedHandle_->removeEventFilter(this);
    // Later, not now: this screen may be going with its stack or window,
    // and a window resized now would lay out screens half destroyed.
    if (fullScreen_) {
        if (Window *window = Window::of(this)) {
            QMetaObject::invokeMethod(
                window, [window = QPointer<Window>(window)] {
                    if (window)
                        window->leaveFullScreen();
                },
                Qt::QueuedConnection);
        }
    }
}

void PreviewViewController::loadView()
{
    ui_ = std::make_unique<Ui::PreviewViewController>();
    ui_->setupUi(this);
    overlayMargins_ = ui_->overlayLayout->contentsMargins();
    lbDate = ui_->lbDate;
    lbTime = ui_->lbTime;
    videoView = ui_->videoView;
    lbBattery = ui_->lbBattery;
    ivIcon = ui_->ivIcon;
    // The charge details sit right under the percentage's row.
    lbChargeDetails = new QLabel(ui_->overlay);
    lbChargeDetails->setObjectName(QStringLiteral("lbChargeDetails"));
    lbChargeDetails->setAlignment(Qt::AlignCenter);
    lbChargeDetails->setStyleSheet(QStringLiteral("background: transparent;"));
    lbChargeDetails->hide();
    ui_->overlayLayout->insertWidget(ui_->overlayLayout->indexOf(ui_->batteryRow) + 1, lbChargeDetails);
    viewConfig = ui_->viewConfig;
    collectionView = viewConfig->collectionView;
    lbConfigTitle = viewConfig->lbConfigTitle;
    viewTools = ui_->viewTools;
    configTab = viewConfig->configTab;
    btnSelect = ui_->btnSelect;
    swVisibility = viewConfig->swVisibility;

    ui_->btnIcon->setIcon(Images::icon(QStringLiteral("ic_charge1"), Qt::white));
    ui_->btnIcon->setAccessibleName(ui_->btnIcon->toolTip());
    ui_->btnPercentage->setAccessibleName(ui_->btnPercentage->toolTip());
    viewConfig->hide();

    btnClose_ = new QToolButton(this);
    btnClose_->setObjectName(QStringLiteral("btnCloseDisplay"));
    btnClose_->setIcon(Images::icon(QStringLiteral("xmark"), Qt::white));
    btnClose_->setIconSize(QSize(22, 22));
    btnClose_->setFixedSize(48, 48);
    btnClose_->setToolTip(tr("Back to home (Esc)"));
    btnClose_->setAccessibleName(tr("Back to home"));
    btnClose_->setCursor(Qt::PointingHandCursor);
    btnClose_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,0.45); border: none; border-radius: 24px; }"
                                            "QToolButton:hover { background: rgba(0,0,0,0.7); }"
                                            "QToolButton:focus { border: 2px solid #4fc3f7; }"));
    btnClose_->hide();
    connect(btnClose_, &QToolButton::clicked, this, &PreviewViewController::leaveToHome);

    videoError_ = new QWidget(this);
    videoError_->setObjectName(QStringLiteral("videoError"));
    videoError_->setAttribute(Qt::WA_StyledBackground, true);
    videoError_->setStyleSheet(QStringLiteral(
        "#videoError { background: rgba(17,19,22,0.9); border-radius: 18px; }"
        "QLabel { color: white; }"
        "QPushButton { color: #111316; background: white; border: none; border-radius: 18px; padding: 8px 22px;"
        " font-weight: 600; }"
        "QPushButton:focus { border: 2px solid #4fc3f7; }"));
    auto *errorLayout = new QVBoxLayout(videoError_);
    errorLayout->setContentsMargins(22, 18, 22, 18);
    errorLayout->setSpacing(12);
    auto *errorText = new QLabel(tr("This design\u2019s video could not be downloaded."), videoError_);
    errorText->setObjectName(QStringLiteral("lbVideoError"));
    errorText->setWordWrap(true);
    errorText->setAlignment(Qt::AlignCenter);
    auto *retry = new QPushButton(tr("Retry"), videoError_);
    retry->setObjectName(QStringLiteral("btnRetryVideo"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, &PreviewViewController::retryVideo);
    errorLayout->addWidget(errorText);
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    videoError_->setFixedWidth(300);
    videoError_->hide();

    connect(btnSelect, &QPushButton::clicked, this, [this] { actionSelect(btnSelect); });
    connect(ui_->btnPercentage, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnPercentage); });
    connect(ui_->btnIcon, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnIcon); });
    connect(viewConfig, &StyleEditor::closeRequested, this, [this] { actionConfigClose(nullptr); });

    // The editor's choices show at once and are stored at once.
    connect(viewConfig, &StyleEditor::visibilityChanged, this, [this](StyleChange element, bool visible) {
        style_.setVisible(element, visible, UserDefaults::standard());
        applyStyle();
    });
    connect(viewConfig, &StyleEditor::colorChosen, this, [this](StyleChange element, const QString &hex) {
        style_.setColor(element, hex, UserDefaults::standard());
        applyStyle();
    });
    connect(viewConfig, &StyleEditor::fontChosen, this, [this](const QString &fontName) {
        style_.setPercentageFont(fontName, UserDefaults::standard());
        applyStyle();
    });
    connect(viewConfig, &StyleEditor::iconChosen, this, [this](const QString &imageName) {
        style_.setIconImage(imageName, UserDefaults::standard());
        applyStyle();
    });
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
    holdIdleTimer(true);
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
    requestVideo();

    connect(&timer, &QTimer::timeout, this, &PreviewViewController::setTime);
    timer.start(1000);

    lbTime->setFont(Fonts::systemFont(kTimeFontSize, QFont::Medium, true));
    // The date in the clock's rounded face, a little bolder at its size.
    lbDate->setFont(Fonts::systemFont(kDateFontSize, QFont::DemiBold, true));
    // A 12-hour time at this size is wider than a phone-sized window: drawn
    // smaller there rather than cut off.
    ui_->lbTime->setAdjustsFontSizeToFitWidth(true);
    setTime();

    playbackNote_ = new QLabel(ui_->overlay);
    playbackNote_->setObjectName(QStringLiteral("lbPlaybackNote"));
    playbackNote_->setAlignment(Qt::AlignCenter);
    playbackNote_->setWordWrap(true);
    playbackNote_->setText(cannotPlayText());
    playbackNote_->setFont(Fonts::systemFont(kDateFontSize * 2 / 3, QFont::Medium, true));
    playbackNote_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.8); background: transparent;"));
    playbackNote_->hide();
    ui_->overlayLayout->insertWidget(ui_->overlayLayout->indexOf(ui_->lbDate) + 1, playbackNote_);

    Device::current().setBatteryMonitoringEnabled(true);
    lbBattery->setText(batteryText());
    NotificationCenter::defaultCenter().addObserver(this, Notifications::batteryLevelDidChange,
                                                    [this](const Notification &) { batteryLevelDidChange(); });
    connect(&Device::current(), &Device::chargeDetailsChanged, this, &PreviewViewController::updateChargeDetails);

    style_ = ChargingStyle::load(UserDefaults::standard());
    applyStyle();
    loadStyleOptions();

    screenSaver_ = new ScreenSaverMonitor(this);
    connect(screenSaver_, &ScreenSaverMonitor::activeChanged, this, &PreviewViewController::updateAwake);
    // Paused before the system sleeps; on waking, the clock is right at once.
    sleep_ = new SleepWatch(this);
    connect(sleep_, &SleepWatch::aboutToSleep, this, &PreviewViewController::updateAwake);
    connect(sleep_, &SleepWatch::wokeUp, this, &PreviewViewController::updateAwake);
    setUpSessionLock();
    applyShift();
}

void PreviewViewController::setUpSessionLock()
{
    sessionLock_ = new SessionLock(this);
    const auto stored = UserDefaults::standard().valueForKey(Constants::UD::lockDelay);
    bool ok = false;
    const int delay = stored ? stored->toInt(&ok) : 0;
    if (ok && delay >= 0)
        sessionLock_->setDelaySecs(delay);
    else
        sessionLock_->useDesktopDelay();
    sessionLock_->setArmed(idleHeld_);
    connect(sessionLock_, &SessionLock::lockedChanged, this, &PreviewViewController::updateAwake);
}

void PreviewViewController::applyStyle()
{
    lbBattery->setVisible(style_.percentageVisible);
    QPalette p = lbBattery->palette();
    p.setColor(QPalette::WindowText, colorFromHex(style_.percentageColor));
    lbBattery->setPalette(p);
    if (lastFont_ != style_.percentageFont) {
        lastFont_ = style_.percentageFont;
        lbBattery->setFont(batteryFont(style_.percentageFont));
        lbChargeDetails->setFont(batteryFont(style_.percentageFont, kDetailsFontSize));
    }
    lbChargeDetails->setPalette(p);
    updateChargeDetails();

    ivIcon->setVisible(style_.iconVisible);
    if (lastIcon_ != style_.iconImage) {
        lastIcon_ = style_.iconImage;
        ivIcon->setImage(Images::image(style_.iconImage, QSize(128, 128)));
    }
    ivIcon->setTintColor(colorFromHex(style_.iconColor));
}

void PreviewViewController::loadStyleOptions()
{
    const QStringList colors
        = {QStringLiteral("#ffffff"), QStringLiteral("#000000"), QStringLiteral("#ee28a0"), QStringLiteral("#ffc0cb"),
           QStringLiteral("#ff7373"), QStringLiteral("#40e0d0"), QStringLiteral("#c6e2ff"), QStringLiteral("#d3ffce"),
           QStringLiteral("#b0e0e6"), QStringLiteral("#003366"), QStringLiteral("#fff68f")};
    const QStringList icons
        = {QStringLiteral("ic_charge1"), QStringLiteral("ic_charge2"), QStringLiteral("ic_charge3"),
           QStringLiteral("ic_charge4"), QStringLiteral("ic_charge5"), QStringLiteral("ic_charge6")};
    viewConfig->setOptions(colors, Fonts::allFontNames(), icons);
    // The choices in force are marked.
    viewConfig->setCurrentColor(StyleChange::percentage, style_.percentageColor);
    viewConfig->setCurrentColor(StyleChange::icon, style_.iconColor);
    viewConfig->setCurrentFont(style_.percentageFont);
    viewConfig->setCurrentIcon(style_.iconImage);
    // Faces are checked for digits and "%" before the panel is opened.
    if (design)
        viewConfig->prepareFonts();
}

void PreviewViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // Nothing may cover the show: prompts wait until it is left.
    if (!design && !promptHolder_) {
        if (Window *window = Window::of(this)) {
            promptHolder_ = window;
            window->holdPrompts(true);
        }
    }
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
    appearedOnce_ = true;
    watchWindow();
    updateAwake();
}

void PreviewViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    setFullScreen(false);
    if (!design) {
        // Whatever comes next has its bar back.
        if (NavigationController *nav = navigationController())
            nav->setNavigationBarHidden(false, false);
        if (promptHolder_)
            promptHolder_->holdPrompts(false);
        promptHolder_ = nullptr;
    }
}

void PreviewViewController::answerChargeRequest()
{
    if (!design && isAppeared())
        setFullScreen(true);
}

void PreviewViewController::leaveToHome()
{
    if (design)
        return;
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setBool(false, Constants::UD::charge);
    defaults.sync();
    NavigationController *nav = navigationController();
    if (!nav)
        return;
    qCInfo(lcCharging) << "charging display left for home";
    // Home sits above this layer: made by its identifier.
    ViewController *home
        = Storyboard::named(QStringLiteral("Main")).instantiate<ViewController>(QStringLiteral("HomeViewController"));
    Q_EMIT leftForHome();
    nav->setViewControllers({home}, false);
}

void PreviewViewController::requestVideo()
{
    showVideoError(false);
    if (!url)
        return;
    QPointer<PreviewViewController> self(this);
    // Closing the screen stops a download under way for it.
    CacheManager::shared().getFile(
        url->toString(QUrl::FullyEncoded),
        [self](const Result<QUrl> &result) {
            if (self)
                self->playVideo(result);
        },
        this);
}

void PreviewViewController::retryVideo()
{
    if (player_)
        return;
    requestVideo();
}

void PreviewViewController::showVideoError(bool shown)
{
    if (!videoError_)
        return;
    videoError_->setVisible(shown);
    if (shown) {
        layoutVideoError();
        videoError_->raise();
    }
    // Nothing to select while its video cannot be had.
    if (design && btnSelect)
        btnSelect->setEnabled(!shown);
}

void PreviewViewController::setFullScreen(bool on)
{
    Window *window = Window::of(this);
    if (!window || fullScreen_ == on)
        return;
    fullScreen_ = on;
    showPointer();
    // Back to the state it had: maximised stays maximised; a window being
    // hidden stays hidden, a minimised one stays down.
    if (on)
        window->enterFullScreen();
    else
        window->leaveFullScreen();
}

void PreviewViewController::keyPressEvent(QKeyEvent *event)
{
    if (!design) {
        switch (event->key()) {
        case Qt::Key_F11:
            setFullScreen(!fullScreen_);
            return;
        case Qt::Key_Escape:
            // The first Esc leaves full screen, the next leaves the display.
            if (fullScreen_)
                setFullScreen(false);
            else
                leaveToHome();
            return;
        case Qt::Key_Backspace:
            leaveToHome();
            return;
        default:
            break;
        }
    } else if (event->key() == Qt::Key_Escape && viewConfig && viewConfig->isVisible()) {
        actionConfigClose(nullptr);
        return;
    }
    ViewController::keyPressEvent(event);
}

void PreviewViewController::showPointer()
{
    unsetCursor();
    if (!design && btnClose_) {
        layoutCloseButton();
        btnClose_->show();
        btnClose_->raise();
    }
    if (fullScreen_)
        pointerTimer_.start();
    else
        pointerTimer_.stop();
}

void PreviewViewController::hidePointer()
{
    setCursor(Qt::BlankCursor);
    // The close control goes with the pointer, unless it has the focus.
    if (btnClose_ && !btnClose_->hasFocus())
        btnClose_->hide();
}

void PreviewViewController::layoutVideoError()
{
    // Below the clock and the date, above the tools.
    if (!videoError_ || !videoError_->isVisible())
        return;
    videoError_->adjustSize();
    const QRect tools = viewTools->isVisible() ? viewTools->geometry() : QRect(0, height(), width(), 0);
    const QPoint toolsTop = viewTools->parentWidget()->mapTo(this, tools.topLeft());
    const int y = qMax(0, (viewTools->isVisible() ? toolsTop.y() : height()) - videoError_->height() - 40);
    videoError_->move((width() - videoError_->width()) / 2, y);
}

void PreviewViewController::layoutCloseButton()
{
    if (btnClose_)
        btnClose_->move(width() - btnClose_->width() - 20, 20);
}

void PreviewViewController::keepPreviewAspect()
{
    // A preview in a wide window keeps the design's portrait shape, centred.
    if (!design || !ui_)
        return;
    const int column = qMin(width(), height() * 9 / 16);
    const int side = qMax(0, (width() - column) / 2);
    ui_->stackLayout->setContentsMargins(side, 0, side, 0);
    // The tools and the editor keep a hand's width, not the window's.
    const QMargins m = ui_->overlayLayout->contentsMargins();
    const int inner = qMax(0, column - m.left() - m.right());
    viewTools->setFixedWidth(qMin(inner, 420));
    viewConfig->setFixedWidth(qMin(inner, 520));
}

bool PreviewViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The window sees every move, also over the labels, which do not track.
    if (watched == watchedHandle_ && fullScreen_
        && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress))
        showPointer();
    // A desktop window changes size (and goes full screen): the video keeps
    // filling its view.
    if (watched == videoView && event->type() == QEvent::Resize && playerLayer_)
        playerLayer_->setGeometry(videoView->rect());
    // Minimised, restored, hidden, exposed or not: the window tells.
    if ((watched == watchedWindow_ && event->type() == QEvent::WindowStateChange)
        || (watched == watchedHandle_ && event->type() == QEvent::Expose)) {
        // Expose is filtered before the window handles it, but its state
        // (isExposed) is already the new one.
        updateAwake();
    }
    return ViewController::eventFilter(watched, event);
}

void PreviewViewController::showEvent(QShowEvent *event)
{
    ViewController::showEvent(event);
    updateAwake();
}

void PreviewViewController::hideEvent(QHideEvent *event)
{
    ViewController::hideEvent(event);
    updateAwake();
}

void PreviewViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    shift_.setAmplitude(BurnInShift::amplitudeFor(size()));
    applyShift();
    layoutCloseButton();
    keepPreviewAspect();
    layoutVideoError();
}

void PreviewViewController::watchWindow()
{
    QWidget *top = window();
    if (top != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = top;
        top->installEventFilter(this);
    }
    QWindow *handle = top->windowHandle();
    if (handle != watchedHandle_) {
        if (watchedHandle_) {
            watchedHandle_->removeEventFilter(this);
            disconnect(watchedHandle_, nullptr, this, nullptr);
        }
        watchedHandle_ = handle;
        if (handle) {
            handle->installEventFilter(this);
            connect(handle, &QWindow::visibilityChanged, this, &PreviewViewController::updateAwake);
        }
    }
}

bool PreviewViewController::isSeen() const
{
    if (!appearedOnce_)
        return true;
    if (!isVisible())
        return false;
    const QWidget *top = window();
    if (top->isMinimized())
        return false;
    if (const QWindow *handle = top->windowHandle()) {
        const QWindow::Visibility visibility = handle->visibility();
        if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
            return false;
        if (!handle->isExposed() && exposedOnce_)
            return false;
    }
    if (sleep_ && sleep_->isAsleep())
        return false;
    if (sessionLock_ && sessionLock_->isLocked())
        return false;
    return !(screenSaver_ && screenSaver_->isActive());
}

void PreviewViewController::updateAwake()
{
    if (watchedHandle_ && watchedHandle_->isExposed())
        exposedOnce_ = true;
    setAwake(isSeen());
}

void PreviewViewController::setAwake(bool awake)
{
    if (awake_ == awake)
        return;
    awake_ = awake;
    qCDebug(lcCharging) << (awake ? "seen again: playing" : "not seen: paused");
    if (awake) {
        holdIdleTimer(true);
        setTime();
        timer.start(1000);
        if (player_)
            player_->play();
    } else {
        timer.stop();
        if (player_)
            player_->pause();
        holdIdleTimer(false);
    }
}

void PreviewViewController::holdIdleTimer(bool hold)
{
    if (idleHeld_ == hold)
        return;
    idleHeld_ = hold;
    if (sessionLock_)
        sessionLock_->setArmed(hold);
    if (hold)
        Application::shared().holdIdleTimer();
    else
        Application::shared().releaseIdleTimer();
}

void PreviewViewController::applyShift()
{
    // Preview mode is short-lived and has its tool panel in the same
    // column: only the charging display drifts.
    if (!ui_ || design)
        return;
    const QPoint offset = shift_.current();
    if (offset == shiftApplied_)
        return;
    shiftApplied_ = offset;
    const QMargins &m = overlayMargins_;
    // Opposite margins trade pixels: the group keeps its size and moves.
    ui_->overlayLayout->setContentsMargins(m.left() + offset.x(), m.top() + offset.y(), m.right() - offset.x(),
                                           m.bottom() - offset.y());
}

void PreviewViewController::setTime()
{
    const QDateTime now = Clock::currentDateTime();
    lbTime->setText(DateTimeText::shortTime(now));
    lbDate->setText(DateTimeText::mediumDate(now));
    applyShift();
    if (sessionLock_)
        sessionLock_->check();
}

void PreviewViewController::batteryLevelDidChange()
{
    lbBattery->setText(batteryText());
}

void PreviewViewController::updateChargeDetails()
{
    const QString text = Device::current().chargeDetails().text();
    if (text != lbChargeDetails->text())
        qCDebug(lcCharging).noquote() << "charge details:" << (text.isEmpty() ? QStringLiteral("(none)") : text);
    lbChargeDetails->setText(text);
    const auto shown = UserDefaults::standard().valueForKey(Constants::UD::chargeDetails);
    lbChargeDetails->setVisible(style_.percentageVisible && !text.isEmpty() && (!shown || shown->toBool()));
}

void PreviewViewController::playVideo(const Result<QUrl> &result)
{
    if (!result) {
        qCWarning(lcCharging).noquote() << "no video for" << (url ? url->toDisplayString() : QString()) << "-"
                                        << result.error();
        // A show is never black for want of the chosen design: the default
        // plays instead. A preview says so and offers to try again.
        if (!design && !triedDefault_ && url != defaultVideoURL()) {
            triedDefault_ = true;
            url = defaultVideoURL();
            requestVideo();
            return;
        }
        if (design)
            showVideoError(true);
        return;
    }
    if (player_)
        return;
    showVideoError(false);
    player_ = new Player(result.value(), this);
    player_->setMuted(true);
    connect(player_, &Player::failed, this, &PreviewViewController::playerFailed);
    if (awake_)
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
    for (const QString &name :
         {Notifications::applicationWillResignActive, Notifications::applicationDidBecomeActive}) {
        center.addObserver(this, name, [this](const Notification &n) { openAndCloseActivity(n.name); });
    }
    QPointer<PreviewViewController> weak(this);
    center.addObserver(
        this, Notifications::playerItemDidPlayToEndTime,
        [weak](const Notification &) {
            if (weak && weak->player_) {
                weak->player_->seekToZero();
                if (weak->awake_)
                    weak->player_->play();
            }
        },
        player_->currentItem());
}

void PreviewViewController::playerFailed()
{
    if (!player_)
        return;
    const Player::Failure kind = player_->failure();
    const QUrl local = player_->url();
    qCWarning(lcCharging).noquote() << "the video" << local.toDisplayString() << "does not play:"
                                    << player_->errorString();
    // A cached copy that cannot play is fetched again the next time; the
    // bundled files are not ours to drop.
    if (kind == Player::Failure::unplayableFile && url && local.isLocalFile()
        && QFileInfo(local.toLocalFile()).absolutePath() == CacheManager::shared().mainDirectoryUrl())
        CacheManager::shared().discard(url->toString(QUrl::FullyEncoded));
    dropPlayer();
    if (kind == Player::Failure::missingDecoder)
        playbackNote_->show();
    if (design) {
        showVideoError(true);
        return;
    }
    // The show goes on with the default design where it can.
    if (!triedDefault_ && url != defaultVideoURL()) {
        triedDefault_ = true;
        url = defaultVideoURL();
        requestVideo();
        return;
    }
    playbackNote_->show();
}

void PreviewViewController::dropPlayer()
{
    NotificationCenter::defaultCenter().removeObserver(this, Notifications::playerItemDidPlayToEndTime);
    videoView->removeEventFilter(this);
    // Queued: this may run inside the player's own signal.
    if (playerLayer_)
        playerLayer_->deleteLater();
    if (player_)
        player_->deleteLater();
    playerLayer_ = nullptr;
    player_ = nullptr;
}

void PreviewViewController::openAndCloseActivity(const QString &notificationName)
{
    if (notificationName == Notifications::applicationDidBecomeActive && player_ && awake_)
        player_->play();
}

bool PreviewViewController::isFavorite() const
{
    if (!design)
        return false;
    const QList<DesignModel> favorites = loadFavorites();
    return std::any_of(favorites.begin(), favorites.end(), [this](const DesignModel &d) { return d.id == design->id; });
}

void PreviewViewController::updateFavoriteButton()
{
    const bool favorite = isFavorite();
    auto *item = new BarButtonItem(favorite ? QStringLiteral("ic_like_1") : QStringLiteral("ic_like_0"),
                                   BarButtonItem::Style::Plain, [this] { actionFavorite(); });
    item->setToolTip(favorite ? tr("Remove from favourites") : tr("Add to favourites"));
    navigationItem()->setRightBarButtonItem(item);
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
    configOpener_ = sender;
    viewTools->hide();
    viewConfig->show();
    collectionView->reloadData();

    // A control that is neither element's button opens the panel as it was.
    std::optional<StyleChange> element;
    if (sender && sender == ui_->btnPercentage)
        element = StyleChange::percentage;
    else if (sender && sender == ui_->btnIcon)
        element = StyleChange::icon;
    if (element)
        viewConfig->edit(*element, style_.isVisible(*element));
}

void PreviewViewController::actionConfigClose(QAbstractButton *)
{
    viewConfig->hide();
    viewTools->show();
    // The keyboard goes back to the button that opened the panel.
    if (configOpener_)
        configOpener_->setFocus(Qt::OtherFocusReason);
    else
        btnSelect->setFocus(Qt::OtherFocusReason);
}

void PreviewViewController::actionConfigTab(QAbstractButton *sender)
{
    viewConfig->showTab(viewConfig->tabOf(sender));
}

void PreviewViewController::actionConfigVisibility(Switch *sender)
{
    const std::optional<StyleChange> element = viewConfig->styleChange();
    if (!element || !sender)
        return;
    style_.setVisible(*element, sender->isOn(), UserDefaults::standard());
    applyStyle();
}
