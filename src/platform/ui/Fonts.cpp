/*
 * Looks up fonts through QFontDatabase, either by a joined family and style name or as the system
 * font. Sizes are given in pixels throughout.
 */
#include "platform/ui/Fonts.h"

#include <QFontDatabase>

namespace Fonts {

QStringList allFontNames()
{
    QStringList names;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        const QStringList styles = QFontDatabase::styles(family);
        for (const QString &style : styles)
            names.append(family + QLatin1Char('-') + style);
    }
    return names;
}

std::optional<QFont> fontWithName(const QString &name, int pixelSize)
{
    if (name.isEmpty())
        return std::nullopt;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        // The family must be followed directly by a dash: for "DejaVu Sans-Bold", a family
        // "DejaVu" fails on the space, while "DejaVu Sans" leaves the style "Bold".
        if (!name.startsWith(family) || name.size() <= family.size() || name[family.size()] != QLatin1Char('-'))
            continue;
        const QString style = name.mid(family.size() + 1);
        // Keep looking, since a longer family name containing a dash may still match.
        if (!QFontDatabase::styles(family).contains(style))
            continue;
        // The database call wants a point size; setPixelSize then replaces it.
        QFont font = QFontDatabase::font(family, style, 12);
        font.setPixelSize(pixelSize);
        return font;
    }
    return std::nullopt;
}

QFont systemFont(int pixelSize, QFont::Weight weight, bool rounded)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (rounded) {
        const QStringList families = QFontDatabase::families();
        for (const QString &family : families) {
            // The first matching family wins; without one the system family stays.
            if (family.contains(QLatin1String("Rounded"), Qt::CaseInsensitive)) {
                font.setFamily(family);
                break;
            }
        }
    }
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace Fonts
