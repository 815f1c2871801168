#pragma once

#include "ui/FlowListView.h"
#include "ui/TableViewCell.h"
#include "ui/WeakRef.h"

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int tableViewNumberOfRowsInSection(TableView *tv, int section) = 0;
    virtual TableViewCell *tableViewCellForRowAt(TableView *tv, const IndexPath &ip) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // Default: tv->rowHeight().
    virtual qreal tableViewHeightForRowAt(TableView *tv, const IndexPath &ip);
    virtual void tableViewDidSelectRowAt(TableView *tv, const IndexPath &ip)
    {
        Q_UNUSED(tv);
        Q_UNUSED(ip);
    }
    virtual void tableViewDidEndDecelerating(TableView *tv) { Q_UNUSED(tv); }
};

// One section of full-width rows, top to bottom. Same machinery as
// CollectionView (reuse, deferred reload, scrolling, taps). Data source and
// delegate are not owned; QObjects are noticed when destroyed, others must
// outlive the table or be cleared.
class TableView : public FlowListView {
    Q_OBJECT
    Q_PROPERTY(qreal rowHeight READ rowHeight WRITE setRowHeight)
public:
    using CellFactory = std::function<TableViewCell *()>;

    explicit TableView(QWidget *parent = nullptr);
    ~TableView() override;

    void setDataSource(TableViewDataSource *dataSource);
    TableViewDataSource *dataSource() const { return dataSource_.get(); }
    void setDelegate(TableViewDelegate *delegate);
    TableViewDelegate *delegate() const { return delegate_.get(); }

    void setRowHeight(qreal height);
    qreal rowHeight() const { return rowHeight_; }

    void registerCell(const QString &identifier, CellFactory factory);
    // A free cell of that identifier, or a new one; nullptr when unknown.
    TableViewCell *dequeueReusableCell(const QString &identifier, const IndexPath &ip);

    int numberOfRows() const { return listNumberOfItems(); }
    TableViewCell *cellForRow(const IndexPath &ip) const;
    QList<TableViewCell *> visibleCells() const;
    QRectF rectForRow(const IndexPath &ip) const { return listRectForItem(ip); }

    void scrollToRow(const IndexPath &ip, bool animated, ScrollPosition position = ScrollPosition::Nearest);
    // As a tap: the delegate's didSelect.
    void selectRow(const IndexPath &ip) { selectListItem(ip); }
    // The row the keyboard is on (row -1 when none); setting it does not
    // scroll.
    IndexPath currentRow() const { return IndexPath{0, listCurrentItem()}; }
    void setCurrentRow(const IndexPath &ip) { setListCurrentItem(ip.section == 0 ? ip.item : -1); }

protected:
    int listItemCount() override;
    CollectionViewCell *listCellForItem(const IndexPath &ip) override;
    QSizeF listItemSize(const IndexPath &ip) override;
    QMargins listSectionInset() override { return {}; }
    void listDidSelectItem(const IndexPath &ip) override;
    void listDidEndDecelerating() override;

private:
    qreal rowHeight_ = 44;
    WeakRef<TableViewDataSource> dataSource_;
    WeakRef<TableViewDelegate> delegate_;
};
