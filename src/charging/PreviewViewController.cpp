/*
 * Runs one screen in two modes, picked by whether design is set when the view loads: the
 * full-screen charging show, or a preview with tools and a style editor. viewDidLoad() builds the
 * helpers for session, chrome, playback and style and connects their signals, and the appearing
 * and disappearing steps take and give back full screen and held prompts. A one-second timer
 * drives setTime(), which updates the clock, the burn-in shift and the session's idle check. The
 * session's awakeChanged() stops and restarts both that timer and the video.
 */
#include "charging/PreviewViewController.h"
#include "charging/DesignPlayback.h"
#include "charging/DisplayChrome.h"
#include "charging/DisplaySession.h"
#include "charging/OverlayStyle.h"
#include "charging/VideoErrorPanel.h"
#include "charging/Logging.h"

#include "ui_PreviewViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/AssetURL.h"
#include "catalog/Favorites.h"
#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/Trace.h"
#include "core/UserDefaults.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Images.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/StoreReview.h"
#include "ui/Storyboard.h"
#include "ui/Switch.h"
#include "ui/Window.h"
#include "config/Constants.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

namespace {
constexpr int kTimeFontSize = 110;
constexpr int kDateFontSize = 22;
} // namespace

// The design has to be set before the view loads, because viewDidLoad() reads it to choose the
// mode, the video and the helpers' settings.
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
    // Playback and session are children of this widget, but are deleted here while the video view
    // and the rest of the screen still exist. Deleting a child takes it off its parent's list, so
    // it is not deleted twice, and the QPointers become null.
    delete playback_;
    delete session_;
    if (promptHolder_)
        promptHolder_->holdPrompts(false);
    // Later, not now: this screen may be going with its stack or window,
    // and a window resized now would lay out screens half destroyed.
    if (chrome_ && chrome_->isFullScreen()) {
        if (Window *window = Window::of(this)) {
            // Queued on the window, so it runs from the event loop once this destructor is done.
            // The lambda captures no pointer to this screen, which is gone by then.
            QMetaObject::invokeMethod(
                window, [window = QPointer<Window>(window)] {
                    if (window)
                        window->leaveFullScreen();
                },
                Qt::QueuedConnection);
        }
    }
}

// Builds the form and points the outlets at its widgets. It creates no session, playback or
// chrome, so handlers that may run between here and viewDidLoad() check for null.
void PreviewViewController::loadView()
{
    ui_ = std::make_unique<Ui::PreviewViewController>();
    ui_->setupUi(this);
    // Taken before any burn-in shift. applyShift() adds each offset to these margins, not to the
    // current ones, so offsets never add up over time.
    overlayMargins_ = ui_->overlayLayout->contentsMargins();
    lbDate = ui_->lbDate;
    lbTime = ui_->lbTime;
    videoView = ui_->videoView;
    lbBattery = ui_->lbBattery;
    ivIcon = ui_->ivIcon;
    // The charge details sit right under the percentage's row.
    lbChargeDetails = ui_->lbChargeDetails;
    viewConfig = ui_->viewConfig;
    collectionView = viewConfig->collectionView;
    lbConfigTitle = viewConfig->lbConfigTitle;
    viewTools = ui_->viewTools;
    configTab = viewConfig->configTab;
    btnSelect = ui_->btnSelect;
    swVisibility = viewConfig->swVisibility;

    ui_->btnIcon->setIcon(Images::icon(QStringLiteral("ic_charge1"), Qt::white));
    // These buttons get their tooltip as accessible name, so a screen reader has words for them.
    ui_->btnIcon->setAccessibleName(ui_->btnIcon->toolTip());
    ui_->btnPercentage->setAccessibleName(ui_->btnPercentage->toolTip());
    viewConfig->hide();

    // A child of the whole screen, placed by hand in layoutVideoError().
    videoError_ = new VideoErrorPanel(this);
    connect(videoError_, &VideoErrorPanel::retryRequested, this, &PreviewViewController::retryVideo);

    connect(btnSelect, &QPushButton::clicked, this, [this] { actionSelect(btnSelect); });
    // Each button passes itself along: actionConfig() compares the sender to find the element to
    // edit, and remembers it for the focus on closing.
    connect(ui_->btnPercentage, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnPercentage); });
    connect(ui_->btnIcon, &QPushButton::clicked, this, [this] { actionConfig(ui_->btnIcon); });
    connect(viewConfig, &StyleEditor::closeRequested, this, [this] { actionConfigClose(nullptr); });
}

