#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "platform/ui/ViewController.h"

// The app's top-level window: holds the root screen (a navigation stack)
// and the screens presented over it, and drives the root's appearance from
// the window being shown and hidden.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    static Window *of(const QWidget *widget);
    static int transitionDurationMs();
    // Phone proportions, at a size that fits a desktop screen.
    static QSize defaultSize();

    ViewController *rootViewController() const { return root_; }
    void setRootViewController(ViewController *vc);

    void makeKeyAndVisible();
    // Brings the window to the front, as when the app is opened from outside.
    void bringToFront();

    void pushModal(ViewController *vc);
    void popModal(ViewController *vc);
    QList<ViewController *> modalStack() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<ViewController> root_;
    QList<QPointer<ViewController>> modals_;
    bool appeared_ = false;
};
