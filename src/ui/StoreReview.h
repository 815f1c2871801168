#pragma once

#include "core/ReviewBudget.h"

#include <QUrl>

class Window;

// Asks for a rating. The prompt shows only for a window in the foreground
// and when the review budget allows; the caller never learns whether it did.
void requestStoreReview();

// The user asked to rate the app: the prompt when the budget allows, else
// the store page itself, so the choice never does nothing.
void rateApp();

// The prompt: where a high rating sends the user. The budget is read from
// the per-user file at each request, so it follows the user's folders.
class StoreReview {
public:
    static StoreReview &shared();

    // The store page that high ratings open; set once at launch.
    void setStoreURL(const QUrl &url) { storeURL_ = url; }
    QUrl storeURL() const { return storeURL_; }

    // Shows the prompt (a dialog named "ratePrompt") over window when the
    // budget allows.
    // Returns whether it was shown (or is waiting to be shown).
    bool requestReviewInWindow(Window *window);

private:
    StoreReview() = default;

    QUrl storeURL_;
};
