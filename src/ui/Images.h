#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// The app's named images (resources/images/<name>.svg or .png).
namespace Images {

bool exists(const QString &name);
// The image at the given size in device pixels; a null image when unknown.
QImage image(const QString &name, const QSize &size);
// The image recoloured with tint (its alpha kept), as template images are.
QImage tinted(const QString &name, const QSize &size, const QColor &tint);
QIcon icon(const QString &name, const QColor &tint);
QString resourcePath(const QString &name);

} // namespace Images
