/*
 * Passes construction to the base cell and adds no behaviour.
 */
#include "platform/ui/TableViewCell.h"

TableViewCell::TableViewCell(QWidget *parent)
    : CollectionViewCell(parent)
{
}

TableViewCell::~TableViewCell() = default;