// The stored choice, or the default video when nothing has been stored. The preview also compares
// against this, so the default design reads "Selected" before any choice was made.
QUrl PreviewViewController::selectedVideoURL()
{
    if (auto stored = UserDefaults::standard().urlForKey(Constants::UD::selectedVideo))
        return *stored;
    return defaultVideoURL();
}

// The order matters in places: the session comes before the first setTime(), which ticks it, and
// the playback note before playback starts, since the cannotPlayHere handler shows it.
void PreviewViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    session_ = new DisplaySession(this);
    session_->watch(this);
    connect(session_, &DisplaySession::awakeChanged, this, &PreviewViewController::setAwake);
    chrome_ = new DisplayChrome(this, !design);
    connect(chrome_, &DisplayChrome::closeRequested, this, &PreviewViewController::leaveToHome);
    // Pointer movement matters to the chrome only in full screen; in a window the signal is
    // ignored.
    connect(session_, &DisplaySession::pointerActive, this, [this] {
        if (chrome_->isFullScreen())
            chrome_->showPointer();
    });
    // Another process sets this flag: write it through at once, so a pending
    // local write can never overwrite a newer request on disk.
    UserDefaults::standard().setBool(false, Constants::UD::charge);
    UserDefaults::standard().sync();

    if (!design) {
        const QUrl v = selectedVideoURL();
        MixPanelHelper::logEvent(QStringLiteral("Charge-View"), {{QStringLiteral("Video"), v.fileName()}});
        url = v;
        // viewWillDisappear() shows the bar again for the screen that follows.
        if (NavigationController *nav = navigationController())
            nav->setNavigationBarHidden(true, false);
        viewConfig->hide();
        viewTools->hide();
    } else {
        updateFavoriteButton();
        // May be empty when the design's video has no address; the uses of url below allow for
        // that.
        url = assetURL(design->video);
        btnSelect->setText(url && selectedVideoURL() == *url ? QStringLiteral("Selected") : QStringLiteral("Select"));
        MixPanelHelper::logEvent(QStringLiteral("Preview-View"),
                                 {{QStringLiteral("Video"), url ? url->fileName() : QString()}});
    }

    playback_ = new DesignPlayback(design ? DesignPlayback::Mode::Preview : DesignPlayback::Mode::Show, url,
                                   videoView, this);
    connect(playback_, &DesignPlayback::unavailable, this, &PreviewViewController::showVideoError);
    connect(playback_, &DesignPlayback::cannotPlayHere, this, [this] { playbackNote_->show(); });
    // Playback may move to another video by itself. url follows it, and is what actionSelect()
    // stores.
    connect(playback_, &DesignPlayback::urlChanged, this, [this](const QUrl &now) { url = now; });

    connect(&timer, &QTimer::timeout, this, &PreviewViewController::setTime);
    timer.start(1000);

    lbTime->setFont(Fonts::systemFont(kTimeFontSize, QFont::Medium, true));
    // The date in the clock's rounded face, a little bolder at its size.
    lbDate->setFont(Fonts::systemFont(kDateFontSize, QFont::DemiBold, true));
    // A 12-hour time at this size is wider than a phone-sized window: drawn
    // smaller there rather than cut off.
    ui_->lbTime->setAdjustsFontSizeToFitWidth(true);
    setTime();

    playbackNote_ = ui_->lbPlaybackNote;
    playbackNote_->setText(cannotPlayText());
    // Two thirds of the date's size, multiplied before dividing: 22 * 2 / 3 gives 14 in whole
    // numbers.
    playbackNote_->setFont(Fonts::systemFont(kDateFontSize * 2 / 3, QFont::Medium, true));
    playback_->start();

    Device::current().setBatteryMonitoringEnabled(true);
    lbBattery->setText(batteryText());
    NotificationCenter::defaultCenter().addObserver(this, Notifications::batteryLevelDidChange,
                                                    [this](const Notification &) { batteryLevelDidChange(); });
    connect(&Device::current(), &Device::chargeDetailsChanged, this, &PreviewViewController::updateChargeDetails);

    // The editor's choices show at once and are stored at once.
    style_ = new OverlayStyle(lbBattery, lbChargeDetails, ivIcon, viewConfig, this);
    connect(style_, &OverlayStyle::applied, this, &PreviewViewController::updateChargeDetails);
    // Needed once by hand: the style was first applied inside its constructor, before the
    // connection above existed.
    updateChargeDetails();
    style_->offerChoices(design.has_value());
    applyShift();
}

