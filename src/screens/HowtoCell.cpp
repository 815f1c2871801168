/*
 * Fills a form-built cell with one guide step; the public pointers are shortcuts to widgets the
 * form creates, so they are set once in the constructor.
 */
#include "screens/HowtoCell.h"

#include "ui_HowtoCell.h"

#include "ui/ImageView.h"
#include "ui/ViewProperties.h"

#include <QLabel>

HowtoCell::HowtoCell(QWidget *parent)
    : CollectionViewCell(parent)
    , ui_(std::make_unique<Ui::HowtoCell>())
{
    ui_->setupUi(this);
    slideImageView = ui_->slideImageView;
    lbTitle = ui_->lbTitle;
    lbText = ui_->lbText;
    // The whole step shows, whatever the cell's shape.
    slideImageView->setContentMode(ImageView::ContentMode::ScaleAspectFit);
}

HowtoCell::~HowtoCell() = default;

// The number is shown as given, so callers pass a one-based step: 1 reads "Step 1".
void HowtoCell::configure(const QImage &image, const QString &text, int number)
{
    slideImageView->setImage(image);
    lbText->setText(text);
    lbTitle->setText(QStringLiteral("Step ") + QString::number(number));
}

void HowtoCell::resizeEvent(QResizeEvent *event)
{
    CollectionViewCell::resizeEvent(event);
    ViewProperties::setCornerRadius(slideImageView, kImageCornerRadius);
}
