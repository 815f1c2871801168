/*
 * Presents FlowListView as a table of rows. The overrides answer the base by asking the data
 * source and delegate, and fall back to no rows or rowHeight_ when there is none. Both the
 * factories and the data source give TableViewCells, which is what lets the methods that return
 * cells cast without a check.
 */
#include "ui/TableView.h"

qreal TableViewDelegate::tableViewHeightForRowAt(TableView *tv, const IndexPath &)
{
    // A delegate that leaves this alone keeps following setRowHeight.
    return tv->rowHeight();
}

TableView::TableView(QWidget *parent)
    : FlowListView(parent)
{
    setListScrollDirection(ScrollDirection::Vertical);
    setListSpacing(0, 0);
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource *dataSource)
{
    dataSource_.reset(dataSource);
    dataSourceChanged();
}

void TableView::setDelegate(TableViewDelegate *delegate)
{
    delegate_.reset(delegate);
    // Row heights may come from the delegate, so a new one makes the current layout stale.
    invalidateLayout();
}

void TableView::setRowHeight(qreal height)
{
    rowHeight_ = height;
    invalidateLayout();
}

void TableView::registerCell(const QString &identifier, CellFactory factory)
{
    // Wrapped in the lambda below, an empty factory would look usable and throw when called; it is
    // passed on as empty instead.
    if (!factory) {
        registerListCell(identifier, {});
        return;
    }
    registerListCell(identifier, [f = std::move(factory)]() -> CollectionViewCell * { return f(); });
}

TableViewCell *TableView::dequeueReusableCell(const QString &identifier, const IndexPath &ip)
{
    // Only TableView factories register here, so every cell is a row.
    return static_cast<TableViewCell *>(dequeueListCell(identifier, ip));
}

TableViewCell *TableView::cellForRow(const IndexPath &ip) const
{
    return static_cast<TableViewCell *>(listCellForVisibleItem(ip));
}

QList<TableViewCell *> TableView::visibleCells() const
{
    QList<TableViewCell *> cells;
    for (CollectionViewCell *cell : listVisibleCells())
        cells.append(static_cast<TableViewCell *>(cell));
    return cells;
}

void TableView::scrollToRow(const IndexPath &ip, bool animated, ScrollPosition position)
{
    scrollToListItem(ip, animated, position);
}

int TableView::listItemCount()
{
    TableViewDataSource *ds = dataSource_.get();
    return ds ? ds->tableViewNumberOfRowsInSection(this, 0) : 0;
}

CollectionViewCell *TableView::listCellForItem(const IndexPath &ip)
{
    TableViewDataSource *ds = dataSource_.get();
    return ds ? ds->tableViewCellForRowAt(this, ip) : nullptr;
}

QSizeF TableView::listItemSize(const IndexPath &ip)
{
    TableViewDelegate *d = delegate_.get();
    // The delegate, when set, takes precedence over rowHeight_. Without one, a viewport 320 wide
    // gives rows of 320 by 44 by default.
    return QSizeF(viewport()->width(), d ? d->tableViewHeightForRowAt(this, ip) : rowHeight_);
}

void TableView::listDidSelectItem(const IndexPath &ip)
{
    if (TableViewDelegate *d = delegate_.get())
        d->tableViewDidSelectRowAt(this, ip);
}

void TableView::listDidEndDecelerating()
{
    if (TableViewDelegate *d = delegate_.get())
        d->tableViewDidEndDecelerating(this);
}
