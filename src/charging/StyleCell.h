#pragma once

#include "platform/ui/CollectionViewCell.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace Ui {
class StyleCell;
}
class QPushButton;

// One option of the style editor: a font sample, an icon or a colour
// swatch, all shown on one button.
class StyleCell : public CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("StyleCell");

    explicit StyleCell(QWidget *parent = nullptr);
    ~StyleCell() override;

    QPushButton *btnStyle = nullptr;

    void configureFont(const QFont &font);
    void configureIcon(const QImage &image);
    void configureColor(const QString &hex);

private:
    std::unique_ptr<Ui::StyleCell> ui_;
};
