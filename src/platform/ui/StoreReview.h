#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class Window;

// Asks for a rating. The prompt shows only for a window in the foreground
// and at most a few times a year; the caller never learns whether it did.
void requestStoreReview();

class StoreReview {
public:
    static constexpr int kMaxPromptsPerYear = 3;
    static constexpr int kMinDaysBetweenPrompts = 30;

    static StoreReview &shared();
    explicit StoreReview(const QString &stateFile);

    // Shows the prompt over window when the yearly budget allows.
    void requestReviewInWindow(Window *window);

    int requestCount() const { return requests_; }
    bool mayPrompt(const QDateTime &now) const;
    QList<QDateTime> promptHistory() const;

    static QString defaultStateFile();

private:
    void recordPrompt(const QDateTime &when);

    QString stateFile_;
    int requests_ = 0;
    friend void requestStoreReview();
};
