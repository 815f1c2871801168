#pragma once

#include <QFont>
#include <QStringList>

#include <optional>

// Font faces by name. A face's name is its family and style joined by "-"
// ("DejaVu Sans-Bold"), the way PostScript names read.
namespace Fonts {

// Every face installed, family by family in the font database's order.
QStringList allFontNames();
// The face of that name at a pixel size; none when it is not installed.
std::optional<QFont> fontWithName(const QString &name, int pixelSize);
// The system font at a pixel size and weight, in a rounded design when the
// system has one.
QFont systemFont(int pixelSize, QFont::Weight weight, bool rounded);

} // namespace Fonts
