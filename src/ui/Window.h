#pragma once

#include <QByteArray>
#include <QRect>
#include <QList>
#include <QPointer>
#include <QWidget>

class QDialog;
class QScreen;

#include "ui/ViewController.h"

// The app's top-level window: holds the root screen (a navigation stack)
// and the screens presented over it, and drives the root's appearance from
// the window being shown and hidden.
class Window : public QWidget, public PresentationHost {
    Q_OBJECT
public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    static Window *of(const QWidget *widget);
    static int transitionDurationMs() { return ViewController::kTransitionMs; }
    // Phone proportions, at a size that fits a desktop screen.
    static QSize defaultSize();

    QWidget *hostWidget() override { return this; }
    ViewController *rootViewController() const override { return root_; }
    void setRootViewController(ViewController *vc);

    void makeKeyAndVisible();
    // Brings the window to the front, as when the app is opened from outside.
    void bringToFront();

    void pushModal(ViewController *vc) override;
    void popModal(ViewController *vc) override;
    QList<ViewController *> modalStack() const;
    // Closes every screen presented over the root, topmost first, at once.
    void dismissPresented();

    // A question for the user (a dialog): modal to this window and centred
    // on it. While prompts are held it waits, and one already showing is
    // put back until they are released.
    void presentPrompt(QDialog *dialog);
    void holdPrompts(bool hold);
    bool promptsHeld() const { return promptsHeld_; }

    // Full screen and back to exactly the state it left: maximised stays
    // maximised, a normal window gets its size and place back. Full screen
    // takes the monitor the window is on, and moves to one that remains
    // when that monitor goes away; the other monitors are left alone.
    void enterFullScreen();
    void leaveFullScreen();
    // The next full screen takes the primary monitor, wherever the window
    // was left: for a start by a charge, which the user did not place.
    void fullScreenOnPrimaryNext() { primaryNext_ = true; }
    // The monitor full screen would take now.
    QScreen *fullScreenTarget() const;

    // Size, place and maximised state, kept per user in a state file of
    // their own (not among the preferences).
    static QString geometryStateFile();
    void restoreSavedGeometry();
    void saveGeometryState() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showPrompt(QDialog *dialog, int attempt = 0);
    void placeOn(QScreen *screen);
    void onScreenRemoved(QScreen *screen);

    QPointer<ViewController> root_;
    QList<QPointer<ViewController>> modals_;
    // Kept as plain objects: a prompt being destroyed is no longer a
    // QDialog, and its entry is dropped by identity, never cast.
    QList<QPointer<QObject>> prompts_;
    bool promptsHeld_ = false;
    bool appeared_ = false;
    bool screenTraced_ = false;
    // The state before full screen, and the last geometry seen while the
    // window was neither maximised nor full screen.
    Qt::WindowStates stateBeforeFullScreen_;
    QByteArray geometryBeforeFullScreen_;
    QRect placeBeforeFullScreen_;
    bool inFullScreen_ = false;
    bool primaryNext_ = false;
    bool persistGeometry_ = false;
};