// The promptHolder_ check keeps a second appearance from holding the prompts twice.
void PreviewViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // Nothing may cover the show: prompts wait until it is left.
    if (!design && !promptHolder_) {
        if (Window *window = Window::of(this)) {
            // The window is remembered so that the release goes to the one that was held, even if
            // this screen has moved or left its window by then.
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
    // Key presses such as Esc and F11 go to the widget with the focus.
    setFocus();
    // Watched again because the screen may now be in another window than when it loaded. This
    // comes before start(), from which point that window decides whether the display is seen.
    session_->watch(this);
    session_->start();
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

// Does nothing for a preview, or before the display has appeared; in that case viewDidAppear()
// asks for full screen itself.
void PreviewViewController::answerChargeRequest()
{
    if (!design && isAppeared())
        setFullScreen(true);
}

// Applies to the charging display only. The charge flag is cleared and written to disk before the
// navigation check, so the request is withdrawn even when there is no stack to go home in.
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
    // Sent before the stack is replaced, while this screen is still part of it.
    Q_EMIT leftForHome();
    nav->setViewControllers({home}, false);
}

void PreviewViewController::retryVideo()
{
    if (playback_)
        playback_->retry();
}

// The panel is made visible before it is placed, because layoutVideoError() returns early for a
// hidden one. It is then raised above its siblings.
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
    if (chrome_)
        chrome_->setFullScreen(on);
}

