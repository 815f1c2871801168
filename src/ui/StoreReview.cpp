/*
 * Asks for a rating in a dialog of five stars and, for a high one, opens the store page. Both
 * entry points go through the one shared StoreReview, which asks the budget first and builds the
 * dialog only once it agrees. They differ on refusal: one stays silent, the other opens the store
 * page itself.
 */
#include "ui/StoreReview.h"

#include "core/Clock.h"
#include "ui/Application.h"
#include "ui/Window.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QDialog *makePrompt(QWidget *parent, const QUrl &storeURL)
{
    auto *dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
    // QDialog's accept and reject both finish the dialog, so with this attribute either answer
    // also deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The style sheet below selects by this name, which keeps the background and rounded corners
    // off the child widgets.
    dialog->setObjectName(QStringLiteral("ratePrompt"));
    dialog->setWindowTitle(QObject::tr("Rate Ampora"));
    dialog->setStyleSheet(
        QStringLiteral("#ratePrompt { background: #1B2029; border-radius: 16px; }"
                       "QLabel { color: white; }"
                       "QToolButton { font-size: 26px; color: #4d5566; border: none; background: transparent; }"
                       "QToolButton:hover { color: #ffd166; }"
                       "QPushButton { color: white; background: transparent; border: none; padding: 8px; }"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 12);
    auto *title = new QLabel(QObject::tr("Enjoying Ampora?"), dialog);
    QFont f = title->font();
    f.setPointSizeF(15);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QObject::tr("Tap a star to rate it. Your rating helps other people find it."), dialog);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(text);
    auto *stars = new QHBoxLayout;
    stars->addStretch();
    for (int i = 1; i <= 5; ++i) {
        auto *star = new QToolButton(dialog);
        star->setText(QStringLiteral("\u2605"));
        star->setCursor(Qt::PointingHandCursor);
        // The lambda holds its own copies of i and the URL, since the dialog outlives this call.
        // Stars 4 and 5 open the page when the URL is valid; 1 to 3 just close the dialog.
        QObject::connect(star, &QToolButton::clicked, dialog, [dialog, i, storeURL] {
            if (i >= 4 && storeURL.isValid())
                QDesktopServices::openUrl(storeURL);
            dialog->accept();
        });
        stars->addWidget(star);
    }
    stars->addStretch();
    layout->addLayout(stars);
    auto *later = new QPushButton(QObject::tr("Not Now"), dialog);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(later);
    dialog->resize(300, 200);
    return dialog;
}
} // namespace

void requestStoreReview()
{
    // Only a window in the foreground gets the prompt.
    Application &app = Application::shared();
    if (app.activationState() != Application::ActivationState::ForegroundActive)
        return;
    StoreReview::shared().requestReviewInWindow(app.keyWindow());
}

StoreReview &StoreReview::shared()
{
    static StoreReview review;
    return review;
}

bool StoreReview::requestReviewInWindow(Window *window)
{
    // The null test comes first, so a request without a window never reaches the budget's claim.
    if (!window || !ReviewBudget(ReviewBudget::defaultStateFile()).claim(Clock::currentDateTimeUtc()))
        return false;
    // Modal to the window, centred on it, and held back while the charging
    // display shows.
    window->presentPrompt(makePrompt(window, storeURL_));
    return true;
}

void rateApp()
{
    Application &app = Application::shared();
    if (StoreReview::shared().requestReviewInWindow(app.keyWindow()))
        return;
    const QUrl store = StoreReview::shared().storeURL();
    // A URL without a scheme can be valid to QUrl and still give the desktop nothing to open it
    // with, so both are tested.
    if (store.isValid() && !store.isRelative())
        QDesktopServices::openUrl(store);
}
