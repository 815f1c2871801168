#pragma once

#include <QDateTime>
#include <QString>

// Texts of a moment in the current locale, from ICU's CLDR styles (the same
// data the phone's formatter uses): en_US gives "9:41 PM" (with a narrow
// no-break space) and "Jan 5, 2025".
namespace DateTimeText {

QString shortTime(const QDateTime &when);
QString mediumDate(const QDateTime &when);

// The ICU locale id of the current locale (LC_ALL, LC_TIME, LANG).
QString currentLocaleId();

// The locale the texts are made in: the current one, or en_US_POSIX when
// ICU cannot format in that one (said once on stderr).
QString formattingLocaleId();

} // namespace DateTimeText
