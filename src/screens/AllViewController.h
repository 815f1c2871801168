#pragma once

#include "catalog/DesignModel.h"
#include "ui/CollectionView.h"
#include "ui/ViewController.h"

#include <QList>

#include <optional>

namespace Ui {
class AllViewController;
}
class QLabel;

// Every design of a list as a grid of covers under a title.
class AllViewController : public ViewController, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    static AllViewController *instantiate(const QList<DesignModel> &designs, const std::optional<QString> &title);
    // The title the settings screen opens the favourites with.
    static inline const QString kFavoritesTitle = QStringLiteral("Favorite Animations");

    explicit AllViewController(QWidget *parent = nullptr);
    ~AllViewController() override;

    CollectionView *collectionView = nullptr;
    QList<DesignModel> items;
    std::optional<QString> titleStr;

    // Shown instead of the grid when there is nothing to show.
    QWidget *viewEmpty = nullptr;
    QLabel *lbEmptyTitle = nullptr;
    QLabel *lbEmptyDetail = nullptr;

    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void updateEmptyState();

    std::unique_ptr<Ui::AllViewController> ui_;
};
