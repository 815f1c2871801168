/*
 * Builds a share card at the bottom of a dimmed screen and carries out its actions on the first
 * item given. Opening and emailing hand the link to the desktop and close the sheet; copying
 * leaves it open and reports in the feedback label. With no items the link is an empty QUrl, so
 * the actions need no bounds check. The card and the label exist only once loadView() has run,
 * which copyLink() relies on.
 */
#include "ui/ActivityViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

ActivityViewController::ActivityViewController(const QList<QUrl> &activityItems, QWidget *parent)
    : ViewController(parent)
    , items_(activityItems)
{
    // The style sheet in loadView() finds the sheet by this name; with another name the dimmed
    // background would not be drawn.
    setObjectName(QStringLiteral("ActivityViewController"));
    // The screen behind stays visible, dimmed.
    setAutoFillBackground(false);
}

ActivityViewController::~ActivityViewController() = default;

void ActivityViewController::loadView()
{
    // The rules match by object name, so the names given to the widgets below have to agree with
    // these selectors.
    setStyleSheet(
        QStringLiteral("#ActivityViewController { background: rgba(0, 0, 0, 140); }"
                       "#shareCard { background: #1B2029; border-radius: 18px; }"
                       "#shareTitle { color: white; }"
                       "#shareLink { color: #b9a4ff; }"
                       "#shareFeedback { color: #9aa3b2; }"
                       "#shareCard QPushButton { color: white; background: #262d39; border: none; border-radius: 12px; "
                       "padding: 12px; font-weight: 600; }"
                       "#shareCard QPushButton:hover { background: #313a4a; }"
                       "#btnCancel { color: #c9a8ff; background: transparent; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 24);
    // The stretch above the card takes all spare height and so pushes the card to the bottom.
    outer->addStretch(1);

    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("shareCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(card_);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    auto *title = new QLabel(tr("Share"), card_);
    title->setObjectName(QStringLiteral("shareTitle"));
    QFont f = title->font();
    f.setPixelSize(17);
    f.setBold(true);
    title->setFont(f);
    // Readable form for the eye, which leaves out any password in the address; copying and
    // emailing use the fully encoded form instead. The text is set once, as the items do not
    // change after construction.
    auto *linkText = new QLabel(link().toDisplayString(), card_);
    linkText->setObjectName(QStringLiteral("shareLink"));
    linkText->setWordWrap(true);
    linkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title);
    layout->addWidget(linkText);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Makes one button of the row and ties its click to a member function. The captures by
    // reference are fine because the lambda is only called inside loadView(); the connection
    // itself holds just this and the slot.
    const auto addAction = [&](const QString &name, const QString &text, void (ActivityViewController::*slot)()) {
        auto *button = new QPushButton(text, card_);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, slot);
        actions->addWidget(button);
    };
    addAction(QStringLiteral("btnCopyLink"), tr("Copy Link"), &ActivityViewController::copyLink);
    addAction(QStringLiteral("btnOpenLink"), tr("Open"), &ActivityViewController::openLink);
    addAction(QStringLiteral("btnSendByEmail"), tr("Send by Email"), &ActivityViewController::sendByEmail);
    layout->addLayout(actions);

    feedback_ = new QLabel(card_);
    feedback_->setObjectName(QStringLiteral("shareFeedback"));
    feedback_->setAlignment(Qt::AlignCenter);
    layout->addWidget(feedback_);

    auto *cancel = new QPushButton(tr("Cancel"), card_);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    // Escape acts as a click on Cancel, so both leave by the same path.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel, &QPushButton::clicked, this, [this] { dismissViewController(true); });
    layout->addWidget(cancel);

    outer->addWidget(card_, 0, Qt::AlignHCenter);
    // With the maximum set above, the card stays between 320 and 480 pixels wide, centred in wider
    // windows.
    card_->setMinimumWidth(320);
}

void ActivityViewController::copyLink()
{
    QGuiApplication::clipboard()->setText(link().toString(QUrl::FullyEncoded));
    feedback_->setText(tr("Link copied"));
}

void ActivityViewController::openLink()
{
    // The sheet closes whatever openUrl() returns.
    QDesktopServices::openUrl(link());
    dismissViewController(true);
}

void ActivityViewController::sendByEmail()
{
    // A mailto: address with no recipient: the link goes in as the body field, and the user picks
    // whom to send it to in the mail program.
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("body"), link().toString(QUrl::FullyEncoded));
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
    dismissViewController(true);
}

void ActivityViewController::mousePressEvent(QMouseEvent *event)
{
    // A click on the dimmed area closes the sheet, as a tap outside does.
    if (card_ && !card_->geometry().contains(event->position().toPoint())) {
        dismissViewController(true);
        return;
    }
    ViewController::mousePressEvent(event);
}
