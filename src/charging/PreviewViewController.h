#pragma once

#include "catalog/DesignModel.h"
#include "catalog/Result.h"
#include "style/StyleChange.h"
#include "charging/DesignPlayback.h"
#include "charging/DisplayChrome.h"
#include "charging/DisplaySession.h"
#include "charging/StyleEditor.h"
#include "charging/VideoErrorPanel.h"
#include "core/BurnInShift.h"
#include "ui/CollectionView.h"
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
class OverlayStyle;
class Player;
class PlayerLayer;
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

    Player *player() const { return playback_ ? playback_->player() : nullptr; }
    PlayerLayer *playerLayer() const { return playback_ ? playback_->layer() : nullptr; }
    DisplaySession *session() const { return session_; }

    bool prefersStatusBarHidden() const override { return true; }

    static QUrl selectedVideoURL();

    // How long the pointer stays over the full-screen display without moving.
    static constexpr int kPointerHideMs = DisplayChrome::kPointerHideMs;

    // The charging display's own way out (shown with the pointer), and the
    // preview's line saying its video could not be had, with its retry.
    QToolButton *closeButton() const { return chrome_ ? chrome_->closeButton() : nullptr; }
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
    void batteryLevelDidChange();
    void updateChargeDetails();
    void setFullScreen(bool on);
    void showVideoError(bool shown);
    void layoutVideoError();
    void keepPreviewAspect();

    // Seen or not (DisplaySession): the clock and the video run only
    // while seen.
    void setAwake(bool awake);
    // Moves the overlay to the burn-in offset of the current minute.
    void applyShift();

    std::unique_ptr<Ui::PreviewViewController> ui_;
    QPointer<DisplaySession> session_;
    QPointer<DesignPlayback> playback_;
    DisplayChrome *chrome_ = nullptr;
    OverlayStyle *style_ = nullptr;

    VideoErrorPanel *videoError_ = nullptr;
    QLabel *playbackNote_ = nullptr;
    QPointer<QAbstractButton> configOpener_;
    // Prompts wait while the charging display shows.
    QPointer<Window> promptHolder_;

    BurnInShift shift_;
    QPoint shiftApplied_;
    QMargins overlayMargins_;
};
