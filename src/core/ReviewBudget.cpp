/*
 * Decides whether a prompt may be shown, from past times kept as ISO text in an INI file. claim()
 * both asks and spends: mayPrompt() reads the history and, if it allows, recordPrompt() writes it
 * back with the new time added. No history is cached in the object, so each check reads it through
 * a fresh QSettings.
 */
#include "core/ReviewBudget.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kHistoryKey = QStringLiteral("prompts");
} // namespace

QString ReviewBudget::defaultStateFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ampora/review.ini");
}

ReviewBudget::ReviewBudget(const QString &stateFile)
    : stateFile_(stateFile)
{
}

QList<QDateTime> ReviewBudget::promptHistory() const
{
    QSettings state(stateFile_, QSettings::IniFormat);
    QList<QDateTime> out;
    const QStringList stamps = state.value(kHistoryKey).toStringList();
    for (const QString &s : stamps) {
        const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
        if (t.isValid())
            out.append(t);
    }
    return out;
}

bool ReviewBudget::mayPrompt(const QDateTime &now) const
{
    int lastYear = 0;
    for (const QDateTime &t : promptHistory()) {
        // Counts calendar days: 29 refuses, 30 passes. A stamp later than now gives a negative
        // count and refuses too.
        if (t.daysTo(now) < kMinDaysBetweenPrompts)
            return false;
        if (t.daysTo(now) < 365)
            ++lastYear;
    }
    return lastYear < kMaxPromptsPerYear;
}

bool ReviewBudget::claim(const QDateTime &now)
{
    if (!mayPrompt(now))
        return false;
    recordPrompt(now);
    return true;
}

void ReviewBudget::recordPrompt(const QDateTime &when)
{
    QDir().mkpath(QFileInfo(stateFile_).absolutePath());
    QSettings state(stateFile_, QSettings::IniFormat);
    QStringList stamps;
    for (const QDateTime &t : promptHistory()) {
        // mayPrompt() no longer counts stamps 365 or more days old, so dropping them keeps the
        // list short.
        if (t.daysTo(when) < 365)
            stamps.append(t.toString(Qt::ISODate));
    }
    stamps.append(when.toString(Qt::ISODate));
    state.setValue(kHistoryKey, stamps);
}
