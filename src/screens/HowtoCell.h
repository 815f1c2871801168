#pragma once

#include "ui/CollectionViewCell.h"

#include <QImage>
#include <QString>

namespace Ui {
class HowtoCell;
}
class ImageView;
class QLabel;

// One step of the automation guide: its picture, "Step N" and what to do.
class HowtoCell : public CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("HowtoCell");
    static constexpr qreal kImageCornerRadius = 20;

    explicit HowtoCell(QWidget *parent = nullptr);
    ~HowtoCell() override;

    ImageView *slideImageView = nullptr;
    QLabel *lbTitle = nullptr;
    QLabel *lbText = nullptr;

    void configure(const QImage &image, const QString &text, int number);

protected:
    // Every layout pass rounds the picture's corners again.
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::HowtoCell> ui_;
};
