/*
 * Formats times and dates for people with ICU, in the locale the environment names. The locale is
 * looked up on each call and is part of the cache key, so a changed environment gets its own
 * formatter.
 */
#include "platform/core/DateTimeText.h"

#include <QHash>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

enum class Style { ShortTime, MediumDate };

// Made once per locale and style: making an ICU formatter loads locale data.
icu::DateFormat *formatter(Style style, const QString &localeId)
{
    static QHash<QString, std::shared_ptr<icu::DateFormat>> cache;
    const QString key = QString::number(int(style)) + QLatin1Char('|') + localeId;
    auto it = cache.find(key);
    if (it == cache.end()) {
        const icu::Locale locale(localeId.toLatin1().constData());
        std::shared_ptr<icu::DateFormat> f(style == Style::ShortTime
                                               ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)
                                               : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
        // A formatter ICU could not make is cached as null too, and format() then returns an empty
        // string.
        it = cache.insert(key, f);
    }
    return it->get();
}

QString format(Style style, const QDateTime &when)
{
    icu::DateFormat *f = formatter(style, DateTimeText::currentLocaleId());
    if (!f)
        return {};
    icu::UnicodeString out;
    f->format(UDate(when.toMSecsSinceEpoch()), out);
    // ICU and Qt both hold UTF-16, so the units are copied as they are; the length is passed
    // because the buffer need not end in a zero.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

namespace DateTimeText {

QString currentLocaleId()
{
    // Time formats follow LC_TIME, as the C library would.
    for (const char *var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QByteArray v = qgetenv(var);
        if (!v.isEmpty()) {
            // Cuts encoding and modifier, which ICU is not given: "de_DE.UTF-8" becomes "de_DE",
            // "sr_RS@latin" becomes "sr_RS", and "C.UTF-8" becomes "C", handled below.
            QByteArray id = v;
            const qsizetype dot = id.indexOf('.');
            if (dot >= 0)
                id.truncate(dot);
            const qsizetype at = id.indexOf('@');
            if (at >= 0)
                id.truncate(at);
            if (id == "C" || id == "POSIX")
                return QStringLiteral("en_US_POSIX");
            return QString::fromLatin1(id);
        }
    }
    return QLocale::system().name();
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
