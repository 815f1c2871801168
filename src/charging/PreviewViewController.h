#pragma once

#include "catalog/DesignModel.h"
#include "catalog/Result.h"
#include "style/ChargingStyle.h"
#include "style/StyleChange.h"
#include "charging/StyleEditor.h"
#include "media/Player.h"
#include "core/BurnInShift.h"
#include "ui/CollectionView.h"
#include "video/PlayerLayer.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace Ui {
class PreviewViewController;
}
class ImageView;
class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QWindow;
class Window;
class ScreenSaverMonitor;
class SessionLock;
class SleepWatch;
class Switch;

// The charging display. Without a design it is the full-screen charging
// mode; with one, a preview of that design with favourite, select and the
// style editor (viewConfig), whose choices it applies and stores.
class PreviewViewController : public ViewController {
    Q_OBJECT
public:
    static PreviewViewController *instantiate(const std::optional<DesignModel> &design);

    explicit PreviewViewController(QWidget *parent = nullptr);
    ~PreviewViewController() override;

    // Outlets.
    QLabel *lbDate = nullptr;
    QLabel *lbTime = nullptr;
    QWidget *videoView = nullptr;
    QLabel *lbBattery = nullptr;
    // Under the percentage: time to full and rate, full, or held at a limit.
    QLabel *lbChargeDetails = nullptr;
    ImageView *ivIcon = nullptr;
    CollectionView *collectionView = nullptr;
    StyleEditor *viewConfig = nullptr;
    QLabel *lbConfigTitle = nullptr;
    QWidget *viewTools = nullptr;
    std::optional<QList<QPushButton *>> configTab;
    QPushButton *btnSelect = nullptr;
    Switch *swVisibility = nullptr;

    std::optional<DesignModel> design;
    QTimer timer;
    std::optional<QUrl> url;

    Player *player() const { return player_; }
    PlayerLayer *playerLayer() const { return playerLayer_; }

    bool prefersStatusBarHidden() const override { return true; }

    static QUrl selectedVideoURL();

    // How long the pointer stays over the full-screen display without moving.
    static constexpr int kPointerHideMs = 3000;

    // The charging display's own way out (shown with the pointer), and the
    // preview's line saying its video could not be had, with its retry.
    QToolButton *closeButton() const { return btnClose_; }
    QWidget *videoErrorView() const { return videoError_; }
    // Under the clock: why the chosen design is not what plays.
    QLabel *playbackNote() const { return playbackNote_; }
    static QString cannotPlayText() { return QStringLiteral("This design can't be played here"); }

Q_SIGNALS:
    // The charging display was left for home.
    void leftForHome();

public Q_SLOTS:
    void setTime();
    // Leaves the charging display for a new home screen.
    void leaveToHome();
    // A new charge request finds the display already up: full screen again.
    void answerChargeRequest();
    // Asks for the video again after it could not be had.
    void retryVideo();
    void actionFavorite();
    void actionSelect(QAbstractButton *sender);
    void actionConfig(QAbstractButton *sender);
    void actionConfigClose(QAbstractButton *sender);
    void actionConfigTab(QAbstractButton *sender);
    void actionConfigVisibility(Switch *sender);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isFavorite() const;
    void updateFavoriteButton();
    void playVideo(const Result<QUrl> &result);
    void batteryLevelDidChange();
    void updateChargeDetails();
    // Locking stays the session's while the screen is held on.
    void setUpSessionLock();
    void openAndCloseActivity(const QString &notificationName);
    void loadStyleOptions();
    // Shows style_ on the battery label and the icon.
    void applyStyle();
    void setFullScreen(bool on);
    void showPointer();
    void hidePointer();
    void requestVideo();
    void showVideoError(bool shown);
    void layoutCloseButton();
    void layoutVideoError();
    void keepPreviewAspect();

    // Asleep while nobody can see the screen (hidden, minimised, not
    // exposed, covered by the screen saver): video paused, clock stopped,
    // the screen-saver hold given back. Awake again at once when seen.
    bool isSeen() const;
    void updateAwake();
    void setAwake(bool awake);
    void watchWindow();
    void holdIdleTimer(bool hold);
    // Moves the overlay to the burn-in offset of the current minute.
    void applyShift();
    void playerFailed();
    void dropPlayer();

    std::unique_ptr<Ui::PreviewViewController> ui_;
    QPointer<Player> player_;
    QPointer<PlayerLayer> playerLayer_;
    bool fullScreen_ = false;
    ChargingStyle style_;
    // What the label and icon were last given, so a colour change does not
    // reload the font or redraw the image.
    QString lastFont_;
    QString lastIcon_;

    bool awake_ = true;
    bool idleHeld_ = false;
    // Until the first appearance the screen plays as loaded; the window
    // then decides.
    bool appearedOnce_ = false;
    // A window is not exposed yet just after it is shown; only losing an
    // exposure it had counts.
    bool exposedOnce_ = false;
    QPointer<QWidget> watchedWindow_;
    QPointer<QWindow> watchedHandle_;
    ScreenSaverMonitor *screenSaver_ = nullptr;
    SleepWatch *sleep_ = nullptr;
    SessionLock *sessionLock_ = nullptr;

    // Full screen, the pointer goes after a few still seconds, as in video
    // players; moving the mouse brings it back.
    QTimer pointerTimer_;
    QToolButton *btnClose_ = nullptr;
    QWidget *videoError_ = nullptr;
    QLabel *playbackNote_ = nullptr;
    QPointer<QAbstractButton> configOpener_;
    // Prompts wait while the charging display shows.
    QPointer<Window> promptHolder_;
    // The selected design could not be had: the default plays instead.
    bool triedDefault_ = false;

    BurnInShift shift_;
    QPoint shiftApplied_;
    QMargins overlayMargins_;
};
