/*
 * Looks up named images in the app's resources and renders them at a requested size. Each step
 * builds on the one before: image() resolves the path, tinted() recolours its result and icon()
 * wraps that, with a null image passed along when the name is unknown.
 */
#include "ui/Images.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace Images {

QString resourcePath(const QString &name)
{
    // A slash would let a name point outside the images folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    // The order decides when a name exists in several formats: the SVG wins.
    for (const char *ext : {".svg", ".png", ".jpg"}) {
        const QString path = QStringLiteral(":/images/") + name + QLatin1String(ext);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

bool exists(const QString &name)
{
    return !resourcePath(name).isEmpty();
}

QImage image(const QString &name, const QSize &size)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || size.isEmpty())
        return {};
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return {};
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Aspect fit inside the requested size.
        QSizeF s = renderer.defaultSize();
        // A 24 x 12 drawing in 64 x 64 becomes 64 x 32, placed at y = 16.
        s.scale(size, Qt::KeepAspectRatio);
        const QRectF target(QPointF((size.width() - s.width()) / 2.0, (size.height() - s.height()) / 2.0), s);
        renderer.render(&p, target);
        return img;
    }
    QImage img(path);
    // Unlike the SVG branch this adds no padding: a 200 x 100 picture asked for at 64 x 64 comes
    // back as 64 x 32.
    return img.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage tinted(const QString &name, const QSize &size, const QColor &tint)
{
    QImage img = image(name, size);
    if (img.isNull())
        return img;
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), tint);
    return img;
}

QIcon icon(const QString &name, const QColor &tint)
{
    const QImage img = tinted(name, QSize(64, 64), tint);
    if (img.isNull())
        return {};
    return QIcon(QPixmap::fromImage(img));
}

} // namespace Images
