#pragma once

#include "platform/ui/CollectionViewCell.h"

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

    // Clears the cover, then loads the named cover picture into it.
    void configure(const std::optional<QString> &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<Ui::DesignCell> ui_;
};
