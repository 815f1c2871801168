/*
 * Holds the title and buttons a screen offers to the bar, and emits changed() when a setter really
 * replaces something, so equal values cause no refresh.
 */
#include "ui/NavigationItem.h"

BarButtonItem::BarButtonItem(const QString &imageName, Style style, std::function<void()> action, QObject *parent)
    : QObject(parent)
    , imageName_(imageName)
    , style_(style)
    , action_(std::move(action))
{
}

void BarButtonItem::trigger() const
{
    if (action_)
        action_();
}

NavigationItem::NavigationItem(QObject *parent)
    : QObject(parent)
{
}

void NavigationItem::setTitle(const QString &title)
{
    if (title_ == title)
        return;
    title_ = title;
    Q_EMIT changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItem *item)
{
    if (left_ == item)
        return;
    // Deferred deletion lets a button's action replace that very button while trigger() is still
    // running it. Passing null just removes the button.
    if (left_)
        left_->deleteLater();
    left_ = item;
    if (item)
        item->setParent(this);
    Q_EMIT changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItem *item)
{
    if (right_ == item)
        return;
    if (right_)
        right_->deleteLater();
    right_ = item;
    if (item)
        item->setParent(this);
    Q_EMIT changed();
}
