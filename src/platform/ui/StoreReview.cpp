/*
 * Rations a star-rating dialog by a list of past prompt times kept in an INI file. A request is
 * counted, dropped unless the app is foreground active, and otherwise passed on with the key
 * window; there the history is checked, the new time is written and the dialog is shown, in that
 * order. The file is opened anew for each read and write, so the object holds just its path and
 * the request counter, and the budget carries over restarts.
 */
#include "platform/ui/StoreReview.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "prefs/Constants.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString kHistoryKey = QStringLiteral("prompts");

// Returns the dialog unshown, for the caller to place. WA_DeleteOnClose makes it free itself when
// a star or "Not Now" closes it, so the pointer must not be kept after that.
QDialog *makePrompt(QWidget *parent)
{
    auto *dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("ratePrompt"));
    dialog->setStyleSheet(QStringLiteral(
        "#ratePrompt { background: #1B2029; border-radius: 16px; }"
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
        // Four or five stars open the store page; one to three just close the dialog. i is
        // captured by value, so each button keeps its own number.
        QObject::connect(star, &QToolButton::clicked, dialog, [dialog, i] {
            if (i >= 4)
                QDesktopServices::openUrl(QUrl(Constants::Links::storeURL()));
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
    StoreReview &review = StoreReview::shared();
    // Counted before the checks, so requestCount() includes requests that showed nothing.
    ++review.requests_;
    // Only a window in the foreground gets the prompt.
    Application &app = Application::shared();
    if (app.activationState() != Application::ActivationState::ForegroundActive)
        return;
    review.requestReviewInWindow(app.keyWindow());
}

StoreReview &StoreReview::shared()
{
    // Built on the first call with the default file. The constructor is public, so an instance
    // given another path keeps a separate budget.
    static StoreReview review(defaultStateFile());
    return review;
}

QString StoreReview::defaultStateFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ampora/review.ini");
}

StoreReview::StoreReview(const QString &stateFile)
    : stateFile_(stateFile)
{
}

QList<QDateTime> StoreReview::promptHistory() const
{
    QSettings state(stateFile_, QSettings::IniFormat);
    QList<QDateTime> out;
    // A missing file or key gives an empty list, and a list of one, which an INI file gives back
    // as a plain string, still becomes one entry. Stamps that don't parse are skipped here and so
    // vanish at the next recordPrompt().
    const QStringList stamps = state.value(kHistoryKey).toStringList();
    for (const QString &s : stamps) {
        const QDateTime t = QDateTime::fromString(s, Qt::ISODate);
        if (t.isValid())
            out.append(t);
    }
    return out;
}

// Both limits must hold. With prompts 200, 100 and 40 days ago the gap of 30 is met, but lastYear
// reaches 3 and 3 < 3 refuses; once the oldest is 365 days back the count is 2 and a prompt is
// allowed. A single prompt 29 days ago refuses at once, as does a stamp later than now, whose day
// count is negative.
bool StoreReview::mayPrompt(const QDateTime &now) const
{
    int lastYear = 0;
    for (const QDateTime &t : promptHistory()) {
        if (t.daysTo(now) < kMinDaysBetweenPrompts)
            return false;
        if (t.daysTo(now) < 365)
            ++lastYear;
    }
    return lastYear < kMaxPromptsPerYear;
}

void StoreReview::recordPrompt(const QDateTime &when)
{
    QDir().mkpath(QFileInfo(stateFile_).absolutePath());
    QSettings state(stateFile_, QSettings::IniFormat);
    QStringList stamps;
    // Uses the same 365-day limit as mayPrompt(), so what is dropped here would no longer count
    // there and the stored list stays short.
    for (const QDateTime &t : promptHistory()) {
        if (t.daysTo(when) < 365)
            stamps.append(t.toString(Qt::ISODate));
    }
    stamps.append(when.toString(Qt::ISODate));
    state.setValue(kHistoryKey, stamps);
}

void StoreReview::requestReviewInWindow(Window *window)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!window || !mayPrompt(now))
        return;
    // Written before the dialog exists, so "Not Now" uses up the budget just as a star does.
    recordPrompt(now);
    QDialog *dialog = makePrompt(window);
    // A dialog is positioned in screen coordinates even though it has a parent, hence
    // mapToGlobal(); half its size is taken off to centre it.
    dialog->move(window->mapToGlobal(window->rect().center()) - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->show();
}
