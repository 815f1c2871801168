#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// How often the rating prompt may show: at most a few times a year and
// never twice within a month. The history lives in a small per-user file.
class ReviewBudget {
public:
    static constexpr int kMaxPromptsPerYear = 3;
    static constexpr int kMinDaysBetweenPrompts = 30;

    explicit ReviewBudget(const QString &stateFile);

    static QString defaultStateFile();

    bool mayPrompt(const QDateTime &now) const;
    QList<QDateTime> promptHistory() const;
    // Checks the budget at now and, when it allows, spends one prompt.
    bool claim(const QDateTime &now);

private:
    void recordPrompt(const QDateTime &when);

    QString stateFile_;
};
