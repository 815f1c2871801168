#pragma once

#include "ui/CollectionViewCell.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace Ui {
class StyleCell;
}
class QPushButton;
class StyleCellMark;

// One option of the style editor: a font sample, an icon or a colour
// swatch, all shown on one button. The option in force carries a ring and
// a check (setSelected). Each option is named for assistive technology and
// in its tooltip.
class StyleCell : public CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("StyleCell");

    explicit StyleCell(QWidget *parent = nullptr);
    ~StyleCell() override;

    QPushButton *btnStyle = nullptr;

    // name: what the sample is called; the font's family without one.
    void configureFont(const QFont &font, const QString &name = QString());
    // name: what the icon is called; "Charging icon" without one.
    void configureIcon(const QImage &image, const QString &name = QString());
    void configureColor(const QString &hex);

    // A colour's name for people: the editor's own colours by name, any
    // other as "Colour #RRGGBB".
    static QString colorName(const QString &hex);

    void setSelected(bool selected) override;
    qreal focusRingRadius() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setName(const QString &name);

    std::unique_ptr<Ui::StyleCell> ui_;
    StyleCellMark *mark_ = nullptr;
};
