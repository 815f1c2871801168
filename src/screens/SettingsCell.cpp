/*
 * Shows one settings row through form-built widgets, with the optional parts of the model deciding
 * what appears.
 */
#include "screens/SettingsCell.h"

#include "ui_SettingsCell.h"

#include "ui/ImageView.h"
#include "ui/Images.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
const QSize kIconSize(64, 64);
} // namespace

SettingsCell::SettingsCell(QWidget *parent)
    : TableViewCell(parent)
    , ui_(std::make_unique<Ui::SettingsCell>())
{
    ui_->setupUi(this);
    ivIcon = ui_->ivIcon;
    lbTitle = ui_->lbTitle;
    lbSubtitle = ui_->lbSubtitle;
    ivIcon->setContentMode(ImageView::ContentMode::ScaleAspectFit);
}

SettingsCell::~SettingsCell() = default;

void SettingsCell::setTextTrailing(int pixels)
{
    QMargins margins = ui_->cellLayout->contentsMargins();
    margins.setRight(pixels);
    ui_->cellLayout->setContentsMargins(margins);
}

void SettingsCell::configure(const SettingsModel &row)
{
    if (row.subtitle)
        lbSubtitle->setText(*row.subtitle);
    // Set both ways on each call, because a reused cell may come from a row of the other kind.
    // Without a subtitle the old text stays in the label, but hidden.
    lbSubtitle->setHidden(!row.subtitle);
    lbTitle->setText(row.title.value_or(QString()));
    // A row without an icon gets a null image, which replaces the picture of the cell's previous
    // row.
    ivIcon->setImage(row.icon ? Images::image(*row.icon, kIconSize) : QImage());
}
