/*
 * Shows one design's cover on a rounded card and gives it a readable name. configure() can run
 * again on a reused cell: it sets the name, blanks the picture and leaves the rest to the shared
 * image loader. The static helpers turn file names into words, and the screens pass the result of
 * titleFor() in as the title.
 */
#include "screens/DesignCell.h"

#include "ui_DesignCell.h"

#include "catalog/AssetURL.h"
#include "ui/ImageLoader.h"
#include "ui/ImageView.h"
#include "ui/Theme.h"
#include "ui/ViewProperties.h"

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

void DesignCell::configure(const std::optional<QString> &image, const QString &title)
{
    QString name = title.isEmpty() ? titleFromFileName(image.value_or(QString())) : title;
    if (name.isEmpty())
        name = QStringLiteral("Design");
    setAccessibleName(name);
    setToolTip(name);
    // A reused cell would otherwise show the previous design until the new picture arrives.
    ivCover->setImage(QImage());
    // Without a usable address the earlier load is cancelled, or its picture could still land in
    // this cell.
    if (const auto url = assetURL(image))
        ImageLoader::shared().load(*url, ivCover, 500);
    else
        ImageLoader::shared().cancel(ivCover);
}

// For example, "covers/neon_city.png?v=2" loses query and folder, then its extension, and ends as
// "Neon city". A name that is all extension, such as ".png", ends empty.
QString DesignCell::titleFromFileName(const QString &fileName)
{
    // Past the last folder and any query a remote name may carry.
    QString base = fileName.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    else if (dot == 0)
        base.clear();
    base.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    base = base.simplified();
    if (!base.isEmpty())
        base[0] = base[0].toUpper();
    return base;
}

QString DesignCell::titleFor(const DesignModel &design)
{
    // The video's name is tried when the image is missing or its name yields no words.
    for (const std::optional<QString> &file : {design.image, design.video}) {
        if (file) {
            if (QString title = titleFromFileName(*file); !title.isEmpty())
                return title;
        }
    }
    return design.id ? QStringLiteral("Design %1").arg(*design.id) : QStringLiteral("Design");
}

qreal DesignCell::focusRingRadius() const
{
    return ViewProperties::cornerRadius(ivCover);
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
