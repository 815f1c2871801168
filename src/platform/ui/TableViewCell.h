#pragma once

#include "platform/ui/CollectionViewCell.h"

// A table row. Tables share the lists' cell machinery, so a row is a list
// cell: reuseIdentifier(), indexPath() and prepareForReuse() come from there.
class TableViewCell : public CollectionViewCell {
    Q_OBJECT
public:
    explicit TableViewCell(QWidget *parent = nullptr);
    ~TableViewCell() override;
};
