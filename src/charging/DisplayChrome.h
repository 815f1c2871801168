#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QToolButton;
class QWidget;

// What the charging display wears around the show: full screen on its
// window's monitor and back, and, as in video players, a pointer that goes
// after a few still seconds full screen, taking the display's close button
// with it; moving the mouse brings both back.
class DisplayChrome : public QObject {
    Q_OBJECT
public:
    // How long the pointer stays over the full-screen display without moving.
    static constexpr int kPointerHideMs = 3000;

    // With a close button (the charging display) or without (a preview).
    DisplayChrome(QWidget *screen, bool closeButton);

    void setFullScreen(bool on);
    bool isFullScreen() const { return fullScreen_; }
    // The display was resized.
    void layout();
    QToolButton *closeButton() const { return close_; }

public Q_SLOTS:
    // The pointer moved: it shows, and so does the way out.
    void showPointer();

Q_SIGNALS:
    void closeRequested();

private:
    void hidePointer();

    QWidget *screen_;
    QToolButton *close_ = nullptr;
    QTimer pointerTimer_;
    bool fullScreen_ = false;
};
