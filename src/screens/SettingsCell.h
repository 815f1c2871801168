#pragma once

#include "ui/TableViewCell.h"
#include "screens/SettingsModel.h"

namespace Ui {
class SettingsCell;
}
class ImageView;
class QLabel;

// A settings row: icon, title and an optional subtitle under it.
class SettingsCell : public TableViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("SettingsCell");

    explicit SettingsCell(QWidget *parent = nullptr);
    ~SettingsCell() override;

    ImageView *ivIcon = nullptr;
    QLabel *lbTitle = nullptr;
    QLabel *lbSubtitle = nullptr;

    void configure(const SettingsModel &row);
    // Room left free at the trailing edge, for the accessory.
    void setTextTrailing(int pixels);

private:
    std::unique_ptr<Ui::SettingsCell> ui_;
};
