#pragma once

#include "ui/CollectionViewCell.h"

#include <QColor>
#include <QPointer>

// A table row. Tables share the lists' cell machinery, so a row is a list
// cell: reuseIdentifier(), indexPath() and prepareForReuse() come from there.
// A row may carry an accessory view at its trailing edge, and a tint that
// the accessory's image takes.
class TableViewCell : public CollectionViewCell {
    Q_OBJECT
public:
    static constexpr int kAccessoryMargin = 16;

    explicit TableViewCell(QWidget *parent = nullptr);
    ~TableViewCell() override;

    QWidget *accessoryView() const { return accessory_; }
    // Owned by the cell from now on; the previous one is released. Null
    // leaves the row without one.
    void setAccessoryView(QWidget *view);

    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor &color);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeAccessory();
    void tintAccessory();

    QPointer<QWidget> accessory_;
    QColor tint_;
};
