#pragma once

#include "catalog/DesignModel.h"
#include "catalog/Result.h"
#include "charging/StyleChange.h"
#include "platform/ui/CollectionView.h"
#include "media/Player.h"
#include "platform/ui/PlayerLayer.h"
#include "platform/ui/ViewController.h"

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
class Switch;

// The charging display. Without a design it is the full-screen charging
// mode; with one, a preview of that design with favourite, select and the
// style editor.
class PreviewViewController : public ViewController, public CollectionViewDataSource, public CollectionViewDelegate {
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
    ImageView *ivIcon = nullptr;
    CollectionView *collectionView = nullptr;
    QWidget *viewConfig = nullptr;
    QLabel *lbConfigTitle = nullptr;
    QWidget *viewTools = nullptr;
    std::optional<QList<QPushButton *>> configTab;
    QPushButton *btnSelect = nullptr;
    Switch *swVisibility = nullptr;

    std::optional<DesignModel> design;
    QTimer timer;
    QStringList colors;
    QStringList fonts;
    QStringList icons;
    std::optional<StyleChange> styleChange;
    int selectedTab = 0;
    std::optional<QUrl> url;

    Player *player() const { return player_; }
    PlayerLayer *playerLayer() const { return playerLayer_; }

    bool prefersStatusBarHidden() const override { return true; }

    static QUrl selectedVideoURL();
    // The image name of the favourite button now shown.
    QString favoriteImageName() const;

public Q_SLOTS:
    void setTime();
    void actionFavorite();
    void actionSelect(QAbstractButton *sender);
    void actionConfig(QAbstractButton *sender);
    void actionConfigClose(QAbstractButton *sender);
    void actionConfigTab(QAbstractButton *sender);
    void actionConfigVisibility(Switch *sender);

public:
    // List data source and layout.
    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isFavorite() const;
    void updateFavoriteButton();
    void playVideo(const Result<QUrl> &result);
    void batteryLevelDidChange();
    void openAndCloseActivity(const QString &notificationName);
    void loadStyleOptions();
    void applyStyleFromPreferences();
    void setFullScreen(bool on);

    std::unique_ptr<Ui::PreviewViewController> ui_;
    QPointer<Player> player_;
    QPointer<PlayerLayer> playerLayer_;
    bool fullScreen_ = false;
};
