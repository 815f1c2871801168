#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// A bar button: an image from the app's images and an action.
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    enum class Style { Plain, Done };
    // A symbol drawn smaller than the bar's usual images.
    enum class SymbolScale { Default, Small };

    BarButtonItem(const QString &imageName, Style style, std::function<void()> action, QObject *parent = nullptr);

    QString imageName() const { return imageName_; }
    Style style() const { return style_; }
    SymbolScale symbolScale() const { return scale_; }
    void setSymbolScale(SymbolScale scale) { scale_ = scale; }
    // What the button does, in words: its tooltip and its accessible name.
    QString toolTip() const { return toolTip_; }
    void setToolTip(const QString &text) { toolTip_ = text; }
    void trigger() const;

private:
    QString imageName_;
    Style style_;
    SymbolScale scale_ = SymbolScale::Default;
    QString toolTip_;
    std::function<void()> action_;
};

// What a screen shows in the navigation bar while it is on top.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    explicit NavigationItem(QObject *parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString &title);

    BarButtonItem *leftBarButtonItem() const { return left_; }
    BarButtonItem *rightBarButtonItem() const { return right_; }
    // The item is owned by this navigation item; the previous one is released.
    void setLeftBarButtonItem(BarButtonItem *item);
    void setRightBarButtonItem(BarButtonItem *item);

Q_SIGNALS:
    void changed();

private:
    QString title_;
    QPointer<BarButtonItem> left_;
    QPointer<BarButtonItem> right_;
};
