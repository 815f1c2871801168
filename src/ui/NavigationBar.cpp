/*
 * Shows a navigation item's title and bar buttons, with a back button when asked for. setItem(),
 * setTintColor() and the item's changed signal all lead to refresh(), which reads the whole item
 * again and then positions the widgets. Clicks go the other way: back is emitted as a signal,
 * while the side buttons trigger the item's own bar button.
 */
#include "ui/NavigationBar.h"

#include "ui/Images.h"
#include "ui/NavigationItem.h"

#include <QLabel>
#include <QToolButton>

namespace {
QToolButton *makeButton(QWidget *parent, const QString &objectName)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setIconSize(QSize(26, 26));
    b->setFixedSize(44, 44);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 22px; }"
                                    "QToolButton:hover { background: rgba(255,255,255,0.08); }"
                                    "QToolButton:pressed { background: rgba(255,255,255,0.16); }"
                                    "QToolButton:focus { border: 2px solid #4fc3f7; }"));
    // Buttons start hidden; refresh() decides which ones show.
    b->hide();
    return b;
}
} // namespace

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent)
    , back_(makeButton(this, QStringLiteral("navBack")))
    , left_(makeButton(this, QStringLiteral("navLeft")))
    , right_(makeButton(this, QStringLiteral("navRight")))
    , title_(new QLabel(this))
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("navigationBar"));
    setStyleSheet(QStringLiteral("#navigationBar { background: transparent; }"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setObjectName(QStringLiteral("navTitle"));
    QFont f = title_->font();
    f.setPointSizeF(13.5);
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    back_->setToolTip(tr("Back (Esc)"));
    back_->setAccessibleName(tr("Back"));
    back_->setShortcut(QKeySequence::Back);
    connect(back_, &QToolButton::clicked, this, &NavigationBar::backRequested);
    connect(left_, &QToolButton::clicked, this, [this] {
        // The item is looked up at the time of the click, so setItem() need not reconnect the
        // buttons.
        if (item_ && item_->leftBarButtonItem())
            item_->leftBarButtonItem()->trigger();
    });
    connect(right_, &QToolButton::clicked, this, [this] {
        if (item_ && item_->rightBarButtonItem())
            item_->rightBarButtonItem()->trigger();
    });
    // Comes last because it restyles the title and refreshes the buttons created above.
    setTintColor(tint_);
}

void NavigationBar::setItem(NavigationItem *item, bool showBack)
{
    // Without this, a replaced item would still refresh the bar, and setting the same item twice
    // would refresh it twice per change.
    if (itemConnection_)
        disconnect(itemConnection_);
    item_ = item;
    showBack_ = showBack;
    if (item)
        itemConnection_ = connect(item, &NavigationItem::changed, this, &NavigationBar::refresh);
    refresh();
}

void NavigationBar::setTintColor(const QColor &color)
{
    tint_ = color;
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, color);
    title_->setPalette(p);
    // The tint is painted into the icons, so they have to be made again.
    refresh();
}

void NavigationBar::refresh()
{
    const BarButtonItem *leftItem = item_ ? item_->leftBarButtonItem() : nullptr;
    const BarButtonItem *rightItem = item_ ? item_->rightBarButtonItem() : nullptr;
    // A left item takes the back control's place, as on the phone.
    back_->setVisible(showBack_ && !leftItem);
    back_->setIcon(Images::icon(QStringLiteral("ic_back"), tint_));
    const auto show = [this](QToolButton *button, const BarButtonItem *item) {
        // A missing item only hides the button; its old icon and texts stay until an item is shown
        // again.
        button->setVisible(item != nullptr);
        if (!item)
            return;
        button->setIcon(Images::icon(item->imageName(), tint_));
        button->setToolTip(item->toolTip());
        button->setAccessibleName(item->toolTip());
        // Only the symbol shrinks; the button keeps its 44 x 44 click area.
        button->setIconSize(item->symbolScale() == BarButtonItem::SymbolScale::Small ? QSize(18, 18) : QSize(26, 26));
    };
    show(left_, leftItem);
    show(right_, rightItem);
    title_->setText(item_ ? item_->title() : QString());
    layoutButtons();
}

void NavigationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

void NavigationBar::layoutButtons()
{
    const int y = (height() - 44) / 2;
    back_->move(6, y);
    // Shares the back button's place, which works because refresh() hides back whenever there is a
    // left item.
    left_->move(6, y);
    // 50 is the button's 44 plus a margin of 6.
    right_->move(width() - 50, y);
    // Leaves 56 (6 + 44 + 6) free on both sides whether or not buttons show, so the title stays
    // centred in the bar: 400 wide leaves it 288. Below 112 the width stops at 0.
    title_->setGeometry(56, 0, std::max(0, width() - 112), height());
}
