/*
 * Builds a hidden box of fixed width with a message and a button whose click goes out as
 * retryRequested. The owner shows it and positions it with placeAbove().
 */
#include "charging/VideoErrorPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

VideoErrorPanel::VideoErrorPanel(QWidget *parent)
    : QWidget(parent)
{
    // The style sheet's #videoError rule finds the panel by this name.
    setObjectName(QStringLiteral("videoError"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral(
        "#videoError { background: rgba(17,19,22,0.9); border-radius: 18px; }"
        "QLabel { color: white; }"
        "QPushButton { color: #111316; background: white; border: none; border-radius: 18px; padding: 8px 22px;"
        " font-weight: 600; }"
        "QPushButton:focus { border: 2px solid #4fc3f7; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);
    auto *text = new QLabel(tr("This design\u2019s video could not be downloaded."), this);
    text->setObjectName(QStringLiteral("lbVideoError"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto *retry = new QPushButton(tr("Retry"), this);
    retry->setObjectName(QStringLiteral("btnRetryVideo"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, &VideoErrorPanel::retryRequested);
    layout->addWidget(text);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    setFixedWidth(300);
    hide();
}

void VideoErrorPanel::placeAbove(int bottom)
{
    // The height must be settled before it is used. In a parent 400 wide, with bottom 600 and a
    // height of 100, the panel lands at (50, 460). A small bottom stops at the parent's top edge.
    // Needs a parent.
    adjustSize();
    move((parentWidget()->width() - width()) / 2, qMax(0, bottom - height() - 40));
}