// The charging display handles F11, Esc and Backspace itself. A preview takes Esc only while the
// editor is open, to close it; with the editor closed, Esc goes on to the base class like any
// other key.
void PreviewViewController::keyPressEvent(QKeyEvent *event)
{
    if (!design) {
        switch (event->key()) {
        case Qt::Key_F11:
            setFullScreen(!chrome_->isFullScreen());
            return;
        case Qt::Key_Escape:
            // The first Esc leaves full screen, the next leaves the display.
            if (chrome_->isFullScreen())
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

void PreviewViewController::layoutVideoError()
{
    // Below the clock and the date, above the tools.
    if (!videoError_ || !videoError_->isVisible())
        return;
    // geometry() is in the coordinates of the tools' parent, so the corner is mapped into this
    // screen's coordinates. With the tools hidden, as in the charging display, the panel may use
    // the full height.
    const QPoint toolsTop = viewTools->parentWidget()->mapTo(this, viewTools->geometry().topLeft());
    videoError_->placeAbove(viewTools->isVisible() ? toolsTop.y() : height());
}

void PreviewViewController::keepPreviewAspect()
{
    // A preview in a wide window keeps the design's portrait shape, centred.
    if (!design || !ui_)
        return;
    // The column is 9:16 of the height, but never wider than the window. At 1280 by 720 it is 405
    // and each side margin (1280 - 405) / 2 = 437; at 390 by 844 the height would allow 474, so
    // the column stays 390 and the margins are 0.
    const int column = qMin(width(), height() * 9 / 16);
    const int side = qMax(0, (width() - column) / 2);
    ui_->stackLayout->setContentsMargins(side, 0, side, 0);
    // The tools and the editor keep a hand's width, not the window's.
    const QMargins m = ui_->overlayLayout->contentsMargins();
    // What is left of the column inside the overlay's margins. With 20 on each side, a column of
    // 405 leaves 365 for both panels; a column of 700 leaves 660, so the limits of 420 and 520
    // apply.
    const int inner = qMax(0, column - m.left() - m.right());
    viewTools->setFixedWidth(qMin(inner, 420));
    viewConfig->setFixedWidth(qMin(inner, 520));
}

bool PreviewViewController::eventFilter(QObject *watched, QEvent *event)
{
    return ViewController::eventFilter(watched, event);
}

void PreviewViewController::showEvent(QShowEvent *event)
{
    ViewController::showEvent(event);
    // Showing and hiding can happen before viewDidLoad() has made the session.
    if (session_)
        session_->update();
}

void PreviewViewController::hideEvent(QHideEvent *event)
{
    ViewController::hideEvent(event);
    if (session_)
        session_->update();
}

// Can run before the view is loaded, so each step checks for what it needs. The amplitude depends
// on the size and is set before the shift is applied, so the new offset is already in use.
void PreviewViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    shift_.setAmplitude(BurnInShift::amplitudeFor(size()));
    applyShift();
    if (chrome_)
        chrome_->layout();
    keepPreviewAspect();
    layoutVideoError();
}

// Stopping the timer also stops the session's ticks, so the idle count for the lock is not checked
// from here while asleep. Starting a timer that already runs only restarts its second.
void PreviewViewController::setAwake(bool awake)
{
    // On waking the clock is right at once.
    if (awake) {
        setTime();
        timer.start(1000);
    } else {
        timer.stop();
    }
    if (playback_)
        playback_->setPlaying(awake);
}

void PreviewViewController::applyShift()
{
    // Preview mode is short-lived and has its tool panel in the same
    // column: only the charging display drifts.
    if (!ui_ || design)
        return;
    // setTime() comes here each second. Comparing with the last offset avoids a new layout while
    // the offset is unchanged.
    const QPoint offset = shift_.current();
    if (offset == shiftApplied_)
        return;
    shiftApplied_ = offset;
    const QMargins &m = overlayMargins_;
    // Opposite margins trade pixels: the group keeps its size and moves.
    ui_->overlayLayout->setContentsMargins(m.left() + offset.x(), m.top() + offset.y(), m.right() - offset.x(),
                                           m.bottom() - offset.y());
}

// The second's work, also called directly on loading and on waking so that the clock does not wait
// for the next timeout.
void PreviewViewController::setTime()
{
    const QDateTime now = Clock::currentDateTime();
    lbTime->setText(DateTimeText::shortTime(now));
    lbDate->setText(DateTimeText::mediumDate(now));
    applyShift();
    if (session_)
        session_->tick();
}

void PreviewViewController::batteryLevelDidChange()
{
    lbBattery->setText(batteryText());
}

// Called when the device reports new details and after each applied style, since both the text and
// the percentage's visibility decide whether the line shows.
void PreviewViewController::updateChargeDetails()
{
    const QString text = Device::current().chargeDetails().text();
    if (text != lbChargeDetails->text())
        qCDebug(lcCharging).noquote() << "charge details:" << (text.isEmpty() ? QStringLiteral("(none)") : text);
    lbChargeDetails->setText(text);
    // Read anew at each update. A preference that was never stored counts as on, so only a stored
    // false hides the line; an empty text or a hidden percentage hides it regardless.
    const auto shown = UserDefaults::standard().valueForKey(Constants::UD::chargeDetails);
    lbChargeDetails->setVisible(style_->style().percentageVisible && !text.isEmpty() && (!shown || shown->toBool()));
}

// Compares ids only, against the list as stored now, so a design whose other fields have changed
// still counts as the same favourite.
bool PreviewViewController::isFavorite() const
{
    if (!design)
        return false;
    const QList<DesignModel> favorites = loadFavorites();
    return std::any_of(favorites.begin(), favorites.end(), [this](const DesignModel &d) { return d.id == design->id; });
}

// Makes a new bar button for the current state instead of changing the old one, so icon and
// tooltip always come from the same reading of the list.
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
    // The button is rebuilt from the stored favourites, not from what was just asked for.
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

// The editor takes the place of the tools, and actionConfigClose() swaps them back. The opener is
// kept in a QPointer, so it reads as null if the button is gone by then.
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
    // The switch's starting state comes from the style in force, so opening the panel changes
    // nothing.
    if (element)
        viewConfig->edit(*element, style_->style().isVisible(*element));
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

// Ends in OverlayStyle::setVisible(), as the editor's visibilityChanged() signal does, so both
// store the choice and show it. Without an element being edited there is nothing to apply it to.
void PreviewViewController::actionConfigVisibility(Switch *sender)
{
    const std::optional<StyleChange> element = viewConfig->styleChange();
    if (!element || !sender)
        return;
    style_->setVisible(*element, sender->isOn());
}
