/*
 * Resolves face names against the installed font database and answers whether a face can draw a
 * text. fontWithName looks for an exact family and style first; failing that, standIn turns an
 * Avenir style into a weight and a slant, and nearestFace finds the closest installed face.
 * systemFont uses the same search for rounded designs. drawsText resolves through fontWithName,
 * checks the raw face character by character and keeps the answer in one mutex-guarded cache,
 * which namesDrawing and the pool job of prepareNamesDrawing share. A change of the installed
 * fonts empties that cache.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QRawFont>
#include <QThreadPool>

#include <cstdlib>
#include <limits>

namespace Fonts {

namespace {

bool isItalicStyle(const QString &style)
{
    // Matched anywhere in the name, so "Bold Italic" and "HeavyOblique" both count.
    return style.contains(QLatin1String("Italic"), Qt::CaseInsensitive)
           || style.contains(QLatin1String("Oblique"), Qt::CaseInsensitive);
}

// Families of one typeface: "Lato" itself and the per-weight families
// that fonts without typographic names add ("Lato Heavy", "Quicksand
// Medium").
bool inTypeface(const QString &family, const QString &typeface)
{
    // The added space keeps out families that merely begin with the same letters: for "Lato",
    // "Lato Heavy" passes and "Latona" does not.
    return family.compare(typeface, Qt::CaseInsensitive) == 0
           || family.startsWith(typeface + QLatin1Char(' '), Qt::CaseInsensitive);
}

// The installed face of a typeface nearest to a weight, upright or italic
// as asked; the typeface's own family wins a tie.
std::optional<QFont> nearestFace(const QString &typeface, int weight, bool italic, int pixelSize)
{
    QString bestFamily;
    QString bestStyle;
    int bestDistance = std::numeric_limits<int>::max();
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        if (!inTypeface(family, typeface))
            continue;
        const QStringList styles = QFontDatabase::styles(family);
        for (const QString &style : styles) {
            if (isItalicStyle(style) != italic)
                continue;
            // Doubling the weight gap leaves the added 1 to decide ties only. For weight 800,
            // "Lato" at 800 scores 0, "Lato Heavy" at 800 scores 1 and "Lato" at 700 scores 200.
            const int distance = std::abs(QFontDatabase::weight(family, style) - weight) * 2
                                 + (family.compare(typeface, Qt::CaseInsensitive) == 0 ? 0 : 1);
            if (distance < bestDistance) {
                bestDistance = distance;
                bestFamily = family;
                bestStyle = style;
            }
        }
    }
    // Also empty when the typeface is installed but has no face of the asked slant: an upright
    // face is not offered for an italic one.
    if (bestFamily.isEmpty())
        return std::nullopt;
    // The style name picks the face; a weight set afterwards would not.
    QFont font = QFontDatabase::font(bestFamily, bestStyle, 12);
    // Replaces the 12 points above, which the database call needs but nobody asked for.
    font.setPixelSize(pixelSize);
    return font;
}

// Avenir's style names and their weights.
std::optional<int> avenirWeight(const QString &style)
{
    static const QList<std::pair<QString, int>> weights = {
        {QStringLiteral("Light"), QFont::Light},   {QStringLiteral("Book"), QFont::Normal},
        {QStringLiteral("Roman"), QFont::Normal},  {QStringLiteral("Regular"), QFont::Normal},
        {QStringLiteral("Medium"), QFont::Medium}, {QStringLiteral("Heavy"), QFont::ExtraBold},
        {QStringLiteral("Black"), QFont::Black},
    };
    for (const auto &[name, weight] : weights) {
        if (style.startsWith(name, Qt::CaseInsensitive))
            return weight;
    }
    return std::nullopt;
}

// A stand-in for a face that the designs name but Linux lacks.
std::optional<QFont> standIn(const QString &name, int pixelSize)
{
    // The dash belongs to the prefix, so "Avenir Next-Bold" is not taken for an Avenir style.
    static const QString avenir = QStringLiteral("Avenir-");
    if (!name.startsWith(avenir, Qt::CaseInsensitive))
        return std::nullopt;
    const QString style = name.mid(avenir.size());
    const std::optional<int> weight = avenirWeight(style);
    if (!weight)
        return std::nullopt;
    const bool italic = isItalicStyle(style);
    if (auto lato = nearestFace(QStringLiteral("Lato"), *weight, italic, pixelSize))
        return lato;
    // Without Lato, the system font keeps at least the weight.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Weight(*weight));
    font.setItalic(italic);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

QStringList allFontNames()
{
    QStringList names;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        const QStringList styles = QFontDatabase::styles(family);
        // Joined the way fontWithName takes names apart, so the results can be passed to it.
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
        // The dash is expected right after the family instead of searched for, because a family
        // may contain dashes itself. For "DejaVu Sans-Bold" a family "DejaVu" fails on the space
        // that follows it, while "DejaVu Sans" leaves "Bold". The size test must precede the
        // indexing.
        if (!name.startsWith(family) || name.size() <= family.size() || name[family.size()] != QLatin1Char('-'))
            continue;
        const QString style = name.mid(family.size() + 1);
        // An unknown style does not end the search: a longer family name may split the same name
        // differently.
        if (!QFontDatabase::styles(family).contains(style))
            continue;
        QFont font = QFontDatabase::font(family, style, 12);
        font.setPixelSize(pixelSize);
        return font;
    }
    return standIn(name, pixelSize);
}

namespace {

// The mutex guards known, which pool threads and callers use at once. Negative answers are kept
// too.
struct DrawsCache {
    QMutex mutex;
    QHash<QString, bool> known;
};

DrawsCache &drawsCache()
{
    static DrawsCache cache;
    // Runs once, at the first call, so the application object must exist by then for font changes
    // to be noticed.
    static const bool watching = [] {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] {
                QMutexLocker lock(&cache.mutex);
                cache.known.clear();
            });
        }
        return true;
    }();
    Q_UNUSED(watching);
    return cache;
}

} // namespace

bool drawsText(const QString &name, const QString &text)
{
    DrawsCache &cache = drawsCache();
    // The null character keeps the two parts apart: "ab" with "c" and "a" with "bc" get different
    // keys.
    const QString key = name + QChar(0) + text;
    {
        // Held for the lookup only, so that opening a face blocks nobody. Two threads may
        // therefore work out the same key; the later insert replaces the earlier.
        QMutexLocker lock(&cache.mutex);
        if (const auto it = cache.known.constFind(key); it != cache.known.constEnd())
            return *it;
    }
    bool draws = false;
    const std::optional<QFont> font = fontWithName(name, 20);
    if (font && !QFontDatabase::writingSystems(font->family()).contains(QFontDatabase::Symbol)) {
        // The face itself: QFontMetrics would count the faces standing in.
        const QRawFont raw = QRawFont::fromFont(*font);
        // Starting from validity means that an empty text is drawn by any face that opens.
        draws = raw.isValid();
        // UCS-4 joins surrogate pairs, so a character beyond the 16-bit range is tested whole and
        // not as two halves.
        const QList<uint> characters = text.toUcs4();
        for (uint c : characters) {
            if (!draws)
                break;
            draws = raw.supportsCharacter(c);
        }
    }
    QMutexLocker lock(&cache.mutex);
    cache.known.insert(key, draws);
    return draws;
}

void prepareNamesDrawing(const QStringList &names, const QString &text)
{
    // Sets up the cache and its font-change connection on the calling thread, before the pool job
    // needs them.
    drawsCache();
    QThreadPool::globalInstance()->start([names, text] {
        for (const QString &name : names)
            drawsText(name, text);
    });
}

// Names without a kept answer are opened here, on the calling thread.
QStringList namesDrawing(const QStringList &names, const QString &text)
{
    QStringList out;
    for (const QString &name : names) {
        if (drawsText(name, text))
            out.append(name);
    }
    return out;
}

QFont systemFont(int pixelSize, QFont::Weight weight, bool rounded)
{
    if (rounded) {
        if (auto quicksand = nearestFace(QStringLiteral("Quicksand"), weight, false, pixelSize))
            return *quicksand;
        const QStringList families = QFontDatabase::families();
        // Each such family is searched as a typeface of its own; one with italic faces only yields
        // nothing and the loop goes on.
        for (const QString &family : families) {
            if (!family.contains(QLatin1String("Rounded"), Qt::CaseInsensitive))
                continue;
            if (auto face = nearestFace(family, weight, false, pixelSize))
                return *face;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace Fonts
