/*
 * Stores the selected flag and, when its value really changes, repaints and notifies assistive
 * technology.
 */
#include "ui/CollectionViewCell.h"

CollectionViewCell::CollectionViewCell(QWidget *parent)
    : QWidget(parent)
{
}

CollectionViewCell::~CollectionViewCell() = default;

void CollectionViewCell::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // Marks which state changed, not its new value, so it is true on deselection too.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}
