#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class NavigationItem;
class QLabel;
class QToolButton;

// The bar over a navigation stack: back control, title, left and right
// bar buttons of the top screen's navigation item.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;

    explicit NavigationBar(QWidget *parent = nullptr);

    void setItem(NavigationItem *item, bool showBack);
    void setTintColor(const QColor &color);

    QToolButton *backButton() const { return back_; }
    QToolButton *leftButton() const { return left_; }
    QToolButton *rightButton() const { return right_; }
    QLabel *titleLabel() const { return title_; }

Q_SIGNALS:
    void backRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void layoutButtons();

    QPointer<NavigationItem> item_;
    QMetaObject::Connection itemConnection_;
    bool showBack_ = false;
    QColor tint_ = Qt::white;
    QToolButton *back_;
    QToolButton *left_;
    QToolButton *right_;
    QLabel *title_;
};
