/*
 * Gives a list cell an accessory widget, held 16 pixels from the right edge and centred in height.
 * Setting it or resizing the row places it; setting it or the tint colours it.
 */
#include "ui/TableViewCell.h"

#include "ui/ImageView.h"

TableViewCell::TableViewCell(QWidget *parent)
    : CollectionViewCell(parent)
{
}

TableViewCell::~TableViewCell() = default;

void TableViewCell::setAccessoryView(QWidget *view)
{
    // Without this test, setting the same view again would delete it and then use it.
    if (accessory_ == view)
        return;
    delete accessory_.data();
    accessory_ = view;
    if (!view)
        return;
    view->setParent(this);
    tintAccessory();
    placeAccessory();
    view->show();
}

void TableViewCell::setTintColor(const QColor &color)
{
    tint_ = color;
    tintAccessory();
}

void TableViewCell::resizeEvent(QResizeEvent *event)
{
    CollectionViewCell::resizeEvent(event);
    placeAccessory();
}

void TableViewCell::placeAccessory()
{
    if (!accessory_)
        return;
    QSize size = accessory_->size();
    // An empty view takes its size hint, or 20 by 20 without a valid one.
    if (!size.isValid() || size.isEmpty())
        size = accessory_->sizeHint().isValid() ? accessory_->sizeHint() : QSize(20, 20);
    // In a row of 320 by 44, a view of 20 by 20 goes to (284, 12).
    accessory_->setGeometry(width() - kAccessoryMargin - size.width(), (height() - size.height()) / 2, size.width(),
                            size.height());
    accessory_->raise();
}

void TableViewCell::tintAccessory()
{
    if (auto *image = qobject_cast<ImageView *>(accessory_.data()); image && tint_.isValid())
        image->setTintColor(tint_);
}
