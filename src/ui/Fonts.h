#pragma once

#include <QFont>
#include <QStringList>

#include <optional>

// Font faces by name. A face's name is its family and style joined by "-"
// ("DejaVu Sans-Bold"), the way PostScript names read.
//
// The designs name faces that Linux does not ship. Those are drawn in an
// open face of the same character when it is installed: Avenir in Lato
// (fonts-lato), the rounded system design in Quicksand (fonts-quicksand).
namespace Fonts {

// Every face installed, family by family in the font database's order.
QStringList allFontNames();
// The face of that name at a pixel size. An Avenir face that is not
// installed comes as the Lato face of the same weight, else as the system
// font at that weight. Any other name that is not installed: none.
std::optional<QFont> fontWithName(const QString &name, int pixelSize);
// Whether the face of that name draws every character of text with its
// own glyphs, not through another face standing in. Never a symbol font's
// face: those put pictures where letters and digits are (a dingbat for
// "5"). False for a name fontWithName does not know. Opening a face takes about a millisecond, so
// answers are kept (for any thread) until the installed fonts change.
bool drawsText(const QString &name, const QString &text);
// The names whose faces draw text, in their order.
QStringList namesDrawing(const QStringList &names, const QString &text);
// Works out drawsText for every name on a pool thread now, so that a later
// namesDrawing finds the answers ready.
void prepareNamesDrawing(const QStringList &names, const QString &text);
// The system font at a pixel size and weight, in a rounded design when the
// system has one (Quicksand first, then any family called "Rounded"), at
// the installed weight nearest the one asked for.
QFont systemFont(int pixelSize, QFont::Weight weight, bool rounded);

} // namespace Fonts
