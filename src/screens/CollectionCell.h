#pragma once

#include "catalog/DesignModel.h"
#include "ui/CollectionView.h"
#include "ui/TableViewCell.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

namespace Ui {
class CollectionCell;
}
class QLabel;
class QPushButton;

// One collection on the home screen: its title, an "All" button and a
// strip with its first designs.
class CollectionCell : public TableViewCell, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("CollectionCell");
    static constexpr int kMaxStripItems = 5;
    // The title line above the strip, with its margins.
    static constexpr int kHeaderHeight = 50;

    // The height a row needs in a table that wide: the title line and a
    // strip as tall as its covers. 250 for a phone-wide (414) table.
    static int rowHeightForWidth(int tableWidth);

    explicit CollectionCell(QWidget *parent = nullptr);
    ~CollectionCell() override;

    QLabel *lbTitle = nullptr;
    QPushButton *btnAll = nullptr;
    CollectionView *collectionView = nullptr;

    std::function<void()> actionAllTapped;
    std::optional<QList<DesignModel>> items;
    QPointer<ViewController> homeVC;

    void configure(const std::optional<QString> &title, const QList<DesignModel> &designs, ViewController *home);

public Q_SLOTS:
    void actionAll();

public:
    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The strip as tall as its covers, within the row it has.
    void fitStrip();

    std::unique_ptr<Ui::CollectionCell> ui_;
};
