/*
 * Keeps the cell's constructor and destructor out of the header.
 */
#include "platform/ui/CollectionViewCell.h"

CollectionViewCell::CollectionViewCell(QWidget *parent)
    : QWidget(parent)
{
}

CollectionViewCell::~CollectionViewCell() = default;
