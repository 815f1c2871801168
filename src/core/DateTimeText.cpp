/*
 * Formats a moment as a short time or a medium date through ICU, in the locale the environment
 * names. The environment is read again on each call, while the formatters come from a cache with
 * one entry per requested locale, guarded by cacheMutex. A locale ICU cannot use gets en_US_POSIX
 * formatters, and if formatting fails as well, Qt's C locale supplies the text.
 */
#include "core/DateTimeText.h"
#include "core/Logging.h"

#include <QHash>
#include <QLocale>
#include <QMutex>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

namespace {

enum class Style { ShortTime, MediumDate };

constexpr const char *kFallbackLocale = "en_US_POSIX";

struct RequestedLocale {
    QString id;
    const char *source = nullptr; // the variable it came from, or none
};

RequestedLocale requestedLocale()
{
    // Time formats follow LC_TIME, as the C library would.
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        // The first variable that is not empty wins; an empty one counts as unset.
        const QByteArray v = qgetenv(var);
        if (!v.isEmpty()) {
            // ICU wants neither the encoding nor the modifier: "de_DE.UTF-8@euro" becomes "de_DE".
            QByteArray id = v;
            const qsizetype dot = id.indexOf('.');
            if (dot >= 0)
                id.truncate(dot);
            const qsizetype at = id.indexOf('@');
            if (at >= 0)
                id.truncate(at);
            if (id == "C" || id == "POSIX")
                return {QString::fromLatin1(kFallbackLocale), var};
            return {QString::fromLatin1(id), var};
        }
    }
    const QString system = QLocale::system().name();
    if (system == QLatin1String("C"))
        return {QString::fromLatin1(kFallbackLocale)};
    return {system};
}

// ICU takes any text as a locale name, and one it cannot hold (a language
// part of 12 letters or more) gives a bogus locale that crashes its date
// formatters. Only names that read as a well-formed language tag get there.
std::optional<icu::Locale> usableLocale(const QString &id)
{
    const QByteArray name = id.toLatin1();
    if (name.isEmpty() || name.size() >= ULOC_FULLNAME_CAPACITY)
        return std::nullopt;
    char tag[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // Strict, so an ill-formed part is an error; otherwise ICU would drop it and return a tag for
    // what is left.
    uloc_toLanguageTag(name.constData(), tag, sizeof tag, /*strict=*/true, &status);
    // U_FAILURE() does not cover warnings, and this one means the tag filled the buffer with no
    // room for its closing zero.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    // An empty language is ICU's root locale, which belongs to no user's language.
    if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0')
        return std::nullopt;
    return locale;
}

// ICU hands the new formatter to the caller, and null when it cannot make one; build() checks for
// that.
std::unique_ptr<icu::DateFormat> makeFormatter(Style style, const icu::Locale &locale)
{
    return std::unique_ptr<icu::DateFormat>(
        style == Style::ShortTime ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)
                                  : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
}

struct Formatters {
    std::shared_ptr<icu::DateFormat> time;
    std::shared_ptr<icu::DateFormat> date;
    QString localeId; // the locale they format in
};

Formatters build(const QString &localeId)
{
    if (const auto locale = usableLocale(localeId)) {
        // Both or neither: if one formatter is missing, both come from the fallback, so time and
        // date never mix locales.
        Formatters f{makeFormatter(Style::ShortTime, *locale), makeFormatter(Style::MediumDate, *locale), localeId};
        if (f.time && f.date)
            return f;
    }
    const icu::Locale fallback(kFallbackLocale);
    return {makeFormatter(Style::ShortTime, fallback), makeFormatter(Style::MediumDate, fallback),
            QString::fromLatin1(kFallbackLocale)};
}

QMutex cacheMutex;

// Made once per locale: making an ICU formatter loads locale data.
Formatters formattersFor(const RequestedLocale &requested)
{
    static QHash<QString, Formatters> cache;
    // Held while building too, so two threads asking for a new locale do not both load its data.
    QMutexLocker lock(&cacheMutex);
    auto it = cache.constFind(requested.id);
    if (it != cache.constEnd())
        return *it;
    Formatters f = build(requested.id);
    if (f.localeId != requested.id) {
        qCWarning(lcCore, "locale \"%s\"%s%s%s cannot format dates and times; using %s", qPrintable(requested.id),
                  requested.source ? " (from " : "", requested.source ? requested.source : "",
                  requested.source ? ")" : "", qPrintable(f.localeId));
    }
    // Stored under the requested id even when the fallback was used, so a bad locale is neither
    // tried nor warned about again.
    return *cache.insert(requested.id, f);
}

QString format(Style style, const QDateTime &when)
{
    // A copy that shares ownership, so the formatter outlives the lock and any rehash of the
    // cache.
    const Formatters f = formattersFor(requestedLocale());
    icu::DateFormat *formatter = style == Style::ShortTime ? f.time.get() : f.date.get();
    if (formatter) {
        icu::UnicodeString out;
        UErrorCode status = U_ZERO_ERROR;
        // ICU counts milliseconds since the epoch, as Qt does. The formatter's own time zone sets
        // the hour shown, not the zone stored in the QDateTime.
        formatter->format(UDate(when.toMSecsSinceEpoch()), out, nullptr, status);
        // Both sides are UTF-16. The length is passed because ICU's buffer need not end in a zero.
        if (U_SUCCESS(status))
            return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
    }
    // Not even the fallback formats: Qt's own texts beat an empty clock.
    const QLocale c = QLocale::c();
    return style == Style::ShortTime ? c.toString(when.time(), QLocale::ShortFormat)
                                     : c.toString(when.date(), QLocale::ShortFormat);
}

} // namespace

namespace DateTimeText {

QString currentLocaleId()
{
    // The name as asked for, unchecked; formattingLocaleId() tells what is really used.
    return requestedLocale().id;
}

QString formattingLocaleId()
{
    return formattersFor(requestedLocale()).localeId;
}

QString shortTime(const QDateTime &when)
{
    return format(Style::ShortTime, when);
}

QString mediumDate(const QDateTime &when)
{
    return format(Style::MediumDate, when);
}

} // namespace DateTimeText
