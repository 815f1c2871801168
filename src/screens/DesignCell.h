#pragma once

#include "catalog/DesignModel.h"
#include "ui/CollectionViewCell.h"

#include <QString>

#include <optional>

namespace Ui {
class DesignCell;
}
class ImageView;

// One cover in a strip or in the grid.
class DesignCell : public CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("DesignCell");

    explicit DesignCell(QWidget *parent = nullptr);
    ~DesignCell() override;

    ImageView *ivCover = nullptr;

    // Clears the cover, then loads the named cover picture into it. The
    // title names the cover for assistive technology and its tooltip;
    // without one it is made from the picture's name.
    void configure(const std::optional<QString> &image, const QString &title = QString());

    // A design's name for people: its cover's or video's file name in
    // words ("neon_city.mp4" is "Neon city"), else "Design" and its id.
    static QString titleFor(const DesignModel &design);
    // A file name in words: no folders, no extension, "_" and "-" as
    // spaces, a capital first; empty when nothing is left.
    static QString titleFromFileName(const QString &fileName);

    qreal focusRingRadius() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<Ui::DesignCell> ui_;
};
