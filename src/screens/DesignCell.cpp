#include "screens/DesignCell.h"

#include "ui_DesignCell.h"

#include "catalog/AssetURL.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Theme.h"
#include "platform/ui/ViewProperties.h"

#include <QPainter>
#include <QPainterPath>

DesignCell::DesignCell(QWidget *parent)
    : CollectionViewCell(parent)
    , ui_(std::make_unique<Ui::DesignCell>())
{
    ui_->setupUi(this);
    ivCover = ui_->ivCover;
    ivCover->setContentMode(ImageView::ContentMode::ScaleAspectFill);
    ViewProperties::install(this);
}

DesignCell::~DesignCell() = default;

void DesignCell::configure(const std::optional<QString> &image)
{
    ivCover->setImage(QImage());
    if (const auto url = assetURL(image))
        ImageLoader::shared().load(*url, ivCover, 500);
    else
        ImageLoader::shared().cancel(ivCover);
}

void DesignCell::paintEvent(QPaintEvent *)
{
    // A card behind the cover while it loads.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal r = ViewProperties::cornerRadius(ivCover);
    path.addRoundedRect(QRectF(ivCover->geometry()), r, r);
    p.fillPath(path, Theme::panel);
}
