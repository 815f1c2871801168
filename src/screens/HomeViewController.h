#pragma once

#include "catalog/CollectionModel.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QTimer>

namespace Ui {
class HomeViewController;
}
#include "ui/AnimationView.h"
class QLabel;
class QPushButton;

// The root screen: battery animation and the catalog. It also acts on the
// two pending states: first run (hands over to onboarding) and a charge
// request (replaces the stack with the charging display).
class HomeViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    static HomeViewController *instantiate();

    explicit HomeViewController(QWidget *parent = nullptr);
    ~HomeViewController() override;

    static constexpr int kRowHeight = 250;

    // Outlets.
    TableView *tableView = nullptr;
    QWidget *viewCharge = nullptr;
    QLabel *lbBattery = nullptr;

    QList<CollectionModel> list;

    AnimationView *animationView() const { return animationView_; }

    // Where the catalog stands, shown in a line above the collections.
    enum class CatalogState { Loading, Loaded, Failed };
    CatalogState catalogState() const { return catalogState_; }
    QWidget *catalogStatusView() const { return statusView_; }
    // Showing the designs that ship with the app, as the catalog could not
    // be reached.
    bool showsBundledCatalog() const { return showsBundled_; }

    // Waits between automatic retries after a failure: 5 s, doubling, at
    // most 5 minutes.
    static int retryDelayMs(int failures);

    int tableViewNumberOfRowsInSection(TableView *tv, int section) override;
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override;
    qreal tableViewHeightForRowAt(TableView *tv, const IndexPath &ip) override;
    void tableViewDidSelectRowAt(TableView *tv, const IndexPath &ip) override;

public Q_SLOTS:
    void openCharger();
    void actionHowto();
    void actionSettings();
    // Asks for the catalog again now.
    void reloadCatalog();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void batteryLevelDidChange();
    void requestCatalog();
    void catalogFailed();
    void setCatalogState(CatalogState state);
    void watchNetwork();

    std::unique_ptr<Ui::HomeViewController> ui_;
    QPointer<AnimationView> animationView_;
    QWidget *statusView_ = nullptr;
    QWidget *statusHolder_ = nullptr;
    QLabel *statusText_ = nullptr;
    QPushButton *retryButton_ = nullptr;
    CatalogState catalogState_ = CatalogState::Loading;
    bool haveCatalog_ = false;
    bool showsBundled_ = false;
    bool requestInFlight_ = false;
    int failures_ = 0;
    QTimer retryTimer_;
};
