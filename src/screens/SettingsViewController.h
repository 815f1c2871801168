#pragma once

#include "ui/TableView.h"
#include "ui/ViewController.h"
#include "screens/SettingsModel.h"

#include <QList>

namespace Ui {
class SettingsViewController;
}

// Favourites, the guide, rating, sharing, and the terms and privacy pages,
// one row each; then the charger watcher, with a switch and its state
// (ChargerWatchControl).
class SettingsViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    static SettingsViewController *instantiate();

    explicit SettingsViewController(QWidget *parent = nullptr);
    ~SettingsViewController() override;

    // Outlet.
    TableView *tableView = nullptr;

    QList<SettingsModel> list;

    // The watcher's row, after the six.
    static constexpr int kWatchRow = 6;

    void loadList();
    // Shows the page in the in-app browser; text that is not a web address
    // does nothing.
    void openWebPage(const QString &address);

    int tableViewNumberOfRowsInSection(TableView *tv, int section) override;
    TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) override;
    qreal tableViewHeightForRowAt(TableView *tv, const IndexPath &ip) override;
    void tableViewDidSelectRowAt(TableView *tv, const IndexPath &ip) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    void openFavorites();
    void openGuide();
    void shareApp();
    // The watcher's row as the watcher now stands, in place: a reload would
    // replace the switch under the user's pointer.
    void updateWatchRow();

    std::unique_ptr<Ui::SettingsViewController> ui_;
};
