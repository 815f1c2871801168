#pragma once

#include "catalog/CollectionModel.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

namespace Ui {
class HomeViewController;
}
#include "platform/ui/AnimationView.h"
class QLabel;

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

    int tableViewNumberOfRowsInSection(TableView *tv, int section) override;
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override;
    qreal tableViewHeightForRowAt(TableView *tv, const IndexPath &ip) override;
    void tableViewDidSelectRowAt(TableView *tv, const IndexPath &ip) override;

public Q_SLOTS:
    void openCharger();
    void actionHowto();
    void actionSettings();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void batteryLevelDidChange();

    std::unique_ptr<Ui::HomeViewController> ui_;
    QPointer<AnimationView> animationView_;
};
